/*
 * Runs one upload from the transfer list against a live server process, pausing and resuming it
 * with clicks in the row. The fixture starts the server and logs in before the test; the test
 * slows the upload down, clicks the action icon twice and finally compares what the server stored
 * with the local file. The model's own refresh timer is put off for a day, so the ticks come from
 * the test.
 */
#include "app/configuration.h"
#include "clientfixture.h"
#include "core/mailcontext.h"
#include "core/records/transferfile.h"
#include "md5/md5.h"
#include "renderchecks.h"
#include "resourcesinit.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/transferslistmodel.h"
#include "ui/views/uploadingstablewidget.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace mirabold::ui::models;
using namespace mirabold::ui::views;
using namespace renderchecks;
using mirabold::core::MailContext;
using mirabold::core::records::TransferFile;

// The transfer list over a real upload to mirabold-server: what a person
// does in a row reaches the service.
class TestTransferListUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pauseAndResumeFromTheRow();

private:
    QTemporaryDir m_dir;
    ClientFixture m_fixture;
    // Refers to the server inside m_fixture, so m_fixture has to stay declared before it.
    ServerProcess &m_server = m_fixture.server();
};

void TestTransferListUpload::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    initMiraboldResources();
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_fixture.setUp(&error, 65536), qPrintable(error));
    // Needs the server that setUp() has started. If either step fails, Qt Test skips the upload
    // test.
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
}

void TestTransferListUpload::cleanupTestCase()
{
    m_server.stop();
}

void TestTransferListUpload::pauseAndResumeFromTheRow()
{
    UploadingsTableWidget view;
    view.transfersModel()->setRefreshInterval(24 * 3600 * 1000);
    view.transfersModel()->setCacheFilePath(m_dir.filePath(QStringLiteral("list.cache")));
    view.resize(850, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Every chunk is held up a little, so that the upload is met half-way.
    QVERIFY(m_server.armFault(QStringLiteral("uploader/upload"), QStringLiteral("stall"), 1000,
                              { { QStringLiteral("ms"), 100 } }));
    const QString path = m_dir.filePath(QStringLiteral("film.bin"));
    // 4194304 bytes, enough chunks with the delay armed above for the click to find the upload
    // unfinished.
    QVERIFY(ClientFixture::writeRandomFile(path, 4 << 20, 7));
    auto *item = new MailTransferItem(new MailContext(QStringLiteral("one@example.com"), QStringLiteral("Film"), {}));
    item->addFile(new TransferFile(path, QString()), false);
    view.addTransfer(item);
    // Running alone is not enough: some bytes must have gone up, so that the pause interrupts an
    // upload and not its preparation.
    QTRY_VERIFY_WITH_TIMEOUT(item->isRunning() && item->uploadedBytes() > 0, 30000);

    const auto row = [&] { return view.visualRect(view.transfersModel()->index(0)); };
    // Worked out anew for every use from the row's present rectangle. The icon starts 74 pixels
    // from the row's right edge.
    const auto actionAt = [&] {
        const QRect r = row();
        return QRect(r.topLeft() + QPoint(r.width() - 74, 10), QSize(18, 18));
    };
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, actionAt().center());
    QVERIFY(!item->isRunning() && item->isOnHold());
    // Confirms that the pause came half-way. A finished upload would make the resume below
    // meaningless.
    QVERIFY(item->uploadedBytes() < item->totalSize());
    // Ticks of the stall watchdog, which start a transfer that is not held.
    for (int i = 0; i < 2 * AbstractTransferItem::initialStallCounter; ++i)
        view.transfersModel()->refresh();
    QVERIFY(!item->isRunning());
    // The clicked row is the selected one.
    const QColor selected(200, 200, 255);
    QCOMPARE(grab(view.viewport()).copy(actionAt()),
             imageOn(QStringLiteral(":/actions/images/play.png"), QSize(18, 18), selected));

    // Set up before the click that resumes, so that the signal cannot slip by unseen.
    QSignalSpy finished(&view, &UploadingsTableWidget::transferFinished);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, actionAt().center());
    QVERIFY(item->isRunning() && !item->isOnHold());
    QVERIFY(finished.wait(60000));
    QVERIFY(item->isFinished());

    const QJsonArray deliveries = m_server.deliveries();
    // One delivery with one file: resuming has to continue the upload and not start a second one.
    QCOMPARE(deliveries.size(), 1);
    const QJsonArray files = deliveries.at(0).toObject().value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 1);
    // Equal sums show that the parts sent before and after the pause were joined without a gap or
    // a repeat.
    QCOMPARE(files.at(0).toObject().value(QStringLiteral("stored_md5")).toString(), mirabold::md5::md5OfFile(path));
    // Done: the kind icon says so, and there is no action icon any more.
    const QImage image = grab(view.viewport());
    QCOMPARE(image.copy(actionAt()), imageOn(QString(), QSize(18, 18), selected));
    QCOMPARE(image.copy(QRect(row().topLeft() + QPoint(10, 18), QSize(42, 42))),
             imageOn(QStringLiteral(":/labels/images/message_done.png"), QSize(42, 42), selected));
}

QTEST_MAIN(TestTransferListUpload)
#include "tst_transferlistupload.moc"
