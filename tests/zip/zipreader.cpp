/*
 * Parses a ZIP archive strictly, so that tests can check its structure and unpack its entries.
 * open() works backwards from the end record, through the ZIP64 records if present, to the central
 * directory, then compares each entry there with its local header; the first mismatch stops it
 * with a message. rawData() and unpack() use the offsets and sizes found this way and read from
 * the file that open() left open, so open() must succeed first. Multi-byte numbers are
 * little-endian and are read by unchecked helpers.
 */
#include "zipreader.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <zlib.h>

namespace {

// Like u32 and u64 it does no bounds check: the caller must know that the bytes from at onwards
// exist.
quint16 u16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

qint64 u64(const QByteArray &b, int at)
{
    // Made signed to fit Qt's file offsets; a value of 2^63 or more would turn negative.
    return static_cast<qint64>(qFromLittleEndian<quint64>(b.constData() + at));
}

// Fields set to the 32-bit marker are read from the ZIP64 extra field, in
// the fixed order uncompressed, compressed, offset.
bool applyZip64(const QByteArray &extra, bool uncompressed, bool compressed, bool offset, qint64 *sizes[3])
{
    const bool wanted[3] = { uncompressed, compressed, offset };
    int at = 0;
    // Walks the extra records, each a 2-byte id and a 2-byte size followed by that many bytes. Id
    // 1 is the ZIP64 record; others are skipped.
    while (at + 4 <= extra.size()) {
        const quint16 id = u16(extra, at);
        const quint16 size = u16(extra, at + 2);
        if (id == 1) {
            int field = at + 4;
            for (int i = 0; i < 3; ++i) {
                // A field that fitted into 32 bits takes no room in the record, so if only the
                // offset is wanted it sits in the first 8 bytes.
                if (!wanted[i])
                    continue;
                // Fails when the record is shorter than the wanted fields need: with size 8 and
                // two fields wanted, the second would end at 16.
                if (field + 8 > at + 4 + size)
                    return false;
                *sizes[i] = u64(extra, field);
                field += 8;
            }
            return true;
        }
        at += 4 + size;
    }
    // Having no ZIP64 record is fine only if no field asked for one.
    return !uncompressed && !compressed && !offset;
}

} // namespace

// Returns false in every case, so a check can store its message and leave in one statement.
bool ZipReader::fail(const QString &error)
{
    m_error = error;
    return false;
}

// Gives fewer bytes than asked for near the end of the file, and none if the seek fails, so the
// size of the result has to be compared before it is relied on.
QByteArray ZipReader::readAt(qint64 offset, qint64 size) const
{
    if (!m_file.seek(offset))
        return {};
    return m_file.read(size);
}

