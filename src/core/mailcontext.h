#pragma once

#include "core/icontext.h"

#include <QString>

namespace mirabold::core {

// A send to e-mail recipients, with the optional download protection that
// the plan offers (password, download limit, expiry). 0 means no limit.
class MailContext final : public IContext
{
public:
    MailContext() = default;
    MailContext(const QString &recipients, const QString &subject, const QString &message);

    QString recipients() const { return m_recipients; }
    QString subject() const { return m_subject; }
    QString message() const { return m_message; }
    // For a context read back from a stored transfer.
    void setRecipients(const QString &recipients) { m_recipients = recipients; }
    void setSubject(const QString &subject) { m_subject = subject; }
    void setMessage(const QString &message) { m_message = message; }
    // Kept for the stored record of a transfer, where it is always false.
    bool reservedFlag() const { return m_reservedFlag; }

    bool hasPassword() const { return m_hasPassword; }
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    int maximumDownloads() const { return m_maximumDownloads; }
    void setMaxDownloads(int count) { m_maximumDownloads = count; }
    int expiryDays() const { return m_expiryDays; }
    void setExpireDays(int days) { m_expiryDays = days; }

private:
    QString m_recipients;
    QString m_subject;
    QString m_message;
    bool m_reservedFlag = false;
    bool m_hasPassword = false;
    QString m_password;
    int m_maximumDownloads = 0;
    int m_expiryDays = 0;
};

} // namespace mirabold::core
