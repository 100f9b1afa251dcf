// mirabold-server against peers that do not play by the rules: idle and
// trickling connections, more connections than a peer may hold, bodies far
// beyond what an endpoint takes, forms and multipart bodies with too many
// fields, a chunk beyond its file, text that is not UTF-8 or not allowed in
// XML, numbers beyond 64 bits. Every case runs on loopback and stops by
// itself; the server's memory is read from /proc after each.
#include "apiclient.h"
#include "serverprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// The server's defaults (README, "Limits").
constexpr int headTimeoutMs = 5000;
// These figures must equal the ones the server runs with: connectionsAreCapped() counts refused
// sockets exactly, and largeFormsGiveTheirMemoryBack() builds a form that meets both form limits
// to the byte and field.
constexpr int connectionsPerPeer = 256;
constexpr int connectionsInAll = 512;
constexpr int formFields = 20000;
constexpr int formBytes = 2 * 1024 * 1024;
constexpr qint64 mib = 1024 * 1024;
// 65536 KiB, in the unit /proc reports. It bounds the current size in checkMemory() and the peak
// in cleanupTestCase().
constexpr qint64 rssBoundKiB = 64 * 1024;
// AddressSanitizer's allocator keeps freed memory in quarantine and adds
// shadow memory: resident sizes say nothing about the server's own then.
#ifdef __SANITIZE_ADDRESS__
constexpr bool memoryIsMeasurable = false;
#else
constexpr bool memoryIsMeasurable = true;
#endif

// A second account, because the demo account has a 4 MiB upload pending. That would leave room for
// the 1 MiB chunk which chunkBeyondItsFileIsRefusedBeforeItIsWritten() wants refused.
const QString chunksAccount = QStringLiteral("chunks@mirabold.test");
// Shared by partOf(), chunkBody() and the Content-Type headers, which must agree on it. It must
// not occur in a part's data either.
const QByteArray boundary = "abuseboundary";

// The server process, found by its private data directory.
qint64 serverPid(const ServerProcess &server)
{
    // Arguments in /proc/<pid>/cmdline are separated by zero bytes. The length 11 takes in the one
    // after the ten characters of the option, and the zero at the end keeps a directory from
    // matching a longer one that starts with the same path.
    const QByteArray needle = QByteArray("--data-dir", 11) + QFile::encodeName(server.dataDir()) + '\0';
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // Entries that are not numbers are passed over, and so is a process that ends between the
        // listing and the open.
        if (isPid && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle))
            return pid;
    }
    return -1;
}

// VmRSS or VmHWM of the process, in KiB.
qint64 memoryKiB(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmRSS:    12345 kB" gives 12345: the part after the colon is trimmed and
        // cut at the first space. The colon in the comparison keeps a field from matching a longer
        // name.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    // Also the answer when the process is gone, so a caller can tell a dead server from a small
    // one.
    return -1;
}

QByteArray percentEncoded(const QByteArray &raw)
{
    // Works on bytes, not characters, so broken UTF-8 passes through intact: the bytes 61 FF
    // become "a%FF".
    return raw.toPercentEncoding();
}

// Encodes names as well as values and ends each pair with "&", the last one too: name and "a b"
// become "name=a%20b&".
QByteArray formOf(const QList<QPair<QByteArray, QByteArray>> &fields)
{
    QByteArray body;
    for (const auto &f : fields)
        body += percentEncoded(f.first) + '=' + percentEncoded(f.second) + '&';
    return body;
}

// One part with its delimiter in front and its line end behind, so parts can be strung together;
// the closing delimiter is left to the caller. The name goes between the quotes as it is and must
// not hold a quote itself.
QByteArray partOf(const QByteArray &name, const QByteArray &value, bool isFile = false)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data;name=\"" + name + '"'
        + (isFile ? QByteArray(";filename=\"mirabold_chunk\"\r\nContent-Type: text/plain") : QByteArray()) + "\r\n\r\n"
        + value + "\r\n";
}

// The order decides what the server knows when the chunk's bytes arrive. With fieldsFirst it has
// already seen the upload and file they belong to; without, it can go by the request's head alone.
QByteArray chunkBody(const QList<QPair<QByteArray, QByteArray>> &fields, const QByteArray &data, bool fieldsFirst)
{
    QByteArray body;
    if (!fieldsFirst)
        body += partOf("chunk", data, true);
    for (const auto &f : fields)
        body += partOf(f.first, f.second);
    if (fieldsFirst)
        body += partOf("chunk", data, true);
    return body + "--" + boundary + "--";
}

// A raw peer: TLS or plain TCP, from a loopback address of its own.
std::unique_ptr<QSslSocket> openPeer(const ServerProcess &server, bool tls, const QString &from = QString())
{
    auto socket = std::make_unique<QSslSocket>();
    // Binding before connecting sets the source address, by which the server tells peers apart. A
    // failure here or below gives a null pointer, which the caller has to check.
    if (!from.isEmpty() && !socket->bind(QHostAddress(from)))
        return nullptr;
    if (tls) {
        socket->setSslConfiguration(server.sslConfiguration());
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(server.httpsPort()));
        // Blocks without an event loop, as pump() does later; the socket is handed out with its
        // handshake done.
        if (!socket->waitForEncrypted(5000))
            return nullptr;
    } else {
        socket->connectToHost(QHostAddress::LocalHost, quint16(server.httpPort()));
        if (!socket->waitForConnected(5000))
            return nullptr;
    }
    return socket;
}

