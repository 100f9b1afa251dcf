#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TextDialog;
}

namespace mirabold::ui::views {

// Asks for one line of text, such as the name of a new storage folder.
class TextDialog final : public QDialog
{
    Q_OBJECT

public:
    TextDialog(QWidget *parent, const QString &informationText);
    ~TextDialog() override;

    void setInformationText(const QString &text);
    QString resultText() const;

private slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();

private:
    Q_DISABLE_COPY_MOVE(TextDialog)

    std::unique_ptr<Ui::TextDialog> m_ui;
};

} // namespace mirabold::ui::views
