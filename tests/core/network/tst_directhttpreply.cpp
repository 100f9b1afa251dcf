/*
 * Tests DirectHttpReply and the connection pool behind it against a scripted server on the
 * loopback interface. A test queues raw answers, sends requests through post() or the reply's
 * constructor, waits for the reply to finish, and then compares the reply with what the server
 * recorded. Client and server share one thread, so both make progress only while an event loop
 * runs, as in waitFinished(). The pool is shared by the whole process, which is why init() empties
 * it before each test and data row.
 */
#include "core/network/directhttpreply.h"
#include "core/network/httpconnectionpool.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <zlib.h>

using mirabold::core::network::DirectHttpReply;
using mirabold::core::network::HttpConnectionPool;

namespace {

// The text compressed with deflate in the given wrapping (zlib's window bits:
// 31 gzip, 15 zlib, -15 none).
QByteArray compressed(const QByteArray &text, int windowBits)
{
    z_stream stream {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives enough room for the whole output, so the single deflate() call with
    // Z_FINISH can complete the stream.
    QByteArray out(int(deflateBound(&stream, uLong(text.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer from the upper bound to the bytes really written; it has to be read before
    // deflateEnd() releases the stream.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// The length counts the body as it travels, in its compressed form, not the decoded text.
QByteArray answerWith(const QByteArray &coding, const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

} // namespace

// Answers each request with the next scripted answer, byte for byte, and
// records what arrived on which connection.
class ScriptedServer : public QObject
{
public:
    // The tests fill this by position, as in { QByteArray(), false, 0, true } for a held answer,
    // so the order of the fields must not change.
    struct Answer
    {
        QByteArray bytes;
        bool closeAfter = false;
        int trickle = 0; // write in pieces of this many bytes, one per event loop turn
        bool hold = false; // never answer
        bool closeInstead = false; // take the request, close without a byte of an answer
    };

    ScriptedServer()
    {
        // One signal may stand for several waiting connections, hence the loop.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                m_sockets.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
        // Port 0 lets the system choose a free port, which url() reads back.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    // The path is put in last, so a %20 in it is not mistaken for a place to fill.
    QUrl url(const QString &path = QStringLiteral("/upload")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    // Closes the accepted connections from the server's side. The client's sockets learn of it
    // only when the event loop runs, which neverSendsARequestTwice() makes use of.
    void closeAll()
    {
        for (const QPointer<QTcpSocket> &socket : qAsConst(m_sockets)) {
            if (socket)
                socket->close();
        }
    }

    // Taken from the front, one for each complete request. When the list is empty the server
    // answers 200 with the body "ok", so tests that don't care about the answer queue nothing.
    QList<Answer> answers;
    // Complete requests, head and body, in the order in which they were completed.
    QList<QByteArray> requests;
    // Counts accepted connections and is not lowered when one closes, so an unchanged count shows
    // that a connection was reused.
    int connections = 0;

private:
    // Runs whenever bytes arrive. A request may come in many pieces, so they are gathered per
    // socket, and the method returns until the head and the announced body are both complete.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const int headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // Stays 0 without a Content-Length line, so a GET is complete with its blank line.
        qint64 length = 0;
        for (const QByteArray &line : buffer.left(headEnd).split('\n')) {
            // The name with its colon is 15 characters long, and trimmed() removes the carriage
            // return that splitting at the line feed leaves behind.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return;
        // Recorded before the answer is chosen, so a request that is held or cut off counts as
        // received too.
        requests.append(buffer.left(int(headEnd + 4 + length)));
        buffer.remove(0, int(headEnd + 4 + length));
        const Answer answer
            = answers.isEmpty() ? Answer { "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" } : answers.takeFirst();
        if (answer.hold)
            return;
        if (answer.closeInstead) {
            socket->disconnectFromHost();
            return;
        }
        if (answer.trickle <= 0) {
            socket->write(answer.bytes);
            // disconnectFromHost() first sends what is still waiting to be written, so the answer
            // arrives whole before the close.
            if (answer.closeAfter)
                socket->disconnectFromHost();
            return;
        }
        QPointer<QTcpSocket> guarded(socket);
        // With a trickle of 3 the pieces start at 0, 3, 6 and get delays of 0, 1, 2 ms, which
        // keeps them in order. The timers fire after this method has returned, so the lambda holds
        // copies of the piece and the answer.
        for (int at = 0; at < answer.bytes.size(); at += answer.trickle) {
            const QByteArray piece = answer.bytes.mid(at, answer.trickle);
            const bool last = at + answer.trickle >= answer.bytes.size();
            QTimer::singleShot(at / answer.trickle, socket, [guarded, piece, last, answer] {
                if (!guarded)
                    return;
                guarded->write(piece);
                // Hands the piece to the system now, so that it does not wait in Qt's buffer and
                // go out together with the next one.
                guarded->flush();
                if (last && answer.closeAfter)
                    guarded->disconnectFromHost();
            });
        }
    }

    QTcpServer m_server;
    // The part of a request received so far on each connection; complete requests are taken out.
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_sockets;
};

class TestDirectHttpReply : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void answers_data();
    void answers();
    void sendsTheRequestAndReportsProgress();
    void keepsConnectionsAndReplacesAStaleOne();
    void neverSendsARequestTwice_data();
    void neverSendsARequestTwice();
    void carriesCookiesBothWays();
    void abortEndsAtOnceAndDropsTheConnection();
    void getsDecodedAnswers_data();
    void getsDecodedAnswers();

private:
    DirectHttpReply *post(const QByteArray &body, const QUrl &url);
    static bool waitFinished(QNetworkReply *reply);

    QNetworkAccessManager m_manager;
};

// Runs before each test function and each data row. Idle connections or cookies left from an
// earlier one would change the connection counts and request heads. The manager owns the new jar
// and deletes its previous one.
void TestDirectHttpReply::init()
{
    HttpConnectionPool::instance()->clear();
    m_manager.setCookieJar(new QNetworkCookieJar);
    m_manager.setProxy(QNetworkProxy::NoProxy);
}

// The caller owns the reply, and the tests put it in a unique_ptr. Signal spies are attached after
// this returns, so they count on the reply finishing later, from the event loop.
DirectHttpReply *TestDirectHttpReply::post(const QByteArray &body, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "tester");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("multipart/form-data; boundary=b"));
    return new DirectHttpReply(&m_manager, request, body);
}

bool TestDirectHttpReply::waitFinished(QNetworkReply *reply)
{
    // A spy created after the signal has gone out would wait the full 10 seconds in vain, so a
    // finished reply is recognized first.
    return reply->isFinished() || QSignalSpy(reply, &QNetworkReply::finished).wait(10000);
}

// The error column holds a QNetworkReply::NetworkError as an int, with 0 for success. Status 0
// means that the reply has no status attribute.
void TestDirectHttpReply::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<int>("trickle");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // Chunks of 5 and 7 bytes, "<resp" and "onse/>x", join to "<response/>x". The extension after
    // the second size must be ignored.
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "5\r\n<resp\r\n7;ext=1\r\nonse/>x\r\n0\r\n\r\n";
    QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << false << 0 << 0 << 200
                            << QByteArray("hello");
    QTest::newRow("chunked") << chunked << false << 0 << 0 << 200 << QByteArray("<response/>x");
    // The same bytes in pieces of three, so that size lines and line ends are split between reads.
    QTest::newRow("chunked, three bytes at a time") << chunked << false << 3 << 0 << 200 << QByteArray("<response/>x");
    // The trailer line after the last chunk has to be read as part of the answer but must not end
    // up in the body.
    QTest::newRow("chunked with trailers")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX-Sum: 1\r\n\r\n") << false
        << 0 << 0 << 200 << QByteArray("ab");
    // The 100 answer is skipped and the status reported is that of the final one.
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << false << 0 << 0
        << 200 << QByteArray("ok");
    // With neither a length nor chunks the body ends where the connection does, so here the close
    // is a success.
    QTest::newRow("until closed") << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << true << 4 << 0 << 200
                                  << QByteArray("all of it");
    QTest::newRow("server error") << QByteArray("HTTP/1.1 500 Broken\r\nContent-Length: 0\r\n\r\n") << false << 0
                                  << int(QNetworkReply::InternalServerError) << 500 << QByteArray();
    // The counterpart to the row above: 10 bytes are announced and 3 arrive, so the close is an
    // error although the status was 200.
    QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << true << 0
                               << int(QNetworkReply::RemoteHostClosedError) << 200 << QByteArray();
    QTest::newRow("not http") << QByteArray("garbage\r\n\r\n") << false << 0 << int(QNetworkReply::ProtocolFailure) << 0
                              << QByteArray();
    // The head was already read when the size "zz" fails to parse as hexadecimal, so the status
    // stays 200, unlike in the row above.
    QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                    << false << 0 << int(QNetworkReply::ProtocolFailure) << 200 << QByteArray();
}

void TestDirectHttpReply::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, closeAfter);
    QFETCH(int, trickle);
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    ScriptedServer server;
    server.answers.append({ answer, closeAfter, trickle });
    std::unique_ptr<DirectHttpReply> reply(post("payload", server.url()));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
    QVERIFY(waitFinished(reply.get()));

    QCOMPARE(int(reply->error()), error);
    // A failure is signalled exactly once and a success not at all, while finished comes once in
    // both cases.
    QCOMPARE(errors.count(), error ? 1 : 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    if (!error)
        QCOMPARE(reply->readAll(), body);
}

void TestDirectHttpReply::sendsTheRequestAndReportsProgress()
{
    ScriptedServer server;
    // Several megabytes, so that the body does not go out in a single write, and an odd 17 bytes
    // more, so that its end falls on no block boundary.
    QByteArray body(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // i * 7 alone would repeat every 256 bytes. Adding i / 4096 makes neighbouring 4096-byte
    // blocks differ, so a block sent twice or left out shows up in the comparison.
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 4096);
    std::unique_ptr<DirectHttpReply> reply(post(body, server.url(QStringLiteral("/client/x.xml?a=1&b=%20"))));
    QSignalSpy progress(reply.get(), &QNetworkReply::uploadProgress);
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);

    QCOMPARE(server.requests.size(), 1);
    const QByteArray wire = server.requests.first();
    const QByteArray head = wire.left(wire.indexOf("\r\n\r\n") + 4);
    // The query must reach the server still encoded, with %20 neither decoded nor encoded again.
    QVERIFY2(head.startsWith("POST /client/x.xml?a=1&b=%20 HTTP/1.1\r\n"), head.constData());
    QVERIFY(head.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(server.url().port()) + "\r\n"));
    QVERIFY(head.contains("\r\nUser-Agent: tester\r\n"));
    QVERIFY(head.contains("\r\nContent-Type: multipart/form-data; boundary=b\r\n"));
    QVERIFY(head.contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"));
    QVERIFY(wire.mid(head.size()) == body);

    // Progress counts body bytes, never goes back and ends at the whole body.
    QVERIFY(progress.count() >= 2);
    // Starts below zero so that a first report of 0 bytes is accepted.
    qint64 last = -1;
    for (const QList<QVariant> &report : qAsConst(progress)) {
        QVERIFY(report.at(0).toLongLong() >= last);
        QCOMPARE(report.at(1).toLongLong(), qint64(body.size()));
        last = report.at(0).toLongLong();
    }
    QCOMPARE(last, qint64(body.size()));
}

void TestDirectHttpReply::keepsConnectionsAndReplacesAStaleOne()
{
    ScriptedServer server;
    // The first round opens a connection and the second must find it in the pool, so
    // reusedConnection() is false, then true, and the server sees one connection.
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<DirectHttpReply> reply(post("one", server.url()));
        QVERIFY(waitFinished(reply.get()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->reusedConnection(), i > 0);
    }
    QCOMPARE(server.connections, 1);
    QCOMPARE(HttpConnectionPool::instance()->idleCount(), 1);

    // The server drops the idle connection; the next request takes a new one
    // and reaches the server exactly once.
    server.closeAll();
    // Retries while running the event loop, which the client's socket needs to notice the close.
    QTRY_COMPARE(HttpConnectionPool::instance()->idleCount(), 0);
    std::unique_ptr<DirectHttpReply> reply(post("two", server.url()));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(server.connections, 2);
    // Two requests from the loop and this one; a fourth would mean that it had been sent twice.
    QCOMPARE(server.requests.size(), 3);

    // An answer that says "close" leaves nothing to keep.
    server.answers.append({ "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n" });
    // Goes out on the connection that "two" left in the pool. The answer's Connection: close must
    // keep it from being put back, so the idle count falls to 0.
    reply.reset(post("three", server.url()));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(HttpConnectionPool::instance()->idleCount(), 0);
}

void TestDirectHttpReply::neverSendsARequestTwice_data()
{
    QTest::addColumn<bool>("closedWhileIdle");
    QTest::addColumn<bool>("answerLost");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("error");

    // Closed before the request goes out, and before the event loop has
    // told Qt: the kept connection is seen to be closed and not used.
    QTest::newRow("kept connection closed while idle") << true << false << 2 << int(QNetworkReply::NoError);
    // The server took the request and closed before answering: it may have
    // carried it out, so the failure is reported and nothing is sent again.
    QTest::newRow("answer lost on a kept connection")
        << false << true << 1 << int(QNetworkReply::RemoteHostClosedError);
}

// Both rows begin with one answered request that leaves a connection in the pool, then spoil that
// connection at a different moment. In both the server must see "two" exactly once.
void TestDirectHttpReply::neverSendsARequestTwice()
{
    QFETCH(bool, closedWhileIdle);
    QFETCH(bool, answerLost);
    QFETCH(int, connections);
    QFETCH(int, error);

    ScriptedServer server;
    std::unique_ptr<DirectHttpReply> reply(post("one", server.url()));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(HttpConnectionPool::instance()->idleCount(), 1);

    if (closedWhileIdle) {
        server.closeAll();
        // Without an event loop turn Qt still takes the connection for open;
        // the kernel knows better, and the pool asks it.
        QThread::msleep(50);
        const QUrl url = server.url();
        // Asks for the same endpoint, proxy included, that the reply will ask for. A null result
        // shows that the closed connection is not handed out, so the request below has to open the
        // second one.
        QCOMPARE(HttpConnectionPool::instance()->take(
                     HttpConnectionPool::endpointKey(url.scheme(), url.host(), quint16(url.port()), m_manager.proxy())),
                 nullptr);
    }
    // The last value sets closeInstead: the server reads the whole request, records it and closes
    // without answering.
    if (answerLost)
        server.answers.append({ QByteArray(), false, 0, false, true });
    reply.reset(post("two", server.url()));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(int(reply->error()), error);
    // "one" and "two". If the lost answer led to a repeat, there would be a third.
    QCOMPARE(server.requests.size(), 2);
    QVERIFY(server.requests.at(1).endsWith("two"));
    QCOMPARE(server.connections, connections);
}

// The first answer's cookie has to land in the manager's jar, and the next request has to take it
// from there. Only SESSION=abc123 is sent back, without the Path and HttpOnly attributes.
void TestDirectHttpReply::carriesCookiesBothWays()
{
    ScriptedServer server;
    server.answers.append(
        { "HTTP/1.1 200 OK\r\nSet-Cookie: SESSION=abc123; Path=/; HttpOnly\r\nContent-Length: 0\r\n\r\n" });
    std::unique_ptr<DirectHttpReply> reply(post("login", server.url()));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(m_manager.cookieJar()->cookiesForUrl(server.url()).size(), 1);

    reply.reset(post("next", server.url()));
    QVERIFY(waitFinished(reply.get()));
    QVERIFY(server.requests.last().contains("\r\nCookie: SESSION=abc123\r\n"));
}

void TestDirectHttpReply::abortEndsAtOnceAndDropsTheConnection()
{
    ScriptedServer server;
    // The fourth value sets hold, so the reply is certain to be still waiting when it is aborted.
    server.answers.append({ QByteArray(), false, 0, true });
    std::unique_ptr<DirectHttpReply> reply(post(QByteArray(100000, 'x'), server.url()));
    // Waits until the server has the entire request, so the abort falls in the time between
    // sending and the answer.
    QVERIFY(QTest::qWaitFor([&] { return server.requests.size() == 1; }, 10000));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    reply->abort();
    // No event loop runs between abort() and this check, so the signal must come from within the
    // call.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    reply->abort(); // a second abort changes nothing
    QCOMPARE(finished.count(), 1);
    // An answer is still due on this connection. Were it kept, a late answer could be taken for
    // that of the next request, so "after" must open a second connection.
    QCOMPARE(HttpConnectionPool::instance()->idleCount(), 0);

    reply.reset(post("after", server.url()));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(server.connections, 2);
}

// Rows pair an encoded answer with the text or error expected from it. ownAcceptEncoding tells
// whether the caller sets the Accept-Encoding header itself.
void TestDirectHttpReply::getsDecodedAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("ownAcceptEncoding");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("body");

    // Large enough to need the decoder's buffer to grow several times.
    QByteArray text;
    // Comes to 1088890 bytes: 50 fixed characters in each of 20000 records plus 88890 digits.
    for (int i = 0; i < 20000; ++i)
        text += "<Uploaded_File><file_id>" + QByteArray::number(i) + "</file_id></Uploaded_File>";
    const QByteArray gzip = compressed(text, 31);
    QTest::newRow("plain") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << false << 0
                           << QByteArray("hello");
    QTest::newRow("gzip") << answerWith("gzip", gzip) << false << 0 << text;
    // Both wrappings are sent under the same name "deflate", so the decoder has to tell them apart
    // by the data.
    QTest::newRow("deflate, zlib-wrapped") << answerWith("deflate", compressed(text, 15)) << false << 0 << text;
    QTest::newRow("deflate, raw") << answerWith("deflate", compressed(text, -15)) << false << 0 << text;
    // The whole gzip stream is one chunk, its size written in hexadecimal. The chunk framing must
    // be taken off before decoding.
    QTest::newRow("gzip, chunked") << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
            + QByteArray::number(gzip.size(), 16) + "\r\n" + gzip + "\r\n0\r\n\r\n"
                                   << false << 0 << text;
    // Content-Length matches the shortened body, so the transfer itself is complete. Just the
    // decoder can notice that the stream lacks its end, hence ProtocolFailure and not a closed
    // connection.
    QTest::newRow("gzip, cut short") << answerWith("gzip", gzip.left(gzip.size() / 2)) << false
                                     << int(QNetworkReply::ProtocolFailure) << QByteArray();
    // The first 20 bytes keep the 10-byte gzip header intact, so decoding starts and fails on the
    // data after it.
    QTest::newRow("gzip, damaged") << answerWith("gzip", gzip.left(20) + QByteArray(200, '\x55')) << false
                                   << int(QNetworkReply::ProtocolFailure) << QByteArray();
    // "br" is not among the codings the request offered, so the body cannot be decoded and must
    // not be passed on as it is.
    QTest::newRow("unknown coding") << answerWith("br", "xyz") << false << int(QNetworkReply::ProtocolFailure)
                                    << QByteArray();
    // A caller that asks for a coding itself gets the bytes as they came.
    QTest::newRow("caller's own coding") << answerWith("gzip", gzip) << true << 0 << gzip;
}

void TestDirectHttpReply::getsDecodedAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, ownAcceptEncoding);
    QFETCH(int, error);
    QFETCH(QByteArray, body);

