#include "app/configuration.h"
#include "app/configurationvalidator.h"
#include "app/localsocket.h"
#include "app/logger.h"
#include "app/platform/platform.h"
#include "app/systemutils.h"
#include "buildsettings.h"
#include "ui/applicationtrayicon.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPalette>
#include <QThread>
#include <QtDebug>

using namespace mirabold;

namespace {

// Seam for the start-up tests; users always get the full pause.
int startDelayMilliseconds()
{
    bool ok = false;
    const int delay = qEnvironmentVariableIntValue("MIRABOLD_START_DELAY_MS", &ok);
    return ok && delay >= 0 ? delay : 2000;
}

} // namespace

int main(int argc, char *argv[])
{
    QThread::msleep(static_cast<unsigned long>(startDelayMilliseconds()));

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Mirabold"));
    QApplication::setApplicationVersion(Configuration::applicationVersion());

    const QString dataDirectory = platform::dataDirectory();
    if (!QDir().mkpath(dataDirectory)) {
        QMessageBox::critical(nullptr, QStringLiteral("Mirabold"),
                              QStringLiteral("You have no permission to launch this software."), QMessageBox::Ok);
        return 0;
    }

    Configuration *configuration = Configuration::instance();
    configuration->init(dataDirectory);
    Logger::instance()->open(dataDirectory + QStringLiteral("client.log"));

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(platform::decodeArgument(argv[i]));

    if (LocalSocket::sendToRunningInstance(arguments)) {
        qDebug("application already running");
        return 0;
    }

    if (!ConfigurationValidator(configuration).validate()) {
        configuration->createDefault();
        configuration->setConfigured(false);
    }

    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(80, 80, 80, 255));
    palette.setColor(QPalette::Disabled, QPalette::Light, QColor(0, 0, 0, 0));
    QApplication::setPalette(palette);

    if (!configuration->isConfigured()) {
        SystemUtils::instance()->runProgram(QApplication::applicationDirPath() + QStringLiteral("/configurator"),
                                            false);
        return 0;
    }

    const QString separator(118, QLatin1Char('='));
    Logger::instance()->info(separator);
    Logger::instance()->info(QStringLiteral("Mirabold client application VERSION (%1.%2) started")
                                 .arg(Configuration::applicationVersion(), QLatin1String(buildsettings::buildNumber)));
    Logger::instance()->info(separator);

    auto *trayIcon = new ui::ApplicationTrayIcon;
    trayIcon->setVisible(true);

    const int exitCode = QApplication::exec();
    trayIcon->hide();
    return exitCode;
}
