#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutDialog;
}

namespace mirabold::ui::views {

// The product, its version for this platform and its build.
class AboutDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

private slots:
    void on_btnClose_clicked();

private:
    Q_DISABLE_COPY_MOVE(AboutDialog)

    std::unique_ptr<Ui::AboutDialog> m_ui;
};

} // namespace mirabold::ui::views
