/*
 * Moves bytes between a non-blocking socket, with or without TLS, and the HTTP library, turning
 * "would block" into a poll with a deadline. Incoming bytes pass through one block buffer: fill()
 * loads it and read() hands pieces out under the budget of the current phase. The owner calls
 * handshake() first when there is a TLS session, then waitForRequest() and startHead() for each
 * request; startBody() switches the phase once the head has been examined. Failed reads, a spent
 * head budget and a cut answer set m_closeAfterAnswer, which the serving loop checks between
 * requests.
 */
#include "connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One TLS record, so that a read takes what one record brings.
constexpr size_t readBlockBytes = 16 * 1024;

thread_local Connection *currentConnection = nullptr;

// A passed deadline gives 0, so poll() still looks once without waiting. The upper end, 24 hours
// or 86400000 ms, keeps the cast within an int: 30 days would be 2592000000 ms, which does not
// fit.
int remainingMs(Connection::Clock::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Connection::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

} // namespace

Connection::Connection(int fd, SSL *ssl, Endpoint remote, Endpoint local, Clock::duration readTimeout,
                       Clock::duration writeTimeout)
    : m_fd(fd)
    , m_ssl(ssl)
    , m_remote(std::move(remote))
    , m_local(std::move(local))
    , m_readTimeout(readTimeout)
    , m_writeTimeout(writeTimeout)
{ }

Connection::~Connection()
{
    // Without this, current() could return a dangling pointer on this thread.
    if (currentConnection == this)
        currentConnection = nullptr;
    // The session is owned here, the descriptor is not: GuardedServer::release() closes it
    // afterwards.
    if (m_ssl)
        SSL_free(m_ssl);
}

Connection *Connection::current()
{
    return currentConnection;
}

void Connection::makeCurrent(bool current)
{
    currentConnection = current ? this : nullptr;
}

bool Connection::waitFor(short events, Clock::time_point deadline) const
{
    pollfd p {};
    p.fd = m_fd;
    p.events = events;
    for (;;) {
        // Worked out anew in each round, so that signals interrupting poll() do not stretch the
        // wait past the deadline.
        const int timeout = remainingMs(deadline);
        const int n = ::poll(&p, 1, timeout);
        if (n > 0)
            return true; // readiness, hang-up or error: the next call tells
        if (n == 0 || errno != EINTR)
            return false;
    }
}

bool Connection::handshake(Clock::time_point deadline)
{
    for (;;) {
        // SSL_get_error() also looks at the thread's error queue, so a stale entry could turn a
        // plain "want read" into a failure. The same holds before the other SSL calls.
        ERR_clear_error();
        const int result = SSL_accept(m_ssl);
        if (result == 1)
            return true;
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ) {
            if (!waitFor(POLLIN, deadline))
                return false;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
}

// poll() sees only the socket. Bytes already in m_buffer, or decrypted and held by OpenSSL, would
// be missed, and a wait could time out with a request at hand.
bool Connection::buffered() const
{
    return m_begin < m_end || (m_ssl && SSL_pending(m_ssl) > 0);
}

bool Connection::waitForRequest(Clock::time_point deadline)
{
    return buffered() || waitFor(POLLIN, deadline);
}

// m_begin and m_end stay as they are: bytes read ahead during the previous request may already be
// the start of this head.
void Connection::startHead(Clock::time_point deadline, size_t maxBytes)
{
    m_phase = Phase::Head;
    m_headDeadline = deadline;
    m_headLeft = maxBytes;
    m_bodyLeft = 0;
    m_bodyMayGoOn = false;
}

void Connection::startBody(uint64_t maxBytes, bool mayGoOn)
{
    m_phase = Phase::Body;
    m_bodyLeft = maxBytes;
    m_bodyMayGoOn = mayGoOn;
}

// Overwrites the buffer from its start, so it may be called only when m_begin equals m_end.
// Returns the byte count, 0 when the peer ended the stream in order, and -1 on an error or a
// passed deadline.
ssize_t Connection::fill(Clock::time_point deadline)
{
    // Allocated on the first read, so a connection that never sends anything costs no block.
    if (m_buffer.empty())
        m_buffer.resize(readBlockBytes);
    for (;;) {
        if (m_ssl) {
            ERR_clear_error();
            const int n = SSL_read(m_ssl, m_buffer.data(), static_cast<int>(m_buffer.size()));
            if (n > 0) {
                m_begin = 0;
                m_end = static_cast<size_t>(n);
                return n;
            }
            const int error = SSL_get_error(m_ssl, n);
            if (error == SSL_ERROR_WANT_READ) {
                if (!waitFor(POLLIN, deadline))
                    return -1;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(POLLOUT, deadline))
                    return -1;
            } else {
                // Only a TLS close notice counts as an orderly end; a stream that stops without
                // one is an error.
                return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
            }
        } else {
            const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
            if (n > 0) {
                m_begin = 0;
                m_end = static_cast<size_t>(n);
                return n;
            }
            if (n == 0)
                return 0;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            if (!waitFor(POLLIN, deadline))
                return -1;
        }
    }
}

