/*
 * Tests the configuration store, the password scrambling and the validator against real files in a
 * temporary directory. Configuration is a singleton, so init() deletes the files of the previous
 * test and points the object at the directory again before each run. From there a test either sets
 * values and reads them back through the typed getters, or writes raw XML with writeConfig(),
 * calls reload() and looks at the object and the file. The setters are expected to save at once,
 * which is why many tests read the file right after setting a value.
 */
#include "app/configuration.h"
#include "app/configurationvalidator.h"
#include "app/logger.h"
#include "app/platform/platform.h"
#include "app/scrambler.h"
#include "buildsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using mirabold::Configuration;
using mirabold::ConfigurationValidator;

// All tests work on the same Configuration object and the same directory, so a test that leaves
// either in an odd state relies on init() to put it right.
class TestConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void booleans_data();
    void booleans();
    void logLevel_data();
    void logLevel();
    void chunkSize_data();
    void chunkSize();
    void scrambling_data();
    void scrambling();
    void unscramblingSkipsNonHexAndRemovesInnerTexts();

    void duplicateKeysReadAndWriteOnlyTheFirst();
    void unknownEntriesSurviveASave();
    void brokenFilesAreKeptAside_data();
    void brokenFilesAreKeptAside();
    void savesNeverWriteThroughOtherFiles_data();
    void savesNeverWriteThroughOtherFiles();
    void savedFileIsPrivateAndComplete();
    void failedSaveKeepsValueAndOldFile();

    void validator_data();
    void validator();

    void launchAtStartupWritesAndRemovesEntry();

private:
    QString writeConfig(const QByteArray &content);
    QString readConfig() const;
    QString logText() const;

    // Lives as long as the test object; init() empties it by file name, so a test that leaves a
    // file under another name leaves it for the later ones.
    QTemporaryDir m_dir;
    // The shared instance, not owned here.
    Configuration *m_config = Configuration::instance();
};

// Replaces the whole file but tells the configuration nothing: the caller must call reload() for
// the content to count. The file is closed, and so flushed, when the function returns. An empty
// result means it could not be opened.
QString TestConfiguration::writeConfig(const QByteArray &content)
{
    QFile file(m_dir.path() + QStringLiteral("/mirabold.config"));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return file.fileName();
}

