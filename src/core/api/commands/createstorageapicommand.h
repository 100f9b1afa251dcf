#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Creates a storage folder below the given folder's parent; answers the folder as created.
class CreateStorageApiCommand final : public AbstractApiCommand
{
public:
    CreateStorageApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/storage/create_folder.xml"); }
};

} // namespace mirabold::core::api::commands
