/*
 * Declares the command that drops a whole upload, named by the id in the text argument rather than
 * by a record; its result has no payload, only success or failure.
 */
#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Drops an upload on the service.
class DisposeChunksApiCommand final : public AbstractApiCommand
{
public:
    DisposeChunksApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/uploader/dispose.xml"); }
};

} // namespace mirabold::core::api::commands
