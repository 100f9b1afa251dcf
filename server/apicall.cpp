#include "apicall.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

const char sessionCookie[] = "MIRABOLD_SESSION";

namespace {

constexpr size_t maxFormBytes = 16 * 1024 * 1024;

std::string envelope(int status, const std::string &errorsXml, const std::string &dataXml,
                     const std::string *message = nullptr)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>";
    out += element("status", status);
    out += errorsXml.empty() ? "<errors/>" : "<errors>" + errorsXml + "</errors>";
    out += dataXml.empty() ? "<data/>" : "<data>" + dataXml + "</data>";
    if (message)
        out += element("message", *message);
    out += "</response>\n";
    return out;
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

int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

// The socket of a plain-HTTP request: the one with the request's two ports.
int findSocket(int localPort, int remotePort)
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (dirent *entry = ::readdir(dir)) {
        const auto fd = util::parseInt(entry->d_name);
        if (!fd)
            continue;
        sockaddr_storage local {};
        sockaddr_storage peer {};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (::getsockname(static_cast<int>(*fd), reinterpret_cast<sockaddr *>(&local), &localLength) == 0
            && ::getpeername(static_cast<int>(*fd), reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0
            && portOf(local) == localPort && portOf(peer) == remotePort) {
            found = static_cast<int>(*fd);
            break;
        }
    }
    ::closedir(dir);
    return found;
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

} // namespace

std::string element(const std::string &name, const std::string &text)
{
    return "<" + name + ">" + util::xmlEscape(text) + "</" + name + ">";
}

std::string element(const std::string &name, int64_t value)
{
    return "<" + name + ">" + std::to_string(value) + "</" + name + ">";
}

Call::Call(ServerContext &context, const httplib::Request &request, httplib::Response &response,
           const httplib::ContentReader *reader, std::string endpoint)
    : context(context)
    , request(request)
    , response(response)
    , endpoint(std::move(endpoint))
    , m_reader(reader)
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
    const bool ok = (*m_reader)([&](const char *data, size_t size) {
        if (m_countBytes)
            context.stats().bytes(endpoint, size);
        sinkOk = sink(data, size);
        return sinkOk;
    });
    return ok && sinkOk;
}

void Call::drain()
{
    readBody([](const char *, size_t) { return true; });
}

void Call::answer(const std::string &dataXml)
{
    response.status = 200;
    response.set_content(envelope(1, std::string(), dataXml), "text/xml; charset=utf-8");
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

int Call::sendCutAnswer()
{
    // A connection closed before any answer is silently retried by HTTP
    // stacks; one closed in the middle of an answer is not. So the client
    // gets complete headers, a few bytes of the promised body, and the end.
    static const std::string partial = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                       "Content-Length: 4096\r\nConnection: close\r\n\r\n<?xml version=";
    int fd = -1;
    if (request.ssl) {
        auto *ssl = const_cast<SSL *>(request.ssl);
        SSL_write(ssl, partial.data(), static_cast<int>(partial.size()));
        fd = SSL_get_fd(ssl);
    } else {
        fd = findSocket(request.local_port, request.remote_port);
        if (fd >= 0 && ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL) < 0)
            fd = -1;
    }
    if (fd >= 0)
        ::shutdown(fd, SHUT_WR);
    return fd;
}

void Call::dropConnection(uint64_t afterBytes)
{
    int fd = -1;
    bool cut = false;
    uint64_t seen = 0;
    auto cutNow = [&] {
        if (cut)
            return;
        cut = true;
        m_countBytes = false;
        fd = sendCutAnswer();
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
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    response.set_header("Connection", "close");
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

    for (const auto &param : request.params)
        params.add(param.first, param.second);
    if (body == Body::Form) {
        std::string text;
        const bool ok = readBody([&](const char *data, size_t size) {
            if (text.size() + size > maxFormBytes)
                return false;
            text.append(data, size);
            return true;
        });
        if (!ok) {
            response.set_header("Connection", "close");
            fail(errors::badParameter, "The request body is too large or incomplete");
            return;
        }
        const util::Params form = util::Params::fromForm(text);
        for (const auto &param : form.all())
            params.add(param.first, param.second);
    }

    if (needsSession) {
        session.token = cookieValue(request.get_header_value("Cookie"), sessionCookie);
        const auto userId = context.storage().sessionUser(session.token);
        if (!userId) {
            drain();
            fail(errors::notLoggedIn, "You are not logged in");
            return;
        }
        session.userId = *userId;
    }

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

void addRoute(httplib::Server &server, ServerContext &context, const std::string &method, const std::string &path,
              const std::string &endpoint, Body body, bool needsSession, CallHandler handler)
{
    const std::string pattern = regexEscape(path);
    if (method == "GET") {
        server.Get(
            pattern,
            [&context, endpoint, body, needsSession, handler](const httplib::Request &req, httplib::Response &res) {
                Call(context, req, res, nullptr, endpoint).run(body, needsSession, handler);
            });
    } else {
        server.Post(pattern,
                    [&context, endpoint, body, needsSession, handler](
                        const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
                        Call(context, req, res, &reader, endpoint).run(body, needsSession, handler);
                    });
    }
}
