/*
 * Runs ProxyDialog against two proxy processes, one open and one that asks for a login, with the
 * local server behind them. OK applies the entered values at once, tests the connection and stores
 * them after an answer; Cancel goes back to what is stored. The proxies are started once, while
 * the stored and applied settings are reset ahead of each test. Which way a request went is judged
 * from the proxies' logs and the server's counters, and what was stored from the reloaded
 * configuration and its file.
 */
#include "app/configuration.h"
#include "clientfixture.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/mailcontext.h"
#include "core/miraboldservice.h"
#include "core/network/httprequestmanager.h"
#include "core/network/proxysetup.h"
#include "core/records/transferfile.h"
#include "proxyprocess.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/transferslistmodel.h"
#include "ui/views/proxydialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using mirabold::Configuration;
using mirabold::core::MiraboldService;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::ui::views::ProxyDialog;

// The proxy settings against Debian's tinyproxy on loopback, with and
// without BasicAuth, and the local server behind it.
class TestProxyDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void storesProxyThatAnswers_data();
    void storesProxyThatAnswers();
    void failedCheckStoresNothing_data();
    void failedCheckStoresNothing();
    void switchingOffNeedsNoCheck();
    void controlsFollowCheckBoxes();

private:
    // One set of values serves both the configuration, through store(), and the dialog's fields,
    // through fill(). There is no host, since both use 127.0.0.1. The tests initialise it by
    // position, so the order of the fields matters.
    struct Stored
    {
        bool use;
        int port;
        bool auth;
        QString login;
        QString password;
    };
    // Writes the configuration only; applyProxySettings() has to follow before the running client
    // uses the values.
    void store(const Stored &settings);
    static void fill(ProxyDialog &dialog, const Stored &settings);
    static bool touchAnswered(); // a connection test through what is applied now
    int touchesThrough(const ProxyProcess &proxy) const;
    QString configText() const;

    ClientFixture m_fixture;
    // Bound during construction, so it must stay below m_fixture.
    ServerProcess &m_server = m_fixture.server();
    ProxyProcess m_open;
    ProxyProcess m_guarded;
    QTemporaryDir m_files;
    const QString m_user = QStringLiteral("mb-user");
    // Searched for in the configuration file and the client's log, so it should be a text that
    // would not turn up there by chance.
    const QString m_secret = QStringLiteral("proxy-secret-7");
};

void TestProxyDialog::initTestCase()
{
    // Skipping here skips the whole class, so a machine without the program reports no failures.
    if (ProxyProcess::programPath().isEmpty())
        QSKIP("tinyproxy is not installed");
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    // An empty login and password start the proxy that asks for none.
    QVERIFY2(m_open.start(QString(), QString(), &error), qPrintable(error));
    QVERIFY2(m_guarded.start(m_user, m_secret, &error), qPrintable(error));
    QVERIFY(m_files.isValid());
}

void TestProxyDialog::init()
{
    // Stored first and applied second, so that neither the configuration nor the network manager
    // carries a proxy over from the previous test or row.
    store({ false, 0, false, QString(), QString() });
    mirabold::core::network::applyProxySettings();
}

void TestProxyDialog::store(const Stored &settings)
{
    Configuration *configuration = Configuration::instance();
    configuration->setProxyUse(settings.use);
    configuration->setProxyHost(QStringLiteral("127.0.0.1"));
    configuration->setProxyHostPort(settings.port);
    configuration->setProxyUseAuth(settings.auth);
    configuration->setProxyLogin(settings.login);
    configuration->setProxyPassword(settings.password);
}

