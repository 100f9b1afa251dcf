#pragma once

#include <QStringList>
#include <QSystemTrayIcon>

class LocalServer;
class QAction;
class QMenu;

namespace mirabold::ui {

// The client's centre of control in the system tray: its menu, and the
// single-instance server that receives the command lines of later starts.
// Logging in, the main window and the preferences join it as they are built.
class ApplicationTrayIcon final : public QSystemTrayIcon
{
    Q_OBJECT

public:
    explicit ApplicationTrayIcon(QObject *parent = nullptr);
    ~ApplicationTrayIcon() override;

    LocalServer *localServer() const { return m_localServer; }

public slots:
    void recivedCommandLine(const QStringList &args);
    void openMiraboldWebSite();
    void saveAllAndQuit();
    void OnChangeConnectedState(bool Connected);

private:
    Q_DISABLE_COPY_MOVE(ApplicationTrayIcon)

    void createMenu();

    QMenu *m_menu = nullptr;
    QAction *m_statusAction = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_webSiteAction = nullptr;
    QAction *m_moreSpaceAction = nullptr;
    QAction *m_preferencesAction = nullptr;
    QAction *m_quitAction = nullptr;
    LocalServer *m_localServer = nullptr;
};

} // namespace mirabold::ui
