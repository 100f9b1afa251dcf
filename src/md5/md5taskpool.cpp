#include "md5taskpool.h"

#include "app/threadsync.h"
#include "md5helper.h"

#include <QThread>

namespace mirabold::md5 {

Md5TaskPool::Md5TaskPool(QObject *parent)
    : QObject(parent)
    , m_maxRunning(qMax(1, QThread::idealThreadCount()))
{ }

Md5TaskPool::~Md5TaskPool()
{
    // Cancel all first so that the threads wind down side by side; each
    // worker's destructor then waits for its own.
    for (MD5Helper *worker : qAsConst(m_workers))
        worker->abort();
    qDeleteAll(m_workers);
}

void Md5TaskPool::setMaxRunning(int count)
{
    m_maxRunning = qMax(1, count);
    startMore();
}

void Md5TaskPool::setChunkSize(qint64 chunkSize)
{
    m_chunkSize = qMax<qint64>(0, chunkSize);
    for (MD5Helper *worker : qAsConst(m_workers))
        worker->setChunkSize(m_chunkSize);
}

void Md5TaskPool::addFile(const QString &file_name)
{
    auto *worker = new MD5Helper(file_name);
    worker->setChunkSize(m_chunkSize);
    connect(worker, &MD5Helper::operationFinished, this, &Md5TaskPool::onHelperFinished);
    // Queued even when the worker fails on our own thread inside
    // startComputeMD5(), so that the pass never ends inside start().
    connect(worker, &MD5Helper::errorOccured, this, &Md5TaskPool::onHelperError, Qt::QueuedConnection);
    m_workers.append(worker);
    m_inFlight.append(false);
    if (m_passActive && !m_abortRequested) {
        m_queue.append(m_workers.size() - 1);
        startMore();
    }
}

void Md5TaskPool::start()
{
    ++m_pass;
    m_aborted = false;
    m_finishedCount = 0;
    m_abortRequested = false;
    m_queue.clear();
    m_passActive = !m_workers.isEmpty();
    // A run still going from an earlier pass is not started twice: its
    // digest counts for this pass, and if it was cancelled it is queued
    // again when its report arrives.
    for (int i = 0; i < m_workers.size(); ++i) {
        if (!m_inFlight.at(i)) {
            m_workers.at(i)->resetProgress();
            m_queue.append(i);
        }
    }
    startMore();
}

void Md5TaskPool::abort()
{
    for (MD5Helper *worker : qAsConst(m_workers))
        worker->abort();
    if (m_passActive) {
        m_abortRequested = true;
        m_queue.clear();
    }
}

float Md5TaskPool::progress() const
{
    if (m_workers.isEmpty())
        return 0.0f;
    double sum = 0.0;
    for (const MD5Helper *worker : m_workers)
        sum += double(worker->progress());
    return float(qBound(0.0, sum / m_workers.size(), 1.0));
}

int Md5TaskPool::indexOfSender() const
{
    // Every report of a worker follows its hand-over of the run's results.
    auto *worker = qobject_cast<MD5Helper *>(sender());
    threadsync::takeOver(worker);
    return m_workers.indexOf(worker);
}

void Md5TaskPool::startMore()
{
    while (m_passActive && !m_abortRequested && m_running < m_maxRunning && !m_queue.isEmpty()) {
        const int index = m_queue.takeFirst();
        MD5Helper *worker = m_workers.at(index);
        // The report of a worker's last run is its thread's last act, so
        // this waits at most for that thread to exit; starting a QThread
        // that has not quite exited would silently start nothing.
        worker->wait();
        threadsync::takeOver(worker);
        m_inFlight[index] = true;
        ++m_running;
        worker->startComputeMD5();
    }
}

void Md5TaskPool::endPass(bool cancelled)
{
    m_passActive = false;
    m_queue.clear();
    if (cancelled)
        m_aborted = true;
    emit completed(cancelled);
}

void Md5TaskPool::onHelperFinished(const QString &path, const QString &md5, bool IsCancelled)
{
    const int index = indexOfSender();
    if (index < 0 || !m_inFlight.at(index))
        return;
    m_inFlight[index] = false;
    --m_running;
    if (!m_passActive || m_aborted)
        return;

    if (IsCancelled) {
        if (m_abortRequested) {
            endPass(true);
        } else {
            // Cancelled in an earlier pass and reported only now: this pass
            // still needs the file.
            m_workers.at(index)->resetProgress();
            m_queue.prepend(index);
            startMore();
        }
        return;
    }

    const int pass = m_pass;
    qint64 chunkSize = 0;
    const QByteArray digests = m_workers.at(index)->chunkDigests(&chunkSize);
    if (chunkSize > 0)
        emit chunkDigestsComputed(path, chunkSize, digests);
    if (pass != m_pass || !m_passActive)
        return;
    emit md5Computed(path, md5);
    if (pass != m_pass || !m_passActive)
        return;
    ++m_finishedCount;
    if (m_finishedCount == m_workers.size())
        endPass(false);
    else if (m_abortRequested && m_running == 0)
        endPass(true);
    else
        startMore();
}

void Md5TaskPool::onHelperError(const QString &message)
{
    const int index = indexOfSender();
    if (index < 0 || !m_inFlight.at(index))
        return;
    m_inFlight[index] = false;
    --m_running;
    if (!m_passActive)
        return;

    // Without this file's digest the transfer cannot go on, so the others
    // are stopped rather than hashed for nothing.
    for (MD5Helper *worker : qAsConst(m_workers))
        worker->abort();
    m_abortRequested = true;
    m_passActive = false;
    m_aborted = true;
    m_queue.clear();
    const int pass = m_pass;
    emit errorOccured(m_workers.at(index)->path(), message);
    if (pass == m_pass)
        emit completed(true);
}

} // namespace mirabold::md5
