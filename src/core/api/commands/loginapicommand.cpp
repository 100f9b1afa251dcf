/*
 * Posts the login name and password as form fields and returns a plain result without looking at
 * the answer document. What later requests rely on is not passed through the result.
 */
#include "loginapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/userauthenticationdata.h"

namespace mirabold::core::api::commands {

LoginApiCommand::LoginApiCommand()
    : AbstractApiCommand(LoginId)
{ }

std::unique_ptr<network::HttpRequest> LoginApiCommand::buildRequest(const QString &apiHost,
                                                                    const CommandArguments *arguments) const
{
    const UserAuthenticationData *credentials = arguments ? arguments->recordAs<UserAuthenticationData>() : nullptr;
    if (!credentials) {
        logMissingArgument(QStringLiteral("Can't cast argument to UserAuthenticationData"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    // The login is sent under the name email; both values are free text and go through encoded().
    request->setFormField(QStringLiteral("email"), encoded(credentials->login()));
    request->setFormField(QStringLiteral("password"), encoded(credentials->password()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> LoginApiCommand::parse(const QDomDocument &answer) const
{
    // The result carries no text or data from the login answer.
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
