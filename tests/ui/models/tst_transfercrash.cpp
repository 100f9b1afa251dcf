#include "md5/md5.h"
#include "serverprocess.h"
#include "testenvironment.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>

namespace {

constexpr qint64 kFileSize = 64 * 1024 * 1024;
constexpr int kChunkSize = 256 * 1024;

} // namespace

// A client killed in the middle of an upload loses nothing: started again,
// it finds its transfer in the kept list, resumes where the service stands
// and delivers the file intact. That holds from the moment the service has
// named the upload, although the list delays the writes of lesser changes.
class TestTransferCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedMidUploadResumes_data();
    void killedMidUploadResumes();

private:
    QStringList arguments(const QString &list) const;
    qint64 received() { return m_server.bytesReceived(QStringLiteral("uploader/upload")); }

    TestEnvironment m_environment;
    ServerProcess m_server;
    QString m_file;
    QString m_digest;
};

void TestTransferCrash::initTestCase()
{
    QVERIFY(m_environment.isValid());
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY(m_server.setAccount(QStringLiteral("demo@mirabold.test"), { { QStringLiteral("plan_id"), 10 } }));

    m_file = m_environment.home() + QStringLiteral("/big.bin");
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray block = QCryptographicHash::hash("seed", QCryptographicHash::Sha512);
    while (block.size() < 1024 * 1024)
        block += QCryptographicHash::hash(block.right(64), QCryptographicHash::Sha512);
    for (qint64 written = 0; written < kFileSize; written += 1024 * 1024) {
        block[0] = char(written >> 20); // no two megabytes alike
        QCOMPARE(file.write(block.left(1024 * 1024)), qint64(1024 * 1024));
    }
    file.close();
    m_digest = mirabold::md5::md5OfFile(m_file);
}

QStringList TestTransferCrash::arguments(const QString &list) const
{
    return { QStringLiteral("--data-dir"),   m_environment.dataDirectory(),
             QStringLiteral("--api-host"),   m_server.apiHost(),
             QStringLiteral("--ca-file"),    m_server.caFile(),
             QStringLiteral("--file"),       m_file,
             QStringLiteral("--chunk-size"), QString::number(kChunkSize),
             QStringLiteral("--list"),       list };
}

void TestTransferCrash::killedMidUploadResumes_data()
{
    QTest::addColumn<bool>("halfway");
    QTest::newRow("halfway through the file") << true;
    QTest::newRow("as soon as the upload id is known") << false;
}

void TestTransferCrash::killedMidUploadResumes()
{
    QFETCH(bool, halfway);
    const QString list = m_environment.home() + QStringLiteral("/%1.cache").arg(QTest::currentDataTag());
    QVERIFY(m_server.resetStats());
    const int deliveriesBefore = m_server.deliveries().size();
    // A short pause per chunk gives the test time to kill the client halfway.
    QVERIFY(m_server.armFault(QStringLiteral("uploader/upload"), QStringLiteral("stall"), 100000,
                              { { QStringLiteral("ms"), 15 } }));
    QProcess first;
    first.setProcessEnvironment(m_environment.processEnvironment());
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(TRANSFER_DRIVER), arguments(list));
    QVERIFY(first.waitForStarted());
    QByteArray firstOutput;
    QVERIFY(QTest::qWaitFor(
        [&] {
            firstOutput += first.readAllStandardOutput();
            const bool reached = halfway ? received() >= kFileSize / 2 : firstOutput.contains("upload id ");
            return reached || first.state() != QProcess::Running;
        },
        120000));
    QVERIFY(first.state() == QProcess::Running);
    first.kill(); // SIGKILL: no quit path runs
    QVERIFY(first.waitForFinished());
    firstOutput += first.readAllStandardOutput();
    QVERIFY(firstOutput.contains("added"));
    const qint64 sentBefore = received();
    QVERIFY2(sentBefore < kFileSize, "killed too late");
    QCOMPARE(m_server.deliveries().size(), deliveriesBefore);

    QVERIFY(m_server.clearFaults());
    QVERIFY(m_server.resetStats());
    QProcess second;
    second.setProcessEnvironment(m_environment.processEnvironment());
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(TRANSFER_DRIVER), arguments(list));
    QVERIFY(second.waitForFinished(120000));
    const QByteArray output = second.readAllStandardOutput();
    QVERIFY2(second.exitCode() == 0, output.constData());
    // Back from the kept list, running again, on the upload it had begun.
    QVERIFY2(output.contains("restored 1 interrupted 1"), output.constData());
    if (!halfway) {
        const int at = firstOutput.indexOf("upload id ");
        const QByteArray uploadId = firstOutput.mid(at + 10, firstOutput.indexOf('\n', at) - at - 10);
        QVERIFY2(!uploadId.isEmpty(), firstOutput.constData());
        QVERIFY2(output.contains("upload id " + uploadId + '\n'), output.constData());
    }

    // Resumed from the service's state: only what was missing went again,
    // give or take the chunk that was on its way.
    const qint64 sentAfter = received();
    qInfo("bytes sent before the kill %lld, after the restart %lld, file %lld", sentBefore, sentAfter, kFileSize);
    QVERIFY2(sentAfter <= kFileSize - sentBefore + 4 * kChunkSize,
             qPrintable(QStringLiteral("before %1, after %2").arg(sentBefore).arg(sentAfter)));
    if (halfway)
        QVERIFY(sentAfter < kFileSize * 6 / 10);

    const QJsonArray deliveries = m_server.deliveries();
    QCOMPARE(deliveries.size(), deliveriesBefore + 1);
    const QJsonArray files = deliveries.last().toObject().value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).toObject().value(QStringLiteral("stored_md5")).toString(), m_digest);
}

QTEST_GUILESS_MAIN(TestTransferCrash)
#include "tst_transfercrash.moc"
