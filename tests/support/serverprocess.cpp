/*
 * Runs mirabold-server as a child process and steers it over HTTPS on behalf of a test. launch()
 * hands the program the path of a ready file and polls that file for the ports and the CA file.
 * The address helpers and sslConfiguration() are built from those values, so they are of use only
 * after a successful start. The test control methods go through control(), which blocks for one
 * request and returns parsed JSON; each wrapper picks its field from that. Without an answer the
 * document is null, and the wrappers then give false, zero or an empty value.
 */
#include "serverprocess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <csignal>

namespace {

// Applies twice in launch(): once to starting the process and once to waiting for the ready file,
// so a failing launch can take about 20 seconds.
constexpr int readyTimeoutMs = 10000;
constexpr int controlTimeoutMs = 15000;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

ServerProcess::ServerProcess(QStringList accounts)
    : m_accounts(std::move(accounts))
{ }

ServerProcess::~ServerProcess()
{
    // Ends the server before m_dir is destroyed and its folder removed. Destroying a running
    // QProcess would kill the server without the SIGTERM that stop() sends first.
    stop();
}

QString ServerProcess::programPath()
{
    // The environment variable wins over the path compiled in; one that is set but empty counts as
    // unset.
    QString dir = qEnvironmentVariable("MIRABOLD_BIN_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(MIRABOLD_BIN_DIR);
    return dir + QStringLiteral("/mirabold-server");
}

QString ServerProcess::dataDir() const
{
    return m_dir.path() + QStringLiteral("/data");
}

QString ServerProcess::apiHost() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_httpsPort);
}

QString ServerProcess::touchUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_httpPort);
}

QString ServerProcess::websiteUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/").arg(m_httpsPort);
}

QSslConfiguration ServerProcess::sslConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Replaces the default CA list instead of adding to it, so a certificate signed by a system CA
    // is refused here.
    config.setCaCertificates(QSslCertificate::fromPath(m_caFile));
    return config;
}

bool ServerProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool ServerProcess::start(QString *error)
{
    if (!m_dir.isValid()) {
        setError(error, QStringLiteral("no temporary directory"));
        return false;
    }
    if (isRunning())
        return true;
    // Port 0 leaves the choice to the server; the real numbers come back through the ready file.
    return launch(0, 0, error);
}

bool ServerProcess::restart(QString *error)
{
    // stop() leaves the port members alone and launch() changes them only on success. Before a
    // first start both are 0, which simply asks for fresh ports.
    const int https = m_httpsPort;
    const int http = m_httpPort;
    stop();
    // No error is passed on because this failure is not final: a port may have been taken
    // meanwhile, and the second launch lets the server choose. Callers must then read the
    // addresses again.
    if (launch(https, http, nullptr))
        return true;
    return launch(0, 0, error);
}

bool ServerProcess::launch(int httpsPort, int httpPort, QString *error)
{
    const QString readyFile = m_dir.path() + QStringLiteral("/ready.json");
    // A file left by the previous run would be read at once and report the old ports before the
    // new server is up.
    QFile::remove(readyFile);
    QStringList args { QStringLiteral("--data-dir"),    dataDir(),
                       QStringLiteral("--host"),        QStringLiteral("127.0.0.1"),
                       QStringLiteral("--https-port"),  QString::number(httpsPort),
                       QStringLiteral("--http-port"),   QString::number(httpPort),
                       QStringLiteral("--ready-file"),  readyFile,
                       QStringLiteral("--test-control") };
    for (const QString &account : m_accounts)
        args << QStringLiteral("--account") << account;

    m_process = std::make_unique<QProcess>();
    // The server's output goes straight to the test's own output, so there is no pipe that has to
    // be drained.
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->start(programPath(), args);
    if (!m_process->waitForStarted(readyTimeoutMs)) {
        setError(error, QStringLiteral("cannot start %1: %2").arg(programPath(), m_process->errorString()));
        m_process.reset();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < readyTimeoutMs) {
        QFile file(readyFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject ready = QJsonDocument::fromJson(file.readAll()).object();
            // A half-written file does not parse, which gives an empty object and port 0, so the
            // loop just looks again.
            if (ready.value(QStringLiteral("https_port")).toInt() > 0) {
                m_httpsPort = ready.value(QStringLiteral("https_port")).toInt();
                m_httpPort = ready.value(QStringLiteral("http_port")).toInt();
                m_caFile = ready.value(QStringLiteral("ca_file")).toString();
                return true;
            }
        }
        // Waiting for the process doubles as the pause between looks, and
        // notices at once when the server gave up.
        if (m_process->waitForFinished(20)) {
            setError(error, QStringLiteral("mirabold-server exited with code %1").arg(m_process->exitCode()));
            m_process.reset();
            return false;
        }
    }
    setError(error, QStringLiteral("mirabold-server did not get ready in time"));
    // Also resets m_process, so isRunning() is false after a timeout and a later start() launches
    // afresh.
    kill();
    return false;
}

void ServerProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // SIGTERM gives the server five seconds to end by itself; SIGKILL follows, with up to five
        // more seconds of waiting.
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

