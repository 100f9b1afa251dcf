/*
 * Splits a multipart/form-data body into its parts while it arrives in blocks of whatever size.
 * feed() drives a state machine: scan() looks for the delimiter in the preamble and in part data,
 * the rest of the delimiter line decides between the end of the body and another part, and
 * parseHeaders() announces the part once its headers are complete. Data leaves through emit(), and
 * delimiterFound() ends the part. m_buffer carries unfinished bytes from block to block for
 * whichever state is current, so it has to be empty at each change of state.
 */
#include "multipart.h"

#include <cstring>

namespace {

constexpr size_t maxHeaderBytes = 16 * 1024;

std::string trim(const std::string &text)
{
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool equalsIgnoringCase(const std::string &a, const char *b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Value of a parameter (name="value" or name=value) in a header value.
bool headerParameter(const std::string &value, const char *name, std::string *out)
{
    size_t pos = 0;
    while (pos < value.size()) {
        size_t semicolon = pos;
        bool quoted = false;
        // A semicolon inside quotes does not end the item: name="a;b" stays whole.
        while (semicolon < value.size() && (quoted || value[semicolon] != ';')) {
            if (value[semicolon] == '"')
                quoted = !quoted;
            ++semicolon;
        }
        const std::string item = trim(value.substr(pos, semicolon - pos));
        const size_t eq = item.find('=');
        // Items without '=', such as the leading form-data, are passed over. The split is at the
        // first '=', so a value may contain more of them.
        if (eq != std::string::npos && equalsIgnoringCase(trim(item.substr(0, eq)), name)) {
            std::string v = trim(item.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            *out = v;
            return true;
        }
        pos = semicolon + 1;
    }
    // *out keeps its old value here, so callers see their own default for an absent parameter.
    return false;
}

} // namespace

MultipartParser::MultipartParser(const std::string &boundary, PartBegin begin, PartData data, PartEnd end)
    : m_delimiter("\r\n--" + boundary)
    , m_begin(std::move(begin))
    , m_data(std::move(data))
    , m_end(std::move(end))
{
    // The first delimiter may open the body without a line end before it.
    const char lineEnd[] = "\r\n";
    // Feeding CR LF through scan() leaves it held back in m_buffer as a possible delimiter start.
    // A body that begins with "--" and the boundary then completes the match like a later
    // delimiter.
    const char *p = lineEnd;
    scan(p, lineEnd + 2);
}

std::string MultipartParser::boundaryOf(const std::string &contentType)
{
    const size_t semicolon = contentType.find(';');
    if (semicolon == std::string::npos
        || !equalsIgnoringCase(trim(contentType.substr(0, semicolon)), "multipart/form-data"))
        return std::string();
    std::string boundary;
    if (!headerParameter(contentType.substr(semicolon + 1), "boundary", &boundary) || boundary.empty()
        || boundary.size() > 70)
        return std::string();
    return boundary;
}

// The state is sticky: later calls of feed() return false too. Returning false lets callers fail
// and leave in one statement.
bool MultipartParser::fail(const std::string &why)
{
    m_state = State::Failed;
    m_error = why;
    return false;
}

bool MultipartParser::emit(const char *data, size_t size)
{
    // The data callback never sees an empty block; a part without content gets its begin and end
    // calls only.
    if (size == 0)
        return true;
    if (!m_data(data, size))
        return fail("part data refused");
    return true;
}

bool MultipartParser::parseHeaders()
{
    Part part;
    bool hasDisposition = false;
    size_t pos = 0;
    while (pos < m_buffer.size()) {
        size_t end = m_buffer.find("\r\n", pos);
        // feed() cuts the buffer before the blank line, so the last header has no CR LF after it.
        // pos then lands beyond the size and ends the loop.
        if (end == std::string::npos)
            end = m_buffer.size();
        const std::string line = m_buffer.substr(pos, end - pos);
        pos = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = trim(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Disposition")) {
            hasDisposition = true;
            headerParameter(value, "name", &part.name);
            // The presence of filename makes the part a file, even when its value is empty.
            part.isFile = headerParameter(value, "filename", &part.filename);
        } else if (equalsIgnoringCase(name, "Content-Type")) {
            part.contentType = value;
        }
    }
    if (!hasDisposition || part.name.empty())
        return fail("part without a form-data name");
    if (!m_begin(part))
        return fail("part refused");
    return true;
}

// Moves p either just past a delimiter or to the end of the block. False means that a callback
// refused.
bool MultipartParser::scan(const char *&p, const char *end)
{
    const size_t d = m_delimiter.size();
    // Bytes of the preamble are searched in the same way but dropped instead of emitted.
    const bool data = m_state == State::Data;
    // Bytes held back from the previous block first: a delimiter may
    // straddle two blocks. The held-back part is shorter than a delimiter.
    if (!m_buffer.empty()) {
        const size_t available = static_cast<size_t>(end - p);
        const size_t take = std::min(available, d);
        const size_t held = m_buffer.size();
        std::string joined = m_buffer;
        joined.append(p, take);
        const size_t found = joined.find(m_delimiter);
        // Only a match that begins in the held-back bytes is handled here; one that begins in the
        // new block is left to the search below.
        if (found != std::string::npos && found < held) {
            if (data && !emit(joined.data(), found))
                return false;
            // Held-back bytes were already consumed with the previous block, so they are
            // subtracted. With a delimiter of 6 bytes, 3 of them held and a match at 0, p moves 0
            // + 6 - 3 = 3 bytes.
            p += found + d - held;
            m_buffer.clear();
            return delimiterFound();
        }
        // One byte less than a delimiter is enough: a match starting at the last held-back byte
        // needs d - 1 more. p stays put, as the new block is still to be searched.
        if (take + 1 >= d) {
            // Any delimiter starting in the held-back bytes would have been
            // found; they are plain data.
            if (data && !emit(m_buffer.data(), held))
                return false;
            m_buffer.clear();
        } else {
            // A tiny block: keep only what may still start a delimiter.
            size_t keep = 0;
            // Tries the longest tail first. Settling for a shorter one could emit bytes that
            // belong to a delimiter.
            for (size_t k = std::min(joined.size(), d - 1); k > 0; --k) {
                if (m_delimiter.compare(0, k, joined, joined.size() - k, k) == 0) {
                    keep = k;
                    break;
                }
            }
            if (data && !emit(joined.data(), joined.size() - keep))
                return false;
            m_buffer = joined.substr(joined.size() - keep);
            p = end;
            return true;
        }
    }
    const size_t n = static_cast<size_t>(end - p);
    // Searches the caller's block in place, so bulk data is not copied through m_buffer.
    if (const void *hit = ::memmem(p, n, m_delimiter.data(), d)) {
        const size_t at = static_cast<size_t>(static_cast<const char *>(hit) - p);
        if (data && !emit(p, at))
            return false;
        p += at + d;
        return delimiterFound();
    }
    size_t keep = 0;
    // With a 6-byte delimiter and a block "hello" CR LF, k goes down from 5 to 2, where CR LF
    // matches; "hello" is emitted and 2 bytes wait for the next block.
    for (size_t k = std::min(n, d - 1); k > 0; --k) {
        if (std::memcmp(p + n - k, m_delimiter.data(), k) == 0) {
            keep = k;
            break;
        }
    }
    if (data && !emit(p, n - keep))
        return false;
    m_buffer.assign(p + n - keep, keep);
    p = end;
    return true;
}

bool MultipartParser::delimiterFound()
{
    // A delimiter found in the preamble has no part to end, so the end callback is skipped.
    if (m_state == State::Data && !m_end())
        return fail("part refused");
    m_state = State::AfterDelimiter;
    return true;
}

bool MultipartParser::feed(const char *data, size_t size)
{
    const char *p = data;
    const char *end = data + size;
    while (p < end) {
        switch (m_state) {
        case State::Failed:
            return false;
        // Whatever follows the closing delimiter is ignored without an error.
        case State::Epilogue:
            return true;
        case State::Preamble:
        case State::Data:
            if (!scan(p, end))
                return false;
            break;
        case State::AfterDelimiter: {
            // "--" closes the body; otherwise optional padding and CR LF.
            const size_t held = m_buffer.size();
            m_buffer.append(p, std::min<size_t>(static_cast<size_t>(end - p), 258));
            // A single byte cannot yet tell "--" from padding or CR LF, so it waits for the next
            // block.
            if (m_buffer.size() < 2) {
                p = end;
                break;
            }
            if (m_buffer.compare(0, 2, "--") == 0) {
                m_buffer.clear();
                m_state = State::Epilogue;
                return true;
            }
            const size_t lineEnd = m_buffer.find("\r\n");
            if (lineEnd == std::string::npos) {
                // Up to 258 bytes are appended at a time, so a capped append always trips this
                // limit. Below it the whole block is in m_buffer and p may go to the end.
                if (m_buffer.size() > 256)
                    return fail("malformed delimiter line");
                p = end;
                break;
            }
            // Only padding may come before the line end. With boundary "ab", a line "--abc" leaves
            // 'c' in front of CR LF and fails.
            if (m_buffer.find_first_not_of(" \t") < lineEnd)
                return fail("malformed delimiter line");
            // With CR held back and LF opening this block, lineEnd is 0 and p moves 0 + 2 - 1 = 1
            // byte.
            p += lineEnd + 2 - held;
            m_buffer.clear();
            m_state = State::Headers;
            break;
        }
        case State::Headers: {
            const size_t held = m_buffer.size();
            const size_t take = std::min<size_t>(static_cast<size_t>(end - p), maxHeaderBytes + 4);
            m_buffer.append(p, take);
            if (m_buffer.compare(0, 2, "\r\n") == 0)
                return fail("part without headers");
            // Restarts 3 bytes back, because the 4-byte blank line mark may straddle two blocks.
            const size_t blank = m_buffer.find("\r\n\r\n", held >= 3 ? held - 3 : 0);
            if (blank == std::string::npos) {
                if (m_buffer.size() > maxHeaderBytes)
                    return fail("part headers too long");
                p += take;
                break;
            }
            p += blank + 4 - held;
            // Part data after the blank line may have been appended as well. It is cut off here
            // and read again from p.
            m_buffer.resize(blank);
            if (!parseHeaders())
                return false;
            // scan() would otherwise take the headers for held-back part data.
            m_buffer.clear();
            m_state = State::Data;
            break;
        }
        }
    }
    // Reports an earlier failure also for an empty block, which never enters the loop.
    return m_state != State::Failed;
}
