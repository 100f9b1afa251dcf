#include "checkchunkstateapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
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
    if (!arguments) {
        logMissingArgument(QStringLiteral("Can't cast argument to SentFileModel"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Get);
    request->setFormField(QStringLiteral("upload_id"), arguments->text);
    return request;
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
