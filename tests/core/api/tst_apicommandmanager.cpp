/*
 * Drives an ApiCommandManager through real HTTP exchanges with a local server that can hold its
 * answers back, and checks the ids, signals, results and log lines that come out. init() builds a
 * fresh manager before each test and connects a slot that copies results into m_seen, while
 * execute() collects the returned ids in m_ids; the tests compare the two. The envelope test works
 * without the network and feeds bodies straight to the static readAnswer(). Server, configuration
 * and logger outlive a single test, so cleanup() puts server and log level back.
 */
#include "app/configuration.h"
#include "app/logger.h"
#include "core/api/answerreading.h"
#include "core/api/apicommandmanager.h"
#include "core/api/commands/abstractapicommand.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/commands/checkchunkstateapicommand.h"
#include "core/api/commands/commandarguments.h"
#include "core/api/commands/touchmiraboldapicommand.h"
#include "core/network/httprequest.h"
#include "core/network/proxysetup.h"
#include "localhttpserver.h"

#include <QTemporaryDir>
#include <QtTest>

#include <set>

using mirabold::Configuration;
using mirabold::core::api::ApiCommandManager;
using mirabold::core::network::HttpRequest;
using namespace mirabold::core::api::commands;

namespace {

// A command against the local plain-HTTP server. Its parse step leaves a
// mark, so the tests see whether an answer got that far.
class LocalCommand final : public AbstractApiCommand
{
public:
    static constexpr int id = 7;
    // Keeps the pointer, not the text, so a test can redirect a registered command by changing the
    // string. The string has to outlive the command.
    explicit LocalCommand(const QString *baseUrl)
        : AbstractApiCommand(id)
        , m_baseUrl(baseUrl)
    { }
    std::unique_ptr<HttpRequest> buildRequest(const QString &, const CommandArguments *arguments) const override
    {
        // The word "unbuildable" is the tests' switch for a command that cannot produce a request;
        // missing arguments take the same way out.
        if (!arguments || arguments->text == QLatin1String("unbuildable"))
            return nullptr;
        auto request = std::make_unique<HttpRequest>(*m_baseUrl + QStringLiteral("/call.xml"), HttpRequest::Post);
        request->setFormField(QStringLiteral("n"), arguments->text);
        return request;
    }
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override
    {
        auto result = std::make_unique<AbstractApiCommandResult>();
        // The prefix tells a parsed answer without data ("parsed:") from a result that did not
        // come through here, whose text the tests expect to be empty.
        result->setText(QStringLiteral("parsed:")
                        + answer.documentElement().firstChildElement(QStringLiteral("data")).text());
        return result;
    }

private:
    const QString *m_baseUrl;
};

// Everything a listener saw, copied during the signal.
struct Seen
{
    // The id of the call as returned by execute(), not the id of the command.
    int id;
    bool hasError;
    bool emptyAnswer;
    bool networkError;
    QStringList messages;
    QList<int> codes;
    QString text;
};

} // namespace

// The slots run in the order of their declaration, with init() and cleanup() around each test and
// once more around each data row.
class TestApiCommandManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void envelope_data();
    void envelope();
    void answersInTheLog_data();
    void answersInTheLog();
    void unknownCommand();
    void busyPoolQueuesAndAnswersEveryCall();
    void abortFreesATransportForAWaitingCall();
    void unbuildableRequestStillAnswers();
    void networkFailure();
    void connectionTestIgnoresTheAnswer();

private:
    // Starts the given number of calls without waiting for answers; the ids are appended to m_ids.
    void execute(int count);

    QTemporaryDir m_dir;
    LocalHttpServer m_server;
    QString m_baseUrl;
    // Declared after m_baseUrl and so destroyed before it, which keeps the pointer inside
    // LocalCommand valid to the end.
    std::unique_ptr<ApiCommandManager> m_manager;
    // In order of arrival, which need not be the order of the calls in m_ids.
    QList<Seen> m_seen;
    QList<int> m_ids;
    int m_logLevel = 0;
};

void TestApiCommandManager::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.isListening());
    // QTemporaryDir::path() has no trailing slash, so one is added here.
    Configuration::instance()->init(m_dir.path() + QLatin1Char('/'));
    mirabold::Logger::instance()->open(m_dir.filePath(QStringLiteral("client.log")));
    // answersInTheLog() changes the level of the shared logger; cleanup() restores this value.
    m_logLevel = mirabold::Logger::instance()->minimumLevel();
    mirabold::core::network::applyProxySettings();
}

