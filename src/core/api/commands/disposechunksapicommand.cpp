#include "disposechunksapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"

namespace mirabold::core::api::commands {

DisposeChunksApiCommand::DisposeChunksApiCommand()
    : AbstractApiCommand(DisposeChunksId)
{ }

std::unique_ptr<network::HttpRequest> DisposeChunksApiCommand::buildRequest(const QString &apiHost,
                                                                            const CommandArguments *arguments) const
{
    if (!arguments) {
        logMissingArgument(QStringLiteral("Can't cast argument to SentFileModel"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    request->setFormField(QStringLiteral("upload_id"), arguments->text);
    return request;
}

std::unique_ptr<AbstractApiCommandResult> DisposeChunksApiCommand::parse(const QDomDocument &answer) const
{
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
