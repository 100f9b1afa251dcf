#include "answercuttingrelay.h"
#include "clientfixture.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/uploading/filesuploader.h"
#include "core/miraboldservice.h"
#include "core/network/httpreplaymonitor.h"
#include "core/records/transferfile.h"
#include "md5/md5.h"
#include "md5/md5taskpool.h"
#include "serverprocess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <signal.h>

using mirabold::core::MiraboldService;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::api::uploading::FilesUploader;
using mirabold::core::network::HttpReplayMonitor;
using mirabold::core::records::TransferFile;

namespace {

constexpr qint64 kChunk = 65536;
// Body bytes of a chunk request beyond the chunk itself (boundaries, fields).
constexpr qint64 kRequestOverhead = 1024;
constexpr int kWatchdogMs = 2000;
const QString kUploadEndpoint = QStringLiteral("uploader/upload");
const QString kStateEndpoint = QStringLiteral("uploader/get_state");
const QString kDeleteEndpoint = QStringLiteral("uploader/delete_files");
// Not a fault of the server: a relay in front of it loses the answer.
const QString kLostAnswer = QStringLiteral("answer lost");

struct LocalFile
{
    QString path;
    qint64 size;
    QString md5;
};

// What the owner saw of one run.
struct Outcome
{
    bool finished = false;
    QString uploadId;
    QStringList errors;
    qint64 lastTotal = -1;
    float lastFraction = -1;
};

enum class Errors { Never, Some, Either };
// The transfer's files: as listed, so that the first chunk is the only
// chunk of a file; the largest first, so that faults meet chunks in the
// middle of a file; or the largest alone.
enum class Layout { AsListed, LargeFirst, OneFile };

} // namespace

Q_DECLARE_METATYPE(Errors)
Q_DECLARE_METATYPE(Layout)

// Plays the transfer that owns the uploader: starts it, stops it on every
// reported error and starts it again a moment later, as the stall watchdog
// does; then checks on the server that every stored file is the local one.
class TestFilesUploader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void endsIntact_data();
    void endsIntact();
    void givesUp_data();
    void givesUp();
    void takesChunkDigestsFromTheDigestPass_data();
    void takesChunkDigestsFromTheDigestPass();
    void resumesAfterStop();
    void resumesAfterKill();

private:
    // The files of a transfer, ids in list order.
    std::vector<std::unique_ptr<TransferFile>> transferFiles(const QList<LocalFile> &files) const;
    static QList<TransferFile *> pointers(const std::vector<std::unique_ptr<TransferFile>> &files);
    Outcome runAsOwner(FilesUploader &uploader, int maxRestarts);
    void verifyIntact(const QString &uploadId, const QList<LocalFile> &files);
    LocalFile makeFile(const QString &name, qint64 size);

    QTemporaryDir m_dir;
    ClientFixture m_fixture;
    ServerProcess &m_server = m_fixture.server();
    QList<LocalFile> m_files; // empty, chunk - 1, two chunks, several chunks and a remainder
    LocalFile m_large;
};

void TestFilesUploader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_fixture.setUp(&error, kChunk), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
    HttpReplayMonitor::setWatchdogInterval(kWatchdogMs);

    m_files = { makeFile(QStringLiteral("empty.bin"), 0), makeFile(QStringLiteral("short.bin"), kChunk - 1),
                makeFile(QStringLiteral("two.bin"), 2 * kChunk),
                makeFile(QStringLiteral("several.bin"), 3 * kChunk + 12345) };
    m_large = makeFile(QStringLiteral("large.bin"), 128 * kChunk + 777);
}

void TestFilesUploader::init()
{
    QVERIFY(m_server.clearFaults());
    QVERIFY(m_server.resetStats());
}

LocalFile TestFilesUploader::makeFile(const QString &name, qint64 size)
{
    const QString path = m_dir.filePath(name);
    if (!ClientFixture::writeRandomFile(path, size, quint32(size)))
        return {};
    return { path, size, mirabold::md5::md5OfFile(path) };
}

