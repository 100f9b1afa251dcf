/*
 * Carries out one HTTP/1.1 GET or POST on a single socket and presents it as a QNetworkReply. The
 * constructor builds the whole request head, and start, run from the event loop, takes a pooled
 * connection or opens a new one. Socket signals then drive two paths: writeMore feeds head and
 * body out, while onReadyRead collects input for parseHead and parseBody. An attempt ends in
 * complete or fail, which both let go of the socket before they report, or in one retry on a new
 * connection. The answer is held in memory and becomes readable only after the reply is finished.
 */
#include "directhttpreply.h"

#include "httpconnectionpool.h"

#include <QAuthenticator>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTimer>

#include <cstring>

#include <zlib.h>

namespace mirabold::core::network {

namespace {

// Large pieces keep the per-piece cost (a wake-up, a TLS flush) small; the
// high-water mark keeps progress honest and memory bounded.
constexpr qint64 kPieceSize = 256 * 1024;
constexpr qint64 kHighWater = 1024 * 1024;
// An answer head beyond this is not an answer of the service.
constexpr int kMaximumHeadSize = 64 * 1024;

// Maps socket errors to the codes that callers of QNetworkReply expect. Codes without a case, such
// as NetworkError, become UnknownNetworkError.
QNetworkReply::NetworkError errorFromSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// The access manager's codes for HTTP error statuses.
QNetworkReply::NetworkError errorFromStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // For codes without a case of their own: 502 gives UnknownServerError and 422 gives
        // UnknownContentError. complete asks only for statuses from 400 up.
        return status >= 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// The port in the URL, or the scheme's default. It is used both for the pool key and for
// connecting, so a URL with an explicit 443 and one without a port share the same https endpoint.
quint16 portOf(const QUrl &url)
{
    return quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

QByteArray hostHeader(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}

} // namespace

DirectHttpReply::DirectHttpReply(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &body)
    : DirectHttpReply(manager, request, QNetworkAccessManager::PostOperation, body)
{ }

DirectHttpReply::DirectHttpReply(QNetworkAccessManager *manager, const QNetworkRequest &request)
    : DirectHttpReply(manager, request, QNetworkAccessManager::GetOperation, QByteArray())
{ }

// Both public constructors end here. Head and body are kept as members for the whole life of the
// reply, because a retry after a dead pooled connection sends them again from the start.
DirectHttpReply::DirectHttpReply(QNetworkAccessManager *manager, const QNetworkRequest &request,
                                 QNetworkAccessManager::Operation operation, const QByteArray &body)
    : QNetworkReply(manager)
    , m_manager(manager)
    , m_body(body)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // Unbuffered, so that reads go straight to readData and QIODevice keeps no second copy of the
    // answer.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    const bool post = operation == QNetworkAccessManager::PostOperation;

    const QUrl url = request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();

