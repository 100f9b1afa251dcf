#include "clientfixture.h"
#include "md5/md5.h"
#include "serverprocess.h"
#include "testenvironment.h"
#include "xdisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

const QString kRecipient = QStringLiteral("friend@example.com");

// Where a person clicks in the window at its default size of 850 x 643, as
// the screenshots in docs/screenshots show it: the "To:" field of the send
// page, and the button at the bottom right that is "Send" on the send page
// and "Upload" on the upload page (taken from the bottom right corner, which
// both pages keep).
const QPoint kRecipientsField(400, 178);
const QPoint kActionButtonFromBottomRight(58, 72);

} // namespace

// The real client in a real window on an X server of its own, driven with
// xdotool the way a person would: a file handed over on the command line
// goes out to a recipient typed into the send form, and a folder handed to
// the running client by a second start lands in the storage root. The
// desktop has no system tray, so the window is what the client shows.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sendFileThroughTheWindow();
    void uploadFolderThroughTheWindow();

private:
    QProcessEnvironment clientEnvironment() const;
    bool findWindow();
    bool click(const QPoint &at) const;
    QPoint actionButton() const;
    bool waitForRequests(const QString &endpoint, qint64 count, int timeoutMs);
    // Clicks the form's action button until the service sees a new upload
    // (the button stays disabled while the form checks with the service).
    bool pressActionButton();
    // Answers a message box that a click too early brought up ("Files are
    // not compressed yet. Please wait."), so that the next click reaches
    // the window; true when there was one.
    bool dismissMessageBox();

    TestEnvironment m_env;
    ServerProcess m_server;
    XDisplay m_display;
    QProcess m_client;
    QString m_window;
    QSize m_windowSize;
    QTemporaryDir m_files;
};

void TestWindow::initTestCase()
{
    QString error;
    if (!XDisplay::isAvailable(&error))
        QSKIP(qPrintable(error));
    QVERIFY(m_env.isValid());
    QVERIFY(m_files.isValid());
    QVERIFY2(m_display.start(&error), qPrintable(error));
    QVERIFY2(m_server.start(&error), qPrintable(error));

    QProcess configurator;
    configurator.setProcessEnvironment(m_env.processEnvironment());
    configurator.start(TestEnvironment::programPath(QStringLiteral("configurator")),
                       { QStringLiteral("--login"), ClientFixture::demoLogin, QStringLiteral("--password-stdin"),
                         QStringLiteral("--no-start"), QStringLiteral("--domain"), m_server.apiHost(),
                         QStringLiteral("--ca-file"), m_server.caFile(), QStringLiteral("--touch-url"),
                         m_server.touchUrl(), QStringLiteral("--website-url"), m_server.websiteUrl() });
    QVERIFY(configurator.waitForStarted());
    configurator.write(ClientFixture::demoPassword.toUtf8() + '\n');
    configurator.closeWriteChannel();
    QVERIFY(configurator.waitForFinished(30000));
    QCOMPARE(configurator.exitCode(), 0);
}

void TestWindow::cleanupTestCase()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(10000))
            m_client.kill();
        m_client.waitForFinished();
    }
    m_display.stop();
    m_server.stop();
}

QProcessEnvironment TestWindow::clientEnvironment() const
{
    return m_display.environment(m_env.processEnvironment());
}

bool TestWindow::findWindow()
{
    // The title names the page: "Mirabold | Send files to email".
    m_window = m_display.waitForWindow(QStringLiteral("^Mirabold( |$)"));
    if (m_window.isEmpty())
        return false;
    m_windowSize = m_display.windowSize(m_window);
    return m_windowSize.isValid();
}

bool TestWindow::click(const QPoint &at) const
{
    return m_display.click(m_window, at);
}

QPoint TestWindow::actionButton() const
{
    return { m_windowSize.width() - kActionButtonFromBottomRight.x(),
             m_windowSize.height() - kActionButtonFromBottomRight.y() };
}

bool TestWindow::waitForRequests(const QString &endpoint, qint64 count, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (m_server.requestCount(endpoint) < count) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QTest::qWait(100);
    }
    return true;
}

bool TestWindow::dismissMessageBox()
{
    for (const QString &window : m_display.windows(QStringLiteral("^Mirabold$"))) {
        if (window == m_window)
            continue;
        qInfo("answering a message box that an early click brought up");
        m_display.xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
        m_display.key(QStringLiteral("Return"));
        return true;
    }
    return false;
}

bool TestWindow::pressActionButton()
{
    const QString init = QStringLiteral("uploader/init");
    const qint64 before = m_server.requestCount(init);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!click(actionButton()))
            return false;
        if (waitForRequests(init, before + 1, 1000))
            return true;
        dismissMessageBox();
    }
    return false;
}