void TestApiCommandManager::init()
{
    // Set anew for each test because networkFailure() points it at a closed port.
    m_baseUrl = m_server.url(QString());
    m_seen.clear();
    m_ids.clear();
    m_manager = std::make_unique<ApiCommandManager>();
    m_manager->registerCommand(std::make_unique<LocalCommand>(&m_baseUrl));
    connect(m_manager.get(), &ApiCommandManager::apiResultAvailable, this,
            [this](int id, AbstractApiCommandResult *result) {
                m_seen.append({ id, result->hasError(), result->isEmptyAnswer(), result->isNetworkError(),
                                result->errorMessages(), result->errorCodes(), result->text() });
            });
}

// Runs after a failed test too, so a test that stops while the server is holding does not leave
// the next one waiting for answers.
void TestApiCommandManager::cleanup()
{
    m_server.setHolding(false);
    m_server.releaseAll();
    m_server.setAnswer(200, QByteArray());
    m_manager.reset();
    mirabold::Logger::instance()->setMinimumLevel(m_logLevel);
}

void TestApiCommandManager::execute(int count)
{
    for (int i = 0; i < count; ++i) {
        // The arguments are gone at the end of each pass, so a call that has to queue cannot rely
        // on this pointer later.
        CommandArguments arguments;
        arguments.text = QString::number(i);
        m_ids.append(m_manager->execute(LocalCommand::id, &arguments));
    }
}

void TestApiCommandManager::envelope_data()
{
    // The text column describes LocalCommand's result. It is filled in for the successful rows and
    // empty wherever parse() must not be reached.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hasError");
    QTest::addColumn<bool>("emptyAnswer");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QString>("text");

    QTest::newRow("success") << QByteArray("<r><status>1</status><data>x</data></r>") << false << false << QStringList()
                             << QList<int>() << "parsed:x";
    // Covers two things: blanks around the 1 are tolerated, and a missing data element is no
    // error.
    QTest::newRow("success without data")
        << QByteArray("<r><status> 1 </status></r>") << false << false << QStringList() << QList<int>() << "parsed:";
    QTest::newRow("two errors in order") << QByteArray(
        "<r><status>0</status><errors><Mirabold_Api_Error><message>busy</message><code>1521</code>"
        "</Mirabold_Api_Error><Mirabold_Api_Error><message>bad</message><code>99</code>"
        "</Mirabold_Api_Error></errors></r>")
                                         << true << false << QStringList { "busy", "bad" } << QList<int> { 1521, 99 }
                                         << QString();
    QTest::newRow("status 0 without errors")
        << QByteArray("<r><status>0</status></r>") << true << false << QStringList() << QList<int>() << QString();
    // A status that is present but unreadable fails without message or code, unlike a missing or
    // empty one, which reports code 1.
    QTest::newRow("status not a number") << QByteArray("<r><status>ok</status><data>x</data></r>") << true << false
                                         << QStringList() << QList<int>() << QString();
    QTest::newRow("status 2") << QByteArray("<r><status>2</status></r>") << true << false << QStringList()
                              << QList<int>() << QString();
    QTest::newRow("no status") << QByteArray("<r><data>x</data></r>") << true << false
                               << QStringList { "Error in received xml - status of operation not found!" }
                               << QList<int> { 1 } << QString();
    QTest::newRow("empty status") << QByteArray("<r><status/></r>") << true << false
                                  << QStringList { "Error in received xml - status of operation not found!" }
                                  << QList<int> { 1 } << QString();
    // The status may follow the data, so a reader that takes elements as they come must not settle
    // on failure before the end.
    QTest::newRow("status after data") << QByteArray("<r><data>x</data><status>1</status></r>") << false << false
                                       << QStringList() << QList<int>() << "parsed:x";
    // The first element alone would be a success; what follows the root makes the whole document
    // malformed.
    QTest::newRow("content after the root") << QByteArray("<r><status>1</status></r><r/>") << true << false
                                            << QStringList { "Invalid xml response" } << QList<int>() << QString();
    QTest::newRow("not xml") << QByteArray("<r><status>1</status>") << true << false
                             << QStringList { "Invalid xml response" } << QList<int>() << QString();
    QTest::newRow("empty body") << QByteArray() << true << true << QStringList { "Invalid api response" }
                                << QList<int>() << QString();
}

