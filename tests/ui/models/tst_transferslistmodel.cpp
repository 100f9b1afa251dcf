/*
 * Tests how TransfersListModel keeps, restores, starts and stops transfers, using mail and storage
 * items that are driven without a server. Most tests either write a cache file byte by byte or let
 * one model save it, load it into a second model and compare. The rest drive start order, the
 * stall watchdog and total progress through direct calls such as refresh() and finish(). The cases
 * share one temporary directory per run, which holds the cache, the log and the sample files.
 * Checkpoints are written in the background, so a test that looks at the file or the write counter
 * has to wait for the writer first.
 */
#include "app/configuration.h"
#include "app/logger.h"
#include "app/platform/platform.h"
#include "core/mailcontext.h"
#include "core/records/folder.h"
#include "core/records/transferfile.h"
#include "core/storagecontext.h"
#include "md5/md5.h"
#include "ui/models/listfilewriter.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/storagetransferitem.h"
#include "ui/models/transferslistmodel.h"

#include <QDataStream>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace mirabold::core::records;
using namespace mirabold::ui::models;
using mirabold::core::MailContext;
using mirabold::core::StorageContext;

namespace {

// One file entry of a stored transfer, as the client writes it.
struct StoredFile
{
    QString path;
    QString description;
    qint64 uploaded;
    bool temporary;
};

// The base record followed by the context, written by hand so that the
// test holds the layout independently of the code under test.
struct StoredTransfer
{
    // Selects the context that write() appends: 2 gives the storage fields, any other value the
    // mail fields. The row with the unknown code 3 relies on this, since its record is well formed
    // apart from the code.
    qint16 type = 1;
    QString uploadId;
    // Deliberately unlike anything the items produce: after a load the destination must come from
    // the context, for example Subject: "Holiday", and not from this text.
    QString destination = QStringLiteral("old text");
    // Qt::TextDate keeps whole seconds, so a time without milliseconds survives the way to text
    // and back and can be compared exactly.
    QString sentTime = QDateTime(QDate(2024, 3, 6), QTime(14, 5, 9)).toString(Qt::TextDate);
    qint64 speed = 5;
    qint64 uploaded = 6;
    // 0.25 is exact in binary, so the stored double and the float returned by progress() agree
    // without rounding.
    double progress = 0.25;
    bool finished = false;
    bool checksumsDone = true;
    qint64 maximumSpeed = 9;
    QList<StoredFile> files;
    // Lets a record claim a file count that its list does not bear out. An optional is used
    // because negative counts such as -2 are test values themselves and could not also mean "not
    // set".
    std::optional<qint64> fileCount; // none: the real number
    // Mail context.
    QString recipients = QStringLiteral("a@x.de, b@y.fr");
    QString subject = QStringLiteral("Holiday");
    QString message = QStringLiteral("Pictures");
    bool hasPassword = true;
    QString password = QStringLiteral("legacy-pw");
    qint32 maximumDownloads = 3;
    qint32 expiryDays = 7;
    // Storage context.
    qint32 folderId = 7;
    qint32 parentId = 3;
    QString folderName = QStringLiteral("Docs");
    QString folderDescription = QStringLiteral("office");

    // The order of the fields is the format: base values, file count, files, then one context. The
    // stream carries no field names or separators, so one value too many or too few shifts
    // everything read after it. The count goes out as a qint64, eight bytes, because that is the
    // type value_or() returns here.
    void write(QDataStream &out) const
    {
        out << type << uploadId << destination << sentTime << speed << uploaded << progress << finished << checksumsDone
            << maximumSpeed << fileCount.value_or(files.size());
        for (const StoredFile &file : files)
            out << file.path << file.description << file.uploaded << file.temporary;
        if (type == 2)
            out << folderId << parentId << folderName << folderDescription;
        else
            out << recipients << subject << message << false << hasPassword << password << maximumDownloads
                << expiryDays;
    }
};

// Builds a whole file: three qint32 values, major, minor and record count, then the records. That
// makes a header of 12 bytes with the count at offset 8, which the damaged-file rows patch
// directly. A negative count means the real number of transfers; any other value is written as
// given, so the header can contradict the content.
QByteArray cacheFile(const QList<StoredTransfer> &transfers, qint32 major = 4, qint32 minor = 13, qint32 count = -1)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << major << minor << (count < 0 ? qint32(transfers.size()) : count);
    for (const StoredTransfer &transfer : transfers)
        transfer.write(out);
    return bytes;
}

// QDataStream stores a string as a four-byte length followed by big-endian UTF-16. Dropping the
// length leaves the bare characters, "ab" becoming 00 61 00 62, so a search also finds the text
// inside a longer string.
QByteArray utf16(const QString &text)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << text;
    return bytes.mid(4);
}

} // namespace

// Qt Test runs the private slots in the order of declaration and calls init() and cleanup() around
// each one, and around each row of a slot with a _data partner. No state in m_dir therefore passes
// from one row to the next.
class TestTransfersListModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedRecordsReadAndWritten();
    void everyFieldRoundTrips();
    void sendWithoutPasswordComesBackRunning();
    void otherVersionIsDeleted_data();
    void otherVersionIsDeleted();
    void damagedFileKeepsWhatCameBefore_data();
    void damagedFileKeepsWhatCameBefore();
    void checkpointsWithoutStopping();
    void addsAndRemovesAreCoalesced();
    void changesThatCostWorkAreWrittenAtOnce_data();
    void changesThatCostWorkAreWrittenAtOnce();
    void loadingStepsNoWatchdog_data();
    void loadingStepsNoWatchdog();
    void onlyOwnTemporariesAreDeleted_data();
    void onlyOwnTemporariesAreDeleted();
    void passwordThatCannotBeRestoredIsNotSent_data();
    void passwordThatCannotBeRestoredIsNotSent();

    void addToEmptyListStarts();
    void lastWaitingStartsWhenOneFinishes();
    void stallWatchdog();
    void stopAllAndStartAll();
    void totalProgress();
    void stopDuringChecksumsCancelsThem();