std::vector<std::unique_ptr<TransferFile>> TestFilesUploader::transferFiles(const QList<LocalFile> &files) const
{
    std::vector<std::unique_ptr<TransferFile>> records;
    for (const LocalFile &file : files) {
        records.push_back(std::make_unique<TransferFile>(file.path, QString()));
        records.back()->setId(int(records.size()) - 1);
        records.back()->setMd5(file.md5);
    }
    return records;
}

QList<TransferFile *> TestFilesUploader::pointers(const std::vector<std::unique_ptr<TransferFile>> &files)
{
    QList<TransferFile *> list;
    for (const auto &file : files)
        list.append(file.get());
    return list;
}

Outcome TestFilesUploader::runAsOwner(FilesUploader &uploader, int maxRestarts)
{
    Outcome outcome;
    QObject context;
    QTimer restart;
    restart.setSingleShot(true);
    restart.setInterval(50);
    connect(&restart, &QTimer::timeout, &context, [&] { uploader.start(); });
    connect(&uploader, &FilesUploader::uploadingError, &context, [&](AbstractApiCommandResult *result) {
        outcome.errors << result->errorText();
        uploader.stop();
        if (outcome.errors.size() <= maxRestarts)
            restart.start();
    });
    connect(&uploader, &FilesUploader::uploadingFinished, &context, [&](const QString &id) {
        outcome.finished = true;
        outcome.uploadId = id;
    });
    connect(&uploader, &FilesUploader::uploadingReport, &context, [&](qint64, qint64 total, float fraction) {
        outcome.lastTotal = total;
        outcome.lastFraction = fraction;
    });
    // A real event loop: the transport hands the body over in small pieces
    // through this thread, and qWaitFor would sleep between them.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, [&] {
        outcome.errors << QStringLiteral("timed out");
        loop.quit();
    });
    connect(&uploader, &FilesUploader::uploadingFinished, &loop, &QEventLoop::quit);
    connect(&uploader, &FilesUploader::uploadingError, &loop, [&] {
        if (outcome.errors.size() > maxRestarts)
            loop.quit();
    });
    deadline.start(120000);
    uploader.start();
    if (!outcome.finished && outcome.errors.size() <= maxRestarts)
        loop.exec();
    return outcome;
}

void TestFilesUploader::verifyIntact(const QString &uploadId, const QList<LocalFile> &files)
{
    const QJsonArray stored = m_server.storedFiles(uploadId);
    QCOMPARE(stored.size(), files.size());
    for (const QJsonValue &value : stored) {
        const QJsonObject entry = value.toObject();
        const int id = entry.value(QStringLiteral("file_id")).toInt(-1);
        QVERIFY(id >= 0 && id < files.size());
        const LocalFile &local = files.at(id);
        QVERIFY2(entry.value(QStringLiteral("is_finished")).toBool(), qPrintable(local.path));
        QCOMPARE(entry.value(QStringLiteral("stored_size")).toVariant().toLongLong(), local.size);
        QCOMPARE(entry.value(QStringLiteral("stored_md5")).toString(), local.md5);
        QCOMPARE(entry.value(QStringLiteral("calculated_md5")).toString(), local.md5);
    }
}

