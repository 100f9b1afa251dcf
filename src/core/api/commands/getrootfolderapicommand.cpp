/*
 * Fetches the top folder with a GET without form fields and builds one Folder from the answer.
 * Unlike GetFoldersApiCommand, it reads the data element itself, not a list of stdClass children.
 */
#include "getrootfolderapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/folder.h"

namespace mirabold::core::api::commands {

GetRootFolderApiCommand::GetRootFolderApiCommand()
    : AbstractApiCommand(GetRootFolderId)
{ }

std::unique_ptr<network::HttpRequest> GetRootFolderApiCommand::buildRequest(const QString &apiHost,
                                                                            const CommandArguments *arguments) const
{
    Q_UNUSED(arguments)
    return makeRequest(apiHost, path(), network::HttpRequest::Get);
}

std::unique_ptr<AbstractApiCommandResult> GetRootFolderApiCommand::parse(const QDomDocument &answer) const
{
    const QDomElement data = dataElement(answer);
    auto folder = new core::records::Folder(childText(data, QStringLiteral("name")),
                                            childText(data, QStringLiteral("description")));
    // The parent id is not set here, so it stays as the Folder constructor left it; name and
    // description went in through the constructor.
    folder->setId(childInt(data, QStringLiteral("folder_id")));
    auto result = plainResult();
    result->setData(folder);
    return result;
}

} // namespace mirabold::core::api::commands
