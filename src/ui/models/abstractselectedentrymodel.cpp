/*
 * Holds what is common to the entries of a file table: the picked path, the path to upload, and
 * the digests if they are known early. Derived entries call the cell helpers to fill the row given
 * by setRow, and makeTransferFile later turns the entry into the record a transfer works with.
 */
#include "abstractselectedentrymodel.h"

#include "core/records/transferfile.h"

#include "ui/views/ctablewidget.h"

#include <QTableWidget>

namespace mirabold::ui::models {

const QString AbstractSelectedEntryModel::descriptionPlaceholder = QStringLiteral("Click here to edit description");

namespace {

const QColor evenRowBackground(237, 243, 254);

} // namespace

AbstractSelectedEntryModel::AbstractSelectedEntryModel(const QString &path)
    : m_path(path)
    , m_uploadPath(path)
{ }

AbstractSelectedEntryModel::~AbstractSelectedEntryModel() = default;

QString AbstractSelectedEntryModel::baseName() const
{
    // Taken from the picked path, not the upload path. "/home/a/report.tar.gz" gives "report.tar",
    // while "README" and ".profile" both give an empty name.
    const QString name = m_path.section(QLatin1Char('/'), -1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.left(dot);
}

void AbstractSelectedEntryModel::paintRowBackground(QTableWidget *table, int column) const
{
    // Rows count from 0, so the first row is tinted, then the third.
    if (m_row % 2 != 0)
        return;
    if (QTableWidgetItem *cell = table->item(m_row, column))
        cell->setBackground(evenRowBackground);
}

void AbstractSelectedEntryModel::addReadOnlyCell(QTableWidget *table, int column, const QString &text,
                                                 Qt::Alignment alignment)
{
    auto *cell = new QTableWidgetItem(text);
    cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
    cell->setTextAlignment(int(alignment | Qt::AlignVCenter));
    // The table takes ownership of the cell and deletes the one it replaces. The background is
    // painted afterwards because paintRowBackground looks the cell up in the table.
    table->setItem(m_row, column, cell);
    paintRowBackground(table, column);
}

void AbstractSelectedEntryModel::addDescriptionCell(QTableWidget *table)
{
    // A description typed before the row was refilled (a sort) stays.
    const QString text = m_description == QLatin1String("-") ? QString() : m_description;
    auto *cell = new QTableWidgetItem(text);
    if (auto *placeholders = qobject_cast<CTableWidget *>(table))
        placeholders->setItemWithPlaceholder(m_row, 2, cell, descriptionPlaceholder);
    else
        table->setItem(m_row, 2, cell);
    paintRowBackground(table, 2);
}

// The chunk size is stored with the chunk digests because they only hold for chunks of that size.
void AbstractSelectedEntryModel::setUploadDigests(const QString &md5, qint64 chunkSize, const QByteArray &chunkDigests)
{
    m_uploadMd5 = md5;
    m_digestChunkSize = chunkSize;
    m_chunkDigests = chunkDigests;
}

core::records::TransferFile *AbstractSelectedEntryModel::makeTransferFile() const
{
    // The caller owns the new record.
    auto *file = new core::records::TransferFile(m_uploadPath, m_description);
    file->setUploadName(baseName());
    if (!m_uploadMd5.isEmpty()) {
        file->setMd5(m_uploadMd5);
        file->setChunkDigests(m_digestChunkSize, m_chunkDigests);
    }
    return file;
}

} // namespace mirabold::ui::models
