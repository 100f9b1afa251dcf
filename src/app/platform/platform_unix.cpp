/*
 * Implements the client's operating system services with POSIX and Linux calls: private
 * directories, guarded file opening, local socket checks, autostart, detached starts and
 * termination signals. Private directories build on one another: isPrivateDirectory() judges a
 * directory, privateTempDirectory() creates and judges one, and instanceDirectory() tries several
 * places for the socket and the lock. The functions that open files follow one pattern: open
 * without blocking, examine the descriptor, then hand it to the caller's QFile, which closes it
 * from then on. Termination signals reach the event loop through a socket pair that
 * quitOnTerminationRequests() sets up.
 */
#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mirabold::platform {

namespace {

QString describeErrno(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// Creates the directory 0700 when missing, then checks it.
QString ensurePrivateDirectory(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    // An existing name is no failure yet: isPrivateDirectory() decides below whether it is
    // acceptable. mkdir creates the last component only, so the parent must already exist.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(path, describeErrno(errno));
        return {};
    }
    if (!isPrivateDirectory(path, error))
        return {};
    return path;
}

} // namespace

QString dataDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Mirabold/");
}

QString decodeArgument(const char *argument)
{
    return QFile::decodeName(argument);
}

bool isPrivateDirectory(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    // lstat examines the name itself, so a symbolic link to a directory fails the directory test
    // below instead of being followed.
    if (::lstat(native.constData(), &st) != 0) {
        if (error)
            *error = QStringLiteral("cannot inspect %1: %2").arg(path, describeErrno(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error)
            *error = QStringLiteral("%1 is not a directory").arg(path);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        if (error)
            *error = QStringLiteral("%1 belongs to another user").arg(path);
        return false;
    }
    // Any permission bit for group or others triggers the change: 0755 & 077 is 055, so the mode
    // becomes 0700, while 0700 & 077 is 0 and nothing is touched. The owner was checked first, so
    // chmod is tried only on the user's own directory.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        if (error)
            *error = QStringLiteral("cannot restrict %1: %2").arg(path, describeErrno(errno));
        return false;
    }
    return true;
}

QString privateTempDirectory(QString *error)
{
    // The user id in the name keeps users of one temporary folder apart: user 1000 gets
    // mirabold-1000, user 1001 gets mirabold-1001.
    const QString path = QDir::tempPath() + QStringLiteral("/mirabold-") + QString::number(::geteuid());
    return ensurePrivateDirectory(path, error);
}

QString instanceDirectory(QString *error)
{
    // An unset variable gives an empty path and a relative one is ignored; both fall through to
    // the temporary directory. The reason a runtime directory is refused is not reported, since
    // the later choices may still succeed.
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime))
        return runtime;
    QString tempError;
    const QString temporary = privateTempDirectory(&tempError);
    if (!temporary.isEmpty())
        return temporary;
    // Somebody else may hold the name in the shared temporary folder; the
    // user's own cache folder is out of their reach.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QString cacheError;
    if (!cache.isEmpty() && QDir::isAbsolutePath(cache) && QDir().mkpath(cache)) {
        const QString own = ensurePrivateDirectory(cache + QStringLiteral("/Mirabold"), &cacheError);
        if (!own.isEmpty())
            return own;
    } else {
        cacheError = QStringLiteral("no cache folder");
    }
    // Reached only when each choice has failed, so the message joins the reasons of the last two.
    if (error)
        *error = tempError + QStringLiteral("; ") + cacheError;
    return {};
}

// The directory is worked out again on each call, here and in instanceLockPath(). Socket and lock
// lie side by side because both ask the same function.
QString localServerName()
{
    const QString directory = instanceDirectory();
    return directory.isEmpty() ? QString() : directory + QStringLiteral("/mirabold_local_rpc_server");
}

QString instanceLockPath()
{
    const QString directory = instanceDirectory();
    return directory.isEmpty() ? QString() : directory + QStringLiteral("/mirabold_instance.lock");
}

bool isPeerThisUser(qintptr socketDescriptor, QString *error)
{
    struct ucred credentials
    {
    };
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials for the connected peer; they are not something the
    // peer sends over the socket.
    if (socketDescriptor < 0
        || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        if (error)
            *error = QStringLiteral("cannot tell who listens: %1").arg(describeErrno(errno));
        return false;
    }
    if (credentials.uid != ::geteuid()) {
        if (error)
            *error = QStringLiteral("it runs as user %1").arg(credentials.uid);
        return false;
    }
    return true;
}

