#pragma once

#include <QList>
#include <QObject>
#include <QVector>

namespace mirabold::md5 {

class MD5Helper;

// Digests of every file of a transfer, each on a worker thread. At most
// maxRunning() workers run at once (one per core by default) and the next
// starts when one reports, so a transfer of thousands of files does not
// start thousands of threads. A pass ends in exactly one completed(): false
// once every file has reported its digest, true when it was aborted or a
// file could not be read (then errorOccured() comes first).
class Md5TaskPool final : public QObject
{
    Q_OBJECT

public:
    explicit Md5TaskPool(QObject *parent = nullptr);
    // Cancels the workers and waits for their threads to end.
    ~Md5TaskPool() override;
    Q_DISABLE_COPY_MOVE(Md5TaskPool)

    // Asks every worker to stop; the end of the pass comes as completed(true).
    void abort();

    // Mean of the workers' fractions, within 0..1; 0 for an empty pool.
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
    void onHelperFinished(const QString &path, const QString &md5, bool IsCancelled);
    void onHelperError(const QString &message);

private:
    int indexOfSender() const;
    void startMore();
    void endPass(bool cancelled);

    QList<MD5Helper *> m_workers;
    int m_finishedCount = 0;
    bool m_aborted = false;

    // Workers whose run has begun and not yet reported; a run may outlive
    // the pass that started it.
    QVector<bool> m_inFlight;
    int m_running = 0;
    QList<int> m_queue;
    int m_maxRunning;
    qint64 m_chunkSize = 0;
    // Changes with every start(), so that a slot reacting to one of our
    // signals by starting anew is not mistaken for the pass we were in.
    int m_pass = 0;
    bool m_passActive = false;
    bool m_abortRequested = false;
};

} // namespace mirabold::md5
