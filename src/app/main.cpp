#include "app/configuration.h"
#include "app/configurationvalidator.h"
#include "app/instancelock.h"
#include "app/localsocket.h"
#include "app/logger.h"
#include "app/platform/platform.h"
#include "app/systemutils.h"
#include "buildsettings.h"
#include "ui/applicationtrayicon.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPalette>
#include <QThread>
#include <QtDebug>

#include <cstdio>
#include <cstring>

using namespace mirabold;

namespace {

constexpr char kUsage[] = "Usage: mirabold [--send FILE... | --save FILE... | FILE...]\n"
                          "\n"
                          "Sends large files to e-mail recipients and uploads files into folders of the Mirabold\n"
                          "online storage. A client that runs already gets the files; otherwise one starts.\n"
                          "\n"
                          "  --send FILE...   open the send page with the files and folders\n"
                          "  --save FILE...   open the storage upload page with the files and folders\n"
                          "  FILE...          add the files and folders to the page that is open\n"
                          "  -h, --help       show this help and end\n"
                          "  --version        show the version and end\n";

// --help and --version answer on the terminal before anything else: no
// display, no hand-over to a running client, no configuration written.
// Only a command line of that one option counts: file managers pass paths,
// and any other command line starts as before. -1 when it asks for
// something else.
int answerInformationRequest(int argc, char *argv[])
{
    if (argc != 2)
        return -1;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("mirabold %s\n", buildsettings::applicationVersion);
        return 0;
    }
    return -1;
}

// Seam for the start-up tests; users always get the full pause.
int startDelayMilliseconds()
{
    bool ok = false;
    const int delay = qEnvironmentVariableIntValue("MIRABOLD_START_DELAY_MS", &ok);
    return ok && delay >= 0 ? delay : 2000;
}

// How long a start that lost the race for the instance lock waits for the
// winner to listen before it gives up handing over.
constexpr qint64 kHandOverWaitMilliseconds = 15000;
constexpr unsigned long kHandOverPollMilliseconds = 100;

// One client per user. A start that finds another one running hands its
// command line over; of two starts at the same moment the lock lets exactly
// one run, and the other hands over once that one listens. False when the
// command line was handed over and this start ends.
bool claimInstance(const QStringList &arguments, InstanceLock *lock)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (LocalSocket::sendToRunningInstance(arguments))
            return false;
        if (!lock->isAvailable() || lock->tryClaim())
            return true;
        if (waited.elapsed() > kHandOverWaitMilliseconds) {
            Logger::instance()->error(QStringLiteral("Another start of the client holds the instance but does not "
                                                     "answer; this one runs as well"));
            return true;
        }
        QThread::msleep(kHandOverPollMilliseconds);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int exitCode = answerInformationRequest(argc, argv); exitCode >= 0)
        return exitCode;

    QThread::msleep(static_cast<unsigned long>(startDelayMilliseconds()));

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Mirabold"));
    QApplication::setApplicationVersion(Configuration::applicationVersion());
    platform::quitOnTerminationRequests();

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

    InstanceLock instanceLock;
    if (!claimInstance(arguments, &instanceLock)) {
        qDebug("application already running");
        return 0;
    }

    ConfigurationValidator validator(configuration);
    if (!validator.validate()) {
        // A file that could not be read, or that holds an account this client
        // cannot use, is kept aside before the default document replaces it;
        // one that only waits for the configurator holds nothing to keep.
        if (!configuration->loadProblem().isEmpty() || configuration->isConfigured())
            configuration->setAside(validator.failure());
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
