#include "apicall.h"

#include "connection.h"
#include "guardedserver.h"

#include <httplib.h>
#include <zlib.h>

const char sessionCookie[] = "MIRABOLD_SESSION";

namespace {

void writeEnvelope(std::string &out, int status, const std::string &errorsXml, const std::string &dataXml,
                   const std::string *message = nullptr)
{
    // Appended piece by piece: a state answer's data can be megabytes.
    out.clear();
    out.reserve(errorsXml.size() + dataXml.size() + 256);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>";
    out += element("status", status);
    if (errorsXml.empty()) {
        out += "<errors/>";
    } else {
        out += "<errors>";
        out += errorsXml;
        out += "</errors>";
    }
    if (dataXml.empty()) {
        out += "<data/>";
    } else {
        out += "<data>";
        out += dataXml;
        out += "</data>";
    }
    if (message)
        out += element("message", *message);
    out += "</response>\n";
}

std::string envelope(int status, const std::string &errorsXml, const std::string &dataXml,
                     const std::string *message = nullptr)
{
    std::string out;
    writeEnvelope(out, status, errorsXml, dataXml, message);
    return out;
}

// Kept per connection thread. After every file of an upload the client reads
// the upload's state, hundreds of kilobytes for a thousand files; built and
// compressed in kept buffers, an answer takes no fresh memory from the
// system, where blocks that large are mapped, touched and unmapped each time.
struct AnswerBuffers
{
    std::string data; // a handler's data element
    std::string xml; // the whole answer, before compression
    std::string packed; // the compressor's output
    z_stream stream {};
    bool streamReady = false;

    AnswerBuffers() = default;
    AnswerBuffers(const AnswerBuffers &) = delete;
    AnswerBuffers &operator=(const AnswerBuffers &) = delete;
    ~AnswerBuffers()
    {
        if (streamReady)
            deflateEnd(&stream);
    }

    // One huge answer does not pin its memory for the connection's life.
    void trim()
    {
        constexpr size_t keptBytes = 8 * 1024 * 1024;
        for (std::string *buffer : { &data, &xml, &packed }) {
            if (buffer->capacity() > keptBytes)
                std::string().swap(*buffer);
        }
    }
};

AnswerBuffers &answerBuffers()
{
    thread_local AnswerBuffers buffers;
    return buffers;
}

std::string errorElement(int code, const std::string &message)
{
    return "<Mirabold_Api_Error>" + element("message", message) + element("code", code) + "</Mirabold_Api_Error>";
}

std::string cookieValue(const std::string &header, const std::string &name)
{
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string item = header.substr(pos, end - pos);
        const size_t start = item.find_first_not_of(' ');
        item = start == std::string::npos ? std::string() : item.substr(start);
        if (item.compare(0, name.size() + 1, name + "=") == 0)
            return item.substr(name.size() + 1);
        pos = end + 1;
    }
    return std::string();
}

