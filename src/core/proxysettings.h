#pragma once

#include <QObject>
#include <QString>

namespace mirabold::core {

// One set of proxy settings on its way to the transport, before it is stored.
class ProxySettings final : public QObject
{
    Q_OBJECT

public:
    ProxySettings(const QString &host, int port, QObject *parent = nullptr);

    bool use() const { return m_use; }
    void setUse(bool use) { m_use = use; }
    QString host() const { return m_host; }
    int port() const { return m_port; }
    bool useAuthentication() const { return m_useAuthentication; }
    QString login() const { return m_login; }
    QString password() const { return m_password; }
    void setAuth(const QString &login, const QString &password);

private:
    bool m_use = true;
    QString m_host;
    int m_port;
    bool m_useAuthentication = false;
    QString m_login;
    QString m_password;
};

} // namespace mirabold::core
