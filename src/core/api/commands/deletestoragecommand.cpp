/*
 * Posts the id of the folder to delete and answers with a bare success. Of the Folder record only
 * the id is read, so its other fields do not matter.
 */
#include "deletestoragecommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/folder.h"

namespace mirabold::core::api::commands {

DeleteStorageCommand::DeleteStorageCommand()
    : AbstractApiCommand(DeleteFolderId)
{ }

std::unique_ptr<network::HttpRequest> DeleteStorageCommand::buildRequest(const QString &apiHost,
                                                                         const CommandArguments *arguments) const
{
    const core::records::Folder *folder = arguments ? arguments->recordAs<core::records::Folder>() : nullptr;
    // Stops before a request exists when the arguments are missing or hold another kind of record;
    // the caller must be ready for null.
    if (!folder) {
        logMissingArgument(QStringLiteral("Can't cast argument to Storage model"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    request->setFormField(QStringLiteral("folder_id"), QString::number(folder->id()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> DeleteStorageCommand::parse(const QDomDocument &answer) const
{
    // The answer's content is not looked at: parse runs only after the status was found to be 1.
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
