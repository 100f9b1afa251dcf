#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

class QByteArray;
class QXmlStreamReader;

namespace mirabold::core {
class MiraboldService;
}

namespace mirabold::core::api::commands {
class AbstractApiCommandResult;
}

namespace mirabold::core::records {
class UploadedFileState;
} // namespace mirabold::core::records

namespace mirabold::core::api::uploading {

// The service's own record of one upload: per file, what it has stored,
// which chunk it stored last or is storing now, and the digest it computed.
// The uploader steers by nothing else, so that a resumed or recovering
// upload continues exactly where the service stands.
//
// Every fetch replaces all records; pointers handed out stay valid until the
// next fetch succeeds. Only the answer to the newest fetch is read. The
// records are kept by value: a large upload's answer lists thousands of
// files and comes after every file.
class UploadingState final : public QObject
{
    Q_OBJECT

public:
    explicit UploadingState(const QString &uploadId, QObject *parent = nullptr);
    ~UploadingState() override;
    Q_DISABLE_COPY_MOVE(UploadingState)

    QString uploadId() const { return m_uploadId; }

    // Starts one fetch; the records stay as they are until it is answered.
    void update();
    // The request id of the fetch listened to; 0 before the first, -1 when
    // the service refused to issue it (no login).
    int pendingRequestId() const { return m_pendingRequestId; }

    QList<core::records::UploadedFileState *> fileStates();
    core::records::UploadedFileState *firstUnfinished();
    bool isAllFinished() const;
    core::records::UploadedFileState *selectFirstUnfinished();
    core::records::UploadedFileState *currentFile() const { return m_currentFile; }
    // The first finished file whose digest over the stored bytes is not the
    // announced one (compared as exact text).
    core::records::UploadedFileState *firstChecksumMismatch();
    qint64 totalUploadedBytes() const;

    // The files of a state answer's data element, in the service's order; a
    // chunk number the service leaves empty reads as -1. The reader stands on
    // the data element's start and is left on its end.
    static QVector<records::UploadedFileState> readFileStates(QXmlStreamReader &data);
    // The same from the text of a data element alone.
    static QVector<records::UploadedFileState> readFileStates(const QByteArray &data);
    // The files of a whole state answer in the plain form the service writes
    // (a success, elements without attributes or stray whitespace, numbers
    // and digests as bare words), read straight from its bytes; false, with
    // the list untouched, for any other answer, which readFileStates reads.
    static bool readPlainFileStates(const QByteArray &answer, QVector<records::UploadedFileState> *states);

public slots:
    void onApiResultAvailable(int requestId, mirabold::core::api::commands::AbstractApiCommandResult *result);

signals:
    void stateUpdated();
    // The result is the manager's: read it during the signal.
    void requestError(mirabold::core::api::commands::AbstractApiCommandResult *result);

private:
    void clear();

    QString m_uploadId;
    QVector<core::records::UploadedFileState> m_fileStates;
    core::records::UploadedFileState *m_currentFile = nullptr;
    MiraboldService *m_service;
    int m_pendingRequestId = 0;
};

} // namespace mirabold::core::api::uploading
