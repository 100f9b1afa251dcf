#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class Zip;

namespace mirabold::zip {

// Packs one folder into a zip archive on its own thread, for sending the
// folder as a file. The archive goes into the user's private temporary
// directory as Name_directory.zip (Name_directory_1.zip, ... when taken);
// the name is claimed when compression starts, so two folders of the same
// name never share an archive. Ends in exactly one of compressingFinished
// (a complete archive) or compressingFailed (archive deleted), unless
// aborted; an aborted archive is deleted once, by whichever of the worker
// and abort() comes last.
class ZipCompressionHelper final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ZipCompressionHelper)

public:
    ZipCompressionHelper();
    // Does not delete the archive; a helper still running is stopped first.
    ~ZipCompressionHelper() override;

    void compressDirectory(const QString &path);
    QString archivePath() const { return m_archivePath; }

    // Takes the archive's digest while it is written, and the digests of
    // its chunks of this size, so that sending it needs no pass over it; 0,
    // the default, takes none. Set before compressDirectory.
    void setDigestChunkSize(qint64 chunkSize) { m_digestChunkSize = qMax<qint64>(0, chunkSize); }
    qint64 digestChunkSize() const { return m_digestChunkSize; }
    // After compressingFinished, when the digests were asked for and could
    // be taken: the archive's digest text (else empty) and the 16 raw bytes
    // of each chunk's digest, in order.
    QString archiveMd5() const { return m_archiveMd5; }
    QByteArray archiveChunkDigests() const { return m_archiveChunkDigests; }
    void abort();

signals:
    void compressingStarted();
    void compressingFinished();
    // Why there is no archive, naming the file and the system's reason.
    void compressingFailed(const QString &reason);
    void progressChanged(int value);
    void compressionAborted();

public slots:
    void entryAdded();

protected:
    void run() override;
    bool event(QEvent *event) override;

private:
    int countEntries(const QString &path) const;
    bool writeArchive(QString *reason);
    void discardArchive();
    enum Kind { Started, Finished, Failed };
    struct Report;

    // Emits on the helper's own thread, and only while not aborted, so that
    // nothing arrives after abort() has returned.
    void post(Kind kind, const QString &reason = QString());

    std::unique_ptr<Zip> m_zip;
    QString m_sourceFolder;
    QString m_archivePath;
    QString m_reserveError; // why no archive name could be claimed
    qint64 m_digestChunkSize = 0;
    QString m_archiveMd5;
    QByteArray m_archiveChunkDigests;
    bool m_reserved = false;
    std::atomic<int> m_totalEntries { 0 };
    int m_entriesAdded = 0;
    int m_lastPercentage = 0;
    std::atomic<bool> m_aborted { false };
    std::atomic<bool> m_finished { false };
    std::atomic<bool> m_discarded { false };
};

} // namespace mirabold::zip
