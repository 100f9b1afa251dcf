#pragma once

// Everything the client needs from the operating system beyond Qt lives
// behind these functions; the Unix forms are in platform_unix.cpp.

#include <QString>
#include <QStringList>

class QFile;

namespace mirabold::platform {

// The user's documents folder followed by "/Mirabold/" (always ends with a slash).
QString dataDirectory();

// Decodes one raw command-line argument the way the platform encodes file names.
QString decodeArgument(const char *argument);

// The directory of the single-instance channel, one only this user can
// enter: the per-user runtime directory, else the private temporary
// directory, else a private directory in the user's own cache folder. Never a
// place other users share; empty when there is none (then there is no
// channel), with the reason in *error when given.
QString instanceDirectory(QString *error = nullptr);

// Full name of the single-instance socket inside instanceDirectory(); empty
// when there is no such directory.
QString localServerName();

// The lock that the running client holds, beside the socket; empty when
// there is no directory for it.
QString instanceLockPath();

// Whether the process at the other end of a connected local socket runs as
// this user. False (with the reason in *error) when it does not or when that
// cannot be told.
bool isPeerThisUser(qintptr socketDescriptor, QString *error = nullptr);

// Whether a connection that has been lying idle can carry a new request: still
// open, and nothing (an end of stream, stray bytes) waiting to be read. Only
// asks the kernel; never reads or blocks.
bool isIdleConnectionUsable(qintptr socketDescriptor);

// Deletes a file only if it is one of this user's own temporaries: a regular
// file (not a link) owned by the user, inside privateTempDirectory(). Anything
// else is left alone; false with the reason in *error.
bool removeOwnTemporaryFile(const QString &path, QString *error = nullptr);

// Whether a file may be replaced by a new one written at the path: nothing
// there yet, or a regular file, also when reached through a symbolic link.
// Devices, pipes, directories and dangling links are refused.
bool isReplaceableFile(const QString &path, QString *error = nullptr);

// Opens a file for reading without blocking on a pipe or a device and
// without reading it: only a regular file (a symbolic link to one is
// followed) of at most maximumSize bytes is opened. On failure *missing tells
// whether there is nothing at the path.
bool openRegularFileForReading(QFile *file, const QString &path, qint64 maximumSize, bool *missing = nullptr,
                               QString *error = nullptr);

// Opens the log for appending, readable by this user only: created 0600, and
// an existing regular file of the user loses any access for others.
bool openPrivateLogFile(QFile *file, const QString &path, QString *error = nullptr);

// A directory inside the system temporary directory that only this user can
// enter: created 0700, and refused unless it is a real directory owned by the
// user. Empty on failure, with the reason in *error when given.
QString privateTempDirectory(QString *error = nullptr);

// Checks that an existing directory is a real directory owned by this user and
// closed to everybody else; tightens the mode when only the mode is wrong.
bool isPrivateDirectory(const QString &path, QString *error = nullptr);

// Opens a file write-only for this user alone (mode 0600) without ever
// following a symbolic link at its place. With exclusive set any existing
// entry is refused; otherwise an existing entry is taken only when it is a
// regular file of this user with no other name, and it is truncated. On
// failure *existed tells whether something already stood at the path.
bool openFileForWriting(QFile *file, const QString &path, bool exclusive, bool *existed = nullptr,
                        QString *error = nullptr);

// Per-user automatic start entry of the desktop session.
QString autostartEntryPath();
bool setAutostart(bool enabled, const QString &programPath);

// Starts a program detached, without a shell. When the start fails for lack
// of permission and elevatedRetry is set, asks once more through the
// desktop's privilege prompt. Returns whether the last attempt started it.
bool startDetached(const QString &program, const QStringList &arguments, bool elevatedRetry);

// The operating system's version as Windows numbers it; 0.0 elsewhere.
void osVersion(int *major, int *minor);

// The kernel's identifier of the calling thread.
quint64 currentThreadId();

// Makes the session's requests to end the program (here SIGTERM, SIGINT and
// SIGHUP, as a logout, a shutdown or a terminal sends them) quit the event
// loop the way Exit does, so that what is written on quit is written. Call
// once, after the application object exists.
void quitOnTerminationRequests();

// File name of the client program inside the application directory.
QString clientProgramName();

// The client's own per-user data directory (the desktop's application data
// location), created closed to other users. Empty on failure, with the reason
// in *error when given.
QString applicationDataDirectory(QString *error = nullptr);

// Protects a secret so that only this user can read it back, for secrets that
// must be kept on disk. The result is text that may be stored in place of the
// secret; empty when no protection is available (the reason in *error).
QString protectSecret(const QString &secret, QString *error = nullptr);

// Whether a text has the form of a value of protectSecret().
bool isProtectedSecret(const QString &text);

// Reads back a value of protectSecret(). False when the text is not such a
// value or this user cannot open it (no key, another key, altered text),
// with the reason in *error when given.
bool unprotectSecret(const QString &protectedText, QString *secret, QString *error = nullptr);

} // namespace mirabold::platform
