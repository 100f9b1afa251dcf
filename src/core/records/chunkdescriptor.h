#pragma once

#include <QByteArray>
#include <QString>

namespace mirabold::core::records {

// One chunk of a file on its way to the service: its bytes, their digest and
// the numbers the service files it under.
class ChunkDescriptor final
{
public:
    ChunkDescriptor() = default;
    ChunkDescriptor(const QString &uploadId, int fileId, const QByteArray &data, const QString &chunkMd5, int chunkId)
        : m_uploadId(uploadId)
        , m_fileId(fileId)
        , m_chunkSize(data.size())
        , m_data(data)
        , m_chunkMd5(chunkMd5)
        , m_chunkId(chunkId)
    { }

    QString uploadId() const { return m_uploadId; }
    void setUploadId(const QString &id) { m_uploadId = id; }
    int fileId() const { return m_fileId; }
    void setFileId(int id) { m_fileId = id; }
    qint64 chunkSize() const { return m_chunkSize; }
    void setChunkSize(qint64 size) { m_chunkSize = size; }
    QByteArray data() const { return m_data; }
    void setData(const QByteArray &data) { m_data = data; }
    QString chunkMd5() const { return m_chunkMd5; }
    void setChunkMd5(const QString &md5) { m_chunkMd5 = md5; }
    int chunkId() const { return m_chunkId; }
    void setChunkId(int id) { m_chunkId = id; }

private:
    QString m_uploadId;
    int m_fileId = 0;
    qint64 m_chunkSize = 0;
    QByteArray m_data;
    QString m_chunkMd5;
    int m_chunkId = 0;
};

} // namespace mirabold::core::records