struct Pumped
{
    // Raw bytes from the status line on, still encoded as they came; statusOf() and apiCodeOf()
    // take them apart.
    QByteArray answer;
    qint64 sentBeforeAnswer = -1; // -1: no answer came
    // Body bytes handed to the socket, chunk framing included and the head left out. Some may
    // still wait in its buffers, so this is an upper bound for what the server can have read of
    // the body.
    qint64 sent = 0;
    bool closedByServer = false;
};

// Sends the head, then body pieces as fast as the server takes them, like a
// peer that does not care for answers, until the server closes the
// connection or the time is up.
Pumped pump(QSslSocket &socket, const QByteArray &head, const std::function<QByteArray()> &piece, qint64 total,
            int maxMs)
{
    Pumped result;
    socket.write(head);
    QElapsedTimer timer;
    timer.start();
    // An answer is complete once the blank line and as many bytes as Content-Length names are
    // there. With the blank line at offset 100 and a length of 50, that takes 154 bytes. Without
    // the header the head alone will do.
    auto answerComplete = [&result] {
        const int end = result.answer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray lengthHeader = "\r\nContent-Length: ";
        const int at = result.answer.indexOf(lengthHeader);
        const int length = at < 0 ? 0 : result.answer.mid(at + lengthHeader.size(), 20).split('\r').value(0).toInt();
        return result.answer.size() >= end + 4 + length;
    };
    while (timer.elapsed() < maxMs && socket.state() == QAbstractSocket::ConnectedState) {
        // Offers a new piece only while less than 512 KiB is queued. Without this check the loop
        // would fill its own memory, and sent would say nothing about how much the server takes.
        if (result.sent < total && socket.bytesToWrite() + socket.encryptedBytesToWrite() < 512 * 1024) {
            const QByteArray next = piece();
            socket.write(next);
            result.sent += next.size();
        }
        // The short waits drive the socket both ways, since no event loop runs here. They also
        // keep the loop from spinning while the server takes nothing.
        socket.waitForBytesWritten(5);
        socket.waitForReadyRead(1);
        result.answer += socket.readAll();
        // Noted once, at the first complete answer. Sending goes on after it, so that sent shows
        // how much more the server lets through before it closes.
        if (result.sentBeforeAnswer < 0 && answerComplete())
            result.sentBeforeAnswer = result.sent;
    }
    // Bytes that arrived together with the close are still in the socket's buffer.
    result.answer += socket.readAll();
    result.closedByServer = socket.state() != QAbstractSocket::ConnectedState;
    return result;
}

int statusOf(const QByteArray &answer)
{
    // The prefix is nine characters long, so the three digits start at offset 9. An empty or
    // foreign answer gives 0, which equals no status the rows expect.
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// The error code of an API answer's envelope.
int apiCodeOf(const QByteArray &answer)
{
    QDomDocument document;
    if (!document.setContent(answer.mid(answer.indexOf("\r\n\r\n") + 4)))
        return -1;
    // Takes the first error of the envelope. A missing element gives an empty text and so 0, which
    // sets an answer without errors apart from one that is no XML (-1).
    return document.documentElement()
        .firstChildElement(QStringLiteral("errors"))
        .firstChildElement(QStringLiteral("Mirabold_Api_Error"))
        .firstChildElement(QStringLiteral("code"))
        .text()
        .toInt();
}

} // namespace

// The cases share one server, one logged-in client and one pending upload, set up in
// initTestCase(). Each case has to leave them usable, which is why several end with a plain
// request or a memory check.
class TestServerAbuse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void idleAndTricklingPeersDoNotStall();
    void connectionsAreCapped();
    void oversizedBodiesAreRefusedFromTheHead_data();
    void oversizedBodiesAreRefusedFromTheHead();
    void formsAndPartsHaveBounds_data();
    void formsAndPartsHaveBounds();
    void largeFormsGiveTheirMemoryBack();
    void chunkBeyondItsFileIsRefusedBeforeItIsWritten();
    void textMustBeValidUtf8ForXml_data();
    void textMustBeValidUtf8ForXml();
    void numbersAreRangeChecked_data();
    void numbersAreRangeChecked();

private:
    // An answer to a request with a raw body (form, or multipart chunk).
    ApiAnswer postRaw(ApiClient &client, const QString &endpoint, const QByteArray &body, bool multipart = false);
    // Logs in once more through the given client and returns the bare name=value pair, for
    // requests that are built without a cookie jar.
    QByteArray sessionCookie(ApiClient &client);
    void checkMemory();

    std::unique_ptr<ServerProcess> m_server;
    // Holds a reference to *m_server, so it must go first; cleanupTestCase() resets the two in
    // that order.
    std::unique_ptr<ApiClient> m_client; // logged in as the demo account
    // Found once after the start, so it stays valid only as long as this very process runs.
    qint64 m_pid = -1;
    QString m_uploadId; // of the demo account: one file of 4 MiB, nothing stored
};

void TestServerAbuse::initTestCase()
{
    m_server = std::make_unique<ServerProcess>(QStringList { QStringLiteral("demo@mirabold.test:demo-password"),
                                                             chunksAccount + QStringLiteral(":chunks-password") });
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    m_pid = serverPid(*m_server);
    // Without a process id the memory checks would have nothing to read, so the suite stops here:
    // when initTestCase() fails, Qt Test runs none of the cases.
    QVERIFY(m_pid > 0);
    m_client = std::make_unique<ApiClient>(*m_server);
    QVERIFY(m_client->login());
    // Never completed by the cases below. The text and number checks use its id as a valid one,
    // and its 4 MiB are the room the demo account has for chunks.
    m_uploadId = m_client->initUpload({ QByteArray(int(4 * mib), 'm') });
    QCOMPARE(m_uploadId.size(), 32);
    // Peers below come from other loopback addresses than the client.
    QTcpSocket probe;
    QVERIFY2(probe.bind(QHostAddress(QStringLiteral("127.0.0.2"))), "loopback addresses besides 127.0.0.1");
}

