// mirabold-server's chunked uploader, deliveries, placement and the faults
// the test control can arm, driven over HTTPS like the client does.
#include "apiclient.h"
#include "serverprocess.h"

#include <QtTest>

namespace {
// Chunk size used on the test side. Offsets in the tests are a chunk count times this value.
constexpr int chunk = 4096;
const QString demo = QStringLiteral("demo@mirabold.test");
} // namespace

// The tests share one server process and one logged-in client, and each creates the uploads it
// works on. Deliveries and account counters carry over from test to test, so those checks compare
// with a value read beforehand or look at the last entry.
class TestServerUploads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void chunksAppendAndStateGuidesResume();
    void refusedChunkLeavesFileUnchanged_data();
    void refusedChunkLeavesFileUnchanged();
    void finishedFileRefusesChunks();
    void initNeedsValidDigests();
    void sendOnlyWhenCompleteAndIntact();
    void sendOnPlanWithoutProtection();
    void placementOnceThenCode14();
    void faultKinds_data();
    void faultKinds();
    void faultsCountDown();
    void appliedFaultCarriesRequestOut();
    void droppedChunkIsNotStored();
    void nowStoringAndCorruption();
    void forgettingLosesOnlyMemory();
    void keptStateIsTheStoredState_data();
    void keptStateIsTheStoredState();
    void uploadSurvivesRestart();

private:
    // Declared before the client, which is built on it, so that destruction takes the client
    // first. cleanupTestCase() keeps the same order.
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<ApiClient> m_client;
};

void TestServerUploads::initTestCase()
{
    m_server = std::make_unique<ServerProcess>();
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    m_client = std::make_unique<ApiClient>(*m_server);
    QVERIFY(m_client->login());
}

void TestServerUploads::init()
{
    // Runs before every test function and every data row. A fault left armed by a failed test
    // would otherwise hit the next one, and sendOnPlanWithoutProtection() leaves the account on
    // plan 1.
    QVERIFY(m_server->clearFaults());
    QVERIFY(m_server->setAccount(demo, { { QStringLiteral("plan_id"), 10 } }));
}

void TestServerUploads::cleanupTestCase()
{
    m_client.reset();
    m_server.reset();
}

void TestServerUploads::chunksAppendAndStateGuidesResume()
{
    // 8292 bytes: two full chunks and a last one of 100 bytes. The second file is empty.
    const QByteArray content = randomBytes(2 * chunk + 100, 1);
    const QString uploadId = m_client->initUpload({ content, QByteArray() });
    QCOMPARE(uploadId.size(), 32);

    QList<FileState> state = m_client->state(uploadId);
    QCOMPARE(state.size(), 2);
    QCOMPARE(state[0].fileId, 0);
    QCOMPARE(state[0].uploadedBytes, qint64(0));
    QCOMPARE(state[0].lastStoredChunk, QStringLiteral("0"));
    QCOMPARE(state[0].nowStoring, QString());
    QCOMPARE(state[0].isFinished, QStringLiteral("0"));
    QCOMPARE(state[0].md5, md5Hex(content));
    // An empty file is complete from the start.
    QCOMPARE(state[1].isFinished, QStringLiteral("1"));
    QCOMPARE(state[1].calculatedMd5, md5Hex(QByteArray()));

    // Chunk numbers start at 1 and offsets at 0, so chunk i + 1 carries the bytes from i × 4096.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(m_client->postChunk(uploadId, 0, i + 1, content.mid(i * chunk, chunk)).status(), 1);
    state = m_client->state(uploadId);
    // The client resumes at last stored chunk × chunk size: exactly the stored length.
    QCOMPARE(state[0].lastStoredChunk.toLongLong() * chunk, state[0].uploadedBytes);
    // 8192 of 8292 bytes are there. The calculated digest stays empty until the file is complete.
    QCOMPARE(state[0].uploadedBytes, qint64(2 * chunk));
    QCOMPARE(state[0].calculatedMd5, QString());

    QCOMPARE(m_client->postChunk(uploadId, 0, 3, content.mid(2 * chunk)).status(), 1);
    state = m_client->state(uploadId);
    QCOMPARE(state[0].isFinished, QStringLiteral("1"));
    QCOMPARE(state[0].calculatedMd5, md5Hex(content));
    // The test control reports on the stored bytes themselves, which checks the content
    // independently of the state answer the client sees.
    const QJsonObject stored = m_server->storedFiles(uploadId).at(0).toObject();
    QCOMPARE(stored.value(QStringLiteral("stored_md5")).toString(), md5Hex(content));
    QCOMPARE(stored.value(QStringLiteral("stored_size")).toInt(), content.size());
}

