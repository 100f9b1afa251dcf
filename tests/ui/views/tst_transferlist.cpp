/*
 * Drives the transfer list widget and its details dialog as a person would and checks the outcome
 * in pixels, signals and item state. Most tests build a view with newView(), fill it through
 * add(), which lets TransferStates bring an item into a wanted state, and find the row with
 * rowOf(). The rectangle helpers then turn that row into the places where icons, text and bar are
 * expected, both for comparing grabbed images and for aiming clicks. Modal windows block the click
 * that opens them, so whatever answers them has to be set up before the click. The model's own
 * refresh timer is put off for a day, and tests call refresh() or report progress themselves.
 */
#include "app/configuration.h"
#include "app/formatting.h"
#include "app/logger.h"
#include "core/records/transferfile.h"
#include "messageboxanswer.h"
#include "renderchecks.h"
#include "resourcesinit.h"
#include "transferstates.h"
#include "ui/models/abstracttransferitem.h"
#include "ui/models/transferslistmodel.h"
#include "ui/views/transferdetailsdialog.h"
#include "ui/views/uploadingstablewidget.h"

#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace mirabold::ui::models;
using namespace mirabold::ui::views;
using mirabold::core::records::TransferFile;
using namespace renderchecks;

// Both enums travel through QFETCH columns, which need a declared metatype. The macro has to stand
// at global scope, so it cannot move into the unnamed namespace below.
Q_DECLARE_METATYPE(TransferStates::State)
Q_DECLARE_METATYPE(TransferStates::Kind)

namespace {

// The expected icons are composed on this colour, so it must equal the background of an unselected
// row exactly. The comparisons of icons allow no tolerance.
const QColor panelColor(240, 240, 240);
const QColor green(31, 173, 96);
const QColor red(232, 0, 25);

// A row's parts, measured from the row's rectangle (left, top, right and
// bottom inclusive, W the row's width), as a person lays them out.
QRect part(const QRect &row, int x1, int y1, int x2, int y2)
{
    // The QRect constructor that takes two points includes both corners, so a width is x2 - x1 +
    // 1. The kind icon's 10 to 51 therefore gives 42 pixels, not 41.
    return QRect(row.topLeft() + QPoint(x1, y1), row.topLeft() + QPoint(x2, y2));
}
QRect kindRect(const QRect &row)
{
    return part(row, 10, 18, 51, 59);
}
QRect textRect(const QRect &row)
{
    // Left edge fixed, right edge tied to the row's width. A row 800 wide gives x 62 to 715, which
    // is 654 pixels, and the height is always 45 - 10 + 1 = 36, room for two lines.
    return part(row, 62, 10, row.width() - 85, 45);
}
QRect actionRect(const QRect &row)
{
    // The three action icons are 18 pixels square with 5 free pixels between them. In a row 800
    // wide they cover x 726 to 743, 749 to 766 and 772 to 789.
    return part(row, row.width() - 74, 10, row.width() - 57, 27);
}
QRect detailsRect(const QRect &row)
{
    return part(row, row.width() - 51, 10, row.width() - 34, 27);
}
QRect cancelRect(const QRect &row)
{
    return part(row, row.width() - 28, 10, row.width() - 11, 27);
}

QImage onPanel(const QString &path, const QSize &size)
{
    // Callers pass an empty path where a row must show no icon, so that absence is checked by the
    // same comparison as presence.
    return imageOn(path, size, panelColor);
}

QString action(const QString &name)
{
    // An empty name stays an empty path instead of becoming ":/actions/images/.png", which lets
    // the data rows say "no icon" with QString().
    return name.isEmpty() ? QString() : QStringLiteral(":/actions/images/%1.png").arg(name);
}

// Hands the first modal window that turns up to `answer`. Polls, since the
// window opens inside the click.
class ModalWatcher
{
public:
    // Construct it before the click that opens the window. The click does not return until the
    // window closes, and the timer fires from the event loop that the window runs meanwhile.
    explicit ModalWatcher(std::function<void(QWidget *)> answer)
        : m_answer(std::move(answer))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible() && widget->isModal()) {
                    // Stopped before the answer is called, because the answer may run events
                    // itself and a further tick would then hand over the same window twice. It
                    // also means that seen() is 0 or 1.
                    m_timer.stop();
                    ++m_seen;
                    m_answer(widget);
                    return;
                }
            }
        });
        m_timer.start();
    }

    int seen() const { return m_seen; }

private:
    QTimer m_timer;
    std::function<void(QWidget *)> m_answer;
    int m_seen = 0;
};

} // namespace

