#pragma once

#include "ui/views/ctablewidget.h"

#include <QList>

namespace mirabold::ui::models {
class AbstractSelectedEntryModel;
}

namespace mirabold::ui::views {

// The table of files and folders picked for a send or an upload. It owns
// the entries it holds (one per row, in row order), refuses duplicates and
// empty files, lets the user type a description per row, sorts ascending by
// a column on a header double-click (stable, so sorting twice gives the same
// order), and reports every change of its content through modelChanged().
class SelectedFileTableWidget final : public CTableWidget
{
    Q_OBJECT

public:
    using Entry = models::AbstractSelectedEntryModel;

    explicit SelectedFileTableWidget(QWidget *parent = nullptr);
    ~SelectedFileTableWidget() override;
    Q_DISABLE_COPY_MOVE(SelectedFileTableWidget)

    // A refused entry stays the caller's. In batch mode refusals are silent
    // and modelChanged() is left to the caller.
    void addEntry(Entry *entry, bool batch = false);
    // Adds in order, skipping duplicates and empty files silently (those
    // entries are deleted, as every caller would discard them), then reports
    // one change.
    void addEntries(const QList<Entry *> &list);
    bool removeEntry(int row, bool keepObject = false);
    bool removeSelected();
    void clearAll(bool keepObjects);

    // The entries in row order, with their descriptions read from the rows
    // ("-" for a row whose description was left empty).
    QList<Entry *> entries();
    bool allReady() const;
    bool contains(const QString &path) const;
    // The first entry that can never become ready (a folder that could not
    // be packed), or null.
    Entry *failedEntry() const;

    static constexpr int entryRowHeight = 18;

signals:
    void modelChanged();

public slots:
    void fitColumns();
    void onItemChanged();
    void onHeaderDoubleClicked(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool insertEntry(Entry *entry, bool batch);

    QList<Entry *> m_entries;
};

} // namespace mirabold::ui::views