bool ZipReader::open(const QString &path)
{
    // Lets one reader be opened again on another path without keeping the earlier entries.
    m_entries.clear();
    m_file.close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return fail(m_file.errorString());
    const qint64 fileSize = QFileInfo(path).size();
    if (fileSize < 22)
        return fail(QStringLiteral("too short"));
    // No archive comment is written, so the end record is the last 22 bytes.
    const QByteArray end = readAt(fileSize - 22, 22);
    // The length is tested first, because u32 would otherwise read past a short buffer.
    if (end.size() != 22 || u32(end, 0) != 0x06054b50)
        return fail(QStringLiteral("no end record"));
    if (u16(end, 20) != 0)
        return fail(QStringLiteral("unexpected comment"));
    qint64 count = u16(end, 10);
    // The entry counts for this disk and for the whole archive must match, and both disk numbers
    // must be 0: a single-part archive.
    if (u16(end, 8) != count || u16(end, 4) != 0 || u16(end, 6) != 0)
        return fail(QStringLiteral("bad disk fields"));
    m_cdSize = u32(end, 12);
    m_cdOffset = u32(end, 16);

    m_zip64End = false;
    // The ZIP64 locator, if there is one, is the 20 bytes directly before the end record, and it
    // holds the position of the ZIP64 end record.
    if (fileSize >= 22 + 20) {
        const QByteArray locator = readAt(fileSize - 22 - 20, 20);
        if (u32(locator, 0) == 0x07064b50) {
            const qint64 at = u64(locator, 8);
            const QByteArray record = readAt(at, 56);
            // The record's own size field leaves out its first 12 bytes, hence 56 - 12 = 44 for a
            // record without extra data.
            if (record.size() != 56 || u32(record, 0) != 0x06064b50 || u64(record, 4) != 44)
                return fail(QStringLiteral("bad ZIP64 end record"));
            if (u64(record, 24) != u64(record, 32))
                return fail(QStringLiteral("ZIP64 counts differ"));
            if (at + 56 != fileSize - 22 - 20)
                return fail(QStringLiteral("ZIP64 end record not before its locator"));
            const qint64 count64 = u64(record, 32);
            const qint64 size64 = u64(record, 40);
            const qint64 offset64 = u64(record, 48);
            // The classic fields hold the value or, when it does not fit, the marker.
            if ((count != count64 && count != 0xFFFF) || (m_cdSize != size64 && m_cdSize != 0xFFFFFFFF)
                || (m_cdOffset != offset64 && m_cdOffset != 0xFFFFFFFF))
                return fail(QStringLiteral("end records disagree"));
            count = count64;
            m_cdSize = size64;
            m_cdOffset = offset64;
            m_zip64End = true;
            // Together with the position check above, this leaves no gaps: directory, ZIP64 end
            // record, locator and end record follow one another directly.
            if (at != m_cdOffset + m_cdSize)
                return fail(QStringLiteral("ZIP64 end record not after the central directory"));
        }
    }
    // Applies only without ZIP64, as otherwise two more records stand between the directory and
    // the end record.
    if (!m_zip64End && m_cdOffset + m_cdSize != fileSize - 22)
        return fail(QStringLiteral("central directory not before the end record"));

    const QByteArray cd = readAt(m_cdOffset, m_cdSize);
    if (cd.size() != m_cdSize)
        return fail(QStringLiteral("central directory cut short"));
    int at = 0;
    for (qint64 i = 0; i < count; ++i) {
        // 46 bytes is the fixed part of a central header; the name and extra field follow it.
        if (at + 46 > cd.size() || u32(cd, at) != 0x02014b50)
            return fail(QStringLiteral("bad central header %1").arg(i));
        Entry e;
        e.versionMadeBy = u16(cd, at + 4);
        e.versionNeeded = u16(cd, at + 6);
        e.flags = u16(cd, at + 8);
        e.method = u16(cd, at + 10);
        e.time = u16(cd, at + 12);
        e.date = u16(cd, at + 14);
        e.crc = u32(cd, at + 16);
        e.compressedSize = u32(cd, at + 20);
        e.uncompressedSize = u32(cd, at + 24);
        const int nameLength = u16(cd, at + 28);
        const int extraLength = u16(cd, at + 30);
        const int commentLength = u16(cd, at + 32);
        if (u16(cd, at + 34) != 0 || u16(cd, at + 36) != 0)
            return fail(QStringLiteral("bad disk or internal attributes"));
        e.externalAttributes = u32(cd, at + 38);
        e.localHeaderOffset = u32(cd, at + 42);
        // mid() shortens the result silently if a length runs past the directory. Such an entry is
        // still caught, as at then goes beyond the end and either the next header check or the
        // final size check fails.
        e.rawName = cd.mid(at + 46, nameLength);
        e.centralExtra = cd.mid(at + 46 + nameLength, extraLength);
        if (commentLength != 0)
            return fail(QStringLiteral("unexpected file comment"));
        at += 46 + nameLength + extraLength + commentLength;
        // Flag bit 11 marks the name as UTF-8; rawName keeps the bytes for the comparison with the
        // local header.
        e.name = (e.flags & 0x0800) ? QString::fromUtf8(e.rawName) : QString::fromLatin1(e.rawName);

        // The order must match the one applyZip64() reads in. The pointers let it overwrite the
        // 32-bit markers in the entry with the real values.
        qint64 *fields[3] = { &e.uncompressedSize, &e.compressedSize, &e.localHeaderOffset };
        if (!applyZip64(e.centralExtra, e.uncompressedSize == 0xFFFFFFFF, e.compressedSize == 0xFFFFFFFF,
                        e.localHeaderOffset == 0xFFFFFFFF, fields))
            return fail(QStringLiteral("%1: missing ZIP64 field").arg(e.name));

        const QByteArray local = readAt(e.localHeaderOffset, 30);
        if (local.size() != 30 || u32(local, 0) != 0x04034b50)
            return fail(QStringLiteral("%1: no local header").arg(e.name));
        const int localNameLength = u16(local, 26);
        const int localExtraLength = u16(local, 28);
        const QByteArray localRest = readAt(e.localHeaderOffset + 30, localNameLength + localExtraLength);
        e.localExtra = localRest.mid(localNameLength);
        qint64 localCompressed = u32(local, 18);
        qint64 localUncompressed = u32(local, 22);
        // Only fills the third slot; the call below doesn't ask for an offset, as a local header
        // has none.
        qint64 unusedOffset = 0;
        qint64 *localFields[3] = { &localUncompressed, &localCompressed, &unusedOffset };
        const bool localZip64 = localCompressed == 0xFFFFFFFF || localUncompressed == 0xFFFFFFFF;
        // Both sizes are asked for even if just one holds the marker, because a local ZIP64 record
        // has to carry the pair.
        if (localZip64 && !applyZip64(e.localExtra, true, true, false, localFields))
            return fail(QStringLiteral("%1: local ZIP64 field must hold both sizes").arg(e.name));
        // This also requires the CRC and sizes to be present in the local header, so an entry
        // whose header was left unfinished after streaming is rejected.
        if (u16(local, 4) != e.versionNeeded || u16(local, 6) != e.flags || u16(local, 8) != e.method
            || u16(local, 10) != e.time || u16(local, 12) != e.date || u32(local, 14) != e.crc
            || localCompressed != e.compressedSize || localUncompressed != e.uncompressedSize
            || localRest.left(localNameLength) != e.rawName)
            return fail(QStringLiteral("%1: local header disagrees with the central directory").arg(e.name));
        // Uses the local header's lengths, since its extra field may differ in size from the
        // central one.
        e.dataOffset = e.localHeaderOffset + 30 + localNameLength + localExtraLength;
        m_entries.append(e);
    }
    // Bytes left over after the counted entries, or a last entry cut short, show up as a
    // difference here.
    if (at != cd.size())
        return fail(QStringLiteral("central directory size is wrong"));
    return true;
}

