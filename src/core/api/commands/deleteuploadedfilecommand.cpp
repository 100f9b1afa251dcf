/*
 * Posts the id of one uploaded file to be dropped and answers with a bare success. The file is
 * named by its own id from the UploadedFileState record, and no upload id is sent with it.
 */
#include "deleteuploadedfilecommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/uploadedfilestate.h"

namespace mirabold::core::api::commands {

DeleteUploadedFileCommand::DeleteUploadedFileCommand()
    : AbstractApiCommand(DeleteUploadedFileId)
{ }

std::unique_ptr<network::HttpRequest> DeleteUploadedFileCommand::buildRequest(const QString &apiHost,
                                                                              const CommandArguments *arguments) const
{
    const core::records::UploadedFileState *state
        = arguments ? arguments->recordAs<core::records::UploadedFileState>() : nullptr;
    // Also reached when the arguments hold a record of another type.
    if (!state) {
        logMissingArgument(QStringLiteral("Can't cast argument to Storage model"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    // The service takes an indexed list of ids, and this command fills only the first place: file
    // 57 is sent as file_ids[0] with the value 57.
    request->setFormField(QStringLiteral("file_ids[0]"), QString::number(state->fileId()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> DeleteUploadedFileCommand::parse(const QDomDocument &answer) const
{
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
