#include "instancelock.h"

#include "platform/platform.h"

#include <QLockFile>

namespace mirabold {

InstanceLock::InstanceLock()
{
    const QString path = platform::instanceLockPath();
    if (path.isEmpty())
        return;
    m_lock = std::make_unique<QLockFile>(path);
    // A running client holds the lock for days: age alone never makes it
    // stale, only the death of the process that took it.
    m_lock->setStaleLockTime(0);
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::tryClaim()
{
    if (!m_claimed && m_lock)
        m_claimed = m_lock->tryLock(0);
    return m_claimed;
}

} // namespace mirabold
