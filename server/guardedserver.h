// The HTTP library's server with connections handled by us, because the
// library has no bound for the time and size of a request head, no cap per
// peer, and reads any body a request declares. Each accepted connection gets
// a thread of its own, so that idle or slow peers hold only themselves up;
// the number of connections is capped in all and per peer address. A
// request's head is checked before any body byte is read: a route takes a
// body only up to the size it allows, anything else is refused and the
// connection closed. The library's settings still apply: read and write
// timeouts (per operation), keep-alive timeout and request count.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class Connection;
typedef struct ssl_ctx_st SSL_CTX;

struct ConnectionLimits
{
    size_t maxConnections = 512;
    // Loopback is one address for every local program: the client with its
    // 20 API and its chunk connections, test suites running many clients.
    size_t maxConnectionsPerPeer = 256;
    // From accept to a complete first request head (TLS handshake
    // included), and from the first byte of any later head to its end.
    std::chrono::milliseconds headTimeout { 5000 };
    size_t maxHeadBytes = 64 * 1024;
    // How long and how much of a refused body is read and dropped before
    // the close, so that the peer gets to read the answer.
    std::chrono::milliseconds lingerTime { 2000 };
    uint64_t lingerBytes = 4 * 1024 * 1024;
};

class GuardedServer final : public httplib::Server
{
public:
    // How the request says its body ends.
    struct BodyFraming
    {
        bool chunked = false;
        uint64_t length = 0; // Content-Length, 0 without one
    };
    // Nothing for framings that cannot be trusted: several or malformed
    // lengths, a length with a transfer coding, codings other than chunked.
    static std::optional<BodyFraming> bodyFraming(const httplib::Request &request);

    explicit GuardedServer(ConnectionLimits limits = ConnectionLimits());
    ~GuardedServer() override;
    GuardedServer(const GuardedServer &) = delete;
    GuardedServer &operator=(const GuardedServer &) = delete;

    // Serves HTTPS with this certificate (and chain) and key.
    bool useCertificate(const std::string &certificateFile, const std::string &keyFile, std::string *error);

    // The route takes a body of up to maxBytes. Routes without one take
    // none. routeChecks: the route's handler reads the body itself and
    // refuses a too large one with an answer of its own.
    void allowBody(const std::string &method, const std::string &path, uint64_t maxBytes, bool routeChecks = false);
    // Every request, whatever its method and path, is answered by the
    // handler; none may carry a body.
    void answerAll(Handler handler);

    // Port 0 picks a free one.
    bool bind(const std::string &host, int *port);
    // Accepts connections until stopServing(), then waits for the open ones
    // to end.
    void serve();
    void stopServing();

private:
    struct BodyRule
    {
        uint64_t maxBytes = 0;
        bool routeChecks = false;
    };

    HandlerResponse beforeRouting(const httplib::Request &request, httplib::Response &response);
    void admit(int fd, const std::string &peer, int peerPort);
    void run(int fd, std::string peer, int peerPort, std::chrono::steady_clock::time_point accepted);
    void serveConnection(Connection &connection, std::chrono::steady_clock::time_point accepted);
    void release(int fd, const std::string &peer);

    const ConnectionLimits m_limits;
    SSL_CTX *m_tls = nullptr;
    std::map<std::string, BodyRule> m_bodyRules; // by "METHOD path"
    Handler m_answerAll;

    std::mutex m_mutex;
    std::condition_variable m_released;
    std::set<int> m_open;
    std::map<std::string, size_t> m_perPeer;
    std::atomic<bool> m_stopping { false };
};
