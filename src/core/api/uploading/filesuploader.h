#pragma once

#include "core/records/chunkdescriptor.h"
#include "core/records/filescollectioninfo.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QTimer;

namespace mirabold::core {
class MiraboldService;
}

namespace mirabold::core::api::commands {
class AbstractApiCommandResult;
}

namespace mirabold::core::records {
class TransferFile;
class UploadedFileState;
} // namespace mirabold::core::records

namespace mirabold::core::api::uploading {

class UploadingState;

// Brings the files of one transfer to the service: opens an upload, sends
// the files one after the other in chunks, one chunk request at a time, and
// after every event that may have changed the service's view (a file done,
// a recoverable error, a restart) reads the service's state of the upload
// and continues from there alone. The owner starts and stops it, keeps the
// upload id so that a restarted client resumes, and decides what to do
// about the errors reported through uploadingError.
//
// A chunk request cut off by the network is not sent again as it was: the
// service may have stored it with only the answer lost. The state is read
// instead, and the file goes on from what the service holds.
//
// Loops that would otherwise spin without progress are bounded: a chunk the
// service keeps refusing or that keeps being cut off, a service that keeps
// storing the same chunk, and a file it keeps storing corrupt all end in
// uploadingError (and a stopped uploader) after a few tries, spaced by a
// growing pause.
//
// Results passed through uploadingError are read during the signal only.
class FilesUploader final : public QObject
{
    Q_OBJECT

public:
    // The records stay the owner's and must outlive the uploader. With an
    // upload id the upload is resumed: start() reads its state first.
    FilesUploader(const QList<core::records::TransferFile *> &files, const QString &uploadId);
    ~FilesUploader() override;
    Q_DISABLE_COPY_MOVE(FilesUploader)

    void initialize(const QString &uploadId, bool fetchNow);
    void start();
    // Cancels a chunk on its way; the service's state tells later what of it arrived.
    void stop();

    // The service's records of the latest fetch; valid until the next one.
    QList<core::records::UploadedFileState *> fileStates() const;

    QString uploadId() const { return m_uploadId; }
    bool isRunning() const { return !m_stopped; }
    // Stopped, with no call of its own awaiting an answer and no retry due:
    // nothing goes out until start().
    bool isIdle() const;
    QString logName() const;

    // Consecutive refusals or network failures of one chunk before giving up.
    void setRetryLimit(int count) { m_retryLimit = qMax(1, count); }
    // Consecutive fetches waiting for the service to store a chunk or to
    // finish a file before giving up.
    void setWaitLimit(int count) { m_waitLimit = qMax(1, count); }
    // Times one file is deleted on the service and sent anew before giving up.
    void setResendLimit(int count) { m_resendLimit = qMax(1, count); }
    // The first pause before a retry; each further one is this much longer.
    void setRetryPause(int milliseconds) { m_retryPause = qMax(0, milliseconds); }

    static constexpr int defaultRetryLimit = 5;
    static constexpr int defaultWaitLimit = 10;
    static constexpr int defaultResendLimit = 3;
    static constexpr int defaultRetryPause = 500;
    static constexpr int reportInterval = 1000;

signals:
    void uploadingFinished(QString uploading_id);
    void uploadingReport(qint64 speed, qint64 totalbytes, float totalprogress);
    void uploadingError(mirabold::core::api::commands::AbstractApiCommandResult *result);

private slots:
    void handleApiResult(int aCode, mirabold::core::api::commands::AbstractApiCommandResult *aResult);
    void handleUploadingProgress(int requestId, qint64 bytesSent, qint64 bytesTotal);
    void updateTotalProgress();
    void onStateUpdated();
    void handleApiError(mirabold::core::api::commands::AbstractApiCommandResult *result);

private:
    enum class Retry { None, SendChunk, FetchState };

    void handleChunkRefused(commands::AbstractApiCommandResult *result);
    void handleChunkLost(commands::AbstractApiCommandResult *result);
    void uploadNextChunk();
    void registerConfirmedChunk();
    void deleteFile(const core::records::UploadedFileState *state);
    void waitForService(int pauseSteps);
    void fetchState();
    void retryLater(Retry what, int steps);
    void runRetry();
    void dropInFlightBytes();
    void giveUp(commands::AbstractApiCommandResult *result);
    void giveUp(const QString &message);
    void failWith(const QString &message);
    core::records::UploadedFileState *currentFileState() const;
    core::records::TransferFile *currentTransferFile() const;

    core::records::FilesCollectionInfo m_files;
    QString m_uploadId;
    std::unique_ptr<UploadingState> m_state;
    std::unique_ptr<core::records::ChunkDescriptor> m_currentChunk;
    bool m_stopped = true;
    QTimer *m_progressTimer;
    qint64 m_lastReportedSpeed = 0;
    qint64 m_confirmedBytes = 0;
    qint64 m_inFlightBytes = 0;
    qint64 m_bytesSinceLastReport = 0;
    int m_pendingInitRequest = 0;
    int m_pendingChunkRequest = 0;
    int m_pendingDeleteRequest = 0;
    MiraboldService *m_service;
    int m_number;
    int m_chunkId = -1;
    bool m_resume = false;
    int m_chunksSent = 0;
    qint64 m_chunkSize;

    // Bounds on loops without progress.
    QTimer *m_retryTimer;
    Retry m_retry = Retry::None;
    int m_refusals = 0;
    int m_waits = 0;
    QHash<int, int> m_resends; // file id -> times deleted and sent anew
    int m_retryLimit = defaultRetryLimit;
    int m_waitLimit = defaultWaitLimit;
    int m_resendLimit = defaultResendLimit;
    int m_retryPause = defaultRetryPause;
};

} // namespace mirabold::core::api::uploading
