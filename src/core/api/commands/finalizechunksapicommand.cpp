/*
 * Posts the id of the upload to close, which uploadIdRequest takes from the text argument,
 * returning null without arguments. Success is all the answer tells, so parse ignores the document
 * and returns a result without payload.
 */
#include "finalizechunksapicommand.h"

#include "abstractapicommandresult.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"

namespace mirabold::core::api::commands {

FinalizeChunksApiCommand::FinalizeChunksApiCommand()
    : AbstractApiCommand(FinalizeChunksId)
{ }

std::unique_ptr<network::HttpRequest> FinalizeChunksApiCommand::buildRequest(const QString &apiHost,
                                                                             const CommandArguments *arguments) const
{
    return uploadIdRequest(apiHost, path(), network::HttpRequest::Post, arguments);
}

std::unique_ptr<AbstractApiCommandResult> FinalizeChunksApiCommand::parse(const QDomDocument &answer) const
{
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
