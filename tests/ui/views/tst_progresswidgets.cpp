/*
 * Paints the total progress bar and the current transfer panel into images and compares pixels,
 * icons and lettering with expected drawings. Mouse events then check which signals, tooltips and
 * cursors follow. Transfer items in a wanted state come from the shared m_states, and each test
 * owns the items it asks for. The icons are read from the compiled-in resources, so those must be
 * initialised before any test runs. Sample positions follow from the widget sizes set in each
 * test; changing a size means working out the coordinates again.
 */
#include "app/configuration.h"
#include "app/logger.h"
#include "renderchecks.h"
#include "resourcesinit.h"
#include "transferstates.h"
#include "ui/models/abstracttransferitem.h"
#include "ui/views/totalprogresswidget.h"
#include "ui/views/transferinfowidget.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace mirabold::ui::models;
using namespace mirabold::ui::views;
using namespace renderchecks;

// Test data columns are kept in QVariants, which need these declarations for the two enums. They
// must stand at global scope and ahead of the first addColumn that uses them.
Q_DECLARE_METATYPE(TransferStates::State)
Q_DECLARE_METATYPE(TransferStates::Kind)

namespace {

// Compared exactly with painted pixels, so the sampled points have to lie inside flat areas, away
// from letters and smoothed edges.
const QColor green(31, 173, 96);
const QColor red(232, 0, 25);

// The margin tells the fill from black, white and grey. The fill gives 173 > 31 + 40, which holds;
// white gives 255 > 295, which does not, and greys have equal parts.
bool isGreenish(const QColor &color)
{
    return color.green() > color.red() + 40;
}

// The green fill has a grey value of about 112 and white has 255, so over the fill this finds the
// letters and not the background.
bool isLight(const QColor &color)
{
    return qGray(color.rgb()) > 200;
}

// Delivered straight to the widget in its own coordinates, and handled before the call returns. A
// real pointer with no button down would need mouse tracking for this; sending the event directly
// bypasses that condition.
void moveMouse(QWidget *widget, const QPoint &position)
{
    QMouseEvent move(QEvent::MouseMove, position, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// For example, "play_over" becomes ":/actions/images/play_over.png".
QString action(const QString &name)
{
    return QStringLiteral(":/actions/images/%1.png").arg(name);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    // Counting starts here, so paint events still pending from earlier changes should be handled
    // before a counter is made.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false passes the event on, so the widget still paints as usual while it is
        // counted.
        return false;
    }
};

} // namespace

class TestProgressWidgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void totalTexts_data();
    void totalTexts();
    void totalFillAndTextColours();
    void totalIcons();

    void currentTransferPanel_data();
    void currentTransferPanel();
    void currentTransferComesAndGoes();

private:
    // Holds the configuration and the log, so that a run does not touch the user's own.
    QTemporaryDir m_dir;
    TransferStates m_states;
};

void TestProgressWidgets::initTestCase()
{
    // Comes first, so that standard paths looked up by the later steps already point to Qt's test
    // locations.
    QStandardPaths::setTestModeEnabled(true);
    // Lets QSignalSpy record the item pointer that the clicked signal carries; it is read back
    // from the spy later on.
    qRegisterMetaType<AbstractTransferItem *>();
    initMiraboldResources();
    QVERIFY(m_dir.isValid() && m_states.isValid());
    // QTemporaryDir::path() has no slash at its end, so one is added.
    mirabold::Configuration::instance()->init(m_dir.path() + QLatin1Char('/'));
    QVERIFY(mirabold::Logger::instance()->open(m_dir.filePath(QStringLiteral("client.log"))));
}

void TestProgressWidgets::totalTexts_data()
{
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("speed");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing active") << 0 << 0 << qint64(0) << QStringLiteral("No transfers");
    // A count of zero decides the text even when the percentage claims completion.
    QTest::newRow("no transfers beats 100") << 100 << 0 << qint64(0) << QStringLiteral("No transfers");
    QTest::newRow("all done") << 100 << 3 << qint64(0) << QStringLiteral("All transfers were successfully completed.");
    // 2048 bytes divided by 1024 gives the 2.0 KB; the next row's 10 stays below that unit and is
    // shown in bytes.
    QTest::newRow("under way") << 40 << 3 << qint64(2048) << QStringLiteral("40% of 3 transfers (2.0 KB/sec)");
    QTest::newRow("one, slow") << 7 << 1 << qint64(10) << QStringLiteral("7% of 1 transfers (10.0 byte(s)/sec)");
}

