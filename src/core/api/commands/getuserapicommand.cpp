/*
 * Requests the current user with a GET that has no form fields and moves the id and both names
 * from the answer's data element into a new UserInfo, handed on through the result.
 */
#include "getuserapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/userinfo.h"

namespace mirabold::core::api::commands {

GetUserApiCommand::GetUserApiCommand()
    : AbstractApiCommand(GetUserId)
{ }

std::unique_ptr<network::HttpRequest> GetUserApiCommand::buildRequest(const QString &apiHost,
                                                                      const CommandArguments *arguments) const
{
    // The arguments play no part, so a null pointer is fine here, unlike in the commands that need
    // a record.
    Q_UNUSED(arguments)
    return makeRequest(apiHost, path(), network::HttpRequest::Get);
}

std::unique_ptr<AbstractApiCommandResult> GetUserApiCommand::parse(const QDomDocument &answer) const
{
    const QDomElement data = dataElement(answer);
    auto user = new core::records::UserInfo;
    user->setId(childInt(data, QStringLiteral("user_id")));
    user->setFirstName(childText(data, QStringLiteral("firstname")));
    user->setLastName(childText(data, QStringLiteral("lastname")));
    auto result = plainResult();
    result->setData(user);
    return result;
}

} // namespace mirabold::core::api::commands
