#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

namespace mirabold::core::api::commands {
class AbstractApiCommandResult;
}
namespace mirabold::core::records {
class ContactModel;
}

namespace mirabold::ui::models {

// Copies contacts from a source into the service's address book, in two
// halves: importContacts reads the source (on a worker thread; throws
// MBExceptionPtr), uploadContacts creates them on the service one call
// after the other (user interface thread) and ends with ServerResponse.
// Between the two, findExisting tells which of them the address book holds.
class IContactListImporter : public QObject
{
    Q_OBJECT

public:
    using Contact = QSharedPointer<core::records::ContactModel>;
    using ContactList = QList<Contact>;
    // The address book as the local data cache holds it.
    using ExistingList = QList<const core::records::ContactModel *>;

    explicit IContactListImporter(QObject *parent = nullptr)
        : QObject(parent)
    { }

public slots:
    virtual void importContacts(const QString &login, const QString &password, ContactList *output) = 0;
    virtual void findExisting(const ExistingList &existing, ContactList *imported, ContactList *duplicates, bool remove)
        = 0;
    virtual void uploadContacts(ContactList *contacts) = 0;
    virtual void cancel() = 0;
    virtual bool needsCredentials() const = 0;

signals:
    // The upload has ended; one line per contact the service refused, also
    // those of earlier uploads by this importer.
    void ServerResponse(const QStringList &errorList);
    // A create-contact call failed for lack of a connection; the upload goes
    // on with the next contact once every receiver has returned.
    void NetworkError(mirabold::core::api::commands::AbstractApiCommandResult *pResult);
    // The reading broke off midway; the contacts read so far stay in the
    // output list. Emitted on the reading thread: connect it queued.
    void UnexpectedError(mirabold::core::api::commands::AbstractApiCommandResult *pResult);
};

} // namespace mirabold::ui::models
