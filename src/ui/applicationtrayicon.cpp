/*
 * Runs the client from its tray icon: it logs in, asks for the version list, and only then enables
 * the menu and shows the main window. Both answers arrive in onApiResultAvailable(), which tells
 * them apart by request id and moves on to the next step. A failure at either step opens a dialog
 * whose answer repeats that step, restarts the program or quits. The program's own arguments and
 * the messages of the local server both end in recivedCommandLine().
 */
#include "applicationtrayicon.h"

#include "app/configuration.h"
#include "app/localserver.h"
#include "app/logger.h"
#include "app/systemutils.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/updates/updateannouncement.h"
#include "core/api/updates/updaterlauncher.h"
#include "core/api/updates/versiondescriptionscollection.h"
#include "core/miraboldservice.h"
#include "core/userauthenticationdata.h"
#include "resourcesinit.h"
#include "ui/helpers/signedlink.h"
#include "ui/views/loginerrordialog.h"
#include "ui/views/mainwindow.h"
#include "ui/views/preferenceswindow.h"
#include "ui/views/proxydialog.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QUrl>
#include <QtDebug>

namespace mirabold::ui {

using core::api::commands::AbstractApiCommandResult;

namespace {

// The credentials of the latest login; the facade keeps a pointer to them.
core::UserAuthenticationData &credentials()
{
    // Being static, the object outlives logIn(), so the pointer handed to the service stays valid;
    // a later login overwrites the same object.
    static core::UserAuthenticationData data;
    return data;
}

} // namespace

// The order matters: the menu has to exist before it is disabled, the main window before its
// signals are connected, and the service's result signal is connected before logIn() sends the
// first request.
ApplicationTrayIcon::ApplicationTrayIcon(bool trayAvailable, QObject *parent)
    : QSystemTrayIcon(parent)
    , m_service(core::MiraboldService::instance())
    , m_configuration(Configuration::instance())
    , m_trayAvailable(trayAvailable)
{
    initMiraboldResources();
    connect(m_service, &core::MiraboldService::apiResultAvailable, this, &ApplicationTrayIcon::onApiResultAvailable);
    setIcon(QIcon(QStringLiteral(":/icons/images/miraboldlogo_icon.png")));
    createMenu();

    m_mainWindow = new views::MainWindow;
    m_mainWindow->setTrayAvailable(m_trayAvailable);
    m_mainWindow->setUpdaterLauncher([] { return core::api::updates::launchUpdater(); });
    // Centres the window on the primary screen: on one 1920 wide, a window 1000 wide goes to x =
    // 460. Without a screen the position is left alone.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        m_mainWindow->move((area.width() - m_mainWindow->width()) / 2, (area.height() - m_mainWindow->height()) / 2);
    }
    connect(m_mainWindow, &views::MainWindow::showPreferencesDialog, this, &ApplicationTrayIcon::showPreferences);
    // A declined update question unlocks like a start without one: the
    // files of the command line were waiting for it.
    connect(m_mainWindow, &views::MainWindow::unlockApplication, this, &ApplicationTrayIcon::unlock);
    connect(m_mainWindow, &views::MainWindow::ChangeConnectedState, this, &ApplicationTrayIcon::OnChangeConnectedState);
    connect(m_mainWindow, &views::MainWindow::transferDelivered, this, &ApplicationTrayIcon::onTransferDelivered);

    // Holds until unlock(), so no menu entry works during the login and the version check.
    setApplicationEnable(false);

    m_localServer = new LocalServer(this);
    connect(m_localServer, &LocalServer::messageReceived, this, &ApplicationTrayIcon::recivedCommandLine);

    logIn();
    connect(this, &QSystemTrayIcon::activated, this, &ApplicationTrayIcon::handleIconActivatedEvent);
}

ApplicationTrayIcon::~ApplicationTrayIcon()
{
    // The preferences window was created over the main window, so it goes first. If it was never
    // opened, the pointer is null and the delete does nothing.
    delete m_preferences;
    delete m_mainWindow;
    delete m_menu;
}

void ApplicationTrayIcon::setQuitHandler(std::function<void()> quit)
{
    // The copy has to be taken before the move below, which may leave the parameter empty.
    m_quit = quit;
    m_mainWindow->setQuitHandler(std::move(quit));
}

