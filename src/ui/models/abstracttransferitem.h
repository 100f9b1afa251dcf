#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class QDataStream;
class QTimer;

namespace mirabold::core {
class IContext;
}

namespace mirabold::core::api::commands {
class AbstractApiCommandResult;
}

namespace mirabold::core::api::uploading {
class FilesUploader;
}

namespace mirabold::md5 {
class Md5TaskPool;
}

namespace mirabold::core::records {
class TransferFile;
}

namespace mirabold::ui::models {

// One transfer: an ordered set of local files bound for one destination.
// It computes the digests of its files on worker threads, lets a chunked
// uploader bring them to the service, asks its kind to hand the upload to the
// destination (submitFiles) and, once the destination has taken it, deletes
// the temporary archives made for it. It can be stopped and started at any
// moment, keeps the figures the views show, and writes itself into a data
// stream so that the transfer list keeps it across restarts.
//
//   new --start--> checksums --done--> uploading --all stored--> submitting
//                      |                  |  ^                       |
//                    stop            stop/error|start          destination
//                      v                  v  |                    accepts
//                     new               stopped                      v
//                                                                 finished
//
// Errors that repeat unchanged are passed on through UploadingError once per
// run, so a refusal that never ends does not turn into a stream of messages;
// the run ends when data moves again. Owns its files, context, uploader and
// digest pool.
class AbstractTransferItem : public QObject
{
    Q_OBJECT

public:
    using Result = core::api::commands::AbstractApiCommandResult;

    // The type code a transfer is stored under in the kept list.
    enum TransferType : qint16 { MailTransfer = 1, StorageTransfer = 2 };

    // How far a transfer has come in this run, as the views show it.
    enum Stage : int {
        Preparing = 0, // the digests are not computed yet
        ChecksumsComputed = 1, // uploading, or about to
        RestoredUpload = 2, // read back from the kept list with its upload id
        RestoredFinished = 3, // read back from the kept list, finished
    };

    explicit AbstractTransferItem(core::IContext *context);
    ~AbstractTransferItem() override;
    Q_DISABLE_COPY_MOVE(AbstractTransferItem)

    // Takes the file; its id becomes its position. A temporary file (an
    // archive made for this transfer) is deleted when the transfer finishes.
    void addFile(core::records::TransferFile *file, bool temporary);

    void start();
    void stop();

    // One tick of the list's stall watchdog; nothing while on hold.
    void stallStep();
    void resetStallCounter() { m_stallCounter = initialStallCounter; }
    quint16 stallCounter() const { return m_stallCounter; }

    QList<core::records::TransferFile *> files() const { return m_files; }
    bool isTemporary(const core::records::TransferFile *file) const;
    qint64 totalSize();
    qint64 speed() const { return m_speed; }
    qint64 uploadedBytes() const { return m_uploadedBytes; }
    float progress() const { return float(m_progress); }
    qint64 maximumSpeed() const { return m_maximumSpeed; }
    Stage stage() const { return m_stage; }
    int preparationPercent() const { return m_preparationPercent; }
    QString destination() const { return m_destination; }
    QString sentTime() const { return m_sentTime.toString(Qt::TextDate); }
    QDateTime sentDateTime() const { return m_sentTime; }
    // The upload on the service, empty until the service has named it.
    QString uploadId() const;

    bool isFinished() const { return m_finished; }
    bool isRunning() const { return m_running; }
    bool hasStarted() const { return m_started; }
    bool isOnHold() const { return m_onHold; }
    void setOnHold(bool onHold) { m_onHold = onHold; }
    bool isReported() const { return m_reported; }
    void setReported(bool reported = true) { m_reported = reported; }
    bool hasError() const { return !m_errorText.isEmpty(); }
    QString errorText() const { return m_errorText; }
    // Set when what the transfer would deliver is lost: it never runs, and
    // its error text says why.
    bool isRefused() const { return !m_refusal.isEmpty(); }
    bool isInterrupted() const { return m_interrupted; }
    void setInterrupted(bool interrupted) { m_interrupted = interrupted; }
    bool checksumsDone() const { return m_checksumsDone; }
    // Uploading, or computing the digests: work that a restart should resume.
    bool isActive() const { return m_running || m_checksumming; }

    int number() const { return m_number; }
    QString logName() const;

    virtual qint16 transferType() const = 0;
    virtual void submitFiles(const QString &uploadId) = 0;
    // Stops the transfer, then writes its record.
    virtual void saveToStream(QDataStream &out);
    // Reads a record into a new item; the stream's status tells whether it
    // was whole. An item whose record was damaged must be thrown away.
    virtual void loadFromStream(QDataStream &in);
    virtual void finish();

