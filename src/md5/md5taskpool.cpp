#include "md5taskpool.h"

#include "filedigester.h"

#include <QThread>

namespace mirabold::md5 {

Md5TaskPool::Md5TaskPool(QObject *parent)
    : QObject(parent)
    , m_maxRunning(qMax(1, QThread::idealThreadCount()))
    , m_workerLimit(m_maxRunning)
{ }

Md5TaskPool::~Md5TaskPool()
{
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_stopping = true;
        m_jobs.clear();
        ++m_generation;
    }
    for (std::thread &thread : m_threads)
        thread.join();
}

void Md5TaskPool::setMaxRunning(int count)
{
    m_maxRunning = qMax(1, count);
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        m_workerLimit = m_maxRunning;
    }
    startWorkers();
}

void Md5TaskPool::setChunkSize(qint64 chunkSize)
{
    m_chunkSize = qMax<qint64>(0, chunkSize);
    const std::lock_guard<std::mutex> locker(m_mutex);
    m_sharedChunkSize = m_chunkSize;
}

void Md5TaskPool::addFile(const QString &file_name)
{
    m_files.append({ file_name, 0, 0, false });
    if (m_passActive && !m_abortRequested) {
        enqueue(m_files.size() - 1, false);
        startWorkers();
    }
}

void Md5TaskPool::start()
{
    ++m_pass;
    m_aborted = false;
    m_finishedCount = 0;
    m_abortRequested = false;
    m_passActive = !m_files.isEmpty();
    // A run still going from an earlier pass is not started twice: its
    // digest counts for this pass, and if it was cancelled it is queued
    // again when its report arrives.
    for (int i = 0; i < m_files.size(); ++i) {
        if (!m_files.at(i).inFlight)
            enqueue(i, false);
    }
    startWorkers();
}

void Md5TaskPool::abort()
{
    cancelRuns();
    if (!m_passActive || m_abortRequested)
        return;
    m_abortRequested = true;
    // With no run begun there is no cancellation to end the pass; it ends
    // from the event loop all the same, never inside abort().
    if (m_running == 0) {
        QMetaObject::invokeMethod(
            this,
            [this, pass = m_pass] {
                if (pass == m_pass && m_passActive && m_abortRequested && m_running == 0)
                    endPass(true);
            },
            Qt::QueuedConnection);
    }
}

float Md5TaskPool::progress() const
{
    if (m_files.isEmpty())
        return 0.0f;
    double sum = 0.0;
    for (const File &file : m_files) {
        // A file that grows while it is read must not push the fraction past 1.
        if (file.size > 0)
            sum += qBound(0.0, double(file.hashed) / double(file.size), 1.0);
    }
    return float(qBound(0.0, sum / m_files.size(), 1.0));
}

void Md5TaskPool::enqueue(int index, bool first)
{
    File &file = m_files[index];
    file.hashed = 0;
    file.size = 0;
    file.inFlight = true;
    ++m_running;
    const std::lock_guard<std::mutex> locker(m_mutex);
    Job job { index, file.path, m_generation.load() };
    if (first)
        m_jobs.push_front(std::move(job));
    else
        m_jobs.push_back(std::move(job));
}

void Md5TaskPool::cancelRuns()
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    // Queued runs never began, so they owe no report.
    for (const Job &job : m_jobs) {
        m_files[job.index].inFlight = false;
        --m_running;
    }
    m_jobs.clear();
    ++m_generation;
}

void Md5TaskPool::startWorkers()
{
    joinEndedWorkers();
    const std::lock_guard<std::mutex> locker(m_mutex);
    while (m_liveWorkers < m_workerLimit && size_t(m_liveWorkers) < m_jobs.size()) {
        m_threads.emplace_back(&Md5TaskPool::runWorker, this);
        ++m_liveWorkers;
    }
}

void Md5TaskPool::joinEndedWorkers()
{
    std::vector<std::thread::id> ended;
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        ended.swap(m_endedWorkers);
    }
    // Each of these has done its last work under the lock; joining waits
    // only for the thread to return.
    for (const std::thread::id id : ended) {
        for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
            if (it->get_id() == id) {
                it->join();
                m_threads.erase(it);
                break;
            }
        }
    }
}

