/*
 * Accepts connections and serves each on a detached thread, with limits on their number, their
 * heads and their bodies. A connection goes from serve() through admit() and run() to
 * serveConnection(), where the library parses each request and calls back into beforeRouting(),
 * which decides how much body may be read. m_mutex guards m_open and m_perPeer; release() empties
 * them again, and serve() returns only when m_open is empty. The certificate, the body rules and
 * the answer-all handler are read by connection threads without a lock, so they have to be set
 * before serve() starts.
 */
#include "guardedserver.h"

#include "connection.h"
#include "util.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int listenBacklog = 512;
// A chunked body carries its framing on top of its bytes.
constexpr uint64_t chunkedFramingBytes = 64 * 1024;

// The numeric flags avoid name lookups, which could hold up the accept loop. On failure the
// endpoint keeps its defaults, an empty address and port -1.
Connection::Endpoint endpointOf(const sockaddr_storage &address, socklen_t length)
{
    Connection::Endpoint endpoint;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&address), length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV)
        == 0) {
        endpoint.ip = host;
        endpoint.port = static_cast<int>(util::parseInt(service).value_or(-1));
    }
    return endpoint;
}

// Freed memory stays with the allocator's per-thread arenas, bits of it
// pinned by live blocks; after a burst of connections that is megabytes.
// Each ending connection hands it back, at most once a second.
void giveBackMemory()
{
    static std::atomic<int64_t> lastMs { 0 };
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    int64_t last = lastMs;
    // The exchange lets one thread through. If lastMs is 5000 and two threads arrive at 6100, both
    // see 1100 ms gone, but only one swaps in 6100; the other finds the value changed and skips
    // the trim.
    if (now - last >= 1000 && lastMs.compare_exchange_strong(last, now))
        ::malloc_trim(0);
}

std::string trimmed(const std::string &text)
{
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

} // namespace

std::optional<GuardedServer::BodyFraming> GuardedServer::bodyFraming(const httplib::Request &request)
{
    BodyFraming framing;
    const size_t lengths = request.get_header_value_count("Content-Length");
    const size_t codings = request.get_header_value_count("Transfer-Encoding");
    // A length next to a transfer coding is refused, not ranked, because two readers could then
    // disagree on where the body ends and the next request begins.
    if (codings > 0) {
        if (lengths > 0 || codings > 1
            || util::toLower(trimmed(request.get_header_value("Transfer-Encoding"))) != "chunked")
            return std::nullopt;
        framing.chunked = true;
        return framing;
    }
    if (lengths > 1)
        return std::nullopt;
    if (lengths == 1) {
        const std::string text = trimmed(request.get_header_value("Content-Length"));
        // The digit check comes first so that a sign never reaches the parser; a negative number
        // would become a huge length in the unsigned cast below.
        const auto length
            = text.find_first_not_of("0123456789") == std::string::npos ? util::parseInt(text) : std::nullopt;
        if (!length)
            return std::nullopt;
        framing.length = static_cast<uint64_t>(*length);
    }
    return framing;
}

GuardedServer::GuardedServer(ConnectionLimits limits)
    : m_limits(limits)
{
    // The library calls this after parsing the head and before reading a body, which is the moment
    // the connection must switch from the head budget to the body budget.
    set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        return beforeRouting(request, response);
    });
}

GuardedServer::~GuardedServer()
{
    if (m_tls)
        SSL_CTX_free(m_tls);
}

