/*
 * Runs whole transfers, by mail and into storage, against a server process and compares what the
 * server recorded with what was sent. The fixture starts the server and logs in once; before each
 * test, faults and request counts are cleared. A test builds an item, attaches its spies, and adds
 * the item to a fresh list model, which sets it going; then it waits in the event loop for the end
 * and reads the server's records. Further checks cover the log, the deletion of temporary
 * archives, restoring a saved list, and the pace of repeated submits.
 */
#include "app/configuration.h"
#include "app/logger.h"
#include "app/platform/platform.h"
#include "clientfixture.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/mailcontext.h"
#include "core/miraboldservice.h"
#include "core/records/folder.h"
#include "core/records/transferfile.h"
#include "core/storagecontext.h"
#include "core/userauthenticationdata.h"
#include "md5/md5.h"
#include "ui/helpers/localdatastorage.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/storagetransferitem.h"
#include "ui/models/transferslistmodel.h"
#include "zip/zipcompressionhelper.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using mirabold::Configuration;
using mirabold::core::MailContext;
using mirabold::core::MiraboldService;
using mirabold::core::StorageContext;
using mirabold::core::UserAuthenticationData;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::ui::helpers::LocalDataStorage;
using mirabold::zip::ZipCompressionHelper;
using namespace mirabold::core::records;
using namespace mirabold::ui::models;

namespace {

// Makes repeatable test content that differs by seed. The i / 253 term keeps the bytes from
// repeating every 256: with seed 1, byte 0 is 7 and byte 256 is 8.
QByteArray patterned(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + i / 253) & 0xff);
    return bytes;
}

} // namespace

class TestTransfers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void mailTransferIsDelivered();
    void folderIsDeliveredWithDigestsFromPacking();
    void storageTransfersArePlaced();
    void refusedSubmitDoesNotStorm_data();
    void refusedSubmitDoesNotStorm();

private:
    // Returns the full path, or an empty string when the file can't be opened. Subdirectories in
    // the name must exist already.
    QString writeFile(const QString &name, const QByteArray &content);
    // An archive as the folder compression makes them, in the private
    // temporary directory: the only place whose files a delivery deletes.
    QString writeArchive(const QString &name, const QByteArray &content);
    std::unique_ptr<TransfersListModel> newModel();
    QString log() const;
    // Gives null when the root folder has not arrived within 20 seconds, so callers check it
    // first.
    std::shared_ptr<const Folder> rootFolder();

    // Declared before the fixture and so destroyed after it: the directory is still there while
    // the fixture is torn down.
    QTemporaryDir m_dir;
    ClientFixture m_fixture;
    // A reference into the fixture, so it has to stay declared after m_fixture, which must be
    // constructed first.
    ServerProcess &m_server = m_fixture.server();
    // Numbers the cache files, so that no two models from newModel() share one.
    int m_models = 0;
};

void TestTransfers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // On Unix, Qt takes its temporary directory from TMPDIR. Setting it before the fixture starts
    // keeps temporary files inside m_dir, and processes started later inherit it.
    qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
    QString error;
    QVERIFY2(m_fixture.setUp(&error, 65536), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
    QVERIFY(m_server.setAccount(ClientFixture::demoLogin, { { QStringLiteral("plan_id"), 10 } }));
}

void TestTransfers::cleanupTestCase()
{
    m_server.stop();
}

// Runs before each test and each data row. Without it, a fault armed for many requests could
// outlast a row that failed, and the request counts that tests compare or wait for would include
// earlier uploads and submits.
void TestTransfers::init()
{
    m_server.clearFaults();
    m_server.resetStats();
}

QString TestTransfers::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    // The file is closed, and so flushed, when it goes out of scope here; the path is ready to be
    // read by the time the caller has it.
    return file.fileName();
}

