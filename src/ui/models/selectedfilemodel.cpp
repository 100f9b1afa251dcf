/*
 * Takes a picked file's size once, on construction, and fills its table row from the stored
 * values.
 */
#include "selectedfilemodel.h"

#include "app/formatting.h"

#include <QFile>
#include <QTableWidget>

namespace mirabold::ui::models {

SelectedFileModel::SelectedFileModel(const QString &path)
    : AbstractSelectedEntryModel(path)
{
    // QFile gives 0 for a file that does not exist.
    setSize(QFile(path).size());
}

void SelectedFileModel::fillRow(QTableWidget *table)
{
    attachTo(table);
    addReadOnlyCell(table, 0, path(), Qt::AlignLeft);
    addReadOnlyCell(table, 1, formatSize(size()), Qt::AlignHCenter);
    addDescriptionCell(table);
}

} // namespace mirabold::ui::models