void TestProgressWidgets::totalTexts()
{
    QFETCH(int, progress);
    QFETCH(int, count);
    QFETCH(qint64, speed);
    QFETCH(QString, text);

    TotalProgressWidget widget;
    QCOMPARE(widget.text(), QStringLiteral("No transfers"));
    // Puts the widget into another state first. Without it the "nothing active" row would pass on
    // the initial text, even if the second call did nothing.
    widget.handleTotalProgressChanged(55, 2, 1);
    widget.handleTotalProgressChanged(progress, count, speed);
    QCOMPARE(widget.text(), text);
    QCOMPARE(widget.progress(), progress);
}

void TestProgressWidgets::totalFillAndTextColours()
{
    TotalProgressWidget widget;
    QFont font = widget.font();
    // Large enough for the text to run on past the fill.
    font.setPixelSize(18);
    widget.setFont(font);
    widget.resize(404, 40);
    widget.handleTotalProgressChanged(50, 3, 2048);
    const QImage image = grab(&widget);

    // The outline runs along the widget's edges; 50 % of 400 is 200 pixels from x 2.
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::black));
    // The last pixel of a 404 x 40 widget, so the outline has to reach the far corner as well.
    QCOMPARE(image.pixelColor(403, 39), QColor(Qt::black));
    QCOMPARE(image.pixelColor(1, 3), QColor(Qt::white));
    QCOMPARE(image.pixelColor(2, 3), green);
    QCOMPARE(image.pixelColor(201, 3), green);
    QCOMPARE(image.pixelColor(202, 3), QColor(Qt::white));

    // White letters over the fill, black ones beside it.
    const QRect overFill(QPoint(7, 3), QPoint(201, 36));
    // Ends at x 350 to stay left of the two icons at the right end.
    const QRect besideFill(QPoint(202, 3), QPoint(350, 36));
    // Together these four checks pin the colour change to the fill's edge: no dark letter before x
    // 202, and no green from there on.
    QVERIFY(anyPixel(image, overFill, isLight));
    QVERIFY(!anyPixel(image, overFill, isDark));
    QVERIFY(anyPixel(image, besideFill, isDark));
    QVERIFY(!anyPixel(image, besideFill, isGreenish));
}