void TestServerUploads::refusedChunkLeavesFileUnchanged_data()
{
    QTest::addColumn<QString>("md5");
    QTest::addColumn<qint64>("chunkSize");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("code");

    // An empty digest or a size of -1 means that the row does not override that field, so each
    // refusal has a single cause.
    QTest::newRow("wrong digest") << md5Hex("other") << qint64(-1) << chunk << 1520;
    QTest::newRow("upper-case digest is the same digest") << QString() << qint64(-1) << chunk << 0;
    QTest::newRow("size field disagrees") << QString() << qint64(chunk - 1) << chunk << 1003;
    // 4096 bytes are still missing when this chunk is sent, so 4097 is one byte past the announced
    // 8192.
    QTest::newRow("beyond the announced size") << QString() << qint64(-1) << chunk + 1 << 1521;
}

void TestServerUploads::refusedChunkLeavesFileUnchanged()
{
    QFETCH(QString, md5);
    QFETCH(qint64, chunkSize);
    QFETCH(int, length);
    QFETCH(int, code);

    const QByteArray content = randomBytes(2 * chunk, 2);
    const QString uploadId = m_client->initUpload({ content });
    QCOMPARE(m_client->postChunk(uploadId, 0, 1, content.left(chunk)).status(), 1);

    // The second half of the content, exactly the 4096 missing bytes. Only the row with a greater
    // length gets padding, a single x.
    QByteArray data = content.mid(chunk);
    if (length > data.size())
        data += QByteArray(length - data.size(), 'x');
    // This digest depends on data built here, so the row cannot hold it and is recognised by its
    // tag instead.
    if (md5.isEmpty() && QByteArray(QTest::currentDataTag()).startsWith("upper"))
        md5 = md5Hex(data).toUpper();
    const ApiAnswer answer = m_client->postChunk(uploadId, 0, 2, data, md5, chunkSize);
    const QJsonObject stored = m_server->storedFiles(uploadId).at(0).toObject();
    // Code 0 marks the row that must be accepted: both halves are stored and the digest is that of
    // the whole content.
    if (code == 0) {
        QCOMPARE(answer.status(), 1);
        QCOMPARE(stored.value(QStringLiteral("stored_md5")).toString(), md5Hex(content));
        return;
    }
    QCOMPARE(answer.status(), 0);
    QCOMPARE(answer.errorCodes(), QList<int> { code });
    // After a refusal everything is as chunk 1 left it: digest, length and last stored chunk. A
    // client that resumes from the state therefore continues at byte 4096.
    QCOMPARE(stored.value(QStringLiteral("stored_md5")).toString(), md5Hex(content.left(chunk)));
    QCOMPARE(stored.value(QStringLiteral("uploaded_bytes")).toInt(), chunk);
    QCOMPARE(m_client->state(uploadId)[0].lastStoredChunk, QStringLiteral("1"));
}

void TestServerUploads::finishedFileRefusesChunks()
{
    const QByteArray content = randomBytes(100, 3);
    const QString uploadId = m_client->initUpload({ content });
    QVERIFY(m_client->uploadAll(uploadId, 0, content, chunk));
    // The 100 bytes fit into chunk 1, so 2 is the next number in order. The refusal comes from the
    // file being complete.
    const ApiAnswer again = m_client->postChunk(uploadId, 0, 2, content);
    QCOMPARE(again.errorCodes(), QList<int> { 1518 });
    QCOMPARE(m_server->storedFiles(uploadId).at(0).toObject().value(QStringLiteral("stored_size")).toInt(), 100);

    // Someone else's upload id is simply unknown.
    ApiClient other(*m_server);
    QVERIFY(other.login());
    QCOMPARE(other.postChunk(QStringLiteral("0123456789abcdef0123456789abcdef"), 0, 1, content).errorCodes(),
             QList<int> { 1004 });
}