void TestWindow::sendFileThroughTheWindow()
{
    const QString path = m_files.filePath(QStringLiteral("Quarterly-report.pdf"));
    QVERIFY(ClientFixture::writeRandomFile(path, 300 * 1024 + 17, 1));

    const QString check = QStringLiteral("exchange/is_able_to_send");
    const qint64 checksBefore = m_server.requestCount(check);
    m_client.setProcessEnvironment(clientEnvironment());
    // What it prints goes to client.log as well, whose end a failure shows.
    m_client.setStandardOutputFile(QProcess::nullDevice());
    m_client.setStandardErrorFile(QProcess::nullDevice());
    m_client.start(TestEnvironment::programPath(QStringLiteral("mirabold")), { QStringLiteral("--send"), path });
    QVERIFY(m_client.waitForStarted());
    if (!findWindow()) {
        // Which windows there are, and how far the client got.
        const QString windows = m_display.describeWindows();
        QFile log(m_env.logPath());
        log.open(QIODevice::ReadOnly);
        QFAIL(qPrintable(QStringLiteral("the main window did not appear; windows: ") + windows
                         + QStringLiteral("\nlog tail: ") + QString::fromUtf8(log.readAll().right(3000))));
    }
    QCOMPARE(m_windowSize, QSize(850, 643));
    // The send page has the file once the form asks whether it may send.
    QVERIFY(waitForRequests(check, checksBefore + 1, 30000));
    QTest::qWait(500); // the page slides in over 200 ms

    QVERIFY(click(kRecipientsField));
    QVERIFY(m_display.type(kRecipient));
    QVERIFY2(pressActionButton(), "Send did not start a transfer");

    QJsonArray deliveries;
    QTRY_VERIFY_WITH_TIMEOUT((deliveries = m_server.deliveries()).size() == 1, 60000);
    const QJsonObject delivery = deliveries.first().toObject();
    QCOMPARE(delivery.value(QStringLiteral("owner")).toString(), ClientFixture::demoLogin);
    QCOMPARE(delivery.value(QStringLiteral("recipients")).toArray().toVariantList(), QVariantList { kRecipient });
    const QJsonArray files = delivery.value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 1);
    const QJsonObject file = files.first().toObject();
    QCOMPARE(file.value(QStringLiteral("name")).toString(), QStringLiteral("Quarterly-report.pdf"));
    QCOMPARE(file.value(QStringLiteral("stored_md5")).toString(), mirabold::md5::md5OfFile(path));
}

void TestWindow::uploadFolderThroughTheWindow()
{
    if (m_window.isEmpty())
        QSKIP("the client's window did not come up");
    const QString folder = m_files.filePath(QStringLiteral("Holiday"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/day two")));
    QVERIFY(ClientFixture::writeRandomFile(folder + QStringLiteral("/beach.jpg"), 120 * 1024, 2));
    QVERIFY(ClientFixture::writeRandomFile(folder + QStringLiteral("/day two/hills.jpg"), 80 * 1024, 3));

    // A second start, as a file manager makes it, hands the folder over to
    // the running client and ends.
    const QString check = QStringLiteral("storage/is_able_to_upload");
    const qint64 checksBefore = m_server.requestCount(check);
    QProcess second;
    second.setProcessEnvironment(clientEnvironment());
    second.start(TestEnvironment::programPath(QStringLiteral("mirabold")), { QStringLiteral("--save"), folder });
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(m_client.state(), QProcess::Running);

    // The folder is packed first; the form asks the service once it is ready.
    QVERIFY(waitForRequests(check, checksBefore + 1, 30000));
    QTest::qWait(500); // the page slides in over 200 ms
    QVERIFY2(pressActionButton(), "Upload did not start a transfer");

    QJsonArray placed;
    QTRY_VERIFY_WITH_TIMEOUT((placed = m_server.placedFiles()).size() == 1, 60000);
    const QJsonObject archive = placed.first().toObject();
    QCOMPARE(archive.value(QStringLiteral("owner")).toString(), ClientFixture::demoLogin);
    QCOMPARE(archive.value(QStringLiteral("name")).toString(), QStringLiteral("Holiday_directory.zip"));
    QCOMPARE(archive.value(QStringLiteral("stored_md5")).toString(), archive.value(QStringLiteral("md5")).toString());

    // What arrived is the folder: unzip names both files.
    QProcess list;
    list.start(QStringLiteral("unzip"),
               { QStringLiteral("-Z1"),
                 m_server.dataDir() + QStringLiteral("/storage/")
                     + QString::number(archive.value(QStringLiteral("placed_id")).toInt()) + QStringLiteral(".bin") });
    QVERIFY(list.waitForFinished(10000));
    const QString names = QString::fromUtf8(list.readAllStandardOutput());
    QVERIFY2(names.contains(QStringLiteral("beach.jpg")) && names.contains(QStringLiteral("day two/hills.jpg")),
             qPrintable(names));
}

QTEST_GUILESS_MAIN(TestWindow)
#include "tst_window.moc"
