/*
 * Prepares the process-wide client and the files that upload tests work with. configureClient()
 * has to come before logIn(), since it sets the CA file and chunk size in the shared
 * configuration. logIn() then turns the service's asynchronous answer into a plain return value by
 * running the event loop until it arrives.
 */
#include "uploadfixture.h"

#include "app/configuration.h"
#include "app/logger.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/userauthenticationdata.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

namespace uploadfixture {

using mirabold::core::MiraboldService;
using mirabold::core::api::commands::AbstractApiCommandResult;

const QString demoLogin = QStringLiteral("demo@mirabold.test");
const QString demoPassword = QStringLiteral("demo-password");

bool configureClient(const QString &dataDir, const QString &caFile, qint64 chunkSize)
{
    if (!QDir().mkpath(dataDir))
        return false;
    mirabold::Configuration *configuration = mirabold::Configuration::instance();
    configuration->init(QDir(dataDir).absolutePath() + QLatin1Char('/'));
    configuration->setValue(QStringLiteral("Developers.caCertificatesFile"), caFile);
    configuration->setValue(QStringLiteral("Preferences.chunkSize"), QString::number(chunkSize));
    mirabold::Logger::instance()->setMinimumLevel(mirabold::Configuration::Trace);
    // Reading the chunk size back catches a value the configuration did not take over as given.
    return mirabold::Logger::instance()->open(QDir(dataDir).filePath(QStringLiteral("client.log")))
        && configuration->chunkSize() == chunkSize;
}

bool logIn(const QString &apiHost, QString *error)
{
    // The service keeps a pointer to the credentials of the latest login.
    static mirabold::core::UserAuthenticationData credentials;
    credentials = mirabold::core::UserAuthenticationData(demoLogin, demoPassword, apiHost);
    MiraboldService *service = MiraboldService::instance();
    bool answered = false;
    QString failure;
    QObject context;
    int requestId = 0;
    // Connected before the request is made. Answers to other requests are passed over by comparing
    // ids, and requestId is captured by reference because it is set only afterwards.
    QObject::connect(service, &MiraboldService::apiResultAvailable, &context,
                     [&](int id, AbstractApiCommandResult *result) {
                         if (id != requestId)
                             return;
                         answered = true;
                         if (result->hasError())
                             failure = result->errorText();
                     });
    requestId = service->login(&credentials);
    // Covers a request that was not started as well as 20 seconds without an answer.
    if (requestId <= 0 || !QTest::qWaitFor([&] { return answered; }, 20000))
        failure = QStringLiteral("no answer to the login");
    if (error)
        *error = failure;
    return failure.isEmpty() && service->isLoggedIn();
}

bool writeRandomFile(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator generator(seed);
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const int n = int(qMin<qint64>(left, block.size()));
        // Fills the whole block even when less is written, so files with the same seed share their
        // beginning. For 100000 bytes the rounds write 65536 and 34464.
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / int(sizeof(quint32)));
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    // Writes are buffered, so a full disk may show up only here.
    return file.flush();
}

} // namespace uploadfixture
