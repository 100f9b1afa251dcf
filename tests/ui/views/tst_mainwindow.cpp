/*
 * Drives the real main window against a local test server and checks how it reacts to handed-over
 * files, drops, account data, connection changes, update questions and closing. Window replaces
 * quitting and launching the updater with counters, so a test can go through both without ending
 * the process. The fixture is set up and logged in once, and the tests share its server, the
 * sample files and the Configuration singleton. Because that configuration outlives each window,
 * init() puts back the flags that tests change.
 */
#include "app/configuration.h"
#include "clientfixture.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/records/plan.h"
#include "messageboxanswer.h"
#include "ui/helpers/localdatastorage.h"
#include "ui/models/abstractselectedentrymodel.h"
#include "ui/models/abstracttransferitem.h"
#include "ui/models/mailtransferitem.h"
#include "ui/views/layoutanimationmanager.h"
#include "ui/views/mainwindow.h"
#include "ui/views/selectedfiletablewidget.h"
#include "ui/views/uploadingstablewidget.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using mirabold::Configuration;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::records::Plan;
using mirabold::ui::helpers::LocalDataStorage;
using mirabold::ui::models::AbstractSelectedEntryModel;
using mirabold::ui::views::LayoutAnimationManager;
using mirabold::ui::views::MainWindow;

namespace {

// The main window with its ways out watched instead of taken.
struct Window
{
    Window()
    {
        // Both handlers capture this and write to the counters below, so a Window has to stay
        // where it was built.
        window.setQuitHandler([this] { ++quits; });
        window.setUpdaterLauncher([this] {
            ++launches;
            return updaterStarts;
        });
        window.resize(850, 643);
    }
    // The destructor body runs before the members are destroyed, so the table is emptied while the
    // window and its form still exist.
    ~Window() { window.form()->uploadingTable->removeAll(); }

    // Lists the paths on one form in table order: the send form for true, the upload form for
    // false. Tests also call it with the opposite flag to prove that the other form stayed empty.
    QStringList paths(bool sendForm)
    {
        QStringList list;
        auto *table = sendForm ? window.form()->sendFilesTable : window.form()->storageFilesTable;
        for (const AbstractSelectedEntryModel *entry : table->entries())
            list.append(entry->path());
        return list;
    }

