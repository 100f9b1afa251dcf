/*
 * Walks an automation object tree from application to session, folder and items to read contacts,
 * matches them against known ones by address, and creates a given list of them at the service. The
 * upload is driven by signals: sendFromIndex issues one call and returns, and processApiResult
 * takes the answer, advances the index and calls it again. The index, the pending request id and
 * the cancel flag carry this state between calls, so one importer runs one upload at a time.
 */
#include "outlookcontactimporter.h"

#include "app/configuration.h"
#include "app/mbexception.h"
#include "app/platform/contactsources.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/contactmodel.h"

namespace mirabold::ui::ContactImporters {

using core::api::commands::AbstractApiCommandResult;
using core::records::ContactModel;
using platform::AutomationObject;

namespace {

// One arg call fills all four places, so a sequence such as %4 inside a name stays plain text.
QString errorLine(const ContactModel &contact, const QString &reason)
{
    return QStringLiteral("Contact(%1, %2, %3): %4")
        .arg(contact.firstName(), contact.lastName(), contact.email(), reason);
}

} // namespace

OutlookContactImporter::OutlookContactImporter(core::MiraboldService *service, QObject *parent)
    : IContactListImporter(parent)
    , m_service(service)
{
    if (!m_service
        || !connect(m_service, &core::MiraboldService::apiResultAvailable, this,
                    &OutlookContactImporter::processApiResult))
        MBException::raise(QStringLiteral("Error connect to mirabold sender service"));
    // The configuration belongs to this thread; the reading thread gets a copy.
    const Configuration *configuration = Configuration::instance();
    m_options.contactsFolder = configuration->contactsFolder();
    // Strict parsing makes a malformed address an invalid QUrl instead of repairing it, so blanks
    // around the typed text are cut off first.
    m_options.addressBookUrl = QUrl(configuration->cardDavAddressBook().trimmed(), QUrl::StrictMode);
    m_options.caCertificatesFile = configuration->caCertificatesFile();
}

OutlookContactImporter::~OutlookContactImporter() = default;

void OutlookContactImporter::importContacts(const QString &login, const QString &password, ContactList *output)
{
    Q_UNUSED(login)
    Q_UNUSED(password)
    output->clear();

    QString reason;
    const std::unique_ptr<AutomationObject> application = platform::createAutomationObject(
        platform::contactSourceControl(platform::ContactSource::LocalAddressBook), m_options, &reason);
    if (application->isNull())
        MBException::raise(reason.isEmpty() ? QStringLiteral("Error get the address book") : reason,
                           MBException::sourceNotReachable);

    const std::unique_ptr<AutomationObject> session = application->querySubObject(QStringLiteral("Session"));
    if (!session)
        MBException::raise(QStringLiteral("Error get session from the address book"));
    session->dynamicCall(QStringLiteral("Logon()"));

    const std::unique_ptr<AutomationObject> folder = session->querySubObject(
        QStringLiteral("GetDefaultFolder(OlDefaultFolders)"), { QStringLiteral("olFolderContacts") });
    if (!folder)
        return; // no contacts folder: nothing to read

    const std::unique_ptr<AutomationObject> items = folder->querySubObject(QStringLiteral("Items"));
    if (!items)
        MBException::raise(QStringLiteral("Error get Items from the address book's contacts folder"));

    const int count = items->dynamicCall(QStringLiteral("Count()")).toInt();
    // Positions start at 1: a count of 3 asks for items 1, 2 and 3. A position without an object
    // is skipped, so the list can be shorter than the count.
    for (int position = 1; position <= count; ++position) {
        const std::unique_ptr<AutomationObject> item = items->querySubObject(QStringLiteral("Item(int)"), { position });
        if (!item)
            continue;
        // Entries without an e-mail address are taken too; they are shown but
        // cannot be chosen.
        output->append(Contact::create(item->dynamicCall(QStringLiteral("FirstName()")).toString(),
                                       item->dynamicCall(QStringLiteral("LastName()")).toString(),
                                       item->dynamicCall(QStringLiteral("Email1Address()")).toString()));
    }
}

// Each match gets the user id of the first existing contact with its address. With remove set, the
// index stays put after a removal because the next contact slides into the gap: in a, b, c with b
// known, b leaves index 1 and c is then examined there.
void OutlookContactImporter::findExisting(const ExistingList &existing, ContactList *imported, ContactList *duplicates,
                                          bool remove)
{
    duplicates->clear();
    for (int i = 0; i < imported->size();) {
        const Contact contact = imported->at(i);
        const ContactModel *match = nullptr;
        for (const ContactModel *candidate : existing) {
            // Exact text: the service keeps addresses as they were typed.
            if (candidate->email() == contact->email()) {
                match = candidate;
                break;
            }
        }
        if (!match) {
            ++i;
            continue;
        }
        contact->setUserId(match->userId());
        duplicates->append(contact);
        if (remove)
            imported->removeAt(i);
        else
            ++i;
    }
}

// The list is kept by pointer, so it must outlive the upload. Zeroing the pending id makes a late
// answer to an earlier upload go unheeded.
void OutlookContactImporter::uploadContacts(ContactList *contacts)
{
    m_uploadList = contacts;
    m_index = 0;
    m_cancelled = false;
    m_pendingRequest = 0;
    sendFromIndex();
}

// A call already issued is not recalled: its failure is still recorded, but no further contact is
// sent and ServerResponse does not follow.
void OutlookContactImporter::cancel()
{
    m_cancelled = true;
}

void OutlookContactImporter::sendFromIndex()
{
    while (m_uploadList && m_index < m_uploadList->size()) {
        const int requestId = m_service->createContact(m_uploadList->at(m_index).data());
        if (requestId > 0) {
            m_pendingRequest = requestId;
            return;
        }
        // No call was issued, so no result will come to move the upload on.
        m_errors.append(
            errorLine(*m_uploadList->at(m_index), QStringLiteral("The service did not take the call (not logged in)")));
        ++m_index;
    }
    emit ServerResponse(m_errors);
}

void OutlookContactImporter::processApiResult(int CommandID, AbstractApiCommandResult *pResult)
{
    if (m_pendingRequest == 0 || CommandID != m_pendingRequest)
        return;
    if (pResult->hasError() || pResult->isEmptyAnswer()) {
        if (pResult->isNetworkError())
            emit NetworkError(pResult);
        // If the list shrank during the call, the index may lie outside it; the reason then stands
        // without contact details.
        const bool inList = m_uploadList && m_index >= 0 && m_index < m_uploadList->size();
        m_errors.append(inList ? errorLine(*m_uploadList->at(m_index), pResult->errorText()) : pResult->errorText());
    }
    // This must precede sendFromIndex, which stores the next id here; clearing it afterwards would
    // make the next answer be ignored.
    m_pendingRequest = 0;
    if (m_cancelled)
        return;
    ++m_index;
    sendFromIndex();
}

} // namespace mirabold::ui::ContactImporters
