/*
 * Drives an HttpRequestManager against a local HTTP server and checks the bytes it sends, the
 * signals it emits and the lines it logs. Each test makes its own transport and an Outcome that
 * records its reports, executes requests, and waits for the number of reports to grow before it
 * looks at them. The server, the log file and the Configuration singleton are shared by all tests,
 * so cleanup() resets what tests change there, and log checks read only from an offset taken
 * within the test. initTestCase() has to open the log before any of those checks can work.
 */
#include "app/configuration.h"
#include "app/logger.h"
#include "core/network/httpreplaymonitor.h"
#include "core/network/httprequest.h"
#include "core/network/httprequestmanager.h"
#include "core/network/proxysetup.h"
#include "core/network/requestencoding.h"
#include "localhttpserver.h"

#include <QTemporaryDir>
#include <QtTest>

using mirabold::Configuration;
using mirabold::core::network::HttpReplayMonitor;
using mirabold::core::network::HttpRequest;
using mirabold::core::network::HttpRequestManager;

namespace {

// What a transport reported for its request.
struct Outcome
{
    // Both lambdas capture this and stay connected for the life of the transport, so an Outcome
    // must not be copied or moved, and no signal may arrive after it is gone.
    explicit Outcome(HttpRequestManager &transport)
    {
        QObject::connect(&transport, &HttpRequestManager::requestFinished, &transport,
                         [this](int id, QByteArray *body) {
                             // Stores a QByteArray of its own, so the record does not depend on
                             // how long the object behind the pointer lives.
                             finished.append({ id, *body });
                         });
        QObject::connect(&transport, &HttpRequestManager::requestError, &transport,
                         [this](int id, int code, const QString &message) {
                             errors.append({ id, code, message });
                         });
    }
    // Counts successes and failures together, so a wait also ends on the unexpected kind of report
    // instead of running into the timeout. The test then checks which list it landed in.
    int count() const { return finished.size() + errors.size(); }
    // The argument is the total since construction, not a number of further reports: after one
    // report, wait(2) waits for one more. Returns false if the total is not reached within 10
    // seconds.
    bool wait(int reports = 1)
    {
        // qWaitFor() processes events while it polls, which lets queued network events and signals
        // be delivered in the meantime.
        return QTest::qWaitFor([&] { return count() >= reports; }, 10000);
    }

    struct Finished
    {
        int id;
        QByteArray body;
    };
    struct Error
    {
        int id;
        int code;
        QString message;
    };
    QList<Finished> finished;
    QList<Error> errors;
};

} // namespace

class TestHttpRequestManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this after each test function, and after each data row of a data-driven one.
    void cleanup();
    void requestsOnTheWire();
    void requestLogsCarryNoSecrets();
    void quietWithoutRequestLog();
    void failures_data();
    void failures();
    void watchdogFailsAStalledRequest();
    void abortedRequestReportsNothing();

private:
    QString readLogSince(qint64 offset) const;
    // Builds a new QFileInfo on each call because an existing one may answer from its cache. The
    // result serves as the start offset for readLogSince().
    qint64 logSize() const { return QFileInfo(m_logPath).size(); }

    // Deletes the folder, log included, when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_logPath;
    LocalHttpServer m_server;
};

void TestHttpRequestManager::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.isListening());
    // The slash is added because QTemporaryDir::path() returns the folder without one.
    Configuration::instance()->init(m_dir.path() + QLatin1Char('/'));
    m_logPath = m_dir.filePath(QStringLiteral("client.log"));
    // The log tests search for and count lines written at this level, so raising the minimum could
    // filter out lines they expect.
    mirabold::Logger::instance()->setMinimumLevel(Configuration::Trace);
    QVERIFY(mirabold::Logger::instance()->open(m_logPath));
    mirabold::core::network::applyProxySettings();
}

// Runs even when a check made the test return early, so a held answer, a short watchdog interval
// or switched-on authentication does not leak into the next test.
void TestHttpRequestManager::cleanup()
{
    HttpReplayMonitor::setWatchdogInterval(HttpReplayMonitor::defaultWatchdogInterval);
    Configuration *configuration = Configuration::instance();
    configuration->setValue(QStringLiteral("Log.LogRequests"), QStringLiteral("false"));
    configuration->setValue(QStringLiteral("Developers.isUsingHttpAuthentication"), QStringLiteral("no"));
    m_server.setHolding(false);
    m_server.releaseAll();
    m_server.setAnswer(200, QByteArray());
}

