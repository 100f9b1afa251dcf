#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Logs in; the session lives in the cookies the answer sets.
class LoginApiCommand final : public AbstractApiCommand
{
public:
    LoginApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/login"); }
};

} // namespace mirabold::core::api::commands
