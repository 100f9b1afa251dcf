/*
 * Shows the stored proxy settings in a form and lets m_status and m_requestId steer what follows.
 * Ok applies the form's values and either stores them at once, when the proxy is off, or sends
 * touch() and waits for handleApiResultAvailable(). A good answer stores and accepts; a bad one
 * leaves the form open for another try. Leaving through reject() drops a pending request and puts
 * the stored settings back in force.
 */
#include "proxydialog.h"

#include "app/configuration.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/network/proxysetup.h"
#include "core/proxysettings.h"
#include "ui_proxydialog.h"

namespace mirabold::ui::views {

using core::MiraboldService;
using core::api::commands::AbstractApiCommandResult;

ProxyDialog::ProxyDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ProxyDialog>())
    , m_configuration(Configuration::instance())
    , m_service(MiraboldService::instance())
{
    m_ui->setupUi(this);

    m_ui->chkUse->setChecked(m_configuration->proxyUse());
    m_ui->editHost->setText(m_configuration->proxyHost());
    m_ui->editPort->setValue(m_configuration->proxyHostPort());
    m_ui->chkUseAuth->setChecked(m_configuration->proxyUseAuth());
    m_ui->editLogin->setText(m_configuration->proxyLogin());
    m_ui->editPas->setText(m_configuration->proxyPassword());
    // Called by hand, because the values were set before the signals were connected.
    refreshControlsState();

    connect(m_ui->chkUse, &QCheckBox::stateChanged, this, &ProxyDialog::refreshControlsState);
    connect(m_ui->chkUseAuth, &QCheckBox::stateChanged, this, &ProxyDialog::refreshControlsState);
    connect(m_ui->okButton, &QPushButton::clicked, this, &ProxyDialog::okButtonClicked);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &ProxyDialog::cancelButtonClicked);
    connect(m_service, &MiraboldService::apiResultAvailable, this, &ProxyDialog::handleApiResultAvailable);

    refreshProxyState();
}

ProxyDialog::~ProxyDialog()
{
    // QObject would cut this connection only in its own destructor, after m_ui is gone; a result
    // arriving in between must not reach the handler.
    disconnect(m_service, nullptr, this, nullptr);
}

void ProxyDialog::okButtonClicked()
{
    core::ProxySettings settings(m_ui->editHost->text(), m_ui->editPort->value());
    settings.setUse(m_ui->chkUse->isChecked());
    // Login and password go into the settings only while authentication is checked.
    if (m_ui->chkUseAuth->isChecked())
        settings.setAuth(m_ui->editLogin->text(), m_ui->editPas->text());
    // Must precede touch(), so that the test request goes through the proxy being tried.
    core::network::applyProxySettings(&settings);

    // With the proxy off there is nothing to test. accept() does not pass through reject(), so the
    // settings just applied stay in force.
    if (!settings.use()) {
        m_status = NothingToReport;
        refreshProxyState();
        storeSettings();
        accept();
        return;
    }
    m_requestId = m_service->touch();
    m_status = Checking;
    refreshProxyState();
}

void ProxyDialog::cancelButtonClicked()
{
    reject();
}

void ProxyDialog::reject()
{
    // A check still under way must not store anything after all.
    if (m_requestId > 0)
        m_service->abort(m_requestId);
    // Zero makes the handler ignore an answer that still arrives.
    m_requestId = 0;
    core::network::applyProxySettings();
    QDialog::reject();
}

void ProxyDialog::refreshControlsState()
{
    const bool use = m_ui->chkUse->isChecked();
    // Login and password need both boxes: with chkUse off and chkUseAuth on they are disabled,
    // while chkUseAuth keeps its mark.
    const bool auth = use && m_ui->chkUseAuth->isChecked();
    for (QWidget *widget : { static_cast<QWidget *>(m_ui->hostLabel), static_cast<QWidget *>(m_ui->editHost),
                             static_cast<QWidget *>(m_ui->portLabel), static_cast<QWidget *>(m_ui->editPort),
                             static_cast<QWidget *>(m_ui->chkUseAuth) })
        widget->setEnabled(use);
    for (QWidget *widget : { static_cast<QWidget *>(m_ui->loginLabel), static_cast<QWidget *>(m_ui->editLogin),
                             static_cast<QWidget *>(m_ui->passwordLabel), static_cast<QWidget *>(m_ui->editPas) })
        widget->setEnabled(auth);
}

void ProxyDialog::refreshProxyState()
{
    // NothingToReport needs no text, as the label is hidden then; Checking clears the red left by
    // a failed try.
    if (m_status == ProxyUnavailable) {
        m_ui->statusTextLabel->setText(QStringLiteral("Proxy is unavailable. Please check your settings."));
        m_ui->statusTextLabel->setStyleSheet(QStringLiteral("color: #b3261e;"));
    } else if (m_status == Checking) {
        m_ui->statusTextLabel->setText(QStringLiteral("Checking..."));
        m_ui->statusTextLabel->setStyleSheet(QString());
    }
    m_ui->statusTextLabel->setVisible(m_status != NothingToReport);
    // Off during a check, so no second click can replace the pending id; Escape and closing the
    // window still lead to reject().
    m_ui->okButton->setEnabled(m_status != Checking);
    m_ui->cancelButton->setEnabled(m_status != Checking);
}

void ProxyDialog::handleApiResultAvailable(int id, AbstractApiCommandResult *result)
{
    if (id != m_requestId || m_requestId <= 0)
        return;
    m_requestId = 0;
    // An empty answer counts as a failed test too.
    if (!result->hasError() && !result->isEmptyAnswer()) {
        m_status = NothingToReport;
        refreshProxyState();
        storeSettings();
        accept();
        return;
    }
    // The proxy just tried stays applied until the dialog ends.
    m_status = ProxyUnavailable;
    // Turns both buttons on again, for another try or for cancelling.
    refreshProxyState();
}

void ProxyDialog::storeSettings()
{
    // All six, whatever the check boxes say, so that switched-off values
    // are still there next time.
    m_configuration->setProxyUse(m_ui->chkUse->isChecked());
    m_configuration->setProxyHost(m_ui->editHost->text());
    m_configuration->setProxyHostPort(m_ui->editPort->value());
    m_configuration->setProxyUseAuth(m_ui->chkUseAuth->isChecked());
    m_configuration->setProxyLogin(m_ui->editLogin->text());
    m_configuration->setProxyPassword(m_ui->editPas->text());
}

void showProxyDialog(QWidget *parent)
{
    ProxyDialog dialog(parent);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.exec();
}

} // namespace mirabold::ui::views
