/*
 * Drives the controller of a file table through real widgets and checks the texts, the buttons and
 * the requests for a check that result. Adding or removing entries makes the controller emit
 * checkStateWithAPI, which Form records in place of a server. The tests then give the answer
 * themselves by calling onSuccessfulAPIChecking() or onErrorAPIChecking(), so the action button
 * stays disabled until they do. Folders take an extra step, as they are prepared in the background
 * before a check is asked for.
 */
#include "app/formatting.h"
#include "core/records/filescollectioninfo.h"
#include "messageboxanswer.h"
#include "ui/controllers/filestablecontroller.h"
#include "ui/models/selectedfilemodel.h"
#include "ui/models/selectedfoldermodel.h"
#include "ui/views/selectedfiletablewidget.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using mirabold::core::records::FilesCollectionInfo;
using mirabold::ui::controllers::FilesTableController;
using mirabold::ui::models::SelectedFileModel;
using mirabold::ui::models::SelectedFolderModel;
using mirabold::ui::views::SelectedFileTableWidget;

namespace {

// One form's widgets, as the main window's form has them.
struct Form
{
    // The controller gets the addresses of the widgets beside it, and the lambda keeps the address
    // of the form, so a Form has to stay where it was built.
    explicit Form(const QString &verb)
        : controller(&table, &addFiles, &addFolder, &remove, &action, &warning, &status, &total,
                     QStringLiteral("Mirabold"), verb)
    {
        QObject::connect(&controller, &FilesTableController::checkStateWithAPI, &controller,
                         [this](FilesCollectionInfo *info) {
                             // The two numbers are copied when the signal arrives, so the tests do
                             // not depend on the collection afterwards.
                             checks.append({ info->totalSize(), info->count() });
                         });
    }

    SelectedFileTableWidget table;
    QPushButton addFiles, addFolder, remove, action;
    QLabel warning, status, total;
    // Declared after the widgets it points to: they are built before it and destroyed after it.
    FilesTableController controller;
    QList<QPair<qint64, int>> checks;
};

} // namespace

class TestFilesTableController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkingTexts_data();
    void checkingTexts();
    void answersOfTheCheck();
    void removingTheLastEntryClearsTheForm();
    void folderIsCheckedOnceReady();
    void folderThatCannotBePackedIsAnError();
    void buttonsWithNothingToDo();

private:
    QString file(const QString &name, qint64 size);

    QTemporaryDir m_dir;
};

void TestFilesTableController::initTestCase()
{
    // Sends Qt's standard locations to test directories, away from the user's own settings and
    // data.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

// The name may contain folders, as in "Album/0.jpg"; they are created first. The file is closed
// when f goes out of scope, so its full size is on disk when the caller uses the path.
QString TestFilesTableController::file(const QString &name, qint64 size)
{
    const QString path = m_dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(int(size), 'x'));
    return path;
}

void TestFilesTableController::checkingTexts_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QString>("text");
    QTest::newRow("one file to send") << "send" << QList<int> { 7 } << "Checking whether you can send this file...";
    QTest::newRow("files to upload") << "upload" << QList<int> { 1, 2, 3 }
                                     << "Checking whether you can upload these files...";
}

void TestFilesTableController::checkingTexts()
{
    QFETCH(QString, verb);
    QFETCH(QList<int>, sizes);
    Form form(verb);
    QList<mirabold::ui::models::AbstractSelectedEntryModel *> entries;
    qint64 sum = 0;
    for (int size : sizes) {
        entries.append(new SelectedFileModel(file(QStringLiteral("%1-%2.bin").arg(verb).arg(size), size)));
        sum += size;
    }
    // The entries go in with one call, which has to lead to one check for all of them and not one
    // for each.
    form.table.addEntries(entries);
    QTEST(form.status.text(), "text");
    QVERIFY(!form.status.isHidden());
    QVERIFY(form.warning.isHidden());
    QVERIFY(!form.action.isEnabled());
    QVERIFY(form.remove.isEnabled());
    QCOMPARE(form.checks.size(), 1);
    // For the sizes 1, 2 and 3 the check has to carry 6 bytes and 3 files.
    QCOMPARE(form.checks.at(0), qMakePair(sum, int(sizes.size())));
    QCOMPARE(form.total.text(),
             QStringLiteral("Total: %1 file(s), %2").arg(sizes.size()).arg(mirabold::formatSize(sum)));
}