    m_head = (post ? "POST " : "GET ") + target + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\n";
    const QList<QByteArray> names = request.rawHeaderList();
    for (const QByteArray &name : names) {
        // These two are written further down from the real body size and the reuse policy; a copy
        // from the caller would put them in the head twice.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0
            || name.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        m_head += name + ": " + request.rawHeader(name) + "\r\n";
    }
    // Only a fallback: with a raw Content-Type the loop above has already written the line.
    if (!request.hasRawHeader("Content-Type") && request.header(QNetworkRequest::ContentTypeHeader).isValid())
        m_head += "Content-Type: " + request.header(QNetworkRequest::ContentTypeHeader).toByteArray() + "\r\n";
    // Cookies are read from the jar when the reply is constructed, not when it is sent, so cookies
    // stored between the two do not reach this request.
    if (QNetworkCookieJar *jar = manager->cookieJar()) {
        QByteArray cookies;
        const QList<QNetworkCookie> list = jar->cookiesForUrl(url);
        for (const QNetworkCookie &cookie : list) {
            if (!cookies.isEmpty())
                cookies += "; ";
            cookies += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        if (!cookies.isEmpty())
            m_head += "Cookie: " + cookies + "\r\n";
    }
    // As the access manager does: a compressed answer unless the caller
    // asked for something else.
    if (!post && !request.hasRawHeader("Accept-Encoding")) {
        m_head += "Accept-Encoding: gzip, deflate\r\n";
        // Decoding is tied to having asked for it. When the caller set Accept-Encoding, or for a
        // POST, the body is handed over as it was received.
        m_decode = true;
    }
    // Written for an empty body too, as "Content-Length: 0", so the server knows that no body
    // follows.
    if (post)
        m_head += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    m_head += "Connection: keep-alive\r\n\r\n";

    // Listeners connect after the reply is handed out; nothing is reported before.
    QTimer::singleShot(0, this, &DirectHttpReply::start);
}

DirectHttpReply::~DirectHttpReply()
{
    // A reply destroyed midway leaves a connection with a half-sent request or a half-read answer,
    // so it is closed and not returned to the pool.
    releaseSocket(false);
}

void DirectHttpReply::start()
{
    // abort may have been called between construction and this first turn of the event loop.
    if (isFinished())
        return;
    const QUrl url = request().url();
    const QNetworkProxy proxy = m_manager ? m_manager->proxy() : QNetworkProxy(QNetworkProxy::DefaultProxy);
    // Kept as a member because releaseSocket gives the connection back under the same key. The
    // proxy is part of the key, so changing it stops older connections from being picked up.
    m_endpoint = HttpConnectionPool::endpointKey(url.scheme(), url.host(), portOf(url), proxy);
    while (QSslSocket *socket = HttpConnectionPool::instance()->take(m_endpoint)) {
        // A pooled socket whose encryption state does not fit the scheme is dropped and the next
        // one tried. The loop ends with a usable socket or with an empty pool, which leads to
        // openConnection.
        if (socket->isEncrypted() != isHttps()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Marks the connection as one the server may have closed in the meantime; onSocketError
        // retries only in that case.
        m_reused = true;
        attach(socket);
        beginSending();
        return;
    }
    openConnection();
}

void DirectHttpReply::openConnection()
{
    // Also reached from the retry in onSocketError, where the flag is still true from the pooled
    // socket.
    m_reused = false;
    auto *socket = new QSslSocket(this);
    socket->setProxy(m_manager ? m_manager->proxy() : QNetworkProxy(QNetworkProxy::DefaultProxy));
    socket->setSslConfiguration(request().sslConfiguration());
    attach(socket);
    // The manager is the context object here, not this reply, so the disconnect in releaseSocket
    // leaves this connection in place while the socket sits in the pool.
    if (m_manager) {
        // The shared manager answers the proxy's question for credentials.
        connect(socket, &QSslSocket::proxyAuthenticationRequired, m_manager.data(),
                [manager = m_manager](const QNetworkProxy &proxy, QAuthenticator *authenticator) {
                    if (manager)
                        emit manager->proxyAuthenticationRequired(proxy, authenticator);
                });
    }
    const QUrl url = request().url();
    if (isHttps()) {
        // For https, sending waits for the end of the TLS handshake and not just for the TCP
        // connection.
        connect(socket, &QSslSocket::encrypted, this, &DirectHttpReply::beginSending);
        socket->connectToHostEncrypted(url.host(), portOf(url));
    } else {
        connect(socket, &QSslSocket::connected, this, &DirectHttpReply::beginSending);
        socket->connectToHost(url.host(), portOf(url));
    }
}

bool DirectHttpReply::isHttps() const
{
    return request().url().scheme() == QLatin1String("https");
}

// Common to pooled and new sockets. Taking over as parent ties the socket to this reply until
// releaseSocket hands it on or deletes it.
void DirectHttpReply::attach(QSslSocket *socket)
{
    m_socket = socket;
    socket->setParent(this);
    connect(socket, &QSslSocket::readyRead, this, &DirectHttpReply::onReadyRead);
    connect(socket, &QSslSocket::disconnected, this, &DirectHttpReply::onDisconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, &DirectHttpReply::onSocketError);
    connect(socket, &QSslSocket::bytesWritten, this, &DirectHttpReply::writeMore);
    // With TLS, pendingInSocket also counts the encrypted bytes, and only this signal tells when
    // those drain. Without it, writeMore could stop at the high-water mark and not be woken again.
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &DirectHttpReply::writeMore);
    // What has gone to the kernel may have reached the server.
    if (isHttps())
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this](qint64 bytes) { m_wireBytes += bytes; });
    else
        connect(socket, &QSslSocket::bytesWritten, this, [this](qint64 bytes) { m_wireBytes += bytes; });
    connect(socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
            [this](const QList<QSslError> &errors) { emit sslErrors(errors); });
}

