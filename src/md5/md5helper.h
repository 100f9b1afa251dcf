#pragma once

#include <QThread>

#include <atomic>
#include <mutex>

namespace mirabold::md5 {

// Hashes one file on its own thread. Cancellation is cooperative: the
// thread looks at the flag before every block and once more at the end, so
// it stops within one block read. Every run that starts ends in exactly one
// report, operationFinished or errorOccured.
class MD5Helper final : public QThread
{
    Q_OBJECT

public:
    explicit MD5Helper(const QString &path);
    // Cancels and waits, so that the object never dies under its own thread.
    ~MD5Helper() override;
    Q_DISABLE_COPY_MOVE(MD5Helper)

    QString path() const { return m_path; }

    void abort();

    // Fraction of the file hashed in the current run, within 0..1; 0 until
    // the thread has read the size and for an empty file.
    float progress() const;

    // Sets the fraction back to 0 for a run that has not begun yet.
    void resetProgress();

    // With a chunk size set before a run, the run also takes the digest of
    // every chunk of that size (the last one may be shorter) in the same
    // read, so that the upload need not hash the file a second time.
    void setChunkSize(qint64 chunkSize) { m_chunkSize = chunkSize; }
    qint64 chunkSize() const { return m_chunkSize; }
    // The 16 raw bytes of each chunk's digest, in order, from the last
    // complete run, and the chunk size they were taken with.
    QByteArray chunkDigests(qint64 *chunkSize) const;

public slots:
    void startComputeMD5();

signals:
    void operationFinished(const QString &path, const QString &md5, bool cancelled);
    void errorOccured(const QString &message);

protected:
    void run() override;

private:
    void runOnce();
    void reportCancelled();
    // Marks the end of the run's work for the race checks before a report.
    void handOverResults() const;

    const QString m_path;
    qint64 m_totalSize = 0;
    qint64 m_processedBytes = 0;
    // A std::mutex rather than a QMutex, so that the race checks see it.
    mutable std::mutex m_mutex;
    std::atomic<bool> m_cancelled { false };
    std::atomic<qint64> m_chunkSize { 0 };
    QByteArray m_chunkDigests; // these two guarded by m_mutex
    qint64 m_digestsChunkSize = 0;
};

} // namespace mirabold::md5