void TestProgressWidgets::totalIcons()
{
    TotalProgressWidget widget;
    widget.resize(400, 40);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // Both spies exist before the first movement, so a signal sent by mere hovering would be
    // caught.
    QSignalSpy startAll(&widget, &TotalProgressWidget::startAll);
    QSignalSpy stopAll(&widget, &TotalProgressWidget::stopAll);

    // m = (40 - 17) / 2 = 11: start-all at 355..371 x 12..28, stop-all 20 further.
    const QRect start(QPoint(355, 12), QPoint(371, 28));
    // This gives x 375..391 in the same rows, which leaves three columns between the two areas.
    const QRect stop = start.translated(20, 0);
    // Each cut is 18 pixels square, one more than the 17 that react to the mouse: x 355..372 and
    // 375..392, so the cuts do not overlap.
    const auto icons = [&] {
        const QImage image = grab(&widget);
        return QList<QImage> { image.copy(QRect(start.topLeft(), QSize(18, 18))),
                               image.copy(QRect(stop.topLeft(), QSize(18, 18))) };
    };
    // Builds the expected pair in the same order as icons(), start-all first, so that one
    // comparison covers both.
    const auto shown = [](const QString &play, const QString &pause) {
        return QList<QImage> { imageOn(action(play), QSize(18, 18), Qt::white),
                               imageOn(action(pause), QSize(18, 18), Qt::white) };
    };

    QCOMPARE(icons(), shown(QStringLiteral("play"), QStringLiteral("pause")));
    QVERIFY(widget.toolTip().isEmpty());
    // A QRect made from two corners includes both, so this is the last pixel that reacts, (371,
    // 28). The stop area is entered at its first pixel, (375, 12), to pin the opposite corner.
    moveMouse(&widget, start.bottomRight());
    QCOMPARE(icons(), shown(QStringLiteral("play_over"), QStringLiteral("pause")));
    QCOMPARE(widget.toolTip(), QStringLiteral("Start all transfers"));
    moveMouse(&widget, stop.topLeft());
    QCOMPARE(icons(), shown(QStringLiteral("play"), QStringLiteral("pause_over")));
    QCOMPARE(widget.toolTip(), QStringLiteral("Stop all transfers"));
    // Leaving both areas has to bring back the plain icons and remove the tooltip.
    moveMouse(&widget, QPoint(200, 20));
    QCOMPARE(icons(), shown(QStringLiteral("play"), QStringLiteral("pause")));
    QVERIFY(widget.toolTip().isEmpty());
    QVERIFY(startAll.isEmpty() && stopAll.isEmpty());

    // A press decides by where it is, with or without a movement before it.
    QTest::mousePress(&widget, Qt::LeftButton, {}, start.center());
    // Counted before the release: the signal belongs to the press.
    QCOMPARE(startAll.count(), 1);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, start.center());
    QTest::mousePress(&widget, Qt::LeftButton, {}, stop.bottomRight());
    QCOMPARE(stopAll.count(), 1);
    QTest::mouseRelease(&widget, Qt::LeftButton, {}, stop.bottomRight());
    // x 354 is one pixel left of the start area, so neither count may grow.
    QTest::mousePress(&widget, Qt::LeftButton, {}, QPoint(start.left() - 1, 20));
    QCOMPARE(startAll.count(), 1);
    QCOMPARE(stopAll.count(), 1);
}

void TestProgressWidgets::currentTransferPanel_data()
{
    QTest::addColumn<TransferStates::Kind>("kind");
    QTest::addColumn<TransferStates::State>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QColor>("barColor");
    QTest::addColumn<QString>("kindIcon");

    const QString mail = QStringLiteral("Email sent to: ") + TransferStates::recipients + QStringLiteral("...");
    const QString storage = QStringLiteral("Upload to Storage(folder: \"Docs\")");
    // Half of 1.0 MB leaves 512 KB; at 100 KB/sec that takes 5.12 seconds, shown as "05 sec.".
    QTest::newRow("running") << TransferStates::Mail << TransferStates::Running
                             << mail
            + QStringLiteral(".\n512.0 KB of 1.0 MB uploaded (50%), 100.0 KB/sec, remains 05 sec.")
                             << 50 << green << QStringLiteral(":/labels/images/message_in-progress.png");
    QTest::newRow("finished") << TransferStates::Storage << TransferStates::Finished
                              << storage + QStringLiteral(".\nFile(s) successfully uploaded.") << 100 << green
                              << QStringLiteral(":/labels/images/storage_done.png");
    // The error replaces the whole description, while the bar keeps the progress reached and turns
    // red.
    QTest::newRow("error") << TransferStates::Mail << TransferStates::Failed << QStringLiteral("Disk quota exceeded")
                           << 50 << red << QStringLiteral(":/labels/images/message_error.png");
}

