#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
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
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        if (error)
            *error = QStringLiteral("cannot restrict %1: %2").arg(path, describeErrno(errno));
        return false;
    }
    return true;
}

QString privateTempDirectory(QString *error)
{
    const QString path = QDir::tempPath() + QStringLiteral("/mirabold-") + QString::number(::geteuid());
    return ensurePrivateDirectory(path, error);
}

QString localServerName()
{
    const QString name = QStringLiteral("mirabold_local_rpc_server");
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && isPrivateDirectory(runtime))
        return runtime + QLatin1Char('/') + name;
    const QString fallback = privateTempDirectory();
    if (!fallback.isEmpty())
        return fallback + QLatin1Char('/') + name;
    // Without a private directory the bare name still lets the two sides meet.
    return name;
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
    const int fd = ::open(native.constData(), flags, 0600);
    if (fd < 0) {
        const int openError = errno;
        if (existed)
            *existed = openError == EEXIST || openError == ELOOP;
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, describeErrno(openError));
        return false;
    }
    struct stat st
    {
    };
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
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/mirabold.desktop");
}

bool setAutostart(bool enabled, const QString &programPath)
{
    const QString path = autostartEntryPath();
    if (!enabled)
        return !QFileInfo::exists(path) || QFile::remove(path);

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;

    // Desktop entry Exec values quote arguments with double quotes and escape
    // the characters that are special inside them.
    QString quoted = programPath;
    for (const QChar c : { QLatin1Char('\\'), QLatin1Char('"'), QLatin1Char('`'), QLatin1Char('$') })
        quoted.replace(c, QLatin1String("\\") + c);
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));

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
    const bool permissionDenied
        = info.exists() && (!info.isExecutable() || !QFileInfo(info.absolutePath()).isExecutable());
    if (!permissionDenied || !elevatedRetry)
        return false;
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return false;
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

QString clientProgramName()
{
    return QStringLiteral("mirabold");
}

} // namespace mirabold::platform
