/*
 * Builds input trees for the archive tests and passes finished archives to two outside programs,
 * unzip and Python's zipfile. File contents come from seeded generators, so the same list of lines
 * gives the same bytes on each run. The checkers start a child process, wait up to five minutes
 * and turn its outcome into a string or list that the caller can compare.
 */
#include "archivechecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

namespace archivechecks {

namespace {

// Arguments are the archive, the folder that entry names are relative to, and "extract" or another
// word. sys.exit() with a text prints it to stderr and exits with 1, which pythonCheck() turns
// into its message. The names leave as UTF-8 bytes, untouched by Python's own output encoding.
const char pythonScript[] = R"(
import os, sys, tempfile, zipfile
archive, source, extract = sys.argv[1], sys.argv[2], sys.argv[3] == 'extract'
with zipfile.ZipFile(archive) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit('testzip failed at ' + bad)
    if extract:
        with tempfile.TemporaryDirectory() as out:
            z.extractall(out)
            for info in z.infolist():
                extracted = os.path.join(out, info.filename)
                original = os.path.join(source, info.filename)
                if info.is_dir():
                    if not os.path.isdir(extracted) or not os.path.isdir(original):
                        sys.exit('folder differs: ' + info.filename)
                    continue
                with open(extracted, 'rb') as a, open(original, 'rb') as b:
                    if a.read() != b.read():
                        sys.exit('content differs: ' + info.filename)
    sys.stdout.buffer.write('\n'.join(i.filename for i in z.infolist()).encode('utf-8'))
)";

// LC_ALL overrides the other locale variables, so the child handles names as UTF-8 whatever the
// user has set.
QProcessEnvironment utf8Environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

} // namespace

// Appends words until the size is reached or passed, then cuts, so the result is exact but may end
// inside a word. The repeated words make it compress well.
QByteArray textBytes(qint64 size, quint32 seed)
{
    static const char *words[]
        = { "folder", "archive", "send",  "large",  "files",     "recipient", "upload", "the",
            "of",     "storage", "photo", "report", "quarterly", "budget",    "and",    "draft" };
    QRandomGenerator rng(seed);
    QByteArray out;
    out.reserve(static_cast<int>(size));
    while (out.size() < size) {
        // The bound has to equal the number of words above.
        out += words[rng.bounded(16)];
        out += rng.bounded(12) == 0 ? '\n' : ' ';
    }
    out.truncate(static_cast<int>(size));
    return out;
}

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(static_cast<int>(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[static_cast<int>(i)] = static_cast<char>(rng.generate() & 0xFF);
    return out;
}

bool makeTree(const QString &root, const QStringList &lines)
{
    quint32 seed = 1;
    for (const QString &line : lines) {
        // The seed rises with each line, so files of equal size differ, and moving a line changes
        // its file's content.
        ++seed;
        const int text = line.indexOf(QLatin1Char('='));
        const int random = line.indexOf(QLatin1Char('~'));
        const int link = line.indexOf(QLatin1Char('@'));
        if (line.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(root + QLatin1Char('/') + line))
                return false;
            continue;
        }
        // For "Top/a59=59" the cut is 7, giving the path "Top/a59" and the size 59. A line without
        // a marker is all path and makes an empty file.
        const int cut = text >= 0 ? text : random >= 0 ? random : link >= 0 ? link : line.size();
        const QString path = root + QLatin1Char('/') + line.left(cut);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        if (link >= 0) {
            // The target is written as given; a relative one is resolved from the link's own
            // folder.
            if (!QFile::link(line.mid(link + 1), path))
                return false;
            continue;
        }
        const qint64 size = cut < line.size() ? line.mid(cut + 1).toLongLong() : 0;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(random >= 0 ? randomBytes(size, seed) : textBytes(size, seed));
    }
    return true;
}

QString unzipTest(const QString &archive)
{
    QProcess unzip;
    unzip.setProcessEnvironment(utf8Environment());
    unzip.setProcessChannelMode(QProcess::MergedChannels);
    unzip.start(QStringLiteral("unzip"), { QStringLiteral("-tq"), archive });
    // Also false when the program could not be started.
    if (!unzip.waitForFinished(300000))
        return QStringLiteral("unzip did not finish");
    if (unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0)
        return QString::fromLocal8Bit(unzip.readAll());
    return {};
}

QStringList unzipNames(const QString &archive)
{
    QProcess unzip;
    unzip.setProcessEnvironment(utf8Environment());
    unzip.start(QStringLiteral("unzip"), { QStringLiteral("-Z1"), archive });
    if (!unzip.waitForFinished(300000) || unzip.exitCode() != 0)
        return { QStringLiteral("unzip -Z1 failed") };
    return QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool havePython()
{
    return QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable();
}

QString pythonCheck(const QString &archive, const QString &sourceParent, QStringList *names, bool extract)
{
    QProcess python;
    python.setProcessEnvironment(utf8Environment());
    python.start(QStringLiteral("/usr/bin/python3"),
                 { QStringLiteral("-c"), QString::fromLatin1(pythonScript), archive, sourceParent,
                   extract ? QStringLiteral("extract") : QStringLiteral("list") });
    if (!python.waitForFinished(300000))
        return QStringLiteral("python did not finish");
    const QByteArray out = python.readAllStandardOutput();
    // Names and error text come on separate channels, so *names is set only after a clean exit and
    // is left alone on failure.
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QString::fromLocal8Bit(python.readAllStandardError());
    if (names)
        *names = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return {};
}

} // namespace archivechecks