void TestServerUploads::initNeedsValidDigests()
{
    // A file announced without a digest could never be found intact.
    const ApiAnswer answer = m_client->post(QStringLiteral("uploader/init"),
                                            { { QStringLiteral("files[0][md5]"), QString() },
                                              { QStringLiteral("files[0][name]"), QStringLiteral("a b.txt") },
                                              { QStringLiteral("files[0][size]"), QStringLiteral("0") },
                                              { QStringLiteral("number_of_files"), QStringLiteral("1") },
                                              { QStringLiteral("total_size"), QStringLiteral("0") } });
    // The announced size is 0, so no chunk would ever be needed, and still the missing digest
    // alone gets the upload refused.
    QCOMPARE(answer.errorCodes(), QList<int> { 1003 });
    // The code does not say which file is meant, so the message has to carry its name.
    QVERIFY(answer.errorMessages().constFirst().contains(QStringLiteral("a b.txt")));
}

void TestServerUploads::sendOnlyWhenCompleteAndIntact()
{
    const QByteArray first = randomBytes(chunk + 10, 4);
    const QByteArray second = randomBytes(10, 5);
    const QString uploadId = m_client->initUpload({ first, second });
    // Other tests may have sent something on the same server, so deliveries and used sends are
    // checked as differences from here.
    const int deliveriesBefore = m_server->deliveries().size();
    const QString sendsBefore = m_client->get(QStringLiteral("common/get_account")).value(QStringLiteral("sends_used"));
    // All calls post the same fields. What changes the answer between them is the state of the
    // upload alone.
    auto send = [&] {
        return m_client->post(QStringLiteral("exchange/send"),
                              { { QStringLiteral("description[0]"), QStringLiteral("Ünïcode notes") },
                                { QStringLiteral("description[1]"), QString() },
                                { QStringLiteral("downloads_limit"), QStringLiteral("3") },
                                { QStringLiteral("message"), QStringLiteral("Here & there") },
                                { QStringLiteral("password"), QStringLiteral("s3cret") },
                                { QStringLiteral("recipients"), QStringLiteral("a@example.com; b@example.org") },
                                { QStringLiteral("subject"), QStringLiteral("Files") },
                                { QStringLiteral("upload_id"), uploadId } });
    };

    QVERIFY(m_client->uploadAll(uploadId, 0, first, chunk));
    // File 0 is complete but file 1 has no bytes yet, which gives 1522.
    QCOMPARE(send().errorCodes(), QList<int> { 1522 });

    QVERIFY(m_client->uploadAll(uploadId, 1, second, chunk));
    // Corrupted only after both files are complete. Otherwise the send would be refused as
    // incomplete and the digest comparison behind 1524 would not be reached.
    QVERIFY(m_server->corruptFile(uploadId, 0));
    QList<FileState> state = m_client->state(uploadId);
    QVERIFY(state[0].calculatedMd5 != state[0].md5);
    QCOMPARE(send().errorCodes(), QList<int> { 1524 });
    QCOMPARE(m_server->deliveries().size(), deliveriesBefore);

    // The client drops the broken file (naming only the file, as it does)
    // and sends it again.
    QCOMPARE(
        m_client
            ->post(QStringLiteral("uploader/delete_files"), { { QStringLiteral("file_ids[0]"), QStringLiteral("0") } })
            .status(),
        1);
    // The deleted file keeps its place in the upload and falls back to zero bytes, while file 1
    // stays complete. Only file 0 has to be sent again.
    state = m_client->state(uploadId);
    QCOMPARE(state[0].uploadedBytes, qint64(0));
    QCOMPARE(state[0].isFinished, QStringLiteral("0"));
    QCOMPARE(state[1].isFinished, QStringLiteral("1"));
    QVERIFY(m_client->uploadAll(uploadId, 0, first, chunk));

    QCOMPARE(send().status(), 1);
    // A repeated send (an answer got lost) delivers nothing twice.
    QCOMPARE(send().status(), 1);
    const QJsonArray deliveries = m_server->deliveries();
    QCOMPARE(deliveries.size(), deliveriesBefore + 1);
    const QJsonObject delivery = deliveries.last().toObject();
    QCOMPARE(delivery.value(QStringLiteral("upload_id")).toString(), uploadId);
    // The recipients went out as one string separated by a semicolon and a space. They have to
    // arrive as separate, trimmed addresses.
    QCOMPARE(delivery.value(QStringLiteral("recipients")).toArray(),
             (QJsonArray { QStringLiteral("a@example.com"), QStringLiteral("b@example.org") }));
    QCOMPARE(delivery.value(QStringLiteral("subject")).toString(), QStringLiteral("Files"));
    QCOMPARE(delivery.value(QStringLiteral("message")).toString(), QStringLiteral("Here & there"));
    QCOMPARE(delivery.value(QStringLiteral("has_password")).toBool(), true);
    QCOMPARE(delivery.value(QStringLiteral("downloads_limit")).toInt(), 3);
    // The request left this field out, and the delivery then shows 0.
    QCOMPARE(delivery.value(QStringLiteral("expiration_limit")).toInt(), 0);
    const QJsonArray files = delivery.value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files[0].toObject().value(QStringLiteral("description")).toString(), QStringLiteral("Ünïcode notes"));
    QCOMPARE(files[0].toObject().value(QStringLiteral("stored_md5")).toString(), md5Hex(first));
    // The delivery tells only that there is a password. Its text must not appear anywhere in the
    // list.
    QVERIFY(!QJsonDocument(deliveries).toJson().contains("s3cret"));
    // Four sends were posted, two refused and two accepted, yet the counter goes up by one:
    // neither a refusal nor a repetition counts.
    QCOMPARE(m_client->get(QStringLiteral("common/get_account")).value(QStringLiteral("sends_used")).toInt(),
             sendsBefore.toInt() + 1);
}

