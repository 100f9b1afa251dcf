/*
 * Checks lengths and counts read from a stream against what its device still holds, before memory
 * is allocated for them. A failure shows both in the false result and in the stream's status.
 */
#include "streamreading.h"

#include <QIODevice>
#include <QtEndian>

namespace mirabold::core::records {

namespace {

qint64 bytesLeft(QDataStream &in)
{
    const QIODevice *device = in.device();
    return device ? device->bytesAvailable() : 0;
}

} // namespace

bool readText(QDataStream &in, QString &text, quint32 maxBytes)
{
    text.clear();
    quint32 bytes = 0;
    in >> bytes;
    if (in.status() != QDataStream::Ok)
        return false;
    // Has to come before the check for odd lengths, which would reject this marker as corrupt.
    if (bytes == 0xffffffffu)
        return true; // a null string
    // Each UTF-16 unit takes two bytes, so an odd length can't be a text.
    if ((bytes & 1u) != 0 || bytes > maxBytes || qint64(bytes) > bytesLeft(in)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    QByteArray raw(int(bytes), Qt::Uninitialized);
    if (in.readRawData(raw.data(), int(bytes)) != int(bytes)) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    text.resize(int(bytes / 2));
    const auto *source = reinterpret_cast<const uchar *>(raw.constData());
    QChar *target = text.data();
    const bool bigEndian = in.byteOrder() == QDataStream::BigEndian;
    for (int i = 0; i < text.size(); ++i, source += 2)
        target[i] = QChar(bigEndian ? qFromBigEndian<quint16>(source) : qFromLittleEndian<quint16>(source));
    return true;
}

bool checkCount(QDataStream &in, qint64 count, qint64 minBytesEach)
{
    if (in.status() != QDataStream::Ok)
        return false;
    // Dividing the bytes left avoids the overflow that multiplying a huge count could cause: 100
    // bytes at 8 each admit 12 entries, and 13 fail.
    if (count < 0 || (minBytesEach > 0 && count > bytesLeft(in) / minBytesEach)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

} // namespace mirabold::core::records
