/*
 * Tells the service about an upload before its chunks are sent. buildRequest writes the totals
 * first and then one group of indexed fields for each file it finds; parse returns the data
 * element's text, the id that the chunk and placing commands carry as upload_id.
 */
#include "inituploadapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/filescollectioninfo.h"
#include "core/records/transferfile.h"

#include <QtDebug>

namespace mirabold::core::api::commands {

InitUploadApiCommand::InitUploadApiCommand()
    : AbstractApiCommand(InitUploadId)
{ }

std::unique_ptr<network::HttpRequest> InitUploadApiCommand::buildRequest(const QString &apiHost,
                                                                         const CommandArguments *arguments) const
{
    // Null arguments and a record of another type both end as a null info, so one check covers
    // them.
    const core::records::FilesCollectionInfo *info
        = arguments ? arguments->recordAs<core::records::FilesCollectionInfo>() : nullptr;
    if (!info) {
        logMissingArgument(QStringLiteral("Can't cast argument to ChunksFileUploader"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    request->setFormField(QStringLiteral("total_size"), QString::number(info->totalSize()));
    request->setFormField(QStringLiteral("number_of_files"), QString::number(info->count()));
    // Ids are taken to run from 0 to count() - 1; a file with an id outside that range would not
    // be announced.
    for (int i = 0; i < info->count(); ++i) {
        const core::records::TransferFile *file = info->fileById(i);
        if (!file) {
            qDebug("File is NULL in initUploadCommand");
            continue;
        }
        // The id goes into the field name, so file 2 gives files[2][name], files[2][size] and
        // files[2][md5]; a skipped id leaves a gap and later files keep their numbers.
        const QString prefix = QStringLiteral("files[%1]").arg(i);
        request->setFormField(prefix + QStringLiteral("[name]"), encoded(file->announcedName()));
        request->setFormField(prefix + QStringLiteral("[size]"), QString::number(file->size()));
        request->setFormField(prefix + QStringLiteral("[md5]"), file->md5OrCompute());
    }
    return request;
}

std::unique_ptr<AbstractApiCommandResult> InitUploadApiCommand::parse(const QDomDocument &answer) const
{
    auto result = plainResult();
    result->setText(dataElement(answer).text());
    return result;
}

} // namespace mirabold::core::api::commands