void TestApiCommandManager::envelope()
{
    QFETCH(QByteArray, body);
    const QString base;
    const auto result = ApiCommandManager::readAnswer(LocalCommand(&base), body);
    QTEST(result->hasError(), "hasError");
    QTEST(result->isEmptyAnswer(), "emptyAnswer");
    QVERIFY(!result->isNetworkError());
    QTEST(result->errorMessages(), "messages");
    QTEST(result->errorCodes(), "codes");
    QTEST(result->text(), "text");
    // For the row with two errors this is "busy, bad".
    QCOMPARE(result->errorText(), result->errorMessages().join(QStringLiteral(", ")));

    // A command that streams its answer fails in just the same ways.
    const auto streamed = ApiCommandManager::readAnswer(CheckChunkStateApiCommand(), body);
    QTEST(streamed->hasError(), "hasError");
    QTEST(streamed->isEmptyAnswer(), "emptyAnswer");
    QVERIFY(!streamed->isNetworkError());
    QTEST(streamed->errorMessages(), "messages");
    QTEST(streamed->errorCodes(), "codes");
    // Holds for the success row without a data element as well: hasData() must be true there.
    QCOMPARE(streamed->hasData(), !streamed->hasError());
}

void TestApiCommandManager::answersInTheLog_data()
{
    // The size is that of the whole body in bytes, tags included. The sizes are plain numbers
    // while the test branches on loggedBodyLimit, so a change of that limit means moving the rows
    // named after it.
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<bool>("trace");

    QTest::newRow("short") << 200 << QByteArray("x") << true << false;
    QTest::newRow("at the limit") << 4096 << QByteArray("x") << true << false;
    QTest::newRow("one byte over") << 4097 << QByteArray("x") << true << false;
    QTest::newRow("long") << 300000 << QByteArray("x") << true << false;
    // The filler is one two-byte character. The head takes 27 bytes, so characters start at odd
    // offsets, and a cut after 4096 bytes would split the one at 4095.
    QTest::newRow("long, cut inside a character") << 100000 << QByteArray("\xc3\xa4") << true << false;
    QTest::newRow("long, not xml") << 300000 << QByteArray("x") << false << false;
    QTest::newRow("long at trace") << 300000 << QByteArray("x") << true << true;
}

