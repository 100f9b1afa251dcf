#pragma once

#include "zip.h"

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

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

    // Work buffer: the first half takes file data, the second deflate output.
    static constexpr qint64 bufferSize = 524288;
    static constexpr qint64 halfSize = bufferSize / 2;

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
    Zip::ErrorCode writeFileEntry(const QFileInfo &info, const QString &name, bool *written);
    Zip::ErrorCode writeFolderEntry(const QFileInfo &info, const QString &name);
    Zip::ErrorCode writeLocalHeader(const Entry &entry, const QByteArray &name);
    Zip::ErrorCode patchLocalHeader(const Entry &entry, int nameLength);
    Zip::ErrorCode dropEntry(const Entry &entry);
    Zip::ErrorCode writeCentralDirectory();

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
    // One deflate state for all entries, reset between them: setting it up
    // anew for each of thousands of small files costs more than packing them.
    std::unique_ptr<z_stream_s> m_stream;
    QString m_comment; // never set, written as an empty archive comment
    QString m_errorDetail;
    qint64 m_leadingGap = 0;
};