bool GuardedServer::useCertificate(const std::string &certificateFile, const std::string &keyFile, std::string *error)
{
    SSL_CTX *tls = SSL_CTX_new(TLS_server_method());
    // The checks stop at the first failure, so a null context is not used. The new context is
    // complete before it replaces m_tls; after a failure the previous one stays in use.
    const bool ok = tls && SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION) == 1
        && SSL_CTX_use_certificate_chain_file(tls, certificateFile.c_str()) == 1
        && SSL_CTX_use_PrivateKey_file(tls, keyFile.c_str(), SSL_FILETYPE_PEM) == 1
        && SSL_CTX_check_private_key(tls) == 1;
    if (!ok) {
        if (error)
            *error = "cannot load the server certificate";
        SSL_CTX_free(tls);
        return false;
    }
    SSL_CTX_set_options(tls, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // Lets a repeated SSL_write() pass the same bytes from a different address.
    SSL_CTX_set_mode(tls, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (m_tls)
        SSL_CTX_free(m_tls);
    m_tls = tls;
    return true;
}

void GuardedServer::allowBody(const std::string &method, const std::string &path, uint64_t maxBytes, bool routeChecks)
{
    // Looked up by exact method and path, so a route pattern would not match here. A second call
    // for the same pair replaces the first rule.
    m_bodyRules[method + " " + path] = BodyRule { maxBytes, routeChecks };
}

void GuardedServer::answerAll(Handler handler)
{
    m_answerAll = std::move(handler);
}

httplib::Server::HandlerResponse GuardedServer::beforeRouting(const httplib::Request &request,
                                                              httplib::Response &response)
{
    Connection *connection = Connection::current();
    // The body stays unread: the connection closes after the answer.
    auto refuse = [&](int status) {
        response.status = status;
        response.set_header("Connection", "close");
        if (connection) {
            // Leaving the head phase matters: serveConnection() lingers only for a connection that
            // is closing and no longer in its head.
            connection->startBody(0, false);
            connection->closeAfterAnswer();
        }
        return HandlerResponse::Handled;
    };
    const auto framing = bodyFraming(request);
    if (!framing)
        return refuse(400);
    const bool hasBody = framing->chunked || framing->length > 0;
    uint64_t readable = 0;
    if (hasBody) {
        // With an answer-all handler the rules are ignored and a body gets 413; otherwise a body
        // without a rule gets 404.
        const auto rule = m_answerAll ? m_bodyRules.end() : m_bodyRules.find(request.method + " " + request.path);
        if (rule == m_bodyRules.end())
            return refuse(m_answerAll ? 413 : 404);
        const BodyRule &r = rule->second;
        if (!r.routeChecks && !framing->chunked && framing->length > r.maxBytes)
            return refuse(413);
        // A chunked body has no declared size, so its raw bytes get a budget with room for
        // framing: a rule of 1048576 bytes allows 2 * 1048576 + 65536 = 2162688.
        readable = framing->chunked ? 2 * r.maxBytes + chunkedFramingBytes : std::min(framing->length, r.maxBytes);
    }
    // Needed for requests without a body too. Otherwise the connection would still count as in its
    // head, and serveConnection() would end it after the answer.
    if (connection)
        connection->startBody(readable, framing->chunked);
    if (m_answerAll) {
        m_answerAll(request, response);
        return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
}

bool GuardedServer::bind(const std::string &host, int *port)
{
    if (*port == 0)
        *port = bind_to_any_port(host);
    else if (!bind_to_port(host, *port))
        *port = -1;
    if (*port <= 0)
        return false;
    // The library listens with a tiny backlog; a burst of connections would
    // wait for SYN retries.
    ::listen(svr_sock_, listenBacklog);
    return true;
}

void GuardedServer::serve()
{
    for (;;) {
        // Read anew in each round because stopServing() swaps in an invalid socket from another
        // thread.
        const int listener = svr_sock_;
        if (listener < 0)
            break;
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        const int fd
            = ::accept4(listener, reinterpret_cast<sockaddr *>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors or memory, accept would fail again at once while the connection
            // stays queued; the pause keeps this from spinning until others end.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            break; // the listening socket was closed
        }
        const Connection::Endpoint peer = endpointOf(address, length);
        admit(fd, peer.ip, peer.port);
    }
    // The detached threads use this object, so returning earlier would let the caller destroy it
    // under them.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released.wait(lock, [this] { return m_open.empty(); });
}

void GuardedServer::stopServing()
{
    // Set before the mutex is taken below. A connection being admitted either is in m_open already
    // and gets shut down, or sees the flag and is refused.
    m_stopping = true;
    const int listener = svr_sock_.exchange(INVALID_SOCKET);
    if (listener >= 0) {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
    }
    // Blocked reads and writes return at once.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const int fd : m_open)
        ::shutdown(fd, SHUT_RDWR);
}

void GuardedServer::admit(int fd, const std::string &peer, int peerPort)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The lookup creates a zero entry for a new peer, which the refusal path removes again so
        // that refused addresses do not pile up.
        size_t &fromPeer = m_perPeer[peer];
        if (m_stopping || m_open.size() >= m_limits.maxConnections || fromPeer >= m_limits.maxConnectionsPerPeer) {
            if (fromPeer == 0)
                m_perPeer.erase(peer);
            ::close(fd);
            return;
        }
        ++fromPeer;
        m_open.insert(fd);
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    try {
        std::thread([this, fd, peer, peerPort, accepted = Clock::now()] {
            run(fd, peer, peerPort, accepted);
        }).detach();
    } catch (const std::system_error &) {
        // No thread took over, so the counts and the descriptor are given back here.
        release(fd, peer);
    }
}

void GuardedServer::release(int fd, const std::string &peer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Removed before the close: once closed, the number may be reused, and stopServing() could
        // shut down a stranger's descriptor.
        m_open.erase(fd);
        auto it = m_perPeer.find(peer);
        if (it != m_perPeer.end() && --it->second == 0)
            m_perPeer.erase(it);
        // Notified under the lock, as serve() may return and the server be destroyed once it is
        // released. What follows touches no members.
        m_released.notify_all();
    }
    ::close(fd);
    giveBackMemory();
}

