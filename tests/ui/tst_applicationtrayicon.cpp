/*
 * Runs the tray icon object against a local test server: the login and version check that unlock
 * it, the choices offered after a failed login, the question about a new version, and command
 * lines passed to a client that is already up. Every test builds a Tray and then spins the event
 * loop until it unlocks, quits or shows a dialog. Dialogs are answered by timer-driven helpers,
 * created before the Tray whose dialogs they answer. The server and the global configuration are
 * shared by all tests, so init() puts the values they change back before each test function and
 * data row.
 */
#include "app/configuration.h"
#include "app/scrambler.h"
#include "clientfixture.h"
#include "messageboxanswer.h"
#include "ui/applicationtrayicon.h"
#include "ui/models/abstractselectedentrymodel.h"
#include "ui/views/layoutanimationmanager.h"
#include "ui/views/loginerrordialog.h"
#include "ui/views/mainwindow.h"
#include "ui/views/selectedfiletablewidget.h"
#include "ui/views/uploadingstablewidget.h"
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

using mirabold::Configuration;
using mirabold::ui::ApplicationTrayIcon;
using mirabold::ui::views::LoginErrorDialog;

namespace {

// The tray with its ways out watched instead of taken.
struct Tray
{
    // Quitting only adds to a counter and starting a program only records its name, so the test
    // process survives both. The handlers capture this, so the object has to stay where it was
    // built.
    explicit Tray(bool trayAvailable = true)
        : tray(trayAvailable)
    {
        tray.setQuitHandler([this] { ++quits; });
        tray.setProgramStarter([this](const QString &program, const QStringList &) {
            started.append(program);
            return true;
        });
    }
    // The destructor body runs before the members are destroyed, so the upload table is emptied
    // while the tray and its window still exist.
    ~Tray() { tray.mainWindow()->form()->uploadingTable->removeAll(); }

    bool unlocked() const { return tray.menu()->isEnabled() && tray.mainWindow()->isVisible(); }

    ApplicationTrayIcon tray;
    int quits = 0;
    QStringList started;
};

// Presses a button of the next login error dialog and tells what it said.
class DialogAnswer final : public QObject
{
public:
    // The button is given by its object name, except for "Escape", which sends the key instead.
    // The timer looks for a dialog every 10 ms, and it also fires inside the nested event loop of
    // a modal dialog.
    explicit DialogAnswer(const char *button)
        : m_button(QLatin1String(button))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<LoginErrorDialog *>(window);
                // An answered dialog may still exist as a hidden widget; skipping it keeps its
                // message from being recorded again on the next tick.
                if (!dialog || !dialog->isVisible())
                    continue;
                // Read before the press, which may close the dialog.
                messages.append(dialog->findChild<QLabel *>(QStringLiteral("errorDescriptionLabel"))->text());
                if (m_button == QLatin1String("Escape"))
                    QTest::keyClick(dialog, Qt::Key_Escape);
                else
                    dialog->findChild<QPushButton *>(m_button)->click();
                if (m_after)
                    m_after();
            }
        });
        m_timer.start(10);
    }
    // The function is called for each answered dialog, once its message is recorded and the press
    // has returned.
    void beforeAnswering(std::function<void()> after) { m_after = std::move(after); }

    QStringList messages;

private:
    QString m_button;
    QTimer m_timer;
    std::function<void()> m_after;
};

} // namespace

class TestApplicationTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void unlocksAfterLoginAndCheck_data();
    void unlocksAfterLoginAndCheck();
    void loginFailureChoices_data();
    void loginFailureChoices();
    void newVersionIsAnnouncedOnce_data();
    void newVersionIsAnnouncedOnce();
    void commandLines();

private:
    void setPassword(const QString &password);

    QTemporaryDir m_files;
    ClientFixture m_fixture;
    // Bound to a part of m_fixture, so m_fixture has to be declared, and with that constructed,
    // first.
    ServerProcess &m_server = m_fixture.server();
};

