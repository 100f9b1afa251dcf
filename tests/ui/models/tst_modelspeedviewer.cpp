/*
 * Checks how a speed meter turns the reports of one transfer into two readings: a mean over recent
 * samples for display, and the last speed seen moving for stall checks. The transfers here upload
 * nothing; reports are handed straight to the item, and the meter built on that item picks them up
 * from its signals. The display reading is held between renewals, so tests use up ten calls before
 * they look at a fresh value. The registry that hands out shared meters is checked last.
 */
#include "app/configuration.h"
#include "app/mbexception.h"
#include "core/mailcontext.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/modelspeedviewer.h"
#include "ui/models/modelspeedviewerregistry.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace mirabold::ui::models;

class TestModelSpeedViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesNoTransfer();
    void displayReadingIsRenewedEveryEleventh();
    void windowKeepsTheTenNewest_data();
    void windowKeepsTheTenNewest();
    void zeroSamplesAndTheStallReading();
    void stoppedTransferReadsItsSpeed();
    void registryKeepsOneMeterPerTransfer();

private:
    // A transfer without files runs as soon as it starts (nothing to hash;
    // without a login the service issues nothing).
    std::unique_ptr<MailTransferItem> runningItem();
    // Stands in for the upload's own progress reports; just the speed varies, the other two
    // figures stay zero.
    static void sample(MailTransferItem *item, qint64 speed) { item->handleUploadingReport(speed, 0, 0.0f); }

    QTemporaryDir m_dir;
};

void TestModelSpeedViewer::initTestCase()
{
    // Keeps Qt's standard paths away from the user's real directories; it comes before the
    // configuration is initialised so that nothing resolves a real path first.
    QStandardPaths::setTestModeEnabled(true);
    mirabold::Configuration::instance()->init(m_dir.path() + QLatin1Char('/'));
}

std::unique_ptr<MailTransferItem> TestModelSpeedViewer::runningItem()
{
    auto item = std::make_unique<MailTransferItem>(new mirabold::core::MailContext);
    // The tests need a running item, because a stopped one reads zero whatever its samples were.
    item->start();
    return item;
}

void TestModelSpeedViewer::refusesNoTransfer()
{
    // QFAIL returns from the test rather than throwing, so the handler below sees just what the
    // constructor threw.
    try {
        ModelSpeedViewer meter(nullptr);
        QFAIL("no exception");
    } catch (const mirabold::MBExceptionPtr &exception) {
        QCOMPARE(exception->message(), QStringLiteral("Passed transfer model empty!"));
        QCOMPARE(exception->code(), quint32(0x80004005));
    }
}

void TestModelSpeedViewer::displayReadingIsRenewedEveryEleventh()
{
    const auto item = runningItem();
    QVERIFY(item->isRunning());
    ModelSpeedViewer meter(item.get());
    sample(item.get(), 100);
    sample(item.get(), 300);
    // Computed from the empty window at construction, kept for ten readings.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(meter.currentSpeed(), qint64(0));
    // The eleventh call renews the value: (100 + 300) / 2 = 200.
    QCOMPARE(meter.currentSpeed(), qint64(200));
    // The new sample must not show until ten more calls have passed; then the mean is (100 + 300 +
    // 500) / 3 = 300.
    sample(item.get(), 500);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(meter.currentSpeed(), qint64(200));
    QCOMPARE(meter.currentSpeed(), qint64(300));
}

void TestModelSpeedViewer::windowKeepsTheTenNewest_data()
{
    QTest::addColumn<QList<qint64>>("samples");
    QTest::addColumn<qint64>("average");
    // The zero counts as a sample: 300 / 3 = 100, where leaving it out would give 150.
    QTest::newRow("three, no wrap") << QList<qint64> { 100, 200, 0 } << qint64(100);
    QTest::newRow("twelve, the ten newest")
        << QList<qint64> { 1000, 1000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } << qint64(5); // 55 / 10, truncated
    QTest::newRow("truncating division") << QList<qint64> { 1, 2 } << qint64(1);
}

void TestModelSpeedViewer::windowKeepsTheTenNewest()
{
    QFETCH(QList<qint64>, samples);
    QFETCH(qint64, average);
    const auto item = runningItem();
    ModelSpeedViewer meter(item.get());
    for (qint64 speed : samples)
        sample(item.get(), speed);
    // Uses up the ten calls that still return the value from construction, so the comparison below
    // sees the mean of the samples.
    for (int i = 0; i < 10; ++i)
        meter.currentSpeed();
    QCOMPARE(meter.currentSpeed(), average);
}

void TestModelSpeedViewer::zeroSamplesAndTheStallReading()
{
    const auto item = runningItem();
    ModelSpeedViewer meter(item.get());
    // Without a sample there is no moving speed to remember, so the stall reading starts at zero.
    QCOMPARE(meter.stallCheckSpeed(), qint64(0));
    sample(item.get(), 400);
    sample(item.get(), 0);
    sample(item.get(), 0);
    sample(item.get(), 0);
    // Zeros lower the mean but never replace the last speed seen moving.
    QCOMPARE(meter.stallCheckSpeed(), qint64(400));
    // The display mean does count the three zeros: 400 / 4 = 100 on the eleventh call.
    for (int i = 0; i < 10; ++i)
        meter.currentSpeed();
    QCOMPARE(meter.currentSpeed(), qint64(100));

    // Another transfer's signal reaching the slot changes nothing.
    const auto other = runningItem();
    sample(other.get(), 9999);
    meter.OnModelStateChanged(other.get());
    QCOMPARE(meter.stallCheckSpeed(), qint64(400));
}

void TestModelSpeedViewer::stoppedTransferReadsItsSpeed()
{
    const auto item = runningItem();
    ModelSpeedViewer meter(item.get());
    sample(item.get(), 700);
    // Stopping overrides what the samples say: the stall reading would be 700 while the item runs.
    item->stop();
    QVERIFY(!item->isRunning());
    QCOMPARE(meter.currentSpeed(), qint64(0));
    QCOMPARE(meter.stallCheckSpeed(), qint64(0));
}

void TestModelSpeedViewer::registryKeepsOneMeterPerTransfer()
{
    auto first = runningItem();
    const auto second = runningItem();
    // The registry keeps the meter, so the test neither deletes it nor uses the pointer once the
    // transfer is gone.
    ModelSpeedViewer *meter = ModelSpeedViewerRegistry::viewerFor(first.get());
    QCOMPARE(ModelSpeedViewerRegistry::viewerFor(first.get()), meter);
    QVERIFY(ModelSpeedViewerRegistry::viewerFor(second.get()) != meter);
    sample(first.get(), 50);
    QCOMPARE(meter->stallCheckSpeed(), qint64(50));
    QVERIFY_EXCEPTION_THROWN(ModelSpeedViewerRegistry::viewerFor(nullptr), mirabold::MBExceptionPtr);

    // A transfer that goes takes its meter along; a newcomer at the same
    // address starts with a fresh one.
    first.reset();
    const auto third = runningItem();
    QCOMPARE(ModelSpeedViewerRegistry::viewerFor(third.get())->stallCheckSpeed(), qint64(0));
}

QTEST_GUILESS_MAIN(TestModelSpeedViewer)
#include "tst_modelspeedviewer.moc"
