#pragma once

#include "ui/models/abstracttransferitem.h"

#include <QPointer>
#include <QWidget>

namespace mirabold::ui::views {

// The transfer started last, or the one picked in the list, as one panel
// like a row of the list (without its action icons). A click on it asks
// for the transfer list; it empties when its transfer leaves the list.
class TransferInfoWidget final : public QWidget
{
    Q_OBJECT

public:
    explicit TransferInfoWidget(QWidget *parent = nullptr);

    models::AbstractTransferItem *transfer() const { return m_transfer; }

public slots:
    void setTransfer(mirabold::ui::models::AbstractTransferItem *item);
    void transferRemoved(mirabold::ui::models::AbstractTransferItem *item);

signals:
    void clicked(mirabold::ui::models::AbstractTransferItem *item);
    void showMe();
    void hideMe();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    // Transfers live as long as the list model; the panel may outlive it.
    QPointer<models::AbstractTransferItem> m_transfer;
};

} // namespace mirabold::ui::views
