/*
 * Drives a pool of file-hashing workers through whole passes and checks what it reports: digests,
 * errors, progress, and a completion that says whether the pass was cancelled. Reports reach the
 * test through its event loop, so a log or spy is connected before start() and the test then waits
 * with the QTRY macros or a spy. Files hold seeded patterns, and their expected digests come from
 * a separate implementation. Where timing matters, named pipes hold the workers inside a read.
 */
#include "md5/filedigester.h"
#include "md5/md5taskpool.h"

#include "testfiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using mirabold::md5::FileDigester;
using mirabold::md5::Md5TaskPool;

namespace {

// What the pool told its owner, with the number of digests that had come
// in when each pass completed.
struct PoolLog
{
    // The lambdas capture this, so they are connected with context as receiver: its destruction
    // ends the connections. The tests declare the log after the pool, so the log goes first and
    // the pool is then destroyed without any link back to it.
    explicit PoolLog(Md5TaskPool *pool)
    {
        QObject::connect(pool, &Md5TaskPool::md5Computed, &context, [this](const QString &path, const QString &md5) {
            digests.append({ path, md5 });
        });
        QObject::connect(pool, &Md5TaskPool::completed, &context, [this](bool cancelled) {
            completions.append(cancelled);
            // Taken at the moment of the signal: if two of three digests are in, this stores 2,
            // even if the third arrives later.
            digestsAtCompletion.append(digests.size());
        });
        QObject::connect(pool, &Md5TaskPool::errorOccured, &context,
                         [this](const QString &path, const QString &message) {
                             errors.append({ path, message });
                         });
    }

    // Resets the records but keeps the connections, so one log can follow several passes of the
    // same pool.
    void clear()
    {
        digests.clear();
        completions.clear();
        digestsAtCompletion.clear();
        errors.clear();
    }

    QObject context;
    QList<QPair<QString, QString>> digests;
    QList<bool> completions;
    // Runs parallel to completions: entry i is the digest count when completion i arrived.
    QList<int> digestsAtCompletion;
    QList<QPair<QString, QString>> errors;
};

} // namespace

class TestMd5TaskPool : public QObject
{
    Q_OBJECT

private slots:
    void everyFileGetsItsDigest_data();
    void everyFileGetsItsDigest();
    void filesAddedDuringAPassBelongToIt_data();
    void filesAddedDuringAPassBelongToIt();
    void workersBeyondTheLimitWaitAtZeroProgress();
    void emptyPoolEmitsNothing();
    void abortWhileHashingEndsThePassOnce();
    void abortAfterTheRunsFinishedEndsCancelled();
    void restartAfterAbort_data();
    void restartAfterAbort();
    void unreadableFileEndsThePass_data();
    void unreadableFileEndsThePass();
    void destroyingARunningPoolEndsItsThreads();
    void chunkDigestsComeFromTheSameRead_data();
    void chunkDigestsComeFromTheSameRead();

private:
    // Returns the path of the new file, or an empty string when it can't be written. If digests is
    // given, it gains the file's reference digest under that path, ready to be compared with what
    // the pool reports.
    QString makeFile(const QString &name, qint64 size, QMap<QString, QString> *digests = nullptr);

    // Kept for the life of the test object, so the tests give their files different name prefixes
    // to stay out of each other's way.
    QTemporaryDir m_dir;
};

QString TestMd5TaskPool::makeFile(const QString &name, qint64 size, QMap<QString, QString> *digests)
{
    const QString path = m_dir.filePath(name);
    // The name is the seed, so files of equal size still differ and a digest reported under the
    // wrong path is noticed.
    const QByteArray content = patternBytes(size, quint32(qHash(name)));
    if (!writeFile(path, content))
        return {};
    if (digests)
        digests->insert(path, referenceMd5(content));
    return path;
}

void TestMd5TaskPool::everyFileGetsItsDigest_data()
{
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<int>("maxRunning");

    // A limit of 1 forces the files into a sequence, 8 is more than three files can use, and with
    // 60 files for two places most have to wait.
    QTest::newRow("one at a time") << 3 << 1;
    QTest::newRow("all at once") << 3 << 8;
    QTest::newRow("many files, two workers") << 60 << 2;
}