void TestServerAbuse::cleanupTestCase()
{
    // VmHWM is the highest resident size so far and shows peaks that came and went between two
    // calls of checkMemory(). It has to be read before the server is reset, as its /proc entry
    // ends with the process.
    if (m_pid > 0)
        qInfo("mirabold-server peak resident memory across the suite: %lld KiB",
              memoryKiB(m_pid, QByteArrayLiteral("VmHWM")));
    if (memoryIsMeasurable)
        QVERIFY(memoryKiB(m_pid, QByteArrayLiteral("VmHWM")) <= rssBoundKiB);
    m_client.reset();
    m_server.reset();
}

void TestServerAbuse::checkMemory()
{
    if (!memoryIsMeasurable)
        return;
    const qint64 rss = memoryKiB(m_pid, QByteArrayLiteral("VmRSS"));
    // A size of -1 means that the server is gone, so this also catches a crash. A failing QVERIFY2
    // leaves this helper only: the case is marked as failed, but its caller runs on.
    QVERIFY2(rss > 0 && rss <= rssBoundKiB, qPrintable(QStringLiteral("VmRSS %1 KiB").arg(rss)));
}

QByteArray TestServerAbuse::sessionCookie(ApiClient &client)
{
    ApiAnswer answer = client.post(QStringLiteral("/client/login"),
                                   { { QStringLiteral("email"), QStringLiteral("demo@mirabold.test") },
                                     { QStringLiteral("password"), QStringLiteral("demo-password") } });
    // Cuts off the attributes: "a=b; Path=/" gives "a=b", the form a Cookie header takes. Without
    // a cookie the result is empty.
    return answer.setCookie.split(';').value(0);
}

ApiAnswer TestServerAbuse::postRaw(ApiClient &client, const QString &endpoint, const QByteArray &body, bool multipart)
{
    QNetworkRequest request(client.url(endpoint));
    // The boundary named here must be the one partOf() writes, or the server would find no
    // delimiter in the body.
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      multipart ? QByteArray("multipart/form-data; boundary=" + boundary)
                                : QByteArray("application/x-www-form-urlencoded"));
    return client.send(request, "POST", body);
}

void TestServerAbuse::idleAndTricklingPeersDoNotStall()
{
    // 200 peers that never send a byte (not even a TLS hello), spread over
    // four addresses, and 60 that trickle a request head after their
    // handshake, one byte every 250 ms.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 200; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i / 50))));
        socket->connectToHost(QHostAddress::LocalHost, quint16(m_server->httpsPort()));
        idle.push_back(std::move(socket));
    }
    std::vector<std::unique_ptr<QSslSocket>> trickling;
    for (int i = 0; i < 60; ++i) {
        auto socket = std::make_unique<QSslSocket>();
        QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.6"))));
        socket->setSslConfiguration(m_server->sslConfiguration());
        // The head is written once the handshake is through and stops inside a header value, so
        // the request never becomes complete. The socket is its own context object, which ends the
        // connection along with the pointer captured.
        connect(socket.get(), &QSslSocket::encrypted, socket.get(),
                [s = socket.get()] { s->write("GET /client/call_api/common/get_user.xml HTTP/1.1\r\nX-Slow: "); });
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(m_server->httpsPort()));
        trickling.push_back(std::move(socket));
    }
    QTimer trickle;
    // The timer is declared after the vector it refers to and is therefore destroyed before it.
    connect(&trickle, &QTimer::timeout, this, [&trickling] {
        for (const auto &s : trickling) {
            if (s->isEncrypted())
                s->write("a");
        }
    });
    trickle.start(250);
    auto count = [](const auto &sockets, const std::function<bool(const QAbstractSocket &)> &test) {
        return int(std::count_if(sockets.begin(), sockets.end(), [&test](const auto &s) { return test(*s); }));
    };
    // Both groups must be fully connected before the clock starts, otherwise the early probes
    // would run against fewer peers than reported.
    QTRY_COMPARE_WITH_TIMEOUT(
        count(idle, [](const QAbstractSocket &s) { return s.state() == QAbstractSocket::ConnectedState; }), 200, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(
        count(trickling, [](const QAbstractSocket &s) { return static_cast<const QSslSocket &>(s).isEncrypted(); }), 60,
        5000);
    QElapsedTimer sinceConnected;
    sinceConnected.start();

    // A real client logs in and asks, again and again, until the server has
    // dropped every one of them.
    auto open = [](const QAbstractSocket &s) { return s.state() != QAbstractSocket::UnconnectedState; };
    qint64 worstMs = 0;
    int probes = 0;
    // Runs until the last peer is gone, at most 8 seconds, so a server that keeps them open fails
    // in the checks below and does not hang the suite.
    while (count(idle, open) + count(trickling, open) > 0 && sinceConnected.elapsed() < headTimeoutMs + 3000) {
        QElapsedTimer timer;
        timer.start();
        // A new client each time, so that every probe needs a connection and a login of its own.
        // The time measured covers the login and the request together.
        ApiClient client(*m_server);
        QVERIFY(client.login());
        QCOMPARE(client.get(QStringLiteral("common/get_user")).status(), 1);
        worstMs = std::max(worstMs, timer.elapsed());
        ++probes;
        checkMemory();
        // Keeps the event loop running: the trickle timer fires in it, and sockets the server has
        // closed change to the unconnected state.
        QTest::qWait(200);
    }
    qInfo("a logged-in request under %d idle and %d trickling peers took %lld ms at worst (%d tries)", 200, 60, worstMs,
          probes);
    QVERIFY2(worstMs < 1000, qPrintable(QString::number(worstMs)));
    // Head and handshake are bounded: every peer was cut off.
    QCOMPARE(count(idle, open), 0);
    QCOMPARE(count(trickling, open), 0);
    // The server's time for a peer starts when it connects, a little before this clock does. The
    // second of slack, 4000 ms in place of 5000, allows for that.
    QVERIFY2(sinceConnected.elapsed() >= headTimeoutMs - 1000, "peers are not cut off before their time");
    // Guards against a case that passes with hardly a probe made. Peers last at least 4 seconds
    // here, which leaves 400 ms for a round, 200 of them the pause.
    QVERIFY(probes >= 10);
}

