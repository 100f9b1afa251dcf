#include "md5.h"

#include <QCryptographicHash>
#include <QFile>

namespace mirabold::md5 {

QString md5OfBytes(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QString md5OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    constexpr qint64 blockSize = 20000000;
    QByteArray block(int(blockSize), Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), blockSize);
        if (read <= 0)
            break;
        hash.addData(block.constData(), int(read));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace mirabold::md5
