#pragma once

#include "core/api/serviceerror.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <typeindex>

namespace mirabold::core::api::commands {

using api::ServiceError;

// The outcome of one API call: its failure flags, the service's error
// messages and codes in the order received, and the payload.
//
// Ownership: the result owns its payload, which is typed (dataAs<T>() checks
// the type) and deleted with the last holder. The command manager deletes
// every result right after apiResultAvailable has returned, so listeners
// must be connected directly and read the result during the signal. A
// listener that needs the payload later copies the record (records are
// values) or keeps the shared pointer that sharedData<T>() hands out; a copy
// of a result shares the payload the same way.
class AbstractApiCommandResult
{
public:
    AbstractApiCommandResult() = default;
    AbstractApiCommandResult(const AbstractApiCommandResult &) = default;
    AbstractApiCommandResult &operator=(const AbstractApiCommandResult &) = default;
    virtual ~AbstractApiCommandResult();

    bool hasError() const { return m_hasError; }
    bool isEmptyAnswer() const { return m_emptyAnswer; }
    bool isNetworkError() const { return m_networkError; }

    // Adding a message also marks the result as failed.
    void addErrorMessage(const QString &message);
    void addErrorCode(int code) { m_errorCodes.append(code); }
    void addErrorCode(ServiceError code) { m_errorCodes.append(int(code)); }
    void markAsError() { m_hasError = true; }
    void markAsEmptyAnswer() { m_emptyAnswer = true; }
    void markAsNetworkError() { m_networkError = true; }

    QStringList errorMessages() const { return m_errorMessages; }
    QList<int> errorCodes() const { return m_errorCodes; }
    bool hasErrorCode(int code) const { return m_errorCodes.contains(code); }
    bool hasErrorCode(ServiceError code) const { return m_errorCodes.contains(int(code)); }
    // The first code received, as the service's refusals put the one that
    // decides first; 0 without any.
    int firstErrorCode() const { return m_errorCodes.value(0); }
    // The messages joined with ", ".
    QString errorText() const;
    // The messages followed directly by the text: how a refusal with a
    // reason in the text reads.
    QString fullErrorText() const { return errorText() + m_text; }

    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }

    bool hasData() const { return m_data != nullptr; }
    template<class T> void setData(T *data)
    {
        m_data = std::shared_ptr<T>(data);
        m_dataType = typeid(T);
    }
    template<class T> T *dataAs() const
    {
        return m_data && m_dataType == typeid(T) ? static_cast<T *>(m_data.get()) : nullptr;
    }
    template<class T> std::shared_ptr<T> sharedData() const
    {
        return dataAs<T>() ? std::static_pointer_cast<T>(m_data) : nullptr;
    }

private:
    bool m_hasError = false;
    bool m_emptyAnswer = false;
    bool m_networkError = false;
    QStringList m_errorMessages;
    std::shared_ptr<void> m_data;
    std::type_index m_dataType = typeid(void);
    QString m_text;
    QList<int> m_errorCodes;
};

} // namespace mirabold::core::api::commands
