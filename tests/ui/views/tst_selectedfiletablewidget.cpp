/*
 * Drives a real SelectedFileTableWidget through its public methods, using files written into a
 * temporary folder, and checks rows, cell contents, message boxes and modelChanged signals. The
 * file helper writes the input, the models wrap its paths, and the table takes the models as
 * entries. Data functions feed the refusal and base name tests; the others build their own table,
 * so no table state passes between tests. The temporary folder is shared by them all, which is why
 * the tests use distinct file names or subfolders. Folder tests also wait on the event loop,
 * because packing a folder finishes later than the call that adds it.
 */
#include "app/formatting.h"
#include "messageboxanswer.h"
#include "ui/models/selectedfilemodel.h"
#include "ui/models/selectedfoldermodel.h"
#include "ui/views/selectedfiletablewidget.h"

#include <QDir>
#include <QHeaderView>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using mirabold::ui::models::AbstractSelectedEntryModel;
using mirabold::ui::models::SelectedFileModel;
using mirabold::ui::models::SelectedFolderModel;
using mirabold::ui::views::SelectedFileTableWidget;

namespace {

// Compared with the cells in column 1: an entry added at row 0, 2 or 4 gets this background, one
// added at row 1 or 3 does not.
const QColor evenRow(237, 243, 254);
const QString placeholder = QStringLiteral("Click here to edit description");

} // namespace

class TestSelectedFileTableWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void descriptions();
    void rowsKeepTheirBackgroundsAndNumbers();
    void sortingTwiceGivesOneOrder();
    void folderIsPackedAndSurvivesASort();
    void folderThatCannotBePackedSaysWhy();
    void baseNames_data();
    void baseNames();

private:
    QString file(const QString &name, qint64 size);

    QTemporaryDir m_dir;
};

void TestSelectedFileTableWidget::initTestCase()
{
    // Test mode moves the standard writable locations to separate test directories, so a run
    // leaves the user's own application data alone.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
}

// Writes size bytes under the temporary folder and returns the full path, or an empty string if
// the file can't be opened or is written short. The parent path is made first, so a name such as
// "s/b.txt" works. Writing the same name again truncates the file and gives the same path, which
// is how the duplicate rows get two models for one file.
QString TestSelectedFileTableWidget::file(const QString &name, qint64 size)
{
    const QString path = m_dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(int(size), 'x')) != size)
        return QString();
    return path;
}

void TestSelectedFileTableWidget::refusals_data()
{
    QTest::addColumn<QStringList>("names"); // "name:size"; the same name twice is a duplicate
    QTest::addColumn<bool>("batch");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("changes");
    const QString duplicate = QStringLiteral("This item already added");
    const QString empty = QStringLiteral("You can not upload files with zero size");
    // The second a.txt is refused with a message and sends no signal, so one row and one change
    // remain.
    QTest::newRow("one by one, duplicate")
        << QStringList { "a.txt:3", "a.txt:3" } << false << 1 << QStringList { duplicate } << 1;
    QTest::newRow("one by one, empty") << QStringList { "e.txt:0", "b.txt:2" } << false << 1 << QStringList { empty }
                                       << 1;
    // Of four names the repeated a.txt and the empty e.txt drop out, leaving two rows. The whole
    // batch counts as one change, and no message is shown.
    QTest::newRow("batch skips silently")
        << QStringList { "a.txt:3", "a.txt:3", "e.txt:0", "b.txt:2" } << true << 2 << QStringList() << 1;
}

void TestSelectedFileTableWidget::refusals()
{
    QFETCH(QStringList, names);
    QFETCH(bool, batch);
    SelectedFileTableWidget table;
    // The spy and the message box helper must exist before the first entry goes in, or they would
    // miss what adding it causes.
    QSignalSpy changed(&table, &SelectedFileTableWidget::modelChanged);
    MessageBoxAnswer answer;
    QList<AbstractSelectedEntryModel *> entries;
    for (const QString &name : names) {
        const QStringList parts = name.split(QLatin1Char(':'));
        entries.append(new SelectedFileModel(file(parts.at(0), parts.at(1).toLongLong())));
    }
    if (batch) {
        table.addEntries(entries); // takes them all: refused ones are deleted
    } else {
        for (AbstractSelectedEntryModel *entry : entries) {
            table.addEntry(entry);
            // A single entry that is refused stays with the caller, so it is deleted here. The
            // test is by pointer: the second a.txt has the same path as an accepted entry but is
            // still not in the list.
            if (!table.entries().contains(entry))
                delete entry;
        }
    }
    QTEST(table.rowCount(), "rows");
    QTEST(answer.texts(), "messages");
    QTEST(int(changed.count()), "changes");
    for (const QString &title : answer.titles())
        QCOMPARE(title, QStringLiteral("Mirabold Qt Version"));
}