QString TestTransfers::writeArchive(const QString &name, const QByteArray &content)
{
    QFile file(mirabold::platform::privateTempDirectory() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return file.fileName();
}

std::unique_ptr<TransfersListModel> TestTransfers::newModel()
{
    auto model = std::make_unique<TransfersListModel>();
    // A file of its own keeps one test's transfers out of another's list. A test that wants to see
    // them again passes this path to a second model.
    model->setCacheFilePath(m_dir.filePath(QStringLiteral("mirabold-%1.cache").arg(++m_models)));
    // Short, so that the tests don't sit waiting for the list's periodic work.
    model->setRefreshInterval(50);
    return model;
}

QString TestTransfers::log() const
{
    return m_fixture.logText();
}

std::shared_ptr<const Folder> TestTransfers::rootFolder()
{
    LocalDataStorage *storage = LocalDataStorage::instance();
    if (auto root = storage->rootFolder())
        return root;
    // No event loop runs between the check above and this spy, so a change signal delivered
    // through the loop can't slip past unseen.
    QSignalSpy changed(storage, &LocalDataStorage::dataChanged);
    // The spy records each emission as a list of arguments, so the enumerator is compared as an
    // int within a list of one.
    if (!QTest::qWaitFor([&] { return changed.contains({ int(LocalDataStorage::RootFolder) }); }, 20000))
        return nullptr;
    return storage->rootFolder();
}

void TestTransfers::mailTransferIsDelivered()
{
    const QByteArray big = patterned(300000, 1);
    const QByteArray text = "a short text\n";
    const QByteArray archive = patterned(70000, 2);
    const QString archivePath = writeArchive(QStringLiteral("folder.zip"), archive);

    // The pointer is kept because the context's own texts serve as the expected values after the
    // delivery.
    auto *context = new MailContext(QStringLiteral("one@example.com, two@example.org"), QString::fromUtf8("Grüße"),
                                    QStringLiteral("see attached"));
    context->setPassword(QStringLiteral("open sesame"));
    context->setMaxDownloads(4);
    context->setExpireDays(9);
    auto *item = new MailTransferItem(context);
    // The second argument says whether the file was made for the transfer and may be deleted after
    // delivery; false protects the user's own files.
    item->addFile(new TransferFile(writeFile(QStringLiteral("big file.bin"), big), QStringLiteral("the big one")),
                  false);
    item->addFile(new TransferFile(writeFile(QStringLiteral("note.txt"), text), QString()), false);
    item->addFile(new TransferFile(archivePath, QStringLiteral("packed")), true);
    QCOMPARE(item->destination(), QStringLiteral("Email sent to: one@example.com, two@example.org..."));

    auto model = newModel();
    // Both spies are in place before addItem() sets the transfer going, so that an early error is
    // counted too.
    QSignalSpy errors(item, &AbstractTransferItem::UploadingError);
    QSignalSpy finished(model.get(), &TransfersListModel::transferFinished);
    model->addItem(item);
    QVERIFY(finished.wait(60000));
    QVERIFY(item->isFinished());
    QCOMPARE(errors.count(), 0);

    const QJsonArray deliveries = m_server.deliveries();
    // This is the first test to deliver anything, so the whole record must hold one entry.
    QCOMPARE(deliveries.size(), 1);
    const QJsonObject delivery = deliveries.at(0).toObject();
    QCOMPARE(delivery.value(QStringLiteral("upload_id")).toString(), item->uploadId());
    QCOMPARE(delivery.value(QStringLiteral("recipients_text")).toString(), context->recipients());
    QCOMPARE(delivery.value(QStringLiteral("subject")).toString(), context->subject());
    QCOMPARE(delivery.value(QStringLiteral("message")).toString(), context->message());
    QVERIFY(delivery.value(QStringLiteral("has_password")).toBool());
    QCOMPARE(delivery.value(QStringLiteral("downloads_limit")).toInt(), 4);
    QCOMPARE(delivery.value(QStringLiteral("expiration_limit")).toInt(), 9);
    const QJsonArray files = delivery.value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 3);
    // Contents and descriptions stand in the order of the addFile() calls, and the loop relies on
    // the service reporting the files in that order.
    const QList<QByteArray> contents { big, text, archive };
    const QStringList descriptions { QStringLiteral("the big one"), QString(), QStringLiteral("packed") };
    for (int i = 0; i < 3; ++i) {
        const QJsonObject file = files.at(i).toObject();
        QCOMPARE(file.value(QStringLiteral("description")).toString(), descriptions.at(i));
        // The digest of what the server stored is compared with the original bytes, which shows
        // that the pieces were put together intact.
        QCOMPARE(file.value(QStringLiteral("stored_md5")).toString(), mirabold::md5::md5OfBytes(contents.at(i)));
    }

    // The archive made for the transfer goes; the user's files stay.
    QVERIFY(!QFile::exists(archivePath));
    QVERIFY(QFile::exists(item->files().at(0)->path()));
    // The report is matched to the letter, tabs and line ends included, so a change to the log's
    // wording has to be made here as well.
    const QString report = QStringLiteral("\tTransfer to email\n\tDestination:%1\n").arg(item->destination());
    QVERIFY(log().contains(report));
    QVERIFY(log().contains(QLatin1String("\t\tbig file.bin\n\t\tnote.txt\n\t\tfolder.zip\n")));
}