bool isIdleConnectionUsable(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return false;
    char byte = 0;
    // MSG_PEEK leaves a waiting byte in the queue and MSG_DONTWAIT returns at once, so an open
    // connection with nothing to read shows up as an error of the "nothing yet" kind.
    const ssize_t got = ::recv(int(socketDescriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // 0: the peer has closed; > 0: something the connection should not hold
    // between two exchanges; an error other than "nothing yet": broken.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool removeOwnTemporaryFile(const QString &path, QString *error)
{
    auto refuse = [error, &path](const QString &reason) {
        if (error)
            *error = QStringLiteral("%1 %2").arg(path, reason);
        return false;
    };
    QString directoryError;
    const QString directory = privateTempDirectory(&directoryError);
    if (directory.isEmpty())
        return refuse(QStringLiteral("is not checked: ") + directoryError);
    // Where the file really lies: its folder with every link resolved; the
    // name itself must not be a link.
    const QFileInfo info(path);
    // canonicalFilePath() is empty for a folder that does not exist, so a path in a missing folder
    // is refused, whereas a missing file in an accepted folder counts as removed.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString own = QFileInfo(directory).canonicalFilePath();
    // The slash added to the prefix makes the match end at a whole component: with own as
    // /tmp/mirabold-100, the folder /tmp/mirabold-1000/x does not pass, but /tmp/mirabold-100/x
    // does.
    if (folder.isEmpty() || own.isEmpty() || (folder != own && !folder.startsWith(own + QLatin1Char('/'))))
        return refuse(QStringLiteral("is not in the private temporary directory %1").arg(directory));
    const QByteArray native = QFile::encodeName(folder + QLatin1Char('/') + info.fileName());
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT)
            return true; // already gone
        return refuse(describeErrno(errno));
    }
    if (!S_ISREG(st.st_mode))
        return refuse(QStringLiteral("is not a regular file"));
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("belongs to another user"));
    // ENOENT is tolerated here too: the file may vanish between lstat and unlink, and the wanted
    // result is then already reached.
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        return refuse(describeErrno(errno));
    return true;
}

bool isReplaceableFile(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    // ENOENT also comes back when a parent folder is missing, so true does not promise that the
    // file can be created.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, describeErrno(errno));
        return false;
    }
    // A link is followed (dotfile managers keep the file elsewhere), but only
    // to a regular file that exists.
    if (S_ISLNK(st.st_mode) && ::stat(native.constData(), &st) != 0) {
        if (error)
            *error = QStringLiteral("%1: a link to nothing (%2)").arg(path, describeErrno(errno));
        return false;
    }
    // For a link, st now describes its target, because the stat call above has overwritten what
    // lstat found.
    if (!S_ISREG(st.st_mode)) {
        if (error)
            *error = QStringLiteral("%1: not a regular file").arg(path);
        return false;
    }
    return true;
}

bool openRegularFileForReading(QFile *file, const QString &path, qint64 maximumSize, bool *missing, QString *error)
{
    if (missing)
        *missing = false;
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Kept aside because the lstat below can change errno before the message is made.
        const int openError = errno;
        struct stat st
        {
        };
        // A link to nothing is something at the path, not a missing file.
        if (missing)
            *missing = openError == ENOENT && ::lstat(native.constData(), &st) != 0;
        if (error)
            *error = openError == ENOENT ? QStringLiteral("a link to nothing") : describeErrno(openError);
        return false;
    }
    struct stat st
    {
    };
    QString problem;
    // The checks use the open descriptor, so they describe the very file that will be read even if
    // the path is renamed meanwhile. A file of exactly maximumSize bytes is accepted. Once the
    // file is known to be regular, the last step takes O_NONBLOCK off again.
    if (::fstat(fd, &st) != 0)
        problem = describeErrno(errno);
    else if (!S_ISREG(st.st_mode))
        problem = QStringLiteral("not a regular file");
    else if (st.st_size > maximumSize)
        problem = QStringLiteral("%1 bytes, more than the %2 allowed").arg(st.st_size).arg(maximumSize);
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        problem = describeErrno(errno);
    // AutoCloseHandle makes the QFile owner of the descriptor once open() succeeds. Until then it
    // belongs to this function, which is why the failure branch below closes it.
    if (problem.isEmpty() && !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        problem = file->errorString();
    if (!problem.isEmpty()) {
        ::close(fd);
        if (error)
            *error = problem;
        return false;
    }
    return true;
}

bool openPrivateLogFile(QFile *file, const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    // The mode 0600 applies only when the file is created; an existing one is tightened below.
    // O_NONBLOCK makes a FIFO without a reader fail at once instead of hanging the start of the
    // log.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, describeErrno(errno));
        return false;
    }
    // Only the user's own regular file has its mode changed: a link to
    // /dev/null that silences the log stays as it is.
    struct stat st
    {
    };
    // Masking with 0700 drops the bits of group and others and keeps the owner's: 0644 becomes
    // 0600. A failure here does not stop the log from being opened.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file->errorString());
        return false;
    }
    return true;
}

