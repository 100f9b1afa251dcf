#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// The connection test: a plain-HTTP POST to the service's main host, which
// needs no login and no API host. Its answer is never read.
class TouchMiraboldApiCommand final : public AbstractApiCommand
{
public:
    TouchMiraboldApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;
};

} // namespace mirabold::core::api::commands
