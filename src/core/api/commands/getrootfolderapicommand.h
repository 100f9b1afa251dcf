#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Reads the root folder of the online storage into a Folder.
class GetRootFolderApiCommand final : public AbstractApiCommand
{
public:
    GetRootFolderApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/storage/get_root_folder.xml"); }
};

} // namespace mirabold::core::api::commands
