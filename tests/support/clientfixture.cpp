/*
 * Brings a server and the client's process-wide configuration together, then logs in by waiting
 * for an asynchronous result. The server starts first, because its CA file and touch URL go into
 * the configuration, and a login needs both in place. The static variants do the same work from
 * plain values, and the member functions pass their own server's values to them. Helpers alongside
 * write repeatable test data and run the configurator as a separate process.
 */
#include "clientfixture.h"

#include "testenvironment.h"

#include "app/configuration.h"
#include "app/logger.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/userauthenticationdata.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

using mirabold::core::MiraboldService;
using mirabold::core::api::commands::AbstractApiCommandResult;

const QString ClientFixture::demoLogin = QStringLiteral("demo@mirabold.test");
const QString ClientFixture::demoPassword = QStringLiteral("demo-password");

bool ClientFixture::setUp(QString *error, qint64 chunkSize)
{
    // Comes before the server and the configuration are touched, so that standard paths looked up
    // from here on lie in Qt's test locations and not in the user's own.
    QStandardPaths::setTestModeEnabled(true);
    if (!m_dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary directory");
        return false;
    }
    if (!m_server.start(error))
        return false;
    if (!configureClient(dataDir(), m_server.caFile(), m_server.touchUrl(), chunkSize)) {
        if (error)
            *error = QStringLiteral("cannot configure the client in %1").arg(dataDir());
        return false;
    }
    return true;
}

bool ClientFixture::logIn(QString *error)
{
    return logIn(m_server.apiHost(), error);
}

QString ClientFixture::dataDir() const
{
    return m_dir.path() + QStringLiteral("/client/");
}

QString ClientFixture::logText() const
{
    QFile file(dataDir() + QStringLiteral("client.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool ClientFixture::configureClient(const QString &dataDir, const QString &caFile, const QString &touchUrl,
                                    qint64 chunkSize)
{
    if (!QDir().mkpath(dataDir))
        return false;
    mirabold::Configuration *configuration = mirabold::Configuration::instance();
    // init() comes before the values are set, and gets an absolute path with a trailing slash
    // whatever form dataDir had.
    configuration->init(QDir(dataDir).absolutePath() + QLatin1Char('/'));
    configuration->setValue(QStringLiteral("Developers.caCertificatesFile"), caFile);
    configuration->setValue(QStringLiteral("Developers.touchUrl"), touchUrl);
    if (chunkSize > 0)
        configuration->setValue(QStringLiteral("Preferences.chunkSize"), QString::number(chunkSize));
    mirabold::Logger::instance()->setMinimumLevel(mirabold::Configuration::Trace);
    // The chunk size is read back, so a value that the configuration does not take over as given
    // makes the setup fail here. With 0 nothing was set and the comparison is skipped.
    return mirabold::Logger::instance()->open(QDir(dataDir).filePath(QStringLiteral("client.log")))
        && (chunkSize <= 0 || configuration->chunkSize() == chunkSize);
}

bool ClientFixture::logIn(const QString &apiHost, QString *error)
{
    // The service keeps a pointer to the credentials of the latest login.
    static mirabold::core::UserAuthenticationData credentials;
    // Assigning to the static object keeps its address the same from login to login, so a pointer
    // held by the service stays valid after this function returns.
    credentials = mirabold::core::UserAuthenticationData(demoLogin, demoPassword, apiHost);
    MiraboldService *service = MiraboldService::instance();
    bool answered = false;
    QString failure;
    // Ends the connection when the function returns. The lambda refers to local variables, so a
    // result that arrives after the timeout must not reach it.
    QObject context;
    int requestId = 0;
    QObject::connect(service, &MiraboldService::apiResultAvailable, &context,
                     [&](int id, AbstractApiCommandResult *result) {
                         // The service reports the results of all its requests through one signal;
                         // only the one with the login's id counts.
                         if (id != requestId)
                             return;
                         answered = true;
                         if (result->hasError())
                             failure = result->errorText();
                     });
    requestId = service->login(&credentials);
    // An id of 0 or less means that no request went out, so there is nothing to wait for.
    // Otherwise qWaitFor() keeps the event loop running for up to 20 seconds, which lets the
    // answer come in.
    if (requestId <= 0 || !QTest::qWaitFor([&] { return answered; }, 20000))
        failure = QStringLiteral("no answer to the login");
    if (error)
        *error = failure;
    // An empty failure text alone is not enough, as a failed result could carry no text; the
    // service must also say that it is logged in.
    return failure.isEmpty() && service->isLoggedIn();
}

bool ClientFixture::writeRandomFile(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator generator(seed);
    QByteArray block(1 << 16, Qt::Uninitialized);
    // A size of 100000 takes two rounds, of 65536 and 34464 bytes; a size of 0 leaves an empty
    // file.
    for (qint64 left = size; left > 0;) {
        const int n = int(qMin<qint64>(left, block.size()));
        // Fills the whole block even when only part of it is written, so with the same seed a
        // shorter file is the beginning of a longer one.
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / int(sizeof(quint32)));
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    // QFile buffers writes, so an error may show up only when the buffer is flushed.
    return file.flush();
}

// Needs a non-null error, unlike setUp() and logIn(), and a server that is already running, since
// its host, CA file and URLs become arguments.
bool ClientFixture::runConfigurator(const QProcessEnvironment &env, const ServerProcess &server, QString *error)
{
    QProcess configurator;
    configurator.setProcessEnvironment(env);
    configurator.start(TestEnvironment::programPath(QStringLiteral("configurator")),
                       { QStringLiteral("--login"), demoLogin, QStringLiteral("--password-stdin"),
                         QStringLiteral("--no-start"), QStringLiteral("--domain"), server.apiHost(),
                         QStringLiteral("--ca-file"), server.caFile(), QStringLiteral("--touch-url"), server.touchUrl(),
                         QStringLiteral("--website-url"), server.websiteUrl() });
    if (!configurator.waitForStarted()) {
        *error = QStringLiteral("the configurator did not start: ") + configurator.errorString();
        return false;
    }
    // The password goes through standard input and so stays out of the argument list. Closing the
    // channel afterwards gives the program its end of input.
    configurator.write(demoPassword.toUtf8() + '\n');
    configurator.closeWriteChannel();
    // A timeout, a crash and a non-zero exit code all count as failure. The message keeps the last
    // 2000 bytes of the error output.
    if (!configurator.waitForFinished(30000) || configurator.exitStatus() != QProcess::NormalExit
        || configurator.exitCode() != 0) {
        *error = QStringLiteral("the configurator failed: ")
            + QString::fromUtf8(configurator.readAllStandardError().right(2000));
        return false;
    }
    return true;
}
