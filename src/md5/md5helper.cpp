#include "md5helper.h"

#include "filedigester.h"

#include "app/threadsync.h"

#include <QFile>

namespace mirabold::md5 {

MD5Helper::MD5Helper(const QString &path)
    : m_path(path)
{ }

MD5Helper::~MD5Helper()
{
    abort();
    wait();
    threadsync::takeOver(this);
}

void MD5Helper::abort()
{
    m_cancelled = true;
}

float MD5Helper::progress() const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (m_totalSize <= 0)
        return 0.0f;
    // A file that grows while it is read must not push the fraction past 1.
    return float(qBound(0.0, double(m_processedBytes) / double(m_totalSize), 1.0));
}

QByteArray MD5Helper::chunkDigests(qint64 *chunkSize) const
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    *chunkSize = m_digestsChunkSize;
    return m_chunkDigests;
}

void MD5Helper::resetProgress()
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_totalSize = 0;
    m_processedBytes = 0;
}

void MD5Helper::startComputeMD5()
{
    m_cancelled = false;
    QFile probe(m_path);
    if (!probe.open(QIODevice::ReadOnly)) {
        emit errorOccured(FileDigester::openFailedText());
        return;
    }
    probe.close();
    // A run still going from an earlier start simply continues with the
    // cleared flag; QThread does not start a second one.
    start(QThread::InheritPriority);
}

void MD5Helper::handOverResults() const
{
    threadsync::handOver(this);
}

void MD5Helper::reportCancelled()
{
    handOverResults();
    emit operationFinished(m_path, QString(), true);
}

void MD5Helper::run()
{
    runOnce();
    // Whoever waits for the thread and then touches the worker comes after
    // everything the run did, the emitting of its report included.
    threadsync::handOver(this);
}

void MD5Helper::runOnce()
{
    // Allocated per run rather than per worker: a helper may wait long
    // for its turn, or never run again.
    FileDigester digester;
    const auto stop = [this] { return m_cancelled.load(); };
    const auto progress = [this](qint64 hashed, qint64 size) {
        const std::lock_guard<std::mutex> locker(m_mutex);
        if (hashed == 0) {
            m_totalSize = size;
            m_chunkDigests.clear();
            m_digestsChunkSize = 0;
        }
        m_processedBytes = hashed;
    };
    const qint64 chunkSize = m_chunkSize;
    const FileDigester::Result result = digester.digest(m_path, chunkSize, stop, progress);
    switch (result.outcome) {
    case FileDigester::Outcome::OpenFailed:
        handOverResults();
        emit errorOccured(FileDigester::openFailedText());
        return;
    case FileDigester::Outcome::ReadFailed:
        handOverResults();
        emit errorOccured(FileDigester::readFailedText());
        return;
    case FileDigester::Outcome::Cancelled:
        reportCancelled();
        return;
    case FileDigester::Outcome::Done:
        break;
    }
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_chunkDigests = result.chunkDigests;
        m_digestsChunkSize = chunkSize;
    }
    handOverResults();
    emit operationFinished(m_path, result.md5, false);
}

} // namespace mirabold::md5
