/*
 * Drives one transfer through hashing, uploading and submitting, with each step started by the
 * signal that ends the one before. start() runs the digest pool and is called again when the pool
 * completes, this time reaching the uploader. The uploader's finish leads to submitFiles, and the
 * derived class passes the answer to handleSubmitResult, which either finishes the transfer or
 * arms the retry timer. stop() and stallStep() can cut in between, so the flags for running,
 * hashing and submitting decide what a late signal may still do. The record functions write and
 * read the state in one fixed order.
 */
#include "abstracttransferitem.h"

#include "app/configuration.h"
#include "app/logger.h"
#include "app/platform/platform.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/uploading/filesuploader.h"
#include "core/api/uploading/objectnumber.h"
#include "core/icontext.h"
#include "core/records/streamreading.h"
#include "core/records/transferfile.h"
#include "core/records/uploadedfilestate.h"
#include "md5/md5taskpool.h"

#include <QDataStream>
#include <QTimer>

#include <algorithm>

namespace mirabold::ui::models {

using core::records::checkCount;
using core::records::readText;
using core::records::TransferFile;
using core::records::UploadedFileState;

using core::api::uploading::FilesUploader;

namespace {

// Smallest stored file entry: two empty texts, a count and a flag.
constexpr qint64 minimumFileEntryBytes = 4 + 4 + 8 + 1;

// What makes two errors "the same" for the user.
QString errorKey(const AbstractTransferItem::Result *result)
{
    // Codes, messages, text and both flags all count, so a change in one of them makes a new
    // error. Codes 3 and 7 start the key with "3,7|".
    QStringList codes;
    for (int code : result->errorCodes())
        codes.append(QString::number(code));
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(codes.join(QLatin1Char(',')), result->errorMessages().join(QLatin1Char('\n')), result->text())
        .arg(int(result->isNetworkError()))
        .arg(int(result->isEmptyAnswer()));
}

} // namespace

AbstractTransferItem::AbstractTransferItem(core::IContext *context)
    : m_context(context)
    , m_sentTime(QDateTime::currentDateTime())
    , m_number(core::api::uploading::nextObjectNumber())
    , m_submitRetryTimer(new QTimer(this))
{
    // Single shot, because each refused submit arms the timer anew in handleSubmitResult.
    m_submitRetryTimer->setSingleShot(true);
    connect(m_submitRetryTimer, &QTimer::timeout, this, &AbstractTransferItem::onSubmitRetry);
}

AbstractTransferItem::~AbstractTransferItem()
{
    // The uploader refers to the files, so it goes first.
    if (m_uploader) {
        Logger::instance()->trace(
            QStringLiteral("AbstractTransferItem[%1]::uploader will be stopped in destructor").arg(m_number));
        // The uploader is stopped directly, not through stop(), which would emit stateChanged for
        // an item that is being destroyed.
        m_uploader->stop();
        delete m_uploader;
        m_uploader = nullptr;
    }
    delete m_checksumTimer;
    // Cancels the digest threads and waits for them.
    delete m_checksumPool;
    // Deleted only after the uploader and the pool are gone, since the uploader was given these
    // pointers and the pool's signals write digests into them.
    qDeleteAll(m_files);
    delete m_context;
}

QString AbstractTransferItem::logName() const
{
    return QStringLiteral("AbstractTransferItem[%1]").arg(m_number);
}

QString AbstractTransferItem::uploadId() const
{
    return m_uploader ? m_uploader->uploadId() : QString();
}

void AbstractTransferItem::setContext(core::IContext *context)
{
    // Setting the same context again must not delete it, or the item would be left with a dangling
    // pointer.
    if (context == m_context)
        return;
    delete m_context;
    m_context = context;
}

void AbstractTransferItem::addFile(TransferFile *file, bool temporary)
{
    // The id is the position before appending: the first file gets 0, the second 1. The temporary
    // map is keyed by it, and handleUploadingFinished matches the uploader's states to files
    // through it.
    file->setId(m_files.size());
    m_files.append(file);
    if (temporary)
        m_temporaryFiles.insert(file->id(), file);
    m_totalSizeKnown = false;
}

bool AbstractTransferItem::isTemporary(const TransferFile *file) const
{
    // An id that is not in the map yields null. Comparing pointers also keeps out a file of
    // another transfer that happens to have the same id.
    return m_temporaryFiles.value(file->id()) == file;
}

qint64 AbstractTransferItem::totalSize()
{
    // Read from disk once: the views ask on every paint, also when the sum is 0.
    if (!m_totalSizeKnown) {
        m_totalSize = 0;
        for (const TransferFile *file : qAsConst(m_files))
            m_totalSize += file->size();
        m_totalSizeKnown = true;
    }
    return m_totalSize;
}

void AbstractTransferItem::createUploader(const QString &uploadId)
{
    m_uploader = new FilesUploader(m_files, uploadId);
    Logger::instance()->trace(logName() + QStringLiteral("->%2 created").arg(m_uploader->logName()));
    connect(m_uploader, &FilesUploader::uploadingError, this, &AbstractTransferItem::handleUploadingError);
    connect(m_uploader, &FilesUploader::uploadingReport, this, &AbstractTransferItem::handleUploadingReport);
    connect(m_uploader, &FilesUploader::uploadingFinished, this, &AbstractTransferItem::handleUploadingFinished);
    // The id the uploader starts with counts as known, so a restored upload does not ask for its
    // record to be saved again. A new upload starts with an empty id, and the first name from the
    // service is reported by noteUploadId.
    m_knownUploadId = uploadId;
}

void AbstractTransferItem::refuseToRun(const QString &message)
{
    // Stopping comes first, so that whatever was under way has ended before the refusal is shown.
    // From then on start() returns at its first test.
    stop();
    m_refusal = message;
    m_errorText = message;
    emit stateChanged(this);
}

void AbstractTransferItem::start()
{
    if (!m_refusal.isEmpty()) {
        // Another error may have replaced the text since; the refusal is put back, and the views
        // are told only if something changed.
        if (m_errorText != m_refusal) {
            m_errorText = m_refusal;
            emit stateChanged(this);
        }
        return;
    }
    // Nothing to hash: no files, or every file came with its digests (a
    // folder's archive is hashed while it is written).
    const auto digestKnown = [](const TransferFile *file) { return !file->md5().isEmpty(); };
    if (!m_checksumsDone && std::all_of(m_files.cbegin(), m_files.cend(), digestKnown)) {
        m_checksumsDone = true;
        m_stage = ChecksumsComputed;
    }

    if (!m_checksumsDone) {
        // A pass is already under way; onMd5TotalComputed calls start() again when it is complete.
        if (m_checksumming)
            return;
        // The pool is made and filled once. A start after a cancelled pass reuses it with the
        // files it already has.
        if (!m_checksumPool) {
            m_checksumPool = new md5::Md5TaskPool;
            // The chunks' digests come from the same read as the files' own.
            m_checksumPool->setChunkSize(Configuration::instance()->chunkSize());
            connect(m_checksumPool, &md5::Md5TaskPool::chunkDigestsComputed, this,
                    [this](const QString &path, qint64 chunkSize, const QByteArray &digests) {
                        for (TransferFile *file : qAsConst(m_files)) {
                            // Matched by path, without stopping at the first hit: if the same path
                            // was added twice, both entries get the digests.
                            if (file->path() == path)
                                file->setChunkDigests(chunkSize, digests);
                        }
                    });
            connect(m_checksumPool, &md5::Md5TaskPool::md5Computed, this, &AbstractTransferItem::onMd5ForFileComputed);
            connect(m_checksumPool, &md5::Md5TaskPool::completed, this, &AbstractTransferItem::onMd5TotalComputed);
            connect(m_checksumPool, &md5::Md5TaskPool::errorOccured, this, &AbstractTransferItem::onMd5Error);
            for (const TransferFile *file : qAsConst(m_files)) {
                if (file->md5().isEmpty())
                    m_checksumPool->addFile(file->path());
            }
        }
        if (!m_checksumTimer) {
            m_checksumTimer = new QTimer(this);
            connect(m_checksumTimer, &QTimer::timeout, this, &AbstractTransferItem::onMd5StateChanged);
        }
        if (!m_errorText.isEmpty())
            m_errorText.clear();
        m_checksumming = true;
        m_checksumPool->start();
        m_checksumTimer->start(m_checksumPollInterval);
        return;
    }

    // An uploader already exists after a stop or when the record held an upload id; it is kept,
    // and so is the progress reached. Only a new upload begins at 0.
    if (!m_uploader) {
        createUploader(QString());
        m_progress = 0.0;
    }
    if (m_finished)
        return;
    // Only the shown text is cleared. m_lastErrorKey stays, so the same failure after a restart is
    // not signalled again until data has moved.
    if (!m_errorText.isEmpty())
        m_errorText.clear();
    m_started = true;
    if (!m_running) {
        m_running = true;
        // The sent time is that of the latest start, not of the item's creation.
        m_sentTime = QDateTime::currentDateTime();
        m_uploader->start();
        emit stateChanged(this);
    }
}

void AbstractTransferItem::stop()
{
    Logger::instance()->trace(QStringLiteral("AbstractTransferItem[%1]::stop called").arg(m_number));
    // A refused submit waiting for its retry is given up; starting again
    // reads the service's state and submits anew.
    m_submitting = false;
    m_submitRetryTimer->stop();
    // m_running stays set while a submit is pending, so stopping at that point also goes through
    // the uploader.
    if (m_running) {
        m_running = false;
        m_uploader->stop();
        m_speed = 0;
        emit stateChanged(this);
        return;
    }
    // The watchdog lets a digest pass go on; anyone else cancels it.
    if (m_stallCounter != stallStopCount && m_stage == Preparing && m_checksumPool && m_checksumming) {
        m_checksumPool->abort();
        m_checksumming = false;
        if (m_checksumTimer)
            m_checksumTimer->stop();
        emit stateChanged(this);
    }
}

void AbstractTransferItem::stallStep()
{
    if (m_onHold)
        return;
    // Without a reset, the count goes from 15 to 7 in eight ticks, the ninth calls stop() and
    // leaves 6, and the fifteenth reaches 0. The sixteenth sets 15 again and starts the transfer.
    if (m_stallCounter == 0) {
        m_stallCounter = initialStallCounter;
        start();
        return;
    }
    if (m_stallCounter == stallStopCount)
        stop();
    --m_stallCounter;
}

void AbstractTransferItem::onMd5ForFileComputed(const QString &path, const QString &digest)
{
    for (TransferFile *file : qAsConst(m_files)) {
        if (file->path() == path)
            file->setMd5(digest);
    }
}

void AbstractTransferItem::onMd5StateChanged()
{
    if (!m_checksumPool)
        return;
    // The pool reports a fraction: 0.426 is shown as 43 percent.
    m_preparationPercent = qRound(m_checksumPool->progress() * 100.0f);
    emit stateChanged(this);
}

void AbstractTransferItem::onMd5TotalComputed(bool IsCancelled)
{
    m_checksumming = false;
    if (m_checksumTimer)
        m_checksumTimer->stop();
    if (!IsCancelled)
        m_preparationPercent = 100;
    emit stateChanged(this);
    if (!IsCancelled) {
        m_stage = ChecksumsComputed;
        // Must be set before start() is called, which would otherwise begin another digest pass
        // instead of going on to the uploader. A cancelled pass leaves it false, so the next start
        // hashes again.
        m_checksumsDone = true;
        start();
    }
}

void AbstractTransferItem::onMd5Error(const QString &path, const QString &message)
{
    failWithMessage(QStringLiteral("%1: %2").arg(message, path));
}

void AbstractTransferItem::failWithMessage(const QString &message)
{
    Logger::instance()->error(logName() + QStringLiteral("::Error:") + message);
    // The result lives on the stack, so receivers of UploadingError must use it during the signal
    // and not keep the pointer.
    Result result;
    result.addErrorMessage(message);
    passOnError(&result);
    emit stateChanged(this);
}

void AbstractTransferItem::passOnError(Result *result)
{
    const QString key = errorKey(result);
    // A repeated error changes neither the text nor the key and is not signalled. The key is
    // emptied when data moves or the upload finishes.
    if (key == m_lastErrorKey)
        return;
    m_lastErrorKey = key;
    m_errorText = result->errorText();
    emit UploadingError(result);
}

void AbstractTransferItem::noteUploadId()
{
    const QString id = uploadId();
    if (id.isEmpty() || id == m_knownUploadId)
        return;
    m_knownUploadId = id;
    emit recordChanged(this);
}

void AbstractTransferItem::handleUploadingReport(qlonglong current_uploaded, qlonglong total_uploaded, float percent)
{
    // Done before the running test, so that an id arriving with a late report after stop() is
    // still kept.
    noteUploadId();
    if (!m_running)
        return;
    m_speed = current_uploaded;
    m_uploadedBytes = total_uploaded;
    // Despite its name, percent is a fraction where 1.0 means complete. A value such as 1.02 is
    // cut to 1.0 and the speed shown as 0.
    m_progress = double(percent);
    if (percent > 1.0f) {
        m_progress = 1.0;
        m_speed = 0;
    }
    if (m_speed < 0)
        m_speed = 0;
    if (m_speed > m_maximumSpeed)
        m_maximumSpeed = m_speed;
    // Data moves again: a later failure is news for the user.
    if (m_speed > 0)
        m_lastErrorKey.clear();
    emit stateChanged(this);
}

void AbstractTransferItem::handleUploadingError(Result *result)
{
    Logger::instance()->error(logName()
                              + QStringLiteral("::handleUploadingError called.Error:%2").arg(result->errorText()));
    noteUploadId();
    // stop() may emit stateChanged while the old error text is still in place, hence the second
    // emit once passOnError has set the new one.
    stop();
    passOnError(result);
    emit stateChanged(this);
}

void AbstractTransferItem::handleUploadingFinished(QString uploading_id)
{
    noteUploadId();
    // No data moves while the submit waits for its answer, so the transfer is put on hold and
    // stallStep leaves it alone.
    m_onHold = true;
    m_speed = 0;
    m_uploadedBytes = totalSize();
    m_lastErrorKey.clear();

    QStringList mismatched;
    if (m_uploader) {
        const QList<UploadedFileState *> states = m_uploader->fileStates();
        for (const UploadedFileState *state : states) {
            // Compares the two digests in each state. Files that differ are gathered by name into
            // a single message, and the upload is submitted all the same.
            if (state->md5() == state->calculatedMd5())
                continue;
            for (const TransferFile *file : qAsConst(m_files)) {
                if (file->id() == state->fileId()) {
                    mismatched.append(file->baseName());
                    break;
                }
            }
        }
    }
    if (!mismatched.isEmpty()) {
        Result result;
        result.addErrorMessage(
            QStringLiteral("Checksums md5 of files {%1} calculated on server side differs from  md5 calculated on "
                           "client side but must be the same")
                .arg(mismatched.join(QLatin1Char(','))));
        Logger::instance()->error(logName()
                                  + QStringLiteral("::handleUploadingFinished Error:%2").arg(result.errorText()));
        emit UploadingError(&result);
    }
    emit stateChanged(this);
    submitFiles(uploading_id);
}

void AbstractTransferItem::submitted(int requestId)
{
    // The derived class calls this after issuing its submit; handleSubmitResult accepts only an
    // answer that carries this id.
    m_submitRequestId = requestId;
    m_submitting = true;
}

void AbstractTransferItem::handleSubmitResult(int requestId, Result *result, const SubmitTexts &texts, int placedCode)
{
    if (!result || requestId <= 0 || requestId != m_submitRequestId)
        return;
    // Cleared at once, so a second answer to the same request is ignored.
    m_submitRequestId = 0;
    // Success finishes the transfer even if it was stopped in the meantime, because the
    // destination has already taken the upload.
    if (!result->hasError()) {
        m_submitting = false;
        finish();
        return;
    }

    // Read before handleUploadingError, whose stop() clears the flag. Reading it afterwards would
    // make each refusal other than a busy service look like a stop by the user, and no retry would
    // follow.
    const bool wasSubmitting = m_submitting;
    if (result->hasErrorCode(core::api::ServiceError::ServiceBusy))
        Logger::instance()->error(texts.busy.arg(logName(), result->errorText()));
    else
        handleUploadingError(result);

    // With this code the destination has the upload despite the error, so the transfer finishes
    // instead of submitting again. The error has already been passed on above. A placedCode of 0
    // means the caller has no such code.
    if (placedCode != 0 && result->firstErrorCode() == placedCode) {
        m_submitting = false;
        finish();
        return;
    }
    // Stopped or removed while the call was under way: the attempts end here.
    if (!wasSubmitting || m_finished)
        return;
    // Every refusal waits before the next attempt, busy or not, so that a
    // permanent refusal does not become a stream of requests.
    m_submitting = true;
    m_submitRetryTimer->start(m_submitRetryInterval);
    // Kept because the text is needed only when the timer fires, after this call has returned.
    m_retryText = texts.retry;
}

void AbstractTransferItem::onSubmitRetry()
{
    // stop() or finish() may have ended the attempts since the timer was armed.
    if (!m_submitting)
        return;
    Logger::instance()->info(m_retryText.arg(logName()));
    const QString id = uploadId();
    if (!id.isEmpty())
        submitFiles(id);
}

void AbstractTransferItem::finish()
{
    // The kept list marks which files are temporaries; a damaged or planted
    // mark must not cost the user a file of their own. Only the archives we
    // made, in our private temporary directory, are deleted.
    for (auto it = m_temporaryFiles.cbegin(); it != m_temporaryFiles.cend(); ++it) {
        QString error;
        if (!platform::removeOwnTemporaryFile(it.value()->path(), &error))
            Logger::instance()->error(logName() + QStringLiteral("::temporary file left alone: ") + error);
    }
    // From here isTemporary is false for each file, so a record written later no longer marks the
    // deleted archives.
    m_temporaryFiles.clear();
    m_submitting = false;
    m_submitRetryTimer->stop();
    // The flags are set before the signals, so receivers already see a finished transfer that is
    // not running.
    m_finished = true;
    m_running = false;
    emit stateChanged(this);
    emit uploadingFinished(this);
}

void AbstractTransferItem::saveToStream(QDataStream &out)
{
    Logger::instance()->trace(QStringLiteral("AbstractTransferItem[%1]::saveToStream called").arg(m_number));
    stop();
    writeRecord(out);
}

void AbstractTransferItem::writeRecord(QDataStream &out) const
{
    // loadFromStream reads these values in exactly this order and with these widths; a change here
    // needs the same change there. The casts pin the stored types, whatever type a getter returns.
    out << uploadId() << m_destination << m_sentTime.toString(Qt::TextDate) << qint64(m_speed)
        << qint64(m_uploadedBytes) << double(m_progress) << m_finished << m_checksumsDone << qint64(m_maximumSpeed)
        << qint64(m_files.size());
    for (const TransferFile *file : m_files)
        out << file->path() << file->description() << qint64(file->uploadedBytes()) << isTemporary(file);
    writeContextRecord(out);
}

void AbstractTransferItem::loadFromStream(QDataStream &in)
{
    Logger::instance()->trace(QStringLiteral("AbstractTransferItem[%1]::loadFromStream called").arg(m_number));
    QString uploadId;
    QString sentTime;
    readText(in, uploadId);
    readText(in, m_destination);
    readText(in, sentTime);
    // The text form has whole seconds only, so a restored time has lost its milliseconds.
    m_sentTime = QDateTime::fromString(sentTime, Qt::TextDate);
    qint64 count = 0;
    in >> m_speed >> m_uploadedBytes >> m_progress >> m_finished >> m_checksumsDone >> m_maximumSpeed >> count;
    if (!checkCount(in, count, minimumFileEntryBytes))
        return;
    for (qint64 i = 0; i < count; ++i) {
        QString path;
        QString description;
        qint64 uploaded = 0;
        bool temporary = false;
        readText(in, path);
        readText(in, description);
        in >> uploaded >> temporary;
        // Tested before the file is made, so a record that ends early does not add a half-read
        // entry.
        if (in.status() != QDataStream::Ok)
            return;
        auto *file = new TransferFile(path, description);
        file->setUploadedBytes(uploaded);
        addFile(file, temporary);
    }
    readContextRecord(in);
    if (in.status() != QDataStream::Ok)
        return;

    // The uploader comes last because it is given the file list when it is made, and only a record
    // read to its end gets one.
    if (!uploadId.isEmpty()) {
        createUploader(uploadId);
        m_stage = RestoredUpload;
    }
    // Overrides the stage set just above, since a finished transfer usually has an upload id too.
    // Being on hold keeps the watchdog from starting it.
    if (m_finished) {
        m_onHold = true;
        m_stage = RestoredFinished;
    }
}

} // namespace mirabold::ui::models