// Reads from the path the configuration itself reports, so it follows a link put in the place of
// the file.
QString TestConfiguration::readConfig() const
{
    QFile file(m_config->filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString TestConfiguration::logText() const
{
    QFile file(m_dir.path() + QStringLiteral("/client.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Qt Test calls this before every test function and again before every data row, so rows do not
// see each other's values.
void TestConfiguration::init()
{
    QVERIFY(m_dir.isValid());
    QFile::remove(m_dir.path() + QStringLiteral("/mirabold.config"));
    QFile::remove(m_dir.path() + QStringLiteral("/mirabold.config.bad"));
    QFile::remove(m_dir.path() + QStringLiteral("/client.log"));
    // Opened after the old log is removed, so that the messages go to a new file and can be
    // counted per test.
    QVERIFY(mirabold::Logger::instance()->open(m_dir.path() + QStringLiteral("/client.log")));
    // The directory is passed with its trailing slash. No file is there at this point, so the
    // configuration starts from its defaults.
    m_config->init(m_dir.path() + QLatin1Char('/'));
}

// Two notations are in use: four of the keys are true for exactly "yes" in lower case, while
// Log.LogRequests is true for "true" in any letter case and false for "yes".
void TestConfiguration::booleans_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("expected");

    QTest::newRow("yes") << "Developers.exitOnWindowClose"
                         << "yes" << true;
    QTest::newRow("capital Yes") << "Developers.exitOnWindowClose"
                                 << "Yes" << false;
    QTest::newRow("no") << "Proxy.Use"
                        << "no" << false;
    QTest::newRow("empty") << "Proxy.UseAuth"
                           << "" << false;
    QTest::newRow("true is not yes") << "Preferences.isConfigured"
                                     << "true" << false;
    QTest::newRow("requests true") << "Log.LogRequests"
                                   << "true" << true;
    QTest::newRow("requests TRUE") << "Log.LogRequests"
                                   << "TRUE" << true;
    QTest::newRow("requests yes") << "Log.LogRequests"
                                  << "yes" << false;
}

void TestConfiguration::booleans()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, expected);

    m_config->setValue(key, value);
    // All getters are read and the one for the row's key is picked. A key used in the rows must
    // stand in this table, because value() answers false for one that does not.
    const QHash<QString, bool> read = {
        { QStringLiteral("Developers.exitOnWindowClose"), m_config->exitOnWindowClose() },
        { QStringLiteral("Proxy.Use"), m_config->proxyUse() },
        { QStringLiteral("Proxy.UseAuth"), m_config->proxyUseAuth() },
        { QStringLiteral("Preferences.isConfigured"), m_config->isConfigured() },
        { QStringLiteral("Log.LogRequests"), m_config->logRequests() },
    };
    QCOMPARE(read.value(key), expected);
}

// The numbers rise from 0 for trace to 4 for error, with letter case ignored. An unknown or
// missing level counts as info, 3.
void TestConfiguration::logLevel_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("TRACE") << "TRACE" << 0;
    QTest::newRow("debug") << "debug" << 1;
    QTest::newRow("warning below info") << "warning" << 2;
    QTest::newRow("Info") << "Info" << 3;
    QTest::newRow("ERROR") << "ERROR" << 4;
    QTest::newRow("trailing space") << "INFO " << 3;
    QTest::newRow("unknown word") << "VERBOSE" << 3;
    QTest::newRow("absent") << "" << 3;
}

void TestConfiguration::logLevel()
{
    QFETCH(QString, value);
    QFETCH(int, expected);
    // An empty value leaves the key out of the file altogether instead of storing an empty text.
    if (!value.isEmpty())
        m_config->setValue(QStringLiteral("Log.Level"), value);
    QCOMPARE(m_config->logLevel(), expected);
}

// The default is 4194304 bytes, 4 * 1024 * 1024. It replaces whatever is not a positive number,
// while a small value such as 100 is taken as it stands.
void TestConfiguration::chunkSize_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("expected");
    // Tells whether reading the value is expected to store the default in the file.
    QTest::addColumn<bool>("writtenBack");

    QTest::newRow("absent") << QString() << qint64(4194304) << true;
    QTest::newRow("zero") << "0" << qint64(4194304) << true;
    QTest::newRow("letters") << "abc" << qint64(4194304) << true;
    QTest::newRow("negative") << "-5" << qint64(4194304) << true;
    QTest::newRow("small") << "100" << qint64(100) << false;
    // 8589934592 is 2 to the power of 33, so a conversion through 32 bits would lose it.
    QTest::newRow("beyond 32 bits") << "8589934592" << qint64(8589934592) << false;
}

void TestConfiguration::chunkSize()
{
    QFETCH(QString, value);
    QFETCH(qint64, expected);
    QFETCH(bool, writtenBack);

    // A null string means the key is absent; the other rows store their text, even a useless one.
    if (!value.isNull())
        m_config->setValue(QStringLiteral("Preferences.chunkSize"), value);
    // The getter has to run before the file is looked at, since for an absent or unusable value it
    // is the reading that writes the default.
    QCOMPARE(m_config->chunkSize(), expected);
    const QString stored = writtenBack ? QString::number(expected) : value;
    QVERIFY(readConfig().contains(QStringLiteral("key=\"Preferences.chunkSize\" value=\"%1\"").arg(stored)));
}

void TestConfiguration::scrambling_data()
{
    QTest::addColumn<QString>("password");

    QTest::newRow("ascii") << "s3cret pass";
    QTest::newRow("empty") << "";
    QTest::newRow("latin-1") << QStringLiteral("pässwörd");
    QTest::newRow("cyrillic") << QStringLiteral("пароль");
    // This character takes two UTF-16 units, and the pair must come back unbroken.
    QTest::newRow("outside the BMP") << QStringLiteral("key\U0001F511");
    // These characters have a meaning of their own in XML, so they would break the attribute if
    // they reached the file unescaped.
    QTest::newRow("xml special") << "<&\"'>";
}

