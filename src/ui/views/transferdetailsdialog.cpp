/*
 * Lists the files of one transfer and keeps their progress current while the dialog is open. The
 * constructor sets up the columns, fills one row per file and then starts a timer; each tick
 * rewrites only the progress cells. Table row n stands for file n of the transfer's list, and both
 * fillTable() and updateTableData() rely on that order. Without a transfer the dialog still opens,
 * with an empty table.
 */
#include "transferdetailsdialog.h"

#include "app/formatting.h"
#include "core/records/transferfile.h"
#include "ui/models/abstracttransferitem.h"
#include "ui_transferdetailsdialog.h"

#include <QHeaderView>
#include <QTableWidgetItem>
#include <QTimer>

namespace mirabold::ui::views {

using core::records::TransferFile;
using models::AbstractTransferItem;

namespace {

// Unscoped, so that the values serve directly as column indexes. ColumnCount stays last and must
// match the header labels and the cells built in fillTable().
enum Column { NameColumn, SizeColumn, DescriptionColumn, ProgressColumn, ColumnCount };

constexpr int rowHeight = 18;

QString progressText(const TransferFile *file)
{
    // One decimal, so 42.26 becomes "42.3%".
    return QString::number(file->progressPercent(), 'f', 1) + QLatin1Char('%');
}

} // namespace

TransferDetailsDialog::TransferDetailsDialog(QWidget *parent, AbstractTransferItem *item)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TransferDetailsDialog>())
    , m_item(item)
    , m_refreshTimer(new QTimer(this))
{
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    if (item) {
        m_ui->transferTypeLabel->setText(item->transferType() == AbstractTransferItem::MailTransfer
                                             ? QStringLiteral("Transfer to email")
                                             : QStringLiteral("Transfer to storage"));
        m_ui->totalSizeLabel->setText(formatSize(item->totalSize()));
    }

    QTableWidget *table = m_ui->detailsTableWidget;
    table->setColumnCount(ColumnCount);
    table->setHorizontalHeaderLabels(
        { QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Description"), QStringLiteral("Progress") });
    // The other columns take 285 pixels and 28 more are left free: a 613-pixel dialog gives the
    // name 300.
    table->setColumnWidth(NameColumn, width() - 313);
    table->setColumnWidth(SizeColumn, 100);
    table->setColumnWidth(DescriptionColumn, 100);
    table->setColumnWidth(ProgressColumn, 85);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    // The minimum is set first, as it is the smallest height the header allows a row.
    table->verticalHeader()->setMinimumSectionSize(rowHeight);
    table->verticalHeader()->setDefaultSectionSize(rowHeight);
    table->setShowGrid(false);
    table->horizontalHeader()->setStyleSheet(QStringLiteral("height:18px;"));
    fillTable();

    connect(m_refreshTimer, &QTimer::timeout, this, &TransferDetailsDialog::updateTableData);
    m_refreshTimer->start(refreshInterval);
}

TransferDetailsDialog::~TransferDetailsDialog() = default;

void TransferDetailsDialog::fillTable()
{
    if (!m_item)
        return;
    QTableWidget *table = m_ui->detailsTableWidget;
    const QColor stripe(237, 243, 254);
    const QList<TransferFile *> files = m_item->files();
    for (const TransferFile *file : files) {
        // Rows are appended, so a second call would list every file again.
        const int row = table->rowCount();
        table->insertRow(row);
        table->setRowHeight(row, rowHeight);
        const QStringList cells { file->fileName(), formatSize(file->size()), file->description(), progressText(file) };
        for (int column = 0; column < ColumnCount; ++column) {
            auto *cell = new QTableWidgetItem(cells.at(column));
            cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
            if (row % 2 == 0)
                cell->setBackground(stripe);
            // The table takes ownership of the cell.
            table->setItem(row, column, cell);
        }
    }
}

void TransferDetailsDialog::updateTableData()
{
    if (!m_item)
        return;
    QTableWidget *table = m_ui->detailsTableWidget;
    const QList<TransferFile *> files = m_item->files();
    // Both counts bound the loop: files added since the fill get no row, and rows beyond a
    // shortened list keep their last text.
    for (int row = 0; row < files.size() && row < table->rowCount(); ++row) {
        if (QTableWidgetItem *cell = table->item(row, ProgressColumn))
            cell->setText(progressText(files.at(row)));
    }
}

void TransferDetailsDialog::on_okButton_clicked()
{
    accept();
}

} // namespace mirabold::ui::views
