/*
 * Checks the log file that the shared Logger instance writes: which levels pass, how a line is
 * built, when a file is begun anew, what a failed open does and who may read the result.
 * Logger::instance() outlives the single test, so init() points it at an empty client.log before
 * each one and cleanup() resets the level after it. The tests then log a few messages and read the
 * file back from disk, mostly through lines().
 */
#include "app/configuration.h"
#include "app/logger.h"
#include "app/platform/platform.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

using mirabold::Logger;

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void levels_data();
    void levels();
    void lineFormat();
    void largeFileStartsAfresh_data();
    void largeFileStartsAfresh();
    void unopenableFileDropsEverything();
    void fileIsTheUsersAlone_data();
    void fileIsTheUsersAlone();

private:
    QStringList lines() const;

    QTemporaryDir m_dir;
    QString m_path;
};

// Reopening is needed each time because some tests leave the logger on another file or with none
// open. The old file is removed first, so lines() sees only what the current test wrote.
void TestLogger::init()
{
    m_path = m_dir.path() + QStringLiteral("/client.log");
    QFile::remove(m_path);
    QVERIFY(Logger::instance()->open(m_path));
}

// Runs after a failed test too, so a threshold set by levels() cannot silence the tests that
// follow.
void TestLogger::cleanup()
{
    Logger::instance()->setMinimumLevel(mirabold::Configuration::Info);
}

// Reads m_path, whichever file the logger has open at the moment. The newline ending the last line
// yields an empty piece when split, which is dropped here, and a file that cannot be opened counts
// as having no lines.
QStringList TestLogger::lines() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList result = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    result.removeAll(QString());
    return result;
}

void TestLogger::levels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("written");

    QTest::newRow("TRACE lets everything through") << 0 << "trace debug info error";
    QTest::newRow("DEBUG") << 1 << "debug info error";
    // The threshold lies between debug and info, so it passes the same messages as the INFO row.
    QTest::newRow("WARNING lets info and error through") << 2 << "info error";
    QTest::newRow("INFO") << 3 << "info error";
    QTest::newRow("ERROR only") << 4 << "error";
}

void TestLogger::levels()
{
    QFETCH(int, level);
    QFETCH(QString, written);

    Logger *logger = Logger::instance();
    logger->setMinimumLevel(level);
    logger->trace(QStringLiteral("trace"));
    logger->debug(QStringLiteral("debug"));
    logger->info(QStringLiteral("info"));
    logger->error(QStringLiteral("error"));

    QStringList messages;
    // Cuts off the "[time thread] " prefix at the first "] " and leaves the message, so the joined
    // text can be compared with the row.
    for (const QString &line : lines())
        messages.append(line.section(QStringLiteral("] "), 1));
    QCOMPARE(messages.join(QLatin1Char(' ')), written);
}

void TestLogger::lineFormat()
{
    Logger::instance()->info(QStringLiteral("main thread"));
    quint64 workerId = 0;
    QThread *worker = QThread::create([&workerId] {
        workerId = mirabold::platform::currentThreadId();
        Logger::instance()->error(QStringLiteral("from a worker"));
    });
    worker->start();
    // Only after the thread has ended may workerId be read without a lock and the thread object be
    // deleted.
    QVERIFY(worker->wait(5000));
    delete worker;

    const QStringList written = lines();
    QCOMPARE(written.size(), 2);
    // Group 1 is the full time stamp, group 2 the thread id in hexadecimal without its 0x, and
    // group 3 the message.
    const QRegularExpression shape(
        QStringLiteral("^\\[(\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) 0x([0-9a-f]+)\\] (.*)$"));
    const QRegularExpressionMatch first = shape.match(written.at(0));
    QVERIFY2(first.hasMatch(), qPrintable(written.at(0)));
    const QDateTime stamp = QDateTime::fromString(first.captured(1), QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
    // A minute's tolerance absorbs a slow machine and still catches a wrong date or time zone.
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60);
    QCOMPARE(first.captured(2).toULongLong(nullptr, 16), mirabold::platform::currentThreadId());
    QCOMPARE(first.captured(3), QStringLiteral("main thread"));

    const QRegularExpressionMatch second = shape.match(written.at(1));
    QVERIFY(second.hasMatch());
    QCOMPARE(second.captured(2).toULongLong(nullptr, 16), workerId);
    QVERIFY(workerId != mirabold::platform::currentThreadId());
}

void TestLogger::largeFileStartsAfresh_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("kept");

    // 50 * 1024 * 1024 = 52428800. The limit itself still counts as small enough.
    QTest::newRow("exactly 50 MiB is kept") << qint64(52428800) << true;
    QTest::newRow("one byte more starts afresh") << qint64(52428801) << false;
}

void TestLogger::largeFileStartsAfresh()
{
    QFETCH(qint64, size);
    QFETCH(bool, kept);

    const QString path = m_dir.path() + QStringLiteral("/big.log");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size)); // sparse: no 50 MiB written
    }
    QVERIFY(Logger::instance()->open(path));
    Logger::instance()->error(QStringLiteral("after open"));
    const qint64 after = QFileInfo(path).size();
    // A kept file has grown by the new line, while one begun afresh holds little more than that
    // line, well below 100 bytes.
    if (kept)
        QVERIFY(after > size);
    else
        QVERIFY(after < 100);
    QFile::remove(path);
}

void TestLogger::unopenableFileDropsEverything()
{
    QVERIFY(!Logger::instance()->open(m_dir.path() + QStringLiteral("/no/such/dir/client.log")));
    QVERIFY(!Logger::instance()->isOpen());
    Logger::instance()->error(QStringLiteral("dropped")); // must not crash
    // lines() still reads the client.log opened by init(), so this also shows that the message did
    // not land in the previous file after the failed open.
    QVERIFY(lines().isEmpty());
}

void TestLogger::fileIsTheUsersAlone_data()
{
    QTest::addColumn<bool>("existing");
    // The log names recipients, subjects and paths.
    QTest::newRow("new file") << false;
    QTest::newRow("file of an older client, readable by all") << true;
}

void TestLogger::fileIsTheUsersAlone()
{
    QFETCH(bool, existing);
    const QString path = m_dir.path() + QStringLiteral("/private.log");
    QFile::remove(path);
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // This line must still be there at the end, which shows that tightening the permissions
        // does not cost the old content.
        file.write("[earlier] line\n");
        file.close();
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    // Under this mask a file created with default rights would be readable by everyone (0644), so
    // a private result must come from the logger and not from the caller's environment.
    const mode_t mask = ::umask(022);
    QVERIFY(Logger::instance()->open(path));
    ::umask(mask);
    Logger::instance()->error(QStringLiteral("to: someone@example.org"));

    // Qt reports the current user's access in separate User flags beside the Owner ones. They are
    // masked out so that the comparison covers owner, group and others only.
    QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QCOMPARE(text.startsWith("[earlier] line\n"), existing);
    QVERIFY(text.endsWith("] to: someone@example.org\n"));
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
