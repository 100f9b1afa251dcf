#include "zipprivate.h"

#include "app/platform/platform.h"
#include "app/threadsync.h"

#include <QDateTime>
#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <zlib.h>

#include <cstring>

namespace {

constexpr quint32 localHeaderSignature = 0x04034b50;
constexpr quint32 centralHeaderSignature = 0x02014b50;
constexpr quint32 endOfCentralDirectorySignature = 0x06054b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint16 zip64ExtraId = 0x0001;
constexpr quint16 utf8NamesFlag = 0x0800;
constexpr quint16 versionDefault = 20;
constexpr quint16 versionZip64 = 45;
// Entries are marked as made on Unix, with the mode in the upper half of
// the external attributes: Info-ZIP's unzip reads the names of entries made
// on MS-DOS in its code page even when they carry the UTF-8 flag, and
// garbles every name beyond ASCII. Folders also keep the MS-DOS folder bit.
constexpr quint16 hostUnix = 3;
constexpr quint32 unixFileAttributes = 0100644u << 16;
constexpr quint32 unixFolderAttributes = (040755u << 16) | 0x10u;
constexpr quint16 methodStored = 0;
constexpr quint16 methodDeflated = 8;

// 0xFFFFFFFF and 0xFFFF are the markers that send readers to the ZIP64
// records, so a value equal to them must move there too.
constexpr qint64 max32 = 0xFFFFFFFFLL;
constexpr qint64 max16 = 0xFFFF;

// Deflate may grow data slightly, so a file this large may not fit the
// 32-bit compressed size; its local header reserves ZIP64 sizes up front.
constexpr qint64 zip64SizeThreshold = max32 - (max32 >> 6);

constexpr qint64 storedBelow = 60;
constexpr int compressionLevel = 5;
constexpr int memoryLevel = 8;

// Photos, video and archives do not shrink; deflating them costs the same
// time as text for nothing. A probe deflates a slice and flushes it, so the
// output size is exact; when it stays above 97 % the stream switches to
// stored deflate blocks and probes again at growing distances.
constexpr qint64 probeSize = 32768;
// Below this, handing half of a block to another thread costs more than
// it saves.
constexpr qint64 minParallelSegment = 32768;
constexpr qint64 firstReprobe = 1 << 20;
// Flushing for the observer this often keeps it close behind the writer
// without a system call per small entry.
constexpr qint64 publishStep = 1 << 20;
constexpr qint64 maxReprobe = 16 << 20;

bool isIncompressible(qint64 in, qint64 out)
{
    return out * 100 > in * 97;
}

void put16(QByteArray &b, quint16 v)
{
    char bytes[2];
    qToLittleEndian(v, bytes);
    b.append(bytes, 2);
}

void put32(QByteArray &b, quint32 v)
{
    char bytes[4];
    qToLittleEndian(v, bytes);
    b.append(bytes, 4);
}

void put64(QByteArray &b, quint64 v)
{
    char bytes[8];
    qToLittleEndian(v, bytes);
    b.append(bytes, 8);
}

quint32 clamp32(qint64 v)
{
    return static_cast<quint32>(qMin(v, max32));
}

// Reads until the block is full or the file ends; -1 on a read error.
qint64 readBlock(QFile &file, char *data, qint64 size)
{
    qint64 total = 0;
    while (total < size) {
        const qint64 got = file.read(data + total, size - total);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

} // namespace

ZipPrivate::ZipPrivate(Zip *q, const std::atomic<bool> &aborted)
    : m_q(q)
    , m_aborted(aborted)
    , m_buffer(new char[bufferSize])
{ }

ZipPrivate::~ZipPrivate()
{
    m_pool.waitForDone();
    for (auto &stream : m_streams) {
        if (stream)
            deflateEnd(stream.get());
    }
}

Zip::ErrorCode ZipPrivate::fail(Zip::ErrorCode code, const QString &path, const QString &reason)
{
    m_errorDetail = QStringLiteral("%1: %2").arg(path, reason);
    return code;
}

bool ZipPrivate::write(const char *data, qint64 size)
{
    if (m_device->write(data, size) != size) {
        qDebug().noquote() << QStringLiteral("Error while writing %1").arg(m_archivePath);
        fail(Zip::WriteFailed, m_archivePath, m_device->errorString());
        return false;
    }
    m_offset += size;
    publishFinalBytes(false);
    return true;
}

void ZipPrivate::publishFinalBytes(bool force)
{
    if (!m_finalBytesObserver || !m_device)
        return;
    const qint64 final = m_pendingHeader >= 0 ? m_pendingHeader : m_offset;
    if (final <= m_publishedBytes || (!force && final - m_publishedBytes < publishStep))
        return;
    // Out of the device's buffer, so that a reader of the file sees them.
    if (!m_device->flush())
        return;
    m_publishedBytes = final;
    m_finalBytesObserver(final);
}

Zip::ErrorCode ZipPrivate::beginArchive(const QString &path, bool replace)
{
    finishArchive();
    m_errorDetail.clear();

    auto device = std::make_unique<QFile>();
    bool existed = false;
    QString error;
    if (!mirabold::platform::openFileForWriting(device.get(), path, !replace, &existed, &error)) {
        if (!replace && existed)
            return fail(Zip::FileExists, path, QStringLiteral("the file exists already"));
        qDebug("Unable to open device for writing.");
        m_errorDetail = error;
        return Zip::OpenFailed;
    }
    if (m_leadingGap > 0 && !device->seek(m_leadingGap)) {
        const QString reason = device->errorString();
        device->close();
        QFile::remove(path);
        return fail(Zip::SeekFailed, path, reason);
    }
    m_archivePath = path;
    m_offset = m_leadingGap;
    m_device = std::move(device);
    m_entries.clear();
    m_pendingHeader = -1;
    m_publishedBytes = 0;
    return Zip::Ok;
}

Zip::ErrorCode ZipPrivate::addFolder(const QString &path)
{
    if (!m_device)
        return Zip::NoOpenArchive;
    QString folder = path;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QFileInfo info(folder);
    if (!info.isDir())
        return fail(Zip::FileNotFound, folder, QStringLiteral("no such folder"));
    m_errorDetail.clear();
    return addFolderContents(info.absoluteFilePath(), info.fileName() + QLatin1Char('/'));
}

Zip::ErrorCode ZipPrivate::addFolderContents(const QString &path, const QString &prefix)
{
    const QFileInfo folder(path);
    // A folder that cannot be listed would otherwise look empty and its
    // files would silently be missing from the archive.
    if (!folder.isReadable() || !folder.isExecutable()) {
        qDebug().noquote() << QStringLiteral("Error while reading %1").arg(path);
        return fail(Zip::ReadFailed, path, QStringLiteral("the folder cannot be read"));
    }

    QDirIterator it(path, QDir::Files | QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    bool fileAdded = false;
    while (it.hasNext()) {
        if (m_aborted.load())
            return Zip::Ok;
        it.next();
        const QFileInfo info = it.fileInfo();
        Zip::ErrorCode code;
        if (info.isDir()) {
            code = addFolderContents(info.absoluteFilePath(), prefix + info.fileName() + QLatin1Char('/'));
        } else {
            bool written = false;
            code = writeFileEntry(info, prefix + info.fileName(), &written);
            fileAdded = true;
            if (written || code != Zip::Ok)
                emit m_q->entryAdded();
        }
        if (code != Zip::Ok)
            return code;
    }
    if (fileAdded || m_aborted.load())
        return Zip::Ok;
    const Zip::ErrorCode code = writeFolderEntry(folder, prefix);
    emit m_q->entryAdded();
    return code;
}

Zip::ErrorCode ZipPrivate::writeFolderEntry(const QFileInfo &info, const QString &name)
{
    Entry entry;
    entry.headerOffset = m_offset;
    entry.method = methodStored;
    if (entry.headerOffset >= max32)
        entry.versionNeeded = versionZip64;
    toDosTime(info.lastModified(), &entry.time, &entry.date);
    const QByteArray rawName = encodeName(name, &entry.flags);
    const Zip::ErrorCode code = writeLocalHeader(entry, rawName);
    if (code != Zip::Ok)
        return code;
    m_entries.insert(name, entry);
    return Zip::Ok;
}

namespace {

// One run of deflate over what the stream holds: until its input is taken
// and the flush is complete, or until the output area is full.
struct DeflateStep
{
    z_stream *stream = nullptr;
    int flush = Z_NO_FLUSH;
    char *area = nullptr;
    qint64 used = 0; // bytes of the area holding output
    int rc = Z_OK;

    bool finished() const
    {
        return flush == Z_FINISH ? rc == Z_STREAM_END : stream->avail_in == 0 && used < ZipPrivate::areaSize;
    }
    bool failed() const { return rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END; }

    void run()
    {
        stream->next_out = reinterpret_cast<Bytef *>(area + used);
        stream->avail_out = static_cast<uInt>(ZipPrivate::areaSize - used);
        rc = deflate(stream, flush);
        used = ZipPrivate::areaSize - stream->avail_out;
    }
};

} // namespace

// Starts a segment of an entry's deflate data: a fresh raw stream that knows
// the 32 KiB before it. Segments end byte-aligned (a sync flush) and only
// reach back into bytes that precede them, so written one after the other
// they form a single deflate stream, whichever thread produced each.
bool ZipPrivate::startSegment(z_stream_s *stream, int level, int strategy, const char *data, qint64 offset)
{
    if (deflateReset(stream) != Z_OK || deflateParams(stream, level, strategy) != Z_OK)
        return false;
    const qint64 history = qMin(offset, historySize);
    if (level > 0 && history > 0
        && deflateSetDictionary(stream, reinterpret_cast<const Bytef *>(data - history), static_cast<uInt>(history))
            != Z_OK)
        return false;
    return true;
}

// Small entries are written in one piece once their CRC and size are known.
// Larger ones get their header first, stream their data, and have CRC and
// size patched in afterwards.
Zip::ErrorCode ZipPrivate::writeFileEntry(const QFileInfo &info, const QString &name, bool *written)
{
    *written = false;
    const QString path = info.absoluteFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qDebug().noquote() << QStringLiteral("An error occurred while opening %1").arg(path);
        return fail(Zip::OpenFailed, path, file.errorString());
    }
    const qint64 size = file.size();

    Entry entry;
    entry.headerOffset = m_offset;
    entry.method = size < storedBelow ? methodStored : methodDeflated;
    entry.uncompressedSize = size;
    entry.zip64Sizes = size >= zip64SizeThreshold;
    if (entry.zip64Sizes || entry.headerOffset >= max32)
        entry.versionNeeded = versionZip64;
    toDosTime(info.lastModified(), &entry.time, &entry.date);
    const QByteArray rawName = encodeName(name, &entry.flags);

    // Layout: the last 32 KiB of the previous block, the block being read,
    // and two output areas, one per deflate thread.
    char *const block = m_buffer.get() + historySize;
    char *const areaA = block + blockSize;
    char *const areaB = areaA + areaSize;

    const auto readFailure = [&](qint64 got) {
        qDebug().noquote() << QStringLiteral("Error while reading %1").arg(path);
        return fail(Zip::ReadFailed, path,
                    got < 0 ? file.errorString() : QStringLiteral("the file became shorter while it was read"));
    };

    if (entry.method == methodStored) {
        const qint64 got = readBlock(file, block, size);
        if (got != size)
            return readFailure(got);
        entry.crc = static_cast<quint32>(crc32_z(0, reinterpret_cast<const Bytef *>(block), static_cast<size_t>(size)));
        entry.compressedSize = size;
        Zip::ErrorCode code = writeLocalHeader(entry, rawName);
        if (code != Zip::Ok)
            return code;
        if (!write(block, size))
            return Zip::WriteFailed;
        m_entries.insert(name, entry);
        *written = true;
        return Zip::Ok;
    }

    const bool png = info.completeSuffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0;
    const int strategy = png ? Z_RLE : Z_DEFAULT_STRATEGY;
    for (auto &stream : m_streams) {
        if (stream)
            continue;
        stream = std::make_unique<z_stream>();
        if (deflateInit2(stream.get(), compressionLevel, Z_DEFLATED, -MAX_WBITS, memoryLevel, strategy) != Z_OK) {
            stream.reset();
            qDebug("Could not initialize zlib for compression");
            return fail(Zip::ZlibError, path, QStringLiteral("deflate could not be set up"));
        }
    }
    z_stream *const first = m_streams[0].get();
    z_stream *const second = m_streams[1].get();

    Zip::ErrorCode code = Zip::Ok;
    bool headerWritten = false;
    qint64 usedA = 0; // output in area A not yet written
    qint64 compressed = 0;

    const auto spill = [&](const char *area, qint64 used) {
        if (!headerWritten) {
            m_pendingHeader = entry.headerOffset;
            code = writeLocalHeader(entry, rawName);
            if (code != Zip::Ok)
                return false;
            headerWritten = true;
        }
        if (!write(area, used)) {
            code = Zip::WriteFailed;
            return false;
        }
        compressed += used;
        return true;
    };
    const auto zlibFailure = [&]() {
        code = fail(Zip::ZlibError, path, QStringLiteral("deflate failed"));
        return false;
    };
    // Completes a step on this thread, writing the area out whenever it fills.
    const auto drive = [&](DeflateStep &step) {
        for (;;) {
            if (step.used > areaSize - 64) {
                if (!spill(step.area, step.used))
                    return false;
                step.used = 0;
            }
            step.run();
            if (step.failed())
                return zlibFailure();
            if (step.finished())
                return true;
            if (step.used < areaSize && step.rc == Z_BUF_ERROR)
                return zlibFailure();
        }
    };
    const auto feed = [](z_stream *stream, const char *data, qint64 length) {
        stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        stream->avail_in = static_cast<uInt>(length);
    };
    // Deflates [data, data + length) at level 5 as one or two segments, the
    // second on the pool thread; tells whether the result shrank.
    const auto compress = [&](const char *data, qint64 offset, qint64 length, bool end, bool *shrank) {
        const bool parallel = length >= 2 * minParallelSegment && m_pool.maxThreadCount() > 0;
        const qint64 lengthA = parallel ? length / 2 : length;
        if (!startSegment(first, compressionLevel, strategy, data, offset))
            return zlibFailure();
        feed(first, data, lengthA);
        DeflateStep stepA { first, end && !parallel ? Z_FINISH : Z_SYNC_FLUSH, areaA, usedA };
        DeflateStep stepB { second, end ? Z_FINISH : Z_SYNC_FLUSH, areaB, 0 };
        if (parallel) {
            if (!startSegment(second, compressionLevel, strategy, data + lengthA, offset + lengthA))
                return zlibFailure();
            feed(second, data + lengthA, length - lengthA);
            mirabold::threadsync::handOver(&stepB);
            m_pool.start([this, &stepB] {
                mirabold::threadsync::takeOver(&stepB);
                stepB.run();
                mirabold::threadsync::handOver(&stepB);
                m_segmentDone.release();
            });
        }
        const bool okA = drive(stepA);
        if (parallel) {
            m_segmentDone.acquire();
            mirabold::threadsync::takeOver(&stepB);
        }
        usedA = stepA.used;
        if (!okA)
            return false;
        const qint64 outA = static_cast<qint64>(first->total_out);
        qint64 out = outA;
        if (parallel) {
            // B's bytes follow all of A's.
            if (usedA > 0 && !spill(areaA, usedA))
                return false;
            usedA = 0;
            if (stepB.failed() || (!stepB.finished() && !drive(stepB)))
                return stepB.failed() ? zlibFailure() : false;
            if (stepB.used > 0 && !spill(areaB, stepB.used))
                return false;
            out += static_cast<qint64>(second->total_out);
        }
        *shrank = !isIncompressible(length, out);
        return true;
    };

    enum class Mode { Probe, Compress, Store };
    Mode mode = Mode::Probe;
    bool storeRunOpen = false; // the first stream is inside a level 0 segment
    qint64 storedSinceProbe = 0;
    qint64 reprobeDistance = firstReprobe;
    quint32 crc = 0;
    qint64 offset = 0; // of the next byte to deflate, in the file
    while (offset < size) {
        if (offset > 0 && m_aborted.load()) {
            // Stopping here rather than after a file of gigabytes; the
            // archive keeps only complete entries.
            return headerWritten ? dropEntry(entry) : Zip::Ok;
        }
        if (offset > 0) // keep what the next segments may refer back to
            std::memmove(block - historySize, block + blockSize - historySize, historySize);
        const qint64 wanted = qMin(blockSize, size - offset);
        const qint64 got = readBlock(file, block, wanted);
        if (got != wanted)
            return readFailure(got);
        crc = static_cast<quint32>(crc32_z(crc, reinterpret_cast<const Bytef *>(block), static_cast<size_t>(got)));
        const qint64 blockEnd = offset + got;

        while (offset < blockEnd) {
            const char *data = block + (offset - (blockEnd - got));
            qint64 length = blockEnd - offset;
            if (mode == Mode::Probe || (mode == Mode::Store && storedSinceProbe >= reprobeDistance)) {
                length = qMin(length, probeSize);
                const bool end = offset + length == size;
                if (storeRunOpen) {
                    DeflateStep close { first, Z_SYNC_FLUSH, areaA, usedA };
                    if (!drive(close))
                        return code;
                    usedA = close.used;
                    storeRunOpen = false;
                }
                bool shrank = false;
                if (!compress(data, offset, length, end, &shrank))
                    return code;
                if (shrank) {
                    mode = Mode::Compress;
                } else {
                    reprobeDistance = mode == Mode::Store ? qMin(reprobeDistance * 2, maxReprobe) : firstReprobe;
                    mode = Mode::Store;
                    storedSinceProbe = 0;
                }
            } else if (mode == Mode::Store) {
                length = qMin(length, reprobeDistance - storedSinceProbe);
                const bool end = offset + length == size;
                if (!storeRunOpen) {
                    if (!startSegment(first, 0, strategy, data, offset)) {
                        zlibFailure();
                        return code;
                    }
                    storeRunOpen = true;
                }
                feed(first, data, length);
                DeflateStep step { first, end ? Z_FINISH : Z_NO_FLUSH, areaA, usedA };
                if (!drive(step))
                    return code;
                usedA = step.used;
                storedSinceProbe += length;
            } else {
                const bool end = blockEnd == size;
                bool shrank = false;
                if (!compress(data, offset, length, end, &shrank))
                    return code;
                if (!shrank) {
                    mode = Mode::Store;
                    storedSinceProbe = 0;
                    reprobeDistance = firstReprobe;
                }
            }
            offset += length;
        }
    }
    entry.crc = crc;
    entry.compressedSize = compressed + usedA;
    if (!entry.zip64Sizes && entry.compressedSize >= max32)
        return fail(Zip::WriteFailed, path, QStringLiteral("the compressed file does not fit the archive"));
    if (!headerWritten) {
        code = writeLocalHeader(entry, rawName);
        if (code != Zip::Ok)
            return code;
        if (!write(areaA, usedA))
            return Zip::WriteFailed;
    } else {
        if (!write(areaA, usedA))
            return Zip::WriteFailed;
        code = patchLocalHeader(entry, rawName.size());
        if (code != Zip::Ok)
            return code;
        m_pendingHeader = -1;
        publishFinalBytes(false);
    }
    m_entries.insert(name, entry);
    *written = true;
    return Zip::Ok;
}

Zip::ErrorCode ZipPrivate::writeLocalHeader(const Entry &entry, const QByteArray &name)
{
    QByteArray header;
    header.reserve(30 + name.size() + 20);
    put32(header, localHeaderSignature);
    put16(header, entry.versionNeeded);
    put16(header, entry.flags);
    put16(header, entry.method);
    put16(header, entry.time);
    put16(header, entry.date);
    put32(header, entry.crc);
    put32(header, entry.zip64Sizes ? quint32(max32) : quint32(entry.compressedSize));
    put32(header, entry.zip64Sizes ? quint32(max32) : quint32(entry.uncompressedSize));
    put16(header, static_cast<quint16>(name.size()));
    put16(header, entry.zip64Sizes ? 20 : 0);
    header += name;
    if (entry.zip64Sizes) {
        put16(header, zip64ExtraId);
        put16(header, 16);
        put64(header, static_cast<quint64>(entry.uncompressedSize));
        put64(header, static_cast<quint64>(entry.compressedSize));
    }
    return write(header) ? Zip::Ok : Zip::WriteFailed;
}

Zip::ErrorCode ZipPrivate::patchLocalHeader(const Entry &entry, int nameLength)
{
    const auto seek = [&](qint64 position) {
        if (m_device->seek(position))
            return true;
        fail(Zip::SeekFailed, m_archivePath, m_device->errorString());
        return false;
    };
    const auto put = [&](const QByteArray &bytes) {
        if (m_device->write(bytes) == bytes.size())
            return true;
        qDebug().noquote() << QStringLiteral("Error while writing %1").arg(m_archivePath);
        fail(Zip::WriteFailed, m_archivePath, m_device->errorString());
        return false;
    };

    QByteArray fields;
    put32(fields, entry.crc);
    if (!entry.zip64Sizes)
        put32(fields, static_cast<quint32>(entry.compressedSize));
    if (!seek(entry.headerOffset + 14))
        return Zip::SeekFailed;
    if (!put(fields))
        return Zip::WriteFailed;
    if (entry.zip64Sizes) {
        QByteArray compressed;
        put64(compressed, static_cast<quint64>(entry.compressedSize));
        if (!seek(entry.headerOffset + 30 + nameLength + 4 + 8))
            return Zip::SeekFailed;
        if (!put(compressed))
            return Zip::WriteFailed;
    }
    return seek(m_offset) ? Zip::Ok : Zip::SeekFailed;
}

Zip::ErrorCode ZipPrivate::dropEntry(const Entry &entry)
{
    if (!m_device->resize(entry.headerOffset) || !m_device->seek(entry.headerOffset))
        return fail(Zip::SeekFailed, m_archivePath, m_device->errorString());
    m_offset = entry.headerOffset;
    m_pendingHeader = -1;
    return Zip::Ok;
}

Zip::ErrorCode ZipPrivate::finishArchive()
{
    if (!m_device)
        return Zip::Ok;
    Zip::ErrorCode code = writeCentralDirectory();
    if (code == Zip::Ok && !m_device->flush()) {
        qDebug().noquote() << QStringLiteral("Error while writing %1").arg(m_archivePath);
        code = fail(Zip::WriteFailed, m_archivePath, m_device->errorString());
    }
    if (code == Zip::Ok)
        publishFinalBytes(true);
    m_device->close();
    m_device.reset();
    m_entries.clear();
    return code;
}

Zip::ErrorCode ZipPrivate::writeCentralDirectory()
{
    const qint64 start = m_offset;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const Entry &entry = it.value();
        quint16 flags = 0;
        const QByteArray name = encodeName(it.key(), &flags);

        // Only the fields that overflow go into the ZIP64 field, in the
        // order the format fixes.
        const bool bigUncompressed = entry.zip64Sizes || entry.uncompressedSize >= max32;
        const bool bigCompressed = entry.zip64Sizes || entry.compressedSize >= max32;
        const bool bigOffset = entry.headerOffset >= max32;
        QByteArray zip64;
        if (bigUncompressed)
            put64(zip64, static_cast<quint64>(entry.uncompressedSize));
        if (bigCompressed)
            put64(zip64, static_cast<quint64>(entry.compressedSize));
        if (bigOffset)
            put64(zip64, static_cast<quint64>(entry.headerOffset));

        QByteArray header;
        header.reserve(46 + name.size() + 28);
        put32(header, centralHeaderSignature);
        const quint16 version = zip64.isEmpty() ? entry.versionNeeded : versionZip64;
        put16(header, static_cast<quint16>(hostUnix << 8 | version)); // version made by
        put16(header, version);
        put16(header, entry.flags);
        put16(header, entry.method);
        put16(header, entry.time);
        put16(header, entry.date);
        put32(header, entry.crc);
        put32(header, bigCompressed ? quint32(max32) : quint32(entry.compressedSize));
        put32(header, bigUncompressed ? quint32(max32) : quint32(entry.uncompressedSize));
        put16(header, static_cast<quint16>(name.size()));
        put16(header, zip64.isEmpty() ? 0 : static_cast<quint16>(zip64.size() + 4));
        put16(header, 0); // file comment length
        put16(header, 0); // disk number start
        put16(header, 0); // internal attributes
        put32(header, it.key().endsWith(QLatin1Char('/')) ? unixFolderAttributes : unixFileAttributes);
        put32(header, clamp32(entry.headerOffset));
        header += name;
        if (!zip64.isEmpty()) {
            put16(header, zip64ExtraId);
            put16(header, static_cast<quint16>(zip64.size()));
            header += zip64;
        }
        if (!write(header))
            return Zip::WriteFailed;
    }

    const qint64 size = m_offset - start;
    const qint64 count = m_entries.size();
    QByteArray end;
    if (count >= max16 || size >= max32 || start >= max32) {
        const qint64 zip64EndOffset = m_offset;
        put32(end, zip64EndSignature);
        put64(end, 44); // size of the rest of this record
        put16(end, versionZip64);
        put16(end, versionZip64);
        put32(end, 0);
        put32(end, 0);
        put64(end, static_cast<quint64>(count));
        put64(end, static_cast<quint64>(count));
        put64(end, static_cast<quint64>(size));
        put64(end, static_cast<quint64>(start));
        put32(end, zip64LocatorSignature);
        put32(end, 0);
        put64(end, static_cast<quint64>(zip64EndOffset));
        put32(end, 1);
    }
    const QByteArray comment = m_comment.toLatin1();
    put32(end, endOfCentralDirectorySignature);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<quint16>(qMin(count, max16)));
    put16(end, static_cast<quint16>(qMin(count, max16)));
    put32(end, clamp32(size));
    put32(end, clamp32(start));
    put16(end, static_cast<quint16>(comment.size()));
    end += comment;
    return write(end) ? Zip::Ok : Zip::WriteFailed;
}