// Entered directly for a pooled connection, and from connected or encrypted for a new one.
// Resetting m_queued makes a retry start again at the first byte of the head.
void DirectHttpReply::beginSending()
{
    if (!m_socket || isFinished())
        return;
    // Turns off the delaying of small packets, so a short request or the tail of a body does not
    // wait for an acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_sending = true;
    m_queued = 0;
    writeMore();
}

// Bytes accepted by write but not yet passed to the system: plain data waiting, plus encrypted
// data for TLS. It is 0 without a socket.
qint64 DirectHttpReply::pendingInSocket() const
{
    return m_socket ? m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() : 0;
}

// Runs again whenever the socket has written something. m_queued is a single offset over head and
// body together: with a head of 300 bytes, m_queued = 1300 means that the next piece starts at
// byte 1000 of the body.
void DirectHttpReply::writeMore()
{
    if (!m_sending || !m_socket || isFinished())
        return;
    const qint64 headSize = m_head.size();
    const qint64 total = headSize + m_body.size();
    // The mark is tested before a piece is added, so up to one piece can lie above it: with just
    // under 1 MiB pending, another 256 KiB still goes in.
    while (m_queued < total && pendingInSocket() < kHighWater) {
        const char *data;
        qint64 length;
        if (m_queued < headSize) {
            data = m_head.constData() + m_queued;
            length = headSize - m_queued;
        } else {
            data = m_body.constData() + (m_queued - headSize);
            length = qMin(kPieceSize, total - m_queued);
        }
        const qint64 written = m_socket->write(data, length);
        if (written <= 0)
            break; // the socket reports its error by itself
        // write may accept less than offered; advancing by the accepted count makes the next round
        // continue at the right byte.
        m_queued += written;
    }
    reportProgress();
}

void DirectHttpReply::reportProgress()
{
    // Counts body bytes that have left the socket's buffers, not those merely queued. With a head
    // of 300, a body of 1000, everything queued and 500 pending, 1300 - 500 - 300 gives 500. While
    // the head is still leaving, the value is negative and is clamped to 0.
    const qint64 left = m_queued - pendingInSocket() - m_head.size();
    const qint64 sent = qBound<qint64>(0, left, m_body.size());
    // Several socket signals can lead here without any progress of the body; only a changed value
    // is reported.
    if (sent == m_lastProgress)
        return;
    m_lastProgress = sent;
    emit uploadProgress(sent, m_body.size());
}

void DirectHttpReply::onReadyRead()
{
    if (!m_socket || isFinished())
        return;
    // Input may break off anywhere, so it gathers in m_input and the parsers remove only what they
    // have fully understood. What follows the head in the same read goes on to parseBody at once.
    m_input += m_socket->readAll();
    if (!m_headDone && !parseHead())
        return;
    if (m_headDone && parseBody())
        complete();
}