void TestConfiguration::scrambling()
{
    QFETCH(QString, password);

    m_config->setProxyPassword(password);
    const QString stored = m_config->value(QStringLiteral("Proxy.Pass"));
    // The empty password is let through because every text contains the empty one.
    QVERIFY(!stored.contains(password) || password.isEmpty());
    // The stored form is compared with its own lower-case copy, which pins the letter case of its
    // digits.
    QCOMPARE(stored, stored.toLower());
    QCOMPARE(m_config->proxyPassword(), password);

    // The stored form survives the file and a fresh read.
    m_config->reload();
    // This time the value has been through the file, so the XML writing and reading are covered
    // along with the scrambling.
    QCOMPARE(m_config->proxyPassword(), password);

    // The account password is written by the configurator in the same form.
    m_config->setValue(QStringLiteral("Account.password"), mirabold::scramblePassword(password));
    QCOMPARE(m_config->accountPassword(), password);
}

// Fixes two habits of the unscrambling: characters that are no hex digits are passed over, and the
// two texts from the build settings are removed wherever they occur. A password that contains one
// of them therefore comes back without it.
void TestConfiguration::unscramblingSkipsNonHexAndRemovesInnerTexts()
{
    const QString prefix = QLatin1String(mirabold::buildsettings::scramblePrefix);
    const QString suffix = QLatin1String(mirabold::buildsettings::scrambleSuffix);

    QString stored = mirabold::scramblePassword(QStringLiteral("abc"));
    // A blank, a line break and a hyphen, as a stored value might gain when edited by hand; none
    // is a hex digit, so the result stays "abc".
    stored.insert(10, QStringLiteral(" \n-"));
    QCOMPARE(mirabold::unscramblePassword(stored), QStringLiteral("abc"));

    // Every occurrence of the two texts is removed, also inside the password.
    QCOMPARE(
        mirabold::unscramblePassword(mirabold::scramblePassword(QStringLiteral("a") + prefix + QStringLiteral("b"))),
        QStringLiteral("ab"));
    QCOMPARE(mirabold::unscramblePassword(mirabold::scramblePassword(suffix + QStringLiteral("z"))),
             QStringLiteral("z"));
    // A value that was not set gives an empty password, not an error.
    QCOMPARE(mirabold::unscramblePassword(QString()), QString());
}

// For a key that occurs twice, the first entry is the one read and changed. The second stays in
// the file untouched and has no effect.
void TestConfiguration::duplicateKeysReadAndWriteOnlyTheFirst()
{
    writeConfig("<config version=\"4.13\"><appSettings>"
                "<add key=\"Proxy.Host\" value=\"first\"/>"
                "<add key=\"Proxy.Host\" value=\"second\"/>"
                "</appSettings></config>");
    m_config->reload();
    QCOMPARE(m_config->proxyHost(), QStringLiteral("first"));
    // Saves at once, so the text read next is already the new file.
    m_config->setProxyHost(QStringLiteral("changed"));
    const QString text = readConfig();
    QVERIFY(text.contains(QStringLiteral("value=\"changed\"")));
    QVERIFY(text.contains(QStringLiteral("value=\"second\"")));
    QVERIFY(!text.contains(QStringLiteral("value=\"first\"")));
}

// A save must carry over what this program does not know: foreign keys, additional attributes,
// comments and the content of other elements.
void TestConfiguration::unknownEntriesSurviveASave()
{
    writeConfig("<config version=\"4.5\" extra=\"kept\"><appSettings>"
                "<add key=\"Configurator.Window\" value=\"10,20\" note=\"x\"/>"
                "<!-- written by hand -->"
                "</appSettings><connection/><profiles><profile name=\"p\"/></profiles></config>");
    m_config->reload();
    m_config->setProxyHostPort(3128);
    // The second reload drops what is in memory, so the values below come from the saved file.
    m_config->reload();
    QCOMPARE(m_config->value(QStringLiteral("Configurator.Window")), QStringLiteral("10,20"));
    QCOMPARE(m_config->proxyHostPort(), 3128);
    const QString text = readConfig();
    // Compared as text, so the order of the attributes and the unknown note attribute must be kept
    // as well.
    QVERIFY(text.contains(QStringLiteral("<add key=\"Configurator.Window\" value=\"10,20\" note=\"x\"/>")));
    QVERIFY(text.contains(QStringLiteral("<!-- written by hand -->")));
    QVERIFY(text.contains(QStringLiteral("<profile name=\"p\"/>")));
    QVERIFY(text.contains(QStringLiteral("extra=\"kept\"")));
    // The file begins with the root element: no XML declaration is put in front.
    QVERIFY(text.startsWith(QStringLiteral("<config")));
}

