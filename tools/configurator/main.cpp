/*
 * Stores the Mirabold account, either from command line options or through a dialog. Both ways
 * start from the stored configuration with the developer options laid over it, and both end in
 * AccountSettings::write(). With --login the values are validated here and problems go to standard
 * error; without it ConfiguratorDialog validates and failures to save appear in a message box.
 * After a successful write the client is started unless --no-start is given.
 */
#include "accountsettings.h"
#include "app/configuration.h"
#include "app/platform/platform.h"
#include "app/systemutils.h"
#include "configuratordialog.h"
#include "resourcesinit.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTextStream>

#include <cstdio>
#include <memory>

using namespace mirabold;

namespace {

// Returns the first line of standard input decoded as UTF-8. If the stream cannot be opened the
// result is empty, which validationError() then rejects as a missing password.
QString readPasswordFromStdin()
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return {};
    QString line = QString::fromUtf8(input.readLine());
    // Strips just the line ending, in either style: "abc \r\n" becomes "abc " and keeps its space.
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

// Looks for the client in this program's own directory, so the two have to be installed side by
// side.
void startClient()
{
    SystemUtils::instance()->runProgram(
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + platform::clientProgramName(), false);
}

// Decides from the raw arguments because the parser needs an application object, and the kind of
// object depends on this answer. Help and version count as scripted so that they can print without
// a display.
bool isScripted(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // Both spellings of the option are needed: "--login name" arrives as two arguments,
        // "--login=name" as one.
        if (argument == "--login" || argument.startsWith("--login=") || argument == "--help" || argument == "-h"
            || argument == "--help-all" || argument == "--version" || argument == "-v")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // The scripted form runs without a display.
    std::unique_ptr<QCoreApplication> app;
    if (isScripted(argc, argv))
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("configurator"));
    QCoreApplication::setApplicationVersion(Configuration::applicationVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes the Mirabold account into mirabold.config."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption loginOption(QStringLiteral("login"), QStringLiteral("E-mail of the account."),
                                         QStringLiteral("email"));
    const QCommandLineOption domainOption(QStringLiteral("domain"), QStringLiteral("API host, optionally with :port."),
                                          QStringLiteral("host"));
    const QCommandLineOption passwordOption(QStringLiteral("password-stdin"),
                                            QStringLiteral("Read the password from the first line of standard input."));
    const QCommandLineOption caOption(QStringLiteral("ca-file"),
                                      QStringLiteral("PEM file of extra CA certificates for the client to trust."),
                                      QStringLiteral("pem"));
    const QCommandLineOption touchOption(QStringLiteral("touch-url"),
                                         QStringLiteral("Developers: address of the connection test."),
                                         QStringLiteral("url"));
    const QCommandLineOption websiteOption(QStringLiteral("website-url"),
                                           QStringLiteral("Developers: base address of the web site."),
                                           QStringLiteral("url"));
    const QCommandLineOption noStartOption(QStringLiteral("no-start"),
                                           QStringLiteral("Do not start the client afterwards."));
    parser.addOptions(
        { loginOption, domainOption, passwordOption, caOption, touchOption, websiteOption, noStartOption });
    // Ends the process itself for help, version and unknown options, so the code below sees only a
    // valid command line.
    parser.process(*app);

    const QString dataDirectory = platform::dataDirectory();
    QDir().mkpath(dataDirectory);
    Configuration *configuration = Configuration::instance();
    configuration->init(dataDirectory);
    // A file that cannot be used is kept aside by the first save.
    const QString loadProblem = configuration->loadProblem();

    // Starting from the stored values means that options left out keep their earlier setting. A
    // scripted call with just --login, for instance, keeps the stored password and host.
    configurator::AccountSettings settings = configurator::AccountSettings::read(*configuration);
    if (parser.isSet(caOption))
        settings.caFile = parser.value(caOption);
    if (parser.isSet(touchOption))
        settings.touchUrl = parser.value(touchOption);
    if (parser.isSet(websiteOption))
        settings.websiteUrl = parser.value(websiteOption);

    // Must agree with isScripted(): without this option the code goes on to create widgets, which
    // need a QApplication.
    if (parser.isSet(loginOption)) {
        settings.login = parser.value(loginOption);
        if (parser.isSet(domainOption))
            settings.domain = parser.value(domainOption);
        // Standard input is touched only on request, so a call without this option never waits for
        // input.
        if (parser.isSet(passwordOption))
            settings.password = readPasswordFromStdin();
        const QString error = settings.validationError();
        QTextStream err(stderr);
        if (!error.isEmpty()) {
            err << "configurator: " << error << '\n';
            // Exit code 2 means the settings were rejected before anything was written; 1 below
            // means that saving failed.
            return 2;
        }
        if (!settings.write(configuration)) {
            err << "configurator: cannot write " << configuration->filePath() << ": " << configuration->lastSaveError()
                << '\n';
            return 1;
        }
        // Reported only after the write has succeeded, because it is the save that sets the
        // unusable file aside. This is a notice, not a failure, and the exit code stays 0.
        if (!loadProblem.isEmpty())
            err << "configurator: " << configuration->filePath() << " could not be used (" << loadProblem
                << "); it is kept as " << configuration->setAsidePath() << '\n';
        if (!parser.isSet(noStartOption))
            startClient();
        return 0;
    }

    initMiraboldResources();
    configurator::ConfiguratorDialog dialog(settings);
    // Cancelling is a normal end: nothing is written, the client is not started and the exit code
    // is 0.
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    // The dialog is closed but still exists here, so its fields can be read. They passed
    // validation in accept().
    if (!dialog.settings().write(configuration)) {
        QMessageBox::critical(nullptr, QStringLiteral("Mirabold"),
                              QStringLiteral("The settings could not be written to %1: %2.")
                                  .arg(configuration->filePath(), configuration->lastSaveError()));
        return 1;
    }
    if (!parser.isSet(noStartOption))
        startClient();
    return 0;
}