void GuardedServer::run(int fd, std::string peer, int peerPort, Clock::time_point accepted)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    Connection::Endpoint local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        local = endpointOf(address, length);
    SSL *ssl = nullptr;
    if (m_tls) {
        ssl = SSL_new(m_tls);
        if (ssl && SSL_set_fd(ssl, fd) != 1) {
            SSL_free(ssl);
            ssl = nullptr;
        }
    }
    // If a certificate is set but no session could be made, the connection is dropped, not served
    // in plain text. The inner scope frees the session before release() closes its descriptor.
    if (!m_tls || ssl) {
        Connection connection(fd, ssl, { peer, peerPort }, local,
                              std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_),
                              std::chrono::seconds(write_timeout_sec_)
                                  + std::chrono::microseconds(write_timeout_usec_));
        connection.makeCurrent(true);
        serveConnection(connection, accepted);
        connection.makeCurrent(false);
    }
    // OpenSSL keeps an error queue per thread; this one ends now.
    ERR_clear_error();
    release(fd, peer);
}

void GuardedServer::serveConnection(Connection &connection, Clock::time_point accepted)
{
    // One deadline for handshake and first head: with 5000 ms, a handshake of 3000 ms leaves 2000
    // ms for the head.
    const Clock::time_point firstHeadDeadline = accepted + m_limits.headTimeout;
    if (connection.ssl() && !connection.handshake(firstHeadDeadline)) {
        connection.finish(false, m_limits.lingerTime, m_limits.lingerBytes);
        return;
    }
    const std::function<void(httplib::Request &)> setup
        = [&connection](httplib::Request &request) { request.ssl = connection.ssl(); };
    bool linger = false;
    bool first = true;
    // At least one request is served even if the library's count is 0. The last round tells the
    // library to close, through left == 1.
    for (size_t left = std::max<size_t>(1, keep_alive_max_count_); left > 0 && !m_stopping; --left) {
        const Clock::time_point idleUntil
            = first ? firstHeadDeadline : Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        if (!connection.waitForRequest(idleUntil))
            break;
        connection.startHead(first ? firstHeadDeadline : Clock::now() + m_limits.headTimeout, m_limits.maxHeadBytes);
        first = false;
        bool closedByPeer = false;
        const bool answered = process_request(connection, left == 1, closedByPeer, setup);
        // A head the library could not take leaves the stream in an
        // unknown place; nothing more is read from it.
        if (!answered || closedByPeer || connection.closing() || connection.inHead()) {
            // Lingering is for answered requests whose connection must close, such as a refused
            // body still being sent.
            linger = answered && connection.closing() && !connection.inHead();
            break;
        }
    }
    connection.finish(linger, m_limits.lingerTime, m_limits.lingerBytes);
}
