/*
 * Holds proxy settings in memory; giving credentials also switches authentication on, even when
 * they are empty.
 */
#include "proxysettings.h"

namespace mirabold::core {

ProxySettings::ProxySettings(const QString &host, int port, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
{ }

void ProxySettings::setAuth(const QString &login, const QString &password)
{
    m_login = login;
    m_password = password;
    m_useAuthentication = true;
}

} // namespace mirabold::core
