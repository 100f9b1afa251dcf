#include "uploadfilesapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/storagecontext.h"
#include "ui/models/sentfilemodel.h"
#include "ui/models/transferfile.h"

namespace mirabold::core::api::commands {

UploadFilesApiCommand::UploadFilesApiCommand()
    : AbstractApiCommand(UploadFilesId)
{ }

std::unique_ptr<network::HttpRequest> UploadFilesApiCommand::buildRequest(const QString &apiHost,
                                                                          const CommandArguments *arguments) const
{
    const ui::models::SentFileModel *model = arguments ? arguments->recordAs<ui::models::SentFileModel>() : nullptr;
    const auto *storage = model ? dynamic_cast<const StorageContext *>(model->context()) : nullptr;
    if (!storage || !storage->folder()) {
        logMissingArgument(QStringLiteral("Can't cast argument to SentFileModel"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    request->setFormField(QStringLiteral("folder_id"), QString::number(storage->folder()->id()));
    request->setFormField(QStringLiteral("upload_id"), model->uploadId());
    const QList<ui::models::TransferFile *> files = model->files();
    for (const ui::models::TransferFile *file : files)
        request->setFormField(QStringLiteral("description[%1]").arg(file->id()), encoded(file->description()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> UploadFilesApiCommand::parse(const QDomDocument &answer) const
{
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