// ASCII names keep the classic form. Anything else is written in UTF-8 with
// the language-encoding flag: a single code page cannot hold Cyrillic, Greek
// or CJK names, and names that collapse to "?" overwrite each other when
// unpacked.
QByteArray ZipPrivate::encodeName(const QString &name, quint16 *flags)
{
    for (const QChar c : name) {
        if (c.unicode() >= 0x80) {
            *flags = utf8NamesFlag;
            return name.toUtf8();
        }
    }
    *flags = 0;
    return name.toLatin1();
}

void ZipPrivate::toDosTime(const QDateTime &time, quint16 *dosTime, quint16 *dosDate)
{
    // DOS dates run from 1980 to 2107; times outside are pinned to the ends
    // instead of wrapping into nonsense.
    const QDate date = time.date();
    if (!time.isValid() || date.year() < 1980) {
        *dosTime = 0;
        *dosDate = (1 << 5) | 1;
        return;
    }
    if (date.year() > 2107) {
        *dosTime = static_cast<quint16>((23 << 11) | (59 << 5) | 29);
        *dosDate = static_cast<quint16>((127 << 9) | (12 << 5) | 31);
        return;
    }
    const QTime clock = time.time();
    *dosTime = static_cast<quint16>(clock.hour() * 2048 + clock.minute() * 32 + clock.second() / 2);
    *dosDate = static_cast<quint16>((date.year() - 1980) * 512 + date.month() * 32 + date.day());
}
