#include "clientfixture.h"
#include "clientwindow.h"
#include "md5/md5.h"
#include "serverprocess.h"
#include "testenvironment.h"
#include "xdisplay.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// The account as the service describes it; distinctive, so that the
// welcome block cannot show them by chance.
const QString kFirstName = QStringLiteral("Zoë");
const QString kLastName = QStringLiteral("Łukasiewicz-Journey");
constexpr int kFreePlanId = 1;
constexpr int kSendsUsed = 7;

const QString kMainWindowTitle = QStringLiteral("^Mirabold( |$)");
const QString kConfiguratorTitle = QStringLiteral("^Mirabold account$");
const QString kUpdateQuestionTitle = QStringLiteral("^New version is available$");
const QString kFolderPickerTitle = QStringLiteral("^Mirabold \\| Select folder$");
const QString kFolderNameTitle = QStringLiteral("^Mirabold \\| Create folder$");

// In the folder picker (docs/screenshots/folder-picker.png): its Create
// button and the first folder below the root.
const QPoint kCreateFolderButton(416, 47);
const QPoint kFirstChildFolder(100, 85);
const QString kNewFolder = QStringLiteral("Проекты – 2026");

const QString kSubject = QStringLiteral("Grüße – März");
// Each character beyond the keyboard map is bound to a key just for its
// stroke; slower strokes let the client see the binding in time.
constexpr int kUnicodeTypingDelayMs = 150;

// Relative path -> bytes of every file, and "path/" for every directory.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> tree;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = base.relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            tree.insert(relative + QLatin1Char('/'), QByteArray());
            continue;
        }
        QFile file(path);
        tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return tree;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

// One person's way through the real programs on an X server of their own,
// step by step, each step driven through the real windows with xdotool and
// checked against what the service stored: the first start and the account
// set up, the update question declined, a file and a folder handed over by
// a file manager and sent, a file uploaded into a folder made in the folder
// picker. The steps build on each other and share one server and display.
class TestJourney : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void firstStartSetsUpTheAccount();
    void declinedUpdateUnlocksTheClient();
    void handedOverFileAndFolderAreSent();
    void uploadGoesIntoFolderMadeInPicker();

private:
    QProcessEnvironment clientEnvironment() const;
    void startClient(const QStringList &arguments);
    bool stopClient();
    bool handOver(const QStringList &arguments);
    bool quitThroughFileMenu();
    QString configValue(const QString &key) const;
    QString failureRecord();
    QString clientOutputPath() const { return m_env.home() + QStringLiteral("/client-stderr.log"); }

    TestEnvironment m_env;
    ServerProcess m_server;
    XDisplay m_display;
    QProcess m_client;
    ClientWindow m_main { m_display };
    QTemporaryDir m_files;
    bool m_lost = false; // a step failed; the later ones cannot start from it
};

void TestJourney::initTestCase()
{
    QString error;
    if (!XDisplay::isAvailable(&error))
        QSKIP(qPrintable(error));
    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        QSKIP("unzip is needed (scripts/setup installs it)");
    QVERIFY(m_env.isValid());
    QVERIFY(m_files.isValid());
    QVERIFY(QDir(m_env.home()).mkpath(QStringLiteral("tmp")));
    QVERIFY2(m_display.start(&error), qPrintable(error));
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY(m_server.setAccount(ClientFixture::demoLogin,
                                { { QStringLiteral("firstname"), kFirstName },
                                  { QStringLiteral("lastname"), kLastName },
                                  { QStringLiteral("plan_id"), kFreePlanId },
                                  { QStringLiteral("sends_used"), kSendsUsed } }));
    QVERIFY(m_server.setVersions({}));
}

void TestJourney::cleanupTestCase()
{
    stopClient();
    m_display.stop();
    m_server.stop();
}

void TestJourney::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    m_lost = true;
    qWarning("%s", qPrintable(failureRecord()));
}

QString TestJourney::failureRecord()
{
    // Beside the temporary directory, which goes when the test ends.
    const QString shot = QDir::tempPath() + QStringLiteral("/tst_journey-")
        + QLatin1String(QTest::currentTestFunction()) + QStringLiteral(".png");
    const bool saved = m_display.screenshot(shot);
    const QByteArray log = readAll(m_env.logPath());
    const QByteArray output = readAll(clientOutputPath());
    const QString client = m_client.state() == QProcess::Running
        ? QStringLiteral("running")
        : QStringLiteral("ended with %1%2")
              .arg(m_client.exitCode())
              .arg(m_client.exitStatus() == QProcess::CrashExit ? QStringLiteral(" (crashed)") : QString());
    return QStringLiteral("client: ") + client + QStringLiteral("\nwindows:\n") + m_display.describeWindows()
        + QStringLiteral("\nscreenshot: ") + (saved ? shot : QStringLiteral("(failed)"))
        + QStringLiteral("\nclient.log tail:\n") + QString::fromUtf8(log.right(4000))
        + QStringLiteral("\nclient's standard error (tail):\n") + QString::fromUtf8(output.right(2000));
}