// The tests share one temporary directory, one TransferStates and the counter that numbers the
// cache files. Everything else, above all the view, is made anew in each test, so the tests do not
// depend on their order.
class TestTransferList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rowShowsItsState_data();
    void rowShowsItsState();
    void longTextStaysInItsPlace();
    void hoverLightsOneIcon();
    void stateChangeRepaintsOnlyItsRow();
    void actionIcon_data();
    void actionIcon();
    void detailsOpensTheDialog();
    void cancelAsksUnlessFinished_data();
    void cancelAsksUnlessFinished();
    void clicksHitBesideAScrollBar();
    void removeAllSignals();
    void listCommands();
    void detailsDialogRowsAndRefresh();
    void sizesAreReadFromDiskOnce();

private:
    std::unique_ptr<UploadingsTableWidget> newView(int width = 850, int height = 500);
    AbstractTransferItem *add(UploadingsTableWidget *view, TransferStates::Kind kind, TransferStates::State state,
                              const QList<QPair<QString, qint64>> &files = {});
    QRect rowOf(UploadingsTableWidget *view, int row) const;

    QTemporaryDir m_dir;
    TransferStates m_states;
    int m_views = 0;
};

void TestTransferList::initTestCase()
{
    // Comes first, so that standard locations looked up by the later steps already point at Qt's
    // test directories and not at the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // QSignalSpy can record an argument only if its type is registered. The tests read the item
    // pointer back from itemRemoved, so this has to happen before the first spy is made.
    qRegisterMetaType<AbstractTransferItem *>();
    initMiraboldResources();
    // A failure here ends initTestCase(), and Qt Test then skips the test functions, so they need
    // not check the directory again.
    QVERIFY(m_dir.isValid() && m_states.isValid());
    mirabold::Configuration::instance()->init(m_dir.path() + QLatin1Char('/'));
    QVERIFY(mirabold::Logger::instance()->open(m_dir.filePath(QStringLiteral("client.log"))));
}

