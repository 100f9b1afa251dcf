#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Drops one file's stored bytes from an upload, so that it can be sent again.
class DeleteUploadedFileCommand final : public AbstractApiCommand
{
public:
    DeleteUploadedFileCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/uploader/delete_files.xml"); }
};

} // namespace mirabold::core::api::commands
