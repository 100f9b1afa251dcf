/*
 * Copies the updater's entries from the application directory into the updater directory, then
 * starts the copied program. Each entry replaces what an earlier run left under the same name, by
 * removal first and a recursive copy after. The first entry that fails ends the run with false
 * before anything is started, and entries already copied stay in place.
 */
#include "updaterlauncher.h"

#include "app/logger.h"
#include "app/platform/platform.h"
#include "app/platform/updates.h"
#include "app/systemutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace mirabold::core::api::updates {

namespace {

// A copy left by an earlier hand-over may hold a whole directory (the
// plug-ins); a symbolic link goes as a link, never with what it points to.
bool removeEntry(const QString &path)
{
    const QFileInfo info(path);
    // isDir() follows links, so a link to a directory needs the second test to reach
    // QFile::remove(), which deletes just the link.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool copyRecursively(const QString &source, const QString &target)
{
    const QFileInfo info(source);
    if (!info.isDir())
        return QFile::copy(source, target);
    const QFileInfo targetInfo(target);
    // mkdir() fails when the directory already exists, as QFile::copy() does for a file, so the
    // target must be cleared beforehand; copyEntry() does that.
    if (!targetInfo.dir().mkdir(targetInfo.fileName()))
        return false;
    // Without NoDotAndDotDot the recursion would enter the directory itself and its parent.
    const QFileInfoList entries
        = QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!copyRecursively(entry.filePath(), target + QLatin1Char('/') + entry.fileName()))
            return false;
    }
    return true;
}

bool copyEntry(const QString &source, const QString &target)
{
    Logger *log = Logger::instance();
    log->info(QStringLiteral("Copying [%1] to [%2]").arg(source, target));
    const QFileInfo existing(target);
    // exists() follows links and is false for a dangling one, which would still occupy the name;
    // isSymLink() catches that case.
    if ((existing.exists() || existing.isSymLink()) && !removeEntry(target)) {
        log->error(QStringLiteral("Failed to remove [%1]").arg(target));
        return false;
    }
    if (!copyRecursively(source, target)) {
        log->error(QStringLiteral("Failed to copy [%1]").arg(source));
        return false;
    }
    return true;
}

} // namespace

bool launchUpdater(const QString &applicationDirectory)
{
    Logger *log = Logger::instance();
    log->info(QStringLiteral("Launching updater app..."));

    QString error;
    const QString directory = platform::updaterDirectory(&error);
    // An empty path means failure here; going on would make the target prefix a bare "/".
    if (directory.isEmpty()) {
        log->error(QStringLiteral("No updater directory: %1").arg(error));
        return false;
    }
    const QString sourceDirectory
        = applicationDirectory.isEmpty() ? QCoreApplication::applicationDirPath() : applicationDirectory;
    const QString sourcePrefix = sourceDirectory + QLatin1Char('/');
    const QString targetPrefix = directory + QLatin1Char('/');
    const QStringList names = platform::updaterEntryNames(sourceDirectory);
    for (const QString &name : names) {
        if (!copyEntry(sourcePrefix + name, targetPrefix + name))
            return false;
    }
    // The copy cannot tell where it came from; the installed client's path
    // lets it see whether a package manager owns the installation.
    return SystemUtils::instance()->runProgram(
        targetPrefix + platform::updaterProgramName(), false,
        { QStringLiteral("--client"), sourcePrefix + platform::clientProgramName() });
}

} // namespace mirabold::core::api::updates
