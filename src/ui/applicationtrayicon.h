#pragma once

#include <QStringList>
#include <QSystemTrayIcon>

#include <functional>

class LocalServer;
class QAction;
class QMenu;

namespace mirabold {
class Configuration;
}

namespace mirabold::core {
class MiraboldService;
class UserAuthenticationData;
} // namespace mirabold::core

namespace mirabold::core::api::commands {
class AbstractApiCommandResult;
}

namespace mirabold::ui::views {
class MainWindow;
class PreferencesWindow;
} // namespace mirabold::ui::views

namespace mirabold::ui {

// The client's centre of control, in the system tray. It creates the main
// window (hidden) and the single-instance server, logs in with the stored
// account, checks for a newer client, and only then unlocks its menu and
// shows the window. A failed login or check goes to the login error dialog,
// whose choice it carries out. It also takes the command lines of later
// starts and shows the connection status.
//
// Where the desktop has no system tray, nothing could bring a hidden window
// back: the window is then shown after unlocking and closing it ends the
// client. With a tray, a delivered transfer raises a desktop notification.
class ApplicationTrayIcon final : public QSystemTrayIcon
{
    Q_OBJECT

public:
    explicit ApplicationTrayIcon(bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable(),
                                 QObject *parent = nullptr);
    ~ApplicationTrayIcon() override;
    Q_DISABLE_COPY_MOVE(ApplicationTrayIcon)

    views::MainWindow *mainWindow() const { return m_mainWindow; }
    LocalServer *localServer() const { return m_localServer; }
    QMenu *menu() const { return m_menu; }
    QAction *statusAction() const { return m_statusAction; }

    // What starting a program and quitting do; tests look on instead.
    using ProgramStarter = std::function<bool(const QString &program, const QStringList &arguments)>;
    void setProgramStarter(ProgramStarter start) { m_startProgram = std::move(start); }
    void setQuitHandler(std::function<void()> quit);

public slots:
    void recivedCommandLine(const QStringList &args);
    void openMiraboldWebSite();
    void openPricing();
    void showPreferences();
    void saveAllAndQuit();
    void restoreWindow();
    void onApiResultAvailable(int code, mirabold::core::api::commands::AbstractApiCommandResult *result);
    void setApplicationEnable(bool enabled);
    void onApplicationWantToLogout();
    void handleIconActivatedEvent(QSystemTrayIcon::ActivationReason reason);
    void OnChangeConnectedState(bool Connected);
    void onTransferDelivered(const QString &message);

private:
    void createMenu();
    void logIn();
    void checkVersions();
    void unlock();
    void handleError(mirabold::core::api::commands::AbstractApiCommandResult *result, bool versionCheck);
    void quitApplication();
    bool startProgram(const QString &program, const QStringList &arguments);

    QMenu *m_menu = nullptr;
    QAction *m_statusAction = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_webSiteAction = nullptr;
    QAction *m_moreSpaceAction = nullptr;
    QAction *m_preferencesAction = nullptr;
    QAction *m_quitAction = nullptr;
    core::MiraboldService *m_service;
    Configuration *m_configuration;
    LocalServer *m_localServer = nullptr;
    views::MainWindow *m_mainWindow = nullptr;
    views::PreferencesWindow *m_preferences = nullptr;
    int m_loginRequestId = 0;
    int m_versionRequestId = 0;
    bool m_trayAvailable;
    ProgramStarter m_startProgram;
    std::function<void()> m_quit;
};

} // namespace mirabold::ui
