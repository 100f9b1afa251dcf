#pragma once

#include <QString>

namespace mirabold::core::records {

// The service's view of one file of an upload, as its upload state reports
// it. A chunk number of -1 means the service named none.
class UploadedFileState final
{
public:
    int fileId() const { return m_fileId; }
    void setFileId(int id) { m_fileId = id; }
    qint64 uploadedBytes() const { return m_uploadedBytes; }
    void setUploadedBytes(qint64 bytes) { m_uploadedBytes = bytes; }
    const QString &md5() const { return m_md5; }
    void setMd5(const QString &md5) { m_md5 = md5; }
    const QString &calculatedMd5() const { return m_calculatedMd5; }
    void setCalculatedMd5(const QString &md5) { m_calculatedMd5 = md5; }
    bool isFinished() const { return m_finished; }
    void setFinished(bool finished) { m_finished = finished; }
    int lastStoredChunk() const { return m_lastStoredChunk; }
    void setLastStoredChunk(int chunk) { m_lastStoredChunk = chunk; }
    int chunkNowStoring() const { return m_chunkNowStoring; }
    void setChunkNowStoring(int chunk) { m_chunkNowStoring = chunk; }

private:
    int m_fileId = 0;
    qint64 m_uploadedBytes = 0;
    QString m_md5;
    QString m_calculatedMd5;
    bool m_finished = false;
    int m_lastStoredChunk = -1;
    int m_chunkNowStoring = -1;
};

} // namespace mirabold::core::records