    ScriptedServer server;
    server.answers.append({ answer });
    QNetworkRequest request(server.url(QStringLiteral("/state.xml?upload_id=a%20b")));
    if (ownAcceptEncoding)
        request.setRawHeader("Accept-Encoding", "gzip");
    // Without a body argument the reply performs a GET, which the operation() check below
    // confirms.
    std::unique_ptr<DirectHttpReply> reply(new DirectHttpReply(&m_manager, request));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(int(reply->error()), error);
    QCOMPARE(reply->operation(), QNetworkAccessManager::GetOperation);
    if (!error)
        QCOMPARE(reply->readAll(), body);

    // A GET carries no body and no length; it asks for a compressed answer
    // as the access manager does.
    QCOMPARE(server.requests.size(), 1);
    const QByteArray sent = server.requests.first();
    QVERIFY2(sent.startsWith("GET /state.xml?upload_id=a%20b HTTP/1.1\r\n"), sent.constData());
    QVERIFY(!sent.toLower().contains("content-length"));
    // The default header must not be added beside the caller's own.
    QCOMPARE(sent.count("Accept-Encoding"), 1);
    QVERIFY(
        sent.contains(ownAcceptEncoding ? "\r\nAccept-Encoding: gzip\r\n" : "\r\nAccept-Encoding: gzip, deflate\r\n"));
    // The recorded request ends with the blank line of its head, so no body followed.
    QVERIFY(sent.endsWith("\r\n\r\n"));
}

// Runs the tests with an event loop but without a GUI; the moc file below belongs to the Q_OBJECT
// test class defined in this source file.
QTEST_GUILESS_MAIN(TestDirectHttpReply)
#include "tst_directhttpreply.moc"