QProcessEnvironment TestJourney::clientEnvironment() const
{
    QProcessEnvironment env = m_display.environment(m_env.processEnvironment());
    // Archives are packed in a private folder under TMPDIR: one of this
    // home's own keeps their names free of other tests' leftovers.
    env.insert(QStringLiteral("TMPDIR"), m_env.home() + QStringLiteral("/tmp"));
    return env;
}

void TestJourney::startClient(const QStringList &arguments)
{
    m_client.setProcessEnvironment(clientEnvironment());
    // What it prints goes to client.log as well, but a failed assertion or
    // Qt's own warnings only go here; a failure shows the end of both.
    m_client.setStandardOutputFile(QProcess::nullDevice());
    m_client.setStandardErrorFile(clientOutputPath(), QIODevice::Append);
    m_client.start(TestEnvironment::programPath(QStringLiteral("mirabold")), arguments);
    m_client.waitForStarted();
}

bool TestJourney::stopClient()
{
    if (m_client.state() == QProcess::NotRunning)
        return true;
    m_client.terminate();
    if (!m_client.waitForFinished(10000))
        m_client.kill();
    return m_client.waitForFinished();
}

// A later start, as a file manager makes it: it hands its command line over
// to the running client and ends.
bool TestJourney::handOver(const QStringList &arguments)
{
    QProcess second;
    second.setProcessEnvironment(clientEnvironment());
    second.start(TestEnvironment::programPath(QStringLiteral("mirabold")), arguments);
    return second.waitForFinished(30000) && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0
        && m_client.state() == QProcess::Running;
}

bool TestJourney::quitThroughFileMenu()
{
    // File, then its last entry, Exit. Keys that come before the menu is
    // open reach the window instead; Escape closes a menu left open.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!m_main.click(ClientWindow::fileMenu))
            return false;
        QTest::qWait(300); // the menu opens
        m_display.key(QStringLiteral("Up Return"));
        if (m_client.waitForFinished(3000))
            return m_client.exitStatus() == QProcess::NormalExit && m_client.exitCode() == 0;
        m_display.key(QStringLiteral("Escape"));
    }
    return false;
}

QString TestJourney::configValue(const QString &key) const
{
    QFile file(m_env.configPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("add")
            && xml.attributes().value(QLatin1String("key")) == key)
            return xml.attributes().value(QLatin1String("value")).toString();
    }
    return {};
}

