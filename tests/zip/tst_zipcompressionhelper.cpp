/*
 * Drives ZipCompressionHelper over small generated folder trees and checks its signals, the
 * archive on disk, its names, cleanup and MD5 digests. In each test a Recorder must be attached
 * before compressDirectory(), so that no signal is missed; the test then waits for the worker's
 * end or for the finished signal and compares counts and contents. All tests share one private
 * temporary directory, which initTestCase() redirects below the test's own folder and init()
 * empties between runs. Archives are verified through ZipReader, an unzip test and, where
 * available, Python.
 */
#include "app/platform/platform.h"
#include "archivechecks.h"
#include "md5/md5.h"
#include "zip/zipcompressionhelper.h"
#include "zipreader.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace archivechecks;
using mirabold::zip::ZipCompressionHelper;

namespace {

// Records every signal of one helper in the order it arrived.
struct Recorder
{
    explicit Recorder(ZipCompressionHelper *helper)
        : started(helper, &ZipCompressionHelper::compressingStarted)
        , finished(helper, &ZipCompressionHelper::compressingFinished)
        , failed(helper, &ZipCompressionHelper::compressingFailed)
        , progress(helper, &ZipCompressionHelper::progressChanged)
    { }

    // The worker has ended and everything it posted has been delivered.
    bool waitForEnd(ZipCompressionHelper *helper)
    {
        // A timeout returns false, which callers turn into a test failure instead of hanging.
        if (!helper->wait(120000))
            return false;
        QCoreApplication::processEvents();
        // Handling the first batch of events may post further ones; the second pass picks those up
        // before the caller counts signals.
        QCoreApplication::processEvents();
        return true;
    }

    QList<int> percentages() const
    {
        // Each recorded emission is one argument list whose first item is the percentage, so the
        // result keeps the order of arrival.
        QList<int> values;
        for (const QList<QVariant> &args : progress)
            values << args.first().toInt();
        return values;
    }

    QSignalSpy started;
    QSignalSpy finished;
    QSignalSpy failed;
    QSignalSpy progress;
};

} // namespace

class TestZipCompressionHelper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_privateDir;

private slots:
    void initTestCase();
    void init();
    void archiveNames();
    void progress_data();
    void progress();
    void abort_data();
    void abort();
    void failures_data();
    void failures();
    void diskFull();
    void digestsWhileWriting_data();
    void digestsWhileWriting();
};

void TestZipCompressionHelper::initTestCase()
{
    // Keeps standard locations away from the real user's settings and data.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_tmp.isValid());
    // Archives go below the temporary directory; keep them inside the test's.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QString error;
    // Must be asked for only after TMPDIR is set. The check below that the path lies under m_tmp
    // matters because init() deletes the files it finds there.
    m_privateDir = mirabold::platform::privateTempDirectory(&error);
    QVERIFY2(!m_privateDir.isEmpty(), qPrintable(error));
    QVERIFY(m_privateDir.startsWith(m_tmp.path()));
}

void TestZipCompressionHelper::init()
{
    // Runs before each test function and each data row. QDir::System is needed because a dangling
    // link, such as the one archiveNames() plants, isn't listed as a plain file; left behind, it
    // would still occupy its name.
    const QStringList leftovers = QDir(m_privateDir).entryList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : leftovers)
        QFile::remove(m_privateDir + QLatin1Char('/') + name);
}

