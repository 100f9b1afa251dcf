/*
 * Checks how an UploadingState turns get_state answers into file records and queries on them. For
 * the crafted cases, file() and stateAnswer() build an XML answer, the command's own reader parses
 * it, and the test hands it to onApiResultAvailable() under the id that update() left pending.
 * These tests run no event loop between the two calls, so the real reply does not get in first.
 * followsTheServer() instead creates an upload on the server and waits for the answer to come
 * through the service. All of it relies on initTestCase() having logged the client in.
 */
#include "clientfixture.h"
#include "core/api/apicommandmanager.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/commands/checkchunkstateapicommand.h"
#include "core/api/uploading/uploadingstate.h"
#include "core/miraboldservice.h"
#include "core/records/filescollectioninfo.h"
#include "core/records/transferfile.h"
#include "core/records/uploadedfilestate.h"
#include "serverprocess.h"

#include <QStandardPaths>
#include <QtTest>

using mirabold::core::MiraboldService;
using mirabold::core::api::ApiCommandManager;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::api::commands::CheckChunkStateApiCommand;
using mirabold::core::api::uploading::UploadingState;
using mirabold::core::records::UploadedFileState;

namespace {

// A get_state answer as the command hands it over, from its data element.
AbstractApiCommandResult stateAnswer(const QString &dataXml)
{
    // The wrapper carries status 1, so a case varies nothing but the data element. The result is
    // returned by value, which lets a test pass the address of its own local copy.
    const auto result = ApiCommandManager::readAnswer(
        CheckChunkStateApiCommand(),
        (QStringLiteral("<response><status>1</status>") + dataXml + QStringLiteral("</response>")).toUtf8());
    return *result;
}

// Builds one file record of the answer. A null QString for a digest gives an empty element, which
// is how the cases describe a file whose calculated digest is not there yet.
QString file(int id, qint64 uploaded, const QString &md5, const QString &calculated, int finished)
{
    // The multi-string arg() fills all five places in one pass, so a value that held a percent
    // sign would not be substituted again.
    return QStringLiteral("<Uploaded_File><file_id>%1</file_id><uploaded_bytes>%2</uploaded_bytes><md5>%3</md5>"
                          "<calculated_md5>%4</calculated_md5><is_finished>%5</is_finished>"
                          "<last_stored_chunk></last_stored_chunk><now_storing></now_storing></Uploaded_File>")
        .arg(QString::number(id), QString::number(uploaded), md5, calculated, QString::number(finished));
}

// Contains letters as well as digits, so that its upper-case form is a different string.
const QString kDigest = QStringLiteral("0123456789abcdef0123456789abcdef");

} // namespace

// The state against crafted answers (fed as the answer to a real pending
// fetch) and against the server's own.
class TestUploadingState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsTheAnswer_data();
    void readsTheAnswer();
    void onlyTheNewestFetchCounts();
    void errorKeepsTheRecords();
    void followsTheServer();

private:
    QTemporaryDir m_dir;
    ClientFixture m_fixture;
    // Bound to an object inside m_fixture, so it has to stay declared after it: members are
    // initialized in the order of their declaration.
    ServerProcess &m_server = m_fixture.server();
};

// Runs once before the tests; if a check fails here, Qt Test runs none of them. The fixture has to
// be set up before the login, which talks to its server.
void TestUploadingState::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_fixture.setUp(&error, 65536), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
}

