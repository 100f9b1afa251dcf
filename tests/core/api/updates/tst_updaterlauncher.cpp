/*
 * Runs launchUpdater() on a throwaway application directory and checks what arrived in the
 * hand-over directory and whether the copy was started. The updater is a shell script that writes
 * its own path and arguments to a marker file, so the marker shows both that it ran and how.
 * initTestCase() redirects the temporary directory before any path is derived from it. init() then
 * gives each test function and data row a new application directory and clears away the marker and
 * hand-over directory of the previous one.
 */
#include "app/logger.h"
#include "app/platform/platform.h"
#include "core/api/updates/updaterlauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using mirabold::core::api::updates::launchUpdater;

// The hand-over copies the updater, with what it needs, out of an
// application directory of the test's own into the per-user updater
// directory and starts the copy: a stub that notes how it was started.
class TestUpdaterLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void copiesAndStarts_data();
    void copiesAndStarts();
    void refusesPlantedLink();
    void failsWithoutUpdater();

private:
    QString handOverDirectory() const;
    QString marker() const { return m_temp.filePath(QStringLiteral("updater-started")); }
    static bool writeFile(const QString &path, const QByteArray &content);
    static QByteArray readFile(const QString &path);
    bool writeStub(const QString &directory, const QByteArray &tag) const;

    QTemporaryDir m_temp; // stands in for the system's temporary directory
    // Replaced by init() for each row, which also deletes the previous directory.
    std::unique_ptr<QTemporaryDir> m_app;
};

void TestUpdaterLauncher::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_temp.isValid());
    // Never the real shared temporary directory of this user.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    // Shows that Qt took up the new TMPDIR. On a mismatch initTestCase() fails and no test
    // function runs, so init() cannot remove anything from the real directory.
    QCOMPARE(QDir::tempPath(), QDir(m_temp.path()).canonicalPath());
    // failsWithoutUpdater() reads this log back.
    QVERIFY(mirabold::Logger::instance()->open(m_temp.filePath(QStringLiteral("client.log"))));
}

void TestUpdaterLauncher::init()
{
    m_app = std::make_unique<QTemporaryDir>();
    QVERIFY(m_app->isValid());
    QFile::remove(marker());
    const QFileInfo handOver(handOverDirectory());
    // The link test comes first because exists() follows links: refusesPlantedLink() leaves a link
    // whose target is already deleted, and exists() would report that as absent. Only the link
    // itself is removed.
    if (handOver.isSymLink())
        QVERIFY(QFile::remove(handOver.filePath()));
    else if (handOver.exists())
        QVERIFY(QDir(handOver.filePath()).removeRecursively());
}

QString TestUpdaterLauncher::handOverDirectory() const
{
    return mirabold::platform::privateTempDirectory() + QStringLiteral("/mb_updater");
}

