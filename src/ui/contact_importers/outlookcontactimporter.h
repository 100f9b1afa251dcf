#pragma once

#include "app/platform/automationobject.h"
#include "ui/models/icontactlistimporter.h"

#include <QStringList>

namespace mirabold::core {
class MiraboldService;
}

namespace mirabold::ui::ContactImporters {

// Reads the local address book (the platform's local contact source; no
// login) and carries the upload and the comparison for every importer.
//
// The upload sends one create-contact call at a time and turns each refusal
// into an error line "Contact(first, last, e-mail): reason"; the lines of
// earlier uploads stay. A call that the service does not even issue (nobody
// logged in) gets its line at once and the upload goes on, so that it always
// ends with ServerResponse unless it was cancelled.
//
// Created on the user interface thread, which it reads its settings on; only
// importContacts runs on the reading thread.
class OutlookContactImporter : public models::IContactListImporter
{
    Q_OBJECT

public:
    explicit OutlookContactImporter(core::MiraboldService *service, QObject *parent = nullptr);
    ~OutlookContactImporter() override;
    Q_DISABLE_COPY_MOVE(OutlookContactImporter)

public slots:
    void importContacts(const QString &login, const QString &password, ContactList *output) override;
    void findExisting(const ExistingList &existing, ContactList *imported, ContactList *duplicates,
                      bool remove) override;
    void uploadContacts(ContactList *contacts) override;
    void cancel() override;
    bool needsCredentials() const override { return false; }

    void processApiResult(int CommandID, mirabold::core::api::commands::AbstractApiCommandResult *pResult);

protected:
    // Settings of the sources, taken from the configuration at construction.
    const platform::AutomationObject::Options &sourceOptions() const { return m_options; }

private:
    // Issues the call for the contact at the index, moving on past those the
    // service refuses to issue; ends the upload when none is left.
    void sendFromIndex();

    core::MiraboldService *m_service;
    ContactList *m_uploadList = nullptr;
    QStringList m_errors;
    int m_pendingRequest = 0;
    int m_index = 0;
    bool m_cancelled = false;
    platform::AutomationObject::Options m_options;
};

} // namespace mirabold::ui::ContactImporters
