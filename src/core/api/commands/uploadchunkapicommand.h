#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Sends one chunk of a file as a multipart form, with its digest and numbers.
class UploadChunkApiCommand final : public AbstractApiCommand
{
public:
    UploadChunkApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/uploader/upload.xml"); }
};

} // namespace mirabold::core::api::commands