// Each row gives the data element and what the state must report for it. File ids start at 0, so
// -1 and not 0 stands for no file.
void TestUploadingState::readsTheAnswer_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("firstUnfinished"); // file id, -1 for none
    QTest::addColumn<int>("mismatch"); // file id, -1 for none
    QTest::addColumn<qint64>("total");

    const QString upper = kDigest.toUpper();
    // An answer without files is still a good answer: readsTheAnswer() expects stateUpdated once
    // and, with nothing unfinished, isAllFinished() to be true.
    QTest::newRow("no files element") << "<data/>" << 0 << -1 << -1 << qint64(0);
    QTest::newRow("empty files") << "<data><files/></data>" << 0 << -1 << -1 << qint64(0);
    QTest::newRow("all finished and intact")
        << "<data><files>" + file(0, 10, kDigest, kDigest, 1) + file(1, 0, kDigest, kDigest, 1) + "</files></data>" << 2
        << -1 << -1 << qint64(10);
    // The ids come as 3, 1, 0 and the last two are unfinished. The expected file is 1, the first
    // in the list, not 0, the lowest id. The total counts finished and unfinished files alike: 5 +
    // 7 + 9 = 21.
    QTest::newRow("first unfinished in list order") << "<data><files>" + file(3, 5, kDigest, kDigest, 1)
            + file(1, 7, kDigest, QString(), 0) + file(0, 9, kDigest, QString(), 0)
            + "</files></data>" << 3 << 1 << -1 << qint64(21);
    // Just the value 1 means finished; another non-zero value must not be read as true.
    QTest::newRow("is_finished 2 is unfinished")
        << "<data><files>" + file(0, 4, kDigest, QString(), 2) + "</files></data>" << 1 << 0 << -1 << qint64(4);
    // The digests are compared as strings, case included, so the same digest in upper case is
    // reported for file 0.
    QTest::newRow("upper-case digest is a mismatch")
        << "<data><files>" + file(0, 4, kDigest, upper, 1) + "</files></data>" << 1 << -1 << 0 << qint64(4);
    // The same pair of digests as in the row above, but the file is unfinished, so its calculated
    // digest is not judged yet.
    QTest::newRow("unfinished file is no mismatch")
        << "<data><files>" + file(0, 4, kDigest, upper, 0) + "</files></data>" << 1 << 0 << -1 << qint64(4);
    // The reader has to step over an unknown element and go on: both files are found and the total
    // is 1 + 2 = 3.
    QTest::newRow("foreign element between files") << "<data><files>" + file(0, 1, kDigest, kDigest, 1)
            + "<note>x</note>" + file(1, 2, kDigest, QString(), 0)
            + "</files></data>" << 2 << 1 << -1 << qint64(3);
}

void TestUploadingState::readsTheAnswer()
{
    QFETCH(QString, data);
    QFETCH(int, count);
    QFETCH(int, firstUnfinished);
    QFETCH(int, mismatch);
    QFETCH(qint64, total);

    UploadingState state(QStringLiteral("0123456789abcdef0123456789abcdef"));
    QSignalSpy updated(&state, &UploadingState::stateUpdated);
    state.update();
    // The answer below is matched by this id, so without a pending request the rest would prove
    // nothing.
    QVERIFY(state.pendingRequestId() > 0);
    AbstractApiCommandResult answer = stateAnswer(data);
    state.onApiResultAvailable(state.pendingRequestId(), &answer);

    QCOMPARE(updated.count(), 1);
    QCOMPARE(state.fileStates().size(), count);
    // Reading an answer selects no file; currentFile() changes with selectFirstUnfinished()
    // further down. With nothing unfinished both give null, and the comparisons still hold.
    QCOMPARE(state.currentFile(), nullptr);
    const UploadedFileState *unfinished = state.firstUnfinished();
    QCOMPARE(unfinished ? unfinished->fileId() : -1, firstUnfinished);
    QCOMPARE(state.isAllFinished(), firstUnfinished == -1);
    QCOMPARE(state.selectFirstUnfinished(), unfinished);
    QCOMPARE(state.currentFile(), unfinished);
    const UploadedFileState *broken = state.firstChecksumMismatch();
    QCOMPARE(broken ? broken->fileId() : -1, mismatch);
    QCOMPARE(state.totalUploadedBytes(), total);
}

// Two fetches are made before either is answered, and just the second one's result may change the
// state.
void TestUploadingState::onlyTheNewestFetchCounts()
{
    UploadingState state(QStringLiteral("0123456789abcdef0123456789abcdef"));
    QSignalSpy updated(&state, &UploadingState::stateUpdated);
    state.update();
    const int older = state.pendingRequestId();
    state.update();
    const int newer = state.pendingRequestId();
    QVERIFY(older > 0 && newer > 0 && older != newer);

    AbstractApiCommandResult stale
        = stateAnswer("<data><files>" + file(0, 1, kDigest, QString(), 0) + "</files></data>");
    // Neither the outdated id nor a null result may be taken. The null one must also leave the
    // newer id pending, or the fresh answer below would be dropped.
    state.onApiResultAvailable(older, &stale);
    state.onApiResultAvailable(newer, nullptr);
    QCOMPARE(updated.count(), 0);

    AbstractApiCommandResult fresh = stateAnswer("<data><files>" + file(0, 2, kDigest, QString(), 0)
                                                 + file(1, 3, kDigest, QString(), 0) + "</files></data>");
    state.onApiResultAvailable(newer, &fresh);
    QCOMPARE(updated.count(), 1);
    // 2 + 3 from the fresh answer; a stale record mixed in would make it 6.
    QCOMPARE(state.totalUploadedBytes(), qint64(5));
    // Answered: a second result under the same id changes nothing.
    state.onApiResultAvailable(newer, &stale);
    QCOMPARE(updated.count(), 1);
    // The stale answer holds one record, so a size of 2 shows that it did not replace the list.
    QCOMPARE(state.fileStates().size(), 2);
}

