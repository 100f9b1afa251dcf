#pragma once

#include "ui/helpers/localdataentry.h"

#include <QList>
#include <QObject>

#include <array>
#include <memory>

namespace mirabold::core {
class MiraboldService;
}

namespace mirabold::core::records {
class AccountInfo;
class ContactModel;
class Folder;
class Plan;
class UserInfo;
} // namespace mirabold::core::records

namespace mirabold::ui::helpers {

// The latest answers of the five account queries (account, plan, user, root
// folder, address book), so that components ask here instead of the service.
// A lookup answers from what is held; when nothing usable is held it starts
// the query and answers null for now, and dataChanged(kind) tells the asker
// to look again once a record has arrived. Nothing is written to disk.
//
// Records are handed out as shared pointers: a holder (a storage transfer
// keeping its root folder, a form keeping its target folder) keeps its record
// alive after a later answer has replaced the entry. Only the answer to the
// newest query of a kind is taken; an id the service never issued for a kind
// (0 before the first query, -1 after a refused one) never matches it.
// Main thread only.
class LocalDataStorage final : public QObject
{
    Q_OBJECT

public:
    enum DataType { Account = 0, Plan = 1, User = 2, RootFolder = 3, AddressBook = 4 };

    static LocalDataStorage *instance();

    std::shared_ptr<const core::records::AccountInfo> account(bool force = false);
    std::shared_ptr<const core::records::Plan> plan(bool force = false);
    std::shared_ptr<const core::records::UserInfo> user(bool force = false);
    std::shared_ptr<const core::records::Folder> rootFolder(bool force = false);
    // An empty list is a record: the address book is empty.
    std::shared_ptr<const QList<core::records::ContactModel>> contacts(bool force = false);

    // The status of the latest answer of the kind, its data the kept record;
    // null while none has arrived. Read it at once.
    std::shared_ptr<const LocalDataEntry::Result> planResult() const;
    std::shared_ptr<const LocalDataEntry::Result> contactsResult() const;

public slots:
    void fetchAccount();
    void fetchPlan();
    void fetchUser();
    void fetchFolder();
    void fetchAddressbook();
    void fetchAll();

signals:
    void dataChanged(int type);

private slots:
    void onApiResultAvailable(int command_id, mirabold::core::api::commands::AbstractApiCommandResult *result);

private:
    LocalDataStorage();
    Q_DISABLE_COPY_MOVE(LocalDataStorage)

    struct Slot
    {
        std::shared_ptr<LocalDataEntry> entry;
        int requestId = 0;
    };

    void fetch(DataType type);
    template<class T> std::shared_ptr<const T> lookup(DataType type, bool force);

    core::MiraboldService *m_service;
    std::array<Slot, 5> m_slots;
};

} // namespace mirabold::ui::helpers