void TestServerUploads::sendOnPlanWithoutProtection()
{
    // Plan 1 holds for this test only, since init() sets plan 10 again before the next one.
    QVERIFY(m_server->setAccount(demo, { { QStringLiteral("plan_id"), 1 } }));
    const QByteArray content = randomBytes(10, 6);
    const QString uploadId = m_client->initUpload({ content });
    QVERIFY(m_client->uploadAll(uploadId, 0, content, chunk));
    Fields fields { { QStringLiteral("description[0]"), QString() },
                    { QStringLiteral("message"), QString() },
                    { QStringLiteral("recipients"), QStringLiteral("a@example.com") },
                    { QStringLiteral("subject"), QString() },
                    { QStringLiteral("upload_id"), uploadId } };
    // The copy differs from the plain fields only by the expiration limit, so 1526 is caused by
    // that field. The same upload is then accepted without it, which shows that the refusal did
    // not use it up.
    Fields protectedFields = fields;
    protectedFields.prepend({ QStringLiteral("expiration_limit"), QStringLiteral("5") });
    QCOMPARE(m_client->post(QStringLiteral("exchange/send"), protectedFields).errorCodes(), QList<int> { 1526 });
    QCOMPARE(m_client->post(QStringLiteral("exchange/send"), fields).status(), 1);

    // With 25 sends counted on this plan the next one gets 1527. It needs a new upload, because
    // repeating a send that was already accepted would succeed again.
    QVERIFY(m_server->setAccount(demo, { { QStringLiteral("sends_used"), 25 } }));
    const QString next = m_client->initUpload({ content });
    QVERIFY(m_client->uploadAll(next, 0, content, chunk));
    // Replaces the upload id by position, so upload_id has to stay the last entry of the list.
    fields.last().second = next;
    QCOMPARE(m_client->post(QStringLiteral("exchange/send"), fields).errorCodes(), QList<int> { 1527 });
    // init() sets only the plan, so the counter has to be put back here or later sends would start
    // from 25.
    QVERIFY(m_server->setAccount(demo, { { QStringLiteral("sends_used"), 0 } }));
}

void TestServerUploads::placementOnceThenCode14()
{
    const QByteArray content = randomBytes(chunk * 2, 7);
    const QString uploadId = m_client->initUpload({ content });
    QVERIFY(m_client->uploadAll(uploadId, 0, content, chunk));
    const QString folderId
        = m_client->get(QStringLiteral("storage/get_root_folder")).value(QStringLiteral("folder_id"));
    // Storage use also carries over between tests, so the check below adds the content size to
    // this value.
    const qint64 usedBefore
        = m_client->get(QStringLiteral("common/get_account")).value(QStringLiteral("storage_used")).toLongLong();
    const Fields fields { { QStringLiteral("description[0]"), QStringLiteral("kept") },
                          { QStringLiteral("folder_id"), folderId },
                          { QStringLiteral("upload_id"), uploadId } };

    QCOMPARE(m_client->post(QStringLiteral("storage/upload"), fields).status(), 1);
    // Unlike a repeated send, a repeated placement is an error. A client that lost the first
    // answer learns from code 14 that the files are already placed.
    const ApiAnswer again = m_client->post(QStringLiteral("storage/upload"), fields);
    QCOMPARE(again.errorCodes().value(0), 14);

    const QJsonObject placed = m_server->placedFiles().last().toObject();
    QCOMPARE(placed.value(QStringLiteral("upload_id")).toString(), uploadId);
    // The test control gives the folder id as a number and the API as text, hence the conversion.
    QCOMPARE(QString::number(placed.value(QStringLiteral("folder_id")).toInt()), folderId);
    QCOMPARE(placed.value(QStringLiteral("description")).toString(), QStringLiteral("kept"));
    QCOMPARE(placed.value(QStringLiteral("stored_md5")).toString(), md5Hex(content));
    // Both placements were requested with 8192 bytes, but the storage grows by that amount once.
    QCOMPARE(m_client->get(QStringLiteral("common/get_account")).value(QStringLiteral("storage_used")).toLongLong(),
             usedBefore + content.size());

    Fields unknownFolder = fields;
    // Index 1 is the folder_id entry. This upload is already placed, so getting 1004 rather than
    // 14 shows that the unknown folder takes precedence.
    unknownFolder[1].second = QStringLiteral("999999");
    QCOMPARE(m_client->post(QStringLiteral("storage/upload"), unknownFolder).errorCodes(), QList<int> { 1004 });
}