private:
    QString writeFile(const QString &name, const QByteArray &content);
    QString writeCache(const QByteArray &bytes);
    // A model that never runs on its own: the test drives every run.
    std::unique_ptr<TransfersListModel> newModel();
    MailTransferItem *newMail(int files = 0);
    // Reads the log file afresh on each call, so a check sees what has been logged up to that
    // moment. Gives an empty string if the file cannot be opened.
    QString log() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_cachePath;
};

void TestTransfersListModel::initTestCase()
{
    // Test mode moves the QStandardPaths locations away from the user's real settings. On Unix
    // they then lie under the home directory even if XDG_CONFIG_HOME is set, which the password
    // test needs when it swaps HOME.
    QStandardPaths::setTestModeEnabled(true);
}

void TestTransfersListModel::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    mirabold::Configuration::instance()->init(m_dir->path() + QLatin1Char('/'));
    // The lowest level has to be let through because several tests look for particular messages in
    // the log.
    mirabold::Logger::instance()->setMinimumLevel(mirabold::Configuration::Trace);
    QVERIFY(mirabold::Logger::instance()->open(m_dir->filePath(QStringLiteral("client.log"))));
    m_cachePath = m_dir->filePath(QStringLiteral("mirabold.cache"));
}

void TestTransfersListModel::cleanup()
{
    // Checkpoints still on their way belong to this test's folder.
    TransfersListModel::waitForCheckpoints();
    m_dir.reset();
}

// Creates a file in the test's directory and returns its full path, or an empty string if it
// cannot be opened. The content is on disk once the call returns, as the local QFile closes
// itself.
QString TestTransfersListModel::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(m_dir->filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return file.fileName();
}

QString TestTransfersListModel::writeCache(const QByteArray &bytes)
{
    // No checkpoint on its way may replace what the test writes.
    TransfersListModel::waitForCheckpoints();
    QFile file(m_cachePath);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return m_cachePath;
}

std::unique_ptr<TransfersListModel> TestTransfersListModel::newModel()
{
    auto model = std::make_unique<TransfersListModel>();
    // A day, 86,400,000 ms, puts the next timer run far beyond any test. A test that wants the
    // watchdog to step calls refresh() itself or sets a short interval.
    model->setRefreshInterval(24 * 3600 * 1000);
    // Has to be set before loadState() or a first change, as both work on this path. Models made
    // in the same test share the file, which is how one reads what another has written.
    model->setCacheFilePath(m_cachePath);
    return model;
}

// The caller owns the item until it hands it to addItem(). Without files there is nothing to hash,
// so the item runs as soon as it is started; with files it runs only after the digests, and the
// test must let the event loop turn until then.
MailTransferItem *TestTransfersListModel::newMail(int files)
{
    auto *item = new MailTransferItem(new MailContext(QStringLiteral("r@x.de"), QStringLiteral("s"), QString()));
    // The item's number in the name keeps files of different items apart. Each file is 1000 bytes
    // of its own letter, 'a', 'b' and so on, so digests that were swapped between files would
    // show.
    for (int i = 0; i < files; ++i)
        item->addFile(new TransferFile(writeFile(QStringLiteral("f%1-%2.bin").arg(item->number()).arg(i),
                                                 QByteArray(1000, char('a' + i))),
                                       QString()),
                      false);
    return item;
}

