#include "applicationtrayicon.h"

#include "app/configuration.h"
#include "app/localserver.h"
#include "app/logger.h"
#include "resourcesinit.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <QtDebug>

namespace mirabold::ui {

ApplicationTrayIcon::ApplicationTrayIcon(QObject *parent)
    : QSystemTrayIcon(parent)
{
    initMiraboldResources();
    setIcon(QIcon(QStringLiteral(":/icons/images/miraboldlogo_icon.png")));
    createMenu();

    m_localServer = new LocalServer(this);
    connect(m_localServer, &LocalServer::messageReceived, this, &ApplicationTrayIcon::recivedCommandLine);
}

ApplicationTrayIcon::~ApplicationTrayIcon()
{
    delete m_menu;
}

void ApplicationTrayIcon::createMenu()
{
    m_menu = new QMenu;
    m_statusAction = m_menu->addAction(QStringLiteral("Status: Logging in..."));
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

    // Until the main window and the preferences exist, their entries stay
    // greyed out; the menu itself stays usable so that the client can be quit.
    m_showAction->setEnabled(false);
    m_moreSpaceAction->setEnabled(false);
    m_preferencesAction->setEnabled(false);

    connect(m_webSiteAction, &QAction::triggered, this, &ApplicationTrayIcon::openMiraboldWebSite);
    connect(m_quitAction, &QAction::triggered, this, &ApplicationTrayIcon::saveAllAndQuit);
    setContextMenu(m_menu);
}

void ApplicationTrayIcon::recivedCommandLine(const QStringList &args)
{
    qDebug() << "recive data from another instance" << args;
    Logger::instance()->info(QStringLiteral("Command line received: ") + args.join(QLatin1Char(' ')));
}

void ApplicationTrayIcon::openMiraboldWebSite()
{
    QDesktopServices::openUrl(QUrl(Configuration::instance()->websiteUrl()));
}

void ApplicationTrayIcon::saveAllAndQuit()
{
    QApplication::quit();
}

void ApplicationTrayIcon::OnChangeConnectedState(bool Connected)
{
    m_statusAction->setText(
        QStringLiteral("Status: %1").arg(Connected ? QStringLiteral("Connected") : QStringLiteral("Disconnected")));
}

} // namespace mirabold::ui
