/*
 * Posts the fields of the caller's contact record and builds a new ContactModel from the answer.
 * The caller's record is only read, so the id given by the service is found in the result's
 * payload and not in the record that was passed in.
 */
#include "createcontactapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/contactmodel.h"

namespace mirabold::core::api::commands {

CreateContactApiCommand::CreateContactApiCommand()
    : AbstractApiCommand(CreateContactId)
{ }

std::unique_ptr<network::HttpRequest> CreateContactApiCommand::buildRequest(const QString &apiHost,
                                                                            const CommandArguments *arguments) const
{
    // Null arguments, a record of another type and a stored null pointer all end up as null here,
    // so one test covers the three.
    const core::records::ContactModel *contact
        = arguments ? arguments->recordAs<core::records::ContactModel>() : nullptr;
    if (!contact) {
        logMissingArgument(QStringLiteral("Can't cast argument to ContactModel"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    request->setFormField(QStringLiteral("user_id"), QString::number(contact->userId()));
    // The texts need encoding in a POST body; the user id above is a plain number and goes in
    // directly.
    request->setFormField(QStringLiteral("email"), encoded(contact->email()));
    request->setFormField(QStringLiteral("firstname"), encoded(contact->firstName()));
    request->setFormField(QStringLiteral("lastname"), encoded(contact->lastName()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> CreateContactApiCommand::parse(const QDomDocument &answer) const
{
    // A missing data or contact element gives a null element rather than a failure, and a payload
    // is set all the same, so hasData() does not prove that a contact was in the answer.
    const QDomElement element = dataElement(answer).firstChildElement(QStringLiteral("Mirabold_Contact"));
    auto contact = new core::records::ContactModel(childText(element, QStringLiteral("firstname")),
                                                   childText(element, QStringLiteral("lastname")),
                                                   childText(element, QStringLiteral("email")));
    // Only the contact's own id is added; user_id is not taken from this answer.
    contact->setId(childInt(element, QStringLiteral("contact_id")));
    auto result = plainResult();
    result->setData(contact);
    return result;
}

} // namespace mirabold::core::api::commands
