// One accepted connection as the HTTP library reads and writes it: the
// socket (with TLS when the server has a certificate), read ahead in blocks.
// It keeps the time and size limits the library has no settings for: the
// TLS handshake and each request head must arrive before a deadline and
// within a byte budget, and a request body is cut where its route's limit
// ends. Handlers reach the connection they run on through current().
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

typedef struct ssl_st SSL;

class Connection final : public httplib::Stream
{
public:
    using Clock = std::chrono::steady_clock;

    struct Endpoint
    {
        std::string ip;
        int port = -1;
    };

    // Takes the socket (non-blocking) and the TLS session, if any.
    Connection(int fd, SSL *ssl, Endpoint remote, Endpoint local, Clock::duration readTimeout,
               Clock::duration writeTimeout);
    ~Connection() override;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The connection the calling thread serves, or null.
    static Connection *current();
    void makeCurrent(bool current);

    SSL *ssl() const { return m_ssl; }
    bool handshake(Clock::time_point deadline);

    // Whether bytes of a next request arrive before the deadline.
    bool waitForRequest(Clock::time_point deadline);
    void startHead(Clock::time_point deadline, size_t maxBytes);
    bool inHead() const { return m_phase == Phase::Head; }
    // The head is complete; the library may read at most maxBytes of body.
    // A body that may go on beyond them (chunked) closes the connection
    // when it does.
    void startBody(uint64_t maxBytes, bool mayGoOn);

    // The connection ends once the answer is written.
    void closeAfterAnswer() { m_closeAfterAnswer = true; }
    bool closing() const { return m_closeAfterAnswer; }
    // Writes the bytes and closes the sending side at once: the peer gets a
    // broken answer. Reading goes on.
    void cutAnswer(const std::string &bytes);

    // Ends the session. With linger, what the peer still sends (a refused
    // body) is read and thrown away for a while first, so that it gets to
    // read the answer instead of a reset.
    void finish(bool linger, Clock::duration lingerTime, uint64_t lingerBytes);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    int socket() const override { return m_fd; }

private:
    enum class Phase { Head, Body };

    bool waitFor(short events, Clock::time_point deadline) const;
    ssize_t fill(Clock::time_point deadline);
    bool buffered() const;

    int m_fd;
    SSL *m_ssl;
    Endpoint m_remote;
    Endpoint m_local;
    Clock::duration m_readTimeout;
    Clock::duration m_writeTimeout;

    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;

    Phase m_phase = Phase::Head;
    Clock::time_point m_headDeadline;
    size_t m_headLeft = 0;
    uint64_t m_bodyLeft = 0;
    bool m_bodyMayGoOn = false;
    bool m_closeAfterAnswer = false;
    bool m_cut = false;
};
