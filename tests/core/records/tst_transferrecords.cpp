/*
 * Checks the records that describe files being transferred: names, progress, digests, collections,
 * the upload state parsed from XML, and the mail and storage contexts. Most tests are tables of
 * inputs and expected results, with real files in a temporary folder where size or content
 * matters. The edge cases carry most of the meaning: what a record answers for a missing file, an
 * empty element or an unknown id is what its callers have to handle.
 */
#include "core/api/uploading/uploadingstate.h"
#include "core/mailcontext.h"
#include "core/records/filescollectioninfo.h"
#include "core/records/transferfile.h"
#include "core/records/uploadedfilestate.h"
#include "core/storagecontext.h"
#include "md5/md5.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace mirabold::core::records;
using mirabold::core::MailContext;
using mirabold::core::StorageContext;
using mirabold::core::api::uploading::UploadingState;

namespace {

// Returns the path even when the file could not be written, so a failure only shows up later in
// the caller's own checks. The file is closed on return, so its size on disk is final by then.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

} // namespace

class TestTransferRecords : public QObject
{
    Q_OBJECT

private slots:
    void transferFileNames_data();
    void transferFileNames();
    void uploadName();
    void progressPercent_data();
    void progressPercent();
    void digestOnlyComputedWhenMissing();
    void chunkDigestLookup_data();
    void chunkDigestLookup();
    void filesCollection();
    void uploadedFileState_data();
    void uploadedFileState();
    void contexts();
};

void TestTransferRecords::transferFileNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("announcedName");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QString>("suffix");
    // The base name ends at the first dot and the suffix is the piece between the first dot and
    // the second, so this gives "final" and not "pdf".
    QTest::newRow("two dots") << "/tmp/report.final.pdf"
                              << "report.final.pdf"
                              << "report.final.pdf"
                              << "report"
                              << "final";
    QTest::newRow("no dot") << "/tmp/README"
                            << "README"
                            << "README"
                            << "README" << QString();
    // Only the announced name treats a backslash as a separator. The file name and the base name
    // keep the whole Windows path.
    QTest::newRow("backslashes") << "C:\\Users\\me\\a b.txt"
                                 << "C:\\Users\\me\\a b.txt"
                                 << "a b.txt"
                                 << "C:\\Users\\me\\a b"
                                 << "txt";
}

void TestTransferRecords::transferFileNames()
{
    QFETCH(QString, path);
    // No file is created for these rows, as the names are derived from the text of the path alone.
    const TransferFile file(path, QStringLiteral("d"));
    QTEST(file.fileName(), "fileName");
    QTEST(file.announcedName(), "announcedName");
    QTEST(file.baseName(), "baseName");
    QTEST(file.suffix(), "suffix");
    QCOMPARE(file.id(), 0);
    QCOMPARE(file.description(), QStringLiteral("d"));
}

void TestTransferRecords::uploadName()
{
    TransferFile file(QStringLiteral("/tmp/some file.zip"), QString());
    // Without a name set, the file name is used with its space kept. Only setUploadName() strips
    // spaces, which turns "my file .zip" into "myfile.zip".
    QCOMPARE(file.uploadName(), QStringLiteral("some file.zip"));
    file.setUploadName(QStringLiteral("my file .zip"));
    QCOMPARE(file.uploadName(), QStringLiteral("myfile.zip"));
}

void TestTransferRecords::progressPercent_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("uploaded");
    QTest::addColumn<qint64>("inFlight");
    QTest::addColumn<double>("percent");
    // An empty file gives 0 instead of a division by zero.
    QTest::newRow("empty file, nothing sent") << 0 << qint64(0) << qint64(0) << 0.0;
    // Confirmed and in-flight bytes both count: (200 + 100) / 400 is 75 percent.
    QTest::newRow("half confirmed, a quarter in flight") << 400 << qint64(200) << qint64(100) << 75.0;
    // 90 + 50 makes 140 of 100 bytes, which is capped at 100 percent.
    QTest::newRow("more than the size") << 100 << qint64(90) << qint64(50) << 100.0;
}

void TestTransferRecords::progressPercent()
{
    QFETCH(int, size);
    QFETCH(qint64, uploaded);
    QFETCH(qint64, inFlight);
    QTemporaryDir dir;
    TransferFile file(writeFile(dir, QStringLiteral("f"), QByteArray(size, 'x')), QString());
    QCOMPARE(file.size(), qint64(size));
    // An arbitrary amount that the next call has to clear. If it stayed, the percentage below
    // would come out too high.
    file.addInFlightBytes(77);
    file.setUploadedBytes(uploaded); // a confirmation clears what was in flight
    QCOMPARE(file.inFlightBytes(), qint64(0));
    file.addInFlightBytes(inFlight);
    QTEST(file.progressPercent(), "percent");
}

