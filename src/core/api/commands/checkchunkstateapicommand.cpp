#include "checkchunkstateapicommand.h"

#include "abstractapicommandresult.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"

namespace mirabold::core::api::commands {

CheckChunkStateApiCommand::CheckChunkStateApiCommand()
    : AbstractApiCommand(CheckChunkStateId)
{ }

std::unique_ptr<network::HttpRequest> CheckChunkStateApiCommand::buildRequest(const QString &apiHost,
                                                                              const CommandArguments *arguments) const
{
    return uploadIdRequest(apiHost, path(), network::HttpRequest::Get, arguments);
}

std::unique_ptr<AbstractApiCommandResult> CheckChunkStateApiCommand::parse(const QDomDocument &answer) const
{
    QDomDocument copy;
    copy.appendChild(copy.importNode(dataElement(answer), true));
    auto result = plainResult();
    result->setData(new QDomElement(copy.documentElement()));
    return result;
}

} // namespace mirabold::core::api::commands
