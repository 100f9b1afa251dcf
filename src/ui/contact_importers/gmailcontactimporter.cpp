#include "gmailcontactimporter.h"

#include "app/mbexception.h"
#include "app/platform/contactsources.h"
#include "app/threadsync.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/records/contactmodel.h"

namespace mirabold::ui::ContactImporters {

using core::api::commands::AbstractApiCommandResult;
using platform::AutomationObject;

namespace {

// A text the helper answered; an invalid answer means the call failed.
QString text(AutomationObject &helper, const QString &signature, int position)
{
    const QVariant answer = helper.dynamicCall(signature, { position });
    if (!answer.isValid())
        throw std::runtime_error("no answer");
    return answer.toString();
}

} // namespace

GMailContactImporter::GMailContactImporter(core::MiraboldService *service, QObject *parent)
    : OutlookContactImporter(service, parent)
{ }

GMailContactImporter::~GMailContactImporter() = default;

void GMailContactImporter::importContacts(const QString &login, const QString &password, ContactList *output)
{
    output->clear();

    QString reason;
    const std::unique_ptr<AutomationObject> helper = platform::createAutomationObject(
        platform::contactSourceControl(platform::ContactSource::WebAddressBook), sourceOptions(), &reason);
    if (helper->isNull())
        MBException::raise(reason.isEmpty() ? QStringLiteral("Error get the web address book helper") : reason);

    const int answer
        = helper->dynamicCall(QStringLiteral("InitContacts(QString,QString)"), { login, password }).toInt();
    if (answer == 1)
        MBException::raise(QStringLiteral("Incorrect login or password"), MBException::correctableFailure);
    if (answer != 0)
        MBException::raise(helper->dynamicCall(QStringLiteral("GetLastError()")).toString());

    try {
        // The count is read before every position: a source may learn how
        // many addresses its cards hold only as it fetches them.
        for (int position = 0; position < helper->dynamicCall(QStringLiteral("GetContactsCount()")).toInt();
             ++position) {
            const QString firstName = text(*helper, QStringLiteral("GetFirstName(int)"), position);
            const QString lastName = text(*helper, QStringLiteral("GetLastName(int)"), position);
            const QString email = text(*helper, QStringLiteral("GetEmail(int)"), position);
            output->append(Contact::create(firstName, lastName, email));
        }
    } catch (...) {
        // The contacts read so far stay; the receivers hear why the rest is
        // missing. The result crosses threads, so this importer keeps it.
        m_unexpected = std::make_unique<AbstractApiCommandResult>();
        m_unexpected->addErrorMessage(QStringLiteral("Undefined error"));
        const QString why = helper->dynamicCall(QStringLiteral("GetLastError()")).toString();
        if (!why.isEmpty())
            m_unexpected->addErrorMessage(why);
        threadsync::handOver(m_unexpected.get());
        emit UnexpectedError(m_unexpected.get());
    }
}

} // namespace mirabold::ui::ContactImporters
