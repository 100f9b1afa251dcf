#include "filesuploader.h"

#include "app/configuration.h"
#include "app/logger.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/transferfile.h"
#include "core/records/uploadedfilestate.h"
#include "md5/md5.h"
#include "objectnumber.h"
#include "uploadingstate.h"

#include <QFile>
#include <QNetworkReply>
#include <QTimer>

// How an upload moves. Every arrow into "fetch" reads the service's state;
// what the service reports is the only thing the next step is based on.
//
//   start ──(no upload id)──> init ──(upload id)──┐
//     └──(upload id known)────────────────────────┴──> fetch <──────────────────────┐
//                                                        │                          │
//        ┌─────────────────────── state ─────────────────┘                          │
//        ├─ a finished file is corrupt ──> delete it ─────────────────── (deleted) ──┤
//        ├─ all finished and intact ─────> uploadingFinished                         │
//        ├─ storing chunk last+1 ────────> wait a little ─────────────────────────────┤
//        ├─ storing another chunk ───────> delete the file ───────────── (deleted) ──┤
//        └─ idle ──> resume at last stored chunk × chunk size                        │
//                      │                                                            │
//                      v                                                            │
//                 send chunk ──(confirmed)──> next chunk ... file complete ──────────┤
//                      ├──(refused)─────────> wait a little, send it again           │
//                      ├──(busy, 1521)──────> wait a little ──────────────────────────┤
//                      ├──(file done, 1518)──────────────────────────────────────────┤
//                      └──(cut off)─────────> read the state, not sent again ─────────┘
//
// A restart (stop, start, also in a new process with the stored upload id)
// enters at "fetch": a chunk that was cut off is sent again, nothing else.

namespace mirabold::core::api::uploading {

using commands::AbstractApiCommandResult;
using core::records::ChunkDescriptor;
using core::records::TransferFile;
using core::records::UploadedFileState;

namespace {

// Pauses grow with each try, up to this many times the first one.
constexpr int maximumPauseSteps = 10;

std::unique_ptr<AbstractApiCommandResult> errorResult(const QString &message)
{
    auto result = std::make_unique<AbstractApiCommandResult>();
    result->addErrorMessage(message);
    return result;
}

} // namespace

FilesUploader::FilesUploader(const QList<TransferFile *> &files, const QString &uploadId)
    : m_files(files)
    , m_progressTimer(new QTimer(this))
    , m_service(MiraboldService::instance())
    , m_number(nextObjectNumber())
    , m_chunkSize(Configuration::instance()->chunkSize())
    , m_retryTimer(new QTimer(this))
{
    connect(m_progressTimer, &QTimer::timeout, this, &FilesUploader::updateTotalProgress);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &FilesUploader::runRetry);
    connect(m_service, &MiraboldService::apiResultAvailable, this, &FilesUploader::handleApiResult);
    connect(m_service, &MiraboldService::apiUploadProgress, this, &FilesUploader::handleUploadingProgress);
    Logger::instance()->trace(QStringLiteral("%1::CREATED").arg(logName()));

    if (!uploadId.isEmpty()) {
        Logger::instance()->trace(
            QStringLiteral("%1::CALL_METHOD_INITIALIZE For UploadingID=%2").arg(logName(), uploadId));
        initialize(uploadId, false);
    }
}

FilesUploader::~FilesUploader()
{
    // A chunk still on its way would go on without anyone to answer to.
    stop();
}

QString FilesUploader::logName() const
{
    const TransferFile *file = currentTransferFile();
    return QStringLiteral("UPLOADER[%1](CurrFile: %2])")
        .arg(QString::number(m_number), file ? file->path() : QStringLiteral("EMPTY"));
}

QList<UploadedFileState *> FilesUploader::fileStates() const
{
    return m_state ? m_state->fileStates() : QList<UploadedFileState *>();
}

UploadedFileState *FilesUploader::currentFileState() const
{
    // Always the state's own pointer: a fetch replaces the records it points into.
    return m_state ? m_state->currentFile() : nullptr;
}

