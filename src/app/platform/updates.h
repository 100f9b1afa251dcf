#pragma once

// What the hand-over to the updater and the updater itself need from the
// operating system; the Unix forms are in updates_unix.cpp.

#include <QString>
#include <QStringList>

namespace mirabold::platform {

// File name of the updater program inside the application directory.
QString updaterProgramName();

// The directory the updater is copied into before it runs: "mb_updater"
// inside privateTempDirectory(), created closed to other users. An entry at
// that place that is not a real directory of this user (a planted symbolic
// link above all) is refused. Empty on failure, with the reason in *error.
QString updaterDirectory(QString *error = nullptr);

// The entries of the application directory that the updater needs beside it
// when it runs from its copy, in copying order: the shared libraries, the
// updater and the directory of Qt's platform plug-ins. Libraries and
// plug-ins are named only where they exist (an installed client has none
// beside it); the updater is always named, so that its absence fails the copy.
QStringList updaterEntryNames(const QString &applicationDirectory);

// The system package that installed the file, or empty when no package
// manager knows it.
QString owningPackage(const QString &filePath);

} // namespace mirabold::platform
