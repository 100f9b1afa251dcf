#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Reads back an archive the way a strict reader would: end record (and its
// ZIP64 form), central directory, and each local header, which must agree
// with its central record. Test-only; independent of the writer's code.
class ZipReader
{
public:
    struct Entry
    {
        QByteArray rawName;
        QString name; // decoded as the flags say: UTF-8 with bit 11, else Latin-1
        quint16 versionMadeBy = 0;
        quint16 versionNeeded = 0;
        quint16 flags = 0;
        quint16 method = 0;
        quint16 time = 0;
        quint16 date = 0;
        quint32 crc = 0;
        qint64 compressedSize = 0;
        qint64 uncompressedSize = 0;
        qint64 localHeaderOffset = 0;
        quint32 externalAttributes = 0;
        QByteArray centralExtra;
        QByteArray localExtra;
        qint64 dataOffset = 0;
    };

    bool open(const QString &path);
    QString error() const { return m_error; }

    QList<Entry> entries() const { return m_entries; }
    bool hasZip64End() const { return m_zip64End; }
    qint64 centralDirectoryOffset() const { return m_cdOffset; }
    qint64 centralDirectorySize() const { return m_cdSize; }

    // The entry's bytes as stored, and unpacked (checked against its CRC).
    QByteArray rawData(const Entry &entry) const;
    bool unpack(const Entry &entry, QByteArray *data, QString *error) const;

private:
    bool fail(const QString &error);
    QByteArray readAt(qint64 offset, qint64 size) const;

    mutable QFile m_file;
    QString m_error;
    QList<Entry> m_entries;
    bool m_zip64End = false;
    qint64 m_cdOffset = 0;
    qint64 m_cdSize = 0;
};
