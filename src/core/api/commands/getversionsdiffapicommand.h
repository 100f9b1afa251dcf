#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Asks for the client versions newer than a fixed base version, with their notes.
// The base stays 4.11 whatever this client's version: the service counts from it.
class GetVersionsDiffApiCommand final : public AbstractApiCommand
{
public:
    GetVersionsDiffApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/desktop_tool/get_versions_diff.xml"); }
};

} // namespace mirabold::core::api::commands
