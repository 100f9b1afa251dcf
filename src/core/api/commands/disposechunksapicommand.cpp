/*
 * Posts the id of the upload to drop, taken from the text argument by uploadIdRequest, which also
 * handles missing arguments. The answer has nothing to read beyond its status, so parse returns a
 * result without payload.
 */
#include "disposechunksapicommand.h"

#include "abstractapicommandresult.h"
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
    return uploadIdRequest(apiHost, path(), network::HttpRequest::Post, arguments);
}

std::unique_ptr<AbstractApiCommandResult> DisposeChunksApiCommand::parse(const QDomDocument &answer) const
{
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