void TestZipCompressionHelper::archiveNames()
{
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(),
                     { QStringLiteral("a/Photos/x.txt=2000000"), QStringLiteral("b/Photos/y.txt=100"),
                       QStringLiteral("c/Photos/z.txt=100") }));
    // Something already stands at the first name: a link, which must be
    // neither followed nor replaced.
    const QString first = m_privateDir + QStringLiteral("/Photos_directory.zip");
    const QString target = dir.path() + QStringLiteral("/not-to-be-created");
    // The target doesn't exist, so a test that follows links would report the name as free. The
    // helper has to notice the link itself and move on to the next number.
    QVERIFY(QFile::link(target, first));

    // Started together, before any archive exists on disk: each must still
    // get its own name, and a trailing slash is not part of the name.
    ZipCompressionHelper one, two, three;
    Recorder r1(&one), r2(&two), r3(&three);
    // The three folders share the last component "Photos" and so compete for one base name. With
    // the plain name taken by the link, the calls must get _1, _2 and _3 in the order they are
    // made, whichever worker ends first.
    one.compressDirectory(dir.path() + QStringLiteral("/a/Photos"));
    two.compressDirectory(dir.path() + QStringLiteral("/b/Photos/"));
    three.compressDirectory(dir.path() + QStringLiteral("/c/Photos"));
    QVERIFY(r1.waitForEnd(&one) && r2.waitForEnd(&two) && r3.waitForEnd(&three));
    QCOMPARE(one.archivePath(), m_privateDir + QStringLiteral("/Photos_directory_1.zip"));
    QCOMPARE(two.archivePath(), m_privateDir + QStringLiteral("/Photos_directory_2.zip"));
    QCOMPARE(three.archivePath(), m_privateDir + QStringLiteral("/Photos_directory_3.zip"));
    // Still being a link shows it wasn't replaced; the missing target shows nothing was written
    // through it.
    QVERIFY(QFileInfo(first).isSymLink());
    QVERIFY(!QFileInfo::exists(target));

    // Pairs each helper with the parent of its source folder, because all three archives use the
    // same inner "Photos/" prefix and only the contents tell them apart.
    const QList<QPair<ZipCompressionHelper *, QString>> expected { { &one, QStringLiteral("a") },
                                                                   { &two, QStringLiteral("b") },
                                                                   { &three, QStringLiteral("c") } };
    for (const auto &[helper, parent] : expected) {
        ZipReader reader;
        QVERIFY2(reader.open(helper->archivePath()), qPrintable(reader.error()));
        // One file gives one entry: a folder that has contents gets no entry of its own.
        QCOMPARE(reader.entries().size(), 1);
        QVERIFY(reader.entries().first().name.startsWith(QStringLiteral("Photos/")));
        const QString unzip = unzipTest(helper->archivePath());
        QVERIFY2(unzip.isEmpty(), qPrintable(unzip));
        if (havePython()) {
            const QString python = pythonCheck(helper->archivePath(), dir.path() + QLatin1Char('/') + parent);
            QVERIFY2(python.isEmpty(), qPrintable(python));
        }
        // Nobody else may read the user's files, nor enter the directory.
        QCOMPARE(QFileInfo(helper->archivePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
    }
    // Without the execute bit on the directory, other users can't reach the files in it, whatever
    // the modes of those files are.
    QCOMPARE(QFileInfo(m_privateDir).permissions() & (QFile::ExeGroup | QFile::ExeOther), QFile::Permissions());
    QCOMPARE(r1.finished.count() + r2.finished.count() + r3.finished.count(), 3);
}

void TestZipCompressionHelper::progress_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QList<int>>("expected");
    // Each value is entries done * 100 / 7 rounded down: 3 of 7 is 42.86 and gives 42, 6 of 7
    // gives 85, and only the last file reaches 100.
    QTest::newRow("seven files") << QStringList {
        QStringLiteral("F/1=10"), QStringLiteral("F/2=10"), QStringLiteral("F/3=10"), QStringLiteral("F/4=10"),
        QStringLiteral("F/5=10"), QStringLiteral("F/6=10"), QStringLiteral("F/7=10")
    } << QList<int> { 14, 28, 42, 57, 71, 85, 100 };
    // Three entries counted (sub, its file, a), two written: stays below 100.
    QTest::newRow("folder with files") << QStringList { QStringLiteral("F/sub/x=10"), QStringLiteral("F/a=10") }
                                       << QList<int> { 33, 66 };
    // No percentage is expected here, yet progress() still demands the finished signal and an
    // archive.
    QTest::newRow("empty folder") << QStringList { QStringLiteral("F/") } << QList<int> {};
}

void TestZipCompressionHelper::progress()
{
    QFETCH(QStringList, tree);
    QFETCH(QList<int>, expected);
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(), tree));
    ZipCompressionHelper helper;
    Recorder r(&helper);
    helper.compressDirectory(dir.path() + QStringLiteral("/F"));
    // Waits for the signal rather than for the worker, since wait() runs the event loop until it
    // arrives or a minute has passed.
    QVERIFY(r.finished.wait(60000));
    QCOMPARE(r.started.count(), 1);
    QCOMPARE(r.failed.count(), 0);
    // Emitted only when it grows, so the order is checked as well.
    QCOMPARE(r.percentages(), expected);
    QVERIFY(QFileInfo::exists(helper.archivePath()));
}