void ApplicationTrayIcon::createMenu()
{
    m_menu = new QMenu;
    m_statusAction = m_menu->addAction(QStringLiteral("Status: Logging in..."));
    // This entry only displays text, which OnChangeConnectedState() replaces later.
    m_statusAction->setEnabled(false);
    m_menu->addSeparator();
    m_showAction = m_menu->addAction(QStringLiteral("Show Mirabold client"));
    QFont bold = m_showAction->font();
    bold.setWeight(QFont::Bold);
    m_showAction->setFont(bold);
    m_menu->addSeparator();
    m_webSiteAction = m_menu->addAction(QStringLiteral("Launch Mirabold website"));
    m_moreSpaceAction = m_menu->addAction(QStringLiteral("Get more space"));
    m_menu->addSeparator();
    m_preferencesAction = m_menu->addAction(QStringLiteral("Preferences..."));
    m_menu->addSeparator();
    m_quitAction = m_menu->addAction(QStringLiteral("Quit"));

    connect(m_showAction, &QAction::triggered, this, &ApplicationTrayIcon::restoreWindow);
    connect(m_webSiteAction, &QAction::triggered, this, &ApplicationTrayIcon::openMiraboldWebSite);
    connect(m_moreSpaceAction, &QAction::triggered, this, &ApplicationTrayIcon::openPricing);
    connect(m_preferencesAction, &QAction::triggered, this, &ApplicationTrayIcon::showPreferences);
    connect(m_quitAction, &QAction::triggered, this, &ApplicationTrayIcon::saveAllAndQuit);
    // QSystemTrayIcon does not take ownership of its context menu, so the destructor deletes it.
    setContextMenu(m_menu);
}

void ApplicationTrayIcon::setApplicationEnable(bool enabled)
{
    // Switches the menu as a whole and leaves each action's own state alone: the status line stays
    // disabled when the menu is enabled.
    m_menu->setEnabled(enabled);
}

bool ApplicationTrayIcon::startProgram(const QString &program, const QStringList &arguments)
{
    // A starter held in m_startProgram takes precedence over the system one.
    if (m_startProgram)
        return m_startProgram(program, arguments);
    return SystemUtils::instance()->runProgram(program, false, arguments);
}

void ApplicationTrayIcon::quitApplication()
{
    if (m_quit)
        m_quit();
    else
        QCoreApplication::quit();
}

void ApplicationTrayIcon::logIn()
{
    // Reads the account anew for each attempt, so a retry uses what the configuration holds by
    // then.
    credentials() = core::UserAuthenticationData(m_configuration->accountLogin(), m_configuration->accountPassword(),
                                                 m_configuration->accountDomain());
    m_loginRequestId = m_service->login(&credentials());
}

void ApplicationTrayIcon::checkVersions()
{
    m_versionRequestId = m_service->getVersionsDiff();
}

void ApplicationTrayIcon::onApiResultAvailable(int code, AbstractApiCommandResult *result)
{
    // Ids are positive: none yet (0) or a refused call (-1) matches nothing.
    if (!result || code <= 0 || (code != m_loginRequestId && code != m_versionRequestId))
        return;
    const bool versionCheck = code == m_versionRequestId;
    // The id is cleared before the result is handled: a retry inside handleError() stores a new
    // id, which clearing it afterwards would wipe out.
    if (versionCheck)
        m_versionRequestId = 0;
    else
        m_loginRequestId = 0;
    if (result->hasError()) {
        handleError(result, versionCheck);
        return;
    }
    // A successful login leads to the version check, whose answer comes back through this same
    // slot.
    if (!versionCheck) {
        checkVersions();
        return;
    }
    // A result without a version collection counts as no update, and the client unlocks. If the
    // question is asked, unlocking waits for the main window's unlockApplication signal.
    const auto *versions = result->dataAs<core::api::updates::VersionDescriptionsCollection>();
    if (versions && core::api::updates::shouldAskForUpdate(*versions))
        m_mainWindow->askForCriticalUpdate(versions->isCritical());
    else
        unlock();
}

// Ends the locked phase. The window is shown before the program's own arguments are processed,
// since any files among them are handed to it.
void ApplicationTrayIcon::unlock()
{
    setApplicationEnable(true);
    m_mainWindow->authenticateAndShow();
    OnChangeConnectedState(true);
    recivedCommandLine(QCoreApplication::arguments());
}

void ApplicationTrayIcon::handleError(AbstractApiCommandResult *result, bool versionCheck)
{
    const QString message = result->isEmptyAnswer() ? QStringLiteral("Server is unavailable") : result->errorText();
    int choice = views::LoginErrorDialog::Cancel;
    {
        // The dialog is placed over the main window only if that is visible; during the first
        // login it is still hidden. The enclosing block destroys the dialog before the choice is
        // acted on.
        views::LoginErrorDialog dialog(message, m_mainWindow->isVisible() ? m_mainWindow : nullptr);
        dialog.setProxySettingsOpener([](QWidget *over) { views::showProxyDialog(over); });
        dialog.exec();
        choice = dialog.choice();
    }
    switch (choice) {
    case views::LoginErrorDialog::Configure: {
        // Has to come before the new instance is started, which would otherwise still find the
        // account configured.
        m_configuration->setConfigured(false);
        // The client's own program, by its real path; the new instance finds
        // the account not configured and starts the configurator.
        const QString program = QCoreApplication::applicationFilePath();
        Logger::instance()->error(QStringLiteral("Restarting to configure the account: ") + program);
        startProgram(program, {});
        quitApplication();
        break;
    }
    // Only the failed step is repeated: after a failed version check the login is kept.
    case views::LoginErrorDialog::TryAgain:
        if (versionCheck)
            checkVersions();
        else
            logIn();
        break;
    // Cancel lands here, as does any choice not handled above.
    default:
        quitApplication();
        break;
    }
}

