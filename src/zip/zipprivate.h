#pragma once

#include "zip.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QSemaphore>
#include <QString>
#include <QThreadPool>

#include <array>

#include <atomic>
#include <memory>

class QDateTime;
class QFileInfo;
struct z_stream_s;

// The state and the byte layout behind Zip. Local headers are written as
// each entry is streamed; the entry table keeps what the central directory
// needs and is written, sorted by name, when the archive is finished.
class ZipPrivate final
{
public:
    ZipPrivate(Zip *q, const std::atomic<bool> &aborted);
    ~ZipPrivate();
    Q_DISABLE_COPY_MOVE(ZipPrivate)

    Zip::ErrorCode beginArchive(const QString &path, bool replace);
    Zip::ErrorCode addFolder(const QString &path);
    Zip::ErrorCode finishArchive();

    QString errorDetail() const { return m_errorDetail; }
    void setLeadingGap(qint64 bytes) { m_leadingGap = bytes; }
    void setFinalBytesObserver(Zip::FinalBytesObserver observer) { m_finalBytesObserver = std::move(observer); }

    // Work buffer: the 32 KiB of file data that deflate may refer back to,
    // the block being read, and one output area per deflate thread (large
    // enough for the deflate output of half a block).
    static constexpr qint64 historySize = 32768;
    static constexpr qint64 blockSize = 262144;
    static constexpr qint64 areaSize = 135168;
    static constexpr qint64 bufferSize = historySize + blockSize + 2 * areaSize;

private:
    struct Entry
    {
        qint64 headerOffset = 0;
        quint16 versionNeeded = 20;
        quint16 flags = 0;
        quint16 method = 0;
        quint16 time = 0;
        quint16 date = 0;
        quint32 crc = 0;
        qint64 compressedSize = 0;
        qint64 uncompressedSize = 0;
        bool zip64Sizes = false; // local header carries both sizes in a ZIP64 field
    };

    Zip::ErrorCode addFolderContents(const QString &path, const QString &prefix);
    static bool startSegment(z_stream_s *stream, int level, int strategy, const char *data, qint64 offset);
    Zip::ErrorCode writeFileEntry(const QFileInfo &info, const QString &name, bool *written);
    Zip::ErrorCode writeFolderEntry(const QFileInfo &info, const QString &name);
    Zip::ErrorCode writeLocalHeader(const Entry &entry, const QByteArray &name);
    Zip::ErrorCode patchLocalHeader(const Entry &entry, int nameLength);
    Zip::ErrorCode dropEntry(const Entry &entry);
    Zip::ErrorCode writeCentralDirectory();

    // Tells the observer what is final, after at least a step's worth of
    // bytes since the last time unless forced.
    void publishFinalBytes(bool force);
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    Zip::ErrorCode fail(Zip::ErrorCode code, const QString &path, const QString &reason);

    static QByteArray encodeName(const QString &name, quint16 *flags);
    static void toDosTime(const QDateTime &time, quint16 *dosTime, quint16 *dosDate);

    Zip *m_q;
    const std::atomic<bool> &m_aborted;

    QMap<QString, Entry> m_entries;
    std::unique_ptr<QFile> m_device;
    QString m_archivePath;
    qint64 m_offset = 0; // where the next byte goes; saves asking the device
    std::unique_ptr<char[]> m_buffer;
    // Deflate states for all entries, reset between segments: setting them
    // up anew for each of thousands of small files costs more than packing.
    std::array<std::unique_ptr<z_stream_s>, 2> m_streams;
    QThreadPool m_pool;
    QSemaphore m_segmentDone; // outlives every release() made on the pool thread
    QString m_comment; // never set, written as an empty archive comment
    QString m_errorDetail;
    qint64 m_leadingGap = 0;
    Zip::FinalBytesObserver m_finalBytesObserver;
    qint64 m_pendingHeader = -1; // offset of a local header still to be completed
    qint64 m_publishedBytes = 0;
};
