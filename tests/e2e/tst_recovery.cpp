#include "apiclient.h"
#include "clientfixture.h"
#include "clientwindow.h"
#include "proxyprocess.h"
#include "serverprocess.h"
#include "testenvironment.h"
#include "xdisplay.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDomElement>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <functional>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kChunkSize = 4 * kMiB; // the configuration's default

const QString kProxyUser = QStringLiteral("relay");
// tinyproxy takes letters and digits only.
const QString kProxyPassword = QStringLiteral("Tr4velLight93");

// "Preferences..." in the drop-down of "File", relative to the main window.
const QPoint kPreferencesItem(78, 111);
// The General tab of the preferences window, and the proxy dialog.
const QPoint kNetworkSettingsButton(83, 136);
const QPoint kUseProxyBox(22, 25);
const QPoint kProxyHostField(208, 57);
const QPoint kProxyPortField(385, 57);
const QPoint kProxyAuthBox(45, 87);
const QPoint kProxyLoginField(273, 118);
const QPoint kProxyPasswordField(273, 149);
// The address book with its check box per row (docs/screenshots/address-book.png),
// and the list of the contacts to import.
const QPoint kImportButton(172, 328);
const QPoint kAddSelectedButton(282, 328);
const QList<QPoint> kContactBox { QPoint(17, 70), QPoint(17, 91), QPoint(17, 112) };
const QPoint kSelectAllBox(18, 45);
const QPoint kImportListButton(373, 274);

QString md5Hex(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool writeTextFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QStringList toStrings(const QJsonArray &array)
{
    QStringList strings;
    for (const QJsonValue &value : array)
        strings.append(value.toString());
    return strings;
}

} // namespace

// The real client in real windows on an X server of its own, driven with
// xdotool the way a person would, through what goes wrong for people: the
// client killed in the middle of a large send, a proxy that wants a
// password, contacts that come from the desktop's vCard folder. Every step
// checks what the service stored, not only what the window shows. The steps
// share one service and one client, in this order.
class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void resumeLargeSendAfterKill();
    void sendThroughAuthenticatingProxy();
    void sendToContactsImportedFromVCardFolder();

private:
    bool startClient(const QStringList &arguments);
    bool waitForFile(const QString &path, const QByteArray &text, int timeoutMs) const;
    // Does what opens a window until the window is there: a click that came
    // too early (a menu still dropping down, a button not enabled yet) is
    // made again. The window's id, or empty.
    QString openWindow(const std::function<bool()> &action, const QString &titlePattern) const;
    // Puts the file on a fresh send page: the first start takes it from its
    // command line, later ones hand it to the running client.
    bool openSendPage(const QString &path);
    bool typeRecipients(const QString &recipients) const;
    // The delivery of the file of that name, once its send was asked for.
    QJsonObject waitForDelivery(const QString &fileName, qint64 sendsBefore, int timeoutMs);
    QString logTail() const;

    TestEnvironment m_env;
    ServerProcess m_server;
    ProxyProcess m_proxy;
    XDisplay m_display;
    QProcess m_client;
    ClientWindow m_main { m_display };
    QTemporaryDir m_files;
};

void TestRecovery::initTestCase()
{
    QString error;
    if (!XDisplay::isAvailable(&error))
        QSKIP(qPrintable(error));
    QVERIFY(m_env.isValid());
    QVERIFY(m_files.isValid());
    QVERIFY2(m_display.start(&error), qPrintable(error));
    QVERIFY2(m_server.start(&error), qPrintable(error));

    QVERIFY2(ClientFixture::runConfigurator(m_env.processEnvironment(), m_server, &error), qPrintable(error));
}

void TestRecovery::cleanupTestCase()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(10000))
            m_client.kill();
        m_client.waitForFinished();
    }
    m_display.stop();
    m_proxy.stop();
    m_server.stop();
}

void TestRecovery::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    // What a person would have seen, and how far the client got.
    const QString saved
        = QDir::temp().filePath(QStringLiteral("tst_recovery-") + QString::fromLatin1(QTest::currentTestFunction()));
    if (m_display.screenshot(saved + QStringLiteral(".png")))
        qWarning("screenshot: %s.png", qPrintable(saved));
    QFile::remove(saved + QStringLiteral(".log"));
    if (QFile::copy(m_env.logPath(), saved + QStringLiteral(".log")))
        qWarning("whole log: %s.log", qPrintable(saved));
    qWarning("windows:\n%s", qPrintable(m_display.describeWindows()));
    qWarning("client.log ends:\n%s", qPrintable(logTail()));
}