TransferFile *FilesUploader::currentTransferFile() const
{
    const UploadedFileState *state = currentFileState();
    return state ? m_files.fileById(state->fileId()) : nullptr;
}

void FilesUploader::initialize(const QString &uploadId, bool fetchNow)
{
    Logger *log = Logger::instance();
    log->trace(QStringLiteral("%1::initilize called with %2,%3")
                   .arg(logName(), uploadId, fetchNow ? QStringLiteral("1") : QStringLiteral("0")));
    m_uploadId = uploadId;
    if (m_state) {
        log->error(QStringLiteral("%1::State must be NULL before init").arg(logName()));
        const auto result = errorResult(QStringLiteral("Uploading state must be empty before initialize upload"));
        emit uploadingError(result.get());
        m_state.reset();
    }
    m_state = std::make_unique<UploadingState>(uploadId);
    connect(m_state.get(), &UploadingState::stateUpdated, this, &FilesUploader::onStateUpdated);
    connect(m_state.get(), &UploadingState::requestError, this, &FilesUploader::handleApiError);
    if (fetchNow)
        m_state->update();
}

void FilesUploader::start()
{
    Logger *log = Logger::instance();
    log->debug(QStringLiteral("%1::START").arg(logName()));
    if (!m_stopped)
        return;
    // A start is the owner's decision to try again: the bounds start afresh.
    m_refusals = 0;
    m_waits = 0;
    m_resends.clear();
    if (m_state) {
        // A delete still under way fetches the state when it is answered;
        // fetching now could see the file before the delete lands.
        if (m_pendingDeleteRequest <= 0)
            m_state->update();
    } else {
        log->debug(QStringLiteral("%1::CALL_INIT_CHUNKS").arg(logName()));
        m_pendingInitRequest = m_service->initUpload(&m_files);
    }
    m_progressTimer->start(reportInterval);
    m_stopped = false;
}

bool FilesUploader::isIdle() const
{
    return m_stopped && !m_retryTimer->isActive() && m_pendingInitRequest <= 0 && m_pendingChunkRequest <= 0
        && m_pendingDeleteRequest <= 0 && (!m_state || m_state->pendingRequestId() <= 0);
}

void FilesUploader::stop()
{
    if (m_stopped)
        return;
    Logger *log = Logger::instance();
    log->debug(QStringLiteral("%1::STOP!!!!!").arg(logName()));
    if (m_pendingChunkRequest > 0) {
        log->debug(QStringLiteral("%1::Try to abort upload for iD=%2").arg(logName()).arg(m_pendingChunkRequest));
        m_service->abort(m_pendingChunkRequest);
        m_pendingChunkRequest = 0;
        dropInFlightBytes();
    }
    m_stopped = true;
    m_progressTimer->stop();
    m_retryTimer->stop();
    m_retry = Retry::None;
}