void TestServerUploads::faultKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("options");
    QTest::addColumn<int>("status"); // -1: not an envelope
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("networkError");

    QTest::newRow("busy") << "busy" << QJsonObject() << 0 << QList<int> { 1521 } << false;
    // The code option replaces the default error code, which is 1000 as faultsCountDown() shows.
    QTest::newRow("error") << "error" << QJsonObject { { QStringLiteral("code"), 77 } } << 0 << QList<int> { 77 }
                           << false;
    QTest::newRow("empty") << "empty" << QJsonObject() << -1 << QList<int>() << false;
    QTest::newRow("invalid xml") << "invalid_xml" << QJsonObject() << -1 << QList<int>() << false;
    QTest::newRow("status zero") << "status_zero" << QJsonObject() << 0 << QList<int>() << false;
    QTest::newRow("drop") << "drop" << QJsonObject() << -1 << QList<int>() << true;
    // A stalled request is still carried out normally, only later, so it expects status 1 and no
    // codes. The same goes for forget.
    QTest::newRow("stall") << "stall" << QJsonObject { { QStringLiteral("ms"), 300 } } << 1 << QList<int>() << false;
    QTest::newRow("forget") << "forget" << QJsonObject() << 1 << QList<int>() << false;
}

void TestServerUploads::faultKinds()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, options);
    QFETCH(int, status);
    QFETCH(QList<int>, codes);
    QFETCH(bool, networkError);

    QVERIFY(m_server->armFault(QStringLiteral("common/get_plan"), kind, 1, options));
    const ApiAnswer faulted = m_client->get(QStringLiteral("common/get_plan"));
    QCOMPARE(faulted.error != QNetworkReply::NoError, networkError);
    if (status < 0) {
        // Empty and invalid answers both fail to parse as XML. The body tells them apart: it must
        // be empty for the first and must not be for the second.
        QVERIFY(!faulted.isXml);
        if (!networkError)
            QCOMPARE(faulted.body.isEmpty(), kind == QLatin1String("empty"));
    } else {
        QVERIFY(faulted.isXml);
        QCOMPARE(faulted.status(), status);
        QCOMPARE(faulted.errorCodes(), codes);
    }
    if (kind == QLatin1String("stall"))
        QVERIFY(faulted.elapsedMs >= 300);
    // The fault is used up; the next request is served normally.
    QCOMPARE(m_client->get(QStringLiteral("common/get_plan")).status(), 1);
}

void TestServerUploads::faultsCountDown()
{
    // The two faults name the same endpoint, once by its short path and once by the full request
    // path. They queue up in the order they were armed: two busy answers, then one error.
    QVERIFY(m_server->armFault(QStringLiteral("uploader/get_state"), QStringLiteral("busy"), 2));
    QVERIFY(m_server->armFault(QStringLiteral("/client/call_api/uploader/get_state.xml"), QStringLiteral("error")));
    const QString uploadId = m_client->initUpload({ QByteArray("x") });
    ApiAnswer answer;
    QList<int> seen;
    for (int i = 0; i < 4; ++i) {
        m_client->state(uploadId, &answer);
        // Takes the first error code, or the status if there is none, so the final 1 stands for a
        // request served normally.
        seen << answer.errorCodes().value(0, answer.status());
    }
    QCOMPARE(seen, (QList<int> { 1521, 1521, 1000, 1 }));
}