void TestMd5TaskPool::everyFileGetsItsDigest()
{
    QFETCH(int, fileCount);
    QFETCH(int, maxRunning);

    // Sizes around the worker's block, an empty file, and a path whose
    // spelling must come back exactly as given.
    constexpr qint64 block = FileDigester::blockSize;
    const qint64 sizes[] = { block + 1, 0, 1, block - 1, 4096 };
    QMap<QString, QString> expected;
    Md5TaskPool pool;
    pool.setMaxRunning(maxRunning);
    for (int i = 0; i < fileCount; ++i) {
        // Files past the fifth get 1000 + i bytes, so file 7 has 1007. The rows with three files
        // use only the first three sizes; the row with 60 files covers all five.
        const qint64 size = i < 5 ? sizes[i] : 1000 + i;
        const QString path = makeFile(QStringLiteral("file %1 ä.bin").arg(i), size, &expected);
        QVERIFY(!path.isEmpty());
        pool.addFile(path);
    }
    PoolLog log(&pool);

    // The second pass adds no files: the pool has to keep its list and hash everything in it
    // again.
    for (int pass = 1; pass <= 2; ++pass) {
        log.clear();
        pool.start();
        QTRY_COMPARE_WITH_TIMEOUT(log.completions.count(), 1, 30000);
        QCOMPARE(log.completions.at(0), false);
        // Every digest is in before the pass is declared complete.
        QCOMPARE(log.digestsAtCompletion.at(0), fileCount);
        // Workers may finish in any order, so the digests are compared as a map. A map would hide
        // a path reported twice, but together with the count checked above a duplicate shows.
        QMap<QString, QString> reported;
        for (const auto &digest : qAsConst(log.digests))
            reported.insert(digest.first, digest.second);
        QCOMPARE(reported, expected);
        QVERIFY(log.errors.isEmpty());
    }

    // After completion an abort has nothing left to end.
    pool.abort();
    QVERIFY(pool.isIdle());
    // Delivers whatever is still queued, so that a second completion caused by the abort would be
    // counted below.
    QCoreApplication::processEvents();
    QCOMPARE(log.completions.count(), 1);
}

void TestMd5TaskPool::filesAddedDuringAPassBelongToIt_data()
{
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<int>("maxRunning");

    // The only worker has found the queue empty and ended by the time the
    // digest is delivered: the added file needs a worker of its own.
    QTest::newRow("after the workers ended") << 1 << 1;
    QTest::newRow("while others are hashed") << 6 << 2;
}

void TestMd5TaskPool::filesAddedDuringAPassBelongToIt()
{
    QFETCH(int, fileCount);
    QFETCH(int, maxRunning);

    QMap<QString, QString> expected;
    Md5TaskPool pool;
    pool.setMaxRunning(maxRunning);
    for (int i = 0; i < fileCount; ++i)
        pool.addFile(makeFile(QStringLiteral("early %1.bin").arg(i), 2000000 + i, &expected));
    // Written before the pass starts, so that the handler below only has to add a path.
    const QString late = makeFile(QStringLiteral("late.bin"), 3000000, &expected);
    PoolLog log(&pool);
    // Slots run in the order they were connected, so the log has already stored the digest when
    // this one runs. The size is therefore 1 on the first digest only, and the late file is added
    // once.
    connect(&pool, &Md5TaskPool::md5Computed, this, [&] {
        if (log.digests.size() == 1)
            pool.addFile(late);
    });

    pool.start();
    QTRY_COMPARE_WITH_TIMEOUT(log.completions, QList<bool> { false }, 30000);
    // The late file belongs to the running pass, so its single completion comes after 2 digests in
    // the first row and 7 in the second.
    QCOMPARE(log.digestsAtCompletion.at(0), fileCount + 1);
    QMap<QString, QString> reported;
    for (const auto &digest : qAsConst(log.digests))
        reported.insert(digest.first, digest.second);
    QCOMPARE(reported, expected);
    QTRY_VERIFY(pool.isIdle());
    QCoreApplication::processEvents();
    QCOMPARE(log.completions.count(), 1);
}

