#include "clientfixture.h"
#include "clientwindow.h"
#include "md5/md5.h"
#include "serverprocess.h"
#include "testenvironment.h"
#include "xdisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

const QString kRecipient = QStringLiteral("friend@example.com");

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

    TestEnvironment m_env;
    ServerProcess m_server;
    XDisplay m_display;
    QProcess m_client;
    ClientWindow m_main { m_display };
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
    QVERIFY2(ClientFixture::runConfigurator(m_env.processEnvironment(), m_server, &error), qPrintable(error));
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
    if (!m_main.find()) {
        // Which windows there are, and how far the client got.
        const QString windows = m_display.describeWindows();
        QFile log(m_env.logPath());
        log.open(QIODevice::ReadOnly);
        QFAIL(qPrintable(QStringLiteral("the main window did not appear; windows: ") + windows
                         + QStringLiteral("\nlog tail: ") + QString::fromUtf8(log.readAll().right(3000))));
    }
    QCOMPARE(m_main.size(), QSize(850, 643));
    // The send page has the file once the form asks whether it may send.
    QVERIFY(m_server.waitForRequests(check, checksBefore + 1, 30000));
    QTest::qWait(500); // the page slides in over 200 ms

    QVERIFY(m_main.click(ClientWindow::recipientsField));
    QVERIFY(m_display.type(kRecipient));
    QVERIFY2(m_main.pressActionButton(m_server), "Send did not start a transfer");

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
    if (m_main.id().isEmpty())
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
    QVERIFY(m_server.waitForRequests(check, checksBefore + 1, 30000));
    QTest::qWait(500); // the page slides in over 200 ms
    QVERIFY2(m_main.pressActionButton(m_server), "Upload did not start a transfer");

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
