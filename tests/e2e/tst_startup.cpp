/*
 * Runs the client and the configurator as separate processes and judges them by what they leave
 * behind: exit codes, standard output, the configuration, the log, the local socket and the files
 * in a home made for the test. Qt Test calls init() and cleanup() around every test function and
 * every data row, so the home, the copied client and the stub configurator are new each time.
 * Tests write a configuration or plant an obstacle first, then start the client, then wait for a
 * file to appear or the process to end. ForeignListener is a forked child that reports over a pipe
 * whether a client connected or sent data.
 */
#include "app/scrambler.h"
#include "testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Used as a group id too, in setgid() and in the chown calls of the test that plants a directory.
constexpr uid_t kOtherUser = 65534; // nobody
// The socket's file name in whichever directory the client picks. Two tests below spell the same
// name out in their paths, so a change has to reach them as well.
const QString kSocketName = QStringLiteral("mirabold_local_rpc_server");

// Set by the signal handler in the forked child, which has its own copy; the test process never
// sees it change. A handler without captures can reach its flag only if it is static like this
// one.
volatile sig_atomic_t g_listenerDone = 0;

// A process of another user that listens on local sockets (bound while it
// was still root, so it can take any path) and reports what reached it: a
// "c" per connection and a "d" per piece of data, on a pipe to the test.
class ForeignListener
{
public:
    // Forks the listener and blocks until it is listening or has given up, so that a client
    // started afterwards cannot come too early. Callers check isReady() before they rely on it.
    explicit ForeignListener(const QStringList &paths)
    {
        // Read end first, write end second: the child keeps fds[1] and the parent fds[0].
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            // Does not return, so the child never runs on into the parent's half or the rest of
            // the test.
            run(paths, fds[1]);
        }
        ::close(fds[1]);
        // With the parent's copy of the write end closed, the child holds the only one, and its
        // exit is seen here as end of file. Otherwise the reads here and in finish() could wait
        // for ever.
        m_report = fds[0];
        char ready = 0;
        // A child that fails during its set-up exits without writing, so read() returns 0 and the
        // object stays not ready.
        m_ready = m_pid > 0 && ::read(m_report, &ready, 1) == 1 && ready == 'r';
    }
    ~ForeignListener() { finish(); }
    ForeignListener(const ForeignListener &) = delete;
    ForeignListener &operator=(const ForeignListener &) = delete;

    bool isReady() const { return m_ready; }

    // Ends the listener once it has taken in what is there; what it saw.
    QByteArray finish()
    {
        // Only the first call stops the child. Later ones, such as the destructor's after a test
        // has already asked for the result, find m_pid at -1 and return the bytes kept in m_seen.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            char buffer[256];
            // Read to end of file before waitpid(): a child blocked on a full pipe could not exit,
            // and waiting for it first would hang both sides.
            for (ssize_t n; (n = ::read(m_report, buffer, sizeof buffer)) > 0;)
                m_seen.append(buffer, int(n));
            ::waitpid(m_pid, nullptr, 0);
            ::close(m_report);
            m_pid = -1;
        }
        return m_seen;
    }