void TestMd5TaskPool::workersBeyondTheLimitWaitAtZeroProgress()
{
    Md5TaskPool pool;
    pool.setMaxRunning(1);
    for (int i = 0; i < 3; ++i)
        pool.addFile(makeFile(QStringLiteral("serial %1.bin").arg(i), 3000000));
    QList<float> progressAtDigest;
    // Reads the progress inside the handler, while the report of one file is being delivered and
    // before the event loop can bring the next.
    connect(&pool, &Md5TaskPool::md5Computed, this, [&] { progressAtDigest.append(pool.progress()); });
    QSignalSpy completed(&pool, &Md5TaskPool::completed);

    // With one worker at a time, the others have read nothing when a file
    // reports, also in a second pass where they had all reached 1 before.
    const QList<float> expected { 1.0f / 3, 2.0f / 3, 1.0f };
    for (int pass = 1; pass <= 2; ++pass) {
        progressAtDigest.clear();
        pool.start();
        QTRY_COMPARE(completed.count(), pass);
        // A failed QCOMPARE returns from the test, so at() below is never called on a list that is
        // too short.
        QCOMPARE(progressAtDigest.size(), 3);
        // Progress is expected to be the average over the files: after the first report one stands
        // at 1 and two at 0, which gives 1/3. Had the workers kept their 1 from the first pass,
        // the second would begin at 1 instead. The tolerance absorbs float rounding.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(qAbs(progressAtDigest.at(i) - expected.at(i)) < 1e-6f,
                     qPrintable(QStringLiteral("pass %1 file %2: %3").arg(pass).arg(i).arg(progressAtDigest.at(i))));
    }
}

void TestMd5TaskPool::emptyPoolEmitsNothing()
{
    Md5TaskPool pool;
    PoolLog log(&pool);
    // An average over no files would be 0/0, so an empty pool needs a defined value, and that is
    // 0.
    QCOMPARE(pool.progress(), 0.0f);
    pool.start();
    pool.abort();
    QVERIFY(pool.isIdle());
    // Without this, a queued signal would go unnoticed and the empty lists would prove nothing.
    QCoreApplication::processEvents();
    QVERIFY(log.completions.isEmpty());
    QVERIFY(log.digests.isEmpty());
    QCOMPARE(pool.progress(), 0.0f);
}

void TestMd5TaskPool::abortWhileHashingEndsThePassOnce()
{
    Fifo first(m_dir.filePath(QStringLiteral("first pipe")));
    Fifo second(m_dir.filePath(QStringLiteral("second pipe")));
    QVERIFY(first.isOpen() && second.isOpen());
    Md5TaskPool pool;
    // Both pipes need a reader at the same time: with a limit of 1, nobody would drain the second
    // pipe and its feed() would block.
    pool.setMaxRunning(2);
    pool.addFile(first.path());
    pool.addFile(second.path());
    PoolLog log(&pool);

    pool.start();
    // More than a pipe holds: both workers are inside a read.
    const QByteArray bytes = patternBytes(256 * 1024);
    // A Linux pipe holds 64 KiB by default, so feeding 256 KiB returns only after a worker has
    // taken at least 192 KiB.
    QVERIFY(first.feed(bytes));
    QVERIFY(second.feed(bytes));
    // Pipes have no size, so the workers count as not started.
    QCOMPARE(pool.progress(), 0.0f);
    pool.abort();
    // Closing brings end of file and lets the blocked reads return. It has to follow abort(): the
    // other way round, a worker could complete its digest before the pass is cancelled.
    first.close();
    second.close();

    QTRY_COMPARE(log.completions, QList<bool> { true });
    // Once every worker has reported, nothing can end the pass again.
    QTRY_VERIFY(pool.isIdle());
    QCOMPARE(log.completions.count(), 1);
    QVERIFY(log.digests.isEmpty());
}

