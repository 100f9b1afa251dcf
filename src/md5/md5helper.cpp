#include "md5helper.h"

#include "md5state.h"

#include "app/threadsync.h"

#include <QFile>

#include <future>
#include <memory>
#include <system_error>

namespace mirabold::md5 {

namespace {

constexpr qint64 blockSize = 10000000;

QString openFailedText()
{
    return QStringLiteral("Can't open file to compute MD5");
}

QString readFailedText()
{
    return QStringLiteral("Can't read file to compute MD5");
}

} // namespace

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
        emit errorOccured(openFailedText());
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
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        handOverResults();
        emit errorOccured(openFailedText());
        return;
    }
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_totalSize = file.size();
        m_processedBytes = 0;
        m_chunkDigests.clear();
        m_digestsChunkSize = 0;
    }
    if (m_cancelled) {
        reportCancelled();
        return;
    }

    // Allocated per run rather than per worker: a pool may hold thousands of
    // workers that wait for their turn.
    const std::unique_ptr<char[]> block(new char[blockSize]);
    Md5State state;
    const qint64 chunkSize = m_chunkSize;
    Md5State chunkState;
    qint64 chunkFill = 0;
    QByteArray chunkDigests;
    for (;;) {
        if (m_cancelled) {
            reportCancelled();
            return;
        }
        const qint64 read = file.read(block.get(), blockSize);
        // A digest of what was read before a failure would pass for the
        // digest of the whole file.
        if (read < 0) {
            handOverResults();
            emit errorOccured(readFailedText());
            return;
        }
        if (read == 0)
            break;
        auto hashChunks = [&, data = block.get(), read] {
            for (qint64 at = 0; at < read;) {
                const qint64 take = qMin(read - at, chunkSize - chunkFill);
                chunkState.addData(data + at, take);
                at += take;
                chunkFill += take;
                if (chunkFill == chunkSize) {
                    chunkDigests += chunkState.finishBytes();
                    chunkState.reset();
                    chunkFill = 0;
                }
            }
        };
        // The chunks' digests are taken beside the file's, on a second core,
        // so that taking both costs no more time than taking one.
        std::future<void> chunkWork;
        if (chunkSize > 0) {
            try {
                chunkWork = std::async(std::launch::async, hashChunks);
            } catch (const std::system_error &) {
                hashChunks(); // no thread to be had: one after the other
            }
        }
        state.addData(block.get(), read);
        if (chunkWork.valid())
            chunkWork.get();
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_processedBytes += read;
    }
    file.close();
    if (chunkFill > 0)
        chunkDigests += chunkState.finishBytes();
    if (m_cancelled) {
        reportCancelled();
        return;
    }
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_chunkDigests = chunkDigests;
        m_digestsChunkSize = chunkSize;
    }
    const QString digest = state.finish();
    handOverResults();
    emit operationFinished(m_path, digest, false);
}

} // namespace mirabold::md5