// These setters also work on disabled fields, so a login can be entered while authorization is
// off.
void TestProxyDialog::fill(ProxyDialog &dialog, const Stored &settings)
{
    dialog.findChild<QCheckBox *>(QStringLiteral("chkUse"))->setChecked(settings.use);
    dialog.findChild<QLineEdit *>(QStringLiteral("editHost"))->setText(QStringLiteral("127.0.0.1"));
    dialog.findChild<QSpinBox *>(QStringLiteral("editPort"))->setValue(settings.port);
    dialog.findChild<QCheckBox *>(QStringLiteral("chkUseAuth"))->setChecked(settings.auth);
    dialog.findChild<QLineEdit *>(QStringLiteral("editLogin"))->setText(settings.login);
    dialog.findChild<QLineEdit *>(QStringLiteral("editPas"))->setText(settings.password);
}

bool TestProxyDialog::touchAnswered()
{
    MiraboldService *service = MiraboldService::instance();
    // -1 means no answer yet, 0 an error or an empty answer, 1 a proper one.
    int outcome = -1;
    int requestId = 0;
    // Declared after the two variables the lambda refers to, so it is destroyed before them. That
    // ends the connection before they go out of scope, even if an answer arrives after the
    // timeout.
    QObject context;
    QObject::connect(service, &MiraboldService::apiResultAvailable, &context,
                     [&](int id, AbstractApiCommandResult *result) {
                         // Answers to other requests arrive through the same signal and are left
                         // out by their id.
                         if (id == requestId)
                             outcome = result->hasError() || result->isEmptyAnswer() ? 0 : 1;
                     });
    requestId = service->touch();
    // An id of zero or less ends the test at once instead of waiting out the 20 seconds.
    return requestId > 0 && QTest::qWaitFor([&] { return outcome >= 0; }, 20000) && outcome == 1;
}

// Counts plain HTTP requests to the server in the proxy's entire log, so callers compare with an
// earlier count where the proxy may have been used before. The slash after the port keeps port
// 5000 from matching 50001.
int TestProxyDialog::touchesThrough(const ProxyProcess &proxy) const
{
    return proxy.logText().count(QStringLiteral("127.0.0.1:%1/").arg(m_server.httpPort()));
}