    // The record saveToStream writes, without stopping anything: for keeping
    // the list on disk while transfers run.
    void writeRecord(QDataStream &out) const;

    // Pause before a refused submit is sent again.
    int submitRetryInterval() const { return m_submitRetryInterval; }
    void setSubmitRetryInterval(int milliseconds) { m_submitRetryInterval = qMax(0, milliseconds); }
    void setChecksumPollInterval(int milliseconds) { m_checksumPollInterval = qMax(1, milliseconds); }

    // The stall watchdog counts down from 15 while a transfer makes no
    // progress: at 7 it stops the transfer, at 0 it starts it again.
    static constexpr quint16 initialStallCounter = 15;
    static constexpr quint16 stallStopCount = 7;
    static constexpr int defaultSubmitRetryInterval = 10000;
    static constexpr int defaultChecksumPollInterval = 1000;

public slots:
    void handleUploadingError(mirabold::core::api::commands::AbstractApiCommandResult *result);
    void handleUploadingFinished(QString uploading_id);
    void handleUploadingReport(qlonglong current_uploaded, qlonglong total_uploaded, float percent);

signals:
    void stateChanged(mirabold::ui::models::AbstractTransferItem *item);
    void uploadingFinished(mirabold::ui::models::AbstractTransferItem *item);
    void UploadingError(mirabold::core::api::commands::AbstractApiCommandResult *result);
    // Something the stored record must hold has changed and is worth keeping
    // at once: the service has named the upload.
    void recordChanged(mirabold::ui::models::AbstractTransferItem *item);

protected:
    struct SubmitTexts
    {
        QString busy; // "%1" item log name, "%2" error text
        QString retry; // "%1" item log name
    };

    core::IContext *context() const { return m_context; }
    // Takes the context; the old one is deleted.
    void setContext(core::IContext *context);
    void setDestination(const QString &destination) { m_destination = destination; }
    int submitRequestId() const { return m_submitRequestId; }
    // Records the submit call just issued.
    void submitted(int requestId);
    // Keeps the transfer from running for good, with the message as its
    // error text.
    void refuseToRun(const QString &message);

    // The kind's answer to its submit call. A refusal is retried after the
    // retry interval; with placedCode the answer still completes the upload.
    void handleSubmitResult(int requestId, Result *result, const SubmitTexts &texts, int placedCode = 0);

    virtual void writeContextRecord(QDataStream &out) const = 0;
    virtual void readContextRecord(QDataStream &in) = 0;

private slots:
    void onMd5ForFileComputed(const QString &path, const QString &digest);
    void onMd5TotalComputed(bool IsCancelled);
    void onMd5StateChanged();
    void onMd5Error(const QString &path, const QString &message);
    void onSubmitRetry();

private:
    void createUploader(const QString &uploadId);
    void noteUploadId();
    // Passes the error on unless it repeats the last one of this run.
    void passOnError(Result *result);
    void failWithMessage(const QString &message);

    core::IContext *m_context;
    QList<core::records::TransferFile *> m_files;
    QMap<int, core::records::TransferFile *> m_temporaryFiles;
    quint16 m_stallCounter = initialStallCounter;
    bool m_checksumsDone = false;
    bool m_finished = false;
    bool m_running = false;
    bool m_started = false;
    bool m_onHold = false;
    bool m_reported = false;
    bool m_interrupted = false;
    core::api::uploading::FilesUploader *m_uploader = nullptr;
    int m_submitRequestId = 0;
    QDateTime m_sentTime;
    md5::Md5TaskPool *m_checksumPool = nullptr;
    QTimer *m_checksumTimer = nullptr;
    Stage m_stage = Preparing;
    QString m_destination;
    qint64 m_speed = 0;
    qint64 m_uploadedBytes = 0;
    double m_progress = 0.0;
    qint64 m_totalSize = 0;
    bool m_totalSizeKnown = false;
    qint64 m_maximumSpeed = 0;
    int m_number;
    QString m_errorText;
    QString m_refusal;
    int m_preparationPercent = 0;

    // A pass of the digest pool is under way; the watchdog must not restart
    // it, or a set of large files would never finish hashing.
    bool m_checksumming = false;
    int m_checksumPollInterval = defaultChecksumPollInterval;
    // A submit was made and is not yet answered or waiting for its retry.
    bool m_submitting = false;
    QTimer *m_submitRetryTimer;
    int m_submitRetryInterval = defaultSubmitRetryInterval;
    QString m_retryText;
    QString m_knownUploadId;
    QString m_lastErrorKey;
};

} // namespace mirabold::ui::models