void TestServerAbuse::connectionsAreCapped()
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Starts the connections without waiting for them and adds the sockets to the common list, so
    // the counts below add up over all addresses. False means that an address could not be bound.
    auto openFrom = [&](const QString &address, int count) {
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            if (!socket->bind(QHostAddress(address)))
                return false;
            socket->connectToHost(QHostAddress::LocalHost, quint16(m_server->httpPort()));
            sockets.push_back(std::move(socket));
        }
        return true;
    };
    auto cutOff = [&sockets] {
        QTest::qWait(300); // the server closes refused ones right after accepting them
        // A refused socket may be connected for a moment first, so the state is read after the
        // wait. The wait also runs the event loop that the pending connections need.
        return int(std::count_if(sockets.begin(), sockets.end(),
                                 [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; }));
    };
    // One peer: the connections beyond its share are closed at once.
    QVERIFY(openFrom(QStringLiteral("127.0.0.7"), connectionsPerPeer + 8));
    // 256 + 8 sockets from one address: exactly the 8 beyond its share must be gone, while the
    // others stay open.
    QTRY_COMPARE_WITH_TIMEOUT(cutOff(), 8, 3000);
    // Another peer fills the server; a third one finds it full, and so
    // does the client on its own address.
    QVERIFY(openFrom(QStringLiteral("127.0.0.8"), connectionsInAll - connectionsPerPeer));
    // The first two addresses hold 256 connections each, 512 in all, so these 4 fail on the total
    // although their own address has none.
    QVERIFY(openFrom(QStringLiteral("127.0.0.9"), 4));
    // 8 from before and 4 now. This has to be seen before the first peers reach their head
    // timeout, after which the count goes on rising.
    QTRY_COMPARE_WITH_TIMEOUT(cutOff(), 12, 3000);
    checkMemory();
    // Idle peers go after the head timeout; the server takes requests again.
    QTRY_COMPARE_WITH_TIMEOUT(cutOff(), int(sockets.size()), headTimeoutMs + 3000);
    // Shows that closed connections give their places back; the 524 sockets are still in the list
    // but no longer count.
    ApiClient client(*m_server);
    QCOMPARE(client.send(QNetworkRequest(QUrl(m_server->touchUrl())), "GET", QByteArray()).httpStatus, 200);
}

void TestServerAbuse::oversizedBodiesAreRefusedFromTheHead_data()
{
    QTest::addColumn<bool>("tls");
    // Ends after a complete header line and without the blank line, since the case adds the cookie
    // and the length or chunked header.
    QTest::addColumn<QByteArray>("head"); // request line and headers but the framing
    QTest::addColumn<qint64>("declared"); // Content-Length; -1: chunked and endless
    QTest::addColumn<QByteArray>("preamble"); // the body's first bytes
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("apiCode"); // 0: no API answer
    // An empty name skips the byte count. The chunked rows have none, because without a declared
    // length the server must read up to its limit before it can refuse.
    QTest::addColumn<QString>("endpoint"); // whose received bytes must stay small

    const QByteArray form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const QByteArray multipart = "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    const QByteArray chunkStart
        = "--" + boundary + "\r\nContent-Disposition: form-data;name=\"chunk\";filename=\"mirabold_chunk\"\r\n\r\n";
    const QByteArray createFolder = "POST /client/call_api/storage/create_folder.xml HTTP/1.1\r\n" + form;
    const QByteArray upload = "POST /client/call_api/uploader/upload.xml HTTP/1.1\r\n" + multipart;
    QTest::newRow("unknown path") << true << QByteArray("POST /no/such/path HTTP/1.1\r\n") << 1024 * mib << QByteArray()
                                  << false << 404 << 0 << QString();
    QTest::newRow("plain-HTTP port") << false << QByteArray("POST /any HTTP/1.1\r\n") << 1024 * mib << QByteArray()
                                     << false << 413 << 0 << QStringLiteral("touch");
    QTest::newRow("GET with a body") << true << QByteArray("GET /client/call_api/common/get_user.xml HTTP/1.1\r\n")
                                     << 1024 * mib << QByteArray() << true << 404 << 0
                                     << QStringLiteral("common/get_user");
    QTest::newRow("login") << true << QByteArray("POST /client/login HTTP/1.1\r\n" + form) << 512 * mib
                           << QByteArray("email=") << false << 200 << 1003 << QStringLiteral("login");
    // The declared size is just within the form limit, so the missing session (1002) is the reason
    // for the refusal and not the size (1003).
    QTest::newRow("form without a session") << true << createFolder << qint64(formBytes) << QByteArray("name=") << false
                                            << 200 << 1002 << QStringLiteral("storage/create_folder");
    QTest::newRow("form") << true << createFolder << 64 * mib << QByteArray("name=") << true << 200 << 1003
                          << QStringLiteral("storage/create_folder");
    // The body has no end and no declared size, so it can only be refused while it is being read.
    QTest::newRow("chunked form") << true << createFolder << qint64(-1) << QByteArray("name=") << true << 200 << 1003
                                  << QString();
    QTest::newRow("chunk beyond the cap")
        << true << upload << 1024 * mib << chunkStart << true << 200 << 1003 << QStringLiteral("uploader/upload");
    // Gives 1521, the code of a chunk too long for its file, and not the 1003 of the row above,
    // whose declared length is already beyond the cap.
    QTest::newRow("chunked chunk") << true << upload << qint64(-1) << chunkStart << true << 200 << 1521 << QString();
}

