#include "md5/filedigester.h"
#include "md5/md5helper.h"

#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

using mirabold::md5::FileDigester;
using mirabold::md5::MD5Helper;

namespace {

struct Report
{
    QString path;
    QString md5;
    bool cancelled;
};

// Collects a worker's reports on the test's thread, where the pool would
// receive them, rather than on the worker's thread.
struct Recorder
{
    explicit Recorder(MD5Helper *helper)
    {
        QObject::connect(helper, &MD5Helper::operationFinished, &context,
                         [this](const QString &path, const QString &md5, bool cancelled) {
                             finished.append({ path, md5, cancelled });
                         });
        QObject::connect(helper, &MD5Helper::errorOccured, &context,
                         [this](const QString &message) { errors.append(message); });
    }

    QObject context;
    QList<Report> finished;
    QStringList errors;
};

} // namespace

class TestMD5Helper : public QObject
{
    Q_OBJECT

private slots:
    void digestProgressAndRerun();
    void emptyFileCountsAsNoProgress();
    void abortWhileReadingReportsCancelled();
    void unreadableFileReportsError_data();
    void unreadableFileReportsError();

private:
    QTemporaryDir m_dir;
};

void TestMD5Helper::digestProgressAndRerun()
{
    // Three reads of the worker's block, the last one short.
    const QByteArray content = patternBytes(2 * FileDigester::blockSize + 1);
    const QString path = m_dir.filePath(QStringLiteral("three blocks.bin"));
    QVERIFY(writeFile(path, content));

    MD5Helper helper(path);
    QCOMPARE(helper.progress(), 0.0f);
    Recorder recorder(&helper);

    for (int run = 1; run <= 2; ++run) {
        helper.startComputeMD5();
        QTRY_COMPARE(recorder.finished.count(), run);
        const Report report = recorder.finished.last();
        QCOMPARE(report.path, path);
        QCOMPARE(report.md5, referenceMd5(content));
        QCOMPARE(report.cancelled, false);
        QCOMPARE(helper.progress(), 1.0f);
        QVERIFY(helper.wait(10000));
    }
    QVERIFY(recorder.errors.isEmpty());
}

void TestMD5Helper::emptyFileCountsAsNoProgress()
{
    const QString path = m_dir.filePath(QStringLiteral("empty.bin"));
    QVERIFY(writeFile(path, QByteArray()));

    MD5Helper helper(path);
    Recorder recorder(&helper);
    helper.startComputeMD5();
    QTRY_COMPARE(recorder.finished.count(), 1);
    QCOMPARE(recorder.finished.at(0).md5, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(recorder.finished.at(0).cancelled, false);
    QCOMPARE(helper.progress(), 0.0f);
}

void TestMD5Helper::abortWhileReadingReportsCancelled()
{
    Fifo fifo(m_dir.filePath(QStringLiteral("pipe")));
    QVERIFY(fifo.isOpen());

    MD5Helper helper(fifo.path());
    Recorder recorder(&helper);
    helper.startComputeMD5();
    // More than the pipe holds: once fed, the worker is inside its read.
    QVERIFY(fifo.feed(patternBytes(256 * 1024)));
    helper.abort();
    // The read now returns its last bytes and end of file; the worker has
    // everything it needs for a digest and must still report cancelled.
    fifo.close();

    QVERIFY(helper.wait(10000));
    QTRY_COMPARE(recorder.finished.count(), 1);
    QCOMPARE(recorder.finished.at(0).path, fifo.path());
    QCOMPARE(recorder.finished.at(0).md5, QString());
    QCOMPARE(recorder.finished.at(0).cancelled, true);
}

void TestMD5Helper::unreadableFileReportsError_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("missing.bin"))
                             << QStringLiteral("Can't open file to compute MD5");
    // Opens fine, but reading at offset 0 fails (unmapped address): a
    // digest of the bytes before a failed read would be a wrong digest.
    QTest::newRow("read fails") << QStringLiteral("/proc/self/mem") << QStringLiteral("Can't read file to compute MD5");
}

void TestMD5Helper::unreadableFileReportsError()
{
    QFETCH(QString, path);
    QFETCH(QString, message);

    MD5Helper helper(path);
    Recorder recorder(&helper);
    helper.startComputeMD5();
    QVERIFY(helper.wait(10000));
    QTRY_COMPARE(recorder.errors, QStringList { message });
    QCoreApplication::processEvents();
    QCOMPARE(recorder.finished.count(), 0);
}

QTEST_GUILESS_MAIN(TestMD5Helper)
#include "tst_md5helper.moc"
