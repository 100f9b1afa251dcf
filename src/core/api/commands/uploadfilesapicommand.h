#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Places the files of a finished upload into a storage folder.
class UploadFilesApiCommand final : public AbstractApiCommand
{
public:
    UploadFilesApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/storage/upload.xml"); }
};

} // namespace mirabold::core::api::commands
