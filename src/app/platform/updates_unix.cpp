/*
 * Prepares an update on Unix: it provides a private directory for the updater's copy, names the
 * entries to be copied there, and finds the system package a file belongs to. The copying itself
 * is left to the caller. The package lookup finds dpkg, runs one query per candidate path and
 * matches the output line by line; a failure on the way gives the same empty answer as a file no
 * package owns. Nothing is kept between calls, and the lookup blocks its caller while dpkg runs.
 */
#include "platform.h"
#include "updates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace mirabold::platform {

namespace {

// Applies to each query; owningPackage may run two, one after the other.
constexpr int packageQueryTimeoutMs = 15000;

// dpkg answers "package[, package...]: path" per match; diversions and
// matches of the argument as a pattern name other paths and do not count.
QString packageFromQuery(const QString &output, const QString &path)
{
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // The blank after the colon matters: in "libc6:amd64: /lib/x" the first colon is passed
        // over, the separator is found at 11, and the result is "libc6:amd64".
        const int separator = line.indexOf(QLatin1String(": "));
        if (separator <= 0 || line.startsWith(QLatin1String("diversion by ")))
            continue;
        if (line.mid(separator + 2) == path)
            return line.left(separator);
    }
    return {};
}

QString queryPackage(const QString &dpkg, const QString &path)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // packageFromQuery recognises diversions by their English wording, which a translated dpkg
    // would not print.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(dpkg, { QStringLiteral("-S"), path });
    if (!process.waitForFinished(packageQueryTimeoutMs)) {
        // The second wait lets the killed process end before the QProcess object is destroyed.
        process.kill();
        process.waitForFinished();
        return {};
    }
    // dpkg also exits with an error when nothing matches, so an unowned file ends here.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return packageFromQuery(QString::fromLocal8Bit(process.readAllStandardOutput()), path);
}

} // namespace

QString updaterProgramName()
{
    return QStringLiteral("updater");
}

QString updaterDirectory(QString *error)
{
    const QString parent = privateTempDirectory(error);
    if (parent.isEmpty())
        return {};
    const QString path = parent + QStringLiteral("/mb_updater");
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is no error at this point, since an earlier run may have left the
    // directory; isPrivateDirectory below decides whether it is acceptable.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return {};
    }
    // lstat-based: a symbolic link at the place is not a directory of ours.
    if (!isPrivateDirectory(path, error))
        return {};
    return path;
}

QStringList updaterEntryNames(const QString &applicationDirectory)
{
    const QDir directory(applicationDirectory);
    // The second pattern catches versioned names such as libx.so.5, which do not end in ".so".
    QStringList names = directory.entryList({ QStringLiteral("*.so"), QStringLiteral("*.so.*") },
                                            QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    names.append(updaterProgramName());
    const QString plugins = QStringLiteral("platforms");
    if (QFileInfo(directory.filePath(plugins)).isDir())
        names.append(plugins);
    return names;
}

QString owningPackage(const QString &filePath)
{
    const QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg"));
    if (dpkg.isEmpty() || filePath.isEmpty())
        return {};
    // With a merged /usr a file may be registered under either of its names.
    QStringList paths { QFileInfo(filePath).absoluteFilePath() };
    // Empty when the file does not exist; then only the absolute path is asked for.
    const QString canonical = QFileInfo(filePath).canonicalFilePath();
    if (!canonical.isEmpty() && !paths.contains(canonical))
        paths.append(canonical);
    for (const QString &path : qAsConst(paths)) {
        const QString package = queryPackage(dpkg, path);
        if (!package.isEmpty())
            return package;
    }
    return {};
}

} // namespace mirabold::platform
