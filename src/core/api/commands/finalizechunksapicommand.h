/*
 * Declares the command that closes an upload, named by the id in the text argument; it is a POST
 * like the dispose command and differs from it in command id and path.
 */
#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Closes an upload on the service.
class FinalizeChunksApiCommand final : public AbstractApiCommand
{
public:
    FinalizeChunksApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/uploader/finalize.xml"); }
};

} // namespace mirabold::core::api::commands