std::unique_ptr<UploadingsTableWidget> TestTransferList::newView(int width, int height)
{
    // Returns null when the window does not get exposed, and callers check that with QVERIFY. The
    // macro cannot be used in here, since it leaves the function with a plain return and this one
    // has a result.
    auto view = std::make_unique<UploadingsTableWidget>();
    // The test drives every progress run.
    view->transfersModel()->setRefreshInterval(24 * 3600 * 1000);
    // Each view gets a file of its own, list-1.cache, list-2.cache and so on, so that no list kept
    // by an earlier test can turn up in a later one.
    view->transfersModel()->setCacheFilePath(m_dir.filePath(QStringLiteral("list-%1.cache").arg(++m_views)));
    view->resize(width, height);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

AbstractTransferItem *TestTransferList::add(UploadingsTableWidget *view, TransferStates::Kind kind,
                                            TransferStates::State state, const QList<QPair<QString, qint64>> &files)
{
    // The view receives the item through the callback, at the moment make() chooses while it
    // brings the item into the state. The message is the text the failed rows are expected to
    // show. Callers treat a null result as a failed set-up.
    return m_states.make(kind, state, files, QStringLiteral("Disk quota exceeded"),
                         [view](AbstractTransferItem *item) { view->addTransfer(item); });
}

QRect TestTransferList::rowOf(UploadingsTableWidget *view, int row) const
{
    // In viewport coordinates, so it fits both grabs of the viewport and clicks sent to it. The
    // rectangle is a snapshot: scrolling, or a scroll bar that appears, makes it stale.
    return view->visualRect(view->transfersModel()->index(row));
}

void TestTransferList::rowShowsItsState_data()
{
    QTest::addColumn<TransferStates::Kind>("kind");
    QTest::addColumn<TransferStates::State>("state");
    QTest::addColumn<QString>("text"); // <p>: the preparation percent
    QTest::addColumn<int>("percent");
    QTest::addColumn<QColor>("barColor");
    QTest::addColumn<QString>("kindIcon");
    QTest::addColumn<QString>("actionIcon");
    QTest::addColumn<bool>("details");

    // Both texts end without a full stop because the states continue them differently: preparing
    // puts a prefix in front, the others append ".\n" and a second line.
    const QString mail = QStringLiteral("Email sent to: ") + TransferStates::recipients + QStringLiteral("...");
    const QString storage = QStringLiteral("Upload to Storage(folder: \"Docs\")");
    const QString labels = QStringLiteral(":/labels/images/%1.png");
    // Only %1 is replaced by arg(); the percent sign before the bracket is followed by no digit
    // and stays. The real percent is not known until the item exists, hence the <p> mark.
    QTest::newRow("preparing") << TransferStates::Mail << TransferStates::Preparing
                               << QStringLiteral("[Preparing <p>%] %1.").arg(mail) << 0 << green
                               << labels.arg(QStringLiteral("message_in-progress")) << QString() << false;
    // The figures belong to the report made in rowShowsItsState(): half of 1 MB is 512 KB done and
    // 512 KB left, and at 100 KB a second that takes 5.12 seconds, shown as 05.
    QTest::newRow("running") << TransferStates::Mail << TransferStates::Running
                             << mail
            + QStringLiteral(".\n512.0 KB of 1.0 MB uploaded (50%), 100.0 KB/sec, time remaining 05 sec.")
                             << 50 << green << labels.arg(QStringLiteral("message_in-progress"))
                             << QStringLiteral("pause") << true;
    // The test reports no progress for this state, so the 50 percent come from the way
    // TransferStates builds a paused item. The speed shows as zero and the remaining time as a
    // dash.
    QTest::newRow("paused") << TransferStates::Storage << TransferStates::Paused
                            << storage
            + QStringLiteral(".\n512.0 KB of 1.0 MB uploaded (50%), 0.0 byte(s)/sec, time remaining -.")
                            << 50 << green << labels.arg(QStringLiteral("storage_in-progress"))
                            << QStringLiteral("play") << true;
    QTest::newRow("finished mail") << TransferStates::Mail << TransferStates::Finished
                                   << mail + QStringLiteral(".\nFile(s) successfully sent.") << 100 << green
                                   << labels.arg(QStringLiteral("message_done")) << QString() << true;
    QTest::newRow("finished storage") << TransferStates::Storage << TransferStates::Finished
                                      << storage + QStringLiteral(".\nFile(s) successfully uploaded.") << 100 << green
                                      << labels.arg(QStringLiteral("storage_done")) << QString() << true;
    // The service's message replaces the whole text, kind and recipients included. The bar keeps
    // its 50 percent but turns red.
    QTest::newRow("error") << TransferStates::Storage << TransferStates::Failed << QStringLiteral("Disk quota exceeded")
                           << 50 << red << labels.arg(QStringLiteral("storage_error")) << QStringLiteral("reload")
                           << true;
}

void TestTransferList::rowShowsItsState()
{
    QFETCH(TransferStates::Kind, kind);
    QFETCH(TransferStates::State, state);
    QFETCH(QString, text);
    QFETCH(int, percent);
    QFETCH(QColor, barColor);
    QFETCH(QString, kindIcon);
    QFETCH(QString, actionIcon);
    QFETCH(bool, details);

    auto view = newView();
    QVERIFY(view);
    // The preparing case gets 268435456 bytes against 1048576 for the others, because preparation
    // must still be under way when the row is grabbed.
    const QList<QPair<QString, qint64>> files {
        { QStringLiteral("photos.zip"), state == TransferStates::Preparing ? qint64(256) << 20 : qint64(1) << 20 }
    };
    AbstractTransferItem *item = add(view.get(), kind, state, files);
    QVERIFY(item);
    // The upload reports on its own once a second; these are the figures shown.
    if (state == TransferStates::Running)
        QVERIFY(TransferStates::report(item, 100 * 1024, item->totalSize() / 2, 0.5f));
    // Filled in right before the grab, so that the expected text carries the figure the item gives
    // at that moment. Texts without the mark pass through unchanged.
    text.replace(QLatin1String("<p>"), QString::number(item->preparationPercent()));

    const QImage image = grab(view->viewport());
    const QRect row = rowOf(view.get(), 0);
    QCOMPARE(row.height(), 82);

    const QRect words = textRect(row);
    const QImage shown = image.copy(words);
    // Dark pixels are required first, since two blank pictures would also look alike and the text
    // comparison would then prove nothing.
    QVERIFY(anyPixel(shown, shown.rect(), isDark));
    QVERIFY(looksAlike(shown, textOn(text, view->viewport(), words.size(), panelColor)));

    // The bar: white frame, fill from x 64 for (W - 75) * percent / 100 pixels.
    const int fillWidth = (row.width() - 75) * percent / 100;
    // A line through the inside of the bar. With a row 800 wide and 50 percent the fill is 725 *
    // 50 / 100 = 362 pixels, x 64 to 425, and x 426 must be white again. Multiplying before
    // dividing keeps the integer result from dropping to 0.
    const int y = row.top() + 60;
    // At 0 percent there is no filled pixel, and 64 + 0 - 1 would land on the white column left of
    // the fill.
    if (fillWidth > 0) {
        QCOMPARE(image.pixelColor(64, y), barColor);
        QCOMPARE(image.pixelColor(64 + fillWidth - 1, y), barColor);
    }
    QCOMPARE(image.pixelColor(63, y), QColor(Qt::white));
    // At 100 percent the next column is 64 + W - 75 = W - 11, the column in which the grey outline
    // is checked below, so no white is left to look for.
    if (percent < 100)
        QCOMPARE(image.pixelColor(64 + fillWidth, y), QColor(Qt::white));
    QCOMPARE(image.pixelColor(62, y), QColor(115, 115, 115));
    QCOMPARE(image.pixelColor(row.width() - 11, row.top() + 52), QColor(115, 115, 115));

    QCOMPARE(image.copy(kindRect(row)), onPanel(kindIcon, QSize(42, 42)));
    // The data name is empty for preparing and finished rows, so here the comparison demands bare
    // background in the icon's place.
    QCOMPARE(image.copy(actionRect(row)), onPanel(action(actionIcon), QSize(18, 18)));
    QCOMPARE(image.copy(detailsRect(row)),
             onPanel(details ? action(QStringLiteral("info")) : QString(), QSize(18, 18)));
    QCOMPARE(image.copy(cancelRect(row)), onPanel(action(QStringLiteral("cancel")), QSize(18, 18)));
}

void TestTransferList::longTextStaysInItsPlace()
{
    auto view = newView(700);
    QVERIFY(view);
    // Twenty sentences make 710 characters, far more than two lines of the text area can hold, so
    // both the wrapping and the cut are exercised.
    QString message;
    for (int i = 0; i < 20; ++i)
        message += QStringLiteral("The service refused file number %1. ").arg(i);
    QVERIFY(m_states.make(TransferStates::Mail, TransferStates::Failed, {}, message,
                          [&](AbstractTransferItem *item) { view->addTransfer(item); }));
    const QImage image = grab(view->viewport());
    const QRect row = rowOf(view.get(), 0);

    // Wrapped onto both lines, cut before the icons, which stay whole.
    const QRect words = textRect(row);
    // The area is 36 pixels high. The first check looks at its upper 18 rows, the second at its
    // lower 18, so text on a single line fails one of them.
    QVERIFY(anyPixel(image, words.adjusted(0, 0, 0, -words.height() / 2), isDark));
    QVERIFY(anyPixel(image, words.adjusted(0, words.height() / 2, 0, 0), isDark));
    // The ten columns from W - 84 to W - 75, between the text and the first icon, must stay free
    // of dark pixels. The check ends at 50 below the row's top, because the bar's grey outline
    // starts at 52.
    QVERIFY(!anyPixel(image, QRect(QPoint(words.right() + 1, row.top()), QPoint(row.width() - 75, row.top() + 50)),
                      isDark));
    QCOMPARE(image.copy(actionRect(row)), onPanel(action(QStringLiteral("reload")), QSize(18, 18)));
}

void TestTransferList::hoverLightsOneIcon()
{
    auto view = newView();
    QVERIFY(view);
    QVERIFY(add(view.get(), TransferStates::Mail, TransferStates::Paused));
    const QRect row = rowOf(view.get(), 0);
    // The event goes straight to the viewport, so the real pointer plays no part. sendEvent()
    // returns after the view has handled it, and the grab may follow at once.
    const auto moveTo = [&](const QPoint &position) {
        QMouseEvent move(QEvent::MouseMove, position, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
    };
    // All three icons are compared after every move, so a highlight left behind on the previous
    // icon fails just like a missing one.
    const auto icons = [&] {
        const QImage image = grab(view->viewport());
        return QList<QImage> { image.copy(actionRect(row)), image.copy(detailsRect(row)), image.copy(cancelRect(row)) };
    };
    const QImage play = onPanel(action(QStringLiteral("play")), QSize(18, 18));
    const QImage playOver = onPanel(action(QStringLiteral("play_over")), QSize(18, 18));
    const QImage info = onPanel(action(QStringLiteral("info")), QSize(18, 18));
    const QImage infoOver = onPanel(action(QStringLiteral("info_over")), QSize(18, 18));
    const QImage cancel = onPanel(action(QStringLiteral("cancel")), QSize(18, 18));
    const QImage cancelOver = onPanel(action(QStringLiteral("cancel_over")), QSize(18, 18));

    moveTo(detailsRect(row).center());
    QCOMPARE(icons(), (QList<QImage> { play, infoOver, cancel }));
    // This corner and the opposite one used for cancel are the outermost pixels of the icons. They
    // prove that the hot area takes in its borders.
    moveTo(actionRect(row).topLeft());
    QCOMPARE(icons(), (QList<QImage> { playOver, info, cancel }));
    moveTo(cancelRect(row).bottomRight());
    QCOMPARE(icons(), (QList<QImage> { play, info, cancelOver }));
    // Leaving the list takes the hover image away.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->viewport(), &leave);
    QCOMPARE(icons(), (QList<QImage> { play, info, cancel }));
}

void TestTransferList::stateChangeRepaintsOnlyItsRow()
{
    auto view = newView();
    QVERIFY(view);
    // Only the middle one runs: the others have no timers that repaint them.
    QList<AbstractTransferItem *> items;
    for (const TransferStates::State state :
         { TransferStates::Paused, TransferStates::Running, TransferStates::Paused }) {
        items.append(add(view.get(), TransferStates::Mail, state));
        QVERIFY(items.last());
    }
    // Lets the paints caused by adding the rows finish before the spy starts, otherwise they would
    // count as part of the change.
    QTest::qWait(50);

    QRegion painted;
    struct PaintSpy : QObject
    {
        QRegion *region;
        explicit PaintSpy(QRegion *r)
            : region(r)
        { }
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Adds up the regions of all paints, so a second paint of another row cannot hide
            // behind the first. Returning false lets the view paint as usual.
            if (event->type() == QEvent::Paint)
                *region += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    } spy(&painted);
    // A scrolling view paints its contents on the viewport, and the paint events arrive there, not
    // at the view itself.
    view->viewport()->installEventFilter(&spy);
    QVERIFY(TransferStates::report(items.at(1), 200 * 1024, 1000, 0.25f));
    // The repaint is only scheduled by the report and comes from the event loop, hence the waiting
    // check. The pause after it gives any further, unwanted repaint time to show up.
    QTRY_VERIFY(!painted.isEmpty());
    QTest::qWait(50);
    view->viewport()->removeEventFilter(&spy);
    // Equality fails both ways: when a neighbour was painted too, and when only a part of the row
    // was.
    QCOMPARE(painted, QRegion(rowOf(view.get(), 1)));
}

void TestTransferList::actionIcon_data()
{
    QTest::addColumn<TransferStates::State>("state");
    QTest::addColumn<bool>("runningAfter");
    QTest::addColumn<bool>("onHoldAfter");

    QTest::newRow("pause puts on hold") << TransferStates::Running << false << true;
    QTest::newRow("resume") << TransferStates::Paused << true << false;
    QTest::newRow("retry") << TransferStates::Failed << true << false;
    // There is no icon to hit, yet the same place is clicked. The item must not start, and
    // actionIcon() also compares its finished flag with the one from before the click.
    QTest::newRow("finished has none") << TransferStates::Finished << false << true;
}

void TestTransferList::actionIcon()
{
    QFETCH(TransferStates::State, state);
    QFETCH(bool, runningAfter);
    QFETCH(bool, onHoldAfter);

    auto view = newView();
    QVERIFY(view);
    AbstractTransferItem *item = add(view.get(), TransferStates::Storage, state);
    QVERIFY(item);
    // Remembered before the click, since clicking must not change it in any of the states.
    const bool finished = item->isFinished();

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, actionRect(rowOf(view.get(), 0)).center());
    QCOMPARE(item->isRunning(), runningAfter);
    QCOMPARE(item->isOnHold(), onHoldAfter);
    QVERIFY(!item->hasError());
    QCOMPARE(item->isFinished(), finished);
    QCOMPARE(view->transfersModel()->rowCount(), 1);

    // What is on hold stays as it is while the stall watchdog ticks.
    for (int i = 0; i < 2 * AbstractTransferItem::initialStallCounter; ++i)
        view->transfersModel()->refresh();
    // The ticks above were made by hand, twice as many as the counter starts with, so a watchdog
    // counting down from it has had time to act.
    QCOMPARE(item->isRunning(), runningAfter);
}

void TestTransferList::detailsOpensTheDialog()
{
    // Built without newView(), because the dialog's parent is expected to be the window around the
    // list, and a view standing alone has none. The window owns the view and deletes it.
    QWidget window;
    auto *view = new UploadingsTableWidget(&window);
    view->transfersModel()->setRefreshInterval(24 * 3600 * 1000);
    view->transfersModel()->setCacheFilePath(m_dir.filePath(QStringLiteral("details.cache")));
    window.resize(850, 400);
    view->resize(850, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    AbstractTransferItem *item = m_states.make(
        TransferStates::Mail, TransferStates::Running,
        { { QStringLiteral("a.bin"), 10 }, { QStringLiteral("b.bin"), 20 }, { QStringLiteral("c.bin"), 30 } }, {},
        [view](AbstractTransferItem *added) { view->addTransfer(added); });
    QVERIFY(item);

    // A guarded pointer, which turns null when the dialog is deleted. That is how the end of the
    // test can tell that the dialog is gone, and why the row count and parent are copied out while
    // it is open.
    QPointer<QDialog> opened;
    int rows = -1;
    QWidget *parent = nullptr;
    ModalWatcher watcher([&](QWidget *modal) {
        opened = qobject_cast<TransferDetailsDialog *>(modal);
        if (!opened)
            return;
        rows = opened->findChild<QTableWidget *>(QStringLiteral("detailsTableWidget"))->rowCount();
        parent = opened->parentWidget();
        // Clicking Ok ends the dialog, and with it the mouse click below, which is still waiting
        // in the dialog's event loop.
        opened->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    });
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, detailsRect(rowOf(view, 0)).center());
    QCOMPARE(watcher.seen(), 1);
    QCOMPARE(rows, 3);
    QCOMPARE(parent, &window);
    // Run modally and gone afterwards; the transfer goes on.
    QVERIFY(!opened);
    QVERIFY(item->isRunning());
}

void TestTransferList::cancelAsksUnlessFinished_data()
{
    QTest::addColumn<TransferStates::State>("state");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("removed");

    QTest::newRow("running, no") << TransferStates::Running << int(QMessageBox::No) << true << false;
    QTest::newRow("running, yes") << TransferStates::Running << int(QMessageBox::Yes) << true << true;
    QTest::newRow("preparing, yes") << TransferStates::Preparing << int(QMessageBox::Yes) << true << true;
    // No question may appear here. The answer given is No, so the removal cannot be owed to a
    // question that was answered after all.
    QTest::newRow("finished") << TransferStates::Finished << int(QMessageBox::No) << false << true;
}

void TestTransferList::cancelAsksUnlessFinished()
{
    QFETCH(TransferStates::State, state);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, removed);

    auto view = newView();
    QVERIFY(view);
    // Large for the preparing case, as in rowShowsItsState(), so that the click meets an item that
    // is still being prepared.
    const qint64 size = state == TransferStates::Preparing ? qint64(256) << 20 : 1000;
    AbstractTransferItem *item = add(view.get(), TransferStates::Mail, state, { { QStringLiteral("one.bin"), size } });
    QVERIFY(item);
    QSignalSpy itemRemoved(view.get(), &UploadingsTableWidget::itemRemoved);
    QSignalSpy noTransfers(view.get(), &UploadingsTableWidget::noTransfers);

    // Has to exist before the click, because the question opens and is answered inside it.
    MessageBoxAnswer answers { QMessageBox::StandardButton(answer) };
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cancelRect(rowOf(view.get(), 0)).center());
    QCOMPARE(answers.count(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(answers.titles().at(0), QStringLiteral("Question"));
        QCOMPARE(answers.texts().at(0), QStringLiteral("Are you sure to cancel this transfer?"));
    }
    QCOMPARE(view->transfersModel()->rowCount(), removed ? 0 : 1);
    QCOMPARE(itemRemoved.count(), removed ? 1 : 0);
    // The list holds a single item, so removing it empties the list and the signal must come
    // exactly once. After No it must not come at all.
    QCOMPARE(noTransfers.count(), removed ? 1 : 0);
    if (removed) {
        QCOMPARE(itemRemoved.at(0).at(0).value<AbstractTransferItem *>(), item);
        // The item is used after it has left the list, so the removal must stop it but must not
        // delete it on the spot.
        QVERIFY(!item->isRunning());
    }
}