void TestFilesUploader::endsIntact_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<QJsonObject>("options");
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<Errors>("errors");

    const QJsonObject none;
    const QJsonObject applied { { QStringLiteral("apply"), true } };
    const QString upload = kUploadEndpoint;
    const QString state = kStateEndpoint;
    QTest::newRow("no fault") << QString() << QString() << 0 << none << Layout::AsListed << Errors::Never;
    QTest::newRow("busy") << upload << "busy" << 3 << none << Layout::LargeFirst << Errors::Never;
    QTest::newRow("busy after storing") << upload << "busy" << 3 << applied << Layout::LargeFirst << Errors::Never;
    QTest::newRow("chunk error") << upload << "error" << 3 << none << Layout::LargeFirst << Errors::Never;
    // The answer is lost, the chunk stored: sending it again makes a
    // stored file longer than it should be, the digest shows it.
    QTest::newRow("chunk error after storing")
        << upload << "error" << 2 << applied << Layout::LargeFirst << Errors::Never;
    // ... and for the last chunk of a file the service answers 1518.
    QTest::newRow("last chunk stored, answer lost")
        << upload << "error" << 1 << applied << Layout::AsListed << Errors::Never;
    QTest::newRow("empty answer") << upload << "empty" << 2 << none << Layout::LargeFirst << Errors::Never;
    QTest::newRow("empty answer after storing")
        << upload << "empty" << 2 << applied << Layout::LargeFirst << Errors::Never;
    QTest::newRow("invalid xml") << upload << "invalid_xml" << 2 << none << Layout::LargeFirst << Errors::Never;
    QTest::newRow("status 0") << upload << "status_zero" << 2 << none << Layout::AsListed << Errors::Never;
    // A cut connection is an error the owner's restart gets over.
    // A chunk cut off is not sent again blindly: the state says what arrived.
    QTest::newRow("dropped mid-body") << upload << "drop" << 2 << none << Layout::LargeFirst << Errors::Never;
    QTest::newRow("dropped mid-body again and again")
        << upload << "drop" << 4 << none << Layout::LargeFirst << Errors::Never;
    // The service stored a chunk sent on a kept connection, and the
    // connection was cut before the first byte of its answer.
    QTest::newRow("answer lost on a kept connection")
        << upload << kLostAnswer << 1 << none << Layout::LargeFirst << Errors::Never;
    // A chunk that timed out is looked up on the service like one cut off.
    QTest::newRow("chunk stalls past the watchdog")
        << upload << "stall" << 1 << QJsonObject { { QStringLiteral("ms"), 2 * kWatchdogMs + 500 } }
        << Layout::LargeFirst << Errors::Never;
    QTest::newRow("state fetch stalls past the watchdog")
        << state << "stall" << 1 << QJsonObject { { QStringLiteral("ms"), 2 * kWatchdogMs + 500 } } << Layout::AsListed
        << Errors::Some;
    QTest::newRow("state fetch invalid xml") << state << "invalid_xml" << 1 << none << Layout::AsListed << Errors::Some;
    QTest::newRow("init refused") << QStringLiteral("uploader/init") << "error" << 1 << none << Layout::AsListed
                                  << Errors::Some;
    QTest::newRow("still storing the next chunk")
        << state << "now_storing" << 3 << none << Layout::LargeFirst << Errors::Never;
    QTest::newRow("storing an unexpected chunk")
        << state << "now_storing" << 1 << QJsonObject { { QStringLiteral("chunk"), 7 } } << Layout::LargeFirst
        << Errors::Never;
    QTest::newRow("stored corrupt") << upload << "corrupt" << 1 << none << Layout::LargeFirst << Errors::Never;
    // Corrupt and complete at once: the upload must not count as finished.
    QTest::newRow("one file stored corrupt") << upload << "corrupt" << 1 << none << Layout::OneFile << Errors::Never;
    QTest::newRow("service forgets its state")
        << upload << "forget" << 3 << none << Layout::LargeFirst << Errors::Never;
    QTest::newRow("service forgets before a fetch")
        << state << "forget" << 2 << none << Layout::LargeFirst << Errors::Never;
}