// A folder sent as the send form sends it: packed with its digests taken
// while the archive is written, which the transfer takes instead of reading
// the archive again. The service accepts each chunk and the send only when
// they match the bytes, and must end up holding the archive as written.
void TestTransfers::folderIsDeliveredWithDigestsFromPacking()
{
    const QString folder = m_dir.filePath(QStringLiteral("Holiday"));
    // Creates Holiday along with Notes; writeFile() creates no directories.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/Notes")));
    // Video does not shrink: streamed, its header completed after its data.
    QByteArray clip(700000, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run. The 700000 bytes are exactly 175000 words of
    // four, so no uninitialised tail is left; a new size must stay a multiple of four.
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(clip.data()), clip.size() / 4);
    QVERIFY(!writeFile(QStringLiteral("Holiday/clip.mp4"), clip).isEmpty());
    QByteArray text;
    while (text.size() < 400000)
        text += "the same line of a travel diary, written again and again\n";
    QVERIFY(!writeFile(QStringLiteral("Holiday/Notes/diary.txt"), text).isEmpty());
    // Forty small files of 100 to 3883 bytes, each with its own seed, add many entries to the
    // archive beside the two large ones.
    for (int i = 0; i < 40; ++i)
        QVERIFY(!writeFile(QStringLiteral("Holiday/Notes/n%1.txt").arg(i), patterned(100 + 97 * i, i)).isEmpty());

    ZipCompressionHelper helper;
    // Digests are taken per piece while packing, so the piece size has to be set beforehand and
    // match the upload's chunk size; otherwise they would describe other byte ranges than the
    // chunks sent.
    helper.setDigestChunkSize(Configuration::instance()->chunkSize());
    QSignalSpy packed(&helper, &ZipCompressionHelper::compressingFinished);
    helper.compressDirectory(folder);
    QVERIFY(packed.wait(60000));
    QFile written(helper.archivePath());
    // Read now, because the delivery deletes the archive and the comparisons further down still
    // need its bytes.
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray archive = written.readAll();
    written.close();
    QVERIFY2(archive.size() > 4 * Configuration::instance()->chunkSize(), "the archive spans several chunks");
    // The digest taken during packing has to agree with the finished file, even though a header is
    // completed after its data was written.
    QCOMPARE(helper.archiveMd5(), mirabold::md5::md5OfBytes(archive));

    auto *file = new TransferFile(helper.archivePath(), QStringLiteral("the holiday"));
    // Both kinds of digest are set before the file joins the item, so that the transfer finds them
    // and need not work them out itself.
    file->setMd5(helper.archiveMd5());
    file->setChunkDigests(helper.digestChunkSize(), helper.archiveChunkDigests());
    auto *item = new MailTransferItem(
        new MailContext(QStringLiteral("one@example.com"), QStringLiteral("holiday"), QString()));
    item->addFile(file, true);
    auto model = newModel();
    QSignalSpy errors(item, &AbstractTransferItem::UploadingError);
    QSignalSpy finished(model.get(), &TransfersListModel::transferFinished);
    model->addItem(item);
    QVERIFY(finished.wait(60000));
    QVERIFY(item->isFinished());
    QCOMPARE(errors.count(), 0);

    const QJsonArray deliveries = m_server.deliveries();
    // Earlier tests may have left deliveries, so the newest is taken, and the upload id below
    // confirms that it belongs to this item.
    const QJsonObject delivery = deliveries.last().toObject();
    QCOMPARE(delivery.value(QStringLiteral("upload_id")).toString(), item->uploadId());
    const QJsonArray files = delivery.value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).toObject().value(QStringLiteral("stored_md5")).toString(), mirabold::md5::md5OfBytes(archive));
    // Every chunk was taken at the first try: none was refused for its digest.
    const qint64 chunkSize = Configuration::instance()->chunkSize();
    // The division rounds up to count a last, partly filled chunk: with chunks of 65536, an
    // archive of 700001 bytes takes 11 requests. A chunk sent twice would raise the count.
    QCOMPARE(m_server.requestCount(QStringLiteral("uploader/upload")), (archive.size() + chunkSize - 1) / chunkSize);
    QVERIFY(!QFile::exists(helper.archivePath()));
}