void TestTransferRecords::digestOnlyComputedWhenMissing()
{
    QTemporaryDir dir;
    TransferFile file(writeFile(dir, QStringLiteral("f"), "content"), QString());
    QCOMPARE(file.md5OrCompute(), mirabold::md5::md5OfBytes("content"));
    QVERIFY(file.md5().isEmpty()); // computed, not stored
    // A stored digest is returned as it is and not compared with the file: this one does not
    // belong to the content written above.
    file.setMd5(QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(file.md5OrCompute(), QStringLiteral("0123456789abcdef0123456789abcdef"));

    // A file that does not exist has size 0 and an empty digest, not the digest of zero bytes, so
    // callers can tell that nothing was hashed.
    const TransferFile missing(dir.filePath(QStringLiteral("missing")), QString());
    QCOMPARE(missing.size(), qint64(0));
    QVERIFY(missing.md5OrCompute().isEmpty());
}

void TestTransferRecords::chunkDigestLookup_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("chunkSize");
    QTest::addColumn<int>("expected"); // index of the digest, -1 for none

    // Three chunks of 100 bytes were hashed, the last one 40 bytes long.
    QTest::newRow("first") << qint64(0) << qint64(100) << qint64(100) << 0;
    QTest::newRow("second") << qint64(100) << qint64(100) << qint64(100) << 1;
    // 200 / 100 gives index 2, the last of the three digests, and only there may a chunk be
    // shorter than the chunk size.
    QTest::newRow("last, short") << qint64(200) << qint64(40) << qint64(100) << 2;
    // Index 1 is not the last chunk, so its digest covers 100 bytes and would be wrong for these
    // 40.
    QTest::newRow("short but not last") << qint64(100) << qint64(40) << qint64(100) << -1;
    // Bytes 50 to 149 span two hashed chunks, so no single digest describes them.
    QTest::newRow("not on a boundary") << qint64(50) << qint64(100) << qint64(100) << -1;
    // 300 / 100 gives index 3, but only 0 to 2 exist.
    QTest::newRow("beyond the last") << qint64(300) << qint64(100) << qint64(100) << -1;
    // The digests were taken over chunks of 100 bytes, so they say nothing about chunks of 50,
    // even at offset 0.
    QTest::newRow("another chunk size") << qint64(0) << qint64(50) << qint64(50) << -1;
    QTest::newRow("nothing read") << qint64(0) << qint64(0) << qint64(100) << -1;
}

void TestTransferRecords::chunkDigestLookup()
{
    QFETCH(qint64, start);
    QFETCH(qint64, length);
    QFETCH(qint64, chunkSize);
    QFETCH(int, expected);

    TransferFile file(QStringLiteral("/tmp/x"), QString());
    QCOMPARE(file.chunkDigest(0, 100, 100), QString()); // none taken yet
    // Digests are joined as raw MD5 values of 16 bytes each, so the one for chunk n starts at byte
    // n * 16.
    const QByteArray digests = QByteArray(16, 'a') + QByteArray(16, 'b') + QByteArray(16, 'c');
    file.setChunkDigests(100, digests);
    // The lookup returns hex text, not raw bytes: index 1 yields the 16 bytes of 'b' as "62"
    // repeated 16 times.
    const QString found = file.chunkDigest(start, length, chunkSize);
    if (expected < 0)
        QCOMPARE(found, QString());
    else
        QCOMPARE(found, QString::fromLatin1(digests.mid(expected * 16, 16).toHex()));
}

void TestTransferRecords::filesCollection()
{
    // The total size comes first and the count second. A collection built from totals alone holds
    // no files, so looking up an id gives null.
    const FilesCollectionInfo totals(10, 3);
    QCOMPARE(totals.count(), 3);
    QCOMPARE(totals.totalSize(), qint64(10));
    QVERIFY(totals.files().isEmpty());
    QCOMPARE(totals.fileById(0), nullptr);

    QTemporaryDir dir;
    TransferFile first(writeFile(dir, QStringLiteral("a"), "12345"), QString());
    TransferFile second(writeFile(dir, QStringLiteral("b"), "123"), QString());
    TransferFile twin(writeFile(dir, QStringLiteral("c"), "1"), QString());
    first.setId(1);
    second.setId(0);
    twin.setId(0);
    // The collection refers to the caller's objects: the checks below compare addresses, so the
    // files must outlive it.
    const FilesCollectionInfo files(QList<TransferFile *> { &first, &second, &twin });
    QCOMPARE(files.count(), 3);
    // The sizes add up as 5 + 3 + 1.
    QCOMPARE(files.totalSize(), qint64(9));
    // Of files sharing an id, the first listed is found.
    QCOMPARE(files.fileById(0), &second);
    QCOMPARE(files.fileById(1), &first);
    QCOMPARE(files.fileById(2), nullptr);
}