private:
    // The child's whole life, and its order matters: binding needs root to reach any directory,
    // the groups go before the user id because setuid() takes away the right to change them, and
    // listen() comes after both. It leaves through _exit(), which skips the destructors and exit
    // handlers inherited from the test process.
    [[noreturn]] static void run(const QStringList &paths, int report)
    {
        // The handler only sets a flag, which the loop below looks at once per round. The alarm
        // ends the child after 120 seconds if the test process dies without stopping it.
        std::signal(SIGTERM, [](int) { g_listenerDone = 1; });
        ::alarm(120);
        std::vector<pollfd> polled;
        for (const QString &path : paths) {
            const QByteArray native = QFile::encodeName(path);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // The address is zeroed, so refusing a length equal to the array's leaves room for the
            // closing null byte. With Linux's 108 bytes the longest path taken is 107.
            if (size_t(native.size()) >= sizeof address.sun_path)
                ::_exit(2);
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            // Non-blocking, so that the accept loop below ends with -1 when no connection is left.
            // The unlink() that follows is needed because bind() refuses a path that already
            // exists.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::unlink(native.constData());
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                ::_exit(2);
            ::chmod(native.constData(), 0777);
            polled.push_back({ fd, POLLIN, 0 });
        }
        // Credentials of a listening socket are those at listen().
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
            ::_exit(3);
        // Listening starts on all paths before the "r" is written, so a ready listener misses no
        // connection.
        for (const pollfd &p : polled)
            ::listen(p.fd, 8);
        ::write(report, "r", 1);
        // Connections stay open until the child exits, so data that arrives rounds later is still
        // counted.
        std::vector<int> accepted;
        for (bool last = false; !last;) {
            // The flag is read before the round's work. A signal that arrives during poll() lets
            // that round finish, and the next one runs with a timeout of 0 and is the last.
            last = g_listenerDone != 0; // one more round takes in what is left
            ::poll(polled.data(), nfds_t(polled.size()), last ? 0 : 50);
            for (const pollfd &p : polled) {
                for (int fd; (fd = ::accept4(p.fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                    accepted.push_back(fd);
                    ::write(report, "c", 1);
                }
            }
            // Accepted sockets are not in the poll set, so data alone does not wake the loop; it
            // is picked up when the 50 ms timeout runs out.
            for (int fd : accepted) {
                char buffer[4096];
                // Stops at 0, when the peer has closed, and at -1, when nothing is waiting. A "d"
                // stands for one successful read, not one message: 10000 waiting bytes are read as
                // 4096, 4096 and 1808 and give "ddd".
                while (::read(fd, buffer, sizeof buffer) > 0)
                    ::write(report, "d", 1);
            }
        }
        ::_exit(0);
    }

    // Above 0 only while there is a child to stop and reap; -1 before the fork and again after
    // finish().
    pid_t m_pid = -1;
    int m_report = -1;
    bool m_ready = false;
    // Holds only "c" and "d" bytes, since the constructor has already taken the leading "r".
    QByteArray m_seen;
};

} // namespace

// Starts the real client program with a fresh home. The client is copied
// into a folder of its own beside a stand-in configurator that only notes
// that it was started, since the real one would wait for a user.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void informationRequestsAnswerWithoutDisplay_data();
    void informationRequestsAnswerWithoutDisplay();
    void firstStartCreatesConfigAndRunsConfigurator();
    void unusableConfigurationIsKeptAside_data();
    void unusableConfigurationIsKeptAside();
    void configuredStartWritesBanner_data();
    void configuredStartWritesBanner();
    void terminationRequestQuitsAsExitDoes_data();
    void terminationRequestQuitsAsExitDoes();
    void configuratorWritesAccountKeepingOtherEntries();
    void commandLineGoesToNoOtherUser_data();
    void commandLineGoesToNoOtherUser();
    void simultaneousStartsLeaveOne();

private:
    static QByteArray configuredAccount(const QString &version, const QString &extraEntries = {},
                                        bool withPassword = true);
    void writeConfiguredAccount(const QString &extraEntries = {});
    QString readFile(const QString &path) const;
    // The stub writes to $HOME, so this path holds only while the test environment sets HOME to
    // the same folder.
    QString configuratorMarker() const { return m_env->home() + QStringLiteral("/configurator-started"); }

    // A pointer, so that init() can replace the whole environment and cleanup() can drop it
    // between tests.
    std::unique_ptr<TestEnvironment> m_env;
    QString m_appDir;
    // One object for all tests. init() sets its program and environment again but not its
    // arguments, so those given by commandLineGoesToNoOtherUser() would carry over to a later test
    // that starts it.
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
    // Writes the number of its arguments, so a test can tell a bare start, which leaves 0, from
    // one with parameters.
    stub.write("#!/bin/sh\necho \"$#\" > \"$HOME/configurator-started\"\n");
    // Closed here so that the buffered text is in the file before a client can run the script.
    stub.close();
    QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_client.setProcessEnvironment(m_env->processEnvironment());
    m_client.setProgram(m_appDir + QStringLiteral("/mirabold"));
}

