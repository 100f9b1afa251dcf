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

// Full name of the single-instance socket: in the per-user runtime directory,
// or in the private temporary directory when there is none.
QString localServerName();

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

// Reads back a value of protectSecret(). False when the text is not such a
// value or this user cannot open it (another key, altered text).
bool unprotectSecret(const QString &protectedText, QString *secret);

} // namespace mirabold::platform
