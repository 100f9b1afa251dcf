/*
 * Checks where the main window's pages and transfer list end up after page changes, list toggles
 * and resizes. Window builds the form on a plain QMainWindow, starts the manager on it and passes
 * sizes on. The resize test sets states through the manager and expects the geometry at once,
 * while the slide and list tests work the form's own buttons and actions and wait for the
 * animation. Expected rectangles are derived from the window size, with P as the page height and S
 * = P + 50 as the screen height.
 */
#include "ui/views/layoutanimationmanager.h"
#include "ui_mainwindow.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QStandardPaths>
#include <QtTest>

using mirabold::ui::views::LayoutAnimationManager;

namespace {

struct Window
{
    Window()
    {
        ui.setupUi(&window);
        manager = new LayoutAnimationManager(&window, &ui);
        manager->start();
        QCoreApplication::processEvents(); // the machine enters its states
    }
    // The window is a plain QMainWindow that stays unshown, so the new size is handed to the
    // manager by hand.
    void resize(int width, int height)
    {
        window.resize(width, height);
        manager->handleResize(window.size());
    }
    // The geometries as the screen area lays them out: page height P and screen height S.
    int pageHeight() const { return window.height() - window.menuBar()->height() - 145; }

    QMainWindow window;
    Ui::MainWindow ui;
    LayoutAnimationManager *manager;
};

} // namespace

class TestLayoutAnimationManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void placesEverythingOnResize_data();
    void placesEverythingOnResize();
    void slidesBetweenPages_data();
    void slidesBetweenPages();
    void listRisesAndFalls();
};

void TestLayoutAnimationManager::placesEverythingOnResize_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("expanded");
    // The pages lie side by side in the order send, menu, upload, so sendX is menuX - 1 and
    // uploadX is menuX + 1. On the send page the menu is at 1, so with W = 700 its x is 700 and
    // the upload page's x is 1400.
    QTest::addColumn<int>("menuX"); // in window widths
    QTest::addColumn<int>("sendX");
    QTest::addColumn<int>("uploadX");
    QTest::addColumn<QString>("title");
    QTest::newRow("menu") << 0 << false << 0 << -1 << 1 << "Mirabold";
    QTest::newRow("send") << 1 << false << 1 << 0 << 2 << "Mirabold | Send files to email";
    QTest::newRow("upload, list open") << 2 << true << -1 << -2 << 0 << "Mirabold | Upload files to storage";
}

void TestLayoutAnimationManager::placesEverythingOnResize()
{
    QFETCH(int, page);
    QFETCH(bool, expanded);
    Window w;
    if (page == 1)
        w.manager->setMailState();
    else if (page == 2)
        w.manager->setStorageState();
    if (expanded)
        w.manager->setExpanded();
    QCOMPARE(w.manager->pageState(), page);
    QTEST(w.window.windowTitle(), "title");

    // A resize puts everything in place at once, for the states it is in.
    w.resize(700, 550);
    const int W = 700;
    const int P = w.pageHeight();
    // With a 20 pixel menu bar, P = 550 - 20 - 145 = 385 and S = 435. The 50 extra pixels keep the
    // top of the lowered list in view, since it starts at y = P.
    const int S = P + 50;
    QFETCH(int, menuX);
    QFETCH(int, sendX);
    QFETCH(int, uploadX);
    QCOMPARE(w.ui.mainMenuWrapper->geometry(), QRect(menuX * W, 0, W, P));
    QCOMPARE(w.ui.mailTransferWrapper->geometry(), QRect(sendX * W, 0, W, P));
    QCOMPARE(w.ui.storageTransferWrapper->geometry(), QRect(uploadX * W, 0, W, P));
    QCOMPARE(w.ui.welcomeBlockWrapper->geometry(), QRect(0, 0, W, 95));
    QCOMPARE(w.ui.screenWrapper->geometry(), QRect(0, 95, W, S));
    if (expanded) {
        QCOMPARE(w.ui.pagesWrapper->geometry(), QRect(0, -P, W, P));
        // Where the list's animation takes it, not shorter.
        QCOMPARE(w.ui.tranfersListWrapper->geometry(), QRect(0, 10, W, S - 10));
    } else {
        QCOMPARE(w.ui.pagesWrapper->geometry(), QRect(0, 0, W, P));
        QCOMPARE(w.ui.tranfersListWrapper->geometry(), QRect(0, P, W, P));
    }
}

