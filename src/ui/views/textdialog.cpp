/*
 * Runs a prompt with two buttons, one accepting and one rejecting; the text stays readable through
 * resultText() after the dialog has closed.
 */
#include "textdialog.h"

#include "ui_textdialog.h"

namespace mirabold::ui::views {

TextDialog::TextDialog(QWidget *parent, const QString &informationText)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TextDialog>())
{
    m_ui->setupUi(this);
    setInformationText(informationText);
}

// Defaulted here because unique_ptr can only delete a complete Ui::TextDialog.
TextDialog::~TextDialog() = default;

void TextDialog::setInformationText(const QString &text)
{
    m_ui->informationLabel->setText(text);
}

QString TextDialog::resultText() const
{
    return m_ui->resultEdit->text();
}

void TextDialog::on_pushButton_clicked()
{
    accept();
}

void TextDialog::on_pushButton_2_clicked()
{
    reject();
}

} // namespace mirabold::ui::views
