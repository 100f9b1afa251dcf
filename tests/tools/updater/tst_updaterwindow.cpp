/*
 * Runs the updater's window against a test server and checks the state it ends in, the notes it
 * shows and the page it asks to open. A case first gives the server its version list and stores an
 * account in the shared Configuration, because the window's check relies on both. The check runs
 * asynchronously, so the tests poll state() after start(). Addresses to open reach a callback that
 * records them. Configuration is a single instance, so what one test stores stays until another
 * overwrites it.
 */
#include "app/configuration.h"
#include "app/scrambler.h"
#include "buildsettings.h"
#include "clientfixture.h"
#include "updaterwindow.h"

#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextEdit>
#include <QtTest>

using mirabold::Configuration;
using mirabold::updater::UpdaterWindow;

// The updater's window against the local server, with the stored account
// of a configured client. Pages it would open are noted, not opened.
class TestUpdaterWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcome_data();
    void outcome();
    void downloadPageIsRequested();

private:
    void storeAccount(const QString &password);
    static QJsonObject version(const char *text, const char *notes);

    ClientFixture m_fixture;
    // Bound to a part of m_fixture, so it has to be declared after it: members are initialised in
    // the order of declaration.
    ServerProcess &m_server = m_fixture.server();
};

void TestUpdaterWindow::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
}

void TestUpdaterWindow::storeAccount(const QString &password)
{
    Configuration *configuration = Configuration::instance();
    configuration->setValue(QStringLiteral("Account.login"), ClientFixture::demoLogin);
    // The password is scrambled before it is stored. A wrong one takes the same path, so the
    // refused login differs from the other rows in the password alone.
    configuration->setValue(QStringLiteral("Account.password"), mirabold::scramblePassword(password));
    configuration->setValue(QStringLiteral("Account.domain"), m_server.apiHost());
    configuration->setConfigured(true);
}

QJsonObject TestUpdaterWindow::version(const char *text, const char *notes)
{
    // System and date are fixed, so entries differ only in version number and notes.
    return { { "version", text }, { "os", 1 }, { "description", notes }, { "date_release", "2026-05-01" } };
}

void TestUpdaterWindow::outcome_data()
{
    QTest::addColumn<QJsonArray>("versions");
    QTest::addColumn<bool>("packaged");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("shown");

    // Covers both sides of 4.13: 4.12 has to be dropped, while 4.14 and 5.0 have to be shown. The
    // notes of 4.14 carry markup to prove that it is rendered, not printed.
    const QJsonArray listed { version("4.12", "older"), version("4.14", "<b>Faster</b>"), version("5.0", "New") };
    // The service lists from a fixed base; only what is newer than this
    // installation (4.13) counts.
    QTest::newRow("newer versions") << listed << false << ClientFixture::demoPassword
                                    << int(UpdaterWindow::UpdatesAvailable) << QStringList { "4.14", "5.0" };
    QTest::newRow("installed from a package") << listed << true << ClientFixture::demoPassword
                                              << int(UpdaterWindow::UpdatesAvailable) << QStringList { "4.14", "5.0" };
    // The entry equal to the installed version is the edge case: 4.13 is not newer than 4.13, so
    // the result is UpToDate with no notes.
    QTest::newRow("up to date") << QJsonArray { version("4.12", "older"), version("4.13", "this one") } << false
                                << ClientFixture::demoPassword << int(UpdaterWindow::UpToDate) << QStringList();
    // Uses the list that otherwise yields updates, so the failure can only come from the password.
    QTest::newRow("refused login") << listed << false << "wrong" << int(UpdaterWindow::Failed) << QStringList();
}

void TestUpdaterWindow::outcome()
{
    QFETCH(QJsonArray, versions);
    QFETCH(bool, packaged);
    QFETCH(QString, password);
    QFETCH(int, state);
    QFETCH(QStringList, shown);

    // dpkg's own program stands for a client that a package installed.
    const QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg"));
    // Skips just this row; the rows that are not packaged still run.
    if (packaged && dpkg.isEmpty())
        QSKIP("no dpkg here");
    QVERIFY(m_server.setVersions(versions));
    storeAccount(password);
    QList<QUrl> opened;
    UpdaterWindow window(packaged ? dpkg : QStringLiteral("/nonexistent/mirabold"), [&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // Shown before any check because isVisible() on a child is true only while its window is
    // visible too.
    window.show();
    window.start();
    // Leaving Checking is awaited rather than the expected state, so a wrong outcome fails at once
    // in the comparison below instead of running into the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(window.state() != UpdaterWindow::Checking, 20000);

    QCOMPARE(int(window.state()), state);
    auto *notes = window.findChild<QTextEdit *>(QStringLiteral("notesEdit"));
    auto *download = window.findChild<QPushButton *>(QStringLiteral("downloadButton"));
    auto *package = window.findChild<QLabel *>(QStringLiteral("packageLabel"));
    QCOMPARE(notes->isVisible(), !shown.isEmpty());
    const QString text = notes->toPlainText();
    for (const QString &shownVersion : qAsConst(shown))
        QVERIFY2(text.contains(QStringLiteral("Version: %1 (optional)").arg(shownVersion)), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("4.12")));
    // Plain text would still contain the tag if the notes had been inserted as literal text.
    QVERIFY(!text.contains(QStringLiteral("<b>")));
    // Nothing that would replace a package's files is offered.
    QCOMPARE(download->isVisible(), !shown.isEmpty() && !packaged);
    QCOMPARE(package->isVisible(), packaged);
    QCOMPARE(window.package(), packaged ? QStringLiteral("dpkg") : QString());
    if (packaged)
        QVERIFY(package->text().contains(QStringLiteral("package manager")));
    // Only the fixed start of the message is compared; the reason that follows is left open.
    if (state == UpdaterWindow::Failed)
        QVERIFY(window.findChild<QLabel *>(QStringLiteral("statusLabel"))
                    ->text()
                    .startsWith(QStringLiteral("The versions could not be fetched: ")));
    // Nothing was clicked, so showing the result must not open a page by itself.
    QVERIFY(opened.isEmpty());
}

void TestUpdaterWindow::downloadPageIsRequested()
{
    QVERIFY(m_server.setVersions({ version("4.14", "notes") }));
    storeAccount(ClientFixture::demoPassword);
    const QString page = m_server.websiteUrl() + QStringLiteral("download/");
    Configuration::instance()->setValue(QStringLiteral("Developers.downloadPageUrl"), page);
    QList<QUrl> opened;
    UpdaterWindow window(QStringLiteral("/nonexistent/mirabold"), [&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // Set up before the click, since a spy records only what is emitted after its creation.
    QSignalSpy finished(&window, &QDialog::finished);
    window.show();
    window.start();
    QTRY_COMPARE_WITH_TIMEOUT(int(window.state()), int(UpdaterWindow::UpdatesAvailable), 20000);

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("downloadButton")), Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl> { QUrl(page) });
    // Asking for the page also ends the dialog, and does so once.
    QCOMPARE(finished.count(), 1);

    // Without the developer override: the build's address.
    Configuration::instance()->setValue(QStringLiteral("Developers.downloadPageUrl"), QString());
    QCOMPARE(UpdaterWindow::downloadPage(), QUrl(QString::fromLatin1(mirabold::buildsettings::downloadPageUrl)));
}

QTEST_MAIN(TestUpdaterWindow)
#include "tst_updaterwindow.moc"