// Returns true once the final head has been read. False means either that more input is needed or
// that fail has already finished the reply; the caller stops in both cases.
bool DirectHttpReply::parseHead()
{
    for (;;) {
        const int end = m_input.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_input.size() > kMaximumHeadSize)
                fail(ProtocolFailure, QStringLiteral("The answer's head is too large"));
            return false;
        }
        const QList<QByteArray> lines = m_input.left(end).split('\n');
        // Removed before the lines are examined, so that after an interim answer such as "100
        // Continue" the next round starts at the following status line, and after the final head
        // m_input starts with the body.
        m_input.remove(0, end + 4);

        const QByteArray statusLine = lines.first().trimmed();
        const QList<QByteArray> parts = statusLine.split(' ');
        bool ok = false;
        const int status = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
        if (!statusLine.startsWith("HTTP/1.") || !ok) {
            fail(ProtocolFailure, QStringLiteral("The answer is not HTTP"));
            return false;
        }
        if (status >= 100 && status < 200)
            continue; // an interim answer; the real one follows

        m_status = status;
        // HTTP/1.0 closes by default and 1.1 keeps the connection open. This must come before the
        // header loop, where a Connection header can override it either way.
        m_closeAfter = statusLine.startsWith("HTTP/1.0");
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                     QString::fromLatin1(statusLine.mid(statusLine.indexOf(' ', 9) + 1)));
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Collected one by one as well, because the joined raw header below separates values
            // with commas, which also occur inside cookie expiry dates.
            if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                m_setCookies.append(value);
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                m_contentLength = value.toLongLong(&ok);
                if (!ok || m_contentLength < 0) {
                    fail(ProtocolFailure, QStringLiteral("The answer's length is not a number"));
                    return false;
                }
            } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
                m_chunked = value.toLower().contains("chunked");
            } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
                const QByteArray token = value.toLower();
                if (token.contains("close"))
                    m_closeAfter = true;
                else if (token.contains("keep-alive"))
                    m_closeAfter = false;
            }
            // Repeated headers are joined into one value: "Via: a" and "Via: b" read back as "a,
            // b".
            const QByteArray previous = rawHeader(name);
            setRawHeader(name, previous.isEmpty() ? value : previous + ", " + value);
        }
        m_headDone = true;
        emit metaDataChanged();
        return true;
    }
}

// Moves body bytes from m_input to m_answer and returns true when the body is complete. Chunked
// coding is looked at first, so it takes precedence over a Content-Length.
bool DirectHttpReply::parseBody()
{
    if (m_chunked) {
        for (;;) {
            // m_chunkLeft holds the state: negative means a size line comes next, positive means a
            // chunk of that size, and 0 means the last chunk was seen. For
            // "5\r\nhello\r\n0\r\n\r\n" it goes to 5, back to -1 after "hello", then to 0, and the
            // remaining empty line ends the body.
            if (m_chunkLeft == 0) {
                // After the last chunk: an empty line, or trailers (ignored) and one.
                if (m_input.startsWith("\r\n")) {
                    m_input.remove(0, 2);
                    return true;
                }
                const int end = m_input.indexOf("\r\n\r\n");
                if (end < 0)
                    return false;
                m_input.remove(0, end + 4);
                return true;
            }
            if (m_chunkLeft < 0) {
                const int end = m_input.indexOf("\r\n");
                if (end < 0)
                    return false;
                bool ok = false;
                // The size is hexadecimal and may be followed by extensions after a semicolon:
                // "1a;x=y" is 26 bytes.
                const QByteArray sizeText = m_input.left(end).split(';').first().trimmed();
                const qint64 size = sizeText.toLongLong(&ok, 16);
                m_input.remove(0, end + 2);
                if (!ok || size < 0) {
                    fail(ProtocolFailure, QStringLiteral("The answer's chunk size is not a number"));
                    return false;
                }
                m_chunkLeft = size;
                continue;
            }
            // Waits for the whole chunk and its closing line break, so that both are removed
            // together and the next size line stands at the front.
            if (m_input.size() < m_chunkLeft + 2)
                return false;
            m_answer += m_input.left(int(m_chunkLeft));
            m_input.remove(0, int(m_chunkLeft) + 2);
            m_chunkLeft = -1;
        }
    }
    if (m_contentLength >= 0) {
        // The length counts bytes as transferred, so it is compared before any decoding. With a
        // length of 10 and 4 bytes already held, at most 6 more are taken; a length of 0 completes
        // at once.
        const qint64 missing = m_contentLength - m_answer.size();
        m_answer += m_input.left(int(qMin<qint64>(missing, m_input.size())));
        m_input.clear();
        return m_answer.size() == m_contentLength;
    }
    // No length: the answer runs until the server closes the connection.
    m_answer += m_input;
    m_input.clear();
    // Returning false leaves the end to onSocketError, which calls complete when the server
    // closes.
    m_closeAfter = true;
    return false;
}

