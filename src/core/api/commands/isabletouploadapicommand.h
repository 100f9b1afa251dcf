/*
 * A question put before an upload: buildRequest needs a FilesCollectionInfo in its arguments and
 * returns null without one.
 */
#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Asks whether the storage has room for this many bytes.
class IsAbleToUploadApiCommand final : public AbstractApiCommand
{
public:
    IsAbleToUploadApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    // The result comes from checkResult, not from plainResult as in LoginApiCommand.
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/storage/is_able_to_upload.xml"); }
};

} // namespace mirabold::core::api::commands