void TestTransferList::clicksHitBesideAScrollBar()
{
    // Room for three rows, six in the list: a scroll bar takes the right edge.
    auto view = newView(850, 3 * 82);
    QVERIFY(view);
    // The finished item takes row 0, which shifts the paused ones by one: row 4 is paused.at(3)
    // and row 5 is paused.at(4).
    QVERIFY(add(view.get(), TransferStates::Mail, TransferStates::Finished));
    QList<AbstractTransferItem *> paused;
    for (int i = 0; i < 5; ++i) {
        paused.append(add(view.get(), TransferStates::Mail, TransferStates::Paused));
        QVERIFY(paused.last());
    }
    // Scrolling and the scroll bar both change the rows' rectangles, so they are settled before
    // any rectangle is taken.
    view->scrollToBottom();
    QTRY_VERIFY(view->verticalScrollBar()->isVisible());
    QVERIFY(view->verticalScrollBar()->value() > 0);

    // Near the right edges of the icons as drawn, where a place measured
    // from the view's own width would miss.
    const QRect fifth = rowOf(view.get(), 4);
    const QRect last = rowOf(view.get(), 5);
    // Proves that the scroll bar really narrows the rows. Without that, this test would say
    // nothing that the others do not.
    QVERIFY(last.width() < view->width() - 10);
    QVERIFY(view->viewport()->rect().contains(fifth) && view->viewport()->rect().contains(last));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, actionRect(fifth).bottomRight() - QPoint(1, 1));
    QVERIFY(paused.at(3)->isRunning() && !paused.at(3)->isOnHold());
    // The row below the clicked one must be left alone, which catches a row worked out without the
    // scroll offset.
    QCOMPARE(paused.at(4)->isRunning(), false);

    MessageBoxAnswer answers(QMessageBox::Yes);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cancelRect(last).topRight() + QPoint(-1, 1));
    QCOMPARE(answers.count(), 1);
    QCOMPARE(view->transfersModel()->rowCount(), 5);
    QVERIFY(!view->transfersModel()->items().contains(paused.at(4)));
}

