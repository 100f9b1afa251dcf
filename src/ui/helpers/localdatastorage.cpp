/*
 * Caches the latest answer of each account query in a slot indexed by its DataType value. A lookup
 * returns the held record or calls fetch, which notes the id of the new request in the slot.
 * onApiResultAvailable later finds the slot by that id, stores a copy of the answer and announces
 * it if it holds a record. The slot's old entry stays in use until then, so a refresh does not
 * empty the cache.
 */
#include "localdatastorage.h"

#include "core/miraboldservice.h"
#include "core/records/accountinfo.h"
#include "core/records/contactmodel.h"
#include "core/records/folder.h"
#include "core/records/plan.h"
#include "core/records/userinfo.h"

namespace mirabold::ui::helpers {

using core::api::commands::AbstractApiCommandResult;

LocalDataStorage *LocalDataStorage::instance()
{
    // Created on first use and never deleted, so it does not depend on the order in which static
    // objects are destroyed at exit.
    static LocalDataStorage *storage = new LocalDataStorage;
    return storage;
}

LocalDataStorage::LocalDataStorage()
    : m_service(core::MiraboldService::instance())
{
    connect(m_service, &core::MiraboldService::apiResultAvailable, this, &LocalDataStorage::onApiResultAvailable);
}

void LocalDataStorage::fetch(DataType type)
{
    int id = -1;
    switch (type) {
    case Account:
        id = m_service->getAccount();
        break;
    case Plan:
        id = m_service->getPlan();
        break;
    case User:
        id = m_service->getUser();
        break;
    case RootFolder:
        id = m_service->getRootFolder();
        break;
    case AddressBook:
        id = m_service->getContacts();
        break;
    }
    // Overwriting the id retires the earlier request: if a plan query got id 4 and the next one id
    // 9, the answer to 4 finds no slot. The entry itself is not touched.
    m_slots[type].requestId = id;
}

void LocalDataStorage::fetchAccount()
{
    fetch(Account);
}

void LocalDataStorage::fetchPlan()
{
    fetch(Plan);
}

void LocalDataStorage::fetchUser()
{
    fetch(User);
}

void LocalDataStorage::fetchFolder()
{
    fetch(RootFolder);
}

void LocalDataStorage::fetchAddressbook()
{
    fetch(AddressBook);
}

// Starts five independent requests. Their answers may come in any order, since each is matched by
// its own id.
void LocalDataStorage::fetchAll()
{
    fetch(Account);
    fetch(RootFolder);
    fetch(Plan);
    fetch(User);
    fetch(AddressBook);
}

template<class T> std::shared_ptr<const T> LocalDataStorage::lookup(DataType type, bool force)
{
    const Slot &slot = m_slots[type];
    // An entry without a record, as left by an error, counts as a miss and leads to a new query. A
    // forced lookup returns null even when a record is held; that record is still there for an
    // unforced one.
    if (!force && slot.entry && slot.entry->hasRecord())
        return slot.entry->record<T>();
    fetch(type);
    return nullptr;
}

std::shared_ptr<const core::records::AccountInfo> LocalDataStorage::account(bool force)
{
    return lookup<core::records::AccountInfo>(Account, force);
}

std::shared_ptr<const core::records::Plan> LocalDataStorage::plan(bool force)
{
    return lookup<core::records::Plan>(Plan, force);
}

std::shared_ptr<const core::records::UserInfo> LocalDataStorage::user(bool force)
{
    return lookup<core::records::UserInfo>(User, force);
}

std::shared_ptr<const core::records::Folder> LocalDataStorage::rootFolder(bool force)
{
    return lookup<core::records::Folder>(RootFolder, force);
}

std::shared_ptr<const QList<core::records::ContactModel>> LocalDataStorage::contacts(bool force)
{
    return lookup<QList<core::records::ContactModel>>(AddressBook, force);
}

std::shared_ptr<const LocalDataEntry::Result> LocalDataStorage::planResult() const
{
    const auto &entry = m_slots[Plan].entry;
    return entry ? entry->result() : nullptr;
}

std::shared_ptr<const LocalDataEntry::Result> LocalDataStorage::contactsResult() const
{
    const auto &entry = m_slots[AddressBook].entry;
    return entry ? entry->result() : nullptr;
}

void LocalDataStorage::onApiResultAvailable(int command_id, AbstractApiCommandResult *result)
{
    // Issued ids are positive; 0 and -1 only mark "never asked" and "refused".
    if (!result || command_id <= 0)
        return;
    int type = 0;
    // Finds the kind by its request id. With the ids 3, 5, 4, 6, 7 in the slots, command 4 stops
    // at index 2, which is User. Running past the end means the answer belongs to another user of
    // the service.
    while (type < int(m_slots.size()) && m_slots[type].requestId != command_id)
        ++type;
    if (type == int(m_slots.size()))
        return;

    std::shared_ptr<LocalDataEntry> entry;
    // The type in each case must be the one the matching lookup asks for, because both go through
    // the same entry.
    switch (type) {
    case Account:
        entry = LocalDataEntry::fromAnswer<core::records::AccountInfo>(*result);
        break;
    case Plan:
        entry = LocalDataEntry::fromAnswer<core::records::Plan>(*result);
        break;
    case User:
        entry = LocalDataEntry::fromAnswer<core::records::UserInfo>(*result);
        break;
    case RootFolder:
        entry = LocalDataEntry::fromAnswer<core::records::Folder>(*result);
        break;
    case AddressBook:
        entry = LocalDataEntry::fromAnswer<QList<core::records::ContactModel>>(*result);
        break;
    }
    // An error answer replaces the entry as well, so its status can be read through planResult or
    // contactsResult, but listeners are told only about records.
    m_slots[type].entry = entry;
    if (entry->hasRecord())
        emit dataChanged(type);
}

} // namespace mirabold::ui::helpers
