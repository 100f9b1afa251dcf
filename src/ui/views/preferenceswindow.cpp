/*
 * Loads the client's settings into the controls, writes each check box click straight back to the
 * configuration and runs the versions check. showAndCheckForUpdates() keeps the id of its request;
 * processApiResult() picks that answer out of what the service reports and turns it into the page
 * to show. The details button only emits signals, and the state machine built by initStates() does
 * the resizing and hiding. Switching the user and launching the updater both end by quitting the
 * application.
 */
#include "preferenceswindow.h"

#include "app/configuration.h"
#include "app/systemutils.h"
#include "buildsettings.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/updates/releasenotes.h"
#include "core/api/updates/updaterlauncher.h"
#include "core/api/updates/versiondescriptionscollection.h"
#include "core/miraboldservice.h"
#include "proxydialog.h"
#include "ui_preferenceswindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QMovie>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSignalTransition>
#include <QState>
#include <QStateMachine>

namespace mirabold::ui::views {

using core::MiraboldService;
using core::api::commands::AbstractApiCommandResult;
using core::api::updates::VersionDescriptionsCollection;

namespace {

constexpr int resizeDurationMs = 200;
// Windows Vista and later keep their own start-up list; the option is
// offered only below that.
constexpr int ownStartupListWindowsVersion = 6;

} // namespace

PreferencesWindow::PreferencesWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::PreferencesWindow>())
    , m_service(MiraboldService::instance())
    , m_configuration(Configuration::instance())
{
    // setupUi() also connects the slots named after a widget and its signal, such as
    // on_proxyButton_clicked(), which is why they have no connect() below; renaming the widget in
    // the form would cut that link.
    m_ui->setupUi(this);
    auto *loading = new QMovie(QStringLiteral(":/common/images/loading2.gif"), QByteArray(), this);
    m_ui->loadingLabel->setMovie(loading);
    loading->start();

    m_ui->currentVersionLabel->setText(
        QStringLiteral("Current application version is %1.%2")
            .arg(Configuration::applicationVersion(), QLatin1String(buildsettings::buildNumber)));

    connect(m_service, &MiraboldService::apiResultAvailable, this, &PreferencesWindow::processApiResult);
    connect(m_ui->updateButton, &QPushButton::clicked, this, &PreferencesWindow::onUpdateButtonClicked);
    connect(m_ui->switchUserButton, &QPushButton::clicked, this, &PreferencesWindow::onSwicthUserButtonClicked);
    connect(m_ui->showDetailsButton, &QPushButton::toggled, this, &PreferencesWindow::onShowDetailsButtonToggled);

    // Comes after setupUi(), since the states refer to widgets of the form.
    initStates();
}

PreferencesWindow::~PreferencesWindow() = default;

void PreferencesWindow::showAndCheckForUpdates()
{
    // A new id replaces the previous one, so a late answer to an earlier check is ignored: with 7
    // asked first and 8 now, only 8 is handled.
    m_versionRequestId = m_service->getVersionsDiff();
    m_ui->updatesStackedWidget->setCurrentIndex(CheckingPage);
    // Stays off until processApiResult() finds at least one version.
    m_ui->updateButton->setEnabled(false);
    showNormal();
}

void PreferencesWindow::on_autoLaunchCheckbox_clicked(bool checked)
{
    m_configuration->setLaunchAtStartup(checked);
}

void PreferencesWindow::on_exitOnWindowClose_clicked(bool checked)
{
    m_configuration->setExitOnWindowClose(checked);
}

void PreferencesWindow::onUpdateButtonClicked()
{
    // Quits only once the updater has been launched; on failure the client keeps running and says
    // so.
    if (core::api::updates::launchUpdater()) {
        QApplication::quit();
        return;
    }
    QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Can't execute updater application"),
                          QMessageBox::Ok);
}