void TestServerUploads::appliedFaultCarriesRequestOut()
{
    // The chunk is stored but its answer is lost: the client sends it again,
    // and the server makes it read the state instead of storing it twice.
    const QByteArray content = randomBytes(chunk + 1, 8);
    const QString uploadId = m_client->initUpload({ content });
    // With apply set, the request is carried out first and only its answer is replaced by the
    // fault.
    QVERIFY(m_server->armFault(QStringLiteral("uploader/upload"), QStringLiteral("empty"), 1,
                               { { QStringLiteral("apply"), true } }));
    QVERIFY(m_client->postChunk(uploadId, 0, 1, content.left(chunk)).body.isEmpty());
    QCOMPARE(m_client->state(uploadId)[0].uploadedBytes, qint64(chunk));
    // 4096 of 4097 bytes are stored, so a second copy of the first chunk would reach 8192 and is
    // refused with 1521. The single missing byte is then accepted.
    QCOMPARE(m_client->postChunk(uploadId, 0, 2, content.left(chunk)).errorCodes(), QList<int> { 1521 });
    QCOMPARE(m_client->postChunk(uploadId, 0, 2, content.mid(chunk)).status(), 1);
    QCOMPARE(m_client->state(uploadId)[0].calculatedMd5, md5Hex(content));
}

void TestServerUploads::droppedChunkIsNotStored()
{
    // Sent as one chunk of 65536 bytes, so that much of the body is still outstanding when the
    // connection is cut after 20000.
    const QByteArray content = randomBytes(64 * 1024, 9);
    const QString uploadId = m_client->initUpload({ content });
    // Earlier tests have used the same endpoint, and the counts below must cover this test alone.
    QVERIFY(m_server->resetStats());
    // A connection cut while the body is still going out is resent by the
    // HTTP stack up to three times before it reports the error.
    QVERIFY(m_server->armFault(QStringLiteral("uploader/upload"), QStringLiteral("drop"), 4,
                               { { QStringLiteral("after_bytes"), 20000 } }));
    const ApiAnswer dropped = m_client->postChunk(uploadId, 0, 1, content);
    QVERIFY(dropped.error != QNetworkReply::NoError);
    // The number of resends may be lower than the four armed faults, and one left over would cut
    // the upload below.
    QVERIFY(m_server->clearFaults());
    const qint64 attempts = m_server->requestCount(QStringLiteral("uploader/upload"));
    const qint64 received = m_server->bytesReceived(QStringLiteral("uploader/upload"));
    QVERIFY(attempts >= 1 && attempts <= 4);
    // Only what arrived before each cut is counted.
    QVERIFY2(received >= 20000 && received < attempts * content.size(), qPrintable(QString::number(received)));
    QCOMPARE(m_client->state(uploadId)[0].uploadedBytes, qint64(0));

    // Chunk 2 is accepted although chunk 1 was not stored: the data continues at the stored
    // length, whatever number the client has reached.
    QCOMPARE(m_client->postChunk(uploadId, 0, 2, content).status(), 1);
    QCOMPARE(m_server->requestCount(QStringLiteral("uploader/upload")), attempts + 1);
    // More than the chunk itself is counted for a request, so the total grows by more than the
    // content size.
    QVERIFY(m_server->bytesReceived(QStringLiteral("uploader/upload")) > received + content.size());
    QCOMPARE(m_client->state(uploadId)[0].calculatedMd5, md5Hex(content));
}

void TestServerUploads::nowStoringAndCorruption()
{
    const QByteArray content = randomBytes(2 * chunk, 10);
    const QString uploadId = m_client->initUpload({ content });
    QCOMPARE(m_client->postChunk(uploadId, 0, 1, content.left(chunk)).status(), 1);

    // Without an option the fault names the chunk after the last stored one: chunk 1 is stored, so
    // the state says 2. It applies to one answer, and the next is empty again.
    QVERIFY(m_server->armFault(QStringLiteral("uploader/get_state"), QStringLiteral("now_storing")));
    QCOMPARE(m_client->state(uploadId)[0].nowStoring, QStringLiteral("2"));
    QCOMPARE(m_client->state(uploadId)[0].nowStoring, QString());
    QVERIFY(m_server->armFault(QStringLiteral("uploader/get_state"), QStringLiteral("now_storing"), 1,
                               { { QStringLiteral("chunk"), 7 } }));
    QCOMPARE(m_client->state(uploadId)[0].nowStoring, QStringLiteral("7"));

    // A chunk stored with a flipped byte shows up once the file is complete.
    QVERIFY(m_server->armFault(QStringLiteral("uploader/upload"), QStringLiteral("corrupt")));
    // The server reports success for the damaged chunk, so the answer gives the client no hint.
    QCOMPARE(m_client->postChunk(uploadId, 0, 2, content.mid(chunk)).status(), 1);
    const FileState state = m_client->state(uploadId)[0];
    QCOMPARE(state.isFinished, QStringLiteral("1"));
    // The announced digest is kept beside the calculated one. Their difference is how the client
    // finds the damage.
    QVERIFY(state.calculatedMd5 != md5Hex(content));
    QCOMPARE(state.md5, md5Hex(content));
}