QByteArray ZipReader::rawData(const Entry &entry) const
{
    return readAt(entry.dataOffset, entry.compressedSize);
}

// Sets the error text only when it returns false; data may then already hold partial or unverified
// output.
bool ZipReader::unpack(const Entry &entry, QByteArray *data, QString *error) const
{
    const QByteArray raw = rawData(entry);
    if (raw.size() != entry.compressedSize) {
        *error = QStringLiteral("data cut short");
        return false;
    }
    if (entry.method == 0) {
        *data = raw;
    } else if (entry.method == 8) {
        // The buffer gets exactly the recorded size, so inflate can't write more, and any
        // shortfall shows in avail_out.
        data->resize(static_cast<int>(entry.uncompressedSize));
        z_stream zs {};
        // Negative window bits select raw deflate data without a zlib header or trailer, which is
        // how ZIP stores it.
        inflateInit2(&zs, -MAX_WBITS);
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
        zs.avail_in = static_cast<uInt>(raw.size());
        zs.next_out = reinterpret_cast<Bytef *>(data->data());
        zs.avail_out = static_cast<uInt>(data->size());
        const int rc = inflate(&zs, Z_FINISH);
        // The stream must end, use up all of its input and fill the buffer. The message below can
        // therefore show Z_STREAM_END when only a size was wrong.
        const bool complete = rc == Z_STREAM_END && zs.avail_in == 0 && zs.avail_out == 0;
        inflateEnd(&zs);
        if (!complete) {
            *error = QStringLiteral("inflate ended with %1").arg(rc);
            return false;
        }
    } else {
        *error = QStringLiteral("unknown method %1").arg(entry.method);
        return false;
    }
    // Taken over the unpacked bytes for both methods, so stored entries are verified as well.
    const quint32 crc = static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef *>(data->constData()), static_cast<uInt>(data->size())));
    if (crc != entry.crc) {
        *error = QStringLiteral("CRC mismatch");
        return false;
    }
    return true;
}