void TestFilesUploader::endsIntact()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, kind);
    QFETCH(int, count);
    QFETCH(QJsonObject, options);
    QFETCH(Layout, layout);
    QFETCH(Errors, errors);

    QList<LocalFile> files = m_files;
    if (layout == Layout::LargeFirst)
        std::reverse(files.begin(), files.end());
    else if (layout == Layout::OneFile)
        files = { m_files.last() };
    AnswerCuttingRelay relay;
    const bool relayed = kind == kLostAnswer;
    // Back to the server itself for the next rows, also when this one fails.
    struct DirectAgain
    {
        ServerProcess *server;
        ~DirectAgain()
        {
            if (server)
                ClientFixture::logIn(server->apiHost(), nullptr);
        }
    } directAgain { relayed ? &m_server : nullptr };
    if (relayed) {
        QVERIFY(relay.listen(quint16(m_server.httpsPort())));
        QString error;
        QVERIFY2(ClientFixture::logIn(relay.apiHost(), &error), qPrintable(error));
        relay.cutNextAnswer(kChunk);
    } else if (!kind.isEmpty()) {
        QVERIFY(m_server.armFault(endpoint, kind, count, options));
    }

    const auto records = transferFiles(files);
    FilesUploader uploader(pointers(records), QString());
    uploader.setRetryPause(10);
    const Outcome outcome = runAsOwner(uploader, 5);

    QVERIFY2(outcome.finished, qPrintable(outcome.errors.join(QStringLiteral("; "))));
    if (errors == Errors::Never)
        QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.errors.join(QStringLiteral("; "))));
    else if (errors == Errors::Some)
        QVERIFY(!outcome.errors.isEmpty());
    QCOMPARE(outcome.uploadId, uploader.uploadId());
    QVERIFY(!uploader.isRunning());
    verifyIntact(outcome.uploadId, files);

    // The last report covers everything.
    qint64 total = 0;
    for (const LocalFile &file : qAsConst(files))
        total += file.size;
    QCOMPARE(outcome.lastTotal, total);
    QCOMPARE(outcome.lastFraction, 1.0f);
    for (const auto &record : records) {
        QCOMPARE(record->uploadedBytes(), record->size());
        QCOMPARE(record->inFlightBytes(), qint64(0));
    }

    if (relayed) {
        // Nothing stored twice, so nothing to delete, and at most one chunk
        // went again.
        QCOMPARE(relay.cuts(), 1);
        QCOMPARE(m_server.requestCount(kDeleteEndpoint), qint64(0));
        qint64 chunks = 0;
        for (const LocalFile &file : qAsConst(files))
            chunks += (file.size + kChunk - 1) / kChunk;
        const qint64 requests = m_server.requestCount(kUploadEndpoint);
        QVERIFY2(requests <= chunks + 1, qPrintable(QStringLiteral("%1 chunk requests").arg(requests)));
        const qint64 bytes = m_server.bytesReceived(kUploadEndpoint);
        QVERIFY2(bytes <= total + kChunk + requests * kRequestOverhead,
                 qPrintable(QStringLiteral("%1 bytes for %2").arg(bytes).arg(total)));
    }
}

void TestFilesUploader::givesUp_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("maxUploads");
    QTest::addColumn<int>("maxFetches");

    // Limits below: 3 refusals, 4 waits, 2 resends; the file has 4 chunks.
    QTest::newRow("chunk refused forever") << kUploadEndpoint << "error" << 3 << 1;
    QTest::newRow("busy forever") << kUploadEndpoint << "busy" << 3 << 3;
    QTest::newRow("cut off forever") << kUploadEndpoint << "drop" << 3 << 3;
    QTest::newRow("still storing forever") << kStateEndpoint << "now_storing" << 0 << 4;
    QTest::newRow("stored corrupt every time") << kUploadEndpoint << "corrupt" << 3 * 4 << 3 * 2;
}

