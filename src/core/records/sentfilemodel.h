#pragma once

#include <QList>
#include <QString>

namespace mirabold::core {
class IContext;
}

namespace mirabold::core::records {

class TransferFile;

// What a finished upload is handed on with: the destination, the upload id
// and the files. Context and files stay owned by the transfer.
class SentFileModel final
{
public:
    explicit SentFileModel(const IContext *context)
        : m_context(context)
    { }

    const IContext *context() const { return m_context; }
    QString uploadId() const { return m_uploadId; }
    void setUploadId(const QString &id) { m_uploadId = id; }
    bool hasUploadId() const { return !m_uploadId.isEmpty(); }
    QList<TransferFile *> files() const { return m_files; }
    void addFile(TransferFile *file) { m_files.append(file); }

private:
    const IContext *m_context;
    QString m_uploadId;
    QList<TransferFile *> m_files;
};

} // namespace mirabold::core::records
