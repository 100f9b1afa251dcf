/*
 * Drives the send and upload form controllers against a test server and checks what the form
 * shows, which transfers are queued and what the server recorded. A test puts the demo account on
 * a plan with usePlan(), builds a Form with a controller on it, adds files and waits for the
 * button to be enabled. The login, the server and the LocalDataStorage cache are shared by the
 * tests, so server figures are either reset in init() or compared with a count taken beforehand.
 * Answers arrive through the event loop, hence the many waiting checks.
 */
#include "clientfixture.h"
#include "core/miraboldservice.h"
#include "core/records/folder.h"
#include "core/records/plan.h"
#include "core/records/transferfile.h"
#include "messageboxanswer.h"
#include "ui/controllers/filestablecontroller.h"
#include "ui/controllers/sendfilesformcontroller.h"
#include "ui/controllers/uploadfilesformcontroller.h"
#include "ui/helpers/localdatastorage.h"
#include "ui/models/abstracttransferitem.h"
#include "ui/models/selectedfilemodel.h"
#include "ui/models/selectedfoldermodel.h"
#include "ui/models/transferslistmodel.h"
#include "ui/views/selectedfiletablewidget.h"
#include "ui/views/uploadingstablewidget.h"
#include "ui_mainwindow.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QSignalSpy>
#include <QtTest>

using mirabold::core::MiraboldService;
using mirabold::ui::controllers::SendFilesFormController;
using mirabold::ui::controllers::UploadFilesFormController;
using mirabold::ui::helpers::LocalDataStorage;
using mirabold::ui::models::AbstractSelectedEntryModel;
using mirabold::ui::models::AbstractTransferItem;
using mirabold::ui::models::SelectedFileModel;

namespace {

const QString kSendCheck = QStringLiteral("exchange/is_able_to_send");
const QString kEmailCheck = QStringLiteral("exchange/test_email_string");

// The main window's form, without the window's own logic: what the form
// controllers are given.
struct Form
{
    Form()
    {
        ui.setupUi(&window);
        window.resize(850, 643);
    }
    // Empties the table while its widgets still exist: the members go only after this body, and
    // window then deletes its child widgets.
    ~Form() { ui.uploadingTable->removeAll(); }

    QMainWindow window;
    Ui::MainWindow ui;
};

} // namespace

class TestFormControllers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void onlyTheLatestCheckCounts();
    void recipientsAreChecked_data();
    void recipientsAreChecked();
    void sendCarriesThePlansOptions_data();
    void sendCarriesThePlansOptions();
    void uploadGoesToTheChosenFolder();

private:
    QString file(const QString &name, qint64 size);
    bool usePlan(int planId);
    QList<AbstractTransferItem *> transfersOf(const Form &form) const;

    QTemporaryDir m_dir;
    ClientFixture m_fixture;
    // Refers into m_fixture, which has to stay declared above it because members are initialised
    // in the order of declaration.
    ServerProcess &m_server = m_fixture.server();
};

// When a check here fails, Qt Test runs none of the test functions, so they can count on a valid
// directory and a logged-in client.
void TestFormControllers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_fixture.setUp(&error, 65536), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
}

// Runs before each test function and each data row, so absolute request counts such as the two
// send checks below start from zero.
void TestFormControllers::init()
{
    QVERIFY(m_server.clearFaults());
    QVERIFY(m_server.resetStats());
}

// Returns a value and so can't use QVERIFY, which expands to a bare return; a failed write is
// reported as an empty path instead.
QString TestFormControllers::file(const QString &name, qint64 size)
{
    const QString path = m_dir.filePath(name);
    return ClientFixture::writeRandomFile(path, size, quint32(size)) ? path : QString();
}