QString TestRecovery::logTail() const
{
    QFile log(m_env.logPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(3000)) : QString();
}

bool TestRecovery::startClient(const QStringList &arguments)
{
    m_client.setProcessEnvironment(m_display.environment(m_env.processEnvironment()));
    // What it prints goes to client.log as well, whose end a failure shows.
    m_client.setStandardOutputFile(QProcess::nullDevice());
    m_client.setStandardErrorFile(QProcess::nullDevice());
    m_client.start(TestEnvironment::programPath(QStringLiteral("mirabold")), arguments);
    return m_client.waitForStarted() && m_main.find() && m_main.size() == QSize(850, 643);
}

bool TestRecovery::waitForFile(const QString &path, const QByteArray &text, int timeoutMs) const
{
    return QTest::qWaitFor(
        [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
        },
        timeoutMs);
}

QString TestRecovery::openWindow(const std::function<bool()> &action, const QString &titlePattern) const
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!action())
            return {};
        const QString window = m_display.waitForWindow(titlePattern, 2000);
        if (!window.isEmpty()) {
            QTest::qWait(300); // until it has drawn and taken the focus
            return window;
        }
    }
    return {};
}

bool TestRecovery::openSendPage(const QString &path)
{
    const QString check = QStringLiteral("exchange/is_able_to_send");
    const qint64 checksBefore = m_server.requestCount(check);
    const QStringList arguments { QStringLiteral("--send"), path };
    if (m_client.state() == QProcess::NotRunning) {
        if (!startClient(arguments))
            return false;
    } else {
        // A second start, as a file manager makes it, hands the file over.
        QProcess second;
        second.setProcessEnvironment(m_display.environment(m_env.processEnvironment()));
        second.start(TestEnvironment::programPath(QStringLiteral("mirabold")), arguments);
        if (!second.waitForFinished(30000) || second.exitCode() != 0)
            return false;
    }
    // The send page has the file once the form asks whether it may send.
    if (!m_server.waitForRequests(check, checksBefore + 1, 30000))
        return false;
    QTest::qWait(500); // the page slides in over 200 ms
    return true;
}

bool TestRecovery::typeRecipients(const QString &recipients) const
{
    // The field may keep the addresses of the send before.
    return m_main.click(ClientWindow::recipientsField) && m_display.key(QStringLiteral("ctrl+a BackSpace"))
        && (recipients.isEmpty() || m_display.type(recipients));
}

QJsonObject TestRecovery::waitForDelivery(const QString &fileName, qint64 sendsBefore, int timeoutMs)
{
    // Polled by the request count first: listing the deliveries reads every
    // delivered file to take its digest. The request is counted when it
    // comes in, the delivery recorded a moment later.
    QElapsedTimer waited;
    waited.start();
    if (!m_server.waitForRequests(QStringLiteral("exchange/send"), sendsBefore + 1, timeoutMs))
        return {};
    do {
        for (const QJsonValue &value : m_server.deliveries()) {
            const QJsonObject delivery = value.toObject();
            const QJsonArray files = delivery.value(QStringLiteral("files")).toArray();
            if (files.size() == 1 && files.first().toObject().value(QStringLiteral("name")).toString() == fileName)
                return delivery;
        }
        QTest::qWait(100);
    } while (waited.elapsed() < timeoutMs);
    return {};
}

