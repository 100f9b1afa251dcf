/*
 * Shows one transfer at a time: setTransfer ties the item's stateChanged to update(), and
 * paintEvent then reads the item afresh through TransferLook. Both slots change m_transfer and its
 * connection together. The widget does not show or hide itself here; it emits showMe and hideMe
 * and leaves that to whoever listens.
 */
#include "transferinfowidget.h"

#include "ui/models/abstracttransferitem.h"
#include "ui/views/transferlook.h"

#include <QPainter>

namespace mirabold::ui::views {

using models::AbstractTransferItem;

TransferInfoWidget::TransferInfoWidget(QWidget *parent)
    : QWidget(parent)
{ }

void TransferInfoWidget::setTransfer(AbstractTransferItem *item)
{
    if (!item)
        return;
    // Only the transfer shown repaints the panel.
    if (m_transfer)
        m_transfer->disconnect(this);
    m_transfer = item;
    // Setting the same item again does not connect it twice, as its old connection was dropped
    // above.
    connect(item, &AbstractTransferItem::stateChanged, this, qOverload<>(&QWidget::update));
    setCursor(Qt::PointingHandCursor);
    update();
    emit showMe();
}

void TransferInfoWidget::transferRemoved(AbstractTransferItem *item)
{
    if (!item || item != m_transfer)
        return;
    item->disconnect(this);
    m_transfer = nullptr;
    update();
    emit hideMe();
}

void TransferInfoWidget::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    if (m_transfer)
        emit clicked(m_transfer);
    setCursor(Qt::ArrowCursor);
    update();
}

void TransferInfoWidget::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // Null once the item is destroyed, even if transferRemoved was not called.
    AbstractTransferItem *item = m_transfer;
    if (!item)
        return;
    const int width = this->width();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::white);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.setRenderHint(QPainter::Antialiasing, false);

    const QPixmap kind = TransferLook::image(TransferLook::kindIconPath(item));
    if (!kind.isNull())
        painter.drawPixmap(QRect(QPoint(10, 18), QPoint(51, 59)), kind);

    painter.setPen(Qt::black);
    TransferLook::drawText(&painter, QRect(QPoint(62, 10), QPoint(width - 21, 41)),
                           TransferLook::text(item, TransferLook::RemainingWord::Remains));
    // For a width of 276 at 50 percent this is (276 - 76) * 50 / 100 = 100 pixels; at 100 percent
    // the fill covers x 64 to 263, inside the frame's 62 to 265.
    const int fillWidth = int(double(width - 76) * TransferLook::percent(item) / 100.0);
    TransferLook::drawBar(&painter, QRect(QPoint(62, 48), QPoint(width - 11, 65)), QRect(64, 50, fillWidth, 15),
                          TransferLook::barColor(item));
}

} // namespace mirabold::ui::views