std::string regexEscape(const std::string &path)
{
    std::string out;
    for (const char c : path) {
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

void appendTagged(std::string &out, const char *name, const std::string &escaped)
{
    out += '<';
    out += name;
    out += '>';
    out += escaped;
    out += "</";
    out += name;
    out += '>';
}

} // namespace

std::string element(const std::string &name, const std::string &text)
{
    return "<" + name + ">" + util::xmlEscape(text) + "</" + name + ">";
}

std::string element(const std::string &name, int64_t value)
{
    return "<" + name + ">" + std::to_string(value) + "</" + name + ">";
}

void appendElement(std::string &out, const char *name, const std::string &text)
{
    out += '<';
    out += name;
    out += '>';
    util::appendXmlEscaped(out, text);
    out += "</";
    out += name;
    out += '>';
}

void appendElement(std::string &out, const char *name, int64_t value)
{
    appendTagged(out, name, std::to_string(value));
}

Call::Call(ServerContext &context, const httplib::Request &request, httplib::Response &response,
           const httplib::ContentReader *reader, std::string endpoint, uint64_t maxBody)
    : context(context)
    , request(request)
    , response(response)
    , endpoint(std::move(endpoint))
    , m_reader(reader)
    , m_maxBody(maxBody)
    , m_contentType(request.get_header_value("Content-Type"))
{ }

bool Call::readBody(const std::function<bool(const char *, size_t)> &sink)
{
    if (!m_reader || m_bodyConsumed)
        return true;
    m_bodyConsumed = true;
    // The library would route a multipart body through its own (slow)
    // parser; reading it as plain bytes needs the content type out of the way.
    if (request.is_multipart_form_data()) {
        auto &headers = const_cast<httplib::Request &>(request).headers;
        headers.erase("Content-Type");
        headers.emplace("Content-Type", "application/octet-stream");
    }
    bool sinkOk = true;
    uint64_t total = 0;
    const bool ok = (*m_reader)([&](const char *data, size_t size) {
        if (m_countBytes)
            context.stats().bytes(endpoint, size);
        total += size;
        sinkOk = total <= m_maxBody && sink(data, size);
        return sinkOk;
    });
    if (!ok || !sinkOk)
        closeAfterAnswer();
    return ok && sinkOk;
}

void Call::drain()
{
    readBody([](const char *, size_t) { return true; });
}

std::optional<uint64_t> Call::declaredLength() const
{
    const auto framing = GuardedServer::bodyFraming(request);
    if (!framing || framing->chunked)
        return std::nullopt;
    return framing->length;
}

void Call::skipBody()
{
    if (!m_reader || m_bodyConsumed)
        return;
    const auto length = declaredLength();
    if (length && *length <= limits::drainBytes)
        drain();
    else
        closeAfterAnswer();
}

void Call::closeAfterAnswer()
{
    m_bodyConsumed = true; // what is left stays unread
    response.set_header("Connection", "close");
    if (Connection *connection = Connection::current())
        connection->closeAfterAnswer();
}

void Call::answer(const std::string &dataXml)
{
    response.status = 200;
    // Built in the kept buffer. A large answer is swapped in, and
    // compressAnswer takes the buffer back; a small one is copied.
    constexpr size_t smallAnswerBytes = 64 * 1024;
    std::string &xml = answerBuffers().xml;
    writeEnvelope(xml, 1, std::string(), dataXml);
    if (xml.size() > smallAnswerBytes)
        response.body.swap(xml);
    else
        response.body = xml;
    response.headers.erase("Content-Type");
    response.set_header("Content-Type", "text/xml; charset=utf-8");
}

void Call::answerCheck(bool accepted, const std::string &message)
{
    response.status = 200;
    response.set_content(envelope(1, std::string(), accepted ? "1" : "0", &message), "text/xml; charset=utf-8");
}

void Call::fail(int code, const std::string &message)
{
    response.status = 200;
    response.set_content(envelope(0, errorElement(code, message), std::string()), "text/xml; charset=utf-8");
}

void Call::dropConnection(uint64_t afterBytes)
{
    // A connection closed before any answer is silently retried by HTTP
    // stacks; one closed in the middle of an answer is not. So the client
    // gets complete headers, a few bytes of the promised body, and the end.
    static const std::string partial = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                       "Content-Length: 4096\r\nConnection: close\r\n\r\n<?xml version=";
    Connection *connection = Connection::current();
    bool cut = false;
    uint64_t seen = 0;
    auto cutNow = [&] {
        if (cut)
            return;
        cut = true;
        m_countBytes = false;
        if (connection)
            connection->cutAnswer(partial);
    };
    if (afterBytes == 0)
        cutNow();
    // Bytes left unread would turn the close into a reset, which can
    // overtake the cut answer; the rest of the body is swallowed, uncounted.
    readBody([&](const char *, size_t size) {
        seen += size;
        if (seen >= afterBytes)
            cutNow();
        return true;
    });
    cutNow();
    response.set_header("Connection", "close");
}

bool Call::readForm()
{
    const auto length = declaredLength();
    if (length && *length > m_maxBody) {
        closeAfterAnswer();
        fail(errors::badParameter, "The request body is too large");
        return false;
    }
    std::string text;
    text.reserve(static_cast<size_t>(length.value_or(0)));
    if (!readBody([&](const char *data, size_t size) {
            text.append(data, size);
            return true;
        })) {
        fail(errors::badParameter, "The request body is too large or incomplete");
        return false;
    }
    auto form = util::Params::fromForm(text, limits::formFields);
    if (!form) {
        fail(errors::badParameter, "The request has more than " + std::to_string(limits::formFields) + " fields");
        return false;
    }
    params.addAll(std::move(*form));
    return true;
}

// Every text goes into answers sooner or later; what XML cannot carry is
// refused at the door.
bool Call::checkText()
{
    for (const auto &param : params.all()) {
        if (util::isValidText(param.first) && util::isValidText(param.second))
            continue;
        skipBody();
        fail(errors::badParameter,
             util::isValidText(param.first) ? "Parameter " + param.first + " is not valid UTF-8 text"
                                            : std::string("A parameter name is not valid UTF-8 text"));
        return false;
    }
    return true;
}

bool Call::faultReplacesAnswer() const
{
    if (!fault)
        return false;
    const std::string &k = fault->kind;
    return k == "busy" || k == "error" || k == "empty" || k == "invalid_xml" || k == "status_zero";
}

void Call::writeFaultAnswer()
{
    const std::string &k = fault->kind;
    response.status = 200;
    if (k == "busy") {
        fail(errors::busy, "The service is busy, please try again later");
    } else if (k == "error") {
        fail(static_cast<int>(fault->options["code"].asInt(errors::internal)),
             fault->options["message"].asString("Injected error"));
    } else if (k == "empty") {
        response.set_content(std::string(), "text/xml; charset=utf-8");
    } else if (k == "invalid_xml") {
        response.set_content("<response><status>1</status><data><broken></data>", "text/xml; charset=utf-8");
    } else if (k == "status_zero") {
        response.set_content(envelope(0, std::string(), std::string()), "text/xml; charset=utf-8");
    }
}

void Call::run(Body body, bool needsSession, const std::function<void(Call &)> &handler)
{
    runHandler(body, needsSession, handler);
    compressAnswer();
}

void Call::compressAnswer()
{
    // The library would compress at zlib's default level, which for a state
    // answer of a thousand files costs more than building it. Web servers
    // commonly compress dynamic answers at the fastest level; so do we, and
    // the library is told the client takes none, so that it sends the body
    // as it is. The request object is the library's own, not a const one.
    auto &headers = const_cast<httplib::Headers &>(request.headers);
    const auto accepted = headers.find("Accept-Encoding");
    if (accepted == headers.end())
        return;
    const bool gzip = accepted->second.find("gzip") != std::string::npos;
    headers.erase("Accept-Encoding");
    const std::string type = response.get_header_value("Content-Type");
    const bool compressible = type.compare(0, 5, "text/") == 0 || type == "application/json";
    if (!gzip || !compressible || response.body.empty() || !request.ranges.empty()
        || response.has_header("Content-Encoding"))
        return;
    AnswerBuffers &buffers = answerBuffers();
    z_stream &stream = buffers.stream;
    if (!buffers.streamReady) {
        // 16 over the window bits: a gzip wrapper.
        if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return;
        buffers.streamReady = true;
    } else if (deflateReset(&stream) != Z_OK) {
        return;
    }
    const size_t bound = deflateBound(&stream, static_cast<uLong>(response.body.size()));
    if (buffers.packed.size() < bound)
        buffers.packed.resize(bound);
    stream.next_in = reinterpret_cast<Bytef *>(&response.body[0]);
    stream.avail_in = static_cast<uInt>(response.body.size());
    stream.next_out = reinterpret_cast<Bytef *>(&buffers.packed[0]);
    stream.avail_out = static_cast<uInt>(buffers.packed.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        return;
    std::string compressed(buffers.packed, 0, stream.total_out);
    // A large answer's buffer is kept for the next one (a small answer was
    // copied out of it, and the buffer is still there).
    if (response.body.capacity() > buffers.xml.capacity())
        buffers.xml.swap(response.body);
    response.body = std::move(compressed);
    response.set_header("Content-Encoding", "gzip");
    buffers.trim();
}

std::string &Call::dataBuffer()
{
    std::string &data = answerBuffers().data;
    data.clear();
    return data;
}

void Call::runHandler(Body body, bool needsSession, const std::function<void(Call &)> &handler)
{
    context.stats().request(endpoint);
    fault = context.faults().take(endpoint);
    if (fault) {
        if (context.options().verbose)
            context.log("fault " + fault->kind + " on " + endpoint);
        if (fault->kind == "forget") {
            context.forgetState();
        } else if (fault->kind == "stall") {
            if (!context.pause(fault->options["ms"].asInt(1000)))
                return;
        } else if (fault->kind == "drop") {
            const uint64_t length = request.get_header_value<uint64_t>("Content-Length");
            const uint64_t limit = static_cast<uint64_t>(
                std::max<int64_t>(0, fault->options["after_bytes"].asInt(static_cast<int64_t>(length / 2))));
            dropConnection(limit);
            return;
        } else if (faultReplacesAnswer() && !fault->options["apply"].asBool()) {
            drain();
            writeFaultAnswer();
            return;
        }
    }

    // The session comes first: nobody unknown gets a body parsed.
    if (needsSession) {
        session.token = cookieValue(request.get_header_value("Cookie"), sessionCookie);
        const auto userId = context.storage().sessionUser(session.token);
        if (!userId) {
            skipBody();
            fail(errors::notLoggedIn, "You are not logged in");
            return;
        }
        session.userId = *userId;
    }

    for (const auto &param : request.params)
        params.add(param.first, param.second);
    if (body == Body::Form && !readForm())
        return;
    if (!checkText())
        return;

    try {
        handler(*this);
    } catch (const std::exception &e) {
        context.log(endpoint + ": " + e.what());
        fail(errors::internal, "Internal server error");
    }
    drain();
    if (faultReplacesAnswer())
        writeFaultAnswer();
}

void addRoute(GuardedServer &server, ServerContext &context, const std::string &method, const std::string &path,
              const std::string &endpoint, Body body, bool needsSession, CallHandler handler)
{
    uint64_t maxBody = 0;
    if (body == Body::Form)
        maxBody = endpoint == "login" ? limits::loginFormBytes : limits::formBytes;
    else if (body == Body::Streamed)
        maxBody = limits::chunkBytes + limits::multipartOverheadBytes;
    if (maxBody > 0)
        server.allowBody(method, path, maxBody, true);
    const std::string pattern = regexEscape(path);
    if (method == "GET") {
        server.Get(
            pattern,
            [&context, endpoint, body, needsSession, handler](const httplib::Request &req, httplib::Response &res) {
                Call(context, req, res, nullptr, endpoint, 0).run(body, needsSession, handler);
            });
    } else {
        server.Post(pattern,
                    [&context, endpoint, body, needsSession, handler, maxBody](
                        const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
                        Call(context, req, res, &reader, endpoint, maxBody).run(body, needsSession, handler);
                    });
    }
}
