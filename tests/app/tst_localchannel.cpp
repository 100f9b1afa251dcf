/*
 * Exercises the local socket through which a second start passes its argument list to the instance
 * already running. The decode tests feed hand-made bytes straight to LocalServer::decode, while
 * the others set up a real LocalServer in this process and talk to it through LocalSocket, a raw
 * QLocalSocket or a second copy of the program. A QSignalSpy on messageReceived shows what got
 * through. All of them depend on initTestCase having moved the process into its own test
 * environment, because both ends find each other by the name from localServerName().
 */
#include "app/localserver.h"
#include "app/localsocket.h"
#include "app/platform/platform.h"
#include "testenvironment.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

class TestLocalChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void decode_data();
    void decode();

    void noListenerMeansNoHandOver();
    void secondStartHandsOverAndExits();
    void truncatedListYieldsWhatArrived();
    void garbageAndSilenceLeaveTheServerWorking();
    void staleSocketFileIsReplaced();
    void overLongMessageIsDroppedWhole();

private:
    static QByteArray stringBytes(const QString &text);

    // Used for this process and for the child process alike, so that both arrive at the same
    // socket name.
    TestEnvironment m_env;
};

// Gives one string as QDataStream writes it: a four-byte big-endian length in bytes, then the
// UTF-16 text. "one" becomes 4 + 6 = 10 bytes. Putting a count of one's own in front makes lists
// that promise more than they hold.
QByteArray TestLocalChannel::stringBytes(const QString &text)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << text;
    return bytes;
}

void TestLocalChannel::initTestCase()
{
    QVERIFY(m_env.isValid());
    // The socket lives in this test's own runtime directory.
    m_env.applyToCurrentProcess();
    // A failure here stops the whole run, which matters because later tests delete the file of
    // this name and send messages to whoever listens on it.
    QVERIFY(mirabold::platform::localServerName().startsWith(m_env.runtimeDirectory()));
}

void TestLocalChannel::decode_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("complete");

    const QStringList list
        = { QStringLiteral("/usr/bin/mirabold"), QStringLiteral("--send"), QStringLiteral("/home/u/Фото 1.jpg") };
    const QByteArray full = LocalSocket::encode(list);
    QTest::newRow("whole list") << full << list << true;
    QTest::newRow("empty list") << LocalSocket::encode({}) << QStringList() << true;
    QTest::newRow("count 3, two strings")
        << QByteArray::fromHex("00000003") + stringBytes(list.at(0)) + stringBytes(list.at(1))
        << QStringList(list.mid(0, 2)) << false;
    // The last three bytes belong to the third string, so only the two strings before it are
    // whole.
    QTest::newRow("cut inside a string") << full.left(full.size() - 3) << QStringList(list.mid(0, 2)) << false;
    // Six bytes are the four of the count and half of the first string's length.
    QTest::newRow("cut inside a length") << full.left(6) << QStringList() << false;
    // A length of ffffffff is QDataStream's mark for a null string. It counts as a string that
    // arrived, so the list is complete.
    QTest::newRow("null string") << QByteArray::fromHex("00000001ffffffff") << QStringList { QString() } << true;
    // Three bytes cannot be a whole number of UTF-16 units, so the string is refused although
    // enough bytes follow.
    QTest::newRow("odd byte length") << QByteArray::fromHex("000000010000000300410042") << QStringList() << false;
    // The count promises about four billion strings. What is really there, a single "A", is still
    // returned, and the list is reported as incomplete.
    QTest::newRow("absurd count") << QByteArray::fromHex("ffffffff00000002004100")
                                  << QStringList { QStringLiteral("A") } << false;
    QTest::newRow("absurd length") << QByteArray::fromHex("000000017ffffffe0041") << QStringList() << false;
    // The explicit size is needed because a plain literal would end at its first zero byte and
    // give an empty array.
    QTest::newRow("too short for a count") << QByteArray("\x00\x00", 2) << QStringList() << false;
}

void TestLocalChannel::decode()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, expected);
    QFETCH(bool, complete);

    // Starts as the opposite of the expected value, so the test fails if decode leaves the flag
    // unset.
    bool wasComplete = !complete;
    QCOMPARE(LocalServer::decode(message, &wasComplete), expected);
    QCOMPARE(wasComplete, complete);
}

void TestLocalChannel::noListenerMeansNoHandOver()
{
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!LocalSocket::sendToRunningInstance({ QStringLiteral("x") }));
    // With no listener the attempt has to give up soon, not merely fail, since the caller is
    // waiting for the answer.
    QVERIFY(timer.elapsed() < 5000);
}