void DirectHttpReply::onDisconnected()
{
    if (isFinished())
        return;
    // A close is handled like the matching socket error, so both orders of the two signals take
    // the same path. Whichever comes first finishes the reply or replaces the socket.
    onSocketError(QAbstractSocket::RemoteHostClosedError);
}

void DirectHttpReply::onSocketError(QAbstractSocket::SocketError error)
{
    if (isFinished() || !m_socket)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // The last bytes may still lie unread in the socket when the close is reported, and they
        // may complete the answer.
        if (m_socket->bytesAvailable() > 0)
            onReadyRead();
        if (isFinished())
            return;
        // An answer without a length ends where the connection does.
        if (m_headDone && !m_chunked && m_contentLength < 0) {
            complete();
            return;
        }
    }
    // A kept connection that turned out closed before a byte of the request
    // left: the server cannot have seen it, so it goes once more on a new
    // one. Anything beyond that may have been carried out and is not sent
    // again here.
    if (m_reused && !m_retried && m_wireBytes == 0 && !m_headDone && m_input.isEmpty()
        && (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::NetworkError)) {
        // Set once and not cleared here, so a second failure is reported instead of being retried.
        m_retried = true;
        m_sending = false;
        // No real count equals -1, so the new attempt reports its progress from the beginning,
        // even when that is 0.
        m_lastProgress = -1;
        releaseSocket(false);
        openConnection();
        return;
    }
    // Taken before fail, which releases the socket.
    const QString message = m_socket->errorString();
    fail(errorFromSocket(error), message);
}

// Undoes the gzip or deflate coding we asked for; false when the answer
// does not decode.
bool DirectHttpReply::decodeAnswer()
{
    const QByteArray coding = rawHeader("Content-Encoding").trimmed().toLower();
    if (!m_decode || coding.isEmpty() || coding == "identity" || m_answer.isEmpty())
        return true;
    // A coding that was not asked for cannot be undone here, and complete turns that into a
    // failure rather than passing on unreadable bytes.
    if (coding != "gzip" && coding != "x-gzip" && coding != "deflate")
        return false;
    // 15 + 32: a gzip or zlib header, told apart by zlib; deflate answers
    // without the zlib header (-15) are common enough to be read too.
    for (const int windowBits : { 15 + 32, -15 }) {
        // Each attempt starts with a fresh stream and an empty buffer. m_answer is replaced only
        // on success, so the second attempt still sees the original bytes.
        z_stream stream {};
        if (inflateInit2(&stream, windowBits) != Z_OK)
            return false;
        QByteArray decoded;
        // A first guess that is doubled when full: an answer of 500 bytes starts with 4096, since
        // 2000 is less, and grows to 8192 once 4096 bytes have been decoded.
        decoded.resize(qMax(4096, m_answer.size() * 4));
        stream.next_in = reinterpret_cast<Bytef *>(m_answer.data());
        stream.avail_in = uInt(m_answer.size());
        int status = Z_OK;
        while (status == Z_OK) {
            if (stream.total_out == uLong(decoded.size()))
                decoded.resize(decoded.size() * 2);
            // Set anew in each round, because resize may have moved the buffer.
            stream.next_out = reinterpret_cast<Bytef *>(decoded.data()) + stream.total_out;
            stream.avail_out = uInt(decoded.size() - int(stream.total_out));
            // Room is made before every call: Z_BUF_ERROR means the input
            // ended before the stream did.
            status = inflate(&stream, Z_NO_FLUSH);
        }
        const uLong size = stream.total_out;
        inflateEnd(&stream);
        // Only a stream that reached its own end counts. A truncated body stops with another
        // status and is not passed on as if it were whole.
        if (status == Z_STREAM_END) {
            decoded.resize(int(size));
            m_answer = decoded;
            return true;
        }
    }
    return false;
}

