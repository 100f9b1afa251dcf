#pragma once

#include "core/records/basemodel.h"

#include <QString>

namespace mirabold::core::records {

// The logged-in user; the id is the service's user id.
class UserInfo final : public BaseModel
{
public:
    QString firstName() const { return m_firstName; }
    void setFirstName(const QString &name) { m_firstName = name; }
    QString lastName() const { return m_lastName; }
    void setLastName(const QString &name) { m_lastName = name; }

private:
    QString m_firstName;
    QString m_lastName;
};

} // namespace mirabold::core::records