// Opens the log through a separate read-only handle and returns everything from the offset to the
// end. The offset is in bytes and is applied before decoding. A log that cannot be opened gives an
// empty string, which makes checks for missing text pass, so callers also look for text that must
// be there.
QString TestHttpRequestManager::readLogSince(qint64 offset) const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    file.seek(offset);
    return QString::fromUtf8(file.readAll());
}

// Sends a GET, a form POST and a multipart POST through one transport, one after the other, which
// is why the waits count up from 1 to 3.
void TestHttpRequestManager::requestsOnTheWire()
{
    Configuration::instance()->setValue(QStringLiteral("Developers.isUsingHttpAuthentication"), QStringLiteral("yes"));
    Configuration::instance()->setValue(QStringLiteral("Developers.httpAuthenticationUser"), QStringLiteral("dev"));
    Configuration::instance()->setValue(QStringLiteral("Developers.httpAuthenticationPassword"), QStringLiteral("pw"));
    m_server.setAnswer(200, "<answer/>");
    HttpRequestManager transport;
    Outcome outcome(transport);

    // The fields are set as b, then a, and arrive sorted as a=1&b=a%20b, with the space encoded on
    // the way out.
    HttpRequest get(m_server.url(QStringLiteral("/x.xml")), HttpRequest::Get);
    get.setFormField(QStringLiteral("b"), QStringLiteral("a b"));
    get.setFormField(QStringLiteral("a"), QStringLiteral("1"));
    get.setRequestId(11);
    transport.execute(&get);
    // No events are processed between execute() and this check, so the transport must count as
    // busy as soon as execute() returns.
    QVERIFY(transport.isBusy());
    QVERIFY(outcome.wait(1));
    QVERIFY(!transport.isBusy());
    QCOMPARE(outcome.finished.at(0).id, 11);
    QCOMPARE(outcome.finished.at(0).body, QByteArray("<answer/>"));
    const QByteArray getWire = m_server.requests().last();
    QVERIFY2(getWire.startsWith("GET /x.xml?a=1&b=a%20b HTTP/1.1\r\n"), getWire.constData());
    QVERIFY(getWire.contains("\r\nUser-Agent: Mirabold Qt Client WIN 4.13\r\n"));
    QVERIFY(getWire.contains("\r\nAccept: xml\r\n"));
    QVERIFY(!getWire.contains("Authorization")); // only POSTs carry it

    // The values are already percent-encoded here. A form body sends them as stored, so %20 must
    // not turn into %2520, whereas the GET query above encodes its values itself.
    HttpRequest form(m_server.url(QStringLiteral("/client/login")), HttpRequest::Post);
    form.setFormField(QStringLiteral("password"), QStringLiteral("p%20w"));
    form.setFormField(QStringLiteral("email"), QStringLiteral("a%40b"));
    transport.execute(&form);
    QVERIFY(outcome.wait(2));
    const QByteArray formWire = m_server.requests().last();
    QVERIFY2(formWire.startsWith("POST /client/login HTTP/1.1\r\n"), formWire.constData());
    QVERIFY(formWire.contains("\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
    // email=a%40b& has 12 bytes and password=p%20w& has 15, which makes 27 with the closing
    // ampersand included.
    QVERIFY(formWire.contains("\r\nContent-Length: 27\r\n"));
    QVERIFY(formWire.contains("\r\nAuthorization: Basic " + QByteArray("dev:pw").toBase64() + "\r\n"));
    QVERIFY(formWire.endsWith("\r\n\r\nemail=a%40b&password=p%20w&"));

    HttpRequest multipart(m_server.url(QStringLiteral("/up")), HttpRequest::Post);
    multipart.addFileField(QStringLiteral("chunk"), QStringLiteral("mirabold_chunk"));
    // The zero bytes would expose any step that treats the body as a C string, and 70000 bytes
    // make it larger than 64 KiB.
    multipart.setFileData(QStringLiteral("chunk"), QByteArray(70000, '\0'));
    multipart.setFormField(QStringLiteral("file_id"), QStringLiteral("0"));
    transport.execute(&multipart);
    QVERIFY(outcome.wait(3));
    // The expected body comes from the same encoder the client uses, so this part only proves that
    // the body arrives whole and with the right length. The layout itself is checked in
    // TestRequestEncoding.
    const QByteArray body = mirabold::core::network::multipartBody(multipart);
    const QByteArray multipartWire = m_server.requests().last();
    QVERIFY(multipartWire.contains("\r\nContent-Type: multipart/form-data; boundary=ocs971uzhlxmued\r\n"));
    QVERIFY(multipartWire.contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"));
    QVERIFY(multipartWire.endsWith("\r\n\r\n" + body));
    QCOMPARE(outcome.errors.size(), 0);
}

// Sends the same password as a form field, a multipart field and a query field, with
// authentication switched on, and expects the log to name the fields but mask their values.
void TestHttpRequestManager::requestLogsCarryNoSecrets()
{
    Configuration *configuration = Configuration::instance();
    configuration->setValue(QStringLiteral("Log.LogRequests"), QStringLiteral("true"));
    configuration->setValue(QStringLiteral("Developers.isUsingHttpAuthentication"), QStringLiteral("yes"));
    configuration->setValue(QStringLiteral("Developers.httpAuthenticationUser"), QStringLiteral("dev"));
    configuration->setValue(QStringLiteral("Developers.httpAuthenticationPassword"), QStringLiteral("AuthS3cret"));
    const qint64 offset = logSize();

    HttpRequestManager transport;
    Outcome outcome(transport);
    HttpRequest form(m_server.url(QStringLiteral("/client/login")), HttpRequest::Post);
    form.setFormField(QStringLiteral("email"), QStringLiteral("me"));
    form.setFormField(QStringLiteral("password"), QStringLiteral("PassS3cret"));
    HttpRequest multipart(m_server.url(QStringLiteral("/m")), HttpRequest::Post);
    multipart.setFormField(QStringLiteral("password"), QStringLiteral("PassS3cret"));
    multipart.addFileField(QStringLiteral("f"), QStringLiteral("n"));
    multipart.setFileData(QStringLiteral("f"), "data");
    HttpRequest get(m_server.url(QStringLiteral("/g")), HttpRequest::Get);
    get.setFormField(QStringLiteral("password"), QStringLiteral("PassS3cret"));
    for (HttpRequest *request : { &form, &multipart, &get }) {
        // Waiting for one report more than before keeps the requests strictly one after another on
        // the shared transport.
        const int before = outcome.count();
        transport.execute(request);
        QVERIFY(outcome.wait(before + 1));
    }

    const QString log = readLogSince(offset);
    QVERIFY(log.contains(QStringLiteral("Started POST request:")));
    QVERIFY(log.contains(QStringLiteral("arg [password] = [*****]")));
    QVERIFY(log.contains(QStringLiteral("post [password] = [*****]")));
    QVERIFY(log.contains(QStringLiteral("get [password] = [*****]")));
    // The mask is put in before the URL is encoded, so each of the five asterisks shows up as %2A.
    QVERIFY(
        log.contains(QStringLiteral("Encoded url: ") + m_server.url(QStringLiteral("/g?password=%2A%2A%2A%2A%2A"))));
    QVERIFY(log.contains(QStringLiteral("HEADER: NAME: Authorization VALUE: *****")));
    // A body dump is Base64 text, in which a search for the plain password would find nothing. The
    // test therefore requires that no dump is written at all.
    QVERIFY(!log.contains(QStringLiteral("TEXT DATA OF REQUEST")));
    // The third form is what the Authorization header carries: user and password joined by a
    // colon, in Base64.
    for (const QByteArray &secret :
         { QByteArray("PassS3cret"), QByteArray("AuthS3cret"), QByteArray("dev:AuthS3cret").toBase64() })
        QVERIFY2(!log.contains(QString::fromLatin1(secret)), secret.constData());

    // A request without secrets still gets its body dumped.
    HttpRequest plain(m_server.url(QStringLiteral("/p")), HttpRequest::Post);
    plain.setFormField(QStringLiteral("a"), QStringLiteral("1"));
    transport.execute(&plain);
    // Three reports came from the loop above, so this request brings the fourth.
    QVERIFY(outcome.wait(4));
    QVERIFY(readLogSince(offset).contains(QStringLiteral("TEXT DATA OF REQUEST:\n")
                                          + QString::fromLatin1(QByteArray("a=1&").toBase64())));
}

// Relies on Log.LogRequests being off, as cleanup() leaves it. A GET and a POST together may then
// add just one line to the log.
void TestHttpRequestManager::quietWithoutRequestLog()
{
    HttpRequestManager transport;
    Outcome outcome(transport);
    // Taken after the transport is built, so lines logged during construction would not be
    // counted.
    const qint64 offset = logSize();
    HttpRequest get(m_server.url(QStringLiteral("/q.xml")), HttpRequest::Get);
    HttpRequest post(m_server.url(QStringLiteral("/q.xml")), HttpRequest::Post);
    post.setFormField(QStringLiteral("a"), QStringLiteral("1"));
    transport.execute(&get);
    QVERIFY(outcome.wait(1));
    transport.execute(&post);
    QVERIFY(outcome.wait(2));
    // Without SkipEmptyParts the newline at the end of the log would add an empty entry and spoil
    // the count.
    const QStringList lines = readLogSince(offset).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    // A GET without fields must also not leave a bare question mark behind the path.
    QVERIFY(lines.first().endsWith(QStringLiteral("Encoded url: ") + m_server.url(QStringLiteral("/q.xml"))));
}

void TestHttpRequestManager::failures_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    // The server is never reached in this row, so its status of 200 plays no part in the result.
    QTest::newRow("connection refused") << true << 200 << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("server error status") << false << 500 << int(QNetworkReply::InternalServerError);
    QTest::newRow("not found status") << false << 404 << int(QNetworkReply::ContentNotFoundError);
}

void TestHttpRequestManager::failures()
{
    QFETCH(bool, refused);
    QFETCH(int, status);
    QFETCH(int, code);
    QString url = m_server.url(QStringLiteral("/f.xml"));
    if (refused) {
        // Port 0 lets the system pick a free port. The listener closes at the end of this block,
        // so the address built from its port then refuses connections.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url = QStringLiteral("http://127.0.0.1:%1/f.xml").arg(closed.serverPort());
    }
    // The body is set to show that an error status leads to requestError alone, even though the
    // server did send content.
    m_server.setAnswer(status, "<not delivered/>");

    HttpRequestManager transport;
    Outcome outcome(transport);
    HttpRequest request(url, HttpRequest::Get);
    request.setRequestId(5);
    transport.execute(&request);
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.finished.size(), 0);
    QCOMPARE(outcome.errors.at(0).id, 5);
    QCOMPARE(outcome.errors.at(0).code, code);
    // No text of our own for these codes: the reply's own text instead.
    QVERIFY(!outcome.errors.at(0).message.isEmpty());
    // The generic fallback text would hide the cause from the user, so it does not count as a
    // message here.
    QVERIFY(outcome.errors.at(0).message != QStringLiteral("Undefined network error"));
    QVERIFY(!transport.isBusy());
}

// The server accepts the request but holds back its answer, so only the watchdog can end it. The
// interval is cut to 200 ms to fire well within the 10 seconds of wait().
void TestHttpRequestManager::watchdogFailsAStalledRequest()
{
    HttpReplayMonitor::setWatchdogInterval(200);
    m_server.setHolding(true);
    HttpRequestManager transport;
    Outcome outcome(transport);
    HttpRequest request(m_server.url(QStringLiteral("/stall")), HttpRequest::Post);
    request.setRequestId(8);
    transport.execute(&request);
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.errors.size(), 1);
    QCOMPARE(outcome.errors.at(0).id, 8);
    QCOMPARE(outcome.errors.at(0).code, 4);
    QCOMPARE(outcome.errors.at(0).message,
             QStringLiteral("Internet connection seems to be offline, check it and try again"));
    QVERIFY(!transport.isBusy());

    // A late answer to the failed request is not reported a second time:
    // it is written before the answer to a next request, which does arrive.
    m_server.setHolding(false);
    m_server.releaseAll();
    HttpRequest next(m_server.url(QStringLiteral("/next")), HttpRequest::Post);
    next.setRequestId(9);
    transport.execute(&next);
    QVERIFY(outcome.wait(2));
    QCOMPARE(outcome.count(), 2);
    QCOMPARE(outcome.finished.size(), 1);
    // If the late answer were delivered, it would be the second report and end the wait, and the
    // id here would be 8 instead of 9.
    QCOMPARE(outcome.finished.at(0).id, 9);
}