bool openFileForWriting(QFile *file, const QString &path, bool exclusive, bool *existed, QString *error)
{
    if (existed)
        *existed = false;
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK so that a FIFO planted at the path fails instead of blocking;
    // it is cleared once the entry has been checked.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (exclusive)
        flags |= O_EXCL;
    // O_TRUNC is left out of the flags on purpose: an existing file must keep its contents until
    // the checks below have accepted it.
    const int fd = ::open(native.constData(), flags, 0600);
    if (fd < 0) {
        const int openError = errno;
        // EEXIST comes from O_EXCL when anything stands at the path, and ELOOP from O_NOFOLLOW
        // when the last component is a symbolic link.
        if (existed)
            *existed = openError == EEXIST || openError == ELOOP;
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, describeErrno(openError));
        return false;
    }
    struct stat st
    {
    };
    // A link count other than 1 means the same file has another name somewhere, and truncating it
    // would destroy what is reached through that name.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        if (existed)
            *existed = true;
        if (error)
            *error = QStringLiteral("%1: not a regular file of this user").arg(path);
        return false;
    }
    // A replaced file gets the mode of a new one: what is written is private.
    if ((!exclusive && (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0))
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        // Saved before close(), which may set errno itself.
        const int setupError = errno;
        ::close(fd);
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, describeErrno(setupError));
        return false;
    }
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file->errorString());
        return false;
    }
    return true;
}

QString autostartEntryPath()
{
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    // A relative XDG_CONFIG_HOME is treated as if it were not set, as the XDG base directory
    // specification asks.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/mirabold.desktop");
}

bool setAutostart(bool enabled, const QString &programPath)
{
    const QString path = autostartEntryPath();
    // Switching off an entry that does not exist counts as success.
    if (!enabled)
        return !QFileInfo::exists(path) || QFile::remove(path);

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;

    // Desktop entry Exec values quote arguments with double quotes and escape
    // the characters that are special inside them.
    QString quoted = programPath;
    // The backslash must come first, or the backslashes added for the other characters would be
    // doubled as well. The path /a\b$c becomes /a\\b$c and then /a\\b\$c.
    for (const QChar c : { QLatin1Char('\\'), QLatin1Char('"'), QLatin1Char('`'), QLatin1Char('$') })
        quoted.replace(c, QLatin1String("\\") + c);
    // A single percent sign starts a field code in an Exec value, so a literal one is written
    // twice.
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));

    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves an earlier entry intact. An error in write() is not tested separately because
    // commit() then returns false.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Mirabold\n"
                                         "Comment=Send large files and keep them in online storage\n"
                                         "Exec=\"%1\"\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(quoted);
    file.write(entry.toUtf8());
    return file.commit();
}

bool startDetached(const QString &program, const QStringList &arguments, bool elevatedRetry)
{
    if (QProcess::startDetached(program, arguments))
        return true;
    const QFileInfo info(program);
    // Lack of permission is inferred from the file system, not from the failed start. A bare
    // program name that was looked up in PATH usually does not exist relative to the current
    // directory, so it gets no second attempt.
    const bool permissionDenied
        = info.exists() && (!info.isExecutable() || !QFileInfo(info.absolutePath()).isExecutable());
    if (!permissionDenied || !elevatedRetry)
        return false;
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return false;
    // The program becomes the first argument of pkexec. True means that pkexec was started; the
    // user answers its prompt later.
    return QProcess::startDetached(pkexec, QStringList { program } + arguments);
}

void osVersion(int *major, int *minor)
{
    if (major)
        *major = 0;
    if (minor)
        *minor = 0;
}

quint64 currentThreadId()
{
    return static_cast<quint64>(::syscall(SYS_gettid));
}

namespace {

// The write end is used by the signal handler, the read end by the event loop.
int s_terminationSockets[2] = { -1, -1 };

void onTerminationSignal(int)
{
    // Only what is safe inside a signal handler; the event loop does the rest.
    const int savedErrno = errno;
    const char byte = 1;
    // The socket does not block, so a full buffer only loses this byte. That does no harm, since
    // bytes already waiting wake the event loop anyway.
    [[maybe_unused]] const ssize_t written = ::write(s_terminationSockets[0], &byte, 1);
    // The signal may land between a failed call and the code that reads its errno, so the handler
    // must leave the value as it found it.
    errno = savedErrno;
}

} // namespace

void quitOnTerminationRequests()
{
    // A valid descriptor shows that an earlier call has done the setup. The application object is
    // needed as parent of the notifier.
    if (s_terminationSockets[0] >= 0 || !QCoreApplication::instance())
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_terminationSockets) != 0)
        return;
    auto *notifier = new QSocketNotifier(s_terminationSockets[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        // Empties the socket, since the notifier would fire again while bytes remain. The loop
        // ends when the non-blocking read has nothing left and returns -1.
        while (::read(s_terminationSockets[1], bytes, sizeof bytes) > 0) { }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // The handlers are installed last, because onTerminationSignal() needs the socket pair. Until
    // this point the signals keep their previous effect. SA_RESTART lets many interrupted system
    // calls resume instead of failing with EINTR.
    for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(signalNumber, &action, nullptr);
}

QString clientProgramName()
{
    return QStringLiteral("mirabold");
}

} // namespace mirabold::platform
