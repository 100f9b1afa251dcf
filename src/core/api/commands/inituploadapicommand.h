#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Announces the files of an upload (name, size, digest); answers the new upload id as text.
class InitUploadApiCommand final : public AbstractApiCommand
{
public:
    InitUploadApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/uploader/init.xml"); }
};

} // namespace mirabold::core::api::commands