void PreferencesWindow::onSwicthUserButtonClicked()
{
    QMessageBox question(QMessageBox::Warning, QString(),
                         QStringLiteral("Do you really want to unlink this computer from Mirabold?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setWindowModality(Qt::WindowModal);
    if (question.exec() != QMessageBox::Yes)
        return;

    // Slots connected directly run here, before the configured mark is cleared and the
    // configurator starts.
    emit wantToLogout();
    m_configuration->setConfigured(false);
    // The configurator beside the real client program, whatever link the
    // client was started through; it sets up the next account.
    const QString directory = QFileInfo(QApplication::applicationFilePath()).canonicalPath();
    SystemUtils::instance()->runProgram(directory + QStringLiteral("/configurator"), false);
    QApplication::quit();
}

void PreferencesWindow::onShowDetailsButtonToggled(bool checked)
{
    if (checked) {
        m_ui->showDetailsButton->setText(QStringLiteral("Hide details..."));
        emit invokeExpandedState();
    } else {
        m_ui->showDetailsButton->setText(QStringLiteral("Show details..."));
        emit invokeCollapsedState();
    }
}

void PreferencesWindow::showSheetWithMessage(const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Mirabold"),
                                QStringLiteral("Server error occurred! Please try again later"), QMessageBox::Ok, this);
    box->setWindowModality(Qt::WindowModal);
    box->setInformativeText(message);
    box->exec();
    box->deleteLater();
}

void PreferencesWindow::renderDetails(VersionDescriptionsCollection *collection)
{
    m_ui->versionInfoTextEdit->clear();
    m_ui->versionInfoTextEdit->setHtml(core::api::updates::releaseNotesHtml(collection->versions()));
}

void PreferencesWindow::processApiResult(int id, AbstractApiCommandResult *result)
{
    // Results of other requests arrive here too, so the id decides. Zero means that no check is
    // pending, and the second test keeps a result with id 0 from matching that idle value.
    if (id != m_versionRequestId || m_versionRequestId <= 0)
        return;
    m_versionRequestId = 0;

    VersionDescriptionsCollection *collection = result->dataAs<VersionDescriptionsCollection>();
    // A missing collection counts as a failure too, which also keeps the code below from following
    // a null pointer.
    if (result->hasError() || result->isEmptyAnswer() || !collection) {
        m_ui->updatesStackedWidget->setCurrentIndex(ErrorPage);
        // Shown once this result has been handled: the box runs an event
        // loop of its own, and the result goes when this signal returns.
        const QString message = result->errorText();
        QMetaObject::invokeMethod(
            this, [this, message] { showSheetWithMessage(message); }, Qt::QueuedConnection);
        return;
    }
    if (collection->versions().isEmpty()) {
        m_ui->updatesStackedWidget->setCurrentIndex(NoUpdatesPage);
        return;
    }
    renderDetails(collection);
    m_ui->updateButton->setEnabled(true);
    m_ui->updatesStackedWidget->setCurrentIndex(ActionsPage);
}

void PreferencesWindow::initStates()
{
    m_stateMachine = new QStateMachine(this);
    auto *root = new QState(QState::ExclusiveStates, m_stateMachine);
    auto *collapsed = new QState(root);
    auto *expanded = new QState(root);
    root->setInitialState(collapsed);
    m_stateMachine->setInitialState(root);

    const QSize collapsedSize(windowWidth, collapsedHeight);
    const QSize expandedSize(windowWidth, expandedHeight);
    // Equal minimum and maximum sizes pin the window to one size in each state, so the user can't
    // resize it by hand.
    collapsed->assignProperty(this, "minimumSize", collapsedSize);
    collapsed->assignProperty(this, "maximumSize", collapsedSize);
    collapsed->assignProperty(m_ui->detailsWidget, "visible", false);
    expanded->assignProperty(this, "minimumSize", expandedSize);
    expanded->assignProperty(this, "maximumSize", expandedSize);
    expanded->assignProperty(m_ui->detailsWidget, "visible", true);

    // Both limits are animated together, so the height runs from 180 to 326 within 200 ms, or
    // back. The visibility of detailsWidget isn't animated and switches as the state is entered.
    auto *resize = new QParallelAnimationGroup(m_stateMachine);
    for (const QByteArray &property : { QByteArray("minimumSize"), QByteArray("maximumSize") }) {
        auto *animation = new QPropertyAnimation(this, property, resize);
        animation->setDuration(resizeDurationMs);
        resize->addAnimation(animation);
    }
    collapsed->addTransition(this, &PreferencesWindow::invokeExpandedState, expanded)->addAnimation(resize);
    expanded->addTransition(this, &PreferencesWindow::invokeCollapsedState, collapsed)->addAnimation(resize);

    // Stays 0 if windowsVersion() does not fill it in, and then the check box is offered. Major 5
    // shows it as well, 6 and 10 hide it.
    int major = 0;
    SystemUtils::instance()->windowsVersion(&major);
    if (major >= ownStartupListWindowsVersion)
        m_ui->autoLaunchCheckbox->hide();
    else
        m_ui->autoLaunchCheckbox->setChecked(m_configuration->launchApplicationAtStartup());
    // setChecked() does not emit clicked(), so filling the box does not write the setting back.
    m_ui->exitOnWindowClose->setChecked(m_configuration->exitOnWindowClose());

    m_stateMachine->start();
}

void PreferencesWindow::on_proxyButton_clicked()
{
    // The result is not needed: the dialog applies and stores its settings itself.
    ProxyDialog dialog(this);
    dialog.exec();
}

} // namespace mirabold::ui::views
