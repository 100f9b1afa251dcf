/*
 * Starts the window that looks for newer client versions. The configuration is loaded first, since
 * the proxy setup, the window and its requests come after it and the window reads the account from
 * it. The client path, given or derived, is handed to the window for its package lookup.
 */
#include "app/configuration.h"
#include "app/logger.h"
#include "app/platform/platform.h"
#include "core/network/proxysetup.h"
#include "resourcesinit.h"
#include "updaterwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

using namespace mirabold;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("updater"));
    QApplication::setApplicationVersion(Configuration::applicationVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows the Mirabold client versions newer than this one and offers their download page."));
    parser.addHelpOption();
    const QCommandLineOption clientOption(
        QStringLiteral("client"),
        QStringLiteral("The installed client program (default: the client beside this program)."),
        QStringLiteral("path"));
    parser.addOption(clientOption);
    parser.process(app);

    // The canonical path resolves symbolic links, so the client is looked for beside the real
    // program and not beside a link to it.
    const QString ownDirectory = QFileInfo(QApplication::applicationFilePath()).canonicalPath();
    const QString client = parser.isSet(clientOption) ? parser.value(clientOption)
                                                      : ownDirectory + QLatin1Char('/') + platform::clientProgramName();

    // Reads the client's settings and never writes them.
    const QString dataDirectory = platform::dataDirectory();
    Configuration::instance()->init(dataDirectory);
    // The directory is not created here; without it the updater runs with no log file opened.
    if (QFileInfo(dataDirectory).isDir())
        Logger::instance()->open(dataDirectory + QStringLiteral("updater.log"));
    core::network::applyProxySettings();

    initMiraboldResources();
    updater::UpdaterWindow window(client);
    window.show();
    // A zero timer fires once the event loop runs, so the window is shown before the lookup
    // begins.
    QTimer::singleShot(0, &window, &updater::UpdaterWindow::start);
    return QApplication::exec();
}