// Each row is a file that must be refused as a whole, whether it is not well-formed XML or is
// well-formed but not in the expected shape.
void TestConfiguration::brokenFilesAreKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not xml") << QByteArray("this is not a configuration");
    QTest::newRow("truncated") << QByteArray("<config version=\"4.13\"><appSettings><add key=\"Proxy.Host\" val");
    // The key's value runs on to the quote before the p, so the p follows a closed attribute
    // directly and the tag is not well-formed.
    QTest::newRow("unclosed quote") << QByteArray(
        "<config version=\"4.13\"><appSettings><add key=\"Proxy.Host value=\"p\"/>"
        "</appSettings></config>");
    QTest::newRow("other root") << QByteArray("<settings version=\"4.13\"><appSettings/></settings>");
    QTest::newRow("no version") << QByteArray("<config><appSettings/></config>");
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe<config", 9);
    // Well-formed, but an element inside an add entry has no place in the format.
    QTest::newRow("deeper than the format")
        << QByteArray("<config version=\"4.13\"><appSettings><add key=\"a\" value=\"b\"><x/></add>"
                      "</appSettings></config>");
    // The entity b expands to eight times a, which is 8 * 8 = 64 letters, and more levels would
    // multiply further. A file that declares entities is refused, however small.
    QTest::newRow("entity declarations") << QByteArray(
        "<!DOCTYPE config [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<config version=\"4.13\"><appSettings><add key=\"Info.userName\" value=\"&b;\"/>"
        "</appSettings></config>");
}

void TestConfiguration::brokenFilesAreKeptAside()
{
    QFETCH(QByteArray, content);
    const QString path = writeConfig(content);
    m_config->reload();

    // After a refused file the defaults are in force: the current version and not configured.
    // loadProblem() keeps the reason.
    QCOMPARE(m_config->version(), QStringLiteral("4.13"));
    QVERIFY(!m_config->isConfigured());
    QVERIFY(!m_config->loadProblem().isEmpty());
    // Loading alone writes nothing.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    file.close();

    // The first save keeps the old file aside, then writes the default.
    m_config->setConfigured(false);
    // The whole text is compared: of the settings only the one just set is written, and nothing of
    // the broken file is carried over.
    QCOMPARE(readConfig(),
             QStringLiteral("<config version=\"4.13\">\n"
                            "    <appSettings>\n"
                            "        <add key=\"Preferences.isConfigured\" value=\"no\"/>\n"
                            "    </appSettings>\n"
                            "    <connection/>\n"
                            "    <profiles/>\n"
                            "</config>\n"));
    QFile aside(m_config->setAsidePath());
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), content);
    // One message in the log, even though the file was both refused on loading and moved on
    // saving.
    QCOMPARE(logText().count(QStringLiteral("it is kept as %1").arg(aside.fileName())), 1);
}

void TestConfiguration::savesNeverWriteThroughOtherFiles_data()
{
    QTest::addColumn<QString>("target");
    // What save() must return; a refusal must also leave an error text.
    QTest::addColumn<bool>("written");

    // A dotfile manager's link to the real file is followed.
    QTest::newRow("link to a regular file") << "file" << true;
    // Anything else stays as it is: as root, writing "through" a link to a
    // device replaced the device node.
    QTest::newRow("link to a pipe") << "fifo" << false;
    QTest::newRow("link to a directory") << "directory" << false;
    // A link whose target does not exist must not lead to that target being created.
    QTest::newRow("link to nothing") << "nothing" << false;
    QTest::newRow("pipe in its place") << "fifo here" << false;
}

