/*
 * Keeps a list of entries in step with the rows of a three-column table: the entry at index n of
 * m_entries sits in row n. insertEntry() appends to both, removeEntry() takes from both and
 * renumbers what follows, and sorting empties the table and fills it again. The table owns the
 * entries it holds and deletes them unless told to keep them. Typed descriptions stay in the cells
 * until entries() copies them over. addEntries() and clearAll() announce a whole batch with one
 * modelChanged().
 */
#include "selectedfiletablewidget.h"

#include "app/logger.h"
#include "ui/models/abstractselectedentrymodel.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>

#include <algorithm>

namespace mirabold::ui::views {

namespace {

const QString messageTitle = QStringLiteral("Mirabold Qt Version");

QString kindOf(const models::AbstractSelectedEntryModel *entry)
{
    return entry->isFolder() ? QStringLiteral("Folder") : QStringLiteral("File");
}

} // namespace

SelectedFileTableWidget::SelectedFileTableWidget(QWidget *parent)
    : CTableWidget(parent)
{
    setColumnCount(3);
    setHorizontalHeaderLabels({ QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Description") });
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(entryRowHeight);
    setShowGrid(false);
    horizontalHeader()->setStyleSheet(QStringLiteral("height:18px;"));
    horizontalHeader()->setHighlightSections(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
            &SelectedFileTableWidget::onHeaderDoubleClicked);
    fitColumns();
}

SelectedFileTableWidget::~SelectedFileTableWidget()
{
    // Done while the table still has its cells, which go only in the base destructor.
    for (Entry *entry : qAsConst(m_entries))
        entry->detachRow();
    qDeleteAll(m_entries);
}

void SelectedFileTableWidget::fitColumns()
{
    int rowsHeight = horizontalHeader()->height();
    for (int row = 0; row < rowCount(); ++row)
        rowsHeight += rowHeight(row);
    // A vertical scroll bar takes its width from the name column.
    const int spare = rowsHeight > height() ? 19 : 3;
    setColumnWidth(1, 80);
    setColumnWidth(2, 250);
    // 330 is the sum of the two fixed columns, 80 and 250. A width of 600 leaves 267 for the name,
    // or 251 with a scroll bar; under 413, or 429 with one, it stays at 80.
    setColumnWidth(0, qMax(80, width() - 330 - spare));
}

void SelectedFileTableWidget::resizeEvent(QResizeEvent *event)
{
    CTableWidget::resizeEvent(event);
    fitColumns();
}

bool SelectedFileTableWidget::contains(const QString &path) const
{
    // Compares exactly, so paths differing only in case are two entries.
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&path](const Entry *e) { return e->path() == path; });
}

bool SelectedFileTableWidget::allReady() const
{
    // True for an empty table as well.
    return std::all_of(m_entries.cbegin(), m_entries.cend(), [](const Entry *e) { return e->isReady(); });
}

SelectedFileTableWidget::Entry *SelectedFileTableWidget::failedEntry() const
{
    for (Entry *entry : m_entries) {
        if (!entry->failure().isEmpty())
            return entry;
    }
    return nullptr;
}

bool SelectedFileTableWidget::insertEntry(Entry *entry, bool batch)
{
    if (!entry)
        return false;
    // A batch refuses silently instead of stopping at a message box for each item.
    if (contains(entry->path())) {
        if (!batch)
            QMessageBox::information(this, messageTitle, QStringLiteral("This item already added"), QMessageBox::Ok);
        return false;
    }
    Logger::instance()->info(QStringLiteral("%1 added: %2, Size: %3 bytes")
                                 .arg(kindOf(entry), entry->uploadPath(), QString::number(entry->size())));
    if (entry->size() == 0) {
        if (!batch)
            QMessageBox::information(this, messageTitle, QStringLiteral("You can not upload files with zero size"),
                                     QMessageBox::Ok);
        return false;
    }
    // The row count before the insertion is the new row's index and equals the entry's place in
    // m_entries.
    const int row = rowCount();
    entry->setRow(row);
    insertRow(row);
    entry->fillRow(this);
    setRowHeight(row, entryRowHeight);
    m_entries.append(entry);
    // Connected after fillRow(), so nothing the entry emits while filling its row is passed on.
    connect(entry, &Entry::itemChanged, this, &SelectedFileTableWidget::onItemChanged, Qt::UniqueConnection);
    return true;
}

void SelectedFileTableWidget::addEntry(Entry *entry, bool batch)
{
    if (!insertEntry(entry, batch))
        return;
    if (!batch)
        emit modelChanged();
    fitColumns();
}

void SelectedFileTableWidget::addEntries(const QList<Entry *> &list)
{
    for (Entry *entry : list) {
        // A refused entry is deleted, except when the table already holds that very object: a
        // pointer listed twice is taken the first time and refused as a duplicate the second.
        if (!insertEntry(entry, true) && entry && !m_entries.contains(entry))
            delete entry;
    }
    fitColumns();
    emit modelChanged();
}

bool SelectedFileTableWidget::removeEntry(int row, bool keepObject)
{
    if (row < 0 || row >= m_entries.size() || m_entries.at(row)->row() != row)
        return false;
    Entry *entry = m_entries.takeAt(row);
    Logger::instance()->info(QStringLiteral("%1 removed:%2").arg(kindOf(entry), entry->uploadPath()));
    entry->detachRow();
    disconnect(entry, nullptr, this, nullptr);
    if (!keepObject)
        delete entry;
    // Entries below move up by one: after removing row 1 of four, rows 2 and 3 become 1 and 2.
    for (Entry *other : qAsConst(m_entries)) {
        if (other->row() > row)
            other->setRow(other->row() - 1);
    }
    removeRow(row);
    emit modelChanged();
    return true;
}

bool SelectedFileTableWidget::removeSelected()
{
    const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
    if (ranges.isEmpty())
        return false;
    return removeEntry(ranges.first().topRow(), false);
}

void SelectedFileTableWidget::clearAll(bool keepObjects)
{
    QSignalBlocker blocker(this);
    // Each removal renumbers the rest, so the next entry is at row 0 again. The blocker holds back
    // the modelChanged() of each step.
    while (!m_entries.isEmpty())
        removeEntry(0, keepObjects);
    blocker.unblock();
    emit modelChanged();
}

QList<SelectedFileTableWidget::Entry *> SelectedFileTableWidget::entries()
{
    for (Entry *entry : qAsConst(m_entries)) {
        const QTableWidgetItem *cell = item(entry->row(), 2);
        // A folder still being packed has no description cell yet.
        if (!cell || cellWidget(entry->row(), 2) || !entry->failure().isEmpty())
            continue;
        const QString text = cell->text();
        // An empty cell or one still showing its placeholder yields a dash, which is also what the
        // sort by description then compares.
        entry->setDescription(text.isEmpty() || text == placeholderOf(cell) ? QStringLiteral("-") : text);
    }
    return m_entries;
}

void SelectedFileTableWidget::onItemChanged()
{
    emit modelChanged();
}

void SelectedFileTableWidget::onHeaderDoubleClicked(int index)
{
    // Descriptions typed so far go with their entries into the new rows.
    QList<Entry *> sorted = entries();
    // Keeps the objects, because sorted holds the table's only pointers to them until addEntries()
    // takes them back.
    clearAll(true);
    switch (index) {
    case 0:
        // Ties keep the order they had, so sorting by path and then by size leaves entries of
        // equal size in path order.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Entry *a, const Entry *b) { return a->path() < b->path(); });
        break;
    case 1:
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Entry *a, const Entry *b) { return a->size() < b->size(); });
        break;
    case 2:
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Entry *a, const Entry *b) { return a->description() < b->description(); });
        break;
    default:
        break;
    }
    addEntries(sorted);
}

} // namespace mirabold::ui::views
