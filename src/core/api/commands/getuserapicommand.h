/*
 * A command whose request depends on the API host alone; the user is not named in it, so the
 * answer follows the login session.
 */
#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Reads the logged-in user's names into a UserInfo.
class GetUserApiCommand final : public AbstractApiCommand
{
public:
    GetUserApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    // The result's data is a UserInfo, so its reader must expect that type.
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/common/get_user.xml"); }
};

} // namespace mirabold::core::api::commands