void TestJourney::firstStartSetsUpTheAccount()
{
    // Without an account the client writes the default configuration,
    // starts the configurator that sits beside it and ends.
    QProcess first;
    first.setProcessEnvironment(clientEnvironment());
    // The configurator it starts inherits these, and nothing reads them
    // once the client has ended.
    first.setStandardOutputFile(QProcess::nullDevice());
    first.setStandardErrorFile(QProcess::nullDevice());
    first.start(TestEnvironment::programPath(QStringLiteral("mirabold")), QStringList());
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(configValue(QStringLiteral("Preferences.isConfigured")), QStringLiteral("no"));
    const QString configurator = m_display.waitForWindow(kConfiguratorTitle);
    QVERIFY2(!configurator.isEmpty(), "the configurator's window did not appear");
    // Cancelled, it leaves the configuration as it was.
    QVERIFY(m_display.focus(configurator));
    QVERIFY(m_display.key(QStringLiteral("Escape")));
    QVERIFY2(m_display.waitForWindowGone(configurator, 10000), "Escape did not close the configurator");
    QCOMPARE(configValue(QStringLiteral("Preferences.isConfigured")), QStringLiteral("no"));
    QCOMPARE(configValue(QStringLiteral("Account.login")), QString());

    // The scripted configurator writes the account of the local service.
    QString error;
    QVERIFY2(ClientFixture::runConfigurator(clientEnvironment(), m_server, &error), qPrintable(error));
    QCOMPARE(configValue(QStringLiteral("Preferences.isConfigured")), QStringLiteral("yes"));
    QCOMPARE(configValue(QStringLiteral("Account.login")), ClientFixture::demoLogin);
    QCOMPARE(configValue(QStringLiteral("Account.domain")), m_server.apiHost());
    const QString scrambled = configValue(QStringLiteral("Account.password"));
    QVERIFY(!scrambled.isEmpty() && !scrambled.contains(ClientFixture::demoPassword));

    // The next start logs in and shows the window with the welcome block.
    const qint64 logins = m_server.requestCount(QStringLiteral("login"));
    startClient({});
    QVERIFY2(m_main.find(kMainWindowTitle), "the main window did not appear");
    QCOMPARE(m_main.size(), QSize(850, 643));
    QCOMPARE(m_server.requestCount(QStringLiteral("login")), logins + 1);
    // The welcome block's labels get their texts from the service's answers
    // together with the configuration, which keeps them for the next start;
    // what the configuration holds is what the labels show.
    QTRY_COMPARE_WITH_TIMEOUT(configValue(QStringLiteral("Info.userName")),
                              kFirstName + QLatin1Char(' ') + kLastName + QLatin1Char('!'), 20000);
    QTRY_COMPARE(configValue(QStringLiteral("Info.planName")), QStringLiteral("Free"));
    QTRY_COMPARE(configValue(QStringLiteral("Info.sendsInfo")),
                 QStringLiteral(", sends used: %1 of 25").arg(kSendsUsed));
    QTRY_COMPARE(configValue(QStringLiteral("Info.storageInfo")),
                 QStringLiteral("Storage space used: 0.0 byte(s) of 5.0 GB"));
    QVERIFY(m_server.requestCount(QStringLiteral("common/get_user")) >= 1);
    QVERIFY(m_server.requestCount(QStringLiteral("common/get_plan")) >= 1);
    QVERIFY(m_server.requestCount(QStringLiteral("common/get_account")) >= 1);
    // No newer version was listed, so nothing was asked.
    QVERIFY(m_server.requestCount(QStringLiteral("desktop_tool/get_versions_diff")) >= 1);
    QVERIFY(m_display.windows(kUpdateQuestionTitle).isEmpty());
    QVERIFY(readAll(m_env.logPath()).contains("started"));
}

void TestJourney::declinedUpdateUnlocksTheClient()
{
    if (m_lost)
        QSKIP("an earlier step failed");
    // Ended from its menu: File, then its last entry, Exit.
    QVERIFY2(quitThroughFileMenu(), "File > Exit did not end the client");
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.exitCode(), 0);

    // Started again, with a file from a file manager, while the service
    // lists a newer version.
    QVERIFY(m_server.setVersions({ QJsonObject { { QStringLiteral("version"), QStringLiteral("99.1") },
                                                 { QStringLiteral("description"), QStringLiteral("Faster") } } }));
    const QString path = m_files.filePath(QStringLiteral("Angebot Öffnungszeiten.odt"));
    QVERIFY(ClientFixture::writeRandomFile(path, 64 * 1024 + 3, 11));
    const QString check = QStringLiteral("exchange/is_able_to_send");
    const qint64 checksBefore = m_server.requestCount(check);
    startClient({ QStringLiteral("--send"), path });
    const QString question = m_display.waitForWindow(kUpdateQuestionTitle);
    QVERIFY2(!question.isEmpty(), "the update question did not appear");
    // Until it is answered the client is locked: the file waits.
    QCOMPARE(m_server.requestCount(check), checksBefore);
    QCOMPARE(configValue(QStringLiteral("Updates.lastAvailableVersion")), QStringLiteral("99.1"));

    QVERIFY(m_display.focus(question));
    QVERIFY(m_display.key(QStringLiteral("Escape"))); // Cancel
    QVERIFY2(m_display.waitForWindowGone(question, 10000), "Cancel did not close the question");
    QVERIFY(m_main.find(kMainWindowTitle));
    QCOMPARE(m_client.state(), QProcess::Running);

    // Unlocked: the file from the command line is on the send page, and the
    // send goes out.
    QVERIFY2(m_server.waitForRequests(check, checksBefore + 1, 30000),
             "the file from the command line never reached the form");
    QTest::qWait(500); // the page slides in over 200 ms
    QVERIFY(m_main.click(ClientWindow::recipientsField));
    QVERIFY(m_display.type(QStringLiteral("friend@example.com")));
    QVERIFY2(m_main.pressActionButton(m_server), "Send did not start a transfer");
    QJsonArray deliveries;
    QTRY_VERIFY_WITH_TIMEOUT((deliveries = m_server.deliveries()).size() == 1, 30000);
    const QJsonArray files = deliveries.first()[QStringLiteral("files")].toArray();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first()[QStringLiteral("name")].toString(), QStringLiteral("Angebot Öffnungszeiten.odt"));
    QCOMPARE(files.first()[QStringLiteral("stored_md5")].toString(), mirabold::md5::md5OfFile(path));
}

