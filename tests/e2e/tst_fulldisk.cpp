#include "app/configuration.h"
#include "app/logger.h"
#include "core/mailcontext.h"
#include "core/records/transferfile.h"
#include "filesizelimitedprocess.h"
#include "testenvironment.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/transferslistmodel.h"

#include <QDir>
#include <QStandardPaths>
#include <QtTest>

using mirabold::Configuration;
using mirabold::Logger;
using mirabold::core::MailContext;
using mirabold::core::records::TransferFile;
using mirabold::ui::models::MailTransferItem;
using mirabold::ui::models::TransfersListModel;

namespace {

// Room for the log lines of the failure, not for a whole file.
constexpr qint64 kRoom = 2048;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Every file the client and the configurator replace, saved on a full disk:
// the save fails, says so, and the last good file stays as it was.
class TestFullDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saveKeepsTheLastGoodFile_data();
    void saveKeepsTheLastGoodFile();

private:
    TestEnvironment m_env;
};

void TestFullDisk::initTestCase()
{
    QVERIFY(m_env.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(QDir().mkpath(m_env.dataDirectory()));
}

void TestFullDisk::saveKeepsTheLastGoodFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("configuration") << "configuration";
    QTest::newRow("configurator") << "configurator";
    QTest::newRow("transfer list checkpoint") << "list";
}

void TestFullDisk::saveKeepsTheLastGoodFile()
{
    QFETCH(QString, what);

    // A good file, larger than what the full disk has room for.
    Configuration *configuration = Configuration::instance();
    configuration->init(m_env.dataDirectory());
    configuration->setProxyHost(QString(3 * kRoom, QLatin1Char('p')));
    configuration->setConfigured(true);
    QString path = configuration->filePath();
    const QString childLog = m_env.home() + QStringLiteral("/child-%1.log").arg(what);

    std::unique_ptr<TransfersListModel> list;
    if (what == QLatin1String("list")) {
        list = std::make_unique<TransfersListModel>();
        list->setRefreshInterval(24 * 3600 * 1000);
        path = m_env.home() + QStringLiteral("/mirabold.cache");
        list->setCacheFilePath(path);
        for (int i = 0; i < 3; ++i) {
            auto *item = new MailTransferItem(
                new MailContext(QString(500, QLatin1Char('r')), QString(500, QLatin1Char('s')), QString()));
            item->addFile(new TransferFile(m_env.home() + QStringLiteral("/file%1").arg(i), QString()), false);
            item->setOnHold(true);
            list->addItem(item);
        }
        list->stopAll();
        list->checkpoint();
        // On disk before the test reads it, and the writer idle before the fork.
        TransfersListModel::waitForCheckpoints();
    }
    const QByteArray before = readAll(path);
    QVERIFY2(before.size() > kRoom, qPrintable(QString::number(before.size())));

    QString message;
    int exitCode = -1;
    if (what == QLatin1String("configurator")) {
        FileSizeLimitedProcess configurator(kRoom);
        configurator.setProcessEnvironment(m_env.processEnvironment());
        configurator.start(TestEnvironment::programPath(QStringLiteral("configurator")),
                           { QStringLiteral("--login"), QStringLiteral("new@mirabold.test"), QStringLiteral("--domain"),
                             QStringLiteral("api.example.org"), QStringLiteral("--password-stdin"),
                             QStringLiteral("--no-start") });
        QVERIFY(configurator.waitForStarted(10000));
        configurator.write("new password\n");
        configurator.closeWriteChannel();
        QVERIFY(configurator.waitForFinished(30000));
        QCOMPARE(configurator.exitStatus(), QProcess::NormalExit);
        exitCode = configurator.exitCode();
        message = QString::fromLocal8Bit(configurator.readAllStandardError());
    } else {
        exitCode = FileSizeLimitedProcess::runInChild(kRoom, [&] {
            Logger::instance()->setMinimumLevel(Configuration::Error);
            if (!Logger::instance()->open(childLog))
                return true;
            if (list) {
                // A removal waits for the checkpoint delay; no event loop runs here.
                list->removeItem(list->items().first());
                TransfersListModel::waitForCheckpoints();
                return true;
            }
            configuration->setInfoUserName(QStringLiteral("changed"));
            return configuration->lastSaveError().isEmpty();
        });
        message = QString::fromUtf8(readAll(childLog));
    }

    // Failed, and said so (the list logs it and goes on) ...
    QCOMPARE(exitCode, list ? 0 : 1);
    if (what == QLatin1String("configurator"))
        QVERIFY2(message.contains(QStringLiteral("configurator: cannot write ")), qPrintable(message));
    else if (list)
        QVERIFY2(message.contains(QStringLiteral("; the last saved list is kept")), qPrintable(message));
    else
        QVERIFY2(message.contains(QStringLiteral("] Error save config file!!!")), qPrintable(message));
    // ... and the last good file is there as it was, with nothing beside it.
    QCOMPARE(readAll(path), before);
    const QFileInfo info(path);
    const QStringList beside = info.dir().entryList({ info.fileName() + QLatin1Char('*') }, QDir::Files);
    QCOMPARE(beside, QStringList { info.fileName() });
}

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