void TestStartup::cleanup()
{
    // A failed check returns from a test early and may leave its client running. It gets SIGTERM
    // and five seconds, then SIGKILL.
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(5000))
            m_client.kill();
        m_client.waitForFinished(5000);
    }
    // Last, so that the client has ended before the environment it was using goes away.
    m_env.reset();
}

// A file that is absent or cannot be opened reads as an empty string, so a test can ask about a
// log that was never created.
QString TestStartup::readFile(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Builds the text of a configuration with the given version. The extra entries go in as raw XML,
// so the caller writes whole elements, and without the password its entry is missing altogether
// rather than empty.
QByteArray TestStartup::configuredAccount(const QString &version, const QString &extraEntries, bool withPassword)
{
    // The form of arg() with several strings fills %1 to %3 in one pass, so a percent sign and
    // digit inside the scrambled password or the extra entries are not taken for another place.
    return QStringLiteral("<config version=\"%1\"><appSettings>"
                          "<add key=\"Preferences.isConfigured\" value=\"yes\"/>"
                          "<add key=\"Account.login\" value=\"demo@mirabold.test\"/>%2"
                          "<add key=\"Account.domain\" value=\"127.0.0.1:9\"/>%3"
                          "</appSettings><connection/><profiles/></config>")
        .arg(version,
             withPassword ? QStringLiteral("<add key=\"Account.password\" value=\"%1\"/>")
                                .arg(mirabold::scramblePassword(QStringLiteral("pw")))
                          : QString(),
             extraEntries)
        .toUtf8();
}

// A failed check marks the test as failed but returns only from this helper. The file is closed,
// and so written out, when the function returns, before any client starts.
void TestStartup::writeConfiguredAccount(const QString &extraEntries)
{
    QVERIFY(QDir().mkpath(m_env->dataDirectory()));
    QFile file(m_env->configPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(configuredAccount(QStringLiteral("4.13"), extraEntries));
}

void TestStartup::informationRequestsAnswerWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("argument");
    // Has to match the whole first line, hence the closing .* where only its beginning matters.
    QTest::addColumn<QString>("firstLine"); // a pattern

    QTest::newRow("client --help") << QStringLiteral("mirabold") << QStringLiteral("--help")
                                   << QStringLiteral(R"(Usage: mirabold \[--send FILE\.\.\. .*)");
    QTest::newRow("client -h") << QStringLiteral("mirabold") << QStringLiteral("-h")
                               << QStringLiteral(R"(Usage: mirabold .*)");
    QTest::newRow("client --version") << QStringLiteral("mirabold") << QStringLiteral("--version")
                                      << QStringLiteral(R"(mirabold 4\.13)");
    // \S* accepts a path in front of the program's name.
    QTest::newRow("configurator --help") << QStringLiteral("configurator") << QStringLiteral("--help")
                                         << QStringLiteral(R"(Usage: \S*configurator \[options\])");
    QTest::newRow("configurator --version")
        << QStringLiteral("configurator") << QStringLiteral("--version") << QStringLiteral(R"(configurator 4\.13)");
}

// What a terminal, a package check or a man page relies on: the answer on
// standard output, exit code 0, and nothing started or written, even with
// no display at all (a client that built its window would abort here).
void TestStartup::informationRequestsAnswerWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, argument);
    QFETCH(QString, firstLine);

    QProcessEnvironment env = m_env->processEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        env.remove(QLatin1String(name));
    QProcess process;
    process.setProcessEnvironment(env);
    // The client runs from the copied folder, where a configurator started by mistake would be the
    // stub and would leave its marker for the check below.
    process.start(program == QLatin1String("mirabold") ? m_client.program() : TestEnvironment::programPath(program),
                  { argument });
    QVERIFY(process.waitForFinished(10000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(firstLine));
    QVERIFY2(pattern.match(out.section(QLatin1Char('\n'), 0, 0)).hasMatch(), qPrintable(out));
    QVERIFY(out.endsWith(QLatin1Char('\n')));

    QVERIFY(!QFileInfo::exists(m_env->dataDirectory()));
    QVERIFY(!QFileInfo::exists(configuratorMarker()));
    // QDir::System makes the listing include sockets and pipes, which it would otherwise leave
    // out; a forgotten socket would go unnoticed.
    QCOMPARE(QDir(m_env->runtimeDirectory()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList());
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
    // Polled, because the stub is a process of its own and may write its marker after the client
    // has ended.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(configuratorMarker()), 5000);
    QCOMPARE(readFile(configuratorMarker()).trimmed(), QStringLiteral("0")); // started without parameters
    // The banner of a configured start contains this word, so this start must have ended without
    // writing it.
    QVERIFY(!readFile(m_env->logPath()).contains(QStringLiteral("started")));
}

void TestStartup::unusableConfigurationIsKeptAside_data()
{
    // Chooses how the test prepares the path; the content matters only for "file" and "file link".
    QTest::addColumn<QString>("kind"); // what stands at the configuration's place
    QTest::addColumn<QByteArray>("content");

    const QString proxy = QStringLiteral("<add key=\"Proxy.Host\" value=\"proxy.lan\"/>");
    const QByteArray good = configuredAccount(QStringLiteral("4.13"), proxy);
    QTest::newRow("truncated") << "file" << good.left(good.size() / 2);
    QByteArray unclosed = good;
    unclosed.replace("value=\"proxy.lan\"", "value=\"proxy.lan");
    QTest::newRow("unclosed quote") << "file" << unclosed;
    // Complete and well formed apart from the version number, so only that can make the client
    // refuse it.
    QTest::newRow("newer version, after a downgrade") << "file" << configuredAccount(QStringLiteral("5.0"), proxy);
    QTest::newRow("bad version") << "file" << configuredAccount(QStringLiteral("4.x"), proxy);
    QTest::newRow("no Account.password") << "file" << configuredAccount(QStringLiteral("4.13"), proxy, false);
    // replace() is case-sensitive, so both root tags change while the key
    // Preferences.isConfigured, with its capital C, stays. It works in place, hence the copy.
    QTest::newRow("other root") << "file" << QByteArray(good).replace("config", "settings");
    // Crashed every start: the DOM parser recursed once per level.
    const int levels = 30000;
    QTest::newRow("30,000 nested elements")
        << "file"
        << QByteArray("<config version=\"4.13\"><appSettings>") + QByteArray("<a>").repeated(levels)
            + QByteArray("</a>").repeated(levels) + QByteArray("</appSettings></config>");
    // Took 1.35 GiB to load.
    QTest::newRow("1,000,000 entries") << "file"
                                       << QByteArray("<config version=\"4.13\"><appSettings>")
            + QByteArray("<add key=\"k\" value=\"v\"/>").repeated(1000000) + QByteArray("</appSettings></config>");
    // Blocked the start for ever.
    QTest::newRow("pipe") << "fifo" << QByteArray();
    QTest::newRow("directory") << "directory" << QByteArray();
    // As root, the default configuration replaced the device node.
    QTest::newRow("link to a device") << "device link" << QByteArray();
    // A dotfile manager's link to a file that cannot be used: the link is
    // kept aside, its file untouched.
    QTest::newRow("link to a broken file") << "file link" << good.left(good.size() / 2);
}

// Puts something unusable at the configuration's path, starts the client once, and checks that it
// finishes like a first start and that the old item was moved, not copied or rewritten.
void TestStartup::unusableConfigurationIsKeptAside()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);

    QVERIFY(QDir().mkpath(m_env->dataDirectory()));
    const QString path = m_env->configPath();
    const QByteArray native = QFile::encodeName(path);
    const QString target = m_env->home() + QStringLiteral("/elsewhere");
    const QByteArray nativeTarget = QFile::encodeName(target);
    if (kind == QLatin1String("file") || kind == QLatin1String("file link")) {
        // For "file link" the content goes into the target; the link to it is made further down.
        QFile file(kind == QLatin1String("file") ? path : target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(path));
    if (kind == QLatin1String("device link")) {
        // A null device of the test's own, so that a failure harms nothing.
        if (::mknod(nativeTarget.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("making a device node needs root");
    }
    // The leading space picks out "device link" and "file link".
    if (kind.endsWith(QLatin1String(" link")))
        QVERIFY(QFile::link(target, path));
    struct stat before
    {
    };
    // lstat() describes the link itself, not its target, so the comparison afterwards can show
    // that the link was what moved.
    QCOMPARE(::lstat(native.constData(), &before), 0);

    QElapsedTimer timer;
    timer.start();
    m_client.start();
    QVERIFY(m_client.waitForFinished(30000));
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.exitCode(), 0);
    // Tighter than the 30 seconds allowed above, so a slow start that still ends fails here with
    // its time in the message.
    QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
    struct rusage usage
    {
    };
    // Gives the largest peak of any child waited for so far, not only of this client, so a heavy
    // run in an earlier test counts too. Linux reports KiB, which makes the limit 512 MiB.
    QCOMPARE(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    QVERIFY2(usage.ru_maxrss < 512 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(usage.ru_maxrss)));

    // The start-up went on as for a first start ...
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(configuratorMarker()), 5000);
    const QFileInfo config(path);
    // isFile() follows links, so a link to a regular file has to be ruled out separately.
    QVERIFY(config.isFile() && !config.isSymLink());
    QVERIFY(readFile(path).contains(QStringLiteral("<add key=\"Preferences.isConfigured\" value=\"no\"/>")));

    // ... with what stood there kept aside, as it was, and named in the log.
    const QString aside = path + QStringLiteral(".bad");
    struct stat kept
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(aside).constData(), &kept), 0);
    // The same inode means that the item was renamed. The mode compared next includes the file
    // type, so a pipe has to be a pipe still and a link a link.
    QCOMPARE(kept.st_ino, before.st_ino);
    QCOMPARE(kept.st_mode, before.st_mode);
    if (kind == QLatin1String("file"))
        QCOMPARE(readFile(aside).toUtf8(), content);
    if (kind == QLatin1String("file link"))
        QCOMPARE(readFile(target).toUtf8(), content);
    if (kind == QLatin1String("device link")) {
        struct stat device
        {
        };
        QCOMPARE(::stat(nativeTarget.constData(), &device), 0);
        QVERIFY(S_ISCHR(device.st_mode));
    }
    const QString log = readFile(m_env->logPath());
    // Exactly once: a second mention would mean that the file was set aside or reported twice.
    QCOMPARE(log.count(QStringLiteral("it is kept as %1").arg(aside)), 1);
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

    // An empty level leaves the entry out altogether, which is how the default is tested.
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
    // Drops everything up to the first "] ", so "x] abc" becomes "abc". Later brackets stay, and a
    // line without one becomes empty.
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

