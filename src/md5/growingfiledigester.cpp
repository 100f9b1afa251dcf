/*
 * Hashes a file on a thread of its own, up to a limit that another thread raises. advance() moves
 * the limit and finish() marks it as the end; both change state under m_mutex and then wake run().
 * The thread reads through its own descriptor and leaves the digests in members that are read only
 * after the join.
 */
#include "growingfiledigester.h"

#include <QFile>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace mirabold::md5 {

GrowingFileDigester::GrowingFileDigester(qint64 chunkSize)
    : m_chunkSize(qMax<qint64>(0, chunkSize))
{ }

GrowingFileDigester::~GrowingFileDigester()
{
    cancel();
    join();
}

bool GrowingFileDigester::start(const QString &path)
{
    // A thread not yet joined still owns the run, and assigning over a joinable std::thread would
    // terminate the program.
    if (m_thread.joinable())
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    m_thread = std::thread([this, fd] { run(fd); });
    return true;
}

void GrowingFileDigester::advance(qint64 bytes)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The limit only grows: after advance(100), a late advance(60) changes nothing and wakes
        // nobody.
        if (bytes <= m_final)
            return;
        m_final = bytes;
    }
    m_changed.notify_one();
}

bool GrowingFileDigester::finish()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_complete = true;
    }
    m_changed.notify_one();
    join();
    return m_ok;
}

void GrowingFileDigester::cancel()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_one();
}

void GrowingFileDigester::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void GrowingFileDigester::run(int fd)
{
    const std::unique_ptr<char[]> block(new char[FileDigester::blockSize]);
    m_digester.begin(m_chunkSize);
    qint64 hashed = 0;
    for (;;) {
        qint64 final = 0;
        bool complete = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The condition is tested before sleeping, so a notification sent earlier is not lost.
            // For an empty file finish() alone wakes the thread, with 0 bytes hashed of 0.
            m_changed.wait(lock, [&] { return m_cancelled || m_complete || m_final > hashed; });
            if (m_cancelled)
                break;
            final = m_final;
            complete = m_complete;
        }
        bool failed = false;
        while (hashed < final && !failed) {
            const qint64 wanted = qMin(FileDigester::blockSize, final - hashed);
            // Reading at an explicit offset lets a short read resume: with a limit of 100 and 60
            // bytes got, the next round asks for 40 at offset 60.
            const ssize_t got = ::pread(fd, block.get(), size_t(wanted), off_t(hashed));
            // The writer said these bytes are there: anything less is a fault.
            if (got <= 0) {
                failed = true;
                break;
            }
            m_digester.add(block.get(), got);
            hashed += got;
        }
        if (failed)
            break;
        if (complete && hashed == final) {
            m_md5 = m_digester.end(&m_chunkDigests);
            m_ok = true;
            break;
        }
    }
    ::close(fd);
}

} // namespace mirabold::md5