// Points the client at the test server with the demo account, so that each Tray built later logs
// in there without asking anyone.
void TestApplicationTrayIcon::initTestCase()
{
    QVERIFY(m_files.isValid());
    QString error;
    QVERIFY2(m_fixture.setUp(&error, 65536), qPrintable(error));
    Configuration *configuration = Configuration::instance();
    configuration->setValue(QStringLiteral("Account.login"), ClientFixture::demoLogin);
    configuration->setValue(QStringLiteral("Account.domain"), m_server.apiHost());
    setPassword(ClientFixture::demoPassword);
}

// The "configure" choice leaves the client marked as not configured, the login test stores a wrong
// password, and the version test leaves an entry on the server. Without this reset the next Tray
// would start from those leftovers.
void TestApplicationTrayIcon::init()
{
    Configuration::instance()->setConfigured(true);
    setPassword(ClientFixture::demoPassword);
    QVERIFY(m_server.setVersions({}));
    QVERIFY(m_server.clearFaults());
}

// The configuration holds the password scrambled, so a plain one has to pass through here.
void TestApplicationTrayIcon::setPassword(const QString &password)
{
    Configuration::instance()->setValue(QStringLiteral("Account.password"), mirabold::scramblePassword(password));
}

void TestApplicationTrayIcon::unlocksAfterLoginAndCheck_data()
{
    QTest::addColumn<bool>("trayAvailable");
    QTest::newRow("with a tray") << true;
    QTest::newRow("without a tray") << false;
}

void TestApplicationTrayIcon::unlocksAfterLoginAndCheck()
{
    QFETCH(bool, trayAvailable);
    // The checks before the first wait do not spin the event loop themselves, so they see the tray
    // as its constructor left it.
    Tray t(trayAvailable);
    // Locked until the login and the version check are through.
    QVERIFY(!t.tray.menu()->isEnabled());
    QCOMPARE(t.tray.statusAction()->text(), QStringLiteral("Status: Logging in..."));
    QVERIFY(!t.tray.mainWindow()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(t.unlocked(), 20000);
    QCOMPARE(t.tray.statusAction()->text(), QStringLiteral("Status: Connected"));
    QCOMPARE(m_server.requestCount(QStringLiteral("desktop_tool/get_versions_diff")) > 0, true);

    // Closing the window hides it into the tray, or ends a client without one.
    t.tray.mainWindow()->close();
    QCOMPARE(t.quits, trayAvailable ? 0 : 1);
}

// Only "try again" leads to an unlocked client. The other three choices quit once, and of these
// "configure" also starts the program again.
void TestApplicationTrayIcon::loginFailureChoices_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("quits");
    QTest::addColumn<bool>("restarted");
    QTest::addColumn<bool>("unlocks");
    QTest::newRow("try again") << "LoginBut" << 0 << false << true;
    QTest::newRow("configure") << "ConfigureBut" << 1 << true << false;
    QTest::newRow("cancel") << "CloseBut" << 1 << false << false;
    QTest::newRow("escape") << "Escape" << 1 << false << false;
}

void TestApplicationTrayIcon::loginFailureChoices()
{
    QFETCH(QString, button);
    // The wrong password has to be stored before the Tray exists, as the Tray logs in with what
    // the configuration holds.
    setPassword(QStringLiteral("wrong password"));
    DialogAnswer answer(qPrintable(button));
    // The user mends the password in the meantime, for the retry.
    answer.beforeAnswering([this] { setPassword(ClientFixture::demoPassword); });
    Tray t;
    // Message, press and password change happen in one timer slot, so all three are done when this
    // wait sees the message.
    QTRY_VERIFY_WITH_TIMEOUT(!answer.messages.isEmpty(), 20000);
    QVERIFY(!answer.messages.first().isEmpty());
    QFETCH(bool, unlocks);
    if (unlocks)
        QTRY_VERIFY_WITH_TIMEOUT(t.unlocked(), 20000);
    QTEST(t.quits, "quits");
    QFETCH(bool, restarted);
    // On a restart the client starts its own executable, which here is the test program: the
    // "configure" row expects exactly that one path, the other rows an empty list.
    QCOMPARE(t.started, restarted ? QStringList { QCoreApplication::applicationFilePath() } : QStringList());
    // The configured flag is cleared only together with a restart, so that the new process asks
    // for the settings.
    QCOMPARE(Configuration::instance()->isConfigured(), !restarted);
    QVERIFY(!t.tray.menu()->isEnabled() || unlocks);
}