void TestConfiguration::savesNeverWriteThroughOtherFiles()
{
    QFETCH(QString, target);
    QFETCH(bool, written);

    // Loaded while the file was a good one, replaced by something else since.
    m_config->setProxyHost(QStringLiteral("before"));
    const QString path = m_config->filePath();
    QVERIFY(QFile::remove(path));
    QTemporaryDir elsewhere;
    const QString other = elsewhere.filePath(QStringLiteral("other"));
    // The path to inspect afterwards: the link's target, or the configuration path itself when the
    // pipe stands in its place. It is encoded for the C calls, which take bytes.
    const QByteArray native = QFile::encodeName(target == QLatin1String("fifo here") ? path : other);
    if (target == QLatin1String("file"))
        QVERIFY(QFile(other).open(QIODevice::WriteOnly));
    else if (target.startsWith(QLatin1String("fifo")))
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    else if (target == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(other));
    // Creates a link at the configuration path that points to the other file. For "nothing" no
    // target has been made, so the link dangles.
    if (target != QLatin1String("fifo here"))
        QVERIFY(QFile::link(other, path));

    QCOMPARE(m_config->save(), written);
    // A successful save leaves no error text, and a refused one must leave one.
    QCOMPARE(m_config->lastSaveError().isEmpty(), written);
    const QFileInfo info(path);
    if (target == QLatin1String("fifo here")) {
        QVERIFY(!info.isSymLink());
    } else {
        // Even after a successful save the path must still be the link, not a new regular file
        // that took its place.
        QVERIFY(info.isSymLink());
        QCOMPARE(info.symLinkTarget(), other);
    }
    // Zeroed, so that the type checks below fail cleanly if stat() finds nothing.
    struct stat st
    {
    };
    // Looks at the target directly to show that its kind has not changed. For the dangling link
    // stat() must fail with -1, which shows that the save created nothing there.
    const int found = ::stat(native.constData(), &st);
    if (target == QLatin1String("file")) {
        QVERIFY(S_ISREG(st.st_mode));
        QVERIFY(readConfig().contains(QStringLiteral("value=\"before\"")));
    } else if (target.startsWith(QLatin1String("fifo"))) {
        QVERIFY(S_ISFIFO(st.st_mode));
    } else if (target == QLatin1String("directory")) {
        QVERIFY(S_ISDIR(st.st_mode));
    } else {
        QCOMPARE(found, -1);
    }
    // Removes the link or the pipe itself, not what a link points to.
    QVERIFY(QFile::remove(path));
}

void TestConfiguration::savedFileIsPrivateAndComplete()
{
    // A value of 200000 characters makes a file large enough for a partial write to show as a
    // shorter value after the reload.
    m_config->setValue(QStringLiteral("Info.userName"), QString(200000, QLatin1Char('x')));
    const QFileInfo info(m_config->filePath());
    // The mask leaves only the read and write bits of group and others, all of which must be off,
    // since the file holds passwords.
    QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    m_config->reload();
    QCOMPARE(m_config->infoUserName().size(), 200000);
    // No temporary file is left beside the configuration.
    QCOMPARE(QDir(m_dir.path()).entryList({ QStringLiteral("mirabold.config*") }, QDir::Files),
             QStringList { QStringLiteral("mirabold.config") });
}