// A good answer first puts a record of 8 bytes into the state; the failed fetch after it must
// report the error and leave that record alone.
void TestUploadingState::errorKeepsTheRecords()
{
    UploadingState state(QStringLiteral("0123456789abcdef0123456789abcdef"));
    QSignalSpy updated(&state, &UploadingState::stateUpdated);
    QList<AbstractApiCommandResult *> failed;
    connect(&state, &UploadingState::requestError, this,
            [&](AbstractApiCommandResult *result) { failed.append(result); });
    state.update();
    AbstractApiCommandResult answer
        = stateAnswer("<data><files>" + file(0, 8, kDigest, QString(), 0) + "</files></data>");
    state.onApiResultAvailable(state.pendingRequestId(), &answer);

    state.update();
    AbstractApiCommandResult error;
    error.addErrorMessage(QStringLiteral("broken"));
    error.addErrorCode(1521);
    state.onApiResultAvailable(state.pendingRequestId(), &error);
    // Still the one update from the good answer. The error goes out through requestError alone,
    // and with the very object that was handed in, not a copy.
    QCOMPARE(updated.count(), 1);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0), &error);
    QCOMPARE(state.totalUploadedBytes(), qint64(8));
}

void TestUploadingState::followsTheServer()
{
    // An upload of a stored empty file and a file with nothing stored yet.
    QTemporaryDir dir;
    const QString emptyPath = dir.filePath(QStringLiteral("empty.bin"));
    const QString dataPath = dir.filePath(QStringLiteral("data.bin"));
    QVERIFY(ClientFixture::writeRandomFile(emptyPath, 0, 1));
    QVERIFY(ClientFixture::writeRandomFile(dataPath, 1000, 2));
    mirabold::core::records::TransferFile empty(emptyPath, QString());
    mirabold::core::records::TransferFile data(dataPath, QString());
    // Matches the file's place in the collection below and is the id by which the server's answer
    // is checked later.
    data.setId(1);
    const mirabold::core::records::FilesCollectionInfo files({ &empty, &data });

    MiraboldService *service = MiraboldService::instance();
    QString uploadId;
    // The slot is connected after this call, as it needs the id; the answer is then delivered
    // while qWaitFor() runs the event loop.
    const int initId = service->initUpload(&files);
    // Ends the connection when the test returns. It is declared after the variables the lambda
    // captures by reference, so it is destroyed before them.
    QObject context;
    connect(service, &MiraboldService::apiResultAvailable, &context, [&](int id, AbstractApiCommandResult *result) {
        // An empty uploadId means no answer yet. The dash marks a failed request, which ends the
        // wait at once and fails the check after it instead of using up the 20 seconds.
        if (id == initId)
            uploadId = result->hasError() ? QStringLiteral("-") : result->text();
    });
    QVERIFY(QTest::qWaitFor([&] { return !uploadId.isEmpty(); }, 20000));
    QVERIFY(uploadId != QLatin1String("-"));

    UploadingState state(uploadId);
    QSignalSpy updated(&state, &UploadingState::stateUpdated);
    state.update();
    QVERIFY(updated.wait(20000));
    QCOMPARE(state.fileStates().size(), 2);
    // An empty file has no chunk to wait for, so the server reports it as finished right after the
    // upload is created.
    QVERIFY(state.fileStates().at(0)->isFinished());
    QCOMPARE(state.firstUnfinished(), state.fileStates().at(1));
    QCOMPARE(state.firstUnfinished()->fileId(), 1);
    // With nothing stored the last stored chunk is 0, while -1 says that no chunk is being stored
    // at the moment.
    QCOMPARE(state.firstUnfinished()->lastStoredChunk(), 0);
    QCOMPARE(state.firstUnfinished()->chunkNowStoring(), -1);
    QCOMPARE(state.firstUnfinished()->md5(), data.md5OrCompute());
    QCOMPARE(state.firstChecksumMismatch(), nullptr);
    QCOMPARE(state.totalUploadedBytes(), qint64(0));
}

// The tests need an event loop for the network but no GUI. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUploadingState)
#include "tst_uploadingstate.moc"
