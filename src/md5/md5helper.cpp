#include "md5helper.h"

#include "md5state.h"

#include <QFile>
#include <QMutexLocker>

#include <memory>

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
}

void MD5Helper::abort()
{
    m_cancelled = true;
}

float MD5Helper::progress() const
{
    QMutexLocker locker(&m_mutex);
    if (m_totalSize <= 0)
        return 0.0f;
    // A file that grows while it is read must not push the fraction past 1.
    return float(qBound(0.0, double(m_processedBytes) / double(m_totalSize), 1.0));
}

void MD5Helper::resetProgress()
{
    QMutexLocker locker(&m_mutex);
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

void MD5Helper::reportCancelled()
{
    emit operationFinished(m_path, QString(), true);
}

void MD5Helper::run()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit errorOccured(openFailedText());
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_totalSize = file.size();
        m_processedBytes = 0;
    }
    if (m_cancelled) {
        reportCancelled();
        return;
    }

    // Allocated per run rather than per worker: a pool may hold thousands of
    // workers that wait for their turn.
    const std::unique_ptr<char[]> block(new char[blockSize]);
    Md5State state;
    for (;;) {
        if (m_cancelled) {
            reportCancelled();
            return;
        }
        const qint64 read = file.read(block.get(), blockSize);
        // A digest of what was read before a failure would pass for the
        // digest of the whole file.
        if (read < 0) {
            emit errorOccured(readFailedText());
            return;
        }
        if (read == 0)
            break;
        state.addData(block.get(), read);
        QMutexLocker locker(&m_mutex);
        m_processedBytes += read;
    }
    file.close();
    if (m_cancelled) {
        reportCancelled();
        return;
    }
    emit operationFinished(m_path, state.finish(), false);
}

} // namespace mirabold::md5