void Md5TaskPool::runWorker()
{
    FileDigester digester;
    std::unique_lock<std::mutex> locker(m_mutex);
    for (;;) {
        if (m_stopping || m_jobs.empty() || m_liveWorkers > m_workerLimit) {
            --m_liveWorkers;
            m_endedWorkers.push_back(std::this_thread::get_id());
            return;
        }
        const Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        const qint64 chunkSize = m_sharedChunkSize;
        locker.unlock();

        const auto stop = [this, &job] { return m_generation.load() != job.generation; };
        const auto progress = [this, &job](qint64 hashed, qint64 size) {
            // The first and the last figure come with the run's end; a file
            // read in one block needs no report of its own.
            if (hashed > 0 && hashed < size)
                pushReport({ job.index, ReportKind::Progress, hashed, size, {}, 0, {} });
        };
        FileDigester::Result result = digester.digest(job.path, chunkSize, stop, progress);
        Report report;
        report.index = job.index;
        report.hashed = result.hashed;
        report.size = result.size;
        report.md5 = std::move(result.md5);
        report.chunkSize = chunkSize;
        report.chunkDigests = std::move(result.chunkDigests);
        switch (result.outcome) {
        case FileDigester::Outcome::Done:
            report.kind = ReportKind::Done;
            break;
        case FileDigester::Outcome::Cancelled:
            report.kind = ReportKind::Cancelled;
            break;
        case FileDigester::Outcome::OpenFailed:
            report.kind = ReportKind::OpenFailed;
            break;
        case FileDigester::Outcome::ReadFailed:
            report.kind = ReportKind::ReadFailed;
            break;
        }
        pushReport(std::move(report));
        locker.lock();
    }
}

void Md5TaskPool::pushReport(Report &&report)
{
    bool queueDelivery = false;
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        if (m_stopping)
            return;
        m_reports.push_back(std::move(report));
        queueDelivery = !m_deliveryQueued;
        m_deliveryQueued = true;
    }
    // One delivery takes every report that is there when it runs, so a
    // worker that finds one on its way adds nothing to the event queue.
    if (queueDelivery)
        QMetaObject::invokeMethod(this, "deliverReports", Qt::QueuedConnection);
}

void Md5TaskPool::deliverReports()
{
    // One report at a time, so that a slot that spins an event loop and
    // brings a nested delivery here cannot overtake the reports still
    // waiting in an outer one.
    for (;;) {
        Report report;
        {
            const std::lock_guard<std::mutex> locker(m_mutex);
            if (m_reports.empty()) {
                m_deliveryQueued = false;
                return;
            }
            report = std::move(m_reports.front());
            m_reports.pop_front();
        }
        handleReport(report);
    }
}

void Md5TaskPool::handleReport(const Report &report)
{
    File &file = m_files[report.index];
    if (!file.inFlight)
        return;
    file.hashed = report.hashed;
    file.size = report.size;
    if (report.kind == ReportKind::Progress)
        return;
    if (report.kind == ReportKind::OpenFailed || report.kind == ReportKind::ReadFailed) {
        handleError(report);
        return;
    }
    file.inFlight = false;
    --m_running;
    if (!m_passActive || m_aborted)
        return;

    // After abort() the pass ends cancelled, also when a run finished its
    // file before the request and reports only now: the caller has stopped
    // and must not be told that every digest is there.
    if (report.kind == ReportKind::Cancelled || m_abortRequested) {
        if (m_abortRequested) {
            endPass(true);
        } else {
            // Cancelled in an earlier pass and reported only now: this pass
            // still needs the file.
            enqueue(report.index, true);
            startWorkers();
        }
        return;
    }

    const int pass = m_pass;
    const QString path = file.path;
    if (report.chunkSize > 0)
        emit chunkDigestsComputed(path, report.chunkSize, report.chunkDigests);
    if (pass != m_pass || !m_passActive)
        return;
    emit md5Computed(path, report.md5);
    if (pass != m_pass || !m_passActive)
        return;
    ++m_finishedCount;
    if (m_finishedCount == m_files.size())
        endPass(false);
}

void Md5TaskPool::handleError(const Report &report)
{
    m_files[report.index].inFlight = false;
    --m_running;
    if (!m_passActive)
        return;

    // Without this file's digest the transfer cannot go on, so the others
    // are stopped rather than hashed for nothing.
    cancelRuns();
    m_abortRequested = true;
    m_passActive = false;
    m_aborted = true;
    const int pass = m_pass;
    // A copy: a slot that adds a file may move the list under a reference.
    const QString path = m_files.at(report.index).path;
    emit errorOccured(
        path, report.kind == ReportKind::OpenFailed ? FileDigester::openFailedText() : FileDigester::readFailedText());
    if (pass == m_pass)
        emit completed(true);
}

void Md5TaskPool::endPass(bool cancelled)
{
    m_passActive = false;
    if (cancelled)
        m_aborted = true;
    emit completed(cancelled);
}

} // namespace mirabold::md5
