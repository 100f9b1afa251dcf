/*
 * Fills a form with the initial account values and hands back the edited ones through settings().
 * The dialog closes as accepted only after accept() has validated those values; otherwise it stays
 * open and shows the error.
 */
#include "configuratordialog.h"

#include "ui_configuratordialog.h"

#include <QPushButton>

namespace mirabold::configurator {

ConfiguratorDialog::ConfiguratorDialog(const AccountSettings &initial, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ConfiguratorDialog>())
    , m_caFile(initial.caFile)
{
    m_ui->setupUi(this);
    m_ui->loginEdit->setText(initial.login);
    m_ui->passwordEdit->setText(initial.password);
    m_ui->domainEdit->setText(initial.domain);
    m_ui->errorLabel->hide();
    // Goes to the overriding accept(), so the button box cannot close the dialog without
    // validation.
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &ConfiguratorDialog::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &ConfiguratorDialog::reject);
    m_ui->loginEdit->setFocus();
}

ConfiguratorDialog::~ConfiguratorDialog() = default;

AccountSettings ConfiguratorDialog::settings() const
{
    AccountSettings settings;
    settings.login = m_ui->loginEdit->text();
    settings.password = m_ui->passwordEdit->text();
    settings.domain = m_ui->domainEdit->text();
    // The form has no field for this path, so the initial value is carried through unchanged.
    settings.caFile = m_caFile;
    return settings;
}

void ConfiguratorDialog::accept()
{
    const QString error = settings().validationError();
    if (!error.isEmpty()) {
        m_ui->errorLabel->setText(error);
        m_ui->errorLabel->show();
        return;
    }
    QDialog::accept();
}

} // namespace mirabold::configurator
