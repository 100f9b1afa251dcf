#pragma once

namespace mirabold::core::records {

// Common base of the service's answer records: the service's numeric id of
// the thing described, 0 while unknown. Records are values; a copy keeps the id.
class BaseModel
{
public:
    int id() const { return m_id; }
    void setId(int id) { m_id = id; }

private:
    int m_id = 0;
};

} // namespace mirabold::core::records
