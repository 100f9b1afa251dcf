#include "uploadingstate.h"

#include "app/logger.h"
#include "core/api/answerreading.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/uploadedfilestate.h"

#include <QDomElement>

namespace mirabold::core::api::uploading {

using commands::AbstractApiCommandResult;
using core::records::UploadedFileState;

namespace {

// The service leaves the chunk numbers empty while it has none to report.
int chunkNumber(const QDomElement &element, const QString &name)
{
    const QString text = childText(element, name).trimmed();
    return text.isEmpty() ? -1 : childInt(element, name);
}

} // namespace

UploadingState::UploadingState(const QString &uploadId, QObject *parent)
    : QObject(parent)
    , m_uploadId(uploadId)
    , m_service(MiraboldService::instance())
{
    connect(m_service, &MiraboldService::apiResultAvailable, this, &UploadingState::onApiResultAvailable);
}

UploadingState::~UploadingState()
{
    clear();
}

void UploadingState::clear()
{
    m_currentFile = nullptr;
    qDeleteAll(m_fileStates);
    m_fileStates.clear();
}

void UploadingState::update()
{
    Logger::instance()->error(QStringLiteral("UPLOADING_UPDATE_INIIATED: CALL_CHECK_CHUNKS"));
    m_pendingRequestId = m_service->checkChunkState(m_uploadId);
}

void UploadingState::onApiResultAvailable(int requestId, AbstractApiCommandResult *result)
{
    // Ids are positive: a refused fetch (-1) or none yet (0) matches nothing.
    if (!result || requestId <= 0 || requestId != m_pendingRequestId)
        return;
    m_pendingRequestId = 0;
    if (result->hasError()) {
        emit requestError(result);
        return;
    }

    clear();
    if (const QDomElement *data = result->dataAs<QDomElement>()) {
        const QList<UploadedFileState> files = readFileStates(*data);
        for (const UploadedFileState &file : files)
            m_fileStates.append(new UploadedFileState(file));
    }
    emit stateUpdated();
}

QList<UploadedFileState> UploadingState::readFileStates(const QDomElement &data)
{
    QList<UploadedFileState> states;
    const QString tag = QStringLiteral("Uploaded_File");
    const QDomElement files = data.firstChildElement(QStringLiteral("files"));
    for (QDomElement file = files.firstChildElement(tag); !file.isNull(); file = file.nextSiblingElement(tag)) {
        UploadedFileState state;
        state.setFileId(childInt(file, QStringLiteral("file_id")));
        state.setUploadedBytes(childInt64(file, QStringLiteral("uploaded_bytes")));
        state.setMd5(childText(file, QStringLiteral("md5")));
        state.setCalculatedMd5(childText(file, QStringLiteral("calculated_md5")));
        state.setFinished(childInt(file, QStringLiteral("is_finished")) == 1);
        state.setLastStoredChunk(chunkNumber(file, QStringLiteral("last_stored_chunk")));
        state.setChunkNowStoring(chunkNumber(file, QStringLiteral("now_storing")));
        states.append(state);
    }
    return states;
}

UploadedFileState *UploadingState::firstUnfinished() const
{
    for (UploadedFileState *state : m_fileStates) {
        if (!state->isFinished())
            return state;
    }
    return nullptr;
}

UploadedFileState *UploadingState::selectFirstUnfinished()
{
    m_currentFile = firstUnfinished();
    return m_currentFile;
}

UploadedFileState *UploadingState::firstChecksumMismatch() const
{
    for (UploadedFileState *state : m_fileStates) {
        if (state->isFinished() && state->calculatedMd5() != state->md5())
            return state;
    }
    return nullptr;
}

qint64 UploadingState::totalUploadedBytes() const
{
    qint64 total = 0;
    for (const UploadedFileState *state : m_fileStates)
        total += state->uploadedBytes();
    return total;
}

} // namespace mirabold::core::api::uploading
