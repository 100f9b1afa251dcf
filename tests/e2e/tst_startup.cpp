#include "app/scrambler.h"
#include "testenvironment.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

// Starts the real client program with a fresh home. The client is copied
// into a folder of its own beside a stand-in configurator that only notes
// that it was started, since the real one would wait for a user.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartCreatesConfigAndRunsConfigurator();
    void invalidConfigurationFallsBackToConfigurator();
    void configuredStartWritesBanner_data();
    void configuredStartWritesBanner();
    void configuratorWritesAccountKeepingOtherEntries();

private:
    void writeConfiguredAccount(const QString &extraEntries = {});
    QString readFile(const QString &path) const;
    QString configuratorMarker() const { return m_env->home() + QStringLiteral("/configurator-started"); }

    std::unique_ptr<TestEnvironment> m_env;
    QString m_appDir;
    QProcess m_client;
};

void TestStartup::init()
{
    m_env = std::make_unique<TestEnvironment>();
    QVERIFY(m_env->isValid());
    m_appDir = m_env->home() + QStringLiteral("/app");
    QVERIFY(QDir().mkpath(m_appDir));
    QVERIFY(
        QFile::copy(TestEnvironment::programPath(QStringLiteral("mirabold")), m_appDir + QStringLiteral("/mirabold")));
    QFile stub(m_appDir + QStringLiteral("/configurator"));
    QVERIFY(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\necho \"$#\" > \"$HOME/configurator-started\"\n");
    stub.close();
    QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_client.setProcessEnvironment(m_env->processEnvironment());
    m_client.setProgram(m_appDir + QStringLiteral("/mirabold"));
}

void TestStartup::cleanup()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(5000))
            m_client.kill();
        m_client.waitForFinished(5000);
    }
    m_env.reset();
}

QString TestStartup::readFile(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void TestStartup::writeConfiguredAccount(const QString &extraEntries)
{
    QVERIFY(QDir().mkpath(m_env->dataDirectory()));
    QFile file(m_env->configPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<config version=\"4.13\"><appSettings>"
                              "<add key=\"Preferences.isConfigured\" value=\"yes\"/>"
                              "<add key=\"Account.login\" value=\"demo@mirabold.test\"/>"
                              "<add key=\"Account.password\" value=\"%1\"/>"
                              "<add key=\"Account.domain\" value=\"127.0.0.1:9\"/>%2"
                              "</appSettings><connection/><profiles/></config>")
                   .arg(mirabold::scramblePassword(QStringLiteral("pw")), extraEntries)
                   .toUtf8());
}

void TestStartup::firstStartCreatesConfigAndRunsConfigurator()
{
    m_client.start();
    QVERIFY(m_client.waitForFinished(30000));
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.exitCode(), 0);

    const QString config = readFile(m_env->configPath());
    QVERIFY2(config.contains(QStringLiteral("<add key=\"Preferences.isConfigured\" value=\"no\"/>")),
             qPrintable(config));
    QVERIFY(config.startsWith(QStringLiteral("<config version=\"4.13\">")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(configuratorMarker()), 5000);
    QCOMPARE(readFile(configuratorMarker()).trimmed(), QStringLiteral("0")); // started without parameters
    QVERIFY(!readFile(m_env->logPath()).contains(QStringLiteral("started")));
}

void TestStartup::invalidConfigurationFallsBackToConfigurator()
{
    writeConfiguredAccount(QStringLiteral("<add key=\"Proxy.Host\" value=\"proxy.lan\"/>"));
    QString config = readFile(m_env->configPath());
    config.replace(QStringLiteral("version=\"4.13\""), QStringLiteral("version=\"5.0\""));
    QFile file(m_env->configPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config.toUtf8());
    file.close();

    m_client.start();
    QVERIFY(m_client.waitForFinished(30000));
    QCOMPARE(m_client.exitCode(), 0);
    const QString after = readFile(m_env->configPath());
    QVERIFY(after.contains(QStringLiteral("<add key=\"Preferences.isConfigured\" value=\"no\"/>")));
    QVERIFY(after.contains(QStringLiteral("version=\"4.13\"")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(configuratorMarker()), 5000);
}

void TestStartup::configuredStartWritesBanner_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("banner");

    QTest::newRow("default level") << QString() << true;
    QTest::newRow("ERROR hides it") << QStringLiteral("ERROR") << false;
}

