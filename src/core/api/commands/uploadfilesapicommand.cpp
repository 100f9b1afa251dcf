/*
 * Builds the closing request of a storage upload: it ties an upload id to a target folder and adds
 * a description for each file. The model supplies all of it, through its StorageContext for the
 * folder and directly for the id and files. SendFileApiCommand plays the same part for mail.
 */
#include "uploadfilesapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/sentfilemodel.h"
#include "core/records/transferfile.h"
#include "core/storagecontext.h"

namespace mirabold::core::api::commands {

UploadFilesApiCommand::UploadFilesApiCommand()
    : AbstractApiCommand(UploadFilesId)
{ }

std::unique_ptr<network::HttpRequest> UploadFilesApiCommand::buildRequest(const QString &apiHost,
                                                                          const CommandArguments *arguments) const
{
    const core::records::SentFileModel *model
        = arguments ? arguments->recordAs<core::records::SentFileModel>() : nullptr;
    const auto *storage = model ? dynamic_cast<const StorageContext *>(model->context()) : nullptr;
    // A storage context without a folder is refused too, because the folder's id is read below
    // without a further check.
    if (!storage || !storage->folder()) {
        logMissingArgument(QStringLiteral("Can't cast argument to SentFileModel"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    request->setFormField(QStringLiteral("folder_id"), QString::number(storage->folder()->id()));
    request->setFormField(QStringLiteral("upload_id"), model->uploadId());
    // A const local list lets the range loop run without detaching a shared QList.
    const QList<core::records::TransferFile *> files = model->files();
    for (const core::records::TransferFile *file : files)
        request->setFormField(QStringLiteral("description[%1]").arg(file->id()), encoded(file->description()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> UploadFilesApiCommand::parse(const QDomDocument &answer) const
{
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
