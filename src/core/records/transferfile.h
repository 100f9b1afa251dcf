#pragma once

#include <QString>

namespace mirabold::core::records {

// One local file of a transfer (for a folder: its temporary archive), with
// what the service has confirmed of it and what the current chunk has sent.
class TransferFile final
{
public:
    TransferFile(const QString &path, const QString &description);

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    QString path() const { return m_path; }
    QString description() const { return m_description; }

    // The forms derive the upload name from the file name; spaces are dropped.
    void setUploadName(const QString &name);
    QString uploadName() const;

    QString fileName() const;
    // The bare name on disk also for a path written with backslashes; this
    // is the name announced to the service.
    QString announcedName() const;
    QString baseName() const { return m_baseName; }
    QString suffix() const { return m_suffix; }

    // Size on disk now, 0 when the file is missing.
    qint64 size() const;

    qint64 uploadedBytes() const { return m_uploadedBytes; }
    // A confirmed count replaces whatever the unconfirmed chunk had sent.
    void setUploadedBytes(qint64 bytes);
    qint64 inFlightBytes() const { return m_inFlightBytes; }
    void addInFlightBytes(qint64 bytes) { m_inFlightBytes += bytes; }
    double progressPercent() const;

    QString md5() const { return m_md5; }
    void setMd5(const QString &md5) { m_md5 = md5; }
    // The stored digest, or one computed from the file now (not stored).
    QString md5OrCompute() const;

    // The digests of the file's chunks of one size, taken in the same read as
    // the file's digest (16 raw bytes each, in order), so that the upload
    // does not hash every byte a second time. Not kept across restarts.
    void setChunkDigests(qint64 chunkSize, const QByteArray &digests);
    // The digest text of the chunk of `length` bytes at `start`, when it is
    // one of those chunks; empty otherwise (then the caller hashes the bytes).
    QString chunkDigest(qint64 start, qint64 length, qint64 chunkSize) const;

private:
    int m_id = 0;
    QString m_path;
    QString m_description;
    QString m_uploadName;
    QString m_baseName;
    QString m_suffix;
    qint64 m_uploadedBytes = 0;
    qint64 m_inFlightBytes = 0;
    QString m_md5;
    qint64 m_digestsChunkSize = 0;
    QByteArray m_chunkDigests;
};

} // namespace mirabold::core::records