void TestMd5TaskPool::abortAfterTheRunsFinishedEndsCancelled()
{
    Md5TaskPool pool;
    for (int i = 0; i < 3; ++i) {
        // The file is still open when its path is added, but it is flushed and closed at the end
        // of each iteration, and so before start().
        QFile file(m_dir.filePath(QStringLiteral("finished %1").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(patternBytes(1000 + i));
        pool.addFile(file.fileName());
    }
    PoolLog log(&pool);

    pool.start();
    // Small files are hashed by now; their reports wait for the event loop.
    QThread::msleep(300);
    // Sleeping delivers no events, so reports already sent by the workers are still queued here
    // and the abort has to prevail over them.
    pool.abort();

    // The caller has stopped: no digest and no "all done" may follow.
    QTRY_COMPARE(log.completions, QList<bool> { true });
    QTRY_VERIFY(pool.isIdle());
    // Runs the event loop a little longer, so that a stale digest or a second completion would
    // still be caught.
    QTest::qWait(50);
    QCOMPARE(log.completions.count(), 1);
    QVERIFY(log.digests.isEmpty());
}

void TestMd5TaskPool::restartAfterAbort_data()
{
    QTest::addColumn<bool>("awaitCancelledPass");
    QTest::addColumn<QList<bool>>("completions");

    QTest::newRow("after the cancelled pass ended") << true << QList<bool> { true, false };
    // The workers' cancellations of the old pass are still on their way and
    // must not end the new one.
    QTest::newRow("before the cancellations arrive") << false << QList<bool> { false };
}

void TestMd5TaskPool::restartAfterAbort()
{
    QFETCH(bool, awaitCancelledPass);
    QFETCH(QList<bool>, completions);

    QMap<QString, QString> expected;
    Md5TaskPool pool;
    pool.setMaxRunning(2);
    for (int i = 0; i < 4; ++i)
        pool.addFile(makeFile(QStringLiteral("restart %1.bin").arg(i), 3000000, &expected));
    PoolLog log(&pool);

    pool.start();
    // The event loop doesn't run between start() and abort(), so no queued report of the first
    // pass has been delivered yet, however far the workers got.
    pool.abort();
    if (awaitCancelledPass) {
        QTRY_COMPARE(log.completions.count(), 1);
        // Drops only digests of the cancelled pass, which would spoil the count of 4. Its
        // completion stays in the log, as this row expects true followed by false.
        log.digests.clear();
    }
    pool.start();

    QTRY_COMPARE_WITH_TIMEOUT(log.completions, completions, 30000);
    // The last entry belongs to the restarted pass in both rows, whether the log holds one
    // completion or two.
    QCOMPARE(log.digestsAtCompletion.last(), 4);
    QMap<QString, QString> reported;
    for (const auto &digest : qAsConst(log.digests))
        reported.insert(digest.first, digest.second);
    QCOMPARE(reported, expected);
}

void TestMd5TaskPool::unreadableFileEndsThePass_data()
{
    QTest::addColumn<QString>("badPath");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("maxRunning");

    const QString missing = m_dir.filePath(QStringLiteral("missing.bin"));
    const QString openFailed = QStringLiteral("Can't open file to compute MD5");
    // Opens fine, but reading at offset 0 fails (unmapped address).
    const QString unreadable = QStringLiteral("/proc/self/mem");
    const QString readFailed = QStringLiteral("Can't read file to compute MD5");
    // With a limit of 1 the other files are not being hashed while the bad one fails; with 3 all
    // of them may be running.
    QTest::newRow("missing, one at a time") << missing << openFailed << 1;
    QTest::newRow("missing, all at once") << missing << openFailed << 3;
    QTest::newRow("read fails, one at a time") << unreadable << readFailed << 1;
    QTest::newRow("read fails, all at once") << unreadable << readFailed << 3;
}

void TestMd5TaskPool::unreadableFileEndsThePass()
{
    QFETCH(QString, badPath);
    QFETCH(QString, message);
    QFETCH(int, maxRunning);

    Md5TaskPool pool;
    pool.setMaxRunning(maxRunning);
    // The bad path stands between two readable files, so the failure has to end a pass that has
    // work on both sides of it.
    pool.addFile(makeFile(QStringLiteral("before.bin"), 1000));
    pool.addFile(badPath);
    pool.addFile(makeFile(QStringLiteral("after.bin"), 12000000));
    PoolLog log(&pool);

    pool.start();
    // A file that fails ends the whole pass, and the completion then counts as cancelled.
    QTRY_COMPARE_WITH_TIMEOUT(log.completions, QList<bool> { true }, 30000);
    QCOMPARE(log.errors.size(), 1);
    QCOMPARE(log.errors.at(0).first, badPath);
    QCOMPARE(log.errors.at(0).second, message);
    QTRY_VERIFY(pool.isIdle());
    QCOMPARE(log.completions.count(), 1);
    // How many readable files finish before the error depends on timing, so only the upper bound
    // is certain: three paths, of which the bad one has no digest.
    QVERIFY(log.digests.size() < 3);
}

void TestMd5TaskPool::destroyingARunningPoolEndsItsThreads()
{
    // Held by pointer so that the test can choose the moment of destruction.
    auto pool = std::make_unique<Md5TaskPool>();
    pool->setMaxRunning(2);
    for (int i = 0; i < 4; ++i)
        pool->addFile(makeFile(QStringLiteral("destroy %1.bin").arg(i), 25000000));
    QSignalSpy completed(pool.get(), &Md5TaskPool::completed);
    pool->start();
    // Progress above 0 shows that a worker has begun to read, so the pool is destroyed after real
    // work has started.
    QTRY_VERIFY(pool->progress() > 0.0f);
    // A worker destroyed under its running thread would abort the process.
    pool.reset();
    // The spy outlives the pool, so this also covers a completion emitted from within the
    // destructor.
    QCOMPARE(completed.count(), 0);
}

void TestMd5TaskPool::chunkDigestsComeFromTheSameRead_data()
{
    QTest::addColumn<qint64>("chunkSize");
    QTest::addColumn<qint64>("fileSize");

    // A file of one chunk or less is hashed once: its chunk digest is its
    // own, and the first chunk's of a longer file is read off the file's.
    QTest::newRow("empty file") << qint64(4096) << qint64(0);
    QTest::newRow("one byte") << qint64(4096) << qint64(1);
    QTest::newRow("one short chunk") << qint64(4096) << qint64(4095);
    QTest::newRow("exactly one chunk") << qint64(4096) << qint64(4096);
    QTest::newRow("a chunk and a byte") << qint64(4096) << qint64(4097);
    QTest::newRow("two chunks and a byte") << qint64(4096) << qint64(8193);
    // Chunks that straddle the worker's blocks, and that end with them.
    constexpr qint64 block = FileDigester::blockSize;
    // 10000001 is 3 * 3000001 + 999998: three full chunks and a short fourth.
    QTest::newRow("chunks across blocks") << qint64(3000001) << qint64(10000001);
    QTest::newRow("chunk of one block") << block << 2 * block + 1;
    // Two full chunks and a third of 1000000 bytes.
    QTest::newRow("chunk larger than a block") << qint64(12000000) << qint64(25000000);
}

void TestMd5TaskPool::chunkDigestsComeFromTheSameRead()
{
    QFETCH(qint64, chunkSize);
    QFETCH(qint64, fileSize);

    const QString path = m_dir.filePath(QStringLiteral("chunked-%1-%2").arg(chunkSize).arg(fileSize));
    const QByteArray content = patternBytes(fileSize, 7);
    QVERIFY(writeFile(path, content));
    QByteArray expected;
    // Builds the expected value as raw digests of 16 bytes each, joined in file order. For 8193
    // bytes in chunks of 4096, at takes the values 0, 4096 and 8192, which makes 48 bytes, the
    // last digest covering a single byte. An empty file gives no digests at all.
    for (qint64 at = 0; at < fileSize; at += chunkSize)
        expected += QByteArray::fromHex(referenceMd5(content.mid(int(at), int(chunkSize))).toLatin1());

    Md5TaskPool pool;
    pool.setChunkSize(chunkSize);
    pool.addFile(path);
    QByteArray digests;
    qint64 reportedSize = 0;
    bool beforeFileDigest = false;
    QString fileDigest;
    connect(&pool, &Md5TaskPool::chunkDigestsComputed, this,
            [&](const QString &file, qint64 size, const QByteArray &reported) {
                // On a mismatch this returns from the lambda only; reportedSize then stays 0 and
                // the checks at the end fail too.
                QCOMPARE(file, path);
                reportedSize = size;
                digests = reported;
            });
    connect(&pool, &Md5TaskPool::md5Computed, this, [&](const QString &, const QString &md5) {
        // A size other than 0 shows that the chunk digests came first. The digests themselves
        // can't show it, being empty for an empty file.
        beforeFileDigest = reportedSize != 0;
        fileDigest = md5;
    });
    QSignalSpy completed(&pool, &Md5TaskPool::completed);
    pool.start();
    // wait() notices only signals emitted while it runs, so this relies on the completion arriving
    // through the event loop and not from within start().
    QVERIFY(completed.wait(30000));
    // The size that comes with the digests is the chunk size, not the length of the file.
    QCOMPARE(reportedSize, chunkSize);
    QVERIFY(beforeFileDigest);
    QCOMPARE(digests.toHex(), expected.toHex());
    QCOMPARE(fileDigest, referenceMd5(content));
}

QTEST_GUILESS_MAIN(TestMd5TaskPool)
#include "tst_md5taskpool.moc"