void TestFilesTableController::answersOfTheCheck()
{
    Form form(QStringLiteral("send"));
    form.table.addEntry(new SelectedFileModel(file(QStringLiteral("answer.bin"), 5)));
    form.controller.onErrorAPIChecking(QStringLiteral("Sends of the plan used up"));
    QCOMPARE(form.status.text(), QStringLiteral("Sends of the plan used up"));
    QVERIFY(!form.warning.isHidden());
    QVERIFY(!form.action.isEnabled());
    QVERIFY(form.controller.isErrorShown());

    // An edit elsewhere in the form gives the user another try.
    form.controller.resetState();
    QVERIFY(form.status.isHidden() && form.warning.isHidden());
    QVERIFY(form.action.isEnabled());

    form.table.addEntry(new SelectedFileModel(file(QStringLiteral("answer2.bin"), 5)));
    // The earlier approval does not cover the added file, so the action is blocked until the next
    // answer.
    QVERIFY(!form.action.isEnabled());
    form.controller.onSuccessfulAPIChecking();
    QVERIFY(form.status.isHidden() && form.warning.isHidden());
    QVERIFY(form.action.isEnabled());
    QSignalSpy execute(&form.controller, &FilesTableController::executeAction);
    form.action.click();
    QCOMPARE(execute.count(), 1);
}

void TestFilesTableController::removingTheLastEntryClearsTheForm()
{
    Form form(QStringLiteral("send"));
    form.table.addEntry(new SelectedFileModel(file(QStringLiteral("last.bin"), 5)));
    form.controller.onSuccessfulAPIChecking();
    // The remove button acts on the selected row, so the click would remove nothing without this.
    form.table.selectRow(0);
    form.remove.click();
    QCOMPARE(form.table.rowCount(), 0);
    QVERIFY(form.status.isHidden() && form.warning.isHidden() && form.total.isHidden());
    QVERIFY(!form.action.isEnabled());
    QVERIFY(!form.remove.isEnabled());
}

void TestFilesTableController::folderIsCheckedOnceReady()
{
    for (int i = 0; i < 5; ++i)
        file(QStringLiteral("Album/%1.jpg").arg(i), 50000);
    Form form(QStringLiteral("upload"));
    auto *folder = new SelectedFolderModel(m_dir.filePath(QStringLiteral("Album")));
    form.table.addEntry(folder);
    // The folder counts as one entry, so the text speaks of one file although five lie inside.
    QCOMPARE(form.status.text(), QStringLiteral("Checking whether you can upload this file..."));
    // The size to be checked is not known until the folder is ready, so no check may go out yet.
    QCOMPARE(form.checks.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(form.checks.size(), 1, 20000);
    QCOMPARE(form.checks.at(0).first, folder->size());
    // Being ready is not enough: the check was sent, but no answer has been given in this test.
    QVERIFY(!form.action.isEnabled());
}

void TestFilesTableController::folderThatCannotBePackedIsAnError()
{
    Form form(QStringLiteral("send"));
    form.table.addEntry(new SelectedFileModel(file(QStringLiteral("fine.bin"), 5)));
    auto *folder = new SelectedFolderModel(m_dir.filePath(QStringLiteral("Missing")));
    form.table.addEntry(folder);
    QTRY_VERIFY_WITH_TIMEOUT(form.controller.isErrorShown(), 10000);
    // The user sees the reason given by the folder entry itself.
    QCOMPARE(form.status.text(), folder->failure());
    QVERIFY(!form.warning.isHidden());
    QVERIFY(!form.action.isEnabled());
    // Removing the row ends the error and the check goes on.
    QVERIFY(form.table.removeEntry(1));
    QVERIFY(!form.controller.isErrorShown());
    // One check came from adding the first file and one from removing the folder; the folder
    // itself caused none.
    QCOMPARE(form.checks.size(), 2);
}

void TestFilesTableController::buttonsWithNothingToDo()
{
    Form form(QStringLiteral("send"));
    MessageBoxAnswer answer;
    // A disabled button ignores click(), so both are enabled by hand to reach the handlers with an
    // empty table.
    form.action.setEnabled(true);
    form.action.click();
    form.remove.setEnabled(true);
    form.remove.click();
    // The order follows the clicks: first the action, then the removal. The verb "send" shows up
    // in the first text.
    QCOMPARE(answer.texts(),
             (QStringList { "No files to send...", "Nothing selected. Please click a row you want to select." }));
    QCOMPARE(answer.titles(), (QStringList { "Mirabold", "Mirabold" }));
}

QTEST_MAIN(TestFilesTableController)
#include "tst_filestablecontroller.moc"