void TestServerAbuse::oversizedBodiesAreRefusedFromTheHead()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, head);
    QFETCH(qint64, declared);
    QFETCH(QByteArray, preamble);
    QFETCH(bool, loggedIn);
    QFETCH(int, httpStatus);
    QFETCH(int, apiCode);
    QFETCH(QString, endpoint);

    // Reset before the login below, which adds to the login count. The one row that checks that
    // endpoint sends no cookie and so makes no login here.
    QVERIFY(m_server->resetStats());
    if (loggedIn) {
        ApiClient client(*m_server);
        head += "Cookie: " + sessionCookie(client) + "\r\n";
    }
    const bool chunked = declared < 0;
    head += chunked ? QByteArray("Transfer-Encoding: chunked\r\n\r\n")
                    : "Content-Length: " + QByteArray::number(declared) + "\r\n\r\n";
    const QByteArray zeros(64 * 1024, '\0');
    bool first = true;
    auto piece = [&]() -> QByteArray {
        // The preamble takes the place of as many zeros, which keeps the first piece at 64 KiB
        // too. The declared sizes are multiples of that, so no row sends more than it declared.
        const QByteArray data = first ? preamble + zeros.left(zeros.size() - preamble.size()) : zeros;
        first = false;
        // A piece of 65536 bytes is framed as "10000", line end, data, line end. The chunk of size
        // zero that would end the body is never sent.
        return chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data;
    };
    auto socket = openPeer(*m_server, tls);
    QVERIFY(socket);
    // 64 GiB stand for an endless body: the server's close or the 6 seconds come first.
    const Pumped pumped = pump(*socket, head, piece, chunked ? 64 * 1024 * mib : declared, 6000);

    QVERIFY2(pumped.sentBeforeAnswer >= 0, pumped.answer.constData());
    QCOMPARE(statusOf(pumped.answer), httpStatus);
    if (apiCode != 0)
        QCOMPARE(apiCodeOf(pumped.answer), apiCode);
    QVERIFY(pumped.answer.contains("\r\nConnection: close\r\n"));
    // Answered from the head, or as soon as a chunked body passed the
    // limit; then the server reads a little more (so that a client gets to
    // see the answer) and closes.
    QVERIFY2(pumped.sentBeforeAnswer < 16 * mib, qPrintable(QString::number(pumped.sentBeforeAnswer)));
    QVERIFY(pumped.closedByServer);
    QVERIFY2(pumped.sent < 32 * mib, qPrintable(QString::number(pumped.sent)));
    // Counted by the server itself, so data stuck in socket buffers does not disturb it.
    if (!endpoint.isEmpty())
        QVERIFY(m_server->bytesReceived(endpoint) <= 64 * 1024);
    checkMemory();
}

void TestServerAbuse::formsAndPartsHaveBounds_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("multipart");
    QTest::addColumn<QString>("messagePart");

    QByteArray manyFields = "name=x&parent_folder_id=0&";
    // With the two real fields before them this makes 20002, just past the limit, in about 60 KB.
    // The number of fields is at fault, not the size.
    for (int i = 0; i < formFields; ++i)
        manyFields += "a=&";
    // 16 KiB are far below the general form limit, so the refusal shows that a login has a smaller
    // one of its own.
    const QByteArray longLogin = "email=demo%40mirabold.test&password=" + QByteArray(16 * 1024, 'p') + '&';
    const QList<QPair<QByteArray, QByteArray>> fields { { "chunk_id", "1" },
                                                        { "chunk_md5", md5Hex("d").toUtf8() },
                                                        { "chunk_size", "1" },
                                                        { "file_id", "0" },
                                                        { "upload_id", "0123456789abcdef0123456789abcdef" } };
    QByteArray manyParts;
    for (int i = 0; i < formFields; ++i)
        manyParts += partOf("p" + QByteArray::number(i), "v");
    // The chunk comes first, so the upload starts out like a regular one and then goes on into
    // 20000 surplus parts.
    manyParts = partOf("chunk", "d", true) + manyParts + "--" + boundary + "--";
    // Works on a copy, so each row has exactly one field more than the valid set.
    auto withField = [&fields](const QByteArray &name, const QByteArray &value) {
        auto all = fields;
        all.append({ name, value });
        return all;
    };

    QTest::newRow("form fields") << "storage/create_folder" << manyFields << false << "more than 20000 fields";
    QTest::newRow("login form") << "/client/login" << longLogin << false << "too large";
    QTest::newRow("multipart parts") << "uploader/upload" << manyParts << true << "more than 16 parts";
    QTest::newRow("multipart field") << "uploader/upload"
                                     << chunkBody(withField("note", QByteArray(5000, 'n')), "d", false) << true
                                     << "Malformed multipart";
    // The file part named chunk is followed by a plain field of the same name.
    QTest::newRow("two chunks") << "uploader/upload" << chunkBody(withField("chunk", "e"), "d", false) << true
                                << "Malformed multipart";
}

