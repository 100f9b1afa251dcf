/*
 * Declares the command that removes one storage folder, picked by the id of the Folder record in
 * the arguments; its result has no payload, so listeners learn only whether the call succeeded.
 */
#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Deletes a storage folder.
class DeleteStorageCommand final : public AbstractApiCommand
{
public:
    DeleteStorageCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/storage/delete_folders.xml"); }
};

} // namespace mirabold::core::api::commands
