#include "uploadingstate.h"

#include "app/logger.h"
#include "core/api/answerreading.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/uploadedfilestate.h"

#include <QTextCodec>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace mirabold::core::api::uploading {

using commands::AbstractApiCommandResult;
using core::records::UploadedFileState;

namespace {

// The service leaves the chunk numbers empty while it has none to report.
int chunkNumber(const QString &text)
{
    return text.trimmed().isEmpty() ? -1 : toInt(text);
}

enum Field { FileId, UploadedBytes, Md5, CalculatedMd5, Finished, LastStoredChunk, NowStoring, FieldCount };

const char *const fieldNames[FieldCount] = {
    "file_id", "uploaded_bytes", "md5", "calculated_md5", "is_finished", "last_stored_chunk", "now_storing",
};

UploadedFileState fileState(const QString (&texts)[FieldCount])
{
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

// The first record that matches, searched without parting the list from the
// answer's copy; handing the record out parts it, once per answer.
template<typename Predicate> UploadedFileState *firstWhere(QVector<UploadedFileState> &states, Predicate predicate)
{
    const auto found = std::find_if(states.cbegin(), states.cend(), predicate);
    return found == states.cend() ? nullptr : &states[int(found - states.cbegin())];
}

// A bare word read the way the full reader reads numbers (toInt and
// toInt64): an optional minus and decimal digits within range, else 0.
template<typename T> T number(const char *begin, const char *end)
{
    T value = 0;
    const auto [at, error] = std::from_chars(begin, end, value, 10);
    return error == std::errc() && at == end ? value : T(0);
}

// One Uploaded_File element; of a field given twice, the first counts.
UploadedFileState readFileState(QXmlStreamReader &reader)
{
    QString texts[FieldCount];
    bool read[FieldCount] = {};
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.qualifiedName();
        int field = 0;
        while (field < FieldCount && (read[field] || name != QLatin1String(fieldNames[field])))
            ++field;
        if (field == FieldCount) {
            reader.skipCurrentElement();
            continue;
        }
        texts[field] = readElementText(reader);
        read[field] = true;
    }
    return fileState(texts);
}

// Where each file's element of an answer begins and ends.
struct Span
{
    int begin = 0;
    int end = 0;
};

// The last answer read in the plain form, its records and their elements.
// The service lists every file after every file, and from one answer to the
// next only the elements of the files that moved change: an element whose
// bytes are the same as in the last answer reads as the same record, so its
// record is taken over instead of read again.
struct PlainReading
{
    QByteArray answer;
    QVector<UploadedFileState> states;
    QVector<Span> spans;
};

// Bytes a and b have in common from their starts.
int commonPrefix(const char *a, const char *b, int size)
{
    constexpr int block = 4096;
    int at = 0;
    while (size - at >= block && memcmp(a + at, b + at, block) == 0)
        at += block;
    while (at < size && a[at] == b[at])
        ++at;
    return at;
}

// The same from their ends, of the size bytes before aEnd and bEnd.
int commonSuffix(const char *aEnd, const char *bEnd, int size)
{
    constexpr int block = 4096;
    int length = 0;
    while (size - length >= block && memcmp(aEnd - length - block, bEnd - length - block, block) == 0)
        length += block;
    while (length < size && aEnd[-length - 1] == bEnd[-length - 1])
        ++length;
    return length;
}

// Reads a state answer in the one form the service writes: elements without
// attributes, whitespace or nesting beyond the answer's own, texts of plain
// characters and the predefined entities, and numbers and digests as bare
// words. Everything it accepts is well-formed and reads the same through
// QXmlStreamReader; anything else it declines, and the answer goes to
// QXmlStreamReader. At the end of a large upload an answer lists thousands of
// files and comes after every file, and this reads it in one pass over its
// bytes, without the reader's checks and strings for every name and text.
class PlainAnswer
{
public:
    // previous: the last reading, whose records may be taken over.
    PlainAnswer(const QByteArray &answer, const PlainReading *previous, QVector<Span> *spans)
        : m_answer(answer)
        , m_at(answer.constData())
        , m_end(m_at + answer.size())
        , m_previous(previous)
        , m_spans(spans)
    {
        if (!previous)
            return;
        const QByteArray &before = previous->answer;
        const int common = std::min(answer.size(), before.size());
        m_samePrefix = commonPrefix(answer.constData(), before.constData(), common);
        m_shift = answer.size() - before.size();
        m_sameFrom = answer.size() - commonSuffix(m_end, before.constData() + before.size(), common - m_samePrefix);
    }