// Expects the program's name at index 0, as in QCoreApplication::arguments(). With "client --send
// a.txt gone.txt", where only a.txt exists, the operation becomes SendOperation, the paths start
// at index 2, and the window receives just a.txt.
void ApplicationTrayIcon::recivedCommandLine(const QStringList &args)
{
    qDebug() << "recive data from another instance" << args;
    // With nothing but the program's name there are no files to handle, so the window is simply
    // brought up.
    if (args.size() < 2) {
        m_mainWindow->showNormal();
        return;
    }
    int operation = views::MainWindow::UnspecifiedOperation;
    int first = 1;
    if (args.at(1).compare(QLatin1String("--send"), Qt::CaseInsensitive) == 0) {
        operation = views::MainWindow::SendOperation;
        first = 2;
    } else if (args.at(1).compare(QLatin1String("--save"), Qt::CaseInsensitive) == 0) {
        operation = views::MainWindow::StoreOperation;
        first = 2;
    }
    QStringList paths;
    for (int i = first; i < args.size(); ++i) {
        // Drops whatever does not exist on disk. An unknown option is tested as a path too,
        // because first stays 1 for it; if no path remains, the window is not called.
        if (QFileInfo::exists(args.at(i)))
            paths.append(args.at(i));
    }
    if (!paths.isEmpty())
        m_mainWindow->handleCtxMenuCommands(operation, paths);
}

void ApplicationTrayIcon::openMiraboldWebSite()
{
    QDesktopServices::openUrl(QUrl(m_configuration->websiteUrl()));
}

void ApplicationTrayIcon::openPricing()
{
    // The signed page is for a configured account; without one the public pricing page is opened.
    if (m_configuration->isConfigured()) {
        helpers::openSignedPage(QStringLiteral("account#plans"));
        return;
    }
    QDesktopServices::openUrl(QUrl(m_configuration->websiteUrl() + QStringLiteral("pricingsignup.php")));
}

void ApplicationTrayIcon::showPreferences()
{
    if (!m_configuration->isConfigured())
        return;
    // Created on first use and then kept, so the logout signal is connected once; connecting on
    // each call would run the slot several times.
    if (!m_preferences) {
        m_preferences = new views::PreferencesWindow(m_mainWindow);
        m_preferences->setWindowModality(Qt::ApplicationModal);
        connect(m_preferences, &views::PreferencesWindow::wantToLogout, this,
                &ApplicationTrayIcon::onApplicationWantToLogout);
    }
    // Worked out on each call, as the main window may have moved: with that at x = 100 and 800
    // wide, a preferences window 600 wide goes to x = 200.
    const QRect window = m_mainWindow->geometry();
    m_preferences->move(window.x() + (window.width() - m_preferences->width()) / 2,
                        window.y() + (window.height() - m_preferences->height()) / 2);
    m_preferences->showAndCheckForUpdates();
}

void ApplicationTrayIcon::saveAllAndQuit()
{
    // The state is saved first, while the window and the event loop are still there.
    m_mainWindow->saveStateAndExit();
    quitApplication();
}

void ApplicationTrayIcon::restoreWindow()
{
    if (m_configuration->isConfigured())
        m_mainWindow->makeApplicationActiveAndMoveOnTop();
}

void ApplicationTrayIcon::onApplicationWantToLogout()
{
    // Logging out hides the window and empties its transfers, but the program goes on running in
    // the tray.
    m_mainWindow->hide();
    m_mainWindow->clearTransferStack();
}

void ApplicationTrayIcon::handleIconActivatedEvent(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is the plain click; other reasons, such as the request for the context menu, are
    // ignored here.
    if (reason == QSystemTrayIcon::Trigger && m_configuration->isConfigured())
        m_mainWindow->makeApplicationActiveAndMoveOnTop();
}

void ApplicationTrayIcon::OnChangeConnectedState(bool Connected)
{
    m_statusAction->setText(
        QStringLiteral("Status: %1").arg(Connected ? QStringLiteral("Connected") : QStringLiteral("Disconnected")));
}

void ApplicationTrayIcon::onTransferDelivered(const QString &message)
{
    // The message is dropped when there is no tray or the platform cannot show balloon messages.
    if (m_trayAvailable && supportsMessages())
        showMessage(QStringLiteral("Mirabold"), message, icon());
}

} // namespace mirabold::ui