void TestLocalChannel::secondStartHandsOverAndExits()
{
    LocalServer server;
    QVERIFY(server.isListening());
    const QFileInfo socketInfo(mirabold::platform::localServerName());
    // No read or write bit for group or others may be set on the socket file, which keeps other
    // accounts from handing over messages.
    QCOMPARE(socketInfo.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
             QFile::Permissions());
    QSignalSpy received(&server, &LocalServer::messageReceived);

    const QString program = TestEnvironment::programPath(QStringLiteral("mirabold"));
    const QStringList arguments
        = { QStringLiteral("--SEND"), QStringLiteral("/tmp/ünïcødé файл.txt"), QStringLiteral("/no/such/file") };
    QProcess second;
    second.setProcessEnvironment(m_env.processEnvironment());
    second.start(program, arguments);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    // The message may already have been counted by now, and wait() reports only signals that come
    // while it runs, so the count is looked at first.
    QVERIFY(received.count() == 1 || received.wait(5000));
    QCOMPARE(received.count(), 1);
    const QStringList list = received.at(0).at(0).toStringList();
    // The program's own path comes first, then the three arguments exactly as typed: the capitals
    // of --SEND, the non-Latin name and the path that does not exist all survive.
    QCOMPARE(list.size(), 4);
    QCOMPARE(QFileInfo(list.at(0)).fileName(), QStringLiteral("mirabold"));
    QCOMPARE(list.mid(1), arguments);

    // The handing-over start leaves the configuration alone and writes no banner.
    QVERIFY(!QFile::exists(m_env.configPath()));
    QFile log(m_env.logPath());
    // A log that was never created is as good as one without the banner.
    QVERIFY(!log.open(QIODevice::ReadOnly) || !log.readAll().contains("started"));
}

void TestLocalChannel::truncatedListYieldsWhatArrived()
{
    LocalServer server;
    QSignalSpy received(&server, &LocalServer::messageReceived);

    QLocalSocket socket;
    socket.connectToServer(mirabold::platform::localServerName());
    QVERIFY(socket.waitForConnected(2000));
    // The count says three but only two strings follow before the connection closes. The server is
    // expected to report those two and not discard the message.
    socket.write(QByteArray::fromHex("00000003") + stringBytes(QStringLiteral("one"))
                 + stringBytes(QStringLiteral("two")));
    QVERIFY(socket.waitForBytesWritten(2000));
    socket.disconnectFromServer();

    QVERIFY(received.wait(5000));
    QCOMPARE(received.at(0).at(0).toStringList(), (QStringList { QStringLiteral("one"), QStringLiteral("two") }));
}

void TestLocalChannel::garbageAndSilenceLeaveTheServerWorking()
{
    LocalServer server;
    // Short enough for the silent peer's time to run out well within the five-second limit below.
    server.setReadTimeout(200);
    QSignalSpy received(&server, &LocalServer::messageReceived);

    // A peer that connects and says nothing must not hold up the next one.
    QLocalSocket silent;
    silent.connectToServer(mirabold::platform::localServerName());
    QVERIFY(silent.waitForConnected(2000));

    QLocalSocket garbage;
    garbage.connectToServer(mirabold::platform::localServerName());
    QVERIFY(garbage.waitForConnected(2000));
    // Read by the decode rules above, this is a huge count followed by 1023 null strings, so a
    // message may come of it. That is why the check below searches all messages for "after" and
    // does not count them.
    garbage.write(QByteArray(4096, '\xff'));
    QVERIFY(garbage.waitForBytesWritten(2000));
    garbage.disconnectFromServer();

    QVERIFY(LocalSocket::sendToRunningInstance({ QStringLiteral("after") }));
    const QStringList after { QStringLiteral("after") };
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(received.cbegin(), received.cend(),
                    [&after](const QList<QVariant> &args) { return args.at(0).toStringList() == after; }),
        5000);
    // The silent peer's time runs out without a message and without harm:
    // the server lets it go (it is disconnected) and reports nothing for it.
    const int count = received.count();
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 5000);
    // Lets signals still queued at the disconnect arrive before the count is compared.
    QCoreApplication::processEvents();
    QCOMPARE(received.count(), count);
}

void TestLocalChannel::staleSocketFileIsReplaced()
{
    const QString name = mirabold::platform::localServerName();
    QFile::remove(name);
    // A plain file takes the place of a socket left behind. Any file of that name keeps a new
    // socket from being bound there, so the server has to clear it away first.
    QFile stale(name);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    LocalServer server;
    QVERIFY(server.isListening());
    QSignalSpy received(&server, &LocalServer::messageReceived);
    QVERIFY(LocalSocket::sendToRunningInstance({ QStringLiteral("a"), QStringLiteral("b") }));
    QVERIFY(received.wait(5000));
}

void TestLocalChannel::overLongMessageIsDroppedWhole()
{
    LocalServer server;
    QSignalSpy received(&server, &LocalServer::messageReceived);

    // Complete strings first, then more than any command line holds: none
    // of it is acted on, not even the paths that came whole.
    QLocalSocket socket;
    socket.connectToServer(mirabold::platform::localServerName());
    QVERIFY(socket.waitForConnected(2000));
    socket.write(QByteArray::fromHex("00000003") + stringBytes(QStringLiteral("--send"))
                 + stringBytes(QStringLiteral("/home/u/first.txt"))
                 + stringBytes(QString(3 * 1024 * 1024, QLatin1Char('x'))));
    // Waiting this way keeps the event loop running, which the sending socket needs to push out
    // some 6 MB. The state changes only when the server hangs up, as this side never closes.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 10000);

    // The next message is the only one that arrives.
    const QStringList after { QStringLiteral("after") };
    QVERIFY(LocalSocket::sendToRunningInstance(after));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
    QCOMPARE(received.at(0).at(0).toStringList(), after);
}

QTEST_GUILESS_MAIN(TestLocalChannel)
#include "tst_localchannel.moc"