    bool read(QVector<UploadedFileState> *states);

private:
    struct Name
    {
        const char *at = nullptr;
        int size = 0;
        bool is(const char *text) const { return qstrlen(text) == uint(size) && memcmp(at, text, size_t(size)) == 0; }
    };

    bool skip(const char *text);
    void skipSpace();
    bool startTag(Name *name, bool *empty);
    bool endTag(const Name &name);
    bool text(const char **begin, const char **end);
    bool simpleElement(const Name &name, bool empty, const char **begin = nullptr, const char **end = nullptr);
    bool data(QVector<UploadedFileState> *states);
    bool files(QVector<UploadedFileState> *states);
    bool file(UploadedFileState *state);
    bool takeOver(QVector<UploadedFileState> *states);
    bool wellEncoded();

    const QByteArray &m_answer;
    const char *m_at;
    const char *const m_end;
    int m_encoding = 0; // 0 not checked, 1 sound, -1 not
    const PlainReading *m_previous;
    QVector<Span> *m_spans;
    // This answer's first m_samePrefix bytes are the last answer's, and so
    // are its bytes from m_sameFrom on, there m_shift bytes further back.
    int m_samePrefix = 0;
    int m_sameFrom = 0;
    int m_shift = 0;
    int m_nextInPrefix = 0; // the first of the last answer's elements not passed yet
};

bool PlainAnswer::skip(const char *text)
{
    const size_t size = qstrlen(text);
    if (size_t(m_end - m_at) < size || memcmp(m_at, text, size) != 0)
        return false;
    m_at += size;
    return true;
}

void PlainAnswer::skipSpace()
{
    while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
        ++m_at;
}

bool PlainAnswer::startTag(Name *name, bool *empty)
{
    if (m_at == m_end || *m_at != '<')
        return false;
    const char *at = m_at + 1;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (at == m_end || !letter(*at))
        return false;
    const char *begin = at;
    while (at < m_end && (letter(*at) || (*at >= '0' && *at <= '9') || *at == '-' || *at == '.'))
        ++at;
    name->at = begin;
    name->size = int(at - begin);
    if (at < m_end && *at == '>') {
        *empty = false;
        m_at = at + 1;
        return true;
    }
    if (m_end - at >= 2 && at[0] == '/' && at[1] == '>') {
        *empty = true;
        m_at = at + 2;
        return true;
    }
    return false;
}

bool PlainAnswer::endTag(const Name &name)
{
    if (m_end - m_at < name.size + 3 || m_at[0] != '<' || m_at[1] != '/'
        || memcmp(m_at + 2, name.at, size_t(name.size)) != 0 || m_at[name.size + 2] != '>')
        return false;
    m_at += name.size + 3;
    return true;
}

// Up to the next '<'; characters XML forbids, a "]]>", an entity other than
// the five predefined ones or bytes that are not UTF-8 decline the answer.
bool PlainAnswer::text(const char **begin, const char **end)
{
    *begin = m_at;
    for (; m_at < m_end && *m_at != '<'; ++m_at) {
        const auto c = uchar(*m_at);
        if (c >= 0x80) {
            if (!wellEncoded())
                return false;
        } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            return false;
        } else if (c == '&') {
            if (!skip("&amp;") && !skip("&lt;") && !skip("&gt;") && !skip("&quot;") && !skip("&apos;"))
                return false;
            --m_at;
        } else if (c == ']' && m_end - m_at >= 3 && m_at[1] == ']' && m_at[2] == '>') {
            return false;
        }
    }
    *end = m_at;
    return true;
}