// Column 2 holds the description. The grey placeholder is only what the cell shows; the entry
// itself reports "-" until something is typed.
void TestSelectedFileTableWidget::descriptions()
{
    SelectedFileTableWidget table;
    table.addEntries({ new SelectedFileModel(file(QStringLiteral("d1.txt"), 1)),
                       new SelectedFileModel(file(QStringLiteral("d2.txt"), 1)),
                       new SelectedFileModel(file(QStringLiteral("d3.txt"), 1)) });
    QCOMPARE(table.item(0, 2)->text(), placeholder);
    QCOMPARE(table.item(0, 2)->foreground().color(), QColor(Qt::gray));

    // Typed text; a cell the user opened and left empty shows the placeholder again.
    table.onItemDoubleClicked(table.item(1, 2));
    QCOMPARE(table.item(1, 2)->text(), QString());
    table.item(1, 2)->setText(QStringLiteral("holiday"));
    table.onItemDoubleClicked(table.item(2, 2));
    QCOMPARE(table.item(2, 2)->text(), QString());
    // Moving to another row is what ends the editing of the empty cell and brings the placeholder
    // back.
    table.selectRow(0);
    QCOMPARE(table.item(2, 2)->text(), placeholder);

    const QList<AbstractSelectedEntryModel *> entries = table.entries();
    QCOMPARE(entries.at(0)->description(), QStringLiteral("-"));
    QCOMPARE(entries.at(1)->description(), QStringLiteral("holiday"));
    QCOMPARE(table.item(1, 2)->foreground().color(), QColor(Qt::black));
    QCOMPARE(entries.at(2)->description(), QStringLiteral("-"));
}

// Numbers follow the current position, while backgrounds stay with the items as they were first
// made.
void TestSelectedFileTableWidget::rowsKeepTheirBackgroundsAndNumbers()
{
    SelectedFileTableWidget table;
    QList<AbstractSelectedEntryModel *> added;
    for (int i = 0; i < 5; ++i)
        added.append(new SelectedFileModel(file(QStringLiteral("r%1.txt").arg(i), i + 1)));
    table.addEntries(added);
    for (int row = 0; row < 5; ++row)
        QCOMPARE(table.item(row, 1)->background().color() == evenRow, row % 2 == 0);

    QVERIFY(table.removeEntry(0));
    // Only four rows are left, so row 7 is out of range and the call reports false.
    QVERIFY(!table.removeEntry(7));
    const QList<AbstractSelectedEntryModel *> entries = table.entries();
    QCOMPARE(entries.size(), 4);
    // With r0.txt gone, row 0 holds r1.txt and row 3 holds r4.txt, hence row + 1 in the name.
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(entries.at(row)->row(), row);
        QVERIFY(entries.at(row)->path().endsWith(QStringLiteral("r%1.txt").arg(row + 1)));
        // Made on odd rows 1, 3 and even rows 2, 4: they keep what they got.
        QCOMPARE(table.item(row, 1)->background().color() == evenRow, row % 2 == 1);
    }
}

void TestSelectedFileTableWidget::sortingTwiceGivesOneOrder()
{
    SelectedFileTableWidget table;
    table.addEntries({ new SelectedFileModel(file(QStringLiteral("s/b.txt"), 5)),
                       new SelectedFileModel(file(QStringLiteral("s/c.txt"), 2)),
                       new SelectedFileModel(file(QStringLiteral("s/a.txt"), 5)) });
    // The description is typed for b.txt at row 0 and has to travel with that entry through each
    // sort.
    table.onItemDoubleClicked(table.item(0, 2));
    table.item(0, 2)->setText(QStringLiteral("kept"));
    QSignalSpy changed(&table, &SelectedFileTableWidget::modelChanged);

    auto names = [&table] {
        QStringList list;
        for (const AbstractSelectedEntryModel *entry : table.entries())
            list.append(entry->path().section(QLatin1Char('/'), -1) + QLatin1Char('=') + entry->description());
        return list;
    };
    // By size, c.txt (2) comes before b.txt and a.txt (5 each). The two equal ones keep their
    // earlier order, b before a. The same header again gives the same list, so a repeat does not
    // reverse the direction.
    table.onHeaderDoubleClicked(1);
    const QStringList first = names();
    QCOMPARE(first, (QStringList { "c.txt=-", "b.txt=kept", "a.txt=-" }));
    table.onHeaderDoubleClicked(1);
    QCOMPARE(names(), first);
    table.onHeaderDoubleClicked(0);
    QCOMPARE(names(), (QStringList { "a.txt=-", "b.txt=kept", "c.txt=-" }));
    QVERIFY(changed.count() >= 3);
}

