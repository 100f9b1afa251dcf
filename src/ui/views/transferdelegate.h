#pragma once

#include <QItemDelegate>
#include <QPoint>

namespace mirabold::ui::models {
class AbstractTransferItem;
}

namespace mirabold::ui::views {

class UploadingsTableWidget;

// Paints one transfer of the list as a rounded panel: the kind icon, two
// lines of text, a progress bar and up to three action icons at the right
// (start, pause or retry; details; cancel) that show a hover image and act
// on clicks. Icons and click areas are both placed from the row's own
// rectangle, and the mouse is taken in the viewport's coordinates, so what
// is drawn is what is hit, with or without a frame or a scroll bar.
class TransferDelegate final : public QItemDelegate
{
    Q_OBJECT

public:
    explicit TransferDelegate(UploadingsTableWidget *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    QPoint mousePosition() const { return m_mouse; }

    static constexpr int rowHeight = 82;

public slots:
    // `mouse` in the viewport's coordinates, inside the index's row.
    void handleClicked(const QModelIndex &index, const QPoint &mouse);
    void handleMouseOn(const QPoint &mouse);

private:
    static models::AbstractTransferItem *transferAt(const QModelIndex &index);
    void act(models::AbstractTransferItem *item);
    void showDetails(models::AbstractTransferItem *item);
    void cancel(models::AbstractTransferItem *item);

    UploadingsTableWidget *m_view;
    QPoint m_mouse;
};

} // namespace mirabold::ui::views
