#pragma once

// ThreadSanitizer sees the standard library's locks but not Qt's: QMutex,
// QSemaphore, QThread::wait() and queued calls synchronise through futexes
// inside QtCore, which Debian does not build instrumented. Where one of our
// threads hands data to another through Qt, the sender calls handOver() on
// a channel (any address both sides know, usually the worker object) just
// before the hand-over and the receiver calls takeOver() on it right after.
// Outside a ThreadSanitizer build both are empty.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace mirabold::threadsync {

inline void handOver([[maybe_unused]] const void *channel)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void *>(channel));
#endif
}

inline void takeOver([[maybe_unused]] const void *channel)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void *>(channel));
#endif
}

} // namespace mirabold::threadsync
