/*
 * Declares the command that reads the account's limits and usage; it ignores its arguments, so
 * null may be passed, and its payload is a single AccountInfo read with dataAs<AccountInfo>().
 */
#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Reads the account's limits and usage into an AccountInfo.
class GetAccountApiCommand final : public AbstractApiCommand
{
public:
    GetAccountApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/common/get_account.xml"); }
};

} // namespace mirabold::core::api::commands
