#include "filedigester.h"

#include <QFile>

#include <future>
#include <system_error>

namespace mirabold::md5 {

FileDigester::FileDigester()
    : m_block(new char[blockSize])
{ }

FileDigester::Result FileDigester::digest(const QString &path, qint64 chunkSize, const StopCheck &stop,
                                          const ProgressSink &progress)
{
    Result result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        result.outcome = Outcome::OpenFailed;
        return result;
    }
    begin(chunkSize);
    result.size = file.size();
    progress(0, result.size);
    const auto cancelled = [&] {
        result.outcome = Outcome::Cancelled;
        result.hashed = m_added;
        return result;
    };
    if (stop())
        return cancelled();

    for (;;) {
        if (stop())
            return cancelled();
        const qint64 read = file.read(m_block.get(), blockSize);
        // A digest of what was read before a failure would pass for the
        // digest of the whole file.
        if (read < 0) {
            result.outcome = Outcome::ReadFailed;
            result.hashed = m_added;
            return result;
        }
        if (read == 0)
            break;
        add(m_block.get(), read);
        progress(m_added, result.size);
    }
    file.close();
    if (stop())
        return cancelled();

    result.md5 = end(&result.chunkDigests);
    result.hashed = m_added;
    return result;
}

void FileDigester::begin(qint64 chunkSize)
{
    m_file.reset();
    m_chunk.reset();
    m_chunkSize = qMax<qint64>(0, chunkSize);
    m_added = 0;
    m_chunkFill = 0;
    m_chunkDigests.clear();
}

QString FileDigester::end(QByteArray *chunkDigests)
{
    const QByteArray digest = m_file.finishBytes();
    if (m_chunkSize > 0) {
        if (m_added > 0 && m_added < m_chunkSize)
            m_chunkDigests = digest; // the one chunk is the whole file
        else if (m_chunkFill > 0)
            m_chunkDigests += m_chunk.finishBytes();
    }
    *chunkDigests = m_chunkDigests;
    return QString::fromLatin1(digest.toHex());
}

void FileDigester::add(const char *data, qint64 length)
{
    qint64 at = 0;
    // The first chunk goes only into the file's state, whose digest at the
    // chunk's end is the chunk's digest.
    if (m_chunkSize > 0 && m_added < m_chunkSize) {
        at = qMin(length, m_chunkSize - m_added);
        m_file.addData(data, at);
        m_added += at;
        if (m_added == m_chunkSize)
            m_chunkDigests = m_file.peekBytes();
        if (at == length)
            return;
    }
    if (m_chunkSize <= 0) {
        m_file.addData(data + at, length - at);
        m_added += length - at;
        return;
    }
    auto hashChunks = [this, data, at, length]() mutable {
        while (at < length) {
            const qint64 take = qMin(length - at, m_chunkSize - m_chunkFill);
            m_chunk.addData(data + at, take);
            at += take;
            m_chunkFill += take;
            if (m_chunkFill == m_chunkSize) {
                m_chunkDigests += m_chunk.finishBytes();
                m_chunk.reset();
                m_chunkFill = 0;
            }
        }
    };
    // Beyond its first chunk a file's bytes go into two digests. The chunks'
    // are taken on a second thread, so that a single large file, the usual
    // send, keeps two cores busy and costs the time of one digest; a thread
    // per block of this size is cheap beside hashing it.
    std::future<void> chunks;
    try {
        chunks = std::async(std::launch::async, hashChunks);
    } catch (const std::system_error &) {
        hashChunks(); // no thread to be had: one after the other
    }
    m_file.addData(data + at, length - at);
    m_added += length - at;
    if (chunks.valid())
        chunks.get();
}

} // namespace mirabold::md5
