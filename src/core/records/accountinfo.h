/*
 * Keeps an account's limits and usage as plain values, all zero or false until set. The setters
 * check and derive nothing: the flag for unlimited sends and a sends limit of -1 are independent,
 * and setting one leaves the other as it was.
 */
#pragma once

#include "core/records/basemodel.h"

#include <QtGlobal>

namespace mirabold::core::records {

// Limits and usage of the account. A sends limit of -1 means unlimited.
class AccountInfo final : public BaseModel
{
public:
    bool isDownloadLimitable() const { return m_downloadLimitable; }
    void setDownloadLimitable(bool on) { m_downloadLimitable = on; }
    bool isGroup() const { return m_group; }
    void setGroup(bool on) { m_group = on; }
    bool hasUnlimitedSends() const { return m_unlimitedSends; }
    void setUnlimitedSends(bool on) { m_unlimitedSends = on; }
    int sendsUsed() const { return m_sendsUsed; }
    void setSendsUsed(int count) { m_sendsUsed = count; }
    int sendsLimit() const { return m_sendsLimit; }
    void setSendsLimit(int count) { m_sendsLimit = count; }
    qint64 storageUsed() const { return m_storageUsed; }
    void setStorageUsed(qint64 bytes) { m_storageUsed = bytes; }
    qint64 storageLimit() const { return m_storageLimit; }
    void setStorageLimit(qint64 bytes) { m_storageLimit = bytes; }

private:
    bool m_downloadLimitable = false;
    bool m_group = false;
    bool m_unlimitedSends = false;
    int m_sendsUsed = 0;
    // An unfilled record therefore reads as a limit of 0, not as unlimited.
    int m_sendsLimit = 0;
    // Byte counts need 64 bits, as a 32-bit int ends just below 2 GiB.
    qint64 m_storageUsed = 0;
    qint64 m_storageLimit = 0;
};

} // namespace mirabold::core::records