void TestTransferList::removeAllSignals()
{
    auto view = newView();
    QVERIFY(view);
    QStringList events;
    connect(view.get(), &UploadingsTableWidget::itemRemoved, this, [&](AbstractTransferItem *item) {
        // Records whether the list still holds the item while the signal is being handled: 1 if it
        // does, 0 if it has already gone.
        events.append(QStringLiteral("removed %1").arg(view->transfersModel()->items().contains(item) ? 1 : 0));
    });
    connect(view.get(), &UploadingsTableWidget::noTransfers, this, [&] { events.append(QStringLiteral("none")); });

    // Emptying an empty list must be silent. The signal for an empty list tells of a change, not
    // of a condition.
    view->removeAll();
    QVERIFY(events.isEmpty());

    QList<AbstractTransferItem *> items;
    for (int i = 0; i < 3; ++i) {
        items.append(add(view.get(), TransferStates::Storage, TransferStates::Paused));
        QVERIFY(items.last());
    }
    QSignalSpy removed(view.get(), &UploadingsTableWidget::itemRemoved);
    view->removeAll();
    // Each is announced while still in the list; the empty list once, last.
    QCOMPARE(events,
             (QStringList { QStringLiteral("removed 1"), QStringLiteral("removed 1"), QStringLiteral("removed 1"),
                            QStringLiteral("none") }));
    QCOMPARE(removed.count(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(removed.at(i).at(0).value<AbstractTransferItem *>(), items.at(i));
    QCOMPARE(view->transfersModel()->rowCount(), 0);
}

void TestTransferList::listCommands()
{
    auto view = newView();
    QVERIFY(view);
    // A null item must be ignored and must not leave an empty row behind.
    view->addTransfer(nullptr);
    QCOMPARE(view->transfersModel()->rowCount(), 0);
    AbstractTransferItem *running = add(view.get(), TransferStates::Mail, TransferStates::Running);
    AbstractTransferItem *paused = add(view.get(), TransferStates::Storage, TransferStates::Paused);
    QVERIFY(running && paused);
    QSignalSpy progress(view.get(), &UploadingsTableWidget::totalProgressChanged);

    // Holding everything leaves the already paused item as it is. Starting everything then also
    // resumes that item, so a pause made by hand does not survive startAll().
    view->stopAll();
    QVERIFY(!running->isRunning() && running->isOnHold() && paused->isOnHold());
    view->startAll();
    QVERIFY(running->isRunning() && !running->isOnHold() && paused->isRunning() && !paused->isOnHold());
    QVERIFY(TransferStates::report(running, 1000, running->totalSize() / 4, 0.25f));
    QVERIFY(!progress.isEmpty());

    // Kept while running: both come back, marked as interrupted.
    view->saveState();
    auto again = std::make_unique<UploadingsTableWidget>();
    again->transfersModel()->setRefreshInterval(24 * 3600 * 1000);
    // The second list reads the file the first has just written, so saveState() has to come before
    // and both must use the same path.
    again->transfersModel()->setCacheFilePath(view->transfersModel()->cacheFilePath());
    QCOMPARE(again->loadState(), 2);
    QVERIFY(again->hasInterrupted());
}

void TestTransferList::detailsDialogRowsAndRefresh()
{
    AbstractTransferItem *item = m_states.make(
        TransferStates::Mail, TransferStates::Paused,
        { { QStringLiteral("a.bin"), 1000 }, { QStringLiteral("b b.txt"), 2048 }, { QStringLiteral("c.zip"), 4096 } });
    QVERIFY(item);
    // No callback was given to make(), so no list takes the item and the test frees it. Declared
    // before the dialog, it is destroyed after it, and the dialog can read the item to the end.
    std::unique_ptr<AbstractTransferItem> owner(item);
    TransferDetailsDialog dialog(nullptr, item);

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Mirabold | Transfer details"));
    QCOMPARE(dialog.minimumSize(), QSize(600, 300));
    QCOMPARE(dialog.maximumSize(), QSize(600, 300));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("transferTypeLabel"))->text(),
             QStringLiteral("Transfer to email"));
    // 1000 + 2048 + 4096 = 7144 bytes, and 7144 / 1024 = 6.98, shown as 7.0. The first file alone
    // stays below 1024 and is therefore given in bytes.
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("totalSizeLabel"))->text(), QStringLiteral("7.0 KB"));
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->text(), QStringLiteral("Ok"));

    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("detailsTableWidget"));
    QVERIFY(table);
    const QStringList headers { QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Description"),
                                QStringLiteral("Progress") };
    const QList<int> widths { 287, 100, 100, 85 };
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(table->horizontalHeaderItem(column)->text(), headers.at(column));
        QCOMPARE(table->columnWidth(column), widths.at(column));
    }
    QVERIFY(!table->verticalHeader()->isVisible() && !table->showGrid());

    const QStringList names { QStringLiteral("a.bin"), QStringLiteral("b b.txt"), QStringLiteral("c.zip") };
    const QStringList sizes { QStringLiteral("1000.0 byte(s)"), QStringLiteral("2.0 KB"), QStringLiteral("4.0 KB") };
    QCOMPARE(table->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(table->rowHeight(row), 18);
        // The stored name may carry something in front, up to a hyphen, so only the ending is
        // compared. The next check makes sure that no directory is shown.
        QVERIFY(table->item(row, 0)->text().endsWith(QLatin1Char('-') + names.at(row)));
        QVERIFY(!table->item(row, 0)->text().contains(QLatin1Char('/')));
        QCOMPARE(table->item(row, 1)->text(), sizes.at(row));
        QCOMPARE(table->item(row, 2)->text(), QStringLiteral("about ") + names.at(row));
        QCOMPARE(table->item(row, 3)->text(), QStringLiteral("0.0%"));
        for (int column = 0; column < 4; ++column) {
            QVERIFY(!(table->item(row, column)->flags() & Qt::ItemIsEditable));
            const QBrush background = table->item(row, column)->background();
            // Rows 0 and 2 are tinted. Row 1 must have no brush at all, not a white one, so that
            // the table's own background shows.
            if (row % 2 == 0)
                QCOMPARE(background.color(), QColor(237, 243, 254));
            else
                QCOMPARE(background.style(), Qt::NoBrush);
        }
    }

    // The refresh rewrites the progress of every row, and only that.
    item->files().at(0)->setUploadedBytes(453);
    // Both values are set before any event runs, so one refresh has to pick them up together.
    // Expected are 453 / 1000 = 45.3% and 4096 / 4096 = 100.0%, with the middle row still at zero.
    item->files().at(2)->setUploadedBytes(4096);
    // The dialog refreshes on its own, so the first row is waited for. The other rows are then
    // read without waiting, which holds only if a refresh writes them all in one go.
    QTRY_COMPARE_WITH_TIMEOUT(table->item(0, 3)->text(), QStringLiteral("45.3%"), 3000);
    QCOMPARE(table->item(1, 3)->text(), QStringLiteral("0.0%"));
    QCOMPARE(table->item(2, 3)->text(), QStringLiteral("100.0%"));
    item->files().at(1)->setUploadedBytes(1024);
    QTRY_COMPARE_WITH_TIMEOUT(table->item(1, 3)->text(), QStringLiteral("50.0%"), 3000);
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("2.0 KB"));
}

void TestTransferList::sizesAreReadFromDiskOnce()
{
    auto view = newView();
    QVERIFY(view);
    AbstractTransferItem *item
        = add(view.get(), TransferStates::Storage, TransferStates::Running, { { QStringLiteral("empty.txt"), 0 } });
    QVERIFY(item);
    // Painting makes the item work out its total while the file is still empty.
    grab(view->viewport());
    QCOMPARE(item->totalSize(), qint64(0));
    // Painting asks for the total every time; it is the first answer, not
    // a new look at the disk.
    QFile file(item->files().at(0)->path());
    QVERIFY(file.open(QIODevice::Append));
    // Five bytes more on disk. Zero is the telling size here: a total that took 0 to mean "not
    // read yet" would look again and answer 5.
    QVERIFY(file.write("grown") == 5);
    file.close();
    grab(view->viewport());
    QCOMPARE(item->totalSize(), qint64(0));
}

// Creates the QApplication before the test object, whose members therefore may rely on it. The moc
// file is included below because the class with Q_OBJECT is declared in a source file.
QTEST_MAIN(TestTransferList)
#include "tst_transferlist.moc"