void FilesUploader::handleApiResult(int aCode, AbstractApiCommandResult *aResult)
{
    if (!aResult || aCode <= 0)
        return;
    const bool isInit = aCode == m_pendingInitRequest;
    const bool isChunk = aCode == m_pendingChunkRequest;
    const bool isDelete = aCode == m_pendingDeleteRequest;
    if (!isInit && !isChunk && !isDelete)
        return;
    // Answered: nothing of it is pending any more.
    if (isInit)
        m_pendingInitRequest = 0;
    if (isDelete)
        m_pendingDeleteRequest = 0;
    if (isChunk) {
        m_pendingChunkRequest = 0;
        if (aResult->hasError())
            dropInFlightBytes();
    }

    Logger *log = Logger::instance();
    if (aResult->hasError()) {
        if (aResult->hasErrorCode(QNetworkReply::TimeoutError) || aResult->isNetworkError()) {
            log->error(QStringLiteral("%1::Network error occured: %2").arg(logName(), aResult->errorText()));
            if (isChunk && m_state && !m_stopped)
                handleChunkLost(aResult);
            else
                handleApiError(aResult);
        } else if (aResult->hasErrorCode(ServiceError::FileAlreadyUploaded)) {
            log->error(
                QStringLiteral("ERROR_RESPONSE_FROM_SERVER: FILE IS ALREADY UPLOADED,  NEXT FILE WILL BE UPLOADED"));
            m_chunkId = 0;
            m_chunksSent = 0;
            m_refusals = 0;
            if (m_state)
                fetchState();
            else
                handleApiError(aResult); // an init has no upload to look at
        } else if (aResult->hasErrorCode(ServiceError::ServiceBusy)) {
            log->error(QStringLiteral("ERROR_RESPONSE_FROM_SERVER: SERVER IS BUSY. WAIT FOR NEXT CHUNK"));
            if (!m_state)
                handleApiError(aResult);
            else if (isChunk)
                handleChunkRefused(aResult);
            else
                fetchState();
        } else if (isChunk) {
            log->error(QStringLiteral("%1::ERROR_RESPONSE_FROM_SERVER: %2. NOW UPLOAD_NEXT_CHUNK_WILL_BE_CALLED")
                           .arg(logName(), aResult->errorText()));
            handleChunkRefused(aResult);
        } else {
            handleApiError(aResult);
        }
        return;
    }

    if (m_stopped)
        return;
    if (isInit) {
        initialize(aResult->text(), true);
    } else if (isChunk) {
        registerConfirmedChunk();
        const UploadedFileState *state = currentFileState();
        log->debug(QStringLiteral("%4::RESPONSE_FROM_SERVER for ID=%3, UP_Bytes: %1, Total_Uploaded: %2")
                       .arg(QString::number(state ? state->uploadedBytes() : 0), QString::number(m_confirmedBytes),
                            QString::number(aCode), logName()));
        uploadNextChunk();
    } else {
        fetchState();
    }
}

void FilesUploader::handleChunkRefused(AbstractApiCommandResult *result)
{
    // The file may have changed since the digest pass: its chunks are hashed
    // from what is read from now on.
    if (const UploadedFileState *state = currentFileState()) {
        if (TransferFile *file = m_files.fileById(state->fileId()))
            file->setChunkDigests(0, QByteArray());
    }
    // Busy or refused, the chunk goes again (busy: from where the service
    // says), but not forever: the owner's retry rules take over.
    if (++m_refusals >= m_retryLimit) {
        giveUp(result);
        return;
    }
    retryLater(result->hasErrorCode(ServiceError::ServiceBusy) ? Retry::FetchState : Retry::SendChunk, m_refusals);
}

void FilesUploader::handleChunkLost(AbstractApiCommandResult *result)
{
    // The chunk may have been stored with only the answer lost: sending it
    // again blindly would store it twice. The service's state says where the
    // file goes on; a connection that keeps failing ends in uploadingError,
    // and so does a fetch that fails as well.
    if (++m_refusals >= m_retryLimit) {
        giveUp(result);
        return;
    }
    retryLater(Retry::FetchState, m_refusals - 1);
}

void FilesUploader::registerConfirmedChunk()
{
    UploadedFileState *state = currentFileState();
    if (!state || !m_currentChunk)
        return;
    state->setUploadedBytes(state->uploadedBytes() + m_currentChunk->chunkSize());
    if (TransferFile *file = m_files.fileById(state->fileId()))
        file->setUploadedBytes(state->uploadedBytes());
    m_confirmedBytes = m_state->totalUploadedBytes();
    m_inFlightBytes = 0;
    m_refusals = 0;
    m_waits = 0;
}

void FilesUploader::handleApiError(AbstractApiCommandResult *result)
{
    Logger::instance()->error(QStringLiteral("%1::Uploading error occured: %2").arg(logName(), result->errorText()));
    emit uploadingError(result);
}

