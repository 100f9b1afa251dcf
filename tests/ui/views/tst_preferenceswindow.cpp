/*
 * Drives a PreferencesWindow against a local server process and checks what it leaves in the
 * autostart entry, the configuration and its own widgets. The environment is redirected to a
 * temporary home before the fixture starts, and leftover faults are cleared ahead of each test.
 * Tests about updates first give the server a version list or arm a fault, then open the window
 * and wait for the page stack to settle. The version list stays on the server between tests, so a
 * test that depends on it sets its own.
 */
#include "app/configuration.h"
#include "app/platform/platform.h"
#include "clientfixture.h"
#include "messageboxanswer.h"
#include "ui/views/preferenceswindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

using mirabold::Configuration;
using mirabold::ui::views::PreferencesWindow;

namespace {

// On the box itself: a check box takes clicks on its box and text only.
void clickCheckBox(QCheckBox *box)
{
    // Without a position mouseClick aims at the widget's centre, which can lie to the right of the
    // text when the layout stretches the box.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

} // namespace

// The preferences against the local server: settings written where the
// desktop and the client read them, the window's two heights, the version
// pages and a failing hand-over to the updater.
class TestPreferencesWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before every test function and again before every data row.
    void init();
    void autostartEntryFollowsCheckBox();
    void exitOnCloseIsStored();
    void detailsToggleResizesWindow();
    void versionPages_data();
    void versionPages();
    void failedCheckShowsErrorPage();
    void failingHandOverKeepsClientRunning();

private:
    // The tests read the check's outcome from this stack's index: 0 lists versions, 1 is shown
    // while the check runs, 2 says there is nothing newer, 3 follows a failed check.
    QStackedWidget *pages(PreferencesWindow &window) const
    {
        return window.findChild<QStackedWidget *>(QStringLiteral("updatesStackedWidget"));
    }
    // Reports failure through its result, since QVERIFY only returns from the function it stands
    // in; callers wrap the call in their own QVERIFY.
    bool setVersions(const QJsonArray &versions, const QJsonObject &extra = {});

    // Declared ahead of the fixture, so it is destroyed after it and the directory outlasts
    // whatever the fixture still has running.
    QTemporaryDir m_home;
    ClientFixture m_fixture;
    // Bound while the object is constructed, so it has to stay below m_fixture: members are
    // initialised in the order they are declared.
    ServerProcess &m_server = m_fixture.server();
};

void TestPreferencesWindow::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The autostart entry and the updater directory go here, not into the
    // real user's folders.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    // Both variables are set before setUp(), so that anything it starts inherits them. m_home
    // itself already exists by then, in the previous temporary directory.
    qputenv("TMPDIR", QFile::encodeName(m_home.path()));
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
}

void TestPreferencesWindow::init()
{
    QVERIFY(m_server.clearFaults());
}

bool TestPreferencesWindow::setVersions(const QJsonArray &versions, const QJsonObject &extra)
{
    return m_server.setVersions(versions, extra);
}

void TestPreferencesWindow::autostartEntryFollowsCheckBox()
{
    const QString entry = mirabold::platform::autostartEntryPath();
    // Stops the test before any click if the redirection did not take hold; otherwise the clicks
    // below would write and then delete the real user's entry.
    QVERIFY(entry.startsWith(m_home.path()));
    {
        // The inner scope destroys this window, so the second one cannot take its state from the
        // first.
        PreferencesWindow window;
        window.show();
        auto *autoLaunch = window.findChild<QCheckBox *>(QStringLiteral("autoLaunchCheckbox"));
        QVERIFY(autoLaunch->isVisible());
        QVERIFY(!autoLaunch->isChecked());

        clickCheckBox(autoLaunch);
        QVERIFY(autoLaunch->isChecked());
        QFile file(entry);
        // Read straight after the click, without running the event loop: the entry has to be
        // written by the click's own handler.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The entry names a program called mirabold in the test's directory, not the test binary,
        // and quotes the path so that spaces in it do no harm.
        QVERIFY2(text.contains(QStringLiteral("Exec=\"%1/mirabold\"\n").arg(QCoreApplication::applicationDirPath())),
                 qPrintable(text));
    }
    {
        // A new window shows what is stored.
        PreferencesWindow window;
        window.show();
        auto *autoLaunch = window.findChild<QCheckBox *>(QStringLiteral("autoLaunchCheckbox"));
        // Retries while events run, so the test does not depend on when the window fills in its
        // boxes.
        QTRY_VERIFY(autoLaunch->isChecked());
        clickCheckBox(autoLaunch);
        // Unticking removes the file itself; an entry that is merely marked as disabled would fail
        // here.
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!Configuration::instance()->launchApplicationAtStartup());
    }
}