void TestZipCompressionHelper::abort_data()
{
    // The value names the moment of the abort; abort() compares it as a string to choose how to
    // trigger it.
    QTest::addColumn<QString>("when");
    QTest::newRow("while counting") << QStringLiteral("counting");
    QTest::newRow("while writing") << QStringLiteral("writing");
    QTest::newRow("after finishing") << QStringLiteral("finished");
}

void TestZipCompressionHelper::abort()
{
    QFETCH(QString, when);
    QTemporaryDir dir;
    QStringList tree;
    // Many folders give the counting step something to do, and the big file does the same for the
    // writing step, so that an abort can land in the middle of either.
    for (int i = 0; i < 200; ++i)
        tree << QStringLiteral("F/d%1/f=100").arg(i);
    tree << QStringLiteral("F/big.txt=30000000");
    QVERIFY(makeTree(dir.path(), tree));

    ZipCompressionHelper helper;
    Recorder r(&helper);
    // Calls abort() from the signal that announces the start of compression, which ties the abort
    // to the writing phase without a timer.
    if (when == QLatin1String("writing"))
        connect(&helper, &ZipCompressionHelper::compressingStarted, &helper, &ZipCompressionHelper::abort);
    helper.compressDirectory(dir.path() + QStringLiteral("/F"));
    QVERIFY(QFileInfo::exists(helper.archivePath())); // the name is claimed at once
    // Called straight after the start, before this thread has returned to its event loop.
    if (when == QLatin1String("counting"))
        helper.abort();
    if (when == QLatin1String("finished")) {
        QVERIFY(r.finished.wait(60000));
        QVERIFY(QFileInfo::exists(helper.archivePath()));
        // The archive is complete and present at this point, so aborting now has to delete a
        // finished file rather than stop a worker.
        helper.abort();
    }
    QVERIFY(r.waitForEnd(&helper));
    QVERIFY(!QFileInfo::exists(helper.archivePath()));
    // An abort ends quietly: neither finished nor failed is reported for it. Only the row that
    // aborts late has one finished signal, from before the abort.
    QCOMPARE(r.finished.count(), when == QLatin1String("finished") ? 1 : 0);
    QCOMPARE(r.failed.count(), 0);
    // In this row the signal itself triggered the abort, so it must have come exactly once.
    if (when == QLatin1String("writing"))
        QCOMPARE(r.started.count(), 1);
    // A second abort changes nothing.
    helper.abort();
    QVERIFY(!QFileInfo::exists(helper.archivePath()));
}

void TestZipCompressionHelper::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // part of the reason
    QTest::newRow("missing folder") << QStringLiteral("missing") << QStringLiteral("Directory does not exist.");
    QTest::newRow("unreadable file") << QStringLiteral("unreadable") << QStringLiteral("Unable to add directory:");
    QTest::newRow("unreadable folder") << QStringLiteral("closedFolder") << QStringLiteral("Unable to add directory:");
    QTest::newRow("path too long to open") << QStringLiteral("long") << QStringLiteral("Unable to add directory:");
}

