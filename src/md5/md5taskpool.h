#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace mirabold::md5 {

// Digests of every file of a transfer. A few worker threads, at most
// maxRunning() (one per core by default), take the files from one queue
// and hash them one after the other, each through a block of its own; a
// worker ends when the queue is empty, so an idle pool holds no thread.
// What the workers find comes back to the pool's thread as reports, in
// the order each worker made them. A pass ends in exactly one completed():
// false once every file has reported its digest, true when it was aborted
// or a file could not be read (then errorOccured() comes first).
class Md5TaskPool final : public QObject
{
    Q_OBJECT

public:
    explicit Md5TaskPool(QObject *parent = nullptr);
    // Cancels the runs and waits for the workers to end.
    ~Md5TaskPool() override;
    Q_DISABLE_COPY_MOVE(Md5TaskPool)

    // Cancels every run; the end of the pass comes as completed(true).
    void abort();

    // Mean of the files' fractions as reported so far, within 0..1; 0 for
    // an empty pool.
    float progress() const;

    // No run has begun without reporting: nothing more is reported until
    // the next start().
    bool isIdle() const { return m_running == 0; }

    int maxRunning() const { return m_maxRunning; }
    void setMaxRunning(int count);

    // Also take the digest of every chunk of this size of each file, in the
    // same read (see chunkDigestsComputed); 0, the default, takes none.
    void setChunkSize(qint64 chunkSize);

public slots:
    void addFile(const QString &file_name);
    void start();

signals:
    // The path is exactly the text given to addFile().
    void md5Computed(const QString &path, const QString &md5);
    // Right before md5Computed for the same file, when a chunk size is set:
    // the 16 raw bytes of each chunk's digest, in order.
    void chunkDigestsComputed(const QString &path, qint64 chunkSize, const QByteArray &digests);
    void completed(bool IsCancelled);
    void errorOccured(const QString &path, const QString &message);

private slots:
    // Queued by a worker whose report found no delivery on its way.
    void deliverReports();

private:
    enum class ReportKind { Progress, Done, Cancelled, OpenFailed, ReadFailed };

    struct Report
    {
        int index = 0;
        ReportKind kind = ReportKind::Progress;
        qint64 hashed = 0;
        qint64 size = 0;
        QString md5;
        qint64 chunkSize = 0;
        QByteArray chunkDigests;
    };

    struct Job
    {
        int index = 0;
        QString path;
        // The value of m_generation when queued: a run of an older one has
        // been cancelled.
        quint64 generation = 0;
    };

    struct File
    {
        QString path;
        // As last reported; the fraction counts 0 while the size is 0.
        qint64 hashed = 0;
        qint64 size = 0;
        // Queued for a worker or being hashed, and not yet reported.
        bool inFlight = false;
    };

    void enqueue(int index, bool first);
    void cancelRuns();
    void startWorkers();
    void joinEndedWorkers();
    void runWorker();
    void pushReport(Report &&report);
    void handleReport(const Report &report);
    void handleError(const Report &report);
    void endPass(bool cancelled);

    // Everything from here to the shared part belongs to the pool's thread.
    QVector<File> m_files;
    // Files in flight.
    int m_running = 0;
    int m_finishedCount = 0;
    int m_maxRunning;
    qint64 m_chunkSize = 0;
    // Changes with every start(), so that a slot reacting to one of our
    // signals by starting anew is not mistaken for the pass we were in.
    int m_pass = 0;
    bool m_passActive = false;
    bool m_abortRequested = false;
    bool m_aborted = false;
    std::vector<std::thread> m_threads;

    // Shared with the workers, guarded by m_mutex (a std::mutex, so that
    // the race checks see every hand-over between the threads).
    std::mutex m_mutex;
    std::deque<Job> m_jobs;
    std::deque<Report> m_reports;
    bool m_deliveryQueued = false;
    bool m_stopping = false;
    int m_liveWorkers = 0;
    int m_workerLimit;
    qint64 m_sharedChunkSize = 0;
    std::vector<std::thread::id> m_endedWorkers;
    // Read by the workers before every block without the lock.
    std::atomic<quint64> m_generation { 0 };
};

} // namespace mirabold::md5
