#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class ZipPrivate;

// Writes one zip archive from the contents of a folder, on the caller's
// thread: beginArchive, addFolder, finishArchive. Entries are stored or
// deflated and streamed through one fixed buffer, so memory stays flat
// whatever the file sizes; deflating large compressible files is shared
// with one pool thread. Large files, large archives and more than 65535
// entries get ZIP64 records, but only where a field would overflow, so that
// ordinary archives keep the classic layout that every reader knows.
class Zip final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Zip)

public:
    enum ErrorCode {
        Ok = 0,
        ZlibNotAvailable = 1,
        ZlibError = 2,
        FileExists = 3,
        OpenFailed = 4,
        NoOpenArchive = 5,
        FileNotFound = 6,
        ReadFailed = 7,
        WriteFailed = 8,
        SeekFailed = 9,
    };
    Q_ENUM(ErrorCode)

    Zip();
    ~Zip() override; // finishes an open archive

    // Creates the archive file; an existing file is replaced only when
    // replace is set, and a symbolic link at the path is never followed.
    ErrorCode beginArchive(const QString &path, bool replace);
    // Adds the folder's files and folders under the folder's own name.
    ErrorCode addFolder(const QString &path);
    // Writes the central directory and closes the file.
    ErrorCode finishArchive();

    static QString errorDescription(int code);
    // Which file the last failure concerned and what the system said, for
    // the user ("/home/ann/Photos/a.jpg: Permission denied"); empty after
    // success.
    QString errorDetail() const;

    // Told on the writing thread, from time to time and once the archive is
    // finished, how many leading bytes of the archive are written out and
    // final. A streamed entry's header is completed after its data, so the
    // count stops at such a header until the entry is done.
    using FinalBytesObserver = std::function<void(qint64 bytes)>;
    void setFinalBytesObserver(FinalBytesObserver observer);

    // Starts the archive behind a hole of this many bytes. Readers find
    // everything through absolute offsets, so tests reach the large-archive
    // records with a sparse file instead of writing gigabytes.
    void setLeadingGapForTesting(qint64 bytes);

signals:
    void entryAdded();

public slots:
    // Stops addFolder before the next entry, or inside a large file before
    // its next block (that entry is then dropped from the archive).
    void abortCompression();

private:
    std::atomic<bool> m_aborted { false };
    std::unique_ptr<ZipPrivate> m_d;
};