void TestServerAbuse::formsAndPartsHaveBounds()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, body);
    QFETCH(bool, multipart);
    QFETCH(QString, messagePart);

    // Sent with the shared client's session, even the login row, so that the request at the end
    // can show whether a refusal has harmed that session.
    const ApiAnswer answer = postRaw(*m_client, endpoint, body, multipart);
    QCOMPARE(answer.errorCodes(), QList<int> { 1003 });
    QVERIFY2(answer.errorMessages().value(0).contains(messagePart), qPrintable(answer.errorMessages().value(0)));
    checkMemory();
    // The client's own session goes on.
    QCOMPARE(m_client->get(QStringLiteral("common/get_user")).status(), 1);
}

void TestServerAbuse::largeFormsGiveTheirMemoryBack()
{
    // Measured after the earlier cases, so that memory they left in use is not charged to these
    // forms.
    const qint64 before = memoryKiB(m_pid, QByteArrayLiteral("VmRSS"));
    // Six forms of the largest size at once, each with the most fields.
    const QByteArray head = "parent_folder_id=999999999&name=";
    const int filler = formFields - 3; // fields besides the two above and the last
    // Fills the name so that the body comes to exactly 2097152 bytes: 32 of head, 2057124 of name,
    // one "&", 19997 times "a&" and the last "a". The 2 in the sum stands for that single "&" and
    // the final "a".
    QByteArray body = head + QByteArray(formBytes - head.size() - 2 - 2 * filler, 'n') + '&';
    for (int i = 0; i < filler; ++i)
        body += "a&";
    body += 'a';
    QCOMPARE(body.size(), formBytes);
    // 19999 separators part 20000 fields: the two in the head, the 19997 fillers and the last one.
    // One more byte or field would be refused and never reach the parsing this case is about.
    QCOMPARE(body.count('&') + 1, formFields);
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
    std::vector<QNetworkReply *> replies;
    const QByteArray cookie = sessionCookie(*m_client);
    for (int i = 0; i < 6; ++i) {
        // A manager each gives every form its own connection, so that one need not wait for
        // another. They start with empty cookie jars, hence the Cookie header set by hand.
        managers.push_back(std::make_unique<QNetworkAccessManager>());
        QNetworkRequest request(m_client->url(QStringLiteral("storage/create_folder")));
        request.setSslConfiguration(m_server->sslConfiguration());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        request.setRawHeader("Cookie", cookie);
        replies.push_back(managers.back()->post(request, body));
    }
    for (QNetworkReply *reply : replies) {
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
        const QByteArray answer = reply->readAll();
        // The code for the missing folder, not 1003, proves that the form was accepted at its
        // limits and its fields were read. No folder is created, so none adds to the memory
        // measured afterwards.
        QVERIFY2(answer.contains("<code>1004</code>"), answer.left(300).constData()); // no such parent folder
        delete reply;
    }
    checkMemory();
    const qint64 after = memoryKiB(m_pid, QByteArrayLiteral("VmRSS"));
    if (memoryIsMeasurable)
        QVERIFY2(after - before < 8 * 1024,
                 qPrintable(QStringLiteral("%1 KiB before, %2 KiB after").arg(before).arg(after)));
}

void TestServerAbuse::chunkBeyondItsFileIsRefusedBeforeItIsWritten()
{
    // An account of its own, whose only unfinished file has 10 bytes to go.
    ApiClient client(*m_server);
    QVERIFY(client.login(chunksAccount, QStringLiteral("chunks-password")));
    const QByteArray small = "0123456789";
    const QString uploadId = client.initUpload({ small });
    QCOMPARE(uploadId.size(), 32);
    // 1 MiB for a file of 10 bytes. Its digest and size below are correct, so the length beyond
    // the file is the only thing wrong with it.
    const QByteArray data(int(mib), 'b');
    const QList<QPair<QByteArray, QByteArray>> fields { { "upload_id", uploadId.toUtf8() },
                                                        { "file_id", "0" },
                                                        { "chunk_md5", md5Hex(data).toUtf8() },
                                                        { "chunk_size", QByteArray::number(data.size()) },
                                                        { "chunk_id", "1" } };

    // In the client's order (the file named after the bytes) the declared
    // length gives it away: no byte of the body is read.
    QVERIFY(m_server->resetStats());
    const ApiAnswer refused = postRaw(client, QStringLiteral("uploader/upload"), chunkBody(fields, data, false), true);
    QCOMPARE(refused.errorCodes(), QList<int> { 1521 });
    QCOMPARE(m_server->bytesReceived(QStringLiteral("uploader/upload")), qint64(0));

    // With room for the bytes in another file of the account, and the file
    // named first, the chunk is refused once it passes its file's end.
    QCOMPARE(client.initUpload({ QByteArray(int(2 * mib), 'c') }).size(), 32);
    QVERIFY(m_server->resetStats());
    const ApiAnswer named = postRaw(client, QStringLiteral("uploader/upload"), chunkBody(fields, data, true), true);
    QCOMPARE(named.errorCodes(), QList<int> { 1521 });
    const qint64 read = m_server->bytesReceived(QStringLiteral("uploader/upload"));
    // Less than a sixteenth of the chunk: the refusal comes while the data arrives and not after
    // all of it is in.
    QVERIFY2(read < 64 * 1024, qPrintable(QString::number(read)));

    const QJsonObject stored = m_server->storedFiles(uploadId).at(0).toObject();
    // Neither the upload's record nor the stored file may have grown, and no temporary file may be
    // left over from either attempt.
    QCOMPARE(stored.value(QStringLiteral("uploaded_bytes")).toInt(), 0);
    QCOMPARE(stored.value(QStringLiteral("stored_size")).toInt(), 0);
    QCOMPARE(QDir(m_server->dataDir() + QStringLiteral("/incoming")).entryList(QDir::Files), QStringList());
    // The right chunk still goes in.
    QVERIFY(client.uploadAll(uploadId, 0, small, 10));
    // The ten bytes go in as a single chunk, and the digest shows that nothing of the refused data
    // got into the file. value(0) gives a default entry if the list is empty, so the comparison
    // fails without a crash.
    QCOMPARE(client.state(uploadId).value(0).calculatedMd5, md5Hex(small));
    checkMemory();
}

