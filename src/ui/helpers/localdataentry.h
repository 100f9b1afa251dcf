#pragma once

#include "core/api/commands/abstractapicommandresult.h"

#include <memory>

namespace mirabold::ui::helpers {

// One answer of one kind of account query, as the local data cache keeps it:
// a copy of the answer's status (flags, error messages and codes, text) whose
// payload is the entry's own copy of the record, or none after an error.
//
// The record is shared: whoever takes it from the cache holds it as long as
// they like, also after a later answer has replaced the entry.
class LocalDataEntry final
{
public:
    using Result = core::api::commands::AbstractApiCommandResult;

    template<class T> static std::shared_ptr<LocalDataEntry> fromAnswer(const Result &answer)
    {
        auto copy = std::make_shared<Result>(answer);
        const T *record = answer.dataAs<T>();
        // Our own copy, so that nothing another listener does to the answer's
        // payload reaches what the cache hands out.
        copy->setData(record ? new T(*record) : static_cast<T *>(nullptr));
        return std::make_shared<LocalDataEntry>(std::move(copy));
    }

    explicit LocalDataEntry(std::shared_ptr<const Result> result)
        : m_result(std::move(result))
    { }

    std::shared_ptr<const Result> result() const { return m_result; }
    bool hasRecord() const { return m_result->hasData(); }
    template<class T> std::shared_ptr<const T> record() const { return m_result->sharedData<T>(); }

private:
    std::shared_ptr<const Result> m_result;
};

} // namespace mirabold::ui::helpers
