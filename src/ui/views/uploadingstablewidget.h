#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <QPoint>

namespace mirabold::ui::models {
class AbstractTransferItem;
class TransfersListModel;
} // namespace mirabold::ui::models

namespace mirabold::ui::views {

class TransferDelegate;

// The transfer list of the main window: one painted row per transfer of the
// list model, which this view owns, with the list-wide commands the rest of
// the client uses (add, remove, start or stop all, load and save). Clicks
// and mouse movements over a row go to the row delegate, which places icons
// and click areas from the row's own rectangle. The desktop session's
// request to save writes the list without stopping anything.
class UploadingsTableWidget final : public QListView
{
    Q_OBJECT

public:
    explicit UploadingsTableWidget(QWidget *parent = nullptr);
    ~UploadingsTableWidget() override;
    Q_DISABLE_COPY_MOVE(UploadingsTableWidget)

    models::TransfersListModel *transfersModel() const { return m_model; }
    TransferDelegate *transferDelegate() const { return m_delegate; }

    // Whether a transfer of the list was running when the list was saved.
    bool hasInterrupted() const;

public slots:
    void addTransfer(mirabold::ui::models::AbstractTransferItem *item);
    void removeTransfer(mirabold::ui::models::AbstractTransferItem *item);
    void removeAll();
    void startAll();
    void stopAll();
    // The number of transfers in the list afterwards.
    int loadState();
    void saveState();
    void handleClicked(const QModelIndex &index);

signals:
    void transferFinished();
    void totalProgressChanged(int progress, int count, qint64 speed);
    void itemRemoved(mirabold::ui::models::AbstractTransferItem *item);
    void noTransfers();
    // `mouse` in the viewport's coordinates.
    void itemClicked(const QModelIndex &index, const QPoint &mouse);
    void itemHover(const QPoint &mouse);

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void hoverAt(const QPoint &mouse);

    models::TransfersListModel *m_model;
    TransferDelegate *m_delegate;
    QPoint m_releasePosition;
    QPersistentModelIndex m_hoveredRow;
};

} // namespace mirabold::ui::views
