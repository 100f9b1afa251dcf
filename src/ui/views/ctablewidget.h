#pragma once

#include <QHash>
#include <QString>
#include <QTableWidget>

// A table whose editable cells can show a grey placeholder text while they
// are empty; the placeholder goes away when the user starts editing the
// cell and comes back when the cell is left empty.
class CTableWidget : public QTableWidget
{
    Q_OBJECT

public:
    explicit CTableWidget(QWidget *parent = nullptr);

    // Takes the item into the cell and shows the placeholder while its text is empty.
    void setItemWithPlaceholder(int row, int column, QTableWidgetItem *item, const QString &placeholder);
    // The cell's placeholder, empty when it has none.
    QString placeholderOf(const QTableWidgetItem *item) const { return m_placeholders.value(item); }

public slots:
    void onItemDoubleClicked(QTableWidgetItem *aItem);
    void onItemSelectionChanged();
    void onItemChanged(QTableWidgetItem *aItem);

private:
    void showPlaceholder(QTableWidgetItem *item, const QString &placeholder);

    QHash<const QTableWidgetItem *, QString> m_placeholders;
    QTableWidgetItem *m_editedItem = nullptr;
    bool m_updating = false;
};