void TestPreferencesWindow::exitOnCloseIsStored()
{
    Configuration *configuration = Configuration::instance();
    {
        PreferencesWindow window;
        window.show();
        auto *exitOnClose = window.findChild<QCheckBox *>(QStringLiteral("exitOnWindowClose"));
        QVERIFY(!exitOnClose->isChecked());
        clickCheckBox(exitOnClose);
        // Reload first, so that a change held only in memory does not satisfy the comparison. The
        // setting is stored as the text yes or no.
        configuration->reload();
        QCOMPARE(configuration->value(QStringLiteral("Developers.exitOnWindowClose")), QStringLiteral("yes"));
    }
    PreferencesWindow window;
    window.show();
    auto *exitOnClose = window.findChild<QCheckBox *>(QStringLiteral("exitOnWindowClose"));
    QTRY_VERIFY(exitOnClose->isChecked());
    clickCheckBox(exitOnClose);
    configuration->reload();
    QCOMPARE(configuration->value(QStringLiteral("Developers.exitOnWindowClose")), QStringLiteral("no"));
}

void TestPreferencesWindow::detailsToggleResizesWindow()
{
    // The width stays at 438; opening the details adds 146 pixels of height.
    const QSize collapsed(438, 180);
    const QSize expanded(438, 326);
    QVERIFY(setVersions({ QJsonObject { { "version", "4.14" }, { "description", "Notes" } } }));
    PreferencesWindow window;
    window.showAndCheckForUpdates();
    QTRY_COMPARE(window.size(), collapsed);
    // Equal minimum and maximum sizes keep the user from resizing the window, so the toggle has to
    // move both limits along with the size.
    QCOMPARE(window.minimumSize(), collapsed);
    QCOMPARE(window.maximumSize(), collapsed);
    // isVisible() is true only when all parents are shown too. On an unselected tab the notes
    // would count as hidden whatever the button did.
    window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
    QTRY_COMPARE_WITH_TIMEOUT(pages(window)->currentIndex(), 0, 20000);
    auto *details = window.findChild<QPushButton *>(QStringLiteral("showDetailsButton"));
    auto *notes = window.findChild<QTextEdit *>(QStringLiteral("versionInfoTextEdit"));
    QVERIFY(!notes->isVisible());

    QTest::mouseClick(details, Qt::LeftButton);
    QCOMPARE(details->text(), QStringLiteral("Hide details..."));
    // The caption changes within the click, while the new size may need further events to arrive,
    // hence the retry here.
    QTRY_COMPARE(window.size(), expanded);
    QCOMPARE(window.maximumSize(), expanded);
    QVERIFY(notes->isVisible());
    QVERIFY(notes->height() > 60);

    QTest::mouseClick(details, Qt::LeftButton);
    QCOMPARE(details->text(), QStringLiteral("Show details..."));
    QTRY_COMPARE(window.size(), collapsed);
    QCOMPARE(window.minimumSize(), collapsed);
    QVERIFY(!notes->isVisible());
}