void TestTransfers::storageTransfersArePlaced()
{
    const std::shared_ptr<const Folder> root = rootFolder();
    QVERIFY(root);
    Folder wanted(QStringLiteral("Sub"), QString());
    wanted.setParentId(root->id());
    std::unique_ptr<Folder> sub;
    MiraboldService *service = MiraboldService::instance();
    // The call returns an id at once and the answer arrives through the event loop, which is why
    // connecting after it is early enough. The handler compares ids because the signal also
    // carries the results of other requests.
    const int created = service->createFolder(&wanted);
    QMetaObject::Connection connection
        = connect(service, &MiraboldService::apiResultAvailable, this, [&](int id, AbstractApiCommandResult *result) {
              if (id == created && result->dataAs<Folder>())
                  sub = std::make_unique<Folder>(*result->dataAs<Folder>());
          });
    // If the service refuses the folder, sub stays null and the test ends here after 20 seconds.
    QVERIFY(QTest::qWaitFor([&] { return sub != nullptr; }, 20000));
    // The handler refers to local variables but hangs on the test object, which outlives this
    // function, so it must be cut off before they go.
    disconnect(connection);

    const QByteArray first = patterned(150000, 3);
    const QByteArray second = patterned(1000, 4);
    auto *intoSub = new StorageTransferItem(new StorageContext(sub.get()));
    intoSub->addFile(new TransferFile(writeFile(QStringLiteral("sub.bin"), first), QStringLiteral("for sub")), false);
    auto *intoRoot = new StorageTransferItem(new StorageContext(root.get()));
    const QString archive = writeArchive(QStringLiteral("root.zip"), second);
    intoRoot->addFile(new TransferFile(archive, QString()), true);
    QCOMPARE(intoSub->destination(), QStringLiteral("Upload to Storage(folder: \"Sub\")"));
    QCOMPARE(intoRoot->destination(), QStringLiteral("Upload to Storage(root folder)"));

    // The service places the second upload but its answer says "already
    // placed" (an answer lost before): that counts as done.
    QVERIFY(m_server.armFault(QStringLiteral("storage/upload"), QStringLiteral("error"), 1,
                              { { QStringLiteral("code"), 14 }, { QStringLiteral("apply"), true } }));
    auto model = newModel();
    QSignalSpy finished(model.get(), &TransfersListModel::transferFinished);
    model->addItem(intoSub);
    model->addItem(intoRoot);
    // Asks the items themselves, since one finished signal would not tell that both are through.
    QVERIFY(QTest::qWaitFor([&] { return intoSub->isFinished() && intoRoot->isFinished(); }, 60000));
    QVERIFY(!QFile::exists(archive));

    const QJsonArray placed = m_server.placedFiles();
    // Two entries and no third: the answer with the error did not make the client place that file
    // again.
    QCOMPARE(placed.size(), 2);
    // A set, because the two uploads may reach the service in either order.
    QSet<int> folders;
    for (const QJsonValue &entry : placed)
        folders.insert(entry.toObject().value(QStringLiteral("folder_id")).toInt());
    QCOMPARE(folders, QSet<int>({ sub->id(), root->id() }));

    // A second model that loads the same file plays the part of the client after a restart.
    model->saveState();
    auto restarted = std::make_unique<TransfersListModel>();
    restarted->setCacheFilePath(model->cacheFilePath());
    restarted->loadState();
    QCOMPARE(restarted->rowCount(), 2);
    // A restored item words its destination differently from a live one, here without the "Upload
    // to Storage" around the folder.
    QCOMPARE(restarted->items().at(0)->destination(), QStringLiteral("Folder: \"Sub\""));
    QCOMPARE(restarted->items().at(1)->destination(), QStringLiteral("Root folder"));
    // Restored transfers that were done must stay at rest: on hold and not running, so that a
    // restart sends nothing again.
    for (const AbstractTransferItem *item : restarted->items())
        QVERIFY(item->isFinished() && item->isOnHold() && item->stage() == AbstractTransferItem::RestoredFinished
                && !item->isRunning());
}