void TestServerUploads::forgettingLosesOnlyMemory()
{
    const QByteArray content = randomBytes(chunk, 11);
    const QString uploadId = m_client->initUpload({ content });
    QVERIFY(m_client->uploadAll(uploadId, 0, content, chunk));
    QVERIFY(m_server->forgetState());
    // The digest of a complete file has to be available again from what is stored.
    QCOMPARE(m_client->state(uploadId)[0].calculatedMd5, md5Hex(content));
    // Which upload the session worked on is memory only: delete_files needs it named again.
    QVERIFY(m_server->forgetState());
    // The same request without an upload id succeeds in sendOnlyWhenCompleteAndIntact(), where the
    // session still remembers its upload. Here the memory was dropped just before, so the answer
    // is 1004.
    QCOMPARE(
        m_client
            ->post(QStringLiteral("uploader/delete_files"), { { QStringLiteral("file_ids[0]"), QStringLiteral("0") } })
            .errorCodes(),
        QList<int> { 1004 });
}

void TestServerUploads::keptStateIsTheStoredState_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("code"); // of the action's answer (1: stored); 0: no envelope to look at
    QTest::addColumn<qint64>("uploadedBytes"); // of file 0 afterwards

    // File 0 has 4106 bytes, of which 4096 are stored before the action. So 4106 means the last
    // chunk was kept, 4096 that it was not, and 0 that the file was deleted.
    QTest::newRow("chunk stored") << "chunk" << 1 << qint64(chunk + 10);
    QTest::newRow("wrong digest") << "wrong digest" << 1520 << qint64(chunk);
    QTest::newRow("beyond the size") << "too long" << 1521 << qint64(chunk);
    QTest::newRow("answer lost") << "empty" << 0 << qint64(chunk + 10);
    // The answer is an error although the chunk was stored, so the state and not the answer tells
    // the client where to go on.
    QTest::newRow("busy after storing") << "busy" << 1521 << qint64(chunk + 10);
    QTest::newRow("connection dropped") << "drop" << 0 << qint64(chunk);
    QTest::newRow("stored corrupt") << "corrupt" << 1 << qint64(chunk + 10);
    QTest::newRow("memory lost first") << "forget" << 1 << qint64(chunk + 10);
    QTest::newRow("file deleted") << "delete" << 1 << qint64(0);
    QTest::newRow("finished file corrupted") << "corrupt file 1" << 0 << qint64(chunk);
}

