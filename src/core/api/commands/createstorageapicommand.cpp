/*
 * Posts a new folder's name, description and parent id, and reads the created folder back into a
 * fresh Folder record. The record passed in stays unchanged, so the new folder's id has to be
 * taken from the payload.
 */
#include "createstorageapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/folder.h"

namespace mirabold::core::api::commands {

CreateStorageApiCommand::CreateStorageApiCommand()
    : AbstractApiCommand(CreateFolderId)
{ }

std::unique_ptr<network::HttpRequest> CreateStorageApiCommand::buildRequest(const QString &apiHost,
                                                                            const CommandArguments *arguments) const
{
    // Yields null for missing arguments as well as for a record of another type.
    const core::records::Folder *folder = arguments ? arguments->recordAs<core::records::Folder>() : nullptr;
    if (!folder) {
        logMissingArgument(QStringLiteral("Can't cast argument to Storage model"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    request->setFormField(QStringLiteral("name"), encoded(folder->name()));
    request->setFormField(QStringLiteral("description"), encoded(folder->description()));
    // The parent id decides where the folder is created; the given record's own id is not sent.
    request->setFormField(QStringLiteral("parent_folder_id"), QString::number(folder->parentId()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> CreateStorageApiCommand::parse(const QDomDocument &answer) const
{
    // The service wraps the folder in an element of this generic name. If it is absent, the reads
    // below work on a null element and the result still gets a Folder.
    const QDomElement element = dataElement(answer).firstChildElement(QStringLiteral("stdClass"));
    auto folder = new core::records::Folder(childText(element, QStringLiteral("name")),
                                            childText(element, QStringLiteral("description")));
    folder->setId(childInt(element, QStringLiteral("folder_id")));
    // The answer calls this value parent_id, while the request field is parent_folder_id; the two
    // names are not interchangeable.
    folder->setParentId(childInt(element, QStringLiteral("parent_id")));
    auto result = plainResult();
    result->setData(folder);
    return result;
}

} // namespace mirabold::core::api::commands