void TestTransferRecords::uploadedFileState_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("fileId");
    QTest::addColumn<qint64>("uploadedBytes");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<int>("lastStored");
    QTest::addColumn<int>("nowStoring");
    // 5000000000 does not fit into 32 bits, so the byte count has to be parsed as a 64-bit number.
    // Chunk 0 is a real chunk, which is why "none" is reported as -1.
    QTest::newRow("complete") << "<file_id>2</file_id><uploaded_bytes>5000000000</uploaded_bytes>"
                                 "<is_finished>1</is_finished><last_stored_chunk>0</last_stored_chunk>"
                                 "<now_storing>3</now_storing>"
                              << 2 << qint64(5000000000) << true << 0 << 3;
    // An element that is empty or closed at once counts as no chunk, -1. For is_finished, a value
    // of 2 does not mean finished.
    QTest::newRow("empty chunk numbers")
        << "<is_finished>2</is_finished><last_stored_chunk></last_stored_chunk><now_storing/>" << 0 << qint64(0)
        << false << -1 << -1;
    QTest::newRow("missing elements") << "" << 0 << qint64(0) << false << -1 << -1;
    // Text that is not a number reads as 0, unlike an empty element, which gives -1. The element
    // for the chunk being stored is absent here and so stays at -1.
    QTest::newRow("not numbers") << "<is_finished>true</is_finished><last_stored_chunk>x</last_stored_chunk>" << 0
                                 << qint64(0) << false << 0 << -1;
}

void TestTransferRecords::uploadedFileState()
{
    QFETCH(QString, xml);
    // The two digests differ only in case, which shows that neither is normalised and that they
    // are not mixed up.
    const QString data = QStringLiteral("<data><files><Uploaded_File><md5>aa</md5><calculated_md5>AA</calculated_md5>")
        + xml + QStringLiteral("</Uploaded_File></files></data>");
    const QVector<UploadedFileState> states = UploadingState::readFileStates(data.toUtf8());
    QCOMPARE(states.size(), 1);
    const UploadedFileState &state = states.first();
    QTEST(state.fileId(), "fileId");
    QTEST(state.uploadedBytes(), "uploadedBytes");
    QTEST(state.isFinished(), "finished");
    QTEST(state.lastStoredChunk(), "lastStored");
    QTEST(state.chunkNowStoring(), "nowStoring");
    QCOMPARE(state.md5(), QStringLiteral("aa"));
    QCOMPARE(state.calculatedMd5(), QStringLiteral("AA"));
}

void TestTransferRecords::contexts()
{
    MailContext mail(QStringLiteral("a@b.c"), QString(), QStringLiteral("hi"));
    QVERIFY(!mail.hasPassword());
    // No limit has been set at this point, so 0 is the starting value.
    QCOMPARE(mail.maximumDownloads(), 0);
    mail.setPassword(QString());
    QVERIFY(mail.hasPassword()); // set, even though empty

    // The context keeps its own folder: the record handed in may go away.
    auto folder = std::make_unique<Folder>(QStringLiteral("Docs"), QStringLiteral("d"));
    // The ids are set after construction, so the checks below show that the context took over the
    // full state of the folder and not just its name and description.
    folder->setId(7);
    folder->setParentId(3);
    const StorageContext storage(folder.get());
    // Destroys the original before the context is read, so a context that merely kept the pointer
    // could not pass.
    folder.reset();
    QVERIFY(storage.folder());
    QCOMPARE(storage.folder()->id(), 7);
    QCOMPARE(storage.folder()->parentId(), 3);
    QCOMPARE(storage.folder()->name(), QStringLiteral("Docs"));
    // A context made without a folder returns null, so callers must check before using it.
    QCOMPARE(StorageContext().folder(), nullptr);
}

QTEST_GUILESS_MAIN(TestTransferRecords)
#include "tst_transferrecords.moc"
