/*
 * Sends the recipients text as one query field of a GET and leaves the verdict to checkResult. The
 * text goes out as typed, without being split or tested here.
 */
#include "checkemailapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"

namespace mirabold::core::api::commands {

CheckEmailApiCommand::CheckEmailApiCommand()
    : AbstractApiCommand(CheckEmailId)
{ }

std::unique_ptr<network::HttpRequest> CheckEmailApiCommand::buildRequest(const QString &apiHost,
                                                                         const CommandArguments *arguments) const
{
    // Only missing arguments stop the request; an empty text is still sent.
    if (!arguments) {
        logMissingArgument(QStringLiteral("Arguments is NULL"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Get);
    // A query value: the transport encodes it.
    request->setFormField(QStringLiteral("email_string"), arguments->text);
    return request;
}

std::unique_ptr<AbstractApiCommandResult> CheckEmailApiCommand::parse(const QDomDocument &answer) const
{
    // Status 1 does not settle the check: the answer can arrive successfully and still refuse the
    // recipients, which its data value decides.
    return checkResult(answer);
}

} // namespace mirabold::core::api::commands