// Switches the demo account's plan on the server and waits until the client's cache holds it.
// Gives false when the server call fails, when no plan signal comes within 20 seconds, or when the
// cached plan has another id.
bool TestFormControllers::usePlan(int planId)
{
    if (!m_server.setAccount(ClientFixture::demoLogin, { { QStringLiteral("plan_id"), planId } }))
        return false;
    // A lookup that finds nothing asks again; wait for the answer instead.
    LocalDataStorage *cache = LocalDataStorage::instance();
    // Has to exist before the lookup, or the signal could be missed.
    QSignalSpy changed(cache, &LocalDataStorage::dataChanged);
    // Forced, since the cache may still hold the plan of an earlier test. The result is ignored: a
    // forced lookup has nothing to return until the answer is in.
    cache->plan(true);
    if (!QTest::qWaitFor([&changed] { return changed.contains({ int(LocalDataStorage::Plan) }); }, 20000))
        return false;
    const auto plan = cache->plan();
    return plan && plan->id() == planId;
}

// Use these pointers only while the form lives, as its destructor empties the table they come
// from.
QList<AbstractTransferItem *> TestFormControllers::transfersOf(const Form &form) const
{
    return form.ui.uploadingTable->transfersModel()->items();
}

void TestFormControllers::onlyTheLatestCheckCounts()
{
    // The free plan takes at most 20 files. The check of 21 files is slow
    // and refused; the check of 20 that follows is quick and allowed. The
    // refusal, coming last, is an old answer and changes nothing.
    QVERIFY(usePlan(1));
    Form form;
    SendFilesFormController controller(&form.ui);
    QList<AbstractSelectedEntryModel *> entries;
    for (int i = 0; i < 21; ++i)
        entries.append(new SelectedFileModel(file(QStringLiteral("many-%1.bin").arg(i), 100 + i)));
    // Armed for one request, so only the first check is held back for 1500 ms. It must be in place
    // before addEntries() starts that check.
    QVERIFY(m_server.armFault(kSendCheck, QStringLiteral("stall"), 1, { { QStringLiteral("ms"), 1500 } }));
    QSignalSpy answers(MiraboldService::instance(), &MiraboldService::apiResultAvailable);
    // The 21 files go in with one call and cause one check; adding them singly would upset the
    // count of two requests below.
    form.ui.sendFilesTable->addEntries(entries);
    QCOMPARE(form.ui.checkingUserCanSendFilesLabel->text(),
             QStringLiteral("Checking whether you can send these files..."));
    // Rows count from 0, so row 20 is the last of the 21 and leaves exactly the 20 that the plan
    // allows.
    QVERIFY(form.ui.sendFilesTable->removeEntry(20));
    QTRY_VERIFY_WITH_TIMEOUT(form.ui.sendFilesButton->isEnabled(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(kSendCheck), qint64(2), 10000);
    // Both answers must have reached the client before the final checks, which would otherwise
    // pass merely because the refusal was still on its way.
    QTRY_VERIFY_WITH_TIMEOUT(answers.count() >= 2, 10000);
    QVERIFY(form.ui.sendFilesButton->isEnabled());
    QVERIFY(form.ui.checkingUserCanSendFilesLabel->isHidden());
    QVERIFY(!controller.filesTableController()->isErrorShown());
}

void TestFormControllers::recipientsAreChecked_data()
{
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<QString>("status");
    // An empty field is caught in the client and costs no request; two addresses are sent to the
    // service together in one.
    QTest::addColumn<qint64>("emailChecks");
    QTest::newRow("empty") << ""
                           << "Please check email field!" << qint64(0);
    QTest::newRow("refused by the service") << "ann@example.com, not-an-address"
                                            << "not-an-address" << qint64(1);
}

void TestFormControllers::recipientsAreChecked()
{
    QFETCH(QString, recipients);
    QFETCH(QString, status);
    QVERIFY(usePlan(10));
    Form form;
    SendFilesFormController controller(&form.ui);
    QSignalSpy sent(&controller, &SendFilesFormController::filesSendSuccessful);
    form.ui.sendFilesTable->addEntry(new SelectedFileModel(file(QStringLiteral("recipients.bin"), 1000)));
    QTRY_VERIFY_WITH_TIMEOUT(form.ui.sendFilesButton->isEnabled(), 10000);
    form.ui.mailReceiverEdit->setText(recipients);
    form.ui.sendFilesButton->click();
    // The empty row fails in the client and the other one only after an answer; the wait covers
    // both.
    QTRY_VERIFY_WITH_TIMEOUT(controller.filesTableController()->isErrorShown(), 10000);
    QVERIFY2(form.ui.checkingUserCanSendFilesLabel->text().contains(status),
             qPrintable(form.ui.checkingUserCanSendFilesLabel->text()));
    QTEST(m_server.requestCount(kEmailCheck), "emailChecks");
    // A refused send emits nothing and keeps the file in the table, so the user needn't add it
    // again.
    QCOMPARE(sent.count(), 0);
    QCOMPARE(form.ui.sendFilesTable->rowCount(), 1);

    // Typing in the recipients gives the user another try.
    form.ui.mailReceiverEdit->setText(QStringLiteral("ann@example.com"));
    // There is no wait here: the error has to clear and the button has to be usable by the time
    // setText() returns.
    QVERIFY(!controller.filesTableController()->isErrorShown());
    QVERIFY(form.ui.sendFilesButton->isEnabled());
}

// Both rows fill in the same options; the last three columns say what should reach the server. On
// the free plan the password, the 3 downloads and the 5 days are expected as false, 0 and 0.
void TestFormControllers::sendCarriesThePlansOptions_data()
{
    QTest::addColumn<int>("plan");
    QTest::addColumn<bool>("hasPassword");
    QTest::addColumn<int>("downloads");
    QTest::addColumn<int>("days");
    QTest::newRow("business plan") << 10 << true << 3 << 5;
    QTest::newRow("free plan") << 1 << false << 0 << 0;
}

void TestFormControllers::sendCarriesThePlansOptions()
{
    QFETCH(int, plan);
    QVERIFY(usePlan(plan));
    // Counted up front, so deliveries left by an earlier row don't matter.
    const int deliveriesBefore = m_server.deliveries().size();
    Form form;
    SendFilesFormController controller(&form.ui);
    QSignalSpy sent(&controller, &SendFilesFormController::filesSendSuccessful);
    form.ui.mailReceiverEdit->setText(QStringLiteral("ann@example.com, bob@example.com"));
    form.ui.mailSubjectEdit->setText(QStringLiteral("The report"));
    form.ui.mailMessageText->setPlainText(QStringLiteral("Here it is."));
    // Filled in for the free plan too, as its row could not otherwise show that the options are
    // left out of the delivery.
    form.ui.passwordEdit1->setText(QStringLiteral("s3cret"));
    form.ui.expireInSpinBox->setValue(5);
    form.ui.maxDownloadsSpinBox->setValue(3);
    form.ui.sendFilesTable->addEntry(
        new SelectedFileModel(file(QStringLiteral("plan%1 my report.pdf").arg(plan), 150000)));
    QTRY_VERIFY_WITH_TIMEOUT(form.ui.sendFilesButton->isEnabled(), 10000);
    form.ui.sendFilesButton->click();
    // This signal isn't taken as the end of the upload; the transfer is waited for separately
    // below.
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 10000);

    // The form is empty again; the options stay for the next send.
    QCOMPARE(form.ui.mailReceiverEdit->text(), QString());
    QCOMPARE(form.ui.mailSubjectEdit->text(), QString());
    QCOMPARE(form.ui.mailMessageText->toPlainText(), QString());
    QCOMPARE(form.ui.sendFilesTable->rowCount(), 0);
    QCOMPARE(form.ui.passwordEdit1->text(), QStringLiteral("s3cret"));
    QCOMPARE(form.ui.expireInSpinBox->value(), 5);
    QCOMPARE(form.ui.maxDownloadsSpinBox->value(), 3);
    QVERIFY(form.ui.actionTransfers_log->isEnabled());

    const QList<AbstractTransferItem *> transfers = transfersOf(form);
    QCOMPARE(transfers.size(), 1);
    // The upload name loses the spaces and the extension: "plan10 my report.pdf" becomes
    // "plan10myreport".
    QCOMPARE(transfers.first()->files().first()->uploadName(), QStringLiteral("plan%1myreport").arg(plan));
    // The delivery is read once, without retrying, so the transfer has to be finished first.
    QTRY_VERIFY_WITH_TIMEOUT(transfers.first()->isFinished(), 30000);
    const QJsonArray deliveries = m_server.deliveries();
    QCOMPARE(deliveries.size(), deliveriesBefore + 1);
    const QJsonObject delivery = deliveries.last().toObject();
    QCOMPARE(delivery.value(QStringLiteral("subject")).toString(), QStringLiteral("The report"));
    QCOMPARE(delivery.value(QStringLiteral("recipients")).toArray().size(), 2);
    QTEST(delivery.value(QStringLiteral("has_password")).toBool(), "hasPassword");
    QTEST(delivery.value(QStringLiteral("downloads_limit")).toInt(), "downloads");
    QTEST(delivery.value(QStringLiteral("expiration_limit")).toInt(), "days");
    // Counted again at the end, because finishing the upload must not report a second successful
    // send.
    QCOMPARE(sent.count(), 1);
}

