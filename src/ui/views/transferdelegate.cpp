/*
 * Paints and operates the rows of a transfer list without a widget per row. The model's index
 * yields a transfer pointer, RowGeometry turns the row's rectangle into the places of its parts,
 * and both paint() and handleClicked() use those places. handleMouseOn() only records the mouse
 * position for the next paint and requests no repaint itself. A click leads to act(),
 * showDetails() or cancel(); the last two can run nested event loops, during which the view, this
 * delegate or the transfer may go away.
 */
#include "transferdelegate.h"

#include "ui/models/abstracttransferitem.h"
#include "ui/models/transferslistmodel.h"
#include "ui/views/transferdetailsdialog.h"
#include "ui/views/transferlook.h"
#include "ui/views/uploadingstablewidget.h"

#include <QMessageBox>
#include <QPainter>
#include <QPointer>

namespace mirabold::ui::views {

using models::AbstractTransferItem;

namespace {

// The places of a row's parts, from the row's rectangle (left L, top T,
// width W): everything is measured from its left edge and its top.
struct RowGeometry
{
    explicit RowGeometry(const QRect &row)
        : left(row.left())
        , top(row.top())
        , width(row.width())
    { }

    // Both corners belong to the rectangle, so at(10, 18, 51, 59) is 42 by 42 pixels. Offsets such
    // as width - 28 tie a part to the row's right edge.
    QRect at(int x1, int y1, int x2, int y2) const
    {
        return QRect(QPoint(left + x1, top + y1), QPoint(left + x2, top + y2));
    }

    QRect kindIcon() const { return at(10, 18, 51, 59); }
    QRect text() const { return at(62, 10, width - 85, 45); }
    QRect barFrame() const { return at(62, 52, width - 11, 69); }
    QRect barFill(int percent) const
    {
        // The fraction of a pixel is cut off. In a 475-pixel row the full bar is 400 wide, so 50
        // percent gives 200; at 100 percent the fill ends at width - 12, one pixel inside the
        // frame's right edge.
        const int fillWidth = int(double(width - 75) * percent / 100.0);
        return QRect(left + 64, top + 54, fillWidth, 15);
    }
    QRect action() const { return at(width - 74, 10, width - 57, 27); }
    QRect details() const { return at(width - 51, 10, width - 34, 27); }
    QRect cancel() const { return at(width - 28, 10, width - 11, 27); }

    int left;
    int top;
    int width;
};

QString hovered(const QString &name, bool over)
{
    return QStringLiteral(":/actions/images/%1%2.png").arg(name, over ? QStringLiteral("_over") : QString());
}

} // namespace

TransferDelegate::TransferDelegate(UploadingsTableWidget *view)
    : QItemDelegate(view)
    , m_view(view)
{ }

AbstractTransferItem *TransferDelegate::transferAt(const QModelIndex &index)
{
    // An invalid value becomes null, which paint() and handleClicked() take as nothing to draw or
    // click. The transfer is only borrowed here.
    const QVariant address = index.data(Qt::DisplayRole);
    if (!address.isValid())
        return nullptr;
    // The list model hands the transfer over as its address.
    return reinterpret_cast<AbstractTransferItem *>( // NOLINT(performance-no-int-to-ptr)
        quintptr(address.value<quint64>()));
}

QSize TransferDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(0, rowHeight);
}

void TransferDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    AbstractTransferItem *item = transferAt(index);
    if (!item)
        return;
    const RowGeometry row(option.rect);
    const bool preparing = item->stage() == AbstractTransferItem::Preparing;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::white);
    painter->setBrush(option.state & QStyle::State_Selected ? QColor(200, 200, 255) : QColor(240, 240, 240));
    // Stroked on the row's own edge pixels, so that nothing spills into the next row.
    painter->drawRoundedRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter->setRenderHint(QPainter::Antialiasing, false);

    const QPixmap kind = TransferLook::image(TransferLook::kindIconPath(item));
    if (!kind.isNull())
        painter->drawPixmap(row.kindIcon(), kind);

    painter->setPen(Qt::black);
    TransferLook::drawText(painter, row.text(), TransferLook::text(item, TransferLook::RemainingWord::TimeRemaining));
    TransferLook::drawBar(painter, row.barFrame(), row.barFill(TransferLook::percent(item)),
                          TransferLook::barColor(item));

    if (!preparing) {
        // The order of these tests must match act(): an error wins over running, so the icon shown
        // is the action a click performs.
        if (!item->isFinished()) {
            const QString name = item->hasError() ? QStringLiteral("reload")
                : item->isRunning()               ? QStringLiteral("pause")
                                                  : QStringLiteral("play");
            painter->drawPixmap(row.action(), TransferLook::image(hovered(name, row.action().contains(m_mouse))));
        }
        painter->drawPixmap(row.details(),
                            TransferLook::image(hovered(QStringLiteral("info"), row.details().contains(m_mouse))));
    }
    painter->drawPixmap(row.cancel(),
                        TransferLook::image(hovered(QStringLiteral("cancel"), row.cancel().contains(m_mouse))));
    painter->restore();
}

void TransferDelegate::handleMouseOn(const QPoint &mouse)
{
    m_mouse = mouse;
}

void TransferDelegate::handleClicked(const QModelIndex &index, const QPoint &mouse)
{
    AbstractTransferItem *item = transferAt(index);
    if (!item)
        return;
    const RowGeometry row(m_view->visualRect(index));
    // While a transfer is preparing these two icons are not drawn, so their areas must not react;
    // cancel stays available at every stage.
    if (item->stage() != AbstractTransferItem::Preparing) {
        if (row.action().contains(mouse)) {
            act(item);
            return;
        }
        if (row.details().contains(mouse)) {
            showDetails(item);
            return;
        }
    }
    if (row.cancel().contains(mouse))
        cancel(item);
}

void TransferDelegate::act(AbstractTransferItem *item)
{
    // No icon is drawn for a finished transfer.
    if (item->isFinished())
        return;
    if (item->hasError()) {
        item->stop();
        item->start();
    } else if (item->isRunning()) {
        // On hold, so that the stall watchdog does not start it again.
        item->stop();
        item->setOnHold(true);
    } else {
        // Lifts the hold that a pause left, otherwise the transfer would be started while still
        // marked as on hold.
        item->setOnHold(false);
        item->start();
    }
}

void TransferDelegate::showDetails(AbstractTransferItem *item)
{
    // The window may go while the dialog runs (the client quits).
    QPointer<TransferDetailsDialog> dialog = new TransferDetailsDialog(m_view->parentWidget(), item);
    // exec() runs its own event loop. If the parent is destroyed meanwhile, it deletes the dialog,
    // the QPointer turns null and the delete below does nothing.
    dialog->exec();
    delete dialog;
}

void TransferDelegate::cancel(AbstractTransferItem *item)
{
    // A finished transfer has nothing left to interrupt, so it leaves the list without a question.
    if (item->isFinished()) {
        m_view->removeTransfer(item);
        return;
    }
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Question"),
                                                QStringLiteral("Are you sure to cancel this transfer?"),
                                                QMessageBox::Yes | QMessageBox::No, m_view->parentWidget());
    box->setWindowModality(Qt::WindowModal);
    // A local copy, because the view owns this delegate: if the view is destroyed during exec(),
    // m_view can no longer be read, whereas this pointer turns null. The item is looked up by
    // address afterwards, without being read.
    const QPointer<UploadingsTableWidget> view = m_view;
    const int answer = box->exec();
    delete box;
    // The list may have changed while the question was open.
    if (answer == QMessageBox::Yes && view && view->transfersModel()->items().contains(item))
        view->removeTransfer(item);
}

} // namespace mirabold::ui::views