void TestRecovery::resumeLargeSendAfterKill()
{
    const QString name = QStringLiteral("Site-backup.tar");
    const QString path = m_files.filePath(name);
    const qint64 size = 200 * kMiB + 12345;
    const auto removeFile = qScopeGuard([&] { QFile::remove(path); });
    QVERIFY(ClientFixture::writeRandomFile(path, size, 5));
    const QString md5 = md5Hex(path);

    QVERIFY(m_server.resetStats());
    // Every chunk waits at the service for a while, so that the kill lands
    // in the middle of the upload and not after it.
    QVERIFY(m_server.armFault(QStringLiteral("uploader/upload"), QStringLiteral("stall"), 1000,
                              { { QStringLiteral("ms"), 150 } }));
    QVERIFY2(openSendPage(path), "the send page did not come up with the file");
    QVERIFY(typeRecipients(QStringLiteral("archive@example.com")));
    QVERIFY2(m_main.pressActionButton(m_server), "Send did not start a transfer");

    // Killed once the service holds a few chunks of the file.
    const QString upload = QStringLiteral("uploader/upload");
    QVERIFY(QTest::qWaitFor([&] { return m_server.bytesReceived(upload) >= 6 * kChunkSize; }, 60000));
    m_client.kill();
    QVERIFY(m_client.waitForFinished(10000));
    const qint64 receivedAtKill = m_server.bytesReceived(upload);
    qInfo("killed with %lld of %lld bytes received", receivedAtKill, size);
    QVERIFY(receivedAtKill < size);
    QCOMPARE(m_server.requestCount(QStringLiteral("exchange/send")), 0);
    const QJsonArray uploads = m_server.uploads();
    QCOMPARE(uploads.size(), 1);
    const QString uploadId = uploads.first().toObject().value(QStringLiteral("upload_id")).toString();

    // The next start takes the transfer from the kept list and completes it
    // where the service stands.
    QVERIFY(m_server.clearFaults());
    const qint64 initsBefore = m_server.requestCount(QStringLiteral("uploader/init"));
    QVERIFY2(startClient({}), "the main window did not come back");
    const QJsonObject delivery = waitForDelivery(name, 0, 60000);
    QVERIFY2(!delivery.isEmpty(), "the transfer was not delivered after the restart");
    QCOMPARE(delivery.value(QStringLiteral("upload_id")).toString(), uploadId);
    QCOMPARE(toStrings(delivery.value(QStringLiteral("recipients")).toArray()),
             QStringList { QStringLiteral("archive@example.com") });
    const QJsonObject file = delivery.value(QStringLiteral("files")).toArray().first().toObject();
    QCOMPARE(file.value(QStringLiteral("size")).toVariant().toLongLong(), size);
    QCOMPARE(file.value(QStringLiteral("md5")).toString(), md5);
    QCOMPARE(file.value(QStringLiteral("stored_md5")).toString(), md5);

    // Resumed, not started over: no new upload, and what was sent again is
    // at most the chunks under way at the kill.
    QCOMPARE(m_server.requestCount(QStringLiteral("uploader/init")), initsBefore);
    const qint64 received = m_server.bytesReceived(upload);
    QVERIFY2(received < size + 3 * kChunkSize,
             qPrintable(QStringLiteral("%1 bytes received for a file of %2 (%3 before the kill)")
                            .arg(received)
                            .arg(size)
                            .arg(receivedAtKill)));
}