void TestSelectedFileTableWidget::folderIsPackedAndSurvivesASort()
{
    // Forty files of 200000 bytes make 8000000 bytes to pack. The checks right after adding need
    // the packing to be still under way.
    for (int i = 0; i < 40; ++i)
        QVERIFY(!file(QStringLiteral("Pictures/p%1.bin").arg(i), 200000).isEmpty());
    QVERIFY(!file(QStringLiteral("z.txt"), 1).isEmpty());
    SelectedFileTableWidget table;
    // The path ends in a slash, yet the archive name must still come from the last folder, giving
    // Pictures_directory.zip.
    auto *folder = new SelectedFolderModel(m_dir.filePath(QStringLiteral("Pictures")) + QLatin1Char('/'));
    table.addEntry(new SelectedFileModel(m_dir.filePath(QStringLiteral("z.txt"))));
    table.addEntry(folder);
    QCOMPARE(table.item(1, 0)->text(), folder->path() + QStringLiteral(" (Directory)"));
    QVERIFY(!table.allReady());
    // While packing runs, a progress bar takes the place of the description cell; it has to be
    // gone once the folder is ready.
    QVERIFY(qobject_cast<QProgressBar *>(table.cellWidget(1, 2)));

    // Sorting while it packs keeps its compression going in its new row.
    table.onHeaderDoubleClicked(0);
    // "Pictures/" sorts before "z.txt", so the folder moves from row 1 to row 0, and the later
    // checks look there.
    QCOMPARE(table.entries().indexOf(folder), 0);
    QTRY_VERIFY_WITH_TIMEOUT(folder->isReady(), 30000);
    const QString archive = folder->uploadPath();
    QVERIFY(archive.endsWith(QStringLiteral("Pictures_directory.zip")));
    QVERIFY(QFileInfo::exists(archive));
    // Once packed, the entry's size is that of the archive, not of the 8000000 bytes that went in.
    QCOMPARE(folder->size(), QFileInfo(archive).size());
    QVERIFY(!table.cellWidget(0, 2));
    QCOMPARE(table.item(0, 2)->text(), placeholder);
    QCOMPARE(table.item(0, 1)->text(), mirabold::formatSize(folder->size()));

    // A sort after packing shows the same archive; nothing is packed again.
    table.onHeaderDoubleClicked(1);
    QCOMPARE(folder->uploadPath(), archive);
    QVERIFY(table.allReady());
    QVERIFY(!QFileInfo::exists(QFileInfo(archive).path() + QStringLiteral("/Pictures_directory_1.zip")));

    // Taken over by a transfer, the archive outlives the entry; otherwise it goes with it.
    folder->releaseUploadFile();
    table.clearAll(false);
    QVERIFY(QFileInfo::exists(archive));
    // The released archive no longer goes with its entry, so the test has to remove it.
    QFile::remove(archive);
}

void TestSelectedFileTableWidget::folderThatCannotBePackedSaysWhy()
{
    SelectedFileTableWidget table;
    // No folder of this name is ever created, so packing must fail. The reason then fills the
    // description cell in red, and the entry never counts as ready.
    auto *folder = new SelectedFolderModel(m_dir.filePath(QStringLiteral("Gone")));
    QSignalSpy changed(&table, &SelectedFileTableWidget::modelChanged);
    table.addEntry(folder);
    QTRY_VERIFY_WITH_TIMEOUT(!folder->failure().isEmpty(), 10000);
    QVERIFY(!folder->isReady());
    QVERIFY(!table.allReady());
    QCOMPARE(table.failedEntry(), folder);
    QCOMPARE(table.item(0, 2)->text(), folder->failure());
    QCOMPARE(table.item(0, 2)->foreground().color(), QColor(232, 0, 25));
    QVERIFY(folder->failure().contains(QStringLiteral("Gone")));
    QCOMPARE(changed.count(), 2); // added, then failed
}

// Only the last dot of the file name splits off a suffix, so "a.tar.gz" gives "a.tar". A name
// without a dot gives an empty base name rather than the whole name.
void TestSelectedFileTableWidget::baseNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("baseName");
    QTest::newRow("no dot") << "/home/ann/README"
                            << "";
    QTest::newRow("two suffixes") << "/home/ann/a.tar.gz"
                                  << "a.tar";
    QTest::newRow("spaces stay") << "/home/ann/my report.pdf"
                                 << "my report";
    // The dot belongs to the folder, so it must not be taken for the start of a suffix.
    QTest::newRow("dotted folder") << "/home/ann.b/notes"
                                   << "";
}

void TestSelectedFileTableWidget::baseNames()
{
    QFETCH(QString, path);
    QTEST(SelectedFileModel(path).baseName(), "baseName");
}

// Supplies main with an application object, which widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestSelectedFileTableWidget)
#include "tst_selectedfiletablewidget.moc"
