/*
 * Stores a contact's names and address and joins the names for display; two empty names give a
 * single space.
 */
#include "contactmodel.h"

namespace mirabold::core::records {

ContactModel::ContactModel(const QString &firstName, const QString &lastName, const QString &email)
    : m_firstName(firstName)
    , m_lastName(lastName)
    , m_email(email)
{ }

QString ContactModel::displayName() const
{
    return m_firstName + QLatin1Char(' ') + m_lastName;
}

} // namespace mirabold::core::records