ssize_t Connection::read(char *ptr, size_t size)
{
    size_t allowed = size;
    Clock::time_point deadline;
    if (m_phase == Phase::Head) {
        // The library reads a head line by line with no bound of its own.
        if (m_headLeft == 0) {
            m_closeAfterAnswer = true;
            return -1;
        }
        allowed = std::min(allowed, m_headLeft);
        deadline = m_headDeadline;
    } else {
        if (m_bodyLeft == 0) {
            // Whatever follows is not this request's to read.
            if (m_bodyMayGoOn)
                m_closeAfterAnswer = true;
            return 0;
        }
        allowed = static_cast<size_t>(std::min<uint64_t>(allowed, m_bodyLeft));
        // Each body read gets a fresh timeout, whereas the head's deadline is fixed for all its
        // reads together.
        deadline = Clock::now() + m_readTimeout;
    }
    if (m_begin == m_end) {
        const ssize_t n = fill(deadline);
        if (n <= 0) {
            m_closeAfterAnswer = true;
            return n;
        }
    }
    // Takes the smallest of request, budget and buffer. With size 4096, m_bodyLeft 100 and 300
    // bytes buffered, 100 are copied and the other 200 wait for the next head.
    const size_t n = std::min(allowed, m_end - m_begin);
    std::memcpy(ptr, m_buffer.data() + m_begin, n);
    m_begin += n;
    if (m_phase == Phase::Head)
        m_headLeft -= n;
    else
        m_bodyLeft -= n;
    return static_cast<ssize_t>(n);
}

// All or nothing for the caller: the result is size or -1, even if part of the bytes went out
// before a failure. One deadline covers the whole call, however many pieces it takes.
ssize_t Connection::write(const char *ptr, size_t size)
{
    if (m_cut)
        return -1;
    const Clock::time_point deadline = Clock::now() + m_writeTimeout;
    size_t done = 0;
    while (done < size) {
        bool ready = true;
        if (m_ssl) {
            ERR_clear_error();
            // SSL_write() takes an int length. After a wait, done is unchanged, so the same bytes
            // and length are offered again, as OpenSSL requires of a retry.
            const int chunk = static_cast<int>(std::min<size_t>(size - done, 1 << 30));
            const int n = SSL_write(m_ssl, ptr + done, chunk);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            const int error = SSL_get_error(m_ssl, n);
            if (error == SSL_ERROR_WANT_WRITE)
                ready = waitFor(POLLOUT, deadline);
            else if (error == SSL_ERROR_WANT_READ)
                ready = waitFor(POLLIN, deadline);
            else
                return -1;
        } else {
            // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE that would
            // end the process.
            const ssize_t n = ::send(m_fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return -1;
            ready = waitFor(POLLOUT, deadline);
        }
        if (!ready)
            return -1;
    }
    return static_cast<ssize_t>(size);
}

bool Connection::is_readable() const
{
    return buffered() || waitFor(POLLIN, Clock::now() + m_readTimeout);
}

bool Connection::is_writable() const
{
    return !m_cut && waitFor(POLLOUT, Clock::now() + m_writeTimeout);
}

void Connection::get_remote_ip_and_port(std::string &ip, int &port) const
{
    ip = m_remote.ip;
    port = m_remote.port;
}

void Connection::get_local_ip_and_port(std::string &ip, int &port) const
{
    ip = m_local.ip;
    port = m_local.port;
}

void Connection::cutAnswer(const std::string &bytes)
{
    // Must come before m_cut is set, since write() refuses everything afterwards. m_cut also keeps
    // finish() from sending a close notice, which would make the broken answer look complete.
    write(bytes.data(), bytes.size());
    m_cut = true;
    m_closeAfterAnswer = true;
    ::shutdown(m_fd, SHUT_WR);
}

void Connection::finish(bool linger, Clock::duration lingerTime, uint64_t lingerBytes)
{
    if (linger) {
        // Both directions stay open meanwhile: HTTP stacks that see the
        // close while still sending report a failure instead of the answer.
        const Clock::time_point deadline = Clock::now() + lingerTime;
        std::vector<char> scratch(readBlockBytes);
        uint64_t dropped = 0;
        // The byte limit is checked before each read, so the total can pass it by up to one block.
        // The deadline is fixed, so a peer that trickles bytes cannot prolong the loop.
        while (dropped < lingerBytes && waitFor(POLLIN, deadline)) {
            const ssize_t n = ::recv(m_fd, scratch.data(), scratch.size(), 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                break;
            dropped += n > 0 ? static_cast<uint64_t>(n) : 0;
        }
    }
    if (m_ssl && !m_cut) {
        ERR_clear_error();
        SSL_shutdown(m_ssl); // a close notice if it goes out at once; no waiting
    }
}