QString TestTransfersListModel::log() const
{
    QFile file(m_dir->filePath(QStringLiteral("client.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestTransfersListModel::storedRecordsReadAndWritten()
{
    StoredTransfer mail;
    mail.uploadId = QStringLiteral("up-1");
    mail.files = { { QStringLiteral("/data/a.bin"), QStringLiteral("first"), 100, false },
                   { QStringLiteral("/data/b.zip"), QString::fromUtf8("zwei ü"), 0, true },
                   { QStringLiteral("/data/c"), QString(), 7, false } };
    StoredTransfer storage;
    storage.type = 2;
    storage.finished = true;
    storage.files = { { QStringLiteral("/data/d.txt"), QString(), 1, false } };
    writeCache(cacheFile({ mail, storage }));

    auto model = newModel();
    model->loadState();
    QCOMPARE(model->rowCount(), 2);
    // The display role carries the item's address as an integer, which a view can turn back into
    // the item. Other roles and rows past the end must give an invalid value.
    QCOMPARE(model->data(model->index(0)).value<quint64>(), quint64(quintptr(model->items().at(0))));
    QVERIFY(!model->data(model->index(0), Qt::EditRole).isValid());
    QVERIFY(!model->data(model->index(2)).isValid());

    auto *first = qobject_cast<MailTransferItem *>(model->items().at(0));
    QVERIFY(first);
    QCOMPARE(first->uploadId(), QStringLiteral("up-1"));
    QCOMPARE(first->stage(), AbstractTransferItem::RestoredUpload);
    QCOMPARE(first->destination(), QStringLiteral("Subject: \"Holiday\""));
    // The stored total of 6 is taken as it stands, not recomputed: the files' own counts add up to
    // 100 + 0 + 7 = 107.
    QCOMPARE(first->uploadedBytes(), qint64(6));
    QCOMPARE(first->progress(), 0.25f);
    QCOMPARE(first->maximumSpeed(), qint64(9));
    QVERIFY(first->checksumsDone() && !first->isFinished());
    QCOMPARE(first->files().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const TransferFile *file = first->files().at(i);
        // The format holds no file id; ids follow from the position in the list.
        QCOMPARE(file->id(), i);
        QCOMPARE(file->path(), mail.files.at(i).path);
        QCOMPARE(file->description(), mail.files.at(i).description);
        QCOMPARE(file->uploadedBytes(), mail.files.at(i).uploaded);
        QCOMPARE(first->isTemporary(file), mail.files.at(i).temporary);
        // Digests are not part of the format either. The stored checksumsDone flag spares this
        // transfer the hashing, so it can run at once although the test never creates the files
        // under /data.
        QVERIFY(file->md5().isEmpty());
    }
    const MailContext *context = first->mailContext();
    QCOMPARE(context->recipients(), mail.recipients);
    QCOMPARE(context->subject(), mail.subject);
    QCOMPARE(context->message(), mail.message);
    // Written before the protection: taken as it stands.
    QVERIFY(context->hasPassword());
    QCOMPARE(context->password(), QStringLiteral("legacy-pw"));
    QCOMPARE(context->maximumDownloads(), 3);
    QCOMPARE(context->expiryDays(), 7);
    // An old file has no marks.
    QVERIFY(!model->hasInterrupted());
    // The first transfer read is started by the add.
    QVERIFY(first->isRunning());

    auto *second = qobject_cast<StorageTransferItem *>(model->items().at(1));
    QVERIFY(second);
    QVERIFY(second->isFinished() && second->isOnHold() && !second->isRunning());
    QCOMPARE(second->stage(), AbstractTransferItem::RestoredFinished);
    // To the second, as stored; a transfer that starts takes the time anew.
    QCOMPARE(second->sentDateTime(), QDateTime(QDate(2024, 3, 6), QTime(14, 5, 9)));
    QVERIFY(first->sentDateTime() > second->sentDateTime());
    QVERIFY(second->uploadId().isEmpty());
    QCOMPARE(second->destination(), QStringLiteral("Folder: \"Docs\""));
    const Folder *folder = second->storageContext()->folder();
    QCOMPARE(folder->id(), 7);
    QCOMPARE(folder->parentId(), 3);
    QCOMPARE(folder->name(), QStringLiteral("Docs"));
    QCOMPARE(folder->description(), QStringLiteral("office"));

    // Saving stops the running one and marks it; the layout is the one
    // read above, the password protected, the file the user's alone.
    model->saveState();
    QVERIFY(!first->isRunning());
    // The mark is given to the transfer that was running when the save stopped it. The finished
    // one was not running, so it must stay unmarked.
    QVERIFY(first->isInterrupted() && !second->isInterrupted());
    QFile saved(m_cachePath);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QCOMPARE(int(saved.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
    // The search uses the UTF-16 bytes because that is how an unprotected password would appear in
    // the stream; a search for plain ASCII would miss it.
    QVERIFY(!bytes.contains(utf16(QStringLiteral("legacy-pw"))));
    QDataStream in(bytes);
    qint32 major = 0, minor = 0, count = 0;
    qint16 type = 0;
    QString uploadId, destination;
    in >> major >> minor >> count >> type >> uploadId >> destination;
    QCOMPARE(major, 4);
    QCOMPARE(minor, 13);
    QCOMPARE(count, 2);
    QCOMPARE(type, qint16(1));
    QCOMPARE(uploadId, QStringLiteral("up-1"));
    // The saved text is the one derived from the context at load, no longer the "old text" that
    // was read.
    QCOMPARE(destination, QStringLiteral("Subject: \"Holiday\""));

    auto again = newModel();
    again->loadState();
    QCOMPARE(again->rowCount(), 2);
    QVERIFY(again->hasInterrupted());
    auto *restored = qobject_cast<MailTransferItem *>(again->items().at(0));
    // Both hold together: the mark says the transfer was cut off, and being the first one added to
    // an empty list starts it again.
    QVERIFY(restored->isInterrupted() && restored->isRunning());
    QCOMPARE(restored->mailContext()->password(), QStringLiteral("legacy-pw"));
    QVERIFY(!again->items().at(1)->isInterrupted());
}

void TestTransfersListModel::everyFieldRoundTrips()
{
    auto model = newModel();
    auto *mail = new MailTransferItem(new MailContext(QStringLiteral("x@y.z"), QString(), QStringLiteral("m")));
    // mailContext() hands out a const pointer, and the test still has to fill in the values that
    // the constructor does not take.
    auto *context = const_cast<MailContext *>(mail->mailContext());
    context->setPassword(QStringLiteral("s3cret pass"));
    context->setMaxDownloads(5);
    context->setExpireDays(2);
    mail->addFile(new TransferFile(writeFile(QStringLiteral("one.bin"), "1"), QStringLiteral("d1")), false);
    mail->addFile(new TransferFile(writeFile(QStringLiteral("two.zip"), "22"), QStringLiteral("d2")), true);
    const Folder target(QStringLiteral("Sub"), QStringLiteral("desc"));
    auto *storage = new StorageTransferItem(new StorageContext(&target));
    // A new item words its destination differently from a restored one: this becomes Folder: "Sub"
    // after the reload, and the mail text below becomes "No subject" because the subject is empty.
    QCOMPARE(storage->destination(), QStringLiteral("Upload to Storage(folder: \"Sub\")"));
    QCOMPARE(mail->destination(), QStringLiteral("Email sent to: x@y.z..."));
    model->addItem(mail);
    model->addItem(storage);
    model->saveState();
    QFile file(m_cachePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(utf16(QStringLiteral("s3cret pass"))));

    auto again = newModel();
    again->loadState();
    QCOMPARE(again->rowCount(), 2);
    auto *mailBack = qobject_cast<MailTransferItem *>(again->items().at(0));
    QCOMPARE(mailBack->destination(), QStringLiteral("No subject"));
    QCOMPARE(mailBack->mailContext()->recipients(), QStringLiteral("x@y.z"));
    QCOMPARE(mailBack->mailContext()->message(), QStringLiteral("m"));
    QCOMPARE(mailBack->mailContext()->password(), QStringLiteral("s3cret pass"));
    QCOMPARE(mailBack->mailContext()->maximumDownloads(), 5);
    QCOMPARE(mailBack->mailContext()->expiryDays(), 2);
    QCOMPARE(mailBack->sentTime(), mail->sentTime());
    QCOMPARE(mailBack->files().size(), 2);
    QCOMPARE(mailBack->files().at(1)->description(), QStringLiteral("d2"));
    QVERIFY(mailBack->isTemporary(mailBack->files().at(1)) && !mailBack->isTemporary(mailBack->files().at(0)));
    // Saved before its upload began: no upload id, hashing starts anew.
    QVERIFY(mailBack->uploadId().isEmpty());
    QCOMPARE(mailBack->stage(), AbstractTransferItem::Preparing);
    auto *storageBack = qobject_cast<StorageTransferItem *>(again->items().at(1));
    QCOMPARE(storageBack->destination(), QStringLiteral("Folder: \"Sub\""));
    QCOMPARE(storageBack->storageContext()->folder()->description(), QStringLiteral("desc"));
}

void TestTransfersListModel::sendWithoutPasswordComesBackRunning()
{
    // The send form sets the password field's text, empty or not, on every
    // plan with protected sends.
    auto model = newModel();
    auto *mail = newMail(1);
    // The call itself matters, even with an empty text. A record that claims a password but holds
    // none reads back as a lost password, as the "password not kept" row further down shows, so an
    // empty password must not be saved in that form.
    const_cast<MailContext *>(mail->mailContext())->setPassword(QString());
    model->addItem(mail);
    model->saveState();

    auto again = newModel();
    again->loadState();
    QCOMPARE(again->rowCount(), 1);
    auto *mailBack = qobject_cast<MailTransferItem *>(again->items().at(0));
    QVERIFY(mailBack);
    QVERIFY(!mailBack->isPasswordLost());
    QVERIFY(!mailBack->isRefused());
    QCOMPARE(mailBack->errorText(), QString());
    QCOMPARE(mailBack->mailContext()->password(), QString());
    QVERIFY(!log().contains(QStringLiteral("::the download password cannot be restored (")));
}

void TestTransfersListModel::otherVersionIsDeleted_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    // The accepted version is 4.13. This row differs in the minor number alone and the next in the
    // major number alone, so each part has to be checked by itself.
    QTest::newRow("older minor") << 4 << 12;
    QTest::newRow("newer major") << 5 << 13;
    QTest::newRow("zero") << 0 << 0;
}

void TestTransfersListModel::otherVersionIsDeleted()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    StoredTransfer mail;
    writeCache(cacheFile({ mail }, major, minor));
    auto model = newModel();
    model->loadState();
    QCOMPARE(model->rowCount(), 0);
    // A file of another version is removed, whereas a damaged one of the right version is set
    // aside under the name ending in .bad.
    QVERIFY(!QFile::exists(m_cachePath));
    QVERIFY(log().contains(
        QLatin1String("Incorrect version of serialization file mirabold.cache. Transfers will not be loaded")));
}

void TestTransfersListModel::damagedFileKeepsWhatCameBefore_data()
{
    StoredTransfer good;
    good.files = { { QStringLiteral("/data/a.bin"), QString(), 0, false } };
    const QByteArray oneGood = cacheFile({ good });

    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kept");

    StoredTransfer unknown = good;
    // write() gives the unknown code a mail context, so the record is complete and only its code
    // can make the reader stop.
    unknown.type = 3;
    QTest::newRow("type code 3") << cacheFile({ good, unknown }) << 1;

    const QByteArray two = cacheFile({ good, good });
    // The last ten bytes are the two qint32 values for expiry and downloads plus two bytes of the
    // password. The cut thus falls inside a string whose length still promises 18 bytes.
    QTest::newRow("cut inside the second") << two.left(two.size() - 10) << 1;
    // Six bytes hold the major number and half of the minor one, so not even the version can be
    // read in full.
    QTest::newRow("cut inside the header") << two.left(6) << 0;

    StoredTransfer absurd = good;
    // 2^40 files are announced for a record that has one. A reader that reserved room by this
    // number would run out of memory before noticing the end of the data.
    absurd.fileCount = qint64(1) << 40;
    QTest::newRow("absurd file count") << cacheFile({ good, absurd }) << 1;
    absurd.fileCount = -2;
    QTest::newRow("negative file count") << cacheFile({ good, absurd }) << 1;

    QByteArray longText = cacheFile({ good });
    QDataStream out(&longText, QIODevice::Append);
    // Appends the start of a further record: the type code, then a length of 2,147,483,632 bytes
    // for the upload id with no text behind it. The number is even, as UTF-16 needs, so an odd
    // length cannot be the reason for the refusal.
    out << qint16(1) << quint32(0x7ffffff0);
    // Raises the record count at offset 8 from 1 to 2, big-endian as QDataStream writes it.
    // Otherwise the header would not announce the broken record appended above.
    longText.replace(8, 4, QByteArray::fromHex("00000002"));
    QTest::newRow("absurd string length") << longText << 1;

    // Here nothing is kept although one good record follows: a record count like this discredits
    // the whole file, while an absurd file count costs only the records from that point on.
    QTest::newRow("absurd record count") << cacheFile({ good }, 4, 13, 0x7fffffff) << 0;
}

void TestTransfersListModel::damagedFileKeepsWhatCameBefore()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kept);
    writeCache(bytes);
    auto model = newModel();
    model->loadState();
    QCOMPARE(model->rowCount(), kept);
    QFile aside(m_cachePath + QStringLiteral(".bad"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    // The copy set aside must equal the damaged file byte for byte, including the records that
    // could be read, so that nothing is lost by the rewrite under the usual name.
    QCOMPARE(aside.readAll(), bytes);
    QVERIFY(log().contains(QLatin1String("mirabold.cache.bad")));
    // What could be read is kept again under the usual name.
    auto again = newModel();
    again->loadState();
    QCOMPARE(again->rowCount(), kept);
}

void TestTransfersListModel::checkpointsWithoutStopping()
{
    auto model = newModel();
    MailTransferItem *running = newMail();
    model->addItem(running);
    QVERIFY(running->isRunning());
    TransfersListModel::waitForCheckpoints();
    QVERIFY(QFile::exists(m_cachePath));
    // Stays waiting because another transfer is already running; only an add to a list without
    // unfinished transfers starts at once.
    MailTransferItem *waiting = newMail();
    model->addItem(waiting);
    QVERIFY(running->isRunning());

    // A crash now: the running transfer comes back marked, and running.
    auto after = newModel();
    after->loadState();
    // No wait comes before this load, so loadState() is also held to seeing an add whose write may
    // still be pending.
    QCOMPARE(after->rowCount(), 2);
    QVERIFY(after->hasInterrupted());
    QVERIFY(after->items().at(0)->isInterrupted() && !after->items().at(1)->isInterrupted());

    model->removeItem(waiting);
    QVERIFY(running->isRunning());
    auto afterRemove = newModel();
    afterRemove->loadState();
    QCOMPARE(afterRemove->rowCount(), 1);

    // The application quitting saves the list in full, which stops the
    // running transfer; saving twice (the shell's save, then the quit
    // signal) keeps its mark.
    after.reset();
    afterRemove.reset();
    // aboutToQuit is a private signal of QCoreApplication and cannot be emitted from here, hence
    // the call by name. The two other models are gone by now, as they share the cache file and
    // could save their own lists over this one.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
    QVERIFY(!running->isRunning() && running->isInterrupted());
    model->saveState();
    auto afterQuit = newModel();
    afterQuit->loadState();
    QVERIFY(afterQuit->hasInterrupted());
}

void TestTransfersListModel::addsAndRemovesAreCoalesced()
{
    // Each add wrote the whole list, which made adding many transfers
    // quadratic; now a burst of changes makes one write.
    const int delay = 100;
    auto model = newModel();
    model->setCheckpointDelay(delay);
    // The counter belongs to the writer and not to a model, and it runs on through the whole
    // process. Tests therefore compare with a value taken beforehand.
    const quint64 before = ListFileWriter::writeCount();
    QList<MailTransferItem *> added;
    for (int i = 0; i < 200; ++i) {
        added.append(newMail());
        model->addItem(added.last());
    }
    model->removeItem(added.at(1));
    // The loop above does not return to the event loop, so the delay timer had no chance to fire,
    // however long the 200 adds took.
    QCOMPARE(ListFileWriter::writeCount(), before);
    QVERIFY(!QFile::exists(m_cachePath));
    QTRY_COMPARE(ListFileWriter::writeCount(), before + 1);
    TransfersListModel::waitForCheckpoints();
    QCOMPARE(ListFileWriter::writeCount(), before + 1);
    auto written = newModel();
    written->loadState();
    // 200 adds less the one removed. The single write has to contain the state after the removal,
    // not the state at the change that set the timer.
    QCOMPARE(written->rowCount(), 199);
    // Another model on the same file could add writes of its own to the shared counter during the
    // next part.
    written.reset();

    // Changes that never stop are written all the same, once per delay at
    // most: the first write waits a whole delay for the first change, each
    // later one a whole delay for the change after the write before.
    const quint64 start = ListFileWriter::writeCount();
    QElapsedTimer clock;
    clock.start();
    // Ends after three writes; the limit of 30 seconds keeps a model that writes nothing from
    // hanging the test. The wait of 5 ms lets the timer fire between adds that come far faster
    // than the delay.
    while (ListFileWriter::writeCount() < start + 3 && clock.elapsed() < 30000) {
        model->addItem(newMail());
        QTest::qWait(5);
    }
    const qint64 elapsed = clock.elapsed();
    ListFileWriter::instance()->waitUntilWritten();
    const quint64 writes = ListFileWriter::writeCount() - start;
    QVERIFY2(writes >= 3, "changes kept coming and nothing was written");
    // Timers may fire up to 5% early.
    QVERIFY2(writes <= quint64(elapsed / (delay * 95 / 100)),
             qPrintable(QStringLiteral("%1 writes in %2 ms").arg(writes).arg(elapsed)));
}

void TestTransfersListModel::changesThatCostWorkAreWrittenAtOnce_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("upload id learned") << "upload id";
    QTest::newRow("transfer finished") << "finished";
    QTest::newRow("session save") << "session";
}

void TestTransfersListModel::changesThatCostWorkAreWrittenAtOnce()
{
    QFETCH(QString, change);
    auto model = newModel();
    // With a delay of a day the timer cannot be the cause of a write, so one that appears must
    // come from the change under test.
    model->setCheckpointDelay(24 * 3600 * 1000);
    const quint64 before = ListFileWriter::writeCount();
    MailTransferItem *first = newMail();
    MailTransferItem *second = newMail();
    model->addItem(first);
    model->addItem(second);
    QCOMPARE(ListFileWriter::writeCount(), before);

    // The signal is raised by hand, as no upload runs that could learn an id. Finishing the first
    // transfer also starts the second, the last one waiting, and both changes together must still
    // lead to a single write.
    if (change == QLatin1String("upload id"))
        emit second->recordChanged(second);
    else if (change == QLatin1String("finished"))
        first->finish();
    else
        model->checkpoint();
    // Waiting for the writer alone: nothing else may have pushed it.
    ListFileWriter::instance()->waitUntilWritten();
    QCOMPARE(ListFileWriter::writeCount(), before + 1);
    // The write took the adds along; none is left waiting.
    TransfersListModel::waitForCheckpoints();
    QCOMPARE(ListFileWriter::writeCount(), before + 1);
    auto written = newModel();
    written->loadState();
    QCOMPARE(written->rowCount(), 2);
}

void TestTransfersListModel::loadingStepsNoWatchdog_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("running") << true;
    QTest::newRow("stopped and on hold") << false;
}

void TestTransfersListModel::loadingStepsNoWatchdog()
{
    // Stepped once per loaded transfer and state change, the stall watchdog
    // stopped the first transfers of a long list of interrupted ones while
    // the rest was still loading. Only the refresh timer steps it now, and
    // a load leaves every transfer as it was kept.
    QFETCH(bool, running);
    auto model = newModel();
    QList<MailTransferItem *> kept;
    for (int i = 0; i < 12; ++i) {
        kept.append(newMail());
        model->addItem(kept.last());
    }
    // Adding starts only the first of the twelve, so startAll() is needed to have them all saved
    // as running. The other row keeps one finished transfer among eleven that are on hold.
    if (running) {
        model->startAll();
    } else {
        model->stopAll();
        kept.at(0)->finish();
    }
    model->saveState();

    auto again = newModel();
    QSignalSpy inserted(again.get(), &QAbstractItemModel::rowsInserted);
    again->loadState();
    QCOMPARE(again->rowCount(), 12);
    // The load must announce its rows as one block, 0 to 11; argument 2 of rowsInserted is the
    // last row. Twelve single insertions would make a view update twelve times.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 11);
    // The first transfer that is not as it was kept, or -1.
    const auto changed = [&] {
        // Returning the row rather than a bool lets a failed comparison name the transfer that
        // changed. The stall counter has to stand at its initial value, since a single step would
        // already lower it.
        for (int i = 0; i < again->rowCount(); ++i) {
            const AbstractTransferItem *item = again->items().at(i);
            if (item->isRunning() != running || item->isActive() != running
                || item->stallCounter() != AbstractTransferItem::initialStallCounter)
                return i;
        }
        return -1;
    };
    QCOMPARE(changed(), -1);
    // What the load leaves to the event loop does not step it either, nor
    // do state changes.
    QCoreApplication::processEvents();
    QCOMPARE(changed(), -1);
    for (AbstractTransferItem *item : again->items())
        emit item->stateChanged(item);
    again->updateTotalProgress();
    QCOMPARE(changed(), -1);
}

void TestTransfersListModel::onlyOwnTemporariesAreDeleted_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("deleted");

    QTest::newRow("archive in the private temporary directory") << "archive" << true;
    // One flipped bit in the kept list marked the user's own file.
    QTest::newRow("user's file elsewhere") << "elsewhere" << false;
    QTest::newRow("link in the private directory to the user's file") << "link" << false;
    QTest::newRow("way out of the private directory") << "dotdot" << false;
    QTest::newRow("directory in the private directory") << "directory" << false;
    QTest::newRow("another user's file in the private directory") << "foreign" << false;
}

void TestTransfersListModel::onlyOwnTemporariesAreDeleted()
{
    QFETCH(QString, place);
    QFETCH(bool, deleted);
    // Giving a file away with chown() is reserved to root, so this row can be set up only there.
    if (place == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("a file of another user needs root");

    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Has to be set before the private directory is asked for, so that it is created inside the
    // test's own directory and disappears with it.
    qputenv("TMPDIR", QFile::encodeName(m_dir->path()));
    const QString privateDirectory = mirabold::platform::privateTempDirectory();
    QVERIFY(!privateDirectory.isEmpty());
    const QString own = writeFile(QStringLiteral("holiday.jpg"), "the user's own");
    QString path = privateDirectory + QStringLiteral("/folder_directory.zip");
    if (place == QLatin1String("archive") || place == QLatin1String("foreign")) {
        QFile archive(path);
        QVERIFY(archive.open(QIODevice::WriteOnly));
        archive.close();
        if (place == QLatin1String("foreign"))
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    } else if (place == QLatin1String("elsewhere")) {
        path = own;
    } else if (place == QLatin1String("link")) {
        // The entry itself lies in the private directory, so a check of its path alone would
        // accept it.
        QVERIFY(QFile::link(own, path));
    } else if (place == QLatin1String("dotdot")) {
        // Begins with the private directory's path but leads to holiday.jpg one level up, so
        // comparing the beginning of the path is not enough.
        path = privateDirectory + QStringLiteral("/../holiday.jpg");
    } else {
        QVERIFY(QDir().mkpath(path));
    }

    StoredTransfer stored;
    // The last value marks the file as temporary in each row. The mark alone must not be enough to
    // have it deleted.
    stored.files = { { path, QString(), 0, true } };
    writeCache(cacheFile({ stored }));
    auto model = newModel();
    model->loadState();
    QCOMPARE(model->rowCount(), 1);
    AbstractTransferItem *item = model->items().at(0);
    // The add to the empty list has started the transfer, so it is stopped before it is finished
    // by hand.
    item->stop();
    // What the destination's acceptance of the transfer runs.
    item->finish();
    qputenv("TMPDIR", oldTemp);

    struct stat st
    {
    };
    // lstat() looks at the entry itself and does not follow a link. In the "link" row the link has
    // to remain as well, not only the file it points to.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st) != 0, deleted);
    QVERIFY(QFile::exists(own));
    QCOMPARE(log().contains(QStringLiteral("::temporary file left alone: ")), !deleted);
}

void TestTransfersListModel::passwordThatCannotBeRestoredIsNotSent_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("refused");

    QTest::newRow("key intact") << "intact" << false;
    QTest::newRow("key missing") << "missing" << true;
    QTest::newRow("key cut short") << "cut" << true;
    QTest::newRow("key replaced") << "replaced" << true;
    // Saved while the password could not be protected: nothing was kept.
    QTest::newRow("password not kept") << "not kept" << true;
    QTest::newRow("no password") << "none" << false;
    QTest::newRow("written before the protection") << "plain" << false;
}

void TestTransfersListModel::passwordThatCannotBeRestoredIsNotSent()
{
    QFETCH(QString, state);
    QFETCH(bool, refused);

    // The key lives under the home; a new home is a new process's view of it.
    const QByteArray oldHome = qgetenv("HOME");
    // A function and not a constant, because the location depends on HOME, which changes between
    // the calls.
    auto keyPath = []() -> QString {
        return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/secret.key");
    };
    qputenv("HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("home-before"))));
    const QString password = QStringLiteral("s3cret for the recipients");
    // Protecting a text also creates the key in the first home, from where it is read below. The
    // prefix tells protected text from an older plain password, which carries none.
    const QString protectedText = mirabold::platform::protectSecret(password);
    QVERIFY(protectedText.startsWith(QLatin1String("mbp1:")));
    QFile oldKey(keyPath());
    QVERIFY(oldKey.open(QIODevice::ReadOnly));
    const QByteArray key = oldKey.readAll();
    qputenv("HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("home-after"))));
    QVERIFY(QDir().mkpath(QFileInfo(keyPath()).absolutePath()));
    QFile newKey(keyPath());
    // The remaining states leave the second home without a key. For "none" and "plain" this shows
    // that a missing key does no harm where nothing has to be decrypted.
    if (state == QLatin1String("intact") || state == QLatin1String("cut") || state == QLatin1String("replaced")) {
        QVERIFY(newKey.open(QIODevice::WriteOnly));
        // The replaced key has the right length and wrong bytes, so a check of the length does not
        // reveal it; the failure has to show when the password is restored.
        newKey.write(state == QLatin1String("intact")    ? key
                         : state == QLatin1String("cut") ? key.left(16)
                                                         : QByteArray(key.size(), '\x42'));
        newKey.close();
        QVERIFY(newKey.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    StoredTransfer stored;
    stored.files = { { writeFile(QStringLiteral("a.bin"), "data"), QString(), 0, false } };
    stored.hasPassword = state != QLatin1String("none");
    // Each state becomes one stored form: "not kept" claims a password but has no text, "plain"
    // has text without the prefix, "none" has neither claim nor text, and the others hold the
    // protected text.
    stored.password = state == QLatin1String("not kept") ? QString()
        : state == QLatin1String("plain")                ? QStringLiteral("legacy-pw")
        : stored.hasPassword                             ? protectedText
                                                         : QString();
    writeCache(cacheFile({ stored }));
    auto model = newModel();
    model->loadState();
    // The key is needed during the load alone. The save at the end runs under the old home again
    // and must put the stored text back without decrypting it.
    qputenv("HOME", oldHome);
    QCOMPARE(model->rowCount(), 1);
    auto *item = qobject_cast<MailTransferItem *>(model->items().at(0));
    QVERIFY(item);

    QCOMPARE(item->isRefused(), refused);
    QCOMPARE(item->isPasswordLost(), refused);
    QCOMPARE(item->errorText(), refused ? MailTransferItem::passwordLostMessage : QString());
    QCOMPARE(log().contains(QStringLiteral("::the download password cannot be restored (")), refused);
    // Never the protected text, never nothing in place of a password.
    const QString expected = state == QLatin1String("intact") ? password
        : state == QLatin1String("plain")                     ? QStringLiteral("legacy-pw")
                                                              : QString();
    QCOMPARE(item->mailContext()->password(), expected);
    // Added to an empty list it would start; a refused one does not, nor later.
    QCOMPARE(item->isRunning(), !refused);
    item->stop();
    // An explicit start must be refused as well, with the same message, as the recipients would
    // otherwise get the files without the password they were meant to have.
    item->start();
    QCOMPARE(item->isRunning(), !refused);
    QCOMPARE(item->errorText(), refused ? MailTransferItem::passwordLostMessage : QString());

    // The record keeps the stored value as it was, for a key that comes back.
    if (refused) {
        model->saveState();
        QFile saved(m_cachePath);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Rebuilds the mail context as the record should hold it and looks for it as one piece, so
        // the flag and the text must both be unchanged. QDataStream writes a null string
        // differently from an empty one, so the "not kept" row also requires the null to survive.
        QByteArray context;
        QDataStream out(&context, QIODevice::WriteOnly);
        out << stored.recipients << stored.subject << stored.message << false << true << stored.password
            << stored.maximumDownloads << stored.expiryDays;
        QVERIFY(saved.readAll().contains(context));
    }
}

void TestTransfersListModel::addToEmptyListStarts()
{
    auto model = newModel();
    MailTransferItem *first = newMail();
    MailTransferItem *second = newMail();
    model->addItem(first);
    model->addItem(second);
    QVERIFY(first->isRunning() && first->hasStarted());
    QVERIFY(!second->isRunning() && !second->hasStarted());

    // Beside finished transfers only, a new one starts at once.
    first->finish();
    // Finishing the first has started this one as the last waiting, so it has to be finished too
    // before the list holds finished transfers only.
    second->finish();
    MailTransferItem *third = newMail();
    model->addItem(third);
    QVERIFY(third->isRunning());
}

void TestTransfersListModel::lastWaitingStartsWhenOneFinishes()
{
    auto model = newModel();
    MailTransferItem *a = newMail(2);
    MailTransferItem *b = newMail();
    MailTransferItem *c = newMail();
    model->addItem(a);
    model->addItem(b);
    model->addItem(c);
    QSignalSpy finished(model.get(), &TransfersListModel::transferFinished);
    a->finish();
    QCOMPARE(finished.count(), 1);
    // Of the two waiting transfers the one added last is started, not the next in line.
    QVERIFY(c->isRunning());
    QVERIFY(!b->hasStarted());
    QVERIFY(a->isReported());

    // One the user paused is not started when another finishes.
    c->stop();
    c->setOnHold(true);
    b->finish();
    QVERIFY(!c->isRunning());

    // The form with several arguments replaces all the markers in one pass, so a percent sign in a
    // destination or file name is not taken for another marker.
    const QString report
        = QStringLiteral("========= Transfer Report =========\n"
                         "\tTransfer to email\n"
                         "\tDestination:%1\n"
                         "\tSent Time:%2\n"
                         "\tFiles sent:\n"
                         "\t\t%3\n"
                         "\t\t%4\n"
                         "========= End Of Transfer Report =========\n")
              .arg(a->destination(), a->sentTime(), a->files().at(0)->fileName(), a->files().at(1)->fileName());
    QVERIFY2(log().contains(report), qPrintable(log().right(600)));
    // Every finished transfer is reported once.
    c->finish();
    // One report each for a, b and c. The one on hold counts too, since holding a transfer stops
    // it from being started, not from being reported.
    QCOMPARE(log().count(QLatin1String("========= Transfer Report =========")), 3);
}

void TestTransfersListModel::stallWatchdog()
{
    auto model = newModel();
    MailTransferItem *item = newMail();
    model->addItem(item);
    // Reports without data and progress runs are no watchdog ticks: each
    // of them stepped it, and a burst of them stopped a sound transfer.
    for (int report = 0; report < 20; ++report) {
        item->handleUploadingReport(0, 0, 0.0f);
        model->updateTotalProgress();
    }
    QCOMPARE(item->stallCounter(), AbstractTransferItem::initialStallCounter);
    QVERIFY(item->isRunning());

    // A transfer without data survives eight runs, is stopped by the ninth, rests through the
    // fifteenth and is started again by the sixteenth. Each run is checked by itself, so a change
    // of the limits by one is noticed.
    for (int run = 1; run <= 8; ++run) {
        model->refresh();
        QVERIFY2(item->isRunning(), qPrintable(QString::number(run)));
    }
    model->refresh(); // run 9
    QVERIFY(!item->isRunning());
    for (int run = 10; run <= 15; ++run) {
        model->refresh();
        QVERIFY2(!item->isRunning(), qPrintable(QString::number(run)));
    }
    model->refresh(); // run 16
    QVERIFY(item->isRunning());

    // Moving data keeps it running; on hold, nothing happens at all.
    item->handleUploadingReport(10, 10, 0.01f);
    // Twenty runs go past both the stop at run 9 and the restart at run 16. The transfer therefore
    // stays up on the strength of the report above, and the held one below is shown not to be
    // restarted.
    for (int run = 0; run < 20; ++run)
        model->refresh();
    QVERIFY(item->isRunning());
    item->stop();
    item->setOnHold(true);
    for (int run = 0; run < 20; ++run)
        model->refresh();
    QVERIFY(!item->isRunning());

    // The model's own timer is what ticks.
    MailTransferItem *idle = newMail();
    model->addItem(idle);
    // A short interval replaces the day set by newModel(). No refresh() is called from here on, so
    // the counter can fall only through the timer while the macro turns the event loop.
    model->setRefreshInterval(1);
    QTRY_VERIFY(idle->stallCounter() < AbstractTransferItem::initialStallCounter);
}

void TestTransfersListModel::stopAllAndStartAll()
{
    auto model = newModel();
    MailTransferItem *a = newMail();
    MailTransferItem *b = newMail();
    MailTransferItem *done = newMail();
    model->addItem(a);
    model->addItem(b);
    model->addItem(done);
    done->finish();
    model->stopAll();
    for (AbstractTransferItem *item : model->items())
        QVERIFY(item->isOnHold() && !item->isRunning());
    // More runs than the sixteen after which a stalled transfer would be started again: a hold has
    // to outlast the watchdog.
    for (int run = 0; run < 20; ++run)
        model->refresh();
    QVERIFY(!a->isRunning() && !b->isRunning());
    model->startAll();
    QVERIFY(a->isRunning() && b->isRunning());
    QVERIFY(!done->isRunning() && done->isFinished());
    // startAll() lifts the hold from the finished transfer as well but does not run it again.
    QVERIFY(!a->isOnHold() && !done->isOnHold());
}

void TestTransfersListModel::totalProgress()
{
    auto model = newModel();
    QSignalSpy progress(model.get(), &TransfersListModel::totalProgressChanged);
    model->updateTotalProgress();
    model->updateTotalProgress();
    // An empty list reports zeros on each call, even when nothing has changed. With a transfer
    // present, a repeated percentage is held back, as checked below.
    QCOMPARE(progress.count(), 2);
    QCOMPARE(progress.at(1), QList<QVariant>({ 0, 0, qint64(0) }));

    MailTransferItem *item = newMail(1); // 1000 bytes
    model->addItem(item);
    QTRY_VERIFY(item->isRunning()); // after the digests
    QCOMPARE(item->files().at(0)->md5(), mirabold::md5::md5OfFile(item->files().at(0)->path()));
    progress.clear();
    item->handleUploadingReport(0, 335, 0.335f);
    QVERIFY(!progress.isEmpty());
    // 0.335 is 33.5 percent and is rounded to 34, where cutting off would give 33. The next
    // report, 0.336 or 33.6 percent, gives 34 as well and so sends no signal.
    QCOMPARE(progress.last().at(0).toInt(), 34);
    QCOMPARE(progress.last().at(1).toInt(), 1);
    // The same percentage again says nothing.
    progress.clear();
    item->handleUploadingReport(0, 336, 0.336f);
    QVERIFY(progress.isEmpty());
    // More bytes than the file has: the share of 1.5 must be limited to 1.0 before it is shown, or
    // the total would read 150 percent.
    item->handleUploadingReport(0, 1500, 1.5f);
    QCOMPARE(progress.last().at(0).toInt(), 100);
    QCOMPARE(item->progress(), 1.0f);
    QCOMPARE(item->speed(), qint64(0));
}

void TestTransfersListModel::stopDuringChecksumsCancelsThem()
{
    MailTransferItem *item = newMail(3);
    // The item is not added to a model here, so the test has to own it.
    std::unique_ptr<MailTransferItem> owner(item);
    item->start();
    // Active covers the hashing as well as the upload; running begins only with the upload.
    QVERIFY(item->isActive() && !item->isRunning());
    QSignalSpy changed(item, &AbstractTransferItem::stateChanged);
    item->stop();
    QVERIFY(!item->isActive());
    // The cancelled pass reports its end once its workers have stopped.
    QVERIFY(changed.count() > 1 || changed.wait());
    QVERIFY(!item->isRunning() && !item->checksumsDone());

    item->start();
    QTRY_VERIFY(item->isRunning());
    // Compares with digests computed directly, so that nothing left over from the cancelled pass
    // can end up in the results of the second.
    for (const TransferFile *file : item->files())
        QCOMPARE(file->md5(), mirabold::md5::md5OfFile(file->path()));
}

// A QCoreApplication is enough: the tests need an event loop and the quit signal but no display.
QTEST_GUILESS_MAIN(TestTransfersListModel)
#include "tst_transferslistmodel.moc"
