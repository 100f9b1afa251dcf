#include "uploadingstate.h"

#include "app/logger.h"
#include "core/api/answerreading.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/uploadedfilestate.h"

#include <QXmlStreamReader>

namespace mirabold::core::api::uploading {

using commands::AbstractApiCommandResult;
using core::records::UploadedFileState;

namespace {

// The service leaves the chunk numbers empty while it has none to report.
int chunkNumber(const QString &text)
{
    return text.trimmed().isEmpty() ? -1 : toInt(text);
}

// One Uploaded_File element; of a field given twice, the first counts.
UploadedFileState readFileState(QXmlStreamReader &reader)
{
    enum Field { FileId, UploadedBytes, Md5, CalculatedMd5, Finished, LastStoredChunk, NowStoring, FieldCount };
    static const QString names[FieldCount] = {
        QStringLiteral("file_id"),        QStringLiteral("uploaded_bytes"), QStringLiteral("md5"),
        QStringLiteral("calculated_md5"), QStringLiteral("is_finished"),    QStringLiteral("last_stored_chunk"),
        QStringLiteral("now_storing"),
    };
    QString texts[FieldCount];
    bool read[FieldCount] = {};
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.qualifiedName();
        int field = 0;
        while (field < FieldCount && (read[field] || name != names[field]))
            ++field;
        if (field == FieldCount) {
            reader.skipCurrentElement();
            continue;
        }
        texts[field] = readElementText(reader);
        read[field] = true;
    }
    UploadedFileState state;
    state.setFileId(toInt(texts[FileId]));
    state.setUploadedBytes(toInt64(texts[UploadedBytes]));
    state.setMd5(texts[Md5]);
    state.setCalculatedMd5(texts[CalculatedMd5]);
    state.setFinished(toInt(texts[Finished]) == 1);
    state.setLastStoredChunk(chunkNumber(texts[LastStoredChunk]));
    state.setChunkNowStoring(chunkNumber(texts[NowStoring]));
    return state;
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
    if (const auto *files = result->dataAs<QList<UploadedFileState>>()) {
        m_fileStates.reserve(files->size());
        for (const UploadedFileState &file : *files)
            m_fileStates.append(new UploadedFileState(file));
    }
    emit stateUpdated();
}

QList<UploadedFileState> UploadingState::readFileStates(QXmlStreamReader &data)
{
    // Of several files elements the first counts, as of every element of an answer.
    QList<UploadedFileState> states;
    bool filesRead = false;
    while (data.readNextStartElement()) {
        if (filesRead || data.qualifiedName() != QLatin1String("files")) {
            data.skipCurrentElement();
            continue;
        }
        filesRead = true;
        while (data.readNextStartElement()) {
            if (data.qualifiedName() == QLatin1String("Uploaded_File"))
                states.append(readFileState(data));
            else
                data.skipCurrentElement();
        }
    }
    return states;
}

QList<UploadedFileState> UploadingState::readFileStates(const QByteArray &data)
{
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);
    return reader.readNextStartElement() ? readFileStates(reader) : QList<UploadedFileState>();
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