void TestProgressWidgets::currentTransferPanel()
{
    QFETCH(TransferStates::Kind, kind);
    QFETCH(TransferStates::State, state);
    QFETCH(QString, text);
    QFETCH(int, percent);
    QFETCH(QColor, barColor);
    QFETCH(QString, kindIcon);

    // Declared before the widget and therefore destroyed after it, so the panel does not outlive
    // the item it points to.
    std::unique_ptr<AbstractTransferItem> item(m_states.make(kind, state, {}, QStringLiteral("Disk quota exceeded")));
    QVERIFY(item);
    TransferInfoWidget widget;
    widget.resize(800, 82);
    widget.setTransfer(item.get());
    // Reported after setTransfer(), so the running row also shows that the panel picks up later
    // progress. The other rows use the progress the item was made with.
    if (state == TransferStates::Running)
        QVERIFY(TransferStates::report(item.get(), 100 * 1024, item->totalSize() / 2, 0.5f));
    const QImage image = grab(&widget);

    QCOMPARE(image.copy(QRect(10, 18, 42, 42)), imageOn(kindIcon, QSize(42, 42), Qt::white));
    const QRect words(QPoint(62, 10), QPoint(800 - 21, 41));
    // Makes sure that something is written there at all before the two pictures are compared.
    QVERIFY(anyPixel(image, words, isDark));
    QVERIFY(looksAlike(image.copy(words), textOn(text, &widget, words.size(), Qt::white)));

    // Frame 62..789 x 48..65, fill from x 64 for (W - 76) * percent / 100 pixels.
    const int fillWidth = (800 - 76) * percent / 100;
    QCOMPARE(image.pixelColor(62, 57), QColor(115, 115, 115));
    QCOMPARE(image.pixelColor(63, 57), QColor(Qt::white));
    QCOMPARE(image.pixelColor(64, 57), barColor);
    QCOMPARE(image.pixelColor(64 + fillWidth - 1, 57), barColor);
    QCOMPARE(image.pixelColor(64 + fillWidth, 57), QColor(Qt::white));
    // No action icons on the panel.
    QVERIFY(!anyPixel(image, QRect(QPoint(800 - 20, 10), QPoint(799, 45)), isDark));
}

void TestProgressWidgets::currentTransferComesAndGoes()
{
    // Both items are declared before the widget, so they are still alive when it is destroyed.
    std::unique_ptr<AbstractTransferItem> first(m_states.make(TransferStates::Mail, TransferStates::Running));
    std::unique_ptr<AbstractTransferItem> second(m_states.make(TransferStates::Storage, TransferStates::Paused));
    QVERIFY(first && second);
    TransferInfoWidget widget;
    widget.resize(700, 82);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QSignalSpy showMe(&widget, &TransferInfoWidget::showMe);
    QSignalSpy hideMe(&widget, &TransferInfoWidget::hideMe);
    QSignalSpy clicked(&widget, &TransferInfoWidget::clicked);

    // Empty: nothing drawn, and nothing to click.
    widget.setTransfer(nullptr);
    QVERIFY(showMe.isEmpty());
    QVERIFY(!anyPixel(grab(&widget), QRect(0, 0, 700, 82), isDark));
    QTest::mouseClick(&widget, Qt::LeftButton);
    QVERIFY(clicked.isEmpty());

    widget.setTransfer(first.get());
    QCOMPARE(showMe.count(), 1);
    QCOMPARE(widget.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(300, 40));
    QCOMPARE(clicked.count(), 1);
    // The signal carries the item itself, so a receiver can tell which transfer was clicked.
    QCOMPARE(clicked.at(0).at(0).value<AbstractTransferItem *>(), first.get());
    // A click also takes the hand cursor away again.
    QCOMPARE(widget.cursor().shape(), Qt::ArrowCursor);

    // The panel follows the transfer it shows, and only that one.
    widget.setTransfer(second.get());
    // Replacing one transfer with another asks for the panel again, although it was not emptied in
    // between.
    QCOMPARE(showMe.count(), 2);
    // Lets the repaint caused by the switch finish, so that it is not counted below.
    QTest::qWait(20);
    PaintCounter paints(&widget);
    QVERIFY(TransferStates::report(first.get(), 1000, 1000, 0.1f));
    QTest::qWait(50);
    QCOMPARE(paints.count, 0);
    // The second item was made paused, so it is taken off hold before it is started; the change
    // has to reach the panel as a repaint.
    second->setOnHold(false);
    second->start();
    QTRY_VERIFY(paints.count > 0);

    // Removing a transfer that is not on display is ignored. Removing the displayed one clears the
    // panel and asks once for it to be hidden.
    widget.transferRemoved(first.get());
    QVERIFY(hideMe.isEmpty());
    widget.transferRemoved(second.get());
    QCOMPARE(hideMe.count(), 1);
    QCOMPARE(widget.transfer(), nullptr);
    QVERIFY(!anyPixel(grab(&widget), QRect(0, 0, 700, 82), isDark));
}

QTEST_MAIN(TestProgressWidgets)
#include "tst_progresswidgets.moc"