void TestApiCommandManager::answersInTheLog()
{
    QFETCH(int, size);
    QFETCH(QByteArray, filler);
    QFETCH(bool, wellFormed);
    QFETCH(bool, trace);

    // No line breaks in the body: a logged body ends at the line's end.
    const QByteArray head = "<r><status>1</status><data>";
    // Without the closing tags the body is not well formed and the call must end in an error.
    const QByteArray tail = wellFormed ? "</data></r>" : "";
    QByteArray body = head;
    while (body.size() + filler.size() + tail.size() <= size)
        body += filler;
    // Fills what is left when the filler does not fit evenly. In the 100000 row, head (27) and
    // tail (11) leave 99962 bytes, exactly 49981 two-byte characters, so nothing is added.
    body += QByteArray(size - body.size() - tail.size(), 'x') + tail;
    QCOMPARE(body.size(), size);
    const QString text = QString::fromUtf8(body);

    mirabold::Logger *log = mirabold::Logger::instance();
    log->setMinimumLevel(trace ? Configuration::Trace : Configuration::Debug);
    QFile file(log->fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Earlier tests write to the same log; reading from this offset leaves just the lines of the
    // call below. They must have reached the file by the time the result is seen.
    const qint64 start = file.size();
    m_server.setAnswer(200, body);
    execute(1);
    QVERIFY(QTest::qWaitFor([this] { return !m_seen.isEmpty(); }));
    QCOMPARE(m_seen.first().hasError, !wellFormed);
    QVERIFY(file.seek(start));
    const QString logged = QString::fromUtf8(file.readAll());

    // What follows each line's text: the body as logged.
    auto bodiesAfter = [&logged](const QString &header) {
        QStringList bodies;
        // A header can occur twice, so the search goes on one character past each hit. The header
        // ends with a line break, so the body is the whole next line.
        for (int at = logged.indexOf(header); at >= 0; at = logged.indexOf(header, at + 1)) {
            const int from = at + header.size();
            bodies.append(logged.mid(from, logged.indexOf(QLatin1Char('\n'), from) - from));
        }
        return bodies;
    };
    // arg() replaces the lowest number first: the command id goes to %1 and the call id to %2,
    // giving "Response for request[3]: 7" for call 3.
    QStringList headers { QStringLiteral("Response for request[%2]: %1 \n").arg(LocalCommand::id).arg(m_ids.first()) };
    // A malformed answer is logged a second time under its own header, and that copy must be
    // shortened too.
    if (!wellFormed)
        headers.append(QStringLiteral("Invalid api response: %1 \n").arg(LocalCommand::id));
    for (const QString &header : qAsConst(headers)) {
        const QStringList bodies = bodiesAfter(header);
        // A body within the limit appears once and in full, whatever the level.
        if (size <= mirabold::core::api::loggedBodyLimit) {
            QCOMPARE(bodies, QStringList { text });
            continue;
        }
        // At trace the shortened line comes first and the full body follows under the same header.
        QCOMPARE(bodies.size(), trace ? 2 : 1);
        // The mark gives the size of the whole body, not of the excerpt.
        const QString mark = QStringLiteral("\u2026 (%1 bytes)").arg(size);
        QVERIFY2(bodies.first().endsWith(mark), qPrintable(bodies.first().right(40)));
        const QString excerpt = bodies.first().chopped(mark.size());
        QVERIFY(text.startsWith(excerpt));
        // Whole characters only, as many as fit.
        QVERIFY(!excerpt.contains(QChar::ReplacementCharacter));
        // A UTF-8 character has at most four bytes, so stopping at a character boundary gives up
        // three at most.
        QVERIFY(excerpt.toUtf8().size() > mirabold::core::api::loggedBodyLimit - 4);
        QVERIFY(excerpt.toUtf8().size() <= mirabold::core::api::loggedBodyLimit);
        if (trace)
            QCOMPARE(bodies.at(1), text);
    }
    // The malformed row logs two excerpts, which leaves about one more limit for the other lines.
    // A full body slipping in would break this.
    if (!trace)
        QVERIFY(logged.size() < 3 * mirabold::core::api::loggedBodyLimit);
}

void TestApiCommandManager::unknownCommand()
{
    QSignalSpy started(m_manager.get(), &ApiCommandManager::apiRequestStarted);
    // init() registers just command 7, so 99 is unknown: no id, no queue entry, no signal.
    QCOMPARE(m_manager->execute(99, nullptr), -1);
    QCOMPARE(m_manager->pendingCount(), 0);
    QCOMPARE(started.count(), 0);
}

void TestApiCommandManager::busyPoolQueuesAndAnswersEveryCall()
{
    m_server.setHolding(true);
    m_server.setAnswer(200, "<r><status>1</status><data>ok</data></r>");
    QSignalSpy started(m_manager.get(), &ApiCommandManager::apiRequestStarted);
    // More calls than transports, with the answers held back, so the surplus has to queue.
    execute(25);

    const std::set<int> unique(m_ids.cbegin(), m_ids.cend());
    QCOMPARE(int(unique.size()), 25);
    // The set is sorted; if its smallest id is positive, no call was refused with -1.
    QVERIFY(*unique.begin() > 0);
    QCOMPARE(started.count(), ApiCommandManager::transportCount); // five wait for a free transport
    // Counts running and waiting calls alike.
    QCOMPARE(m_manager->pendingCount(), 25);
    // Makes sure that at least one request has reached the server before the release.
    QVERIFY(QTest::qWaitFor([this] { return m_server.heldCount() > 0; }));

    m_server.setHolding(false);
    m_server.releaseAll();
    QVERIFY(QTest::qWaitFor([this] { return m_seen.size() == 25; }, 20000));
    QCOMPARE(started.count(), 25);
    QCOMPARE(m_manager->pendingCount(), 0);
    std::set<int> answered;
    for (const Seen &seen : qAsConst(m_seen)) {
        QVERIFY(!seen.hasError);
        QCOMPARE(seen.text, QStringLiteral("parsed:ok"));
        answered.insert(seen.id);
    }
    // With 25 results seen and 25 distinct ids among them, each call was answered exactly once.
    QVERIFY(answered == unique);
    QVERIFY(Configuration::instance()->isServiceReachable()); // set by upload progress
}

void TestApiCommandManager::abortFreesATransportForAWaitingCall()
{
    m_server.setHolding(true);
    m_server.setAnswer(200, "<r><status>1</status></r>");
    QSignalSpy started(m_manager.get(), &ApiCommandManager::apiRequestStarted);
    // Twenty calls run and two wait, at indexes 20 and 21. The numbers in this test follow
    // transportCount and have to change with it.
    execute(22);
    QCOMPARE(started.count(), 20);

    m_manager->abort(m_ids.at(0)); // running
    m_manager->abort(m_ids.at(21)); // still waiting
    // Aborting the running call lets index 20 start at once, before the event loop runs; index 21
    // leaves the queue unstarted. That makes 21 starts and 22 - 2 = 20 pending calls.
    QCOMPARE(started.count(), 21);
    QCOMPARE(m_manager->pendingCount(), 20);

    m_server.setHolding(false);
    m_server.releaseAll();
    QVERIFY(QTest::qWaitFor([this] { return m_seen.size() == 20; }, 20000));
    // The answer to the aborted call went out first; a later call's result
    // arriving without it shows that it was dropped.
    execute(1);
    QVERIFY(QTest::qWaitFor([this] { return m_seen.size() == 21; }, 20000));
    QCOMPARE(m_seen.last().id, m_ids.last());
    for (const Seen &seen : qAsConst(m_seen)) {
        QVERIFY(seen.id != m_ids.at(0));
        QVERIFY(seen.id != m_ids.at(21));
    }
}

void TestApiCommandManager::unbuildableRequestStillAnswers()
{
    CommandArguments arguments;
    arguments.text = QStringLiteral("unbuildable");
    // buildRequest() returns null here, yet the call gets a regular id and its error comes later
    // through the event loop, like other answers.
    const int id = m_manager->execute(LocalCommand::id, &arguments);
    QVERIFY(id > 0);
    QVERIFY(m_seen.isEmpty()); // only after the caller has its id
    QVERIFY(QTest::qWaitFor([this] { return !m_seen.isEmpty(); }));
    QCOMPARE(m_seen.at(0).id, id);
    QVERIFY(m_seen.at(0).hasError);
    QVERIFY(!m_seen.at(0).networkError);
    QCOMPARE(m_manager->pendingCount(), 0);
}

void TestApiCommandManager::networkFailure()
{
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Once the listener is closed, a connection to it is
    // refused.
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    m_baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // Set to true first, so that the check for false below proves the failure itself changed it.
    Configuration::instance()->setServiceReachable(true);
    QSignalSpy finished(m_manager.get(), &ApiCommandManager::apiRequestFinished);
    execute(1);
    QVERIFY(QTest::qWaitFor([this] { return !m_seen.isEmpty(); }));
    const Seen &seen = m_seen.at(0);
    QCOMPARE(seen.id, m_ids.at(0));
    QVERIFY(seen.hasError);
    QVERIFY(seen.networkError);
    QVERIFY(!seen.emptyAnswer);
    QCOMPARE(seen.codes, QList<int> { int(QNetworkReply::ConnectionRefusedError) });
    QCOMPARE(seen.messages.size(), 1);
    QVERIFY(!Configuration::instance()->isServiceReachable());
    // A failed connection is reported through apiResultAvailable alone, not through
    // apiRequestFinished.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_manager->pendingCount(), 0);
}

void TestApiCommandManager::connectionTestIgnoresTheAnswer()
{
    Configuration::instance()->setValue(QStringLiteral("Developers.touchUrl"), m_server.url(QStringLiteral("/")));
    m_manager->registerCommand(std::make_unique<TouchMiraboldApiCommand>());
    // For an ordinary command an empty body is an error, as the envelope rows show; this command
    // must succeed with it.
    m_server.setAnswer(200, QByteArray());
    m_manager->setApiHost(QString());
    const int id = m_manager->execute(60, nullptr);
    QVERIFY(id > 0);
    QVERIFY(QTest::qWaitFor([this] { return !m_seen.isEmpty(); }));
    QCOMPARE(m_seen.at(0).id, id);
    QVERIFY(!m_seen.at(0).hasError);
    // The path is that of the configured address, not LocalCommand's /call.xml.
    QVERIFY(m_server.requests().last().startsWith("POST / HTTP/1.1\r\n"));
    // The configuration is shared by the whole run and cleanup() does not touch this key.
    Configuration::instance()->setValue(QStringLiteral("Developers.touchUrl"), QString());
}

// Gives the tests an event loop, which the network code needs, without a GUI. The include after it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestApiCommandManager)
#include "tst_apicommandmanager.moc"