void ServerProcess::kill()
{
    if (!m_process)
        return;
    // The state check matters: processId() is 0 when nothing runs, and a system kill of pid 0
    // would hit the test's own process group. The leading colons below select that system call
    // over this method.
    if (m_process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_process->processId()), SIGKILL);
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

QJsonDocument ServerProcess::control(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    QNetworkAccessManager manager;
    // websiteUrl() ends in a slash, so a leading one in the path is dropped: "/control/stats" and
    // "control/stats" give the same address.
    QNetworkRequest request(QUrl(websiteUrl() + (path.startsWith(QLatin1Char('/')) ? path.mid(1) : path)));
    request.setSslConfiguration(sslConfiguration());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // An empty object is sent as no body at all, not as "{}".
    const QByteArray payload = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, payload);
    QEventLoop loop;
    // The loop is the timer's context object, so a timer still pending on return is dropped
    // together with the loop.
    QTimer::singleShot(controlTimeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    QJsonDocument answer;
    // After a timeout the reply is unfinished and the answer stays null. A reply with an HTTP
    // error status is finished, so its JSON body is still returned.
    if (reply->isFinished())
        answer = QJsonDocument::fromJson(reply->readAll());
    if (reply->error() != QNetworkReply::NoError)
        qWarning("ServerProcess: %s %s: %s", method.constData(), qPrintable(path), qPrintable(reply->errorString()));
    // Cuts off a request that timed out; on a finished reply it does nothing.
    reply->abort();
    delete reply;
    return answer;
}

bool ServerProcess::ok(const QJsonDocument &answer) const
{
    return answer.object().value(QStringLiteral("ok")).toBool();
}

bool ServerProcess::armFault(const QString &endpoint, const QString &kind, int count, const QJsonObject &options)
{
    return ok(control("POST", QStringLiteral("/control/faults"),
                      QJsonObject { { QStringLiteral("endpoint"), endpoint },
                                    { QStringLiteral("kind"), kind },
                                    { QStringLiteral("count"), count },
                                    { QStringLiteral("options"), options } }));
}

bool ServerProcess::clearFaults()
{
    return ok(control("DELETE", QStringLiteral("/control/faults")));
}

QJsonArray ServerProcess::deliveries()
{
    return control("GET", QStringLiteral("/control/deliveries")).object().value(QStringLiteral("deliveries")).toArray();
}

QJsonArray ServerProcess::uploads()
{
    return control("GET", QStringLiteral("/control/uploads")).object().value(QStringLiteral("uploads")).toArray();
}

QJsonObject ServerProcess::upload(const QString &uploadId)
{
    return control("GET", QStringLiteral("/control/uploads/") + uploadId).object();
}

QJsonArray ServerProcess::storedFiles(const QString &uploadId)
{
    return upload(uploadId).value(QStringLiteral("files")).toArray();
}

QJsonArray ServerProcess::placedFiles()
{
    return control("GET", QStringLiteral("/control/placed")).object().value(QStringLiteral("placed")).toArray();
}

bool ServerProcess::setVersions(const QJsonArray &versions, const QJsonObject &extra)
{
    // The versions are inserted last, so they replace a "versions" key in extra.
    QJsonObject body = extra;
    body.insert(QStringLiteral("versions"), versions);
    return ok(control("POST", QStringLiteral("/control/versions"), body));
}

bool ServerProcess::setAccount(const QString &email, const QJsonObject &changes)
{
    QJsonObject body = changes;
    body.insert(QStringLiteral("email"), email);
    // Success is recognised by a user_id in the answer, not by the "ok" flag the other setters
    // look at.
    return control("POST", QStringLiteral("/control/account"), body).object().contains(QStringLiteral("user_id"));
}

QJsonObject ServerProcess::stats()
{
    return control("GET", QStringLiteral("/control/stats")).object();
}

qint64 ServerProcess::requestCount(const QString &endpoint)
{
    // An endpoint missing from the statistics counts as 0. The detour through QVariant keeps
    // values too large for toInt().
    return stats().value(endpoint).toObject().value(QStringLiteral("requests")).toVariant().toLongLong();
}

bool ServerProcess::waitForRequests(const QString &endpoint, qint64 count, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    // Each look is a control request that may itself block up to controlTimeoutMs, so the wait can
    // outlast timeoutMs.
    while (requestCount(endpoint) < count) {
        if (waited.elapsed() > timeoutMs)
            return false;
        // Keeps the event loop running, so a client living in the test process can go on sending
        // the requests waited for.
        QTest::qWait(100);
    }
    return true;
}

qint64 ServerProcess::bytesReceived(const QString &endpoint)
{
    return stats().value(endpoint).toObject().value(QStringLiteral("bytes")).toVariant().toLongLong();
}

bool ServerProcess::resetStats()
{
    return ok(control("POST", QStringLiteral("/control/stats/reset")));
}

bool ServerProcess::forgetState()
{
    return ok(control("POST", QStringLiteral("/control/forget")));
}

bool ServerProcess::corruptFile(const QString &uploadId, int fileId)
{
    return ok(
        control("POST", QStringLiteral("/control/corrupt"),
                QJsonObject { { QStringLiteral("upload_id"), uploadId }, { QStringLiteral("file_id"), fileId } }));
}