QString TestProxyDialog::configText() const
{
    QFile file(Configuration::instance()->filePath());
    // A file that cannot be opened reads as empty text.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestProxyDialog::storesProxyThatAnswers_data()
{
    QTest::addColumn<bool>("guarded");
    QTest::newRow("open proxy") << false;
    QTest::newRow("BasicAuth") << true;
}

void TestProxyDialog::storesProxyThatAnswers()
{
    QFETCH(bool, guarded);
    // A reference, not a copy: the log and the tunnel count below are those of the running
    // process.
    const ProxyProcess &proxy = guarded ? m_guarded : m_open;
    // Without authorization the login fields are kept, but not sent.
    const Stored wanted { true, proxy.port(), guarded, guarded ? m_user : QStringLiteral("kept-login"),
                          guarded ? m_secret : QStringLiteral("kept-password") };

    ProxyDialog dialog;
    dialog.show();
    fill(dialog, wanted);
    // Set up before the click, so that the dialog's end cannot be missed.
    QSignalSpy finished(&dialog, &QDialog::finished);
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("statusTextLabel"));
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("okButton"));
    QVERIFY(!status->isVisible());
    QTest::mouseClick(ok, Qt::LeftButton);

    // Applied at once, and not stored before the check has answered.
    const QNetworkProxy applied = mirabold::core::network::HttpRequestManager::networkAccessManager()->proxy();
    // No event loop has run since the click, so these lines see the state while the answer is
    // still outstanding.
    QCOMPARE(applied.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(int(applied.port()), proxy.port());
    // In the open row "kept-login" is in the dialog's field, yet the applied proxy must carry no
    // user.
    QCOMPARE(applied.user(), guarded ? m_user : QString());
    QCOMPARE(status->text(), QStringLiteral("Checking..."));
    QVERIFY(status->isVisible());
    QVERIFY(!ok->isEnabled());
    // With both buttons disabled, neither can end the dialog while the check is under way.
    QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"))->isEnabled());
    QVERIFY(!Configuration::instance()->proxyUse());

    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    // No earlier count is needed, because each row is the first here to use its proxy; a test
    // placed ahead of this one would change that.
    QVERIFY(touchesThrough(proxy) > 0);
    Configuration *configuration = Configuration::instance();
    // Reload, so that the comparisons see what was stored and not just what the setters left in
    // memory.
    configuration->reload();
    QVERIFY(configuration->proxyUse());
    QCOMPARE(configuration->proxyHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(configuration->proxyHostPort(), proxy.port()); // above the old 9999 limit
    QCOMPARE(configuration->proxyUseAuth(), guarded);
    QCOMPARE(configuration->proxyLogin(), wanted.login);
    QCOMPARE(configuration->proxyPassword(), wanted.password);
    // The password is read back correctly above, yet its plain text must appear neither in the
    // configuration file nor in the log.
    QVERIFY(!configText().contains(wanted.password));
    QVERIFY(!m_fixture.logText().contains(wanted.password));

    // A send afterwards goes through the proxy, into a tunnel to the service.
    const QString service = QStringLiteral("127.0.0.1:%1").arg(m_server.httpsPort());
    // Taken before the login, so the comparison at the end covers the login and the send together.
    const int tunnelsBefore = proxy.connectCount(service);
    QString error;
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
    QFile file(m_files.filePath(QStringLiteral("through-proxy.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("sent through the proxy\n");
    // Closing flushes the text to disk before the transfer reads the file by its name.
    file.close();
    auto *item = new mirabold::ui::models::MailTransferItem(
        new mirabold::core::MailContext(QStringLiteral("friend@example.com"), QStringLiteral("via proxy"), QString()));
    item->addFile(new mirabold::core::records::TransferFile(file.fileName(), QString()), false);
    mirabold::ui::models::TransfersListModel model;
    // The flag becomes 0 or 1 in the name, so the second row does not find the first row's
    // transfers in its cache.
    model.setCacheFilePath(m_files.filePath(QStringLiteral("transfers-%1.cache").arg(guarded)));
    QSignalSpy transferred(&model, &mirabold::ui::models::TransfersListModel::transferFinished);
    // The server keeps its deliveries from row to row, so the test compares with the number before
    // the send.
    const int deliveries = m_server.deliveries().size();
    model.addItem(item);
    QVERIFY(transferred.wait(60000));
    QCOMPARE(m_server.deliveries().size(), deliveries + 1);
    QVERIFY(proxy.connectCount(service) > tunnelsBefore);
}

void TestProxyDialog::failedCheckStoresNothing_data()
{
    QTest::addColumn<bool>("storedGuarded");
    QTest::addColumn<bool>("triedGuarded");
    QTest::addColumn<QString>("triedPassword");

    // Nothing stored before: afterwards the client goes direct again.
    QTest::newRow("wrong password") << false << true << "wrong";
    // The stored proxy's own password must not rescue a wrong new one.
    QTest::newRow("wrong password over a stored one") << true << true << "wrong";
    QTest::newRow("no proxy listening") << false << false << QString();
}

void TestProxyDialog::failedCheckStoresNothing()
{
    QFETCH(bool, storedGuarded);
    QFETCH(bool, triedGuarded);
    QFETCH(QString, triedPassword);

    // In the other rows the switched-off settings from init() stay in place.
    if (storedGuarded)
        store({ true, m_guarded.port(), true, m_user, m_secret });
    mirabold::core::network::applyProxySettings();
    // Taken before the dialog opens, so that any write made during the failed check or by Cancel
    // shows up as a difference.
    const QString before = configText();
    // Port 9 of loopback (discard) has no listener.
    const Stored tried { true, triedGuarded ? m_guarded.port() : 9, triedGuarded, m_user, triedPassword };

    ProxyDialog dialog;
    dialog.show();
    fill(dialog, tried);
    QSignalSpy finished(&dialog, &QDialog::finished);
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("statusTextLabel"));
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("okButton"));
    auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"));
    QTest::mouseClick(ok, Qt::LeftButton);

    // A failed check leaves the dialog open, so there is no finished signal to wait for and its
    // status is polled instead.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.status(), int(ProxyDialog::ProxyUnavailable), 20000);
    QCOMPARE(status->text(), QStringLiteral("Proxy is unavailable. Please check your settings."));
    QVERIFY(status->isVisible());
    // Both buttons come back, so the user can correct the values and try again or give up.
    QVERIFY(ok->isEnabled());
    QVERIFY(cancel->isEnabled());
    QVERIFY(dialog.isVisible());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(configText(), before);

    // Cancel applies the stored settings again.
    const int guardedBefore = touchesThrough(m_guarded);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    // The request shows what Cancel put in force: with a stored proxy its count grows, without one
    // the request is answered directly and the count stays.
    QVERIFY(touchAnswered());
    if (storedGuarded)
        QVERIFY(touchesThrough(m_guarded) > guardedBefore);
    else
        QCOMPARE(touchesThrough(m_guarded), guardedBefore);
    QCOMPARE(configText(), before);
}

void TestProxyDialog::switchingOffNeedsNoCheck()
{
    store({ true, m_open.port(), false, QStringLiteral("someone"), QStringLiteral("kept") });
    mirabold::core::network::applyProxySettings();
    const int throughProxy = touchesThrough(m_open);
    // Starts the server's counters afresh, which makes the exact count of touches further down
    // possible.
    QVERIFY(m_server.resetStats());

    ProxyDialog dialog;
    dialog.show();
    // Only this box is changed; the remaining fields hold what the dialog loaded from the
    // configuration.
    dialog.findChild<QCheckBox *>(QStringLiteral("chkUse"))->setChecked(false);
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);

    // Read right after the click without waiting: the dialog has to close within the click, with
    // no connection test in between.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    Configuration *configuration = Configuration::instance();
    configuration->reload();
    QVERIFY(!configuration->proxyUse());
    // The switched-off values stay for later.
    QCOMPARE(configuration->proxyHostPort(), m_open.port());
    QCOMPARE(configuration->proxyLogin(), QStringLiteral("someone"));
    QCOMPARE(configuration->proxyPassword(), QStringLiteral("kept"));
    // The one connection test is ours, and it went direct.
    QVERIFY(touchAnswered());
    // A check made by the dialog would have raised this to 2.
    QCOMPARE(m_server.requestCount(QStringLiteral("touch")), 1);
    QCOMPARE(touchesThrough(m_open), throughProxy);
}

void TestProxyDialog::controlsFollowCheckBoxes()
{
    // init() has left the proxy switched off, so the dialog opens with its first box unticked.
    ProxyDialog dialog;
    dialog.show();
    auto *use = dialog.findChild<QCheckBox *>(QStringLiteral("chkUse"));
    auto *auth = dialog.findChild<QCheckBox *>(QStringLiteral("chkUseAuth"));
    auto *host = dialog.findChild<QLineEdit *>(QStringLiteral("editHost"));
    auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("editPas"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.size(), QSize(450, 290));

    // On the box itself: a check box takes clicks on its box and text only.
    const QPoint box(8, use->height() / 2);
    QTest::mouseClick(use, Qt::LeftButton, {}, box);
    QVERIFY(use->isChecked());
    QVERIFY(host->isEnabled());
    QVERIFY(auth->isEnabled());
    // The password field depends on both boxes. With the proxy on and authorization off it stays
    // disabled, and the next click enables it.
    QVERIFY(!password->isEnabled());
    QTest::mouseClick(auth, Qt::LeftButton, {}, box);
    QVERIFY(password->isEnabled());
    QTest::mouseClick(use, Qt::LeftButton, {}, box);
    // Switching the proxy off has to disable the dependent fields as well, including the password
    // that the second box had enabled.
    QVERIFY(!host->isEnabled());
    QVERIFY(!auth->isEnabled());
    QVERIFY(!password->isEnabled());
}

QTEST_MAIN(TestProxyDialog)
#include "tst_proxydialog.moc"
