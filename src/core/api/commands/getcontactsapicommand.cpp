/*
 * Fetches the address book with a GET that needs no arguments and collects its contacts in one
 * list. Each contact is built as a value and appended, and the finished list goes to the result,
 * which owns it from then on.
 */
#include "getcontactsapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/contactmodel.h"

#include <QList>

namespace mirabold::core::api::commands {

GetContactsApiCommand::GetContactsApiCommand()
    : AbstractApiCommand(GetContactsId)
{ }

std::unique_ptr<network::HttpRequest> GetContactsApiCommand::buildRequest(const QString &apiHost,
                                                                          const CommandArguments *arguments) const
{
    Q_UNUSED(arguments)
    return makeRequest(apiHost, path(), network::HttpRequest::Get);
}

std::unique_ptr<AbstractApiCommandResult> GetContactsApiCommand::parse(const QDomDocument &answer) const
{
    const QString tag = QStringLiteral("Mirabold_Contact");
    auto contacts = new QList<core::records::ContactModel>;
    // Both steps look for the tag, so other elements among the contacts are passed over. An empty
    // address book or a missing data element ends the loop at once and leaves an empty list.
    for (QDomElement element = dataElement(answer).firstChildElement(tag); !element.isNull();
         element = element.nextSiblingElement(tag)) {
        core::records::ContactModel contact(childText(element, QStringLiteral("firstname")),
                                            childText(element, QStringLiteral("lastname")),
                                            childText(element, QStringLiteral("email")));
        contact.setId(childInt(element, QStringLiteral("contact_id")));
        contact.setUserId(childInt(element, QStringLiteral("user_id")));
        contacts->append(contact);
    }
    auto result = plainResult();
    // Listeners must ask for exactly QList<ContactModel>, as dataAs compares the type and gives
    // null for another one.
    result->setData(contacts);
    return result;
}

} // namespace mirabold::core::api::commands