bool PlainAnswer::wellEncoded()
{
    if (m_encoding == 0) {
        QTextCodec::ConverterState state;
        const QString decoded = QTextCodec::codecForMib(106)->toUnicode(m_answer.constData(), m_answer.size(), &state);
        m_encoding
            = state.invalidChars == 0 && !decoded.contains(QChar(0xfffe)) && !decoded.contains(QChar(0xffff)) ? 1 : -1;
    }
    return m_encoding > 0;
}

// An element holding text alone; the text's bounds when asked for.
bool PlainAnswer::simpleElement(const Name &name, bool empty, const char **begin, const char **end)
{
    const char *first = m_at;
    const char *last = m_at;
    if (!empty && (!text(&first, &last) || !endTag(name)))
        return false;
    if (begin) {
        *begin = first;
        *end = last;
    }
    return true;
}

bool PlainAnswer::read(QVector<UploadedFileState> *states)
{
    if (skip("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"))
        skipSpace();
    if (!skip("<response>"))
        return false;
    bool statusSeen = false;
    bool errorsSeen = false;
    bool dataSeen = false;
    while (!skip("</response>")) {
        Name name;
        bool empty = false;
        if (!startTag(&name, &empty))
            return false;
        if (name.is("status")) {
            const char *begin = nullptr;
            const char *end = nullptr;
            // Only a plain success: a refusal is read with all its details.
            if (statusSeen || !simpleElement(name, empty, &begin, &end) || end - begin != 1 || *begin != '1')
                return false;
            statusSeen = true;
        } else if (name.is("errors")) {
            if (errorsSeen || (!empty && !endTag(name)))
                return false;
            errorsSeen = true;
        } else if (name.is("data")) {
            if (dataSeen || (!empty && !data(states)))
                return false;
            dataSeen = true;
        } else if (!simpleElement(name, empty)) {
            return false;
        }
    }
    skipSpace();
    return statusSeen && m_at == m_end;
}

bool PlainAnswer::data(QVector<UploadedFileState> *states)
{
    bool filesSeen = false;
    while (!skip("</data>")) {
        Name name;
        bool empty = false;
        if (!startTag(&name, &empty))
            return false;
        if (name.is("files")) {
            if (filesSeen || (!empty && !files(states)))
                return false;
            filesSeen = true;
        } else if (!simpleElement(name, empty)) {
            return false;
        }
    }
    return true;
}

bool PlainAnswer::files(QVector<UploadedFileState> *states)
{
    while (!skip("</files>")) {
        if (takeOver(states))
            continue;
        const int begin = int(m_at - m_answer.constData());
        Name name;
        bool empty = false;
        if (!startTag(&name, &empty) || !name.is("Uploaded_File"))
            return false;
        states->append(UploadedFileState());
        if (!empty && !file(&states->last()))
            return false;
        m_spans->append({ begin, int(m_at - m_answer.constData()) });
    }
    return true;
}

// Takes the last answer's record when the element here is byte for byte one
// of the last answer's, read there in the same place: between two files. An
// element's record depends on its bytes alone, and its texts, encoding
// included, were checked when it was first read.
bool PlainAnswer::takeOver(QVector<UploadedFileState> *states)
{
    if (!m_previous)
        return false;
    const QVector<Span> &spans = m_previous->spans;
    const int begin = int(m_at - m_answer.constData());
    int found = -1;
    int shift = 0;
    while (m_nextInPrefix < spans.size() && spans[m_nextInPrefix].begin < begin)
        ++m_nextInPrefix;
    if (m_nextInPrefix < spans.size() && spans[m_nextInPrefix].begin == begin
        && spans[m_nextInPrefix].end <= m_samePrefix) {
        found = m_nextInPrefix;
    } else if (begin >= m_sameFrom) {
        const int before = begin - m_shift;
        const auto at = std::lower_bound(spans.cbegin(), spans.cend(), before,
                                         [](const Span &span, int offset) { return span.begin < offset; });
        if (at != spans.cend() && at->begin == before) {
            found = int(at - spans.cbegin());
            shift = m_shift;
        }
    }
    if (found < 0)
        return false;
    const int end = spans[found].end + shift;
    states->append(m_previous->states[found]);
    m_spans->append({ begin, end });
    m_at = m_answer.constData() + end;
    return true;
}