// Ends an answer that was received in full, whatever its status. The order matters: decode, store
// the cookies, let go of the socket, set the error and finished state, and only then emit the
// signals.
void DirectHttpReply::complete()
{
    if (!decodeAnswer()) {
        releaseSocket(false);
        fail(ProtocolFailure, QStringLiteral("The answer's compressed body is damaged"));
        return;
    }
    // Stored before finished is emitted, so a request that a listener creates in response already
    // carries the new cookies.
    if (QNetworkCookieJar *jar = m_manager ? m_manager->cookieJar() : nullptr) {
        QList<QNetworkCookie> cookies;
        for (const QByteArray &value : qAsConst(m_setCookies))
            cookies += QNetworkCookie::parseCookies(value);
        if (!cookies.isEmpty())
            jar->setCookiesFromUrl(cookies, url());
    }
    // The whole request must have left and the server must keep the
    // connection for it to carry the next one.
    const bool keep = !m_closeAfter && m_queued == m_head.size() + m_body.size() && pendingInSocket() == 0
        && m_input.isEmpty() && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    // keep has to be worked out beforehand, because releaseSocket clears m_socket. A server that
    // answers before the whole body was sent, for instance, loses the connection here, since the
    // rest of the body would run into the next request.
    releaseSocket(keep);
    reportProgress();

    // Anything below 400, redirects included, finishes without an error. From 400 up the body
    // stays readable alongside the error.
    if (m_status >= 400) {
        const QString reason = attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const NetworkError code = errorFromStatus(m_status);
        setError(code, QStringLiteral("Error transferring %1 - server replied: %2").arg(url().toString(), reason));
        setFinished(true);
        emit errorOccurred(code);
    } else {
        setFinished(true);
    }
    // Emitted after setFinished, because bytesAvailable and readData offer nothing of the answer
    // before that. The progress that follows is reported just once, with the decoded size.
    if (!m_answer.isEmpty())
        emit readyRead();
    emit downloadProgress(m_answer.size(), m_answer.size());
    emit finished();
}

// The common end for transport errors, malformed answers and abort. The check makes a second call
// do nothing, so finished is emitted once.
void DirectHttpReply::fail(NetworkError code, const QString &message)
{
    if (isFinished())
        return;
    releaseSocket(false);
    setError(code, message);
    setFinished(true);
    emit errorOccurred(code);
    emit finished();
}

void DirectHttpReply::abort()
{
    if (isFinished())
        return;
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void DirectHttpReply::releaseSocket(bool keep)
{
    if (!m_socket)
        return;
    QSslSocket *socket = m_socket;
    // Cleared first, so that whatever the socket does from here on no longer finds it through this
    // reply.
    m_socket = nullptr;
    m_sending = false;
    // Cuts the signals to this reply before abort, whose disconnected signal would otherwise be
    // taken for a failure of the request. It also keeps a pooled socket from calling back into a
    // finished reply.
    socket->disconnect(this);
    if (keep) {
        HttpConnectionPool::instance()->giveBack(m_endpoint, socket);
        return;
    }
    socket->abort();
    // Deletion waits for the event loop, because this can run inside a slot that the same socket
    // has just called.
    socket->deleteLater();
}

qint64 DirectHttpReply::bytesAvailable() const
{
    // Before the end this part is 0, even though bytes may already have arrived. With an answer of
    // 1000 bytes and 400 read, it is 600.
    const qint64 answer = isFinished() ? m_answer.size() - m_readPosition : 0;
    return QNetworkReply::bytesAvailable() + answer;
}

// Follows the QIODevice convention: 0 means nothing yet, and -1 means that the answer has been
// read to its end, which for an empty answer is the first read.
qint64 DirectHttpReply::readData(char *data, qint64 maxSize)
{
    // The answer is handed out only once it is complete, like the access manager's.
    if (!isFinished())
        return 0;
    const qint64 count = qMin<qint64>(maxSize, m_answer.size() - m_readPosition);
    if (count <= 0)
        return -1;
    std::memcpy(data, m_answer.constData() + m_readPosition, size_t(count));
    m_readPosition += count;
    return count;
}

} // namespace mirabold::core::network
