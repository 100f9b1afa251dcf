#pragma once

#include "core/records/basemodel.h"

#include <QString>

namespace mirabold::core::records {

// The account's plan; the id is the service's plan id.
class Plan final : public BaseModel
{
public:
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    qint64 storage() const { return m_storage; }
    void setStorage(qint64 bytes) { m_storage = bytes; }

private:
    QString m_name;
    qint64 m_storage = 0;
};

} // namespace mirabold::core::records
