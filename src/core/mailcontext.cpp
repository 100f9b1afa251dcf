/*
 * Sets up a mail send's texts and its optional password.
 */
#include "mailcontext.h"

namespace mirabold::core {

MailContext::MailContext(const QString &recipients, const QString &subject, const QString &message)
    : m_recipients(recipients)
    , m_subject(subject)
    , m_message(message)
{ }

// Even an empty password turns hasPassword() on, and no setter turns it off.
void MailContext::setPassword(const QString &password)
{
    m_password = password;
    m_hasPassword = true;
}

} // namespace mirabold::core
