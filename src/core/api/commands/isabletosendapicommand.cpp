/*
 * Turns the count and total size of a file collection into a GET and leaves the judging of the
 * answer to checkResult. It needs only the totals, so it can be asked before the files are
 * announced through InitUploadApiCommand.
 */
#include "isabletosendapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/filescollectioninfo.h"

namespace mirabold::core::api::commands {

IsAbleToSendApiCommand::IsAbleToSendApiCommand()
    : AbstractApiCommand(IsAbleToSendId)
{ }

std::unique_ptr<network::HttpRequest> IsAbleToSendApiCommand::buildRequest(const QString &apiHost,
                                                                           const CommandArguments *arguments) const
{
    // Stays null for null arguments as well as for a record that is not a FilesCollectionInfo;
    // either way no request is made.
    const core::records::FilesCollectionInfo *info
        = arguments ? arguments->recordAs<core::records::FilesCollectionInfo>() : nullptr;
    if (!info) {
        logMissingArgument(QStringLiteral("Arguments is NULL"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Get);
    request->setFormField(QStringLiteral("number_of_files"), QString::number(info->count()));
    request->setFormField(QStringLiteral("total_size"), QString::number(info->totalSize()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> IsAbleToSendApiCommand::parse(const QDomDocument &answer) const
{
    return checkResult(answer);
}

} // namespace mirabold::core::api::commands
