#pragma once

#include <QString>
#include <QStringList>

// Fixtures and independent readers shared by the zip tests.
namespace archivechecks {

// Builds a tree below root from lines such as "Top/sub/", "Top/a.txt=59"
// (59 bytes of text), "Top/r.bin~4096" (random bytes), "Top/link@a.txt"
// (symbolic link). Returns false when something could not be made.
bool makeTree(const QString &root, const QStringList &lines);

QByteArray textBytes(qint64 size, quint32 seed = 1);
QByteArray randomBytes(qint64 size, quint32 seed = 1);

// Empty when `unzip -t` accepts the archive, else its output.
QString unzipTest(const QString &archive);
// The entry names as `unzip -Z1` lists them (in a UTF-8 locale).
QStringList unzipNames(const QString &archive);

bool havePython();
// Python's zipfile: testzip(), then (with extract) extraction compared byte
// for byte with the tree below sourceParent. Empty on success; the entry
// names read by Python go into *names.
QString pythonCheck(const QString &archive, const QString &sourceParent, QStringList *names = nullptr,
                    bool extract = true);

} // namespace archivechecks
