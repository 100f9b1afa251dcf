/*
 * Posts to the address that Configuration gives, without form fields, and returns a plain result
 * whatever the answer document holds.
 */
#include "touchmiraboldapicommand.h"

#include "abstractapicommandresult.h"
#include "app/configuration.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"

namespace mirabold::core::api::commands {

TouchMiraboldApiCommand::TouchMiraboldApiCommand()
    : AbstractApiCommand(TouchId)
{ }

std::unique_ptr<network::HttpRequest> TouchMiraboldApiCommand::buildRequest(const QString &apiHost,
                                                                            const CommandArguments *arguments) const
{
    // Neither input is used: touchUrl() supplies the whole address, so the request is made
    // directly and not through makeRequest, which takes a host and a path.
    Q_UNUSED(apiHost)
    Q_UNUSED(arguments)
    return std::make_unique<network::HttpRequest>(Configuration::instance()->touchUrl(), network::HttpRequest::Post);
}

std::unique_ptr<AbstractApiCommandResult> TouchMiraboldApiCommand::parse(const QDomDocument &answer) const
{
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