void FilesUploader::onStateUpdated()
{
    if (m_stopped)
        return;
    Logger *log = Logger::instance();
    // The service's count is the truth for every file's progress too, also
    // after a restart or a file sent anew. No chunk is on its way now.
    const QList<UploadedFileState *> states = m_state->fileStates();
    for (const UploadedFileState *state : states) {
        if (TransferFile *file = m_files.fileById(state->fileId()))
            file->setUploadedBytes(state->uploadedBytes());
    }
    m_confirmedBytes = m_state->totalUploadedBytes();
    updateTotalProgress();

    // Before anything counts as finished: a finished upload must be intact.
    if (const UploadedFileState *broken = m_state->firstChecksumMismatch()) {
        log->error(QStringLiteral("%1::CHECKSUM MISMATCH for file id %2: stored %3, expected %4; it will be sent again")
                       .arg(logName(), QString::number(broken->fileId()), broken->calculatedMd5(), broken->md5()));
        deleteFile(broken);
        return;
    }
    if (m_state->isAllFinished()) {
        m_confirmedBytes = m_files.totalSize();
        m_inFlightBytes = 0;
        updateTotalProgress();
        stop();
        emit uploadingFinished(m_uploadId);
        return;
    }

    UploadedFileState *current = m_state->selectFirstUnfinished();
    const int storing = current->chunkNowStoring();
    if (storing != -1 && storing == current->lastStoredChunk() + 1) {
        log->debug(QStringLiteral("%1::SERVER IS BUSY. WAIT FOR NEXT CHUNK!").arg(logName()));
        if (++m_waits >= m_waitLimit) {
            giveUp(QStringLiteral("The service is still storing chunk %1 of file %2")
                       .arg(QString::number(storing),
                            currentTransferFile() ? currentTransferFile()->fileName()
                                                  : QString::number(current->fileId())));
            return;
        }
        retryLater(Retry::FetchState, m_waits);
    } else if (storing != -1) {
        log->debug(QStringLiteral("%1::RESTART UPLOADING PROCESS!").arg(logName()));
        deleteFile(current);
    } else {
        m_resume = true;
        uploadNextChunk();
    }
}

void FilesUploader::deleteFile(const UploadedFileState *state)
{
    const int rounds = ++m_resends[state->fileId()];
    if (rounds > m_resendLimit) {
        const TransferFile *file = m_files.fileById(state->fileId());
        giveUp(QStringLiteral("The service did not store file %1 intact after %2 attempts")
                   .arg(file ? file->fileName() : QString::number(state->fileId()), QString::number(rounds)));
        return;
    }
    m_pendingDeleteRequest = m_service->deleteUploadedFile(state);
}

void FilesUploader::uploadNextChunk()
{
    if (m_stopped)
        return;
    Logger *log = Logger::instance();
    UploadedFileState *state = currentFileState();
    if (!state) {
        fetchState();
        return;
    }
    TransferFile *file = m_files.fileById(state->fileId());
    if (!file) {
        failWith(QStringLiteral("File with id '%1'are not found!").arg(state->fileId()));
        return;
    }
    if (state->uploadedBytes() >= file->size()) {
        log->debug(QStringLiteral("%1::file %2 was fully uploaded, upload next...").arg(logName(), file->path()));
        m_chunkId = 0;
        m_chunksSent = 0;
        // Once per file this is the way on; again and again it is a service
        // that does not finish the file.
        if (++m_waits >= m_waitLimit) {
            giveUp(
                QStringLiteral("The service did not finish file %1 although all of it was sent").arg(file->fileName()));
            return;
        }
        retryLater(Retry::FetchState, m_waits - 1);
        return;
    }

    QFile input(file->path());
    if (!input.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        failWith(QStringLiteral("File to send are not found: %1").arg(file->path()));
        return;
    }

    qint64 start = 0;
    int chunkId = 0;
    if (m_resume) {
        m_resume = false;
        if (state->lastStoredChunk() == -1) {
            start = state->uploadedBytes();
        } else {
            start = qint64(state->lastStoredChunk()) * m_chunkSize;
            state->setUploadedBytes(start);
        }
        chunkId = int(start / m_chunkSize) + 1;
    } else {
        start = state->uploadedBytes();
        chunkId = int(start / m_chunkSize) + 1;
        if (chunkId == m_chunkId) {
            log->error(QStringLiteral("%3::ERROR WITH CHUNK ID GENERATION,                                    last "
                                      "CurrentID=%1, UploadedBytes=%2")
                           .arg(QString::number(m_chunkId), QString::number(start), logName()));
            ++chunkId;
        }
    }

    // One chunk in memory at a time; the request shares these bytes.
    QByteArray data;
    if (input.seek(start))
        data = input.read(m_chunkSize);
    input.close();
    if (data.isEmpty()) {
        // Nothing left where the service says the file goes on: the file
        // changed, and sending an empty chunk would only be refused.
        failWith(QStringLiteral("File to send cannot be read: %1").arg(file->path()));
        return;
    }

    // Taken in the transfer's digest pass where it can be (see handleChunkRefused).
    QString digest = file->chunkDigest(start, data.size(), m_chunkSize);
    if (digest.isEmpty())
        digest = md5::md5OfBytes(data);
    m_chunkId = chunkId;
    m_currentChunk = std::make_unique<ChunkDescriptor>(m_uploadId, state->fileId(), data, digest, chunkId);
    data = QByteArray();
    ++m_chunksSent;
    const qint64 read = m_currentChunk->chunkSize();
    log->debug(QStringLiteral("%1::NEXT_CHUNK_WILL_BE_UPLOADED for file %2 , StartAddress=%3, ChunkID=%7, "
                              "ChunkSize=%4, ChunkNumber=%5, TotalCount=%6")
                   .arg(logName(), file->path(), QString::number(start), QString::number(read),
                        QString::number(start / read + 1), QString::number(m_chunksSent), QString::number(chunkId)));
    m_inFlightBytes = 0;
    m_pendingChunkRequest = m_service->uploadChunk(m_currentChunk.get());
}