void TestTransfers::refusedSubmitDoesNotStorm_data()
{
    QTest::addColumn<QString>("kind");
    // How many error signals the user interface gets over all the refused attempts: one for an
    // ordinary error however often it recurs, none when the service is merely busy.
    QTest::addColumn<int>("errorsShown");
    QTest::newRow("ordinary error") << "error" << 1;
    QTest::newRow("busy") << "busy" << 0;
}

void TestTransfers::refusedSubmitDoesNotStorm()
{
    QFETCH(QString, kind);
    QFETCH(int, errorsShown);
    const int interval = 400;
    auto *item = new MailTransferItem(new MailContext(QStringLiteral("x@example.com"), QStringLiteral("storm"), {}));
    // The default pause of ten seconds is checked first, then shortened so that four attempts fit
    // into a quick test.
    QCOMPARE(item->submitRetryInterval(), 10000);
    item->setSubmitRetryInterval(interval);
    item->addFile(new TransferFile(writeFile(QStringLiteral("storm.txt"), "storm"), QString()), false);
    QVERIFY(m_server.armFault(QStringLiteral("exchange/send"), kind, 1000));
    // A baseline, since deliveries of earlier tests or of the previous row may still be on record.
    const int deliveriesBefore = m_server.deliveries().size();

    auto model = newModel();
    QSignalSpy errors(item, &AbstractTransferItem::UploadingError);
    model->addItem(item);
    const QString endpoint = QStringLiteral("exchange/send");
    QVERIFY(QTest::qWaitFor([&] { return m_server.requestCount(endpoint) >= 1; }, 30000));
    QElapsedTimer clock;
    // Starts once the first attempt has been noticed, which can be slightly after it happened.
    // Three pauses of 400 ms make 1200, and the 50 ms of slack for that delay leaves 1150 as the
    // least time accepted.
    clock.start();
    QVERIFY(QTest::qWaitFor([&] { return m_server.requestCount(endpoint) >= 4; }, 30000));
    // Three pauses at least between the first and the fourth attempt.
    QVERIFY2(clock.elapsed() >= 3 * interval - 50, qPrintable(QString::number(clock.elapsed())));
    // Four refusals have come in by now, so a signal for each would show as a count of four.
    QCOMPARE(errors.count(), errorsShown);
    QVERIFY(!item->isFinished());
    QVERIFY(item->isOnHold()); // the watchdog leaves a submitting transfer alone

    // Once the service takes it, the transfer completes, delivered once.
    QVERIFY(m_server.clearFaults());
    QVERIFY(QTest::qWaitFor([&] { return item->isFinished(); }, 30000));
    // One more than the baseline: the refused attempts left no delivery behind, and the accepted
    // one was not repeated.
    QCOMPARE(m_server.deliveries().size(), deliveriesBefore + 1);
    // The final success must not bring up a further error either.
    QCOMPARE(errors.count(), errorsShown);
}

QTEST_GUILESS_MAIN(TestTransfers)
#include "tst_transfers.moc"