bool TestUpdaterLauncher::writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A missing or unreadable file reads as empty, so comparing it with expected content fails without
// a check of its own.
QByteArray TestUpdaterLauncher::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The script writes to a ".part" file and renames it, so whoever waits for the marker never reads
// it half written. The tag sits in a shell comment and has no effect on the run; it tells the
// "new" stub from the "old" one after copying. Without the owner's execute permission the stub
// could not be started.
bool TestUpdaterLauncher::writeStub(const QString &directory, const QByteArray &tag) const
{
    const QString path = directory + QStringLiteral("/updater");
    const QByteArray script = "#!/bin/sh\n# " + tag + "\nprintf '%s\\n' \"$0\" \"$@\" > '" + QFile::encodeName(marker())
        + ".part' && mv '" + QFile::encodeName(marker()) + ".part' '" + QFile::encodeName(marker()) + "'\n";
    return writeFile(path, script)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestUpdaterLauncher::copiesAndStarts_data()
{
    QTest::addColumn<QStringList>("libraries");
    QTest::addColumn<bool>("plugins");
    QTest::addColumn<bool>("earlierCopy");

    QTest::newRow("beside a build") << QStringList { "libQt5Core.so.5", "libmirabold.so" } << true << false;
    // The updater alone is enough: missing libraries and plugins are no failure.
    QTest::newRow("installed, nothing beside it") << QStringList() << false << false;
    QTest::newRow("over an earlier hand-over") << QStringList { "libQt5Core.so.5" } << true << true;
}

void TestUpdaterLauncher::copiesAndStarts()
{
    QFETCH(QStringList, libraries);
    QFETCH(bool, plugins);
    QFETCH(bool, earlierCopy);

    const QString app = m_app->path();
    QVERIFY(writeStub(app, "new"));
    for (const QString &library : qAsConst(libraries))
        QVERIFY(writeFile(app + QLatin1Char('/') + library, library.toUtf8()));
    QVERIFY(writeFile(app + QStringLiteral("/notes.txt"), "not needed"));
    if (plugins) {
        // A directory listing skips dot entries unless asked for them, so this one shows that the
        // plugin tree is copied whole.
        QVERIFY(QDir(app).mkpath(QStringLiteral("platforms/.hidden")));
        QVERIFY(writeFile(app + QStringLiteral("/platforms/libqxcb.so"), "xcb"));
        QVERIFY(writeFile(app + QStringLiteral("/platforms/.hidden/state"), "kept"));
    }
    const QString target = handOverDirectory();
    if (earlierCopy) {
        QVERIFY(QDir().mkpath(target + QStringLiteral("/platforms")));
        // Exists only in the earlier copy. It must be gone afterwards, which shows that the plugin
        // directory is replaced and not merged.
        QVERIFY(writeFile(target + QStringLiteral("/platforms/libold.so"), "old"));
        QVERIFY(writeStub(target, "old"));
        QVERIFY(writeFile(target + QStringLiteral("/libQt5Core.so.5"), "old"));
    }

    QVERIFY(launchUpdater(app));

    // The stub runs as a process of its own and may write the marker only after launchUpdater()
    // has returned.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), 10000);
    // Started from its copy, with the installed client's path.
    const QByteArray started = readFile(marker());
    // Three lines: the copy's path, "--client" and the client's path. No file named mirabold
    // exists in the application directory here, so the launch does not depend on one.
    QCOMPARE(started, QFile::encodeName(target + QStringLiteral("/updater\n--client\n") + app + "/mirabold\n"));
    QVERIFY(readFile(target + QStringLiteral("/updater")).contains("# new"));
    for (const QString &library : qAsConst(libraries))
        QCOMPARE(readFile(target + QLatin1Char('/') + library), library.toUtf8());
    QVERIFY(!QFile::exists(target + QStringLiteral("/notes.txt")));
    QCOMPARE(QFileInfo(target + QStringLiteral("/platforms")).isDir(), plugins);
    if (plugins) {
        QCOMPARE(readFile(target + QStringLiteral("/platforms/libqxcb.so")), QByteArray("xcb"));
        QCOMPARE(readFile(target + QStringLiteral("/platforms/.hidden/state")), QByteArray("kept"));
        QVERIFY(!QFile::exists(target + QStringLiteral("/platforms/libold.so")));
    }
    // Private to this user, inside the private temporary directory.
    QCOMPARE(QFileInfo(target).absolutePath(), mirabold::platform::privateTempDirectory());
    struct stat st
    {
    };
    // lstat() does not follow links, so the mode checked is that of the entry itself and not of
    // something it points to.
    QCOMPARE(::lstat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
}

void TestUpdaterLauncher::refusesPlantedLink()
{
    QVERIFY(writeStub(m_app->path(), "new"));
    QTemporaryDir bait;
    QVERIFY(bait.isValid());
    QVERIFY(QFile::link(bait.path(), handOverDirectory()));

    QVERIFY(!launchUpdater(m_app->path()));

    // With hidden and system entries included, dot files and broken links written through the link
    // would show up too.
    QVERIFY(QDir(bait.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    QVERIFY(QFileInfo(handOverDirectory()).isSymLink());
    QVERIFY(!QFile::exists(marker()));
}

void TestUpdaterLauncher::failsWithoutUpdater()
{
    // With a library present, the failure comes from the missing updater and not from an empty
    // directory.
    QVERIFY(writeFile(m_app->path() + QStringLiteral("/libmirabold.so"), "lib"));

    QVERIFY(!launchUpdater(m_app->path()));

    QFile log(mirabold::Logger::instance()->fileName());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The log is shared by all tests, but the path in the message belongs to this test's own
    // directory, so an earlier test cannot have written it.
    QVERIFY(log.readAll().contains("Failed to copy [" + QFile::encodeName(m_app->path()) + "/updater]"));
    QVERIFY(!QFile::exists(marker()));
}

QTEST_GUILESS_MAIN(TestUpdaterLauncher)
#include "tst_updaterlauncher.moc"