// Presses the upload button three times: with no folder, with the root folder set, and once more
// without choosing again. The first press leaves first.bin in the table, so the second press
// uploads it.
void TestFormControllers::uploadGoesToTheChosenFolder()
{
    QVERIFY(usePlan(10));
    Form form;
    UploadFilesFormController controller(&form.ui);
    // Stands ready before the first click, since that click opens a message box.
    MessageBoxAnswer answer;
    form.ui.storageFilesTable->addEntry(new SelectedFileModel(file(QStringLiteral("first.bin"), 3000)));
    QTRY_VERIFY_WITH_TIMEOUT(form.ui.startUploadButton->isEnabled(), 10000);
    form.ui.startUploadButton->click();
    QCOMPARE(answer.texts(), QStringList { QStringLiteral("Please select folder") });
    QCOMPARE(transfersOf(form).size(), 0);

    LocalDataStorage *cache = LocalDataStorage::instance();
    QSignalSpy changed(cache, &LocalDataStorage::dataChanged);
    cache->rootFolder(true);
    QTRY_VERIFY_WITH_TIMEOUT(changed.contains({ int(LocalDataStorage::RootFolder) }), 10000);
    controller.setStorageFolder(cache->rootFolder());
    const QString rootName = cache->rootFolder()->name();
    QCOMPARE(form.ui.folderNameLabel->text(), rootName);
    const int placedBefore = m_server.placedFiles().size();
    form.ui.startUploadButton->click();
    // Checked straight after the click: queueing the transfer and clearing the table happen within
    // it.
    QCOMPARE(transfersOf(form).size(), 1);
    QCOMPARE(form.ui.storageFilesTable->rowCount(), 0);

    // The folder stays chosen for the next upload.
    form.ui.storageFilesTable->addEntry(new SelectedFileModel(file(QStringLiteral("second.bin"), 4000)));
    QTRY_VERIFY_WITH_TIMEOUT(form.ui.startUploadButton->isEnabled(), 10000);
    form.ui.startUploadButton->click();
    QCOMPARE(form.ui.folderNameLabel->text(), rootName);
    const QList<AbstractTransferItem *> transfers = transfersOf(form);
    QCOMPARE(transfers.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(transfers.at(0)->isFinished() && transfers.at(1)->isFinished(), 30000);
    const QJsonArray placed = m_server.placedFiles();
    QCOMPARE(placed.size(), placedBefore + 2);
    // Starts at the earlier count to look at the new files only; with 3 placed before, these are
    // indexes 3 and 4.
    for (int i = placedBefore; i < placed.size(); ++i)
        QCOMPARE(placed.at(i).toObject().value(QStringLiteral("folder_name")).toString(), rootName);
    // Still the one box about the missing folder; the later presses opened none.
    QCOMPARE(answer.count(), 1);
}

// The form needs the application object this macro creates. The moc file is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestFormControllers)
#include "tst_formcontrollers.moc"