void TestZipCompressionHelper::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // The readable a.txt is there so that one bad item among good ones must still fail the whole
    // archive.
    QVERIFY(makeTree(dir.path(), { QStringLiteral("F/a.txt=1000"), QStringLiteral("F/b.txt=1000") }));
    // Removes what is too deep for QTemporaryDir to reach, before it cleans up.
    struct DeepFile
    {
        // Both guard objects are declared after dir and are therefore destroyed before it, also
        // when QSKIP or a failed check returns early.
        QString folder, name;
        ~DeepFile()
        {
            const QString previous = QDir::currentPath();
            // An empty folder means this row created no deep file. Entering the folder first lets
            // the file be removed by its short relative name, as its full path is too long to use.
            if (!folder.isEmpty() && QDir::setCurrent(folder))
                QFile::remove(name);
            QDir::setCurrent(previous);
        }
    } deepFile;
    struct ClosedFolder
    {
        QString path;
        ~ClosedFolder()
        {
            // Gives the owner access again; otherwise QTemporaryDir couldn't list the folder and
            // would leave it behind.
            if (!path.isEmpty())
                QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    } closedFolder;
    // The path the failure reason must mention; rows that break something else replace it.
    QString culprit = dir.path() + QStringLiteral("/F/b.txt");
    QString folder = dir.path() + QStringLiteral("/F");
    if (kind == QLatin1String("missing")) {
        folder = dir.path() + QStringLiteral("/Gone");
        culprit = folder;
    } else if (kind == QLatin1String("unreadable")) {
        // Permission bits don't stop root, so the file would be read and no failure would come.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(QFile::setPermissions(culprit, QFile::WriteOwner));
    } else if (kind == QLatin1String("closedFolder")) {
        // Listing it would find nothing; its files must not silently go missing.
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        culprit = folder + QStringLiteral("/sub");
        QVERIFY(makeTree(dir.path(), { QStringLiteral("F/sub/c.txt=100") }));
        QVERIFY(QFile::setPermissions(culprit, QFile::Permissions()));
        closedFolder.path = culprit;
    } else {
        // Deeper than the system lets a path be opened, even by root.
        QString deep = folder;
        // Each step adds 201 characters. A 40-character folder grows to 4060 after 20 steps; with
        // the slash and the 250-character name the file's path is 4311, above Linux's limit of
        // 4096, while each single component stays under 255.
        while (deep.size() < 3900)
            deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
        QVERIFY(QDir().mkpath(deep));
        const QString name(250, QLatin1Char('f'));
        culprit = deep + QLatin1Char('/') + name;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(deep));
        // Must stand before the file is created. The braces build a temporary DeepFile whose
        // destructor runs at the end of this statement and removes the name from the folder; a
        // file made earlier would be deleted here.
        deepFile = { deep, name };
        QFile file(name);
        const bool created = file.open(QIODevice::WriteOnly) && file.write(textBytes(100)) == 100;
        file.close();
        // The working directory belongs to the whole process, so it is restored before the check
        // below, which returns from the function on failure.
        QDir::setCurrent(previous);
        QVERIFY(created);
    }

    ZipCompressionHelper helper;
    Recorder r(&helper);
    helper.compressDirectory(folder);
    QVERIFY(r.waitForEnd(&helper));
    QCOMPARE(r.finished.count(), 0);
    QCOMPARE(r.failed.count(), 1);
    const QString reason = r.failed.first().first().toString();
    QVERIFY2(reason.contains(expected), qPrintable(reason));
    QVERIFY2(reason.contains(culprit), qPrintable(reason));
    // A failed run must not leave a partial archive under the claimed name.
    QVERIFY(!QFileInfo::exists(helper.archivePath()));
}

void TestZipCompressionHelper::diskFull()
{
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(), { QStringLiteral("F/r.bin~3000000"), QStringLiteral("F/s.txt=100") }));
    // A file size limit fails the archive's writes as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // Kept to undo the limit, which applies to the whole process and would otherwise hit later
    // tests.
    rlimit old {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Only the soft limit is lowered, since an unprivileged process can't raise its hard limit
    // again. Random data doesn't shrink, so 3000000 bytes of it are sure to run past 1000000.
    // SIGXFSZ has to be ignored because its default action ends the process, whereas now the write
    // just returns an error.
    limited.rlim_cur = 1000000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    ZipCompressionHelper helper;
    Recorder r(&helper);
    helper.compressDirectory(dir.path() + QStringLiteral("/F"));
    // Stored rather than verified at once, so that the limit is lifted before any check can leave
    // the function.
    const bool ended = r.waitForEnd(&helper);
    ::setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(ended);
    QCOMPARE(r.finished.count(), 0);
    QCOMPARE(r.failed.count(), 1);
    const QString reason = r.failed.first().first().toString();
    QVERIFY2(reason.contains(QStringLiteral("File write error.")) && reason.contains(helper.archivePath()),
             qPrintable(reason));
    QVERIFY(!QFileInfo::exists(helper.archivePath()));
}