void TestHttpRequestManager::abortedRequestReportsNothing()
{
    m_server.setHolding(true);
    HttpRequestManager transport;
    Outcome outcome(transport);
    // The spy has to exist before execute(), or it could miss the signal.
    QSignalSpy received(&m_server, &LocalHttpServer::requestReceived);
    HttpRequest aborted(m_server.url(QStringLiteral("/held")), HttpRequest::Get);
    aborted.setRequestId(1);
    transport.execute(&aborted);
    // Makes sure the request has reached the server, so abort() hits one that is truly under way
    // and not one still waiting to be sent.
    QVERIFY(received.wait());
    aborted.abort();
    // Checked without processing events in between: the transport must be free again as soon as
    // abort() returns.
    QVERIFY(!transport.isBusy());

    m_server.setHolding(false);
    m_server.releaseAll();
    HttpRequest next(m_server.url(QStringLiteral("/next")), HttpRequest::Get);
    next.setRequestId(2);
    transport.execute(&next);
    // A report for the aborted request would end this wait early, and then either the error count
    // or the id of 2 would not match.
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.errors.size(), 0);
    QCOMPARE(outcome.finished.size(), 1);
    QCOMPARE(outcome.finished.at(0).id, 2);
}

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestHttpRequestManager)
#include "tst_httprequestmanager.moc"
