/*
 * A command without input: buildRequest ignores its arguments, so null may be passed, and parse
 * fills the record from the answer alone.
 */
#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Reads the account's plan into a Plan.
class GetPlanApiCommand final : public AbstractApiCommand
{
public:
    GetPlanApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    // Joined with the API host by buildRequest through makeRequest.
    static QString path() { return QStringLiteral("/client/call_api/common/get_plan.xml"); }
};

} // namespace mirabold::core::api::commands