void TestApplicationTrayIcon::newVersionIsAnnouncedOnce_data()
{
    QTest::addColumn<bool>("critical");
    QTest::addColumn<int>("secondQuestions");
    QTest::newRow("not critical: once") << false << 0;
    QTest::newRow("critical: every start") << true << 1;
}

void TestApplicationTrayIcon::newVersionIsAnnouncedOnce()
{
    QFETCH(bool, critical);
    // Each row has its own number because the last announced version stays in the configuration
    // between rows, and a version that is not critical is not asked about again once it is stored
    // there.
    const QString version = critical ? QStringLiteral("9.1") : QStringLiteral("9.0");
    QJsonObject entry { { QStringLiteral("version"), version },
                        { QStringLiteral("os"), QStringLiteral("linux") },
                        { QStringLiteral("is_critical"), critical },
                        { QStringLiteral("description"), QStringLiteral("<p>Faster.</p>") },
                        { QStringLiteral("date_release"), QStringLiteral("2026-12-01") } };
    QVERIFY(m_server.setVersions({ entry }));
    // The second pass stands for the next start of the client, with the configuration kept.
    // Version 9.0 is asked about in pass 0 and not in pass 1, while the critical 9.1 is asked
    // about in both. The answer helper is new in each pass, so its count begins at zero.
    for (int start = 0; start < 2; ++start) {
        MessageBoxAnswer answer(QMessageBox::Cancel);
        Tray t;
        if (start == 0 || critical) {
            QTRY_COMPARE_WITH_TIMEOUT(answer.count(), 1, 20000);
            QCOMPARE(answer.titles().first(), QStringLiteral("New version is available"));
        }
        // A declined question unlocks the client unless the update was critical.
        if (critical) {
            // Declining a critical update ends the client, so this pass waits for the quit and not
            // for the unlocking.
            QTRY_COMPARE(t.quits, 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(t.unlocked(), 20000);
            QCOMPARE(answer.count(), start == 0 ? 1 : 0);
            // Unlocked in full, as without a question (which once left the
            // status at logging in and dropped the command line's files).
            QCOMPARE(t.tray.statusAction()->text(), QStringLiteral("Status: Connected"));
        }
        QCOMPARE(Configuration::instance()->lastAvailableVersion(), version);
    }
}

void TestApplicationTrayIcon::commandLines()
{
    const QString folder = m_files.filePath(QStringLiteral("Album"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(ClientFixture::writeRandomFile(folder + QStringLiteral("/a.jpg"), 3000, 3));
    Tray t;
    QTRY_VERIFY_WITH_TIMEOUT(t.unlocked(), 20000);
    auto *window = t.tray.mainWindow();
    // Hidden first, so that a visible window afterwards can only come from the command line.
    window->hide();
    // Only the program: the window comes back.
    t.tray.recivedCommandLine({ QStringLiteral("/usr/bin/mirabold") });
    QVERIFY(window->isVisible());
    // Capitals, a folder and a missing file: the folder is stored.
    t.tray.recivedCommandLine({ QStringLiteral("/usr/bin/mirabold"), QStringLiteral("--SAVE"), folder,
                                m_files.filePath(QStringLiteral("missing.txt")) });
    QCOMPARE(window->animationManager()->pageState(), int(mirabold::ui::views::LayoutAnimationManager::UploadPage));
    const auto entries = window->form()->storageFilesTable->entries();
    QCOMPARE(entries.size(), 1);
    // The folder becomes a single entry, not one for the file inside it, and its path gains a
    // trailing slash.
    QCOMPARE(entries.first()->path(), folder + QLatin1Char('/'));
    // Nothing that exists: nothing happens.
    t.tray.recivedCommandLine({ QStringLiteral("/usr/bin/mirabold"), QStringLiteral("--send"),
                                m_files.filePath(QStringLiteral("missing.txt")) });
    QCOMPARE(window->animationManager()->pageState(), int(mirabold::ui::views::LayoutAnimationManager::UploadPage));
}

// The generated moc code is included below because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_MAIN(TestApplicationTrayIcon)
#include "tst_applicationtrayicon.moc"
