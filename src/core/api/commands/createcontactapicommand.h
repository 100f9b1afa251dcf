#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Adds one contact to the address book; answers the contact as stored.
class CreateContactApiCommand final : public AbstractApiCommand
{
public:
    CreateContactApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/addressbook/create_contact.xml"); }
};

} // namespace mirabold::core::api::commands