bool PlainAnswer::file(UploadedFileState *state)
{
    bool read[FieldCount] = {};
    while (!skip("</Uploaded_File>")) {
        Name name;
        bool empty = false;
        const char *begin = nullptr;
        const char *end = nullptr;
        if (!startTag(&name, &empty) || !simpleElement(name, empty, &begin, &end))
            return false;
        int field = 0;
        while (field < FieldCount && (read[field] || !name.is(fieldNames[field])))
            ++field;
        if (field == FieldCount)
            continue;
        // Numbers and digests are bare words; whatever needs trimming or
        // decoding is left to the full reader.
        for (const char *at = begin; at < end; ++at) {
            const char c = *at;
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
                return false;
        }
        read[field] = true;
        switch (Field(field)) {
        case FileId:
            state->setFileId(number<int>(begin, end));
            break;
        case UploadedBytes:
            state->setUploadedBytes(number<qint64>(begin, end));
            break;
        case Md5:
            state->setMd5(QString::fromLatin1(begin, int(end - begin)));
            break;
        case CalculatedMd5:
            state->setCalculatedMd5(QString::fromLatin1(begin, int(end - begin)));
            break;
        case Finished:
            state->setFinished(number<int>(begin, end) == 1);
            break;
        case LastStoredChunk:
            state->setLastStoredChunk(begin == end ? -1 : number<int>(begin, end));
            break;
        case NowStoring:
            state->setChunkNowStoring(begin == end ? -1 : number<int>(begin, end));
            break;
        case FieldCount:
            break;
        }
    }
    return true;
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
    if (const auto *files = result->dataAs<QVector<UploadedFileState>>()) {
        // Shared with the result until the first change: no copy per answer.
        m_fileStates = *files;
    }
    emit stateUpdated();
}

QVector<UploadedFileState> UploadingState::readFileStates(QXmlStreamReader &data)
{
    // Of several files elements the first counts, as of every element of an answer.
    QVector<UploadedFileState> states;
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

QVector<UploadedFileState> UploadingState::readFileStates(const QByteArray &data)
{
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);
    return reader.readNextStartElement() ? readFileStates(reader) : QVector<UploadedFileState>();
}

bool UploadingState::readPlainFileStates(const QByteArray &answer, QVector<UploadedFileState> *states)
{
    // One reading kept per thread: answers are read where they arrive. Of
    // two uploads running at once, each answer finds the other's before it
    // and is read in full, which is no worse than without.
    thread_local PlainReading last;
    QVector<UploadedFileState> read;
    QVector<Span> spans;
    read.reserve(last.states.size());
    spans.reserve(last.spans.size());
    if (!PlainAnswer(answer, last.answer.isEmpty() ? nullptr : &last, &spans).read(&read))
        return false;
    last = { answer, read, spans };
    *states = read;
    return true;
}

QList<UploadedFileState *> UploadingState::fileStates()
{
    QList<UploadedFileState *> states;
    states.reserve(m_fileStates.size());
    for (UploadedFileState &state : m_fileStates)
        states.append(&state);
    return states;
}

UploadedFileState *UploadingState::firstUnfinished()
{
    return firstWhere(m_fileStates, [](const UploadedFileState &state) { return !state.isFinished(); });
}

bool UploadingState::isAllFinished() const
{
    return std::all_of(m_fileStates.cbegin(), m_fileStates.cend(),
                       [](const UploadedFileState &state) { return state.isFinished(); });
}

UploadedFileState *UploadingState::selectFirstUnfinished()
{
    m_currentFile = firstUnfinished();
    return m_currentFile;
}

UploadedFileState *UploadingState::firstChecksumMismatch()
{
    return firstWhere(m_fileStates, [](const UploadedFileState &state) {
        return state.isFinished() && state.calculatedMd5() != state.md5();
    });
}

qint64 UploadingState::totalUploadedBytes() const
{
    qint64 total = 0;
    for (const UploadedFileState &state : m_fileStates)
        total += state.uploadedBytes();
    return total;
}

} // namespace mirabold::core::api::uploading
