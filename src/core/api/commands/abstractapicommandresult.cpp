/*
 * Collects error messages in the order they were added and joins them on demand: "a" and "b" read
 * "a, b", and no messages give an empty text.
 */
#include "abstractapicommandresult.h"

namespace mirabold::core::api::commands {

AbstractApiCommandResult::~AbstractApiCommandResult() = default;

void AbstractApiCommandResult::addErrorMessage(const QString &message)
{
    m_errorMessages.append(message);
    m_hasError = true;
}

QString AbstractApiCommandResult::errorText() const
{
    return m_errorMessages.join(QStringLiteral(", "));
}

} // namespace mirabold::core::api::commands
