/*
 * Posts a request without form fields and returns the text of the answer's data element as the
 * result's text, so no record is created and no data is set.
 */
#include "getversionapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"

namespace mirabold::core::api::commands {

GetVersionApiCommand::GetVersionApiCommand()
    : AbstractApiCommand(GetVersionId)
{ }

std::unique_ptr<network::HttpRequest> GetVersionApiCommand::buildRequest(const QString &apiHost,
                                                                         const CommandArguments *arguments) const
{
    Q_UNUSED(arguments)
    return makeRequest(apiHost, path(), network::HttpRequest::Post);
}

std::unique_ptr<AbstractApiCommandResult> GetVersionApiCommand::parse(const QDomDocument &answer) const
{
    auto result = plainResult();
    // For an empty or null element QDomElement::text() gives an empty string, not an error.
    result->setText(dataElement(answer).text());
    return result;
}

} // namespace mirabold::core::api::commands
