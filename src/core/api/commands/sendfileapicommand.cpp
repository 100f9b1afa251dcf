/*
 * Builds the final request of sending by mail: the chunks have gone up under an upload id, and
 * this POST ties that id to subject, recipients, message and limits. All values come from one
 * SentFileModel, whose context must be a MailContext. An empty password and zero limits are left
 * out of the form, and the answer is not read.
 */
#include "sendfileapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/mailcontext.h"
#include "core/network/httprequest.h"
#include "core/records/sentfilemodel.h"
#include "core/records/transferfile.h"

namespace mirabold::core::api::commands {

SendFileApiCommand::SendFileApiCommand()
    : AbstractApiCommand(SendFilesId)
{ }

std::unique_ptr<network::HttpRequest> SendFileApiCommand::buildRequest(const QString &apiHost,
                                                                       const CommandArguments *arguments) const
{
    const core::records::SentFileModel *model
        = arguments ? arguments->recordAs<core::records::SentFileModel>() : nullptr;
    // The dynamic_cast gives null for a null context as well as for a context of another kind, so
    // the single test below covers every missing piece.
    const auto *mail = model ? dynamic_cast<const MailContext *>(model->context()) : nullptr;
    if (!mail) {
        logMissingArgument(QStringLiteral("Can't cast argument to SentFileModel"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    request->setFormField(QStringLiteral("subject"), encoded(mail->subject()));
    if (!mail->password().isEmpty())
        request->setFormField(QStringLiteral("password"), encoded(mail->password()));
    request->setFormField(QStringLiteral("recipients"), encoded(mail->recipients()));
    request->setFormField(QStringLiteral("message"), encoded(mail->message()));
    // Zero stands for unset: 5 sends downloads_limit=5, while 0 sends no such field.
    if (mail->maximumDownloads() != 0)
        request->setFormField(QStringLiteral("downloads_limit"), QString::number(mail->maximumDownloads()));
    if (mail->expiryDays() != 0)
        request->setFormField(QStringLiteral("expiration_limit"), QString::number(mail->expiryDays()));
    request->setFormField(QStringLiteral("upload_id"), model->uploadId());
    const QList<core::records::TransferFile *> files = model->files();
    // The file's id goes into the field name, so the file with id 3 is described by
    // description[3].
    for (const core::records::TransferFile *file : files)
        request->setFormField(QStringLiteral("description[%1]").arg(file->id()), encoded(file->description()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> SendFileApiCommand::parse(const QDomDocument &answer) const
{
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