void TestStartup::configuredStartWritesBanner()
{
    QFETCH(QString, level);
    QFETCH(bool, banner);

    writeConfiguredAccount(level.isEmpty() ? QString()
                                           : QStringLiteral("<add key=\"Log.Level\" value=\"%1\"/>").arg(level));
    m_client.start();
    QVERIFY(m_client.waitForStarted(10000));
    // The single-instance socket appears once the tray icon is up.
    const QString socket = m_env->runtimeDirectory() + QStringLiteral("/mirabold_local_rpc_server");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);
    QCOMPARE(m_client.state(), QProcess::Running);

    // The banner opens the log; the login that follows may write more.
    QStringList lines = readFile(m_env->logPath()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.section(QStringLiteral("] "), 1);
    const QString started = QStringLiteral("Mirabold client application VERSION (4.13.0.0) started");
    if (!banner) {
        QVERIFY(!lines.contains(started));
        return;
    }
    const QString separator(118, QLatin1Char('='));
    QCOMPARE(lines.mid(0, 3), (QStringList { separator, started, separator }));
}

void TestStartup::configuratorWritesAccountKeepingOtherEntries()
{
    writeConfiguredAccount(QStringLiteral("<add key=\"Proxy.Host\" value=\"proxy.lan\"/>"));
    const QString caFile = m_env->home() + QStringLiteral("/ca.pem");
    QFile ca(caFile);
    QVERIFY(ca.open(QIODevice::WriteOnly));
    ca.close();

    QProcess configurator;
    configurator.setProcessEnvironment(m_env->processEnvironment());
    configurator.start(TestEnvironment::programPath(QStringLiteral("configurator")),
                       { QStringLiteral("--login"), QStringLiteral("new@mirabold.test"), QStringLiteral("--domain"),
                         QStringLiteral("127.0.0.1:8443"), QStringLiteral("--password-stdin"),
                         QStringLiteral("--ca-file"), caFile, QStringLiteral("--no-start") });
    QVERIFY(configurator.waitForStarted(10000));
    configurator.write(QStringLiteral("пароль with spaces\n").toUtf8());
    configurator.closeWriteChannel();
    QVERIFY(configurator.waitForFinished(30000));
    QCOMPARE(configurator.exitCode(), 0);

    const QString config = readFile(m_env->configPath());
    QVERIFY(config.contains(QStringLiteral("<add key=\"Account.login\" value=\"new@mirabold.test\"/>")));
    QVERIFY(config.contains(QStringLiteral("<add key=\"Account.domain\" value=\"127.0.0.1:8443\"/>")));
    QVERIFY(config.contains(QStringLiteral("<add key=\"Proxy.Host\" value=\"proxy.lan\"/>")));
    QVERIFY(config.contains(QStringLiteral("<add key=\"Developers.caCertificatesFile\" value=\"%1\"/>").arg(caFile)));
    QVERIFY(config.contains(QStringLiteral("<add key=\"Account.password\" value=\"%1\"/>")
                                .arg(mirabold::scramblePassword(QStringLiteral("пароль with spaces")))));
    QVERIFY(!config.contains(QStringLiteral("пароль")));

    // A refused entry changes nothing.
    configurator.start(TestEnvironment::programPath(QStringLiteral("configurator")),
                       { QStringLiteral("--login"), QStringLiteral("x@y.z"), QStringLiteral("--domain"),
                         QStringLiteral("https://not a host/"), QStringLiteral("--no-start") });
    QVERIFY(configurator.waitForFinished(30000));
    QCOMPARE(configurator.exitCode(), 2);
    QCOMPARE(readFile(m_env->configPath()), config);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
