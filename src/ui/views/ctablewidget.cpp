/*
 * Shows grey hint text in empty table cells by writing it as the item's real text and remembering
 * it per item. A double click clears the hint and marks the item as edited; the change handler
 * then colours the result or puts the hint back, and a change of selection ends the edit. These
 * writes fire itemChanged themselves, so m_updating marks them for onItemChanged() to skip.
 */
#include "ctablewidget.h"

CTableWidget::CTableWidget(QWidget *parent)
    : QTableWidget(parent)
{
    connect(this, &QTableWidget::itemDoubleClicked, this, &CTableWidget::onItemDoubleClicked);
    connect(this, &QTableWidget::itemSelectionChanged, this, &CTableWidget::onItemSelectionChanged);
    connect(this, &QTableWidget::itemChanged, this, &CTableWidget::onItemChanged);
    // Items die with their rows; their placeholders must not outlive them.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row) {
            for (int column = 0; column < columnCount(); ++column) {
                QTableWidgetItem *cell = item(row, column);
                if (!cell)
                    continue;
                m_placeholders.remove(cell);
                if (cell == m_editedItem)
                    m_editedItem = nullptr;
            }
        }
    });
}

void CTableWidget::setItemWithPlaceholder(int row, int column, QTableWidgetItem *item, const QString &placeholder)
{
    // setItem() deletes the item it replaces, so the old pointer must leave the hash first; a
    // later item at the same address would inherit its hint.
    if (QTableWidgetItem *old = this->item(row, column)) {
        m_placeholders.remove(old);
        if (old == m_editedItem)
            m_editedItem = nullptr;
    }
    setItem(row, column, item);
    m_placeholders.insert(item, placeholder);
    if (item->text().isEmpty())
        showPlaceholder(item, placeholder);
}

void CTableWidget::showPlaceholder(QTableWidgetItem *item, const QString &placeholder)
{
    // Restores the earlier value rather than false, so a call made during an outer update does not
    // end that update's guard.
    const bool wasUpdating = m_updating;
    m_updating = true;
    item->setText(placeholder);
    item->setForeground(Qt::gray);
    m_updating = wasUpdating;
}

void CTableWidget::onItemDoubleClicked(QTableWidgetItem *aItem)
{
    if (!aItem || !m_placeholders.contains(aItem))
        return;
    m_editedItem = aItem;
    // Only the hint is cleared; text typed earlier stays for editing.
    if (aItem->text() == m_placeholders.value(aItem)) {
        m_updating = true;
        aItem->setText(QString());
        aItem->setForeground(Qt::black);
        m_updating = false;
    }
}

void CTableWidget::onItemChanged(QTableWidgetItem *aItem)
{
    if (m_updating || !aItem)
        return;
    // Changes made outside an edit leave the colours alone.
    if (!m_editedItem || !m_placeholders.contains(m_editedItem)) {
        m_editedItem = nullptr;
        return;
    }
    const QString placeholder = m_placeholders.value(m_editedItem);
    m_updating = true;
    if (aItem->text() == placeholder) {
        m_editedItem->setForeground(Qt::gray);
    } else if (aItem->text().isEmpty()) {
        aItem->setText(placeholder);
        m_editedItem->setForeground(Qt::gray);
    } else {
        aItem->setForeground(Qt::black);
    }
    m_updating = false;
}

void CTableWidget::onItemSelectionChanged()
{
    if (m_editedItem && m_placeholders.contains(m_editedItem) && m_editedItem->text().isEmpty())
        showPlaceholder(m_editedItem, m_placeholders.value(m_editedItem));
    m_editedItem = nullptr;
}
