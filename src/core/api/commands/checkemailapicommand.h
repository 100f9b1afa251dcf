#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Has the service check a recipients text as typed; a refusal's reason is the text.
class CheckEmailApiCommand final : public AbstractApiCommand
{
public:
    CheckEmailApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/exchange/test_email_string.xml"); }
};

} // namespace mirabold::core::api::commands
