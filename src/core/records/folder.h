#pragma once

#include "core/records/basemodel.h"

#include <QString>

namespace mirabold::core::records {

// One folder of the online storage; the id is the service's folder id and a
// parent id of 0 marks a root folder.
class Folder final : public BaseModel
{
public:
    Folder() = default;
    Folder(const QString &name, const QString &description)
        : m_name(name)
        , m_description(description)
    { }

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }
    int parentId() const { return m_parentId; }
    void setParentId(int id) { m_parentId = id; }

private:
    QString m_name;
    QString m_description;
    int m_parentId = 0;
};

} // namespace mirabold::core::records
