#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Reads the address book into a list of ContactModel, in the service's order.
class GetContactsApiCommand final : public AbstractApiCommand
{
public:
    GetContactsApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/addressbook/get_contacts.xml"); }
};

} // namespace mirabold::core::api::commands
