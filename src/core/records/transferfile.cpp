/*
 * Tracks one file by its path: the names cut from it, the upload progress and the digests. The
 * size is asked of the disk at each call, so progress follows a file that changes. Chunk digests
 * are handed in as one byte array and later picked out by the chunk's position.
 */
#include "transferfile.h"

#include "md5/md5.h"

#include <QFileInfo>

#include <algorithm>

namespace mirabold::core::records {

TransferFile::TransferFile(const QString &path, const QString &description)
    : m_path(path)
    , m_description(description)
{
    const QString name = fileName();
    // Only the first two dot-separated parts are kept: a.tar.gz gives the base name a and the
    // suffix tar.
    m_baseName = name.section(QLatin1Char('.'), 0, 0);
    m_suffix = name.section(QLatin1Char('.'), 1, 1);
}

void TransferFile::setUploadName(const QString &name)
{
    QString compact = name;
    compact.remove(QLatin1Char(' '));
    m_uploadName = compact;
}

QString TransferFile::uploadName() const
{
    // The fallback keeps its spaces, since only setUploadName drops them.
    return m_uploadName.isEmpty() ? fileName() : m_uploadName;
}

QString TransferFile::fileName() const
{
    return m_path.section(QLatin1Char('/'), -1);
}

QString TransferFile::announcedName() const
{
    QString path = m_path;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path.section(QLatin1Char('/'), -1);
}

qint64 TransferFile::size() const
{
    const QFileInfo info(m_path);
    return info.exists() ? info.size() : 0;
}

void TransferFile::setUploadedBytes(qint64 bytes)
{
    m_uploadedBytes = bytes;
    m_inFlightBytes = 0;
}

double TransferFile::progressPercent() const
{
    const qint64 total = size();
    // Dividing by 1 keeps an empty or missing file from giving a division by zero; it stands at 0
    // percent until bytes are counted.
    const double percent = double(m_uploadedBytes + m_inFlightBytes) * 100.0 / double(total == 0 ? 1 : total);
    return std::min(percent, 100.0);
}

QString TransferFile::md5OrCompute() const
{
    return m_md5.isEmpty() ? md5::md5OfFile(m_path) : m_md5;
}

void TransferFile::setChunkDigests(qint64 chunkSize, const QByteArray &digests)
{
    m_digestsChunkSize = chunkSize;
    m_chunkDigests = digests;
}

QString TransferFile::chunkDigest(qint64 start, qint64 length, qint64 chunkSize) const
{
    constexpr int digestSize = 16;
    if (chunkSize <= 0 || chunkSize != m_digestsChunkSize || start < 0 || start % chunkSize != 0 || length <= 0)
        return {};
    const qint64 count = m_chunkDigests.size() / digestSize;
    // With a chunk size of 4, a file of 10 bytes has three digests. Start 8 with length 2 gives
    // index 2, the last, and is answered; start 4 with length 2 gives index 1 and is refused.
    const qint64 index = start / chunkSize;
    if (index >= count)
        return {};
    // Only a whole chunk, or the file's last one, matches what was hashed.
    if (length != chunkSize && index != count - 1)
        return {};
    if (length > chunkSize)
        return {};
    return QString::fromLatin1(m_chunkDigests.mid(int(index * digestSize), digestSize).toHex());
}

} // namespace mirabold::core::records
