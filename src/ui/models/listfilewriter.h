#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/types.h>

namespace mirabold::ui::models {

// Replaces the kept transfer list's file on a thread of its own. A safe
// replacement ends in a sync to disk, which takes a few hundred
// milliseconds when the disk is busy, for instance with the upload the
// service on this machine is storing: far too long for the GUI thread.
// The newest bytes for a file win over older ones not yet written; a write
// that has begun finishes first. Failures are logged, and the last good
// file stays. One writer serves the whole process.
class ListFileWriter final
{
public:
    static ListFileWriter *instance();

    // Writes the bytes soon, on the writer's thread.
    void post(const QString &path, const QByteArray &bytes);
    // Writes the bytes now, after everything posted before; false when the
    // file could not be written.
    bool write(const QString &path, const QByteArray &bytes);
    // Returns once everything posted so far is written or has failed.
    void waitUntilWritten();

    // What both ways end in: QSaveFile with every write checked, logged
    // when it fails.
    static bool writeFile(const QString &path, const QByteArray &bytes);
    // How many times a file was written (or tried) since the process began:
    // for tests and measurements of how often the list goes to disk.
    static quint64 writeCount() { return s_writeCount.load(); }

private:
    ListFileWriter() = default;
    ~ListFileWriter() = delete; // lives as long as the process
    ListFileWriter(const ListFileWriter &) = delete;
    ListFileWriter &operator=(const ListFileWriter &) = delete;

    // Starts the thread when needed; false in a process forked from the
    // one that started it, where the thread does not exist.
    bool threadUsable();
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<QString, QByteArray>> m_queue; // one entry per file
    bool m_busy = false;
    std::thread m_thread;
    pid_t m_threadOwner = 0;
    static std::atomic<quint64> s_writeCount;
};

} // namespace mirabold::ui::models
