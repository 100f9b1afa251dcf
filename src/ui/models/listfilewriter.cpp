#include "listfilewriter.h"

#include "app/logger.h"

#include <QFileDevice>
#include <QSaveFile>

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

namespace mirabold::ui::models {

std::atomic<quint64> ListFileWriter::s_writeCount { 0 };

ListFileWriter *ListFileWriter::instance()
{
    static ListFileWriter *writer = [] {
        auto *created = new ListFileWriter;
        // A process that ends without saving its list on the way (a test,
        // an exit from main) still gets what it posted.
        std::atexit([] { ListFileWriter::instance()->waitUntilWritten(); });
        return created;
    }();
    return writer;
}

bool ListFileWriter::threadUsable()
{
    if (!m_thread.joinable()) {
        m_threadOwner = ::getpid();
        m_thread = std::thread([this] { run(); });
        return true;
    }
    return m_threadOwner == ::getpid();
}

void ListFileWriter::post(const QString &path, const QByteArray &bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (threadUsable()) {
            const auto same = std::find_if(m_queue.begin(), m_queue.end(),
                                           [&path](const auto &entry) { return entry.first == path; });
            if (same != m_queue.end())
                same->second = bytes;
            else
                m_queue.emplace_back(path, bytes);
            m_changed.notify_all();
            return;
        }
    }
    writeFile(path, bytes);
}

bool ListFileWriter::write(const QString &path, const QByteArray &bytes)
{
    waitUntilWritten();
    return writeFile(path, bytes);
}

void ListFileWriter::waitUntilWritten()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable() || m_threadOwner != ::getpid())
        return;
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void ListFileWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty(); });
        const std::pair<QString, QByteArray> entry = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        writeFile(entry.first, entry.second);
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

bool ListFileWriter::writeFile(const QString &path, const QByteArray &bytes)
{
    ++s_writeCount;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        Logger::instance()->error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The last, buffered part only goes out when the file is flushed, and
    // QSaveFile's own commit does not notice a failure there (a full disk):
    // without this check the rename would put an empty or cut file in place
    // of the last good one.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        const QString error = file.errorString();
        file.cancelWriting();
        Logger::instance()->error(QStringLiteral("Cannot write %1: %2; the last saved list is kept").arg(path, error));
        return false;
    }
    if (!file.commit()) {
        Logger::instance()->error(
            QStringLiteral("Cannot write %1: %2; the last saved list is kept").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace mirabold::ui::models