void TestStartup::terminationRequestQuitsAsExitDoes_data()
{
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGTERM (logout, shutdown, kill)") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
    QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP);
}

void TestStartup::terminationRequestQuitsAsExitDoes()
{
    QFETCH(int, signalNumber);

    // Without an account the client would run the configurator and end by itself, and the signal
    // would prove nothing.
    writeConfiguredAccount();
    m_client.start();
    QVERIFY(m_client.waitForStarted(10000));
    const QString socket = m_env->runtimeDirectory() + QStringLiteral("/mirabold_local_rpc_server");
    // Waits until the client is up, since a signal that came before it was ready to handle one
    // could simply kill it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 20000);

    // The client ends through its event loop as on Exit, which writes the
    // transfer list on the way out (aboutToQuit), rather than dying of the
    // signal.
    QCOMPARE(::kill(pid_t(m_client.processId()), signalNumber), 0);
    QVERIFY(m_client.waitForFinished(20000));
    // QProcess reports CrashExit for a process that dies of a signal, so this tells an orderly end
    // from a kill.
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.exitCode(), 0);
}

void TestStartup::configuratorWritesAccountKeepingOtherEntries()
{
    writeConfiguredAccount(QStringLiteral("<add key=\"Proxy.Host\" value=\"proxy.lan\"/>"));
    const QString caFile = m_env->home() + QStringLiteral("/ca.pem");
    // Opening and closing creates an empty file; the test looks only for its path in the
    // configuration.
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
    // The newline ends the input and is not part of the password, as the comparison below shows.
    // Cyrillic letters and spaces check that the text survives the way through UTF-8.
    configurator.write(QStringLiteral("пароль with spaces\n").toUtf8());
    configurator.closeWriteChannel();
    QVERIFY(configurator.waitForFinished(30000));
    QCOMPARE(configurator.exitCode(), 0);

    const QString config = readFile(m_env->configPath());
    QVERIFY(config.contains(QStringLiteral("<add key=\"Account.login\" value=\"new@mirabold.test\"/>")));
    QVERIFY(config.contains(QStringLiteral("<add key=\"Account.domain\" value=\"127.0.0.1:8443\"/>")));
    QVERIFY(config.contains(QStringLiteral("<add key=\"Proxy.Host\" value=\"proxy.lan\"/>")));
    QVERIFY(config.contains(QStringLiteral("<add key=\"Developers.caCertificatesFile\" value=\"%1\"/>").arg(caFile)));
    // Can be compared as text only as long as scramblePassword() gives the same result for the
    // same input.
    QVERIFY(config.contains(QStringLiteral("<add key=\"Account.password\" value=\"%1\"/>")
                                .arg(mirabold::scramblePassword(QStringLiteral("пароль with spaces")))));
    QVERIFY(!config.contains(QStringLiteral("пароль")));

    // A refused entry changes nothing.
    configurator.start(TestEnvironment::programPath(QStringLiteral("configurator")),
                       { QStringLiteral("--login"), QStringLiteral("x@y.z"), QStringLiteral("--domain"),
                         QStringLiteral("https://not a host/"), QStringLiteral("--no-start") });
    QVERIFY(configurator.waitForFinished(30000));
    QCOMPARE(configurator.exitCode(), 2);
    // Compares the whole text with the one read after the accepted run, so even a partial write
    // would show.
    QCOMPARE(readFile(m_env->configPath()), config);
}