void TestPreferencesWindow::versionPages_data()
{
    QTest::addColumn<QJsonArray>("versions");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("headings");

    // Only the version, the critical flag and the description vary between rows; the other fields
    // are the same for all.
    const auto version = [](const char *text, bool critical, const char *description) {
        return QJsonObject { { "version", text },
                             { "os", 1 },
                             { "is_critical", critical },
                             { "is_dev", false },
                             { "description", description },
                             { "date_release", "2026-03-01" } };
    };
    QTest::newRow("none") << QJsonArray() << 2 << QStringList();
    // The markup in the first description shows whether notes are rendered: as plain text it has
    // to read "Faster uploads", without the tags.
    QTest::newRow("several") << QJsonArray { version("4.14", false, "<i>Faster</i> uploads"),
                                             version("5.0", false, "New look") }
                             << 0 << QStringList { "Version: 4.14 (optional)", "Version: 5.0 (optional)" };
    QTest::newRow("critical") << QJsonArray { version("4.14", true, "Security fix") } << 0
                              << QStringList { "Version: 4.14 (required)" };
}

void TestPreferencesWindow::versionPages()
{
    QFETCH(QJsonArray, versions);
    QFETCH(int, page);
    QFETCH(QStringList, headings);
    QVERIFY(setVersions(versions));

    PreferencesWindow window;
    auto *update = window.findChild<QPushButton *>(QStringLiteral("updateButton"));
    window.showAndCheckForUpdates();
    // Compared before any event runs, so the waiting page and the disabled button must be set by
    // the call itself, not by the server's answer.
    QCOMPARE(pages(window)->currentIndex(), 1);
    QVERIFY(!update->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(pages(window)->currentIndex(), page, 20000);
    QCOMPARE(update->isEnabled(), page == 0);
    const QString notes = window.findChild<QTextEdit *>(QStringLiteral("versionInfoTextEdit"))->toPlainText();
    if (page == 2)
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("label_9"))->text(),
                 QStringLiteral("You have the last stable version"));
    // Starts at -1 so that a heading at position 0 passes, while a missing one, for which indexOf
    // gives -1, fails. After that each heading must begin behind the one before it.
    int at = -1;
    for (const QString &heading : qAsConst(headings)) {
        const int found = notes.indexOf(heading);
        QVERIFY2(found > at, qPrintable(notes)); // in the list's order
        at = found;
    }
    if (headings.size() > 1) {
        // The service's notes as rich text, the date as sent.
        QVERIFY(notes.contains(QStringLiteral("Faster uploads")));
        QVERIFY(notes.contains(QStringLiteral("Released : 2026-03-01")));
    }
}

void TestPreferencesWindow::failedCheckShowsErrorPage()
{
    QVERIFY(m_server.armFault(QStringLiteral("desktop_tool/get_versions_diff"), QStringLiteral("error"), 1,
                              { { "code", 1000 }, { "message", "Versions are resting" } }));
    PreferencesWindow window;
    // Created before the check starts, so that it is in place whenever the message box opens.
    MessageBoxAnswer boxes;
    window.showAndCheckForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 20000);
    // The server's own message, "Versions are resting", is not what the user gets to read; the box
    // shows a general text.
    QCOMPARE(boxes.texts(), QStringList { QStringLiteral("Server error occurred! Please try again later") });
    QCOMPARE(pages(window)->currentIndex(), 3);
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("updateButton"))->isEnabled());
}

void TestPreferencesWindow::failingHandOverKeepsClientRunning()
{
    QVERIFY(setVersions({ QJsonObject { { "version", "4.14" }, { "description", "" } } }));
    PreferencesWindow window;
    window.showAndCheckForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(pages(window)->currentIndex(), 0, 20000);
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);

    // No updater beside the test program: the copy fails.
    MessageBoxAnswer boxes;
    // click() returns after the connected slots have run, so the box has been opened and answered
    // by the time its title is compared.
    window.findChild<QPushButton *>(QStringLiteral("updateButton"))->click();
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("Error") });
    QCOMPARE(boxes.texts(), QStringList { QStringLiteral("Can't execute updater application") });
    QVERIFY(window.isVisible());
    // Gives queued events a chance to run before the count is read.
    QCoreApplication::processEvents();
    QCOMPARE(quitting.count(), 0);
}

// The generated moc file is included below because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_MAIN(TestPreferencesWindow)
#include "tst_preferenceswindow.moc"
