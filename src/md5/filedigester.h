#pragma once

#include "md5state.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace mirabold::md5 {

// Takes a file's digest and, with a chunk size, the digests of its chunks
// in one read, through a block it keeps from file to file, so that a worker
// hashing thousands of small files allocates once. The first chunk's digest
// is read off the file's own state where that chunk ends: a file of one
// chunk or less is hashed once, a longer one once plus all but one chunk,
// those chunks on a second thread beside the file's own digest.
class FileDigester final
{
public:
    enum class Outcome { Done, Cancelled, OpenFailed, ReadFailed };

    struct Result
    {
        Outcome outcome = Outcome::Done;
        // These two only when Done: the digest text and, with a chunk
        // size, the 16 raw bytes of each chunk's digest in order.
        QString md5;
        QByteArray chunkDigests;
        // Bytes hashed and the size the file had when it was opened.
        qint64 hashed = 0;
        qint64 size = 0;
    };

    // Asked after the open, before every block and once after the last;
    // true ends the run as Cancelled.
    using StopCheck = std::function<bool()>;
    // Told the bytes hashed so far and the size at the open: once with 0
    // after the open, then after every block.
    using ProgressSink = std::function<void(qint64 hashed, qint64 size)>;

    // Reads this large cost little beside the hashing of what they bring;
    // larger blocks measured no faster.
    static constexpr qint64 blockSize = 2 * 1024 * 1024;

    FileDigester();
    Q_DISABLE_COPY_MOVE(FileDigester)

    // What the user is told when a file could not be opened or read.
    static QString openFailedText() { return QStringLiteral("Can't open file to compute MD5"); }
    static QString readFailedText() { return QStringLiteral("Can't read file to compute MD5"); }

    Result digest(const QString &path, qint64 chunkSize, const StopCheck &stop, const ProgressSink &progress);

    // The same digests over bytes handed in as they come, for a file that is
    // still being written: begin, add in order, then end, which gives the
    // digest text and fills chunkDigests (with a chunk size).
    void begin(qint64 chunkSize);
    void add(const char *data, qint64 length);
    QString end(QByteArray *chunkDigests);
    qint64 added() const { return m_added; }

private:
    const std::unique_ptr<char[]> m_block;
    Md5State m_file;
    Md5State m_chunk;
    // For the run in progress: chunk size (0 for none), bytes added, bytes
    // in the chunk state, and the chunk digests finished.
    qint64 m_chunkSize = 0;
    qint64 m_added = 0;
    qint64 m_chunkFill = 0;
    QByteArray m_chunkDigests;
};

} // namespace mirabold::md5