void TestStartup::commandLineGoesToNoOtherUser_data()
{
    QTest::addColumn<QString>("plant");
    // Whether the client is expected to reach the foreign listener at all. Data must not arrive in
    // any row.
    QTest::addColumn<bool>("connects");

    // Without XDG_RUNTIME_DIR the channel would fall back to the private
    // temporary directory, and without that to the shared temporary folder.
    QTest::newRow("private temporary directory made by another user") << "directory" << false;
    QTest::newRow("private temporary directory planted as a link") << "link" << false;
    // Another user's program at the client's own socket is not handed anything.
    QTest::newRow("another user listens at the socket") << "runtime" << true;
}

void TestStartup::commandLineGoesToNoOtherUser()
{
    QFETCH(QString, plant);
    QFETCH(bool, connects);
    if (::geteuid() != 0)
        QSKIP("acting as another user needs root");

    const QString shared = m_env->home() + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(shared));
    // Set explicitly because mkpath() is subject to the umask. 01777 is the usual mode of a shared
    // temporary folder: anyone may create files, but only owners may remove theirs.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    // Ends in the user id; as the test runs only as root, the name is mirabold-0.
    const QString fallback = shared + QStringLiteral("/mirabold-") + QString::number(::geteuid());
    const QString theirs = shared + QStringLiteral("/theirs");
    QStringList listened;
    QProcessEnvironment env = m_env->processEnvironment();
    if (plant == QLatin1String("runtime")) {
        listened = QStringList { QString(m_env->runtimeDirectory() + QLatin1Char('/') + kSocketName) };
    } else {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), shared);
        QVERIFY(QDir().mkpath(theirs));
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), kOtherUser, kOtherUser), 0);
        // Either way the entry at the fallback path belongs to the other user. The lchown()
        // afterwards changes the owner of the link itself, where chown() would follow it.
        if (plant == QLatin1String("directory"))
            QCOMPARE(::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(fallback).constData()), 0);
        else
            QVERIFY(QFile::link(theirs, fallback));
        ::lchown(QFile::encodeName(fallback).constData(), kOtherUser, kOtherUser);
        // Listens in both places, so that a client falling back to either one would be noticed by
        // its connection.
        listened = QStringList { QString(fallback + QLatin1Char('/') + kSocketName),
                                 QString(shared + QLatin1Char('/') + kSocketName) };
    }
    // Created after the directories are in place, since it binds its sockets inside them.
    ForeignListener listener(listened);
    QVERIFY(listener.isReady());

    // An unconfigured client that starts normally runs the configurator; one
    // that believed it had handed over would end without.
    m_client.setProcessEnvironment(env);
    // Gives the client something to hand over. The file is never created; only its path could
    // leak.
    m_client.setArguments({ QStringLiteral("--send"), m_env->home() + QStringLiteral("/secret plans.pdf") });
    m_client.start();
    QVERIFY(m_client.waitForFinished(30000));
    QCOMPARE(m_client.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(configuratorMarker()), 5000);

    // Stops the listener before anything is compared, so the result includes what was still
    // waiting in its sockets.
    const QByteArray seen = listener.finish();
    QCOMPARE(seen.count('d'), 0);
    QCOMPARE(seen.contains('c'), connects);
    // Where it met another user's program, it says so.
    QCOMPARE(readFile(m_env->logPath()).contains(QStringLiteral("is not this user's client")), connects);
    if (plant != QLatin1String("runtime")) {
        // The channel went to a private directory in the user's own home.
        const QFileInfo own(m_env->home() + QStringLiteral("/.cache/Mirabold"));
        QVERIFY(own.isDir() && !own.isSymLink());
        QCOMPARE(own.ownerId(), ::geteuid());
        QCOMPARE(own.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
    }
}

