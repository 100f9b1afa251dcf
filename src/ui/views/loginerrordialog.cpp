#include "loginerrordialog.h"

#include "ui_loginerrordialog.h"

namespace mirabold::ui::views {

LoginErrorDialog::LoginErrorDialog(const QString &message, QWidget *parent)
    : QDialog(parent)
    , m_form(std::make_unique<Ui::LoginErrorDialog>())
{
    m_form->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_form->errorDescriptionLabel->setText(message);
    // The dialog keeps its size; a long message shows whole on hovering.
    m_form->errorDescriptionLabel->setToolTip(message);
}

LoginErrorDialog::~LoginErrorDialog() = default;

void LoginErrorDialog::on_ProxySettingsBtn_clicked()
{
    if (m_openProxySettings)
        m_openProxySettings(this);
}

void LoginErrorDialog::on_ConfigureBut_clicked()
{
    m_choice = Configure;
    reject();
}

void LoginErrorDialog::on_LoginBut_clicked()
{
    m_choice = TryAgain;
    reject();
}

void LoginErrorDialog::on_CloseBut_clicked()
{
    reject();
}

} // namespace mirabold::ui::views
