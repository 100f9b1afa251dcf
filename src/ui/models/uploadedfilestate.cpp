/*
 * Reads the state of one uploaded file from an XML element of the service's answer into plain
 * members.
 */
#include "uploadedfilestate.h"

#include "core/api/answerreading.h"

#include <QDomElement>

namespace mirabold::ui::models {

namespace {

// The service leaves the chunk numbers empty while it has none to report.
int chunkNumber(const QDomElement &element, const QString &name)
{
    // Text made of blanks counts as empty too. The -1 keeps "no chunk" apart from chunk 0.
    const QString text = core::api::childText(element, name).trimmed();
    return text.isEmpty() ? -1 : core::api::childInt(element, name);
}

} // namespace

// Only the value 1 in is_finished counts as finished; any other number leaves the file unfinished.
UploadedFileState::UploadedFileState(const QDomElement &element)
    : m_fileId(core::api::childInt(element, QStringLiteral("file_id")))
    , m_uploadedBytes(core::api::childInt64(element, QStringLiteral("uploaded_bytes")))
    , m_md5(core::api::childText(element, QStringLiteral("md5")))
    , m_calculatedMd5(core::api::childText(element, QStringLiteral("calculated_md5")))
    , m_finished(core::api::childInt(element, QStringLiteral("is_finished")) == 1)
    , m_lastStoredChunk(chunkNumber(element, QStringLiteral("last_stored_chunk")))
    , m_chunkNowStoring(chunkNumber(element, QStringLiteral("now_storing")))
{ }

} // namespace mirabold::ui::models