void TestFilesUploader::givesUp()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, kind);
    QFETCH(int, maxUploads);
    QFETCH(int, maxFetches);

    QVERIFY(m_server.armFault(endpoint, kind, 100000));
    const QList<LocalFile> files { m_files.last() };
    const auto records = transferFiles(files);
    FilesUploader uploader(pointers(records), QString());
    uploader.setRetryLimit(3);
    uploader.setWaitLimit(4);
    uploader.setResendLimit(2);
    uploader.setRetryPause(20);
    QSignalSpy failed(&uploader, &FilesUploader::uploadingError);
    QSignalSpy finished(&uploader, &FilesUploader::uploadingFinished);
    uploader.start();
    QVERIFY(failed.wait(60000));
    QVERIFY(!uploader.isRunning());

    const qint64 uploads = m_server.requestCount(kUploadEndpoint);
    const qint64 fetches = m_server.requestCount(kStateEndpoint);
    QVERIFY2(uploads <= maxUploads, qPrintable(QString::number(uploads)));
    QVERIFY2(fetches <= maxFetches, qPrintable(QString::number(fetches)));
    // Stopped for good: nothing more goes out until the owner starts it again.
    QTRY_VERIFY(uploader.isIdle());
    QCOMPARE(m_server.requestCount(kUploadEndpoint), uploads);
    QCOMPARE(m_server.requestCount(kStateEndpoint), fetches);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(finished.count(), 0);
}

void TestFilesUploader::takesChunkDigestsFromTheDigestPass_data()
{
    QTest::addColumn<bool>("stale");
    QTest::newRow("digests of the file as sent") << false;
    // The file changed after its digest pass: one refusal, then the chunks
    // are hashed from what is read.
    QTest::newRow("digests of an older file") << true;
}

void TestFilesUploader::takesChunkDigestsFromTheDigestPass()
{
    QFETCH(bool, stale);
    const QList<LocalFile> files = { m_files.last() };
    const auto records = transferFiles(files);

    mirabold::md5::Md5TaskPool pool;
    pool.setChunkSize(kChunk);
    pool.addFile(files.first().path);
    connect(&pool, &mirabold::md5::Md5TaskPool::chunkDigestsComputed, this,
            [&](const QString &, qint64 chunkSize, const QByteArray &digests) {
                records.front()->setChunkDigests(chunkSize, stale ? QByteArray(digests.size(), '\x5a') : digests);
            });
    QSignalSpy completed(&pool, &mirabold::md5::Md5TaskPool::completed);
    pool.start();
    QVERIFY(completed.wait(30000));

    FilesUploader uploader(pointers(records), QString());
    uploader.setRetryPause(10);
    const Outcome outcome = runAsOwner(uploader, 0);
    QVERIFY2(outcome.finished, qPrintable(outcome.errors.join(QStringLiteral("; "))));
    verifyIntact(outcome.uploadId, files);
    const qint64 chunks = (files.first().size + kChunk - 1) / kChunk;
    QCOMPARE(m_server.requestCount(kUploadEndpoint), chunks + (stale ? 1 : 0));
}

void TestFilesUploader::resumesAfterStop()
{
    // Stopped in the middle of the third chunk's body, started again.
    const QList<LocalFile> files { m_large };
    const auto records = transferFiles(files);
    FilesUploader uploader(pointers(records), QString());
    QObject context;
    QList<int> chunkRequests;
    bool stopped = false;
    connect(MiraboldService::instance(), &MiraboldService::apiUploadProgress, &context,
            [&](int id, qint64 sent, qint64 total) {
                if (total < kChunk || chunkRequests.contains(id))
                    return;
                chunkRequests.append(id);
                if (chunkRequests.size() == 3 && sent < total && !stopped) {
                    stopped = true;
                    uploader.stop();
                    QTimer::singleShot(0, &uploader, &FilesUploader::start);
                }
            });
    const Outcome outcome = runAsOwner(uploader, 0);
    QVERIFY2(outcome.finished, qPrintable(outcome.errors.join(QStringLiteral("; "))));
    QVERIFY(stopped);
    verifyIntact(outcome.uploadId, files);

    // At most the chunk that was cut off went twice.
    const qint64 chunks = (m_large.size + kChunk - 1) / kChunk;
    const qint64 requests = m_server.requestCount(kUploadEndpoint);
    QVERIFY2(requests <= chunks + 1, qPrintable(QString::number(requests)));
    QVERIFY(m_server.bytesReceived(kUploadEndpoint) <= m_large.size + kChunk + requests * kRequestOverhead);
}