    MainWindow window;
    int quits = 0;
    int launches = 0;
    // What the launcher reports back. It is read at launch time, so a test may set it after the
    // window is built.
    bool updaterStarts = true;
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void handedOverCommandLines_data();
    void handedOverCommandLines();
    void dropsGoToTheShownForm_data();
    void dropsGoToTheShownForm();
    void welcomeBlock();
    void transferOptionsFollowThePlan();
    void connectedState();
    void updateQuestion_data();
    void updateQuestion();
    void closingHidesOrEnds_data();
    void closingHidesOrEnds();

private:
    QTemporaryDir m_files;
    QString m_file;
    QString m_folder;
    ClientFixture m_fixture;
    // Bound to the fixture's server during construction, so it has to be declared after m_fixture.
    ServerProcess &m_server = m_fixture.server();
};

void TestMainWindow::initTestCase()
{
    QVERIFY(m_files.isValid());
    QString error;
    QVERIFY2(m_fixture.setUp(&error, 65536), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
    Configuration::instance()->setConfigured(true);
    m_file = m_files.filePath(QStringLiteral("report.pdf"));
    QVERIFY(ClientFixture::writeRandomFile(m_file, 2000, 1));
    m_folder = m_files.filePath(QStringLiteral("Photos"));
    QVERIFY(QDir().mkpath(m_folder));
    QVERIFY(ClientFixture::writeRandomFile(m_folder + QStringLiteral("/a.jpg"), 3000, 2));
}

// QtTest runs this before each test function and each data row, so an exit-on-close setting left
// by one row can't reach the next.
void TestMainWindow::init()
{
    Configuration::instance()->setConfigured(true);
    Configuration::instance()->setExitOnWindowClose(false);
}

void TestMainWindow::handedOverCommandLines_data()
{
    QTest::addColumn<int>("page"); // shown before the hand-over
    // The operations in the rows are 1 for send, 2 for store and 3 for add to upload. The value 99
    // stands for none of these, and then the page on screen decides: the menu leads to the send
    // form, the upload page keeps the files there.
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("pageAfter");
    QTest::addColumn<bool>("toSendForm");
    QTest::newRow("send") << 0 << 1 << 1 << true;
    QTest::newRow("store") << 0 << 2 << 2 << false;
    QTest::newRow("add to upload") << 1 << 3 << 2 << false;
    QTest::newRow("unspecified on the menu: send") << 0 << 99 << 1 << true;
    QTest::newRow("unspecified on the upload page: add there") << 2 << 99 << 2 << false;
}

void TestMainWindow::handedOverCommandLines()
{
    QFETCH(int, page);
    QFETCH(int, operation);
    QFETCH(bool, toSendForm);
    Window w;
    MessageBoxAnswer answer;
    LayoutAnimationManager *animation = w.window.animationManager();
    if (page == 1)
        animation->setMailState();
    else if (page == 2)
        animation->setStorageState();
    // The list is raised on purpose: a hand-over has to lower it again, or it would cover the form
    // that receives the files.
    animation->setExpanded();
    w.window.handleCtxMenuCommands(operation, { m_file, m_folder });
    QTEST(animation->pageState(), "pageAfter");
    QVERIFY(!animation->isExpanded());
    // The test itself never shows the window, so the hand-over must have brought it up.
    QVERIFY(w.window.isVisible());
    // A folder keeps its place on the form with a closing "/".
    QCOMPARE(w.paths(toSendForm), (QStringList { m_file, m_folder + QLatin1Char('/') }));
    QCOMPARE(w.paths(!toSendForm), QStringList());
    QCOMPARE(answer.texts(), QStringList());
}

void TestMainWindow::dropsGoToTheShownForm_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("expanded");
    // A drop needs a form in view: the menu has none, and on the last row the raised list covers
    // the send page.
    QTest::addColumn<bool>("accepted");
    QTest::newRow("menu") << 0 << false << false;
    QTest::newRow("send page") << 1 << false << true;
    QTest::newRow("upload page") << 2 << false << true;
    QTest::newRow("transfer list over the send page") << 1 << true << false;
}

void TestMainWindow::dropsGoToTheShownForm()
{
    QFETCH(int, page);
    QFETCH(bool, expanded);
    QFETCH(bool, accepted);
    Window w;
    LayoutAnimationManager *animation = w.window.animationManager();
    if (page == 1)
        animation->setMailState();
    else if (page == 2)
        animation->setStorageState();
    if (expanded)
        animation->setExpanded();
    w.window.show();
    QMimeData data;
    // The web address is there to be left out: the lists compared below hold just the file and the
    // folder.
    data.setUrls({ QUrl::fromLocalFile(m_file), QUrl::fromLocalFile(m_folder),
                   QUrl(QStringLiteral("https://example.org/page.html")) });
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers synchronously, so the accepted flag can be read right after it. The event
    // keeps just a pointer to data, which therefore has to outlive both events.
    QCoreApplication::sendEvent(&w.window, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    if (!accepted)
        return;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w.window, &drop);
    QCOMPARE(w.paths(page == 1), (QStringList { m_file, m_folder + QLatin1Char('/') }));
}

// Checks the two-stage filling of the welcome block: cached configuration texts at once, server
// answers later. The first window refreshes the cache, and the second must start from what the
// first one stored, although the account has changed in between.
void TestMainWindow::welcomeBlock()
{
    QVERIFY(m_server.setAccount(ClientFixture::demoLogin,
                                { { QStringLiteral("plan_id"), 10 },
                                  { QStringLiteral("firstname"), QStringLiteral("Ann") },
                                  { QStringLiteral("lastname"), QStringLiteral("Example") } }));
    Configuration *configuration = Configuration::instance();
    configuration->setInfoUserName(QStringLiteral("Ann from before!"));
    configuration->setInfoPlanName(QStringLiteral("Old plan"));
    {
        // Texts of the previous run first, until fresh answers arrive.
        Window w;
        w.window.handleConfiguringFinished();
        // No event loop runs between the call and this line, so the text can only come from the
        // configuration, not from a server answer.
        QCOMPARE(w.window.form()->userNameLabel->text(), QStringLiteral("Ann from before!"));
        QTRY_COMPARE_WITH_TIMEOUT(w.window.form()->userNameLabel->text(), QStringLiteral("Ann Example!"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(w.window.form()->planNameLabel->text(), QStringLiteral(" Business"), 10000);
        // The business plan has unlimited sends.
        QTRY_COMPARE_WITH_TIMEOUT(w.window.form()->sendsCountLabel->text(), QStringLiteral(", Unlimited Sends"), 10000);
        QVERIFY(w.window.form()->storageSizeLabel->text().startsWith(QStringLiteral("Storage space used: ")));
    }
    // The fresh texts must have replaced the old ones in the configuration, since the next window
    // starts from them.
    QCOMPARE(configuration->infoUserName(), QStringLiteral("Ann Example!"));
    QCOMPARE(configuration->infoSendsInfo(), QStringLiteral(", Unlimited Sends"));

    // Plan 1 counts its sends: with 3 used the label must end up as "3 of 25". Until that answer
    // arrives the new window still shows the business plan's text.
    QVERIFY(m_server.setAccount(ClientFixture::demoLogin,
                                { { QStringLiteral("plan_id"), 1 }, { QStringLiteral("sends_used"), 3 } }));
    Window w;
    w.window.handleConfiguringFinished();
    QCOMPARE(w.window.form()->sendsCountLabel->text(), QStringLiteral(", Unlimited Sends")); // cached
    QTRY_COMPARE_WITH_TIMEOUT(w.window.form()->sendsCountLabel->text(), QStringLiteral(", sends used: 3 of 25"), 10000);
}

void TestMainWindow::transferOptionsFollowThePlan()
{
    Window w;
    QStackedWidget *options = w.window.form()->mailOptionsWrapper;
    // Before any plan is known the stack stands on index 2; the business plan moves it to 0.
    QCOMPARE(options->currentIndex(), 2);
    Plan business;
    business.setId(10);
    Plan free;
    free.setId(1);
    w.window.updateTransferOptionsPanel(&business);
    QCOMPARE(options->currentIndex(), 0);
    // isHidden() is used because this window is never shown: isVisible() would be false for the
    // panel whatever the plan.
    QVERIFY(!options->isHidden());
    w.window.updateTransferOptionsPanel(&free);
    QVERIFY(options->isHidden());
    // An upgrade during the session offers its options again.
    w.window.updateTransferOptionsPanel(&business);
    QVERIFY(!options->isHidden());
}

void TestMainWindow::connectedState()
{
    Window w;
    QSignalSpy changed(&w.window, &MainWindow::ChangeConnectedState);
    Configuration *configuration = Configuration::instance();
    w.window.handleConfiguringFinished();
    QVERIFY(w.window.isConnected());

    // A network failure while the service is unreachable: disconnected, no box.
    MessageBoxAnswer answer;
    AbstractApiCommandResult network;
    network.addErrorMessage(QStringLiteral("Connection refused"));
    network.markAsNetworkError();
    configuration->setServiceReachable(false);
    w.window.OnSendFilesError(&network);
    QVERIFY(!w.window.isConnected());
    // The spy was in place before handleConfiguringFinished(), so a count of 1 also proves that
    // becoming connected at the start emitted nothing.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).toBool(), false);

    // A refusal of the service is shown, whatever the connection.
    AbstractApiCommandResult refusal;
    refusal.addErrorMessage(QStringLiteral("Transfer too large"));
    w.window.OnUploadFilesError(&refusal);
    // The comparison is with the whole list of texts, so a box raised by the network failure above
    // would fail here too.
    QTRY_COMPARE(answer.texts(), QStringList { QStringLiteral("Uploading error: Transfer too large") });

    // A running transfer with the service reachable again: connected.
    auto *transfer = new mirabold::ui::models::MailTransferItem;
    // The test doesn't delete the transfer; the table is emptied by Window's destructor.
    w.window.form()->uploadingTable->addTransfer(transfer);
    QTRY_VERIFY(transfer->isActive());
    configuration->setServiceReachable(true);
    w.window.OnModelStateChanged(transfer);
    // The transfer may be active without running, so the expected state is read from it instead of
    // being fixed. If it isn't running, the window must still be disconnected and the last signal
    // is the earlier false one, which is why the signal check below is conditional.
    const bool running = transfer->isRunning();
    QCOMPARE(w.window.isConnected(), running);
    if (running)
        QCOMPARE(changed.last().at(0).toBool(), true);
}

void TestMainWindow::updateQuestion_data()
{
    QTest::addColumn<bool>("critical");
    QTest::addColumn<bool>("answerOk");
    QTest::addColumn<bool>("updaterStarts");
    // The updater is launched exactly when OK is chosen, and the application is unlocked exactly
    // when Cancel is chosen. The client quits if the updater started or if the update is critical:
    // a critical update with a failed launch gives 1 launch, 1 quit and 0 unlocks, a normal one 1,
    // 0 and 0.
    QTest::addColumn<int>("launches");
    QTest::addColumn<int>("quits");
    QTest::addColumn<int>("unlocks");
    QTest::addColumn<QStringList>("errors");
    const QStringList none;
    const QStringList cannot { QStringLiteral("Can't execute updater application") };
    QTest::newRow("ok, updater started") << false << true << true << 1 << 1 << 0 << none;
    QTest::newRow("ok, updater fails") << false << true << false << 1 << 0 << 0 << cannot;
    QTest::newRow("critical, updater fails") << true << true << false << 1 << 1 << 0 << cannot;
    QTest::newRow("cancel") << false << false << true << 0 << 0 << 1 << none;
    QTest::newRow("critical, cancel") << true << false << true << 0 << 1 << 1 << none;
}

void TestMainWindow::updateQuestion()
{
    QFETCH(bool, critical);
    QFETCH(bool, answerOk);
    Window w;
    QFETCH(bool, updaterStarts);
    w.updaterStarts = updaterStarts;
    QSignalSpy unlocks(&w.window, &MainWindow::unlockApplication);
    MessageBoxAnswer answer(answerOk ? QMessageBox::Ok : QMessageBox::Cancel);
    w.window.askForCriticalUpdate(critical);
    // value(0) gives an empty string if no box appeared, so the comparison fails cleanly instead
    // of reading past the end of the list.
    QCOMPARE(answer.titles().value(0), QStringLiteral("New version is available"));
    QCOMPARE(answer.texts().value(0),
             critical
                 ? QStringLiteral("Your client version is not supported anymore. Please click OK button for update.")
                 : QStringLiteral("A new version is available. You can install it now by clicking OK button or later "
                                  "using Preferences > Updates dialog."));
    QTEST(w.launches, "launches");
    QTEST(w.quits, "quits");
    // QTEST needs the value to have the column's type, hence the conversion to int.
    QTEST(int(unlocks.count()), "unlocks");
    // The first text is the question itself; what follows it are the errors, at most the failed
    // launch in these rows.
    QTEST(QStringList(answer.texts().mid(1)), "errors");
}

void TestMainWindow::closingHidesOrEnds_data()
{
    QTest::addColumn<bool>("exitOnClose");
    QTest::addColumn<bool>("tray");
    // The client ends if exit on close is set or if there is no tray, because a hidden window
    // could then not be brought back.
    QTest::addColumn<bool>("ends");
    QTest::newRow("tray keeps the client") << false << true << false;
    QTest::newRow("exit on close") << true << true << true;
    QTest::newRow("no tray to come back from") << false << false << true;
}

void TestMainWindow::closingHidesOrEnds()
{
    QFETCH(bool, exitOnClose);
    QFETCH(bool, tray);
    QFETCH(bool, ends);
    // Set before the window is built, after init() has cleared it for this row.
    Configuration::instance()->setExitOnWindowClose(exitOnClose);
    Window w;
    w.window.setTrayAvailable(tray);
    w.window.show();
    w.window.close();
    QCOMPARE(w.quits, ends ? 1 : 0);
    // The window disappears in all rows; the quit counter alone tells hiding from ending.
    QVERIFY(!w.window.isVisible());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
