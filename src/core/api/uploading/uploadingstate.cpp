#include "uploadingstate.h"

#include "app/logger.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "ui/models/uploadedfilestate.h"

#include <QDomElement>

namespace mirabold::core::api::uploading {

using commands::AbstractApiCommandResult;
using ui::models::UploadedFileState;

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
    const QDomElement *data = result->dataAs<QDomElement>();
    if (data) {
        const QString tag = QStringLiteral("Uploaded_File");
        const QDomElement files = data->firstChildElement(QStringLiteral("files"));
        for (QDomElement file = files.firstChildElement(tag); !file.isNull(); file = file.nextSiblingElement(tag))
            m_fileStates.append(new UploadedFileState(file));
    }
    emit stateUpdated();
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
