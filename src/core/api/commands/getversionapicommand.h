/*
 * A command without input whose answer is a single string; callers read the version from the
 * result's text, not from its data.
 */
#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Asks for the current client version; answers it as text.
class GetVersionApiCommand final : public AbstractApiCommand
{
public:
    GetVersionApiCommand();

    // The arguments are ignored and may be null; only apiHost shapes the request.
    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/desktop_tool/get_version.xml"); }
};

} // namespace mirabold::core::api::commands
