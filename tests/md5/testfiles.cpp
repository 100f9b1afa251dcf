/*
 * Makes repeatable test bytes, a reference digest from Qt's MD5, and a named pipe whose owner
 * decides when a reader gets data and end of file.
 */
#include "testfiles.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QByteArray patternBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    // The + 1 gives seed 0 a state of 1, since xorshift never leaves zero.
    quint64 state = seed * 0x9e3779b97f4a7c15ull + 1;
    for (int i = 0; i < bytes.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The last step copies only the rest: 13 bytes go as 8, then 5.
        std::memcpy(bytes.data() + i, &state, size_t(qMin(8, bytes.size() - i)));
    }
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

QString referenceMd5(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

Fifo::Fifo(const QString &path)
    : m_path(path)
{
    const QByteArray native = QFile::encodeName(path);
    // With O_RDWR, open() does not wait for a reader on Linux.
    if (::mkfifo(native.constData(), 0600) == 0)
        m_fd = ::open(native.constData(), O_RDWR);
}

Fifo::~Fifo()
{
    close();
}

bool Fifo::feed(const QByteArray &bytes)
{
    qint64 written = 0;
    while (m_fd >= 0 && written < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + written, size_t(bytes.size() - written));
        // An interrupted write is retried.
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            written += n;
    }
    return written == bytes.size();
}

void Fifo::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Keeps the destructor from closing the descriptor again after an explicit close().
    m_fd = -1;
}