void TestJourney::handedOverFileAndFolderAreSent()
{
    if (m_lost)
        QSKIP("an earlier step failed");
    const QString file = m_files.filePath(QStringLiteral("Bericht März – Ω.pdf"));
    QVERIFY(ClientFixture::writeRandomFile(file, 300 * 1024 + 17, 21));
    const QString folder = m_files.filePath(QStringLiteral("Grüße"));
    for (const char *directory : { "Ämter – 2026", "Документы", "資料/深い", "leer" })
        QVERIFY(QDir(folder).mkpath(QString::fromUtf8(directory)));
    QVERIFY(writeText(folder + QStringLiteral("/Ämter – 2026/naïve café.txt"), "crème brûlée\n"));
    QVERIFY(writeText(folder + QStringLiteral("/Документы/отчёт за март.txt"), "Привет\n"));
    QVERIFY(ClientFixture::writeRandomFile(folder + QStringLiteral("/資料/報告書 2026.bin"), 200 * 1024 + 5, 22));
    QVERIFY(ClientFixture::writeRandomFile(folder + QStringLiteral("/資料/深い/データ.bin"), 70 * 1024, 23));
    QVERIFY(writeText(folder + QStringLiteral("/top.txt"), QByteArray()));

    const QString check = QStringLiteral("exchange/is_able_to_send");
    const qint64 checksBefore = m_server.requestCount(check);
    QVERIFY2(handOver({ QStringLiteral("--send"), file, folder }), "the second start did not hand over and end");
    // The form asks the service about both once the folder is packed.
    QVERIFY(m_server.waitForRequests(check, checksBefore + 1, 30000));
    QTest::qWait(500); // the page slides in over 200 ms

    QVERIFY(m_main.click(ClientWindow::recipientsField));
    QVERIFY(m_display.type(QStringLiteral("anna@example.com; boris@example.org")));
    QVERIFY(m_main.click(ClientWindow::subjectField));
    QVERIFY(m_display.type(kSubject, kUnicodeTypingDelayMs));
    QVERIFY2(m_main.pressActionButton(m_server), "Send did not start a transfer");

    QJsonArray deliveries;
    QTRY_VERIFY_WITH_TIMEOUT((deliveries = m_server.deliveries()).size() == 2, 30000);
    const QJsonObject delivery = deliveries.last().toObject();
    QCOMPARE(delivery[QStringLiteral("recipients")].toArray().toVariantList(),
             QVariantList({ QStringLiteral("anna@example.com"), QStringLiteral("boris@example.org") }));
    QCOMPARE(delivery[QStringLiteral("subject")].toString(), kSubject);
    QMap<QString, QString> stored; // name -> stored bytes on the service
    for (const QJsonValue &entry : delivery[QStringLiteral("files")].toArray()) {
        stored.insert(entry[QStringLiteral("name")].toString(),
                      QStringLiteral("%1/deliveries/%2-%3.bin")
                          .arg(m_server.dataDir())
                          .arg(delivery[QStringLiteral("delivery_id")].toInt())
                          .arg(entry[QStringLiteral("file_id")].toInt()));
    }
    const QString archiveName = QStringLiteral("Grüße_directory.zip");
    QCOMPARE(stored.keys(), QStringList({ QStringLiteral("Bericht März – Ω.pdf"), archiveName }));
    QVERIFY(readAll(stored.value(QStringLiteral("Bericht März – Ω.pdf"))) == readAll(file));

    // The archive unpacks to the folder as it is, names and bytes.
    QTemporaryDir unpacked;
    QVERIFY(unpacked.isValid());
    QProcess unzip;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    unzip.setProcessEnvironment(env);
    unzip.start(QStringLiteral("unzip"),
                { QStringLiteral("-q"), stored.value(archiveName), QStringLiteral("-d"), unpacked.path() });
    QVERIFY(unzip.waitForFinished(20000));
    QVERIFY2(unzip.exitCode() == 0, unzip.readAllStandardError().constData());
    // The archive holds the folder itself, as one top-level folder.
    QCOMPARE(QDir(unpacked.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList { QStringLiteral("Grüße") });
    const QMap<QString, QByteArray> sent = treeOf(folder);
    const QMap<QString, QByteArray> received = treeOf(unpacked.filePath(QStringLiteral("Grüße")));
    QCOMPARE(received.keys(), sent.keys());
    QVERIFY(received == sent);
    // The welcome block counts the two sends of the journey.
    QTRY_COMPARE_WITH_TIMEOUT(configValue(QStringLiteral("Info.sendsInfo")),
                              QStringLiteral(", sends used: %1 of 25").arg(kSendsUsed + 2), 10000);
}

void TestJourney::uploadGoesIntoFolderMadeInPicker()
{
    if (m_lost)
        QSKIP("an earlier step failed");
    const QString file = m_files.filePath(QStringLiteral("Übersicht 2026.xlsx"));
    QVERIFY(ClientFixture::writeRandomFile(file, 50 * 1024 + 1, 31));
    const QString check = QStringLiteral("storage/is_able_to_upload");
    const qint64 checksBefore = m_server.requestCount(check);
    QVERIFY2(handOver({ QStringLiteral("--save"), file }), "the second start did not hand over and end");
    QVERIFY(m_server.waitForRequests(check, checksBefore + 1, 30000));
    QTest::qWait(500); // the page slides in over 200 ms

    const QString listings = QStringLiteral("storage/get_folders");
    const qint64 listingsBefore = m_server.requestCount(listings);
    QVERIFY(m_main.click(ClientWindow::changeFolderButton));
    const QString picker = m_display.waitForWindow(kFolderPickerTitle, 10000);
    QVERIFY2(!picker.isEmpty(), "the folder picker did not appear");
    QVERIFY(m_server.waitForRequests(listings, listingsBefore + 1, 10000));
    QTest::qWait(300); // the answer fills the tree and selects the root

    // A new folder in the root, named in the dialog that Create opens.
    const QString creations = QStringLiteral("storage/create_folder");
    const qint64 creationsBefore = m_server.requestCount(creations);
    QString naming;
    for (int attempt = 0; attempt < 10 && naming.isEmpty(); ++attempt) {
        // Before the folders are in, Create says to select one first (in
        // a box of the picker's title); answered, the next click may do.
        for (const QString &window : m_display.windows(kFolderPickerTitle)) {
            if (window != picker && m_display.focus(window))
                m_display.key(QStringLiteral("Return"));
        }
        QVERIFY(m_display.click(picker, kCreateFolderButton));
        naming = m_display.waitForWindow(kFolderNameTitle, 2000);
    }
    QVERIFY2(!naming.isEmpty(), "Create did not ask for a name");
    QVERIFY(m_display.type(kNewFolder, kUnicodeTypingDelayMs));
    QVERIFY(m_display.key(QStringLiteral("Return")));
    QVERIFY2(m_display.waitForWindowGone(naming, 10000), "Return did not close the name dialog");
    QVERIFY(m_server.waitForRequests(creations, creationsBefore + 1, 10000));
    QTest::qWait(300);

    // The new folder is the root's only child; a double click on it picks it
    // (once the service's answer has put it into the tree).
    QElapsedTimer waited;
    waited.start();
    while (!m_display.windows(kFolderPickerTitle).isEmpty()) {
        QVERIFY2(waited.elapsed() < 10000, "the new folder could not be picked");
        QVERIFY(m_display.doubleClick(picker, kFirstChildFolder));
        QTest::qWait(300);
    }

    QVERIFY2(m_main.pressActionButton(m_server), "Upload did not start a transfer");
    QJsonArray placed;
    QTRY_VERIFY_WITH_TIMEOUT((placed = m_server.placedFiles()).size() == 1, 30000);
    const QJsonObject entry = placed.first().toObject();
    QCOMPARE(entry[QStringLiteral("name")].toString(), QStringLiteral("Übersicht 2026.xlsx"));
    QCOMPARE(entry[QStringLiteral("folder_name")].toString(), kNewFolder);
    QVERIFY(entry[QStringLiteral("folder_id")].toInt() > 0);
    QCOMPARE(entry[QStringLiteral("stored_md5")].toString(), mirabold::md5::md5OfFile(file));
    // The welcome block counts the storage the file takes.
    QTRY_COMPARE_WITH_TIMEOUT(configValue(QStringLiteral("Info.storageInfo")),
                              QStringLiteral("Storage space used: 50.0 KB of 5.0 GB"), 10000);
}

QTEST_GUILESS_MAIN(TestJourney)
#include "tst_journey.moc"