void TestLayoutAnimationManager::slidesBetweenPages_data()
{
    QTest::addColumn<QList<int>>("path");
    QTest::addColumn<int>("menuX");
    QTest::addColumn<int>("sendX");
    QTest::addColumn<int>("uploadX");
    QTest::newRow("to send") << QList<int> { 1 } << 1 << 0 << 2;
    QTest::newRow("to upload") << QList<int> { 2 } << -1 << -2 << 0;
    QTest::newRow("upload straight to send") << QList<int> { 2, 1 } << 1 << 0 << 2;
    QTest::newRow("send and back") << QList<int> { 1, 0 } << 0 << -1 << 1;
}

void TestLayoutAnimationManager::slidesBetweenPages()
{
    QFETCH(QList<int>, path);
    Window w;
    w.resize(850, 643);
    const int W = 850;
    const int P = w.pageHeight();
    for (int page : path) {
        // Page 0 is reached through the send page's back button, so a path may hold 0 only right
        // after 1.
        if (page == 0)
            w.ui.backButtonFromSend->click();
        else if (page == 1)
            w.ui.actionNew_send->trigger();
        else
            w.ui.actionNew_upload->trigger();
        // The slide takes its 200 ms; then every page is at its place.
        QTest::qWait(LayoutAnimationManager::animationMs + 100);
    }
    QFETCH(int, menuX);
    QFETCH(int, sendX);
    QFETCH(int, uploadX);
    // This retries in case the animation ends late; the two pages below get no wait of their own
    // and must have arrived with the menu.
    QTRY_COMPARE(w.ui.mainMenuWrapper->geometry(), QRect(menuX * W, 0, W, P));
    QCOMPARE(w.ui.mailTransferWrapper->geometry(), QRect(sendX * W, 0, W, P));
    QCOMPARE(w.ui.storageTransferWrapper->geometry(), QRect(uploadX * W, 0, W, P));
}

void TestLayoutAnimationManager::listRisesAndFalls()
{
    Window w;
    w.resize(850, 643);
    const int P = w.pageHeight();
    const int S = P + 50;
    QCOMPARE(w.ui.backButtonFromTransfers->text(), QStringLiteral("show"));
    w.ui.backButtonFromTransfers->click();
    // The state and the button text switch with the click itself; only the geometry has to be
    // waited for.
    QVERIFY(w.manager->isExpanded());
    QCOMPARE(w.ui.backButtonFromTransfers->text(), QStringLiteral("hide"));
    QTRY_COMPARE(w.ui.tranfersListWrapper->geometry(), QRect(0, 10, 850, S - 10));
    QCOMPARE(w.ui.pagesWrapper->geometry(), QRect(0, -P, 850, P));
    // A disabled QAction ignores trigger(), so the action is enabled first.
    w.ui.actionTransfers_log->setEnabled(true);
    w.ui.actionTransfers_log->trigger();
    QVERIFY(!w.manager->isExpanded());
    QCOMPARE(w.ui.backButtonFromTransfers->text(), QStringLiteral("show"));
    QTRY_COMPARE(w.ui.tranfersListWrapper->geometry(), QRect(0, P, 850, P));
    QCOMPARE(w.ui.pagesWrapper->geometry(), QRect(0, 0, 850, P));
}

QTEST_MAIN(TestLayoutAnimationManager)
#include "tst_layoutanimationmanager.moc"
