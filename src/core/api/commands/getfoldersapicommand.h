#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Lists storage folders, below a given folder or all of them, in the service's order.
class GetFoldersApiCommand final : public AbstractApiCommand
{
public:
    GetFoldersApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/storage/get_folders.xml"); }
};

} // namespace mirabold::core::api::commands