void TestStartup::simultaneousStartsLeaveOne()
{
    // Written once, since all rounds share this home and its runtime directory.
    writeConfiguredAccount();
    const QString socket = m_env->runtimeDirectory() + QLatin1Char('/') + kSocketName;
    // Every round after the first also meets the lock and the socket that the
    // killed survivor of the round before left behind.
    for (int round = 0; round < 3; ++round) {
        QProcess first;
        QProcess second;
        for (QProcess *client : { &first, &second }) {
            client->setProcessEnvironment(m_env->processEnvironment());
            client->setProgram(m_appDir + QStringLiteral("/mirabold"));
        }
        first.start();
        second.start();
        // Either process may win, so the test waits for whichever ends first.
        QVERIFY(QTest::qWaitFor(
            [&] { return first.state() == QProcess::NotRunning || second.state() == QProcess::NotRunning; }, 30000));
        // Had both ended, the first would be taken as the one that handed over, and the probe
        // below would find nobody listening.
        QProcess &ended = first.state() == QProcess::NotRunning ? first : second;
        // Compares addresses, because ended is a reference to one of the two objects.
        QProcess &survivor = &ended == &first ? second : first;
        QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
        QCOMPARE(ended.exitCode(), 0);
        // It ended by handing over: the survivor listens, and keeps running.
        QLocalSocket probe;
        probe.connectToServer(socket);
        QVERIFY(probe.waitForConnected(5000));
        probe.abort();
        QCOMPARE(survivor.state(), QProcess::Running);
        survivor.kill();
        // The next round must not meet this process still alive, only what it left behind.
        QVERIFY(survivor.waitForFinished(10000));
    }
}

// Runs the tests on a QCoreApplication, so the test program itself needs no display.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
