#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Reads the service's state of an upload. The payload is a QDomElement, a copy of
// the answer's data element in a document of its own.
class CheckChunkStateApiCommand final : public AbstractApiCommand
{
public:
    CheckChunkStateApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/uploader/get_state.xml"); }
};

} // namespace mirabold::core::api::commands