void TestRecovery::sendThroughAuthenticatingProxy()
{
    if (m_client.state() == QProcess::NotRunning)
        QVERIFY2(startClient({}), "the main window did not come up");
    QString error;
    QVERIFY2(m_proxy.start(kProxyUser, kProxyPassword, &error), qPrintable(error));

    // File > Preferences... > Network settings..., as a person gets there.
    const QString preferences = openWindow(
        [this] {
            const bool opened = m_main.click(ClientWindow::fileMenu);
            QTest::qWait(300); // the menu drops down
            return opened && m_main.click(kPreferencesItem);
        },
        QStringLiteral("^Preferences$"));
    QVERIFY2(!preferences.isEmpty(), "File > Preferences... showed no window");
    const QString dialog = openWindow([&] { return m_display.click(preferences, kNetworkSettingsButton); },
                                      QStringLiteral("^Proxy settings$"));
    QVERIFY2(!dialog.isEmpty(), "Network settings... showed no dialog");

    QVERIFY(m_display.click(dialog, kUseProxyBox));
    QVERIFY(m_display.click(dialog, kProxyHostField));
    QVERIFY(m_display.type(QStringLiteral("127.0.0.1")));
    QVERIFY(m_display.click(dialog, kProxyPortField));
    QVERIFY(m_display.key(QStringLiteral("ctrl+a")));
    QVERIFY(m_display.type(QString::number(m_proxy.port())));
    QVERIFY(m_display.click(dialog, kProxyAuthBox));
    QVERIFY(m_display.click(dialog, kProxyLoginField));
    QVERIFY(m_display.type(kProxyUser));
    QVERIFY(m_display.click(dialog, kProxyPasswordField));
    QVERIFY(m_display.type(kProxyPassword));
    // Ok is the default button; it checks the proxy with a request through it.
    QVERIFY(m_display.key(QStringLiteral("Return")));
    QVERIFY2(m_display.waitForWindowGone(dialog, 20000), "the proxy dialog did not accept the proxy");

    // Stored, with the password not readable in the file.
    QVERIFY(waitForFile(m_env.configPath(), "key=\"Proxy.Use\" value=\"yes\"", 5000));
    QFile config(m_env.configPath());
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QByteArray configText = config.readAll();
    QVERIFY(configText.contains("key=\"Proxy.UseAuth\" value=\"yes\""));
    QVERIFY(configText.contains("key=\"Proxy.Login\" value=\"" + kProxyUser.toUtf8() + '"'));
    QVERIFY(configText.contains("key=\"Proxy.HostPort\" value=\"" + QByteArray::number(m_proxy.port()) + '"'));
    QVERIFY2(!configText.contains(kProxyPassword.toUtf8()), "the proxy password is in the configuration file");
    QFile log(m_env.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY2(!log.readAll().contains(kProxyPassword.toUtf8()), "the proxy password is in the log");

    QVERIFY(m_display.close(preferences));
    QVERIFY(m_display.waitForWindowGone(preferences, 10000));

    const QString hostAndPort = QStringLiteral("127.0.0.1:%1").arg(m_server.httpsPort());
    const int connectsBefore = m_proxy.connectCount(hostAndPort);
    const QString name = QStringLiteral("Minutes.odt");
    const QString path = m_files.filePath(name);
    QVERIFY(ClientFixture::writeRandomFile(path, 2 * kChunkSize + 999, 6));
    const qint64 sendsBefore = m_server.requestCount(QStringLiteral("exchange/send"));
    QVERIFY2(openSendPage(path), "the send page did not come up with the file");
    QVERIFY(typeRecipients(QStringLiteral("board@example.com")));
    QVERIFY2(m_main.pressActionButton(m_server), "Send did not start a transfer");
    const QJsonObject delivery = waitForDelivery(name, sendsBefore, 60000);
    QVERIFY2(!delivery.isEmpty(), "the transfer was not delivered");
    QCOMPARE(delivery.value(QStringLiteral("files")).toArray().first().toObject().value(QStringLiteral("stored_md5")),
             QJsonValue(md5Hex(path)));
    QVERIFY2(m_proxy.connectCount(hostAndPort) > connectsBefore,
             qPrintable(QStringLiteral("no CONNECT to %1 in the proxy's log:\n").arg(hostAndPort)
                        + m_proxy.logText().right(3000)));
}

void TestRecovery::sendToContactsImportedFromVCardFolder()
{
    if (m_client.state() == QProcess::NotRunning)
        QVERIFY2(startClient({}), "the main window did not come up");
    // Exports of three programs in the folder the client reads by default.
    // Names, addresses and files sort alike, so the rows are in this order
    // whichever of them a list goes by.
    const QDir folder(m_env.home() + QStringLiteral("/Contacts"));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    QVERIFY(writeTextFile(folder.filePath(QStringLiteral("1-anna.vcf")),
                          "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Anna;;;\r\nFN:Anna Berg\r\n"
                          "EMAIL;TYPE=INTERNET:anna.berg@example.org\r\nEND:VCARD\r\n"));
    QVERIFY(writeTextFile(folder.filePath(QStringLiteral("2-jonas.vcf")),
                          "BEGIN:VCARD\nVERSION:4.0\nFN:Jonas Dahl\nN:Dahl;Jonas;;;\n"
                          "EMAIL;TYPE=work:jonas.dahl@example.de\nEND:VCARD\n"));
    QVERIFY(writeTextFile(folder.filePath(QStringLiteral("3-li.vcf")),
                          "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Wang;Li\r\nFN:Li Wang\r\n"
                          "EMAIL;INTERNET:li.wang@example.cn\r\nEND:VCARD\r\n"));

    const QString name = QStringLiteral("Invitation.pdf");
    const QString path = m_files.filePath(name);
    QVERIFY(ClientFixture::writeRandomFile(path, 64 * 1024, 7));
    const qint64 sendsBefore = m_server.requestCount(QStringLiteral("exchange/send"));
    QVERIFY2(openSendPage(path), "the send page did not come up with the file");
    QVERIFY(typeRecipients(QString()));

    // Address book... > Import > Local address book > Ok.
    const QString contacts = QStringLiteral("addressbook/get_contacts");
    const qint64 listingsBefore = m_server.requestCount(contacts);
    const QString book = openWindow([this] { return m_main.click(ClientWindow::addressBookButton); },
                                    QStringLiteral("^Mirabold \\| Address book$"));
    QVERIFY2(!book.isEmpty(), "Address book... showed no dialog");
    // Import is enabled once the service has answered with the (empty) list.
    QVERIFY(m_server.waitForRequests(contacts, listingsBefore + 1, 10000));
    const QString choice = openWindow([&] { return m_display.click(book, kImportButton); },
                                      QStringLiteral("^Select service to import contacts$"));
    QVERIFY2(!choice.isEmpty(), "Import showed no choice of sources");
    QVERIFY(m_display.key(QStringLiteral("Return")));

    // The folder's contacts, all checked and imported.
    const QString list = m_display.waitForWindow(QStringLiteral("^Contact list$"), 10000);
    QVERIFY2(!list.isEmpty(), "the local address book showed no contacts");
    QTest::qWait(500); // the folder is read on a thread of its own
    QVERIFY(m_display.click(list, kSelectAllBox));
    const QString create = QStringLiteral("addressbook/create_contact");
    const qint64 createdBefore = m_server.requestCount(create);
    QVERIFY(m_display.click(list, kImportListButton));
    QVERIFY(m_server.waitForRequests(create, createdBefore + 3, 10000));
    const QString info = m_display.waitForWindow(QStringLiteral("^Info$"), 10000);
    QVERIFY2(!info.isEmpty(), "the import did not report its end");
    QVERIFY(m_display.focus(info));
    QVERIFY(m_display.key(QStringLiteral("Return")));
    QVERIFY(m_display.waitForWindowGone(info, 10000));
    const qint64 listingsAfterImport = m_server.requestCount(contacts);
    QVERIFY(m_display.focus(list));
    QVERIFY(m_display.key(QStringLiteral("Escape")));
    QVERIFY(m_display.waitForWindowGone(list, 10000));

    // The service's address book holds the three.
    ApiClient api(m_server);
    QVERIFY(api.login());
    const ApiAnswer stored = api.get(contacts);
    QMap<QString, QString> names;
    const QDomNodeList entries = stored.data().elementsByTagName(QStringLiteral("Mirabold_Contact"));
    for (int i = 0; i < entries.size(); ++i) {
        const QDomElement entry = entries.at(i).toElement();
        names.insert(entry.firstChildElement(QStringLiteral("email")).text(),
                     entry.firstChildElement(QStringLiteral("firstname")).text() + QLatin1Char(' ')
                         + entry.firstChildElement(QStringLiteral("lastname")).text());
    }
    const QMap<QString, QString> imported { { QStringLiteral("anna.berg@example.org"), QStringLiteral("Anna Berg") },
                                            { QStringLiteral("jonas.dahl@example.de"), QStringLiteral("Jonas Dahl") },
                                            { QStringLiteral("li.wang@example.cn"), QStringLiteral("Li Wang") } };
    QCOMPARE(names, imported);

    // The address book lists them again; the first and the third are picked.
    QVERIFY(m_server.waitForRequests(contacts, listingsAfterImport + 1, 10000));
    QTest::qWait(500); // the answer is shown
    QVERIFY(m_display.focus(book));
    QVERIFY(m_display.click(book, kContactBox.at(0)));
    QVERIFY(m_display.click(book, kContactBox.at(2)));
    QVERIFY(m_display.click(book, kAddSelectedButton));
    QVERIFY(m_display.waitForWindowGone(book, 10000));

    QTest::qWait(300);
    QVERIFY2(m_main.pressActionButton(m_server), "Send did not start a transfer");
    const QJsonObject delivery = waitForDelivery(name, sendsBefore, 60000);
    QVERIFY2(!delivery.isEmpty(), "the transfer was not delivered");
    QCOMPARE(toStrings(delivery.value(QStringLiteral("recipients")).toArray()),
             (QStringList { QStringLiteral("anna.berg@example.org"), QStringLiteral("li.wang@example.cn") }));
}

QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
