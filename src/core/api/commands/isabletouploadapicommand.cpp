/*
 * Asks about storage with a GET that carries the total size of a file collection, and passes the
 * answer to checkResult. IsAbleToSendApiCommand works the same way but also sends the number of
 * files.
 */
#include "isabletouploadapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/filescollectioninfo.h"

namespace mirabold::core::api::commands {

IsAbleToUploadApiCommand::IsAbleToUploadApiCommand()
    : AbstractApiCommand(IsAbleToUploadId)
{ }

std::unique_ptr<network::HttpRequest> IsAbleToUploadApiCommand::buildRequest(const QString &apiHost,
                                                                             const CommandArguments *arguments) const
{
    const core::records::FilesCollectionInfo *info
        = arguments ? arguments->recordAs<core::records::FilesCollectionInfo>() : nullptr;
    // Returning null instead of a request tells the caller that nothing can be sent, so the caller
    // must test for it.
    if (!info) {
        logMissingArgument(QStringLiteral("Arguments is NULL"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Get);
    request->setFormField(QStringLiteral("total_size"), QString::number(info->totalSize()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> IsAbleToUploadApiCommand::parse(const QDomDocument &answer) const
{
    return checkResult(answer);
}

} // namespace mirabold::core::api::commands
