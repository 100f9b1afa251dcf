#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Asks whether the plan allows sending this many bytes in this many files.
class IsAbleToSendApiCommand final : public AbstractApiCommand
{
public:
    IsAbleToSendApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/exchange/is_able_to_send.xml"); }
};

} // namespace mirabold::core::api::commands