void TestServerAbuse::textMustBeValidUtf8ForXml_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("text");

    // The first five are no valid UTF-8: ED A0 80 would be U+D800, F4 90 80 80 would be U+110000,
    // and E2 82 lacks its third byte. The last two are valid UTF-8, but XML 1.0 does not allow the
    // characters. The leading "a" keeps the texts from being refused as empty.
    const QList<QPair<QByteArray, QByteArray>> bad {
        { "byte FF", "a\xff" },           { "overlong slash", "a\xc0\xaf" },
        { "surrogate", "a\xed\xa0\x80" }, { "beyond U+10FFFF", "a\xf4\x90\x80\x80" },
        { "cut sequence", "a\xe2\x82" },  { "control character", "a\x01" },
        { "U+FFFE", "a\xef\xbf\xbe" },
    };
    // Crossed with the seven texts, these 17 entries give 119 rows. MULTIPART is no HTTP method
    // but tells the case to send a chunk, and "a name" stands for a field whose name is the bad
    // text.
    const QList<std::tuple<QString, QByteArray, QByteArray>> fields {
        { QStringLiteral("storage/create_folder"), "POST", "name" },
        { QStringLiteral("storage/create_folder"), "POST", "description" },
        { QStringLiteral("addressbook/create_contact"), "POST", "email" },
        { QStringLiteral("addressbook/create_contact"), "POST", "firstname" },
        { QStringLiteral("addressbook/create_contact"), "POST", "lastname" },
        { QStringLiteral("uploader/init"), "POST", "files[0][name]" },
        { QStringLiteral("exchange/send"), "POST", "subject" },
        { QStringLiteral("exchange/send"), "POST", "message" },
        { QStringLiteral("exchange/send"), "POST", "recipients" },
        { QStringLiteral("exchange/send"), "POST", "password" },
        { QStringLiteral("exchange/send"), "POST", "description[0]" },
        { QStringLiteral("exchange/test_email_string"), "GET", "email_string" },
        { QStringLiteral("desktop_tool/get_versions_diff"), "POST", "from_version" },
        { QStringLiteral("/client/login"), "POST", "email" },
        { QStringLiteral("/client/login"), "POST", "password" },
        { QStringLiteral("uploader/upload"), "MULTIPART", "upload_id" },
        { QStringLiteral("storage/create_folder"), "POST", "a name" },
    };
    for (const auto &f : fields) {
        for (const auto &b : bad) {
            QTest::addRow("%s %s, %s", qPrintable(std::get<0>(f)), std::get<2>(f).constData(), b.first.constData())
                << std::get<0>(f) << std::get<1>(f) << std::get<2>(f) << b.second;
        }
    }
}

void TestServerAbuse::textMustBeValidUtf8ForXml()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, text);

    // Every other field is valid, so that only the one text is at fault.
    QList<QPair<QByteArray, QByteArray>> fields { { "name", "Folder" },
                                                  { "parent_folder_id", "0" },
                                                  { "email", "ann@example.com" },
                                                  { "files[0][name]", "a.bin" },
                                                  { "files[0][size]", "1" },
                                                  { "files[0][md5]", md5Hex("a").toUtf8() },
                                                  { "number_of_files", "1" },
                                                  { "total_size", "1" },
                                                  { "upload_id", m_uploadId.toUtf8() },
                                                  { "recipients", "ann@example.com" },
                                                  { "subject", "s" },
                                                  { "message", "m" },
                                                  { "from_version", "4.1" },
                                                  { "password", "demo-password" } };
    if (field == "a name") {
        fields.append({ text, "x" }); // the name itself is at fault
    } else {
        // An existing field is overwritten and not sent twice, because it would then be open which
        // of the two values the server checks.
        auto at = std::find_if(fields.begin(), fields.end(), [&](const auto &f) { return f.first == field; });
        if (at == fields.end())
            fields.append({ field, text });
        else
            at->second = text;
    }

    ApiAnswer answer;
    if (method == "GET") {
        QUrl url = m_client->url(endpoint);
        // The query is plain ASCII after the encoding, so Latin-1 loses nothing. Strict mode takes
        // it as already encoded, so that "%FF" reaches the server as that byte.
        url.setQuery(QString::fromLatin1(field + '=' + percentEncoded(text)), QUrl::StrictMode);
        answer = m_client->send(QNetworkRequest(url), "GET", QByteArray());
    } else if (method == "MULTIPART") {
        // Multipart values are not percent-encoded, so the bad bytes go out as they are. The other
        // fields suit the one-byte chunk "d".
        fields = { { "chunk_id", "1" },
                   { "chunk_md5", md5Hex("d").toUtf8() },
                   { "chunk_size", "1" },
                   { "file_id", "0" },
                   { field, text } };
        answer = postRaw(*m_client, endpoint, chunkBody(fields, "d", false), true);
    } else {
        answer = postRaw(*m_client, endpoint, formOf(fields));
    }
    // The refusal has to be well-formed itself, which it would not be if it repeated the bad
    // bytes.
    QVERIFY2(answer.isXml, answer.body.constData());
    QCOMPARE(answer.errorCodes(), QList<int> { 1003 });
    QVERIFY2(answer.errorMessages().value(0).contains(QStringLiteral("UTF-8")),
             qPrintable(answer.errorMessages().value(0)));

    // Whatever was refused, every listing of the account still parses.
    for (const QString &listing : { QStringLiteral("storage/get_folders"), QStringLiteral("addressbook/get_contacts"),
                                    QStringLiteral("common/get_user") }) {
        const ApiAnswer list = m_client->get(listing);
        QVERIFY2(list.isXml && list.status() == 1, qPrintable(listing));
    }
    ApiAnswer state;
    // The pending upload is listed by a call of its own and must be readable as well.
    m_client->state(m_uploadId, &state);
    QVERIFY(state.isXml && state.status() == 1);
}