void TestFilesUploader::resumesAfterKill()
{
    // A client process killed at a random point of its upload ...
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QStringLiteral(UPLOADDRIVER_PATH),
                 { m_dir.filePath(QStringLiteral("driver")), m_server.apiHost(), m_server.caFile(),
                   QString::number(kChunk), m_large.path, m_large.md5 });
    QVERIFY(driver.waitForStarted());
    QString uploadId;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // (The service's banner may precede it on the same line.)
            const QByteArray line = driver.canReadLine() ? driver.readLine().trimmed() : QByteArray();
            const int at = line.indexOf("upload-id ");
            if (at >= 0)
                uploadId = QString::fromLatin1(line.mid(at + 10));
            return !uploadId.isEmpty() || driver.state() == QProcess::NotRunning;
        },
        30000));
    QVERIFY(!uploadId.isEmpty());
    // A failing kill point can be tried again with MIRABOLD_KILL_POINT=<bytes>.
    qint64 target = qEnvironmentVariable("MIRABOLD_KILL_POINT").toLongLong();
    if (target <= 0)
        target = QRandomGenerator::global()->bounded(int(2 * kChunk), int(m_large.size / 2));
    const QByteArray killPoint = "kill point " + QByteArray::number(target) + " bytes";
    qInfo("%s", killPoint.constData());
    QVERIFY2(QTest::qWaitFor([&] { return m_server.bytesReceived(kUploadEndpoint) >= target; }, 60000),
             killPoint.constData());
    ::kill(pid_t(driver.processId()), SIGKILL);
    QVERIFY(driver.waitForFinished());
    QCOMPARE(driver.exitStatus(), QProcess::CrashExit);

    // ... once the server has taken what reached it ...
    qint64 received = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const qint64 now = m_server.bytesReceived(kUploadEndpoint);
            const bool settled = now == received;
            received = now;
            QTest::qWait(100);
            return settled;
        },
        20000));
    const QJsonObject before = m_server.storedFiles(uploadId).at(0).toObject();
    QVERIFY2(!before.value(QStringLiteral("is_finished")).toBool(), killPoint.constData());
    const qint64 stored = before.value(QStringLiteral("uploaded_bytes")).toVariant().toLongLong();
    QVERIFY2(stored % kChunk == 0, killPoint.constData());
    QVERIFY(m_server.resetStats());

    // ... is resumed by a new uploader built with the stored upload id.
    const QList<LocalFile> files { m_large };
    const auto records = transferFiles(files);
    FilesUploader uploader(pointers(records), uploadId);
    const Outcome outcome = runAsOwner(uploader, 0);
    QVERIFY2(outcome.finished,
             qPrintable(outcome.errors.join(QStringLiteral("; ")) + QLatin1Char(' ') + QLatin1String(killPoint)));
    QCOMPARE(outcome.uploadId, uploadId);
    verifyIntact(uploadId, files);

    // Only what the service did not have went again: no chunk twice.
    const qint64 missing = m_large.size - stored;
    const qint64 requests = m_server.requestCount(kUploadEndpoint);
    QVERIFY2(requests == (missing + kChunk - 1) / kChunk,
             qPrintable(QStringLiteral("%1 chunk requests for %2 missing bytes, %3")
                            .arg(requests)
                            .arg(missing)
                            .arg(QLatin1String(killPoint))));
    const qint64 bytes = m_server.bytesReceived(kUploadEndpoint);
    QVERIFY2(bytes >= missing && bytes <= missing + requests * kRequestOverhead,
             qPrintable(
                 QStringLiteral("%1 bytes for %2 missing, %3").arg(bytes).arg(missing).arg(QLatin1String(killPoint))));
    QCOMPARE(m_server.requestCount(QStringLiteral("uploader/init")), qint64(0));
}

QTEST_GUILESS_MAIN(TestFilesUploader)
#include "tst_filesuploader.moc"
