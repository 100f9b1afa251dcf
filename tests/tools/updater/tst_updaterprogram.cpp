/*
 * Starts a copy of the updater program against a private server and judges it from outside, by its
 * log file, the server's request counters and the untouched client settings. initTestCase() starts
 * the server and offers three versions; each data row then builds a fresh home with a configured
 * account and runs the updater there. The server is shared by the rows, so its counters must be
 * reset before each run.
 */
#include "app/scrambler.h"
#include "serverprocess.h"
#include "testenvironment.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// The real updater program, run the way the hand-over runs it: from a copy
// away from any client, with a fresh home holding a configured account.
class TestUpdaterProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsStoredAccountAndShowsVersions_data();
    void readsStoredAccountAndShowsVersions();

private:
    static QByteArray readFile(const QString &path);

    ServerProcess m_server;
};

void TestUpdaterProgram::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    // The settings written below carry version 4.13, so 4.12 must be left out and 4.14 and 5.0 are
    // the newer ones the first row expects in the log.
    QVERIFY(m_server.setVersions({ QJsonObject { { "version", "4.12" }, { "description", "older" } },
                                   QJsonObject { { "version", "4.14" }, { "description", "faster" } },
                                   QJsonObject { { "version", "5.0" }, { "description", "new look" } } }));
}

QByteArray TestUpdaterProgram::readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which lets the log be polled before the updater
    // has created it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestUpdaterProgram::readsStoredAccountAndShowsVersions_data()
{
    QTest::addColumn<bool>("packaged");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("from its copy, no parameters") << false << "Newer versions shown: 4.14, 5.0";
    QTest::newRow("client from a package") << true << "belongs to the package dpkg";
}

void TestUpdaterProgram::readsStoredAccountAndShowsVersions()
{
    QFETCH(bool, packaged);
    QFETCH(QString, logLine);
    QStringList arguments;
    if (packaged) {
        // dpkg's own program stands for a client that a package installed.
        const QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg"));
        // Skips this data row only; the other one does not need dpkg.
        if (dpkg.isEmpty())
            QSKIP("no dpkg here");
        arguments = QStringList { QStringLiteral("--client"), dpkg };
    }

    TestEnvironment env;
    QVERIFY(env.isValid());
    QVERIFY(QDir().mkpath(env.dataDirectory()));
    QFile config(env.configPath());
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The password is stored scrambled, the domain holds host and port of the test server, and the
    // CA file lets the updater accept that server's certificate.
    config.write(
        QStringLiteral("<config version=\"4.13\"><appSettings>"
                       "<add key=\"Preferences.isConfigured\" value=\"yes\"/>"
                       "<add key=\"Account.login\" value=\"demo@mirabold.test\"/>"
                       "<add key=\"Account.password\" value=\"%1\"/>"
                       "<add key=\"Account.domain\" value=\"%2\"/>"
                       "<add key=\"Developers.caCertificatesFile\" value=\"%3\"/>"
                       "</appSettings><connection/><profiles/></config>\n")
            .arg(mirabold::scramblePassword(QStringLiteral("demo-password")), m_server.apiHost(), m_server.caFile())
            .toUtf8());
    config.close();
    // Taken before the updater starts, to be compared with the file once it has done its work.
    const QByteArray configBefore = readFile(env.configPath());
    const QString copy = env.home() + QStringLiteral("/mb_updater/updater");
    QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
    QVERIFY(QFile::copy(TestEnvironment::programPath(QStringLiteral("updater")), copy));
    // Counts left from the previous row would break the checks for exactly one request.
    QVERIFY(m_server.resetStats());

    QProcess updater;
    updater.setProcessEnvironment(env.processEnvironment());
    updater.setProcessChannelMode(QProcess::ForwardedChannels);
    updater.start(copy, arguments);
    QVERIFY(updater.waitForStarted());
    const QString log = env.dataDirectory() + QStringLiteral("updater.log");
    // The file is read anew on each try until the line turns up.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(readFile(log)).contains(logLine), 20000);
    // Polled as well, since the log line alone does not prove that the request has reached the
    // server. Both rows expect it, the packaged client included.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("desktop_tool/get_versions_diff")), 1, 20000);
    QCOMPARE(m_server.requestCount(QStringLiteral("login")), 1);
    QCOMPARE(updater.state(), QProcess::Running); // waiting for the user
    // It reads the client's settings and leaves them as they are.
    QCOMPARE(readFile(env.configPath()), configBefore);

    // The updater has to be gone before env is destroyed and removes the home it runs in.
    updater.terminate();
    QVERIFY(updater.waitForFinished(10000));
}

// Provides the core application that the process and network calls need, without requiring a
// display for the test itself.
QTEST_GUILESS_MAIN(TestUpdaterProgram)
#include "tst_updaterprogram.moc"
