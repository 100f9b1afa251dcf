#pragma once

#include <QString>

namespace mirabold::core {

// Credentials of one login. The domain is the API host name, without scheme
// or path; every later request goes to it.
class UserAuthenticationData final
{
public:
    UserAuthenticationData() = default;
    UserAuthenticationData(const QString &login, const QString &password, const QString &domain)
        : m_login(login)
        , m_password(password)
        , m_domain(domain)
    { }

    QString login() const { return m_login; }
    QString password() const { return m_password; }
    QString domain() const { return m_domain; }

private:
    QString m_login;
    QString m_password;
    QString m_domain;
};

} // namespace mirabold::core