void TestZipCompressionHelper::digestsWhileWriting_data()
{
    QTest::addColumn<QStringList>("tree");
    // With aroundArchive the chunk size is the archive's own size plus
    // chunkOffset, so that the archive ends one byte short of, on, or one
    // byte past a chunk boundary whatever its headers add; else 4 MiB.
    QTest::addColumn<bool>("aroundArchive");
    QTest::addColumn<qint64>("chunkOffset");

    // Random bytes: streamed, so the entry's header is completed after its
    // data, behind the bytes the digests have taken already.
    const QStringList nearOneChunk { QStringLiteral("F/clip.mp4~4194000") };
    // With offset 1 the chunk is one byte larger than the archive: a single digest over a chunk
    // that never fills.
    QTest::newRow("one byte short of a chunk") << nearOneChunk << true << qint64(1);
    QTest::newRow("exactly one chunk") << nearOneChunk << true << qint64(0);
    // With offset -1 the archive spills one byte into a second chunk, which needs its own digest.
    QTest::newRow("one byte past a chunk") << nearOneChunk << true << qint64(-1);
    QTest::newRow("empty folder") << QStringList { QStringLiteral("F/") } << false << qint64(0);

    // The two random videos alone are 8500000 bytes, more than two chunks of 4 MiB (8388608), so
    // the archive spans at least three.
    QStringList large { QStringLiteral("F/Video/a.mp4~6000000"), QStringLiteral("F/Docs/report.txt=3000000"),
                        QStringLiteral("F/Video/b.mp4~2500000"), QStringLiteral("F/Empty/") };
    // Alternates text for odd and random bytes for even numbers, with sizes from 1000 to about
    // 13200 bytes, so that many headers of both kinds fall at varied positions within the chunks.
    for (int i = 0; i < 300; ++i) {
        large << (i % 2 ? QStringLiteral("F/Small/s%1.txt=%2").arg(i).arg(1000 + 37 * i)
                        : QStringLiteral("F/Small/b%1.bin~%2").arg(i).arg(1000 + 41 * i));
    }
    QTest::newRow("larger than one chunk") << large << false << qint64(0);
}

void TestZipCompressionHelper::digestsWhileWriting()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, aroundArchive);
    QFETCH(qint64, chunkOffset);
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(), tree));
    const QString folder = dir.path() + QStringLiteral("/F");

    // The archive as it is written without digests: taking them must not
    // change a byte of it.
    QByteArray plain;
    {
        ZipCompressionHelper helper;
        Recorder r(&helper);
        helper.compressDirectory(folder);
        QVERIFY(r.waitForEnd(&helper));
        QCOMPARE(r.finished.count(), 1);
        // No chunk size was set on this helper, so no digest may be reported.
        QVERIFY(helper.archiveMd5().isEmpty());
        QFile file(helper.archivePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        plain = file.readAll();
        // Frees the archive's name again before the second run over the same folder.
        QVERIFY(QFile::remove(helper.archivePath()));
    }

    const qint64 chunkSize = aroundArchive ? plain.size() + chunkOffset : qint64(4) * 1024 * 1024;
    ZipCompressionHelper helper;
    Recorder r(&helper);
    // Set before compressDirectory(), because the digests are taken while the archive is being
    // written.
    helper.setDigestChunkSize(chunkSize);
    helper.compressDirectory(folder);
    QVERIFY(r.waitForEnd(&helper));
    QCOMPARE(r.finished.count(), 1);
    QFile file(helper.archivePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray archive = file.readAll();
    QCOMPARE(archive.size(), plain.size());
    // Byte equality also shows that digesting didn't alter how headers are completed.
    QVERIFY(archive == plain);
    const QString unzip = unzipTest(helper.archivePath());
    QVERIFY2(unzip.isEmpty(), qPrintable(unzip));

    QCOMPARE(helper.digestChunkSize(), chunkSize);
    QCOMPARE(helper.archiveMd5(), mirabold::md5::md5OfFile(helper.archivePath()));
    const QByteArray digests = helper.archiveChunkDigests();
    // Rounds up, so a partial last chunk counts: 1000 bytes in chunks of 999 give 1998 / 999 = 2,
    // in chunks of 1000 or 1001 they give 1.
    const qint64 chunks = (archive.size() + chunkSize - 1) / chunkSize;
    // The digests are raw 16-byte MD5 values joined in chunk order, without separators.
    QCOMPARE(qint64(digests.size()), chunks * 16);
    for (qint64 i = 0; i < chunks; ++i) {
        // For the last chunk mid() returns just the bytes that remain, the same shorter range its
        // digest must cover.
        const QByteArray chunk = archive.mid(int(i * chunkSize), int(chunkSize));
        QCOMPARE(QString::fromLatin1(digests.mid(int(i * 16), 16).toHex()), mirabold::md5::md5OfBytes(chunk));
    }
}

// Provides a QCoreApplication without a GUI; the spies' waits and processEvents() depend on it.
QTEST_GUILESS_MAIN(TestZipCompressionHelper)
#include "tst_zipcompressionhelper.moc"
