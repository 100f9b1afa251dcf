/*
 * Finds out which client versions are newer than the installed one and shows the outcome in a
 * dialog. start() looks up the owning package and sends the login; handleApiResult() then requests
 * the versions after the login answer and fills the window after the second answer. The two
 * request ids tell which step is pending, with 0 meaning none. Outcomes pass through setState(),
 * which updates the status text and notifies listeners.
 */
#include "updaterwindow.h"

#include "app/configuration.h"
#include "app/logger.h"
#include "app/platform/updates.h"
#include "buildsettings.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/updates/releasenotes.h"
#include "core/api/updates/versiondescription.h"
#include "core/api/updates/versiondescriptionscollection.h"
#include "core/miraboldservice.h"
#include "ui_updaterwindow.h"

#include <QDesktopServices>
#include <QPushButton>

namespace mirabold::updater {

using core::MiraboldService;
using core::api::commands::AbstractApiCommandResult;
using core::api::updates::VersionDescription;
using core::api::updates::VersionDescriptionsCollection;

UpdaterWindow::UpdaterWindow(const QString &clientPath, PageOpener opener, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::UpdaterWindow>())
    , m_clientPath(clientPath)
    , m_opener(opener ? std::move(opener) : [](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    m_ui->setupUi(this);
    m_ui->installedLabel->setText(QStringLiteral("Installed version: %1").arg(Configuration::applicationVersion()));
    // These parts stay hidden until a later step has something to put in them.
    m_ui->notesEdit->hide();
    m_ui->packageLabel->hide();
    m_ui->downloadButton->hide();
    m_ui->closeButton->setDefault(true);
    connect(m_ui->downloadButton, &QPushButton::clicked, this, &UpdaterWindow::openDownloadPage);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &UpdaterWindow::reject);
    // The service instance is shared, so results of other requests may arrive here as well;
    // handleApiResult() sorts them out by id.
    connect(MiraboldService::instance(), &MiraboldService::apiResultAvailable, this, &UpdaterWindow::handleApiResult);
    // Emitted before a caller can connect to stateChanged; the initial state is available through
    // state().
    setState(Checking, QStringLiteral("Checking for newer versions..."));
}

UpdaterWindow::~UpdaterWindow() = default;

QUrl UpdaterWindow::downloadPage()
{
    const QString page = Configuration::instance()->value(QStringLiteral("Developers.downloadPageUrl"));
    return QUrl(page.isEmpty() ? QLatin1String(buildsettings::downloadPageUrl) : page);
}

void UpdaterWindow::start()
{
    // Done before the account check, so the package notice appears even when the lookup of
    // versions fails. The result also decides later whether the download button is offered.
    m_package = platform::owningPackage(m_clientPath);
    if (!m_package.isEmpty()) {
        Logger::instance()->info(QStringLiteral("%1 belongs to the package %2").arg(m_clientPath, m_package));
        m_ui->packageLabel->setText(
            QStringLiteral("This client was installed from the system package \"%1\". Its updates come through "
                           "the system's package manager, for example with \"sudo apt upgrade\" once the new "
                           "version has reached it.")
                .arg(m_package));
        m_ui->packageLabel->show();
    }

    const Configuration *configuration = Configuration::instance();
    // Without an account there is nothing to log in with, so the run ends here without a request.
    if (!configuration->isConfigured() || configuration->accountLogin().isEmpty()) {
        setState(Failed, QStringLiteral("No Mirabold account is set up on this computer yet."));
        return;
    }
    m_credentials = core::UserAuthenticationData(configuration->accountLogin(), configuration->accountPassword(),
                                                 configuration->accountDomain());
    m_loginRequestId = MiraboldService::instance()->login(&m_credentials);
    // An id of 0 or less is taken as a request that was not sent, so the failure is shown at once
    // instead of waiting for an answer.
    if (m_loginRequestId <= 0)
        setState(Failed, QStringLiteral("The versions could not be fetched."));
}

void UpdaterWindow::handleApiResult(int id, AbstractApiCommandResult *result)
{
    // The test for positive ids matters because idle id fields hold 0: a result with id 0 would
    // otherwise match one of them.
    if (id <= 0 || (id != m_loginRequestId && id != m_versionsRequestId))
        return;
    if (result->hasError() || result->isEmptyAnswer()) {
        // Clearing both ids makes any further result fail the check at the top.
        m_loginRequestId = m_versionsRequestId = 0;
        const QString reason
            = result->errorText().isEmpty() ? QStringLiteral("the service is unavailable") : result->errorText();
        setState(Failed, QStringLiteral("The versions could not be fetched: %1.").arg(reason));
        return;
    }
    // The versions are requested only after the login has succeeded. Its id is cleared first,
    // leaving just the versions request pending.
    if (id == m_loginRequestId) {
        m_loginRequestId = 0;
        m_versionsRequestId = MiraboldService::instance()->getVersionsDiff();
        if (m_versionsRequestId <= 0)
            setState(Failed, QStringLiteral("The versions could not be fetched."));
        return;
    }

    m_versionsRequestId = 0;
    const VersionDescriptionsCollection *collection = result->dataAs<VersionDescriptionsCollection>();
    // The service lists from a fixed base version; what counts here is
    // only what is newer than this installation.
    const QList<VersionDescription *> newer = collection
        ? collection->versionsNewerThan(Configuration::applicationVersion())
        : QList<VersionDescription *>();
    // A missing collection also gives an empty list and ends here, so the code below can use the
    // collection without a null check.
    if (newer.isEmpty()) {
        setState(UpToDate, QStringLiteral("This is the newest version of Mirabold."));
        return;
    }
    QStringList shown;
    for (const VersionDescription *version : newer)
        shown.append(version->version());
    Logger::instance()->info(QStringLiteral("Newer versions shown: %1").arg(shown.join(QStringLiteral(", "))));
    m_ui->notesEdit->setHtml(core::api::updates::releaseNotesHtml(newer));
    m_ui->notesEdit->show();

    // One entry gives the singular sentence; three give "3 newer versions of Mirabold are
    // available."
    QString text = newer.size() == 1 ? QStringLiteral("A newer version of Mirabold is available.")
                                     : QStringLiteral("%1 newer versions of Mirabold are available.").arg(newer.size());
    if (collection->isCritical())
        text += QStringLiteral(" This update is required: the installed version is no longer supported.");
    // For a client owned by a package the button stays hidden and the notice set in start() tells
    // how to update.
    if (m_package.isEmpty()) {
        text += QStringLiteral(" Open the download page to get the new version and install it over this one.");
        m_ui->downloadButton->show();
        m_ui->downloadButton->setDefault(true);
        m_ui->closeButton->setDefault(false);
    }
    // Comes last so that listeners of stateChanged find the notes, buttons and text complete.
    setState(UpdatesAvailable, text);
}

void UpdaterWindow::openDownloadPage()
{
    const QUrl page = downloadPage();
    // Success closes the window. On failure it stays open and shows the address to visit; the
    // state is still UpdatesAvailable, so the label is set directly and no signal is sent.
    if (m_opener(page)) {
        accept();
        return;
    }
    m_ui->statusLabel->setText(
        QStringLiteral("The download page could not be opened. Please visit %1 in your web browser.")
            .arg(page.toString()));
}

void UpdaterWindow::setState(State state, const QString &text)
{
    if (state == Failed)
        Logger::instance()->error(text);
    // Stored before the signal is emitted, so a slot that calls state() gets the new value.
    m_state = state;
    m_ui->statusLabel->setText(text);
    emit stateChanged(state);
}

} // namespace mirabold::updater
