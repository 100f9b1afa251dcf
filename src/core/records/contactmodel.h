#pragma once

#include "core/records/basemodel.h"

#include <QString>

namespace mirabold::core::records {

// One address-book entry; the id is the service's contact id.
class ContactModel final : public BaseModel
{
public:
    ContactModel() = default;
    ContactModel(const QString &firstName, const QString &lastName, const QString &email);

    QString firstName() const { return m_firstName; }
    void setFirstName(const QString &name) { m_firstName = name; }
    QString lastName() const { return m_lastName; }
    void setLastName(const QString &name) { m_lastName = name; }
    QString email() const { return m_email; }
    void setEmail(const QString &email) { m_email = email; }
    int userId() const { return m_userId; }
    void setUserId(int id) { m_userId = id; }

    // First and last name with one space between, also when one is empty.
    QString displayName() const;

private:
    QString m_firstName;
    QString m_lastName;
    QString m_email;
    int m_userId = 0;
};

} // namespace mirabold::core::records
