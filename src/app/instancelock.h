#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace mirabold {

// Claims the client for this user: the first start takes the lock file beside
// the single-instance socket and holds it until it ends, so that of two
// starts at the same moment exactly one runs and the other hands its command
// line over. A lock left by a client that died is taken over.
class InstanceLock final
{
public:
    InstanceLock();
    ~InstanceLock();
    Q_DISABLE_COPY_MOVE(InstanceLock)

    // False when there is no private directory for the lock (and so no
    // channel either): nothing can be claimed or handed over.
    bool isAvailable() const { return m_lock != nullptr; }
    // Takes the lock without waiting; true once this process holds it.
    bool tryClaim();
    bool isClaimed() const { return m_claimed; }

private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_claimed = false;
};

} // namespace mirabold