void FilesUploader::handleUploadingProgress(int requestId, qint64 bytesSent, qint64 bytesTotal)
{
    Q_UNUSED(bytesTotal)
    if (requestId <= 0 || requestId != m_pendingChunkRequest)
        return;
    // Negative when the transport starts the body over on a new connection.
    const qint64 delta = bytesSent - m_inFlightBytes;
    m_bytesSinceLastReport += delta;
    if (TransferFile *file = currentTransferFile())
        file->addInFlightBytes(delta);
    m_inFlightBytes = bytesSent;
}

void FilesUploader::updateTotalProgress()
{
    const qint64 sentInAll = m_confirmedBytes + m_inFlightBytes;
    const qint64 total = m_files.totalSize();
    // Files that are all empty are done once every one is stored.
    const double fraction
        = total > 0 ? double(sentInAll) / double(total) : (m_state && m_state->isAllFinished() ? 1.0 : 0.0);
    m_lastReportedSpeed = m_bytesSinceLastReport;
    m_bytesSinceLastReport = 0;
    emit uploadingReport(m_lastReportedSpeed, sentInAll, float(fraction));
}

void FilesUploader::fetchState()
{
    if (m_state)
        m_state->update();
}

void FilesUploader::retryLater(Retry what, int steps)
{
    if (m_stopped)
        return;
    if (steps <= 0) {
        m_retry = what;
        runRetry();
        return;
    }
    m_retry = what;
    m_retryTimer->start(m_retryPause * qMin(steps, maximumPauseSteps));
}

void FilesUploader::runRetry()
{
    const Retry what = m_retry;
    m_retry = Retry::None;
    if (m_stopped)
        return;
    if (what == Retry::SendChunk)
        uploadNextChunk();
    else if (what == Retry::FetchState)
        fetchState();
}

void FilesUploader::dropInFlightBytes()
{
    // What a chunk had sent counts no more once it is refused or cut off.
    if (TransferFile *file = currentTransferFile())
        file->setUploadedBytes(file->uploadedBytes());
    m_inFlightBytes = 0;
}

void FilesUploader::giveUp(AbstractApiCommandResult *result)
{
    stop();
    handleApiError(result);
}

void FilesUploader::giveUp(const QString &message)
{
    Logger::instance()->error(QStringLiteral("%1::%2").arg(logName(), message));
    const auto result = errorResult(message);
    giveUp(result.get());
}

void FilesUploader::failWith(const QString &message)
{
    Logger::instance()->error(message);
    const auto result = errorResult(message);
    emit uploadingError(result.get());
}

} // namespace mirabold::core::api::uploading