void TestConfiguration::failedSaveKeepsValueAndOldFile()
{
    // A data "directory" that is a plain file cannot take the configuration.
    QFile blocker(m_dir.path() + QStringLiteral("/blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString logPath = m_dir.path() + QStringLiteral("/client.log");
    QVERIFY(mirabold::Logger::instance()->open(logPath));

    // With a plain file as the directory part, the configuration's path cannot be opened. The next
    // init() points the shared object back to the real directory.
    m_config->init(blocker.fileName() + QLatin1Char('/'));
    m_config->setProxyHost(QStringLiteral("kept in memory"));
    // The failed save must not undo the change: the new value stays in force for the running
    // program.
    QCOMPARE(m_config->proxyHost(), QStringLiteral("kept in memory"));

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The message is matched to the letter, from the bracket that ends the log prefix to the line
    // break.
    QVERIFY(log.readAll().contains("] Error save config file!!!\n"));
}

// The rows vary one thing at a time from a valid configuration. versionAfter is what version()
// must report afterwards, and it differs from the input only where the version is raised.
void TestConfiguration::validator_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("versionAfter");

    QTest::newRow("current") << "4.13" << true << "a@b.c"
                             << "pw"
                             << "api.host" << true << "4.13";
    // The minor part is compared as a number: 5 is less than 13, so the file is accepted and its
    // version raised to 4.13.
    QTest::newRow("older minor is raised") << "4.5" << true << "a@b.c"
                                           << "pw"
                                           << "api.host" << true << "4.13";
    // Only the first two parts count, and the third is kept, so 4.13.9 is not rewritten as 4.13.
    QTest::newRow("extra parts ignored") << "4.13.9" << true << "a@b.c"
                                         << "pw"
                                         << "api.host" << true << "4.13.9";
    QTest::newRow("newer major") << "5.0" << true << "a@b.c"
                                 << "pw"
                                 << "api.host" << false << "5.0";
    // The major part has to be 4; a minor of 20 does not make up for a major of 3, and such a file
    // is not raised either.
    QTest::newRow("parts compared alone") << "3.20" << true << "a@b.c"
                                          << "pw"
                                          << "api.host" << false << "3.20";
    QTest::newRow("one part") << "4" << true << "a@b.c"
                              << "pw"
                              << "api.host" << false << "4";
    QTest::newRow("not numbers") << "a.b" << true << "a@b.c"
                                 << "pw"
                                 << "api.host" << false << "a.b";
    // An empty part is not a number, so this is refused like the version with letters.
    QTest::newRow("empty minor") << "4." << true << "a@b.c"
                                 << "pw"
                                 << "api.host" << false << "4.";
    // From here on the version is current and one required setting is missing in each row.
    QTest::newRow("not configured") << "4.13" << false << "a@b.c"
                                    << "pw"
                                    << "api.host" << false << "4.13";
    QTest::newRow("no login") << "4.13" << true << ""
                              << "pw"
                              << "api.host" << false << "4.13";
    QTest::newRow("no password") << "4.13" << true << "a@b.c"
                                 << ""
                                 << "api.host" << false << "4.13";
    QTest::newRow("no domain") << "4.13" << true << "a@b.c"
                               << "pw"
                               << "" << false << "4.13";
}

void TestConfiguration::validator()
{
    QFETCH(QString, version);
    QFETCH(bool, configured);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, domain);
    QFETCH(bool, valid);
    QFETCH(QString, versionAfter);

    // All values go into one arg() call, which replaces the markers in a single pass, so a percent
    // sign in a value is not taken for a marker. An empty password is stored as an empty value,
    // not as the scrambled form of an empty text.
    const QString content = QStringLiteral("<config version=\"%1\"><appSettings>"
                                           "<add key=\"Preferences.isConfigured\" value=\"%2\"/>"
                                           "<add key=\"Account.login\" value=\"%3\"/>"
                                           "<add key=\"Account.password\" value=\"%4\"/>"
                                           "<add key=\"Account.domain\" value=\"%5\"/>"
                                           "</appSettings><connection/><profiles/></config>")
                                .arg(version, configured ? QStringLiteral("yes") : QStringLiteral("no"), login,
                                     password.isEmpty() ? QString() : mirabold::scramblePassword(password), domain);
    const QString path = writeConfig(content.toUtf8());
    m_config->reload();

    QCOMPARE(ConfigurationValidator(m_config).validate(), valid);
    QCOMPARE(m_config->version(), versionAfter);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must stay the same byte for byte unless the version was raised, so a check that
    // finds nothing to raise must not save.
    const bool rewritten = file.readAll() != content.toUtf8();
    QCOMPARE(rewritten, versionAfter != version);
}

void TestConfiguration::launchAtStartupWritesAndRemovesEntry()
{
    QTemporaryDir config;
    // Sends the autostart entry to a temporary directory, so that the test does not touch the one
    // of the user who runs it.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString entry = config.path() + QStringLiteral("/autostart/mirabold.desktop");
    // Checked before anything is written: if the path were another one, the test would stop here.
    QCOMPARE(mirabold::platform::autostartEntryPath(), entry);

    m_config->setLaunchAtStartup(true);
    QVERIFY(m_config->launchApplicationAtStartup());
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    // The command is quoted because the path may contain spaces. It names the program in the
    // directory of the running executable, here that of the test.
    QVERIFY(text.contains(QStringLiteral("Exec=\"%1/mirabold\"\n").arg(QCoreApplication::applicationDirPath())));
    file.close();

    m_config->setLaunchAtStartup(false);
    // The setting and the file must agree: switching it off deletes the entry instead of leaving a
    // disabled one.
    QVERIFY(!m_config->launchApplicationAtStartup());
    QVERIFY(!QFile::exists(entry));
    // The variable belongs to the whole process, and its directory is deleted when the function
    // ends.
    qunsetenv("XDG_CONFIG_HOME");
}

QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_configuration.moc"
