#pragma once

#include "ui/models/abstracttransferitem.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QTimer;

namespace Ui {
class TransferDetailsDialog;
}

namespace mirabold::ui::views {

// The files of one transfer with their sizes, descriptions and progress,
// the progress refreshed every second while the dialog is open.
class TransferDetailsDialog final : public QDialog
{
    Q_OBJECT

public:
    TransferDetailsDialog(QWidget *parent, models::AbstractTransferItem *item);
    ~TransferDetailsDialog() override;
    Q_DISABLE_COPY_MOVE(TransferDetailsDialog)

    static constexpr int refreshInterval = 1000;

public slots:
    void on_okButton_clicked();
    void updateTableData();

private:
    void fillTable();

    std::unique_ptr<Ui::TransferDetailsDialog> m_ui;
    QPointer<models::AbstractTransferItem> m_item;
    QTimer *m_refreshTimer;
};

} // namespace mirabold::ui::views
