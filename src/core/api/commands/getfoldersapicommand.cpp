/*
 * Asks the service for storage folders with a GET and turns the answer into a list of Folder
 * records. buildRequest narrows the request to one parent when the arguments hold a folder; parse
 * later walks the answer and hands the whole list to the result as its data. The two share no
 * state, so the parent asked for is not known while parsing.
 */
#include "getfoldersapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/folder.h"

#include <QList>

namespace mirabold::core::api::commands {

GetFoldersApiCommand::GetFoldersApiCommand()
    : AbstractApiCommand(GetFoldersId)
{ }

std::unique_ptr<network::HttpRequest> GetFoldersApiCommand::buildRequest(const QString &apiHost,
                                                                         const CommandArguments *arguments) const
{
    if (!arguments) {
        logMissingArgument(QStringLiteral("Can't cast argument to SentFileModel"));
        return nullptr;
    }
    const core::records::Folder *folder = arguments->recordAs<core::records::Folder>();
    // An empty record or a null Folder pointer is accepted and leads to a request without
    // parent_folder_id; only a record of another type is refused.
    if (!folder && !std::holds_alternative<std::monostate>(arguments->record)
        && !std::holds_alternative<const core::records::Folder *>(arguments->record)) {
        logMissingArgument(QStringLiteral("Can't cast argument to SentFileModel"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Get);
    if (folder)
        request->setFormField(QStringLiteral("parent_folder_id"), QString::number(folder->id()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> GetFoldersApiCommand::parse(const QDomDocument &answer) const
{
    const QString tag = QStringLiteral("stdClass");
    auto folders = new QList<core::records::Folder>;
    // Siblings with other tags are skipped, and an answer without stdClass elements still gives a
    // list, an empty one, not a null pointer.
    for (QDomElement element = dataElement(answer).firstChildElement(tag); !element.isNull();
         element = element.nextSiblingElement(tag)) {
        core::records::Folder folder(childText(element, QStringLiteral("name")),
                                     childText(element, QStringLiteral("description")));
        folder.setParentId(childInt(element, QStringLiteral("parent_id")));
        folder.setId(childInt(element, QStringLiteral("folder_id")));
        folders->append(folder);
    }
    auto result = plainResult();
    result->setData(folders);
    return result;
}

} // namespace mirabold::core::api::commands