void TestServerAbuse::numbersAreRangeChecked_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body"); // query for GET
    QTest::addColumn<int>("code");

    // 2 to the power of 63, one more than a signed 64-bit number can hold; the next value is the
    // largest that fits.
    const QByteArray tooLarge = "9223372036854775808";
    const QByteArray largest = "9223372036854775807";
    // Reads m_uploadId, which is set by then, as Qt Test calls a data function after
    // initTestCase().
    auto chunk = [this](const QByteArray &fileId, const QByteArray &size) -> QByteArray {
        return chunkBody({ { "chunk_id", "1" },
                           { "chunk_md5", md5Hex("d").toUtf8() },
                           { "chunk_size", size },
                           { "file_id", fileId },
                           { "upload_id", m_uploadId.toUtf8() } },
                         "d", false);
    };
    // Both files get the same size, so that each can be in range while their sum is not.
    auto init = [](const QByteArray &size) -> QByteArray {
        return "files[0][name]=a&files[0][size]=" + size + "&files[0][md5]=" + md5Hex("a").toUtf8()
            + "&files[1][name]=b&files[1][size]=" + size + "&files[1][md5]=" + md5Hex("b").toUtf8()
            + "&number_of_files=2&total_size=1&";
    };
    QTest::newRow("file id of 20 digits")
        << "uploader/upload" << QByteArray("MULTIPART") << chunk("9999999999999999999", "1") << 1003;
    QTest::newRow("chunk size beyond 64 bits")
        << "uploader/upload" << QByteArray("MULTIPART") << chunk("0", tooLarge) << 1003;
    // The number fits, so it is looked up and not found (1004). The rows with 1003 are refused as
    // numbers already.
    QTest::newRow("largest file id") << "uploader/upload" << QByteArray("MULTIPART") << chunk(largest, "1") << 1004;
    // Twice 2^63 - 1 is 2^64 - 2, which would be -2 in a wrapped signed sum and so pass a plain
    // check against an upper limit.
    QTest::newRow("two files of the largest size") << "uploader/init" << QByteArray("POST") << init(largest) << 1003;
    QTest::newRow("number of files beyond 64 bits")
        << "uploader/init" << QByteArray("POST") << QByteArray("number_of_files=" + tooLarge + "&total_size=0&")
        << 1003;
    QTest::newRow("folder id beyond 64 bits")
        << "storage/get_folders" << QByteArray("GET") << QByteArray("parent_folder_id=" + tooLarge) << 1003;
    // The lower end of the range: -2^63 is a valid number without a folder, while one less, in the
    // next row, is refused as a number.
    QTest::newRow("smallest folder id") << "storage/get_folders" << QByteArray("GET")
                                        << QByteArray("parent_folder_id=-9223372036854775808") << 1004;
    QTest::newRow("folder id below 64 bits") << "storage/create_folder" << QByteArray("POST")
                                             << QByteArray("name=n&parent_folder_id=-9223372036854775809&") << 1003;
    // The other fields are well-formed and the upload exists, which leaves the limit as the value
    // out of range.
    QTest::newRow("download limit beyond 64 bits")
        << "exchange/send" << QByteArray("POST")
        << QByteArray("subject=s&message=m&recipients=a%40example.com&downloads_limit=" + tooLarge + "&upload_id=")
            + m_uploadId.toUtf8() + '&'
        << 1003;
}

void TestServerAbuse::numbersAreRangeChecked()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(int, code);

    ApiAnswer answer;
    if (method == "GET") {
        QUrl url = m_client->url(endpoint);
        // GET rows carry their query in the body column, as it has no characters that need
        // encoding.
        url.setQuery(QString::fromLatin1(body), QUrl::StrictMode);
        answer = m_client->send(QNetworkRequest(url), "GET", QByteArray());
    } else {
        answer = postRaw(*m_client, endpoint, body, method == "MULTIPART");
    }
    // Compares the whole list, so a second error next to the expected one fails as well.
    QCOMPARE(answer.errorCodes(), QList<int> { code });
}

QTEST_GUILESS_MAIN(TestServerAbuse)
#include "tst_serverabuse.moc"
