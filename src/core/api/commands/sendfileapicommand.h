/*
 * The last step of sending by mail; it needs a SentFileModel with a MailContext and the upload id
 * already set.
 */
#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Hands the files of a finished upload to e-mail recipients.
class SendFileApiCommand final : public AbstractApiCommand
{
public:
    SendFileApiCommand();

    // Gives null when the arguments hold no model or its context is not a MailContext.
    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/exchange/send.xml"); }
};

} // namespace mirabold::core::api::commands