// The state answers come from what the server keeps in memory; dropping that
// (as a restart does) and reading the stored rows again must change nothing,
// whatever happened to the last chunk.
void TestServerUploads::keptStateIsTheStoredState()
{
    QFETCH(QString, action);
    QFETCH(int, code);
    QFETCH(qint64, uploadedBytes);

    const QByteArray first = randomBytes(chunk + 10, 13);
    const QByteArray second = randomBytes(100, 14);
    // The four files cover the different conditions a state can hold: partly stored, complete,
    // empty, and never started.
    const QString uploadId = m_client->initUpload({ first, second, QByteArray(), randomBytes(10, 15) });
    QCOMPARE(m_client->postChunk(uploadId, 0, 1, first.left(chunk)).status(), 1);
    QVERIFY(m_client->uploadAll(uploadId, 1, second, chunk));

    const QByteArray rest = first.mid(chunk);
    ApiAnswer answer;
    if (action == QLatin1String("chunk")) {
        answer = m_client->postChunk(uploadId, 0, 2, rest);
    } else if (action == QLatin1String("wrong digest")) {
        answer = m_client->postChunk(uploadId, 0, 2, rest, md5Hex("other"));
    } else if (action == QLatin1String("too long")) {
        // Eleven bytes where only ten are missing.
        answer = m_client->postChunk(uploadId, 0, 2, rest + 'x');
    } else if (action == QLatin1String("delete")) {
        answer = m_client->post(
            QStringLiteral("uploader/delete_files"),
            { { QStringLiteral("file_ids[0]"), QStringLiteral("0") }, { QStringLiteral("upload_id"), uploadId } });
    } else if (action == QLatin1String("corrupt file 1")) {
        QVERIFY(m_server->corruptFile(uploadId, 1));
    } else {
        // Only these two kinds replace the answer of a request that is carried out. For the others
        // the action name is passed as the fault kind with apply off.
        const bool applied = action == QLatin1String("empty") || action == QLatin1String("busy");
        // A cut connection is sent again by the HTTP stack up to three times.
        QVERIFY(m_server->armFault(QStringLiteral("uploader/upload"), action, action == QLatin1String("drop") ? 4 : 1,
                                   { { QStringLiteral("apply"), applied } }));
        answer = m_client->postChunk(uploadId, 0, 2, rest);
        // Drop faults that were not used up would otherwise hit the chunk sent at the end of this
        // test.
        QVERIFY(m_server->clearFaults());
    }
    if (code != 0)
        QCOMPARE(answer.errorCodes().value(0, answer.status()), code);

    ApiAnswer kept;
    const QList<FileState> state = m_client->state(uploadId, &kept);
    // Without this check, two identical error answers would pass the comparison of the bodies
    // below.
    QCOMPARE(kept.status(), 1);
    QCOMPARE(state.value(0).uploadedBytes, uploadedBytes);
    QVERIFY(m_server->forgetState());
    ApiAnswer stored;
    m_client->state(uploadId, &stored);
    // Comparing whole bodies covers every field of all four files, not just the ones read from
    // file 0.
    QCOMPARE(stored.body, kept.body);

    // What is stored goes on from there: the rest of file 0 is taken whole.
    if (uploadedBytes < first.size())
        QCOMPARE(m_client->postChunk(uploadId, 0, 3, first.mid(int(uploadedBytes))).status(), 1);
    // A file with all 4106 bytes needs nothing more, one with 4096 gets the last ten, and the
    // deleted one gets everything in a single chunk. Being finished says nothing about the digest,
    // so the corrupted row passes as well.
    QCOMPARE(m_client->state(uploadId).value(0).isFinished, QStringLiteral("1"));
}

void TestServerUploads::uploadSurvivesRestart()
{
    const QByteArray content = randomBytes(3 * chunk, 12);
    const QByteArray small = randomBytes(10, 16);
    // Again a mix of conditions: file 0 gets one of its three chunks, file 1 is empty, file 2 is
    // completed and file 3 stays untouched.
    const QString uploadId = m_client->initUpload({ content, QByteArray(), small, randomBytes(chunk, 17) });
    QCOMPARE(m_client->postChunk(uploadId, 0, 1, content.left(chunk)).status(), 1);
    QVERIFY(m_client->uploadAll(uploadId, 2, small, chunk));
    ApiAnswer before;
    m_client->state(uploadId, &before);
    QCOMPARE(before.status(), 1);

    // Killed: only what reached the database is left, and it is all of it.
    m_server->kill();
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    ApiAnswer after;
    QList<FileState> state = m_client->state(uploadId, &after);
    // The answer from the new process must match the earlier one byte for byte, for the unfinished
    // files too.
    QCOMPARE(after.body, before.body);
    QCOMPARE(state.value(0).uploadedBytes, qint64(chunk));
    QCOMPARE(state.value(0).lastStoredChunk, QStringLiteral("1"));

    // The second time the server goes through restart() instead of being killed, and the upload
    // has to outlive that as well.
    QVERIFY2(m_server->restart(&error), qPrintable(error));
    // Chunk 1 × 4096 gives offset 4096, so the remaining 8192 bytes are sent.
    const qint64 start = m_client->state(uploadId)[0].lastStoredChunk.toLongLong() * chunk;
    QVERIFY(m_client->uploadAll(uploadId, 0, content.mid(int(start)), chunk));
    // The digest spans bytes received before the kill and after the restart, so a lost or doubled
    // chunk would show up here.
    QCOMPARE(m_client->state(uploadId)[0].calculatedMd5, md5Hex(content));
}

QTEST_GUILESS_MAIN(TestServerUploads)
#include "tst_serveruploads.moc"
