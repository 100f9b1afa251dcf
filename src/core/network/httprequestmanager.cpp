/*
 * Carries a request from its fields and the settings to a report. execute() creates the reply
 * through sendGet() or sendPost(), attaches a monitor and gathers the answer in m_responseBuffer
 * as it arrives. A finish, an error and an abort all pass through release(), which empties the
 * slot before a result is signalled. The transports share the access manager, the cached TLS
 * configuration and the pool of idle connections, so a certificate setting changed between two
 * requests takes effect for all of them.
 */
#include "httprequestmanager.h"

#include "app/configuration.h"
#include "app/logger.h"
#include "directhttpreply.h"
#include "httpconnectionpool.h"
#include "httpreplaymonitor.h"
#include "httprequest.h"
#include "networkerror.h"
#include "requestencoding.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace mirabold::core::network {

namespace {

// Becomes null by itself when the application object deletes the manager, so no dangling pointer
// is handed out.
QPointer<QNetworkAccessManager> s_networkAccessManager;

struct TrustedCertificates
{
    // Needed because an empty file name is a valid setting: without this flag the first call with
    // no file set would match the empty member and return a configuration that was never built.
    bool loaded = false;
    QString file;
    QSslConfiguration configuration;
};

TrustedCertificates &trustedCertificates()
{
    static TrustedCertificates trusted;
    return trusted;
}

// The system's CAs plus those of the developer's PEM file, rebuilt when the
// setting names another file. Connections made under the old trust must not
// be reused under the new one, so the connection cache goes too.
QSslConfiguration sslConfiguration()
{
    TrustedCertificates &trusted = trustedCertificates();
    const QString file = Configuration::instance()->caCertificatesFile();
    if (trusted.loaded && trusted.file == file)
        return trusted.configuration;

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    if (!file.isEmpty()) {
        // FixedString takes the path literally, so a character such as * or [ in it is not read as
        // a pattern. If nothing can be read, the system's CAs alone are used, and that result is
        // cached too, so the error is logged once per setting rather than with each request.
        const QList<QSslCertificate> extra
            = QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (extra.isEmpty())
            Logger::instance()->error(QStringLiteral("No CA certificate could be read from %1").arg(file));
        certificates += extra;
    }
    configuration.setCaCertificates(certificates);
    // The first build has no earlier trust to retire. Going from one file to another, or to none,
    // empties both caches: the access manager's and the pool of our own connections.
    if (trusted.loaded) {
        HttpRequestManager::networkAccessManager()->clearConnectionCache();
        HttpConnectionPool::instance()->clear();
    }
    trusted = { true, file, configuration };
    return configuration;
}

QString maskedValue(const QString &name, const QString &value)
{
    // Compares the name exactly, as hasPasswordField() does, so both agree on which field is the
    // password.
    return name == HttpRequest::passwordFieldName ? HttpRequestManager::logMask : value;
}

// The address as the log may show it: a password in the query is masked.
QUrl loggedUrl(const HttpRequest &request, const QUrl &url)
{
    if (!request.hasPasswordField())
        return url;
    // A second request is filled with masked values and sent through the same queryUrl(), so the
    // logged address differs from the real one only in the password: a value of abc becomes the
    // mask. The request being sent stays untouched.
    HttpRequest masked(request.url());
    const QMap<QString, QString> fields = request.formFields();
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        masked.setFormField(it.key(), maskedValue(it.key(), it.value()));
    return queryUrl(masked);
}

} // namespace

const QString HttpRequestManager::logMask = QStringLiteral("*****");

QNetworkAccessManager *HttpRequestManager::networkAccessManager()
{
    if (!s_networkAccessManager) {
        s_networkAccessManager = new QNetworkAccessManager(QCoreApplication::instance());
        // Connected where the manager is created, with the manager as context, so a proxy
        // challenge is answered once however many transports exist.
        QObject::connect(s_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired,
                         s_networkAccessManager.data(), &HttpRequestManager::handleProxyAuthenticationRequired);
    }
    return s_networkAccessManager;
}

HttpRequestManager::HttpRequestManager(QObject *parent)
    : QObject(parent)
{
    connect(networkAccessManager(), &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply *reply, QAuthenticator *authenticator) {
                // Every transport hears the shared manager's challenges; this comparison leaves
                // the answer to the one whose reply was challenged.
                if (reply == m_reply)
                    handleAuthenticationRequired(reply, authenticator);
            });
}

HttpRequestManager::~HttpRequestManager()
{
    release();
}

// Expects a free slot: the pointers to reply, monitor and request are overwritten without
// releasing what they held, so check isBusy() first.
void HttpRequestManager::execute(HttpRequest *request)
{
    m_busy = true;
    m_currentRequest = request;
    m_requestId = request->requestId();
    m_responseBuffer.clear();

    QNetworkReply *reply = request->method() == HttpRequest::Get ? sendGet(*request) : sendPost(*request);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &HttpRequestManager::httpReadyRead);
    connect(reply, &QNetworkReply::sslErrors, this,
            [this, reply](const QList<QSslError> &errors) { sslErrors(reply, errors); });

    // The reply's own error and finish signals are left to the monitor. Qt emits finished after
    // errorOccurred, so connecting them here directly would report one failure twice.
    m_monitor = new HttpReplayMonitor(reply, request);
    connect(m_monitor, &HttpReplayMonitor::uploadProgress, this, &HttpRequestManager::requestProgress);
    connect(m_monitor, &HttpReplayMonitor::requestFinished, this, &HttpRequestManager::httpFinished);
    connect(m_monitor, &HttpReplayMonitor::networkError, this, &HttpRequestManager::handleError);
    connect(request, &HttpRequest::abortMe, this, &HttpRequestManager::onRequestAborted);

    // Emitted last, so a slot that aborts the request at once finds the reply, the monitor and the
    // abort connection in place.
    emit requestStarted();
}

QNetworkRequest HttpRequestManager::baseRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("User-Agent"), userAgent());
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArray(acceptHeaderValue));
    // Asked for with each request, so a changed certificate setting empties the old connections
    // before this request can pick one up.
    request.setSslConfiguration(sslConfiguration());
    return request;
}

QNetworkReply *HttpRequestManager::sendGet(const HttpRequest &request)
{
    Configuration *configuration = Configuration::instance();
    Logger *log = Logger::instance();
    const bool logRequests = configuration->logRequests();
    if (logRequests)
        log->info(QStringLiteral("Started GET request:%1").arg(request.url()));

    const QUrl url = queryUrl(request);
    if (logRequests) {
        const QMap<QString, QString> fields = request.formFields();
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
            log->error(QStringLiteral("get [%1] = [%2]").arg(it.key(), maskedValue(it.key(), it.value())));
    }
    // Written even when request logging is off, which is why the address goes through loggedUrl()
    // first.
    log->info(QStringLiteral("Encoded url: ") + QString::fromUtf8(loggedUrl(request, url).toEncoded()));
    // The service's GETs go over our own connections. The access manager
    // keeps answering a web server's challenge for credentials, and plain
    // HTTP, which a proxy forwards rather than tunnels.
    if (configuration->isUsingHttpAuthentication() || url.scheme() != QLatin1String("https"))
        return networkAccessManager()->get(baseRequest(url));
    return new DirectHttpReply(networkAccessManager(), baseRequest(url));
}

QNetworkReply *HttpRequestManager::sendPost(const HttpRequest &request)
{
    Configuration *configuration = Configuration::instance();
    Logger *log = Logger::instance();
    const bool logRequests = configuration->logRequests();

    QNetworkRequest networkRequest = baseRequest(QUrl(request.url(), QUrl::TolerantMode));
    if (logRequests)
        log->error(QStringLiteral("Started POST request:%1").arg(request.url()));

    // The credentials go out with the first attempt instead of waiting for a challenge. For user
    // and pass, the text user:pass is encoded as dXNlcjpwYXNz.
    if (configuration->isUsingHttpAuthentication()) {
        const QString credentials
            = configuration->httpAuthenticationUser() + QLatin1Char(':') + configuration->httpAuthenticationPassword();
        networkRequest.setRawHeader(QByteArrayLiteral("Authorization"),
                                    QByteArrayLiteral("Basic ") + credentials.toLocal8Bit().toBase64());
    }

    const QMap<QString, QString> fields = request.formFields();
    QByteArray body;
    if (!request.isMultipart()) {
        body = formBody(request);
        if (logRequests) {
            for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
                log->error(QStringLiteral("arg [%1] = [%2]").arg(it.key(), maskedValue(it.key(), it.value())));
        }
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(formContentType));
    } else {
        body = multipartBody(request);
        if (logRequests) {
            for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
                log->error(QStringLiteral("post [%1] = [%2]").arg(it.key(), maskedValue(it.key(), it.value())));
        }
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, multipartContentType());
    }
    // Counts the bytes of the finished body, so it has to follow both branches above.
    networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, body.size());

    if (logRequests) {
        QString headers;
        // Headers set through setHeader() are listed here in raw form too, so the dump comes after
        // the content type and length are set.
        const QList<QByteArray> names = networkRequest.rawHeaderList();
        for (const QByteArray &name : names) {
            // Base64 can be turned back into the password, so the value is masked whole; header
            // names are compared without regard to case.
            const bool secret = name.compare(QByteArrayLiteral("Authorization"), Qt::CaseInsensitive) == 0;
            headers += QStringLiteral("\nHEADER: NAME: ") + QString::fromLatin1(name) + QStringLiteral(" VALUE: ")
                + (secret ? logMask : QString::fromLatin1(networkRequest.rawHeader(name)));
        }
        QString entry
            = QStringLiteral("\nNETWORK REQUEST READY TO SEND to %1: \nRequest data: %2").arg(request.url(), headers);
        // A body with a password is not dumped at all: Base64 would only hide it from the eye.
        if (!request.hasPasswordField())
            entry += QStringLiteral("\nTEXT DATA OF REQUEST:\n%1\nEND_OF_TEXT_DATA\n")
                         .arg(QString::fromLatin1(body.toBase64()));
        log->error(entry);
    }
    // File uploads carry megabytes; they go over a connection of our own,
    // which costs a fraction of the access manager's CPU for large bodies.
    if (request.isMultipart())
        return new DirectHttpReply(networkAccessManager(), networkRequest, body);
    return networkAccessManager()->post(networkRequest, body);
}

void HttpRequestManager::httpFinished()
{
    if (!m_reply) {
        Logger::instance()->error(QStringLiteral("NETROWK_REPLY IS NULL!!!"));
        return;
    }
    // Fetches what arrived since the last readyRead, and must come before release(), which clears
    // m_reply.
    m_responseBuffer += m_reply->readAll();
    // After an error report the monitor swallows the finish, so this branch is for a reply that
    // ends with an error code it did not announce. The receiver then gets an empty buffer, not a
    // partial answer.
    if (m_reply->error() != QNetworkReply::NoError) {
        Logger::instance()->error(QStringLiteral("\nNETWORK_REPLY_ERROR!!!"));
        m_responseBuffer.clear();
    }
    const int requestId = m_requestId;
    // Frees the slot before the signal, so a receiver may call execute() from its slot. It must be
    // done with the buffer by then, because execute() clears it.
    release();
    emit requestFinished(requestId, &m_responseBuffer);
}

void HttpRequestManager::httpReadyRead()
{
    if (m_reply)
        m_responseBuffer += m_reply->readAll();
}

void HttpRequestManager::sslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    // Not ignored: the reply then fails and is reported like any network error.
    Q_UNUSED(reply)
    for (const QSslError &error : errors)
        Logger::instance()->error(QStringLiteral("TLS error: %1").arg(error.errorString()));
}

void HttpRequestManager::handleAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Q_UNUSED(reply)
    Configuration *configuration = Configuration::instance();
    // Leaving the authenticator untouched lets the request fail with Qt's authentication error.
    if (!configuration->isUsingHttpAuthentication())
        return;
    authenticator->setUser(configuration->httpAuthenticationUser());
    authenticator->setPassword(configuration->httpAuthenticationPassword());
}

void HttpRequestManager::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    Q_UNUSED(proxy)
    Logger::instance()->error(QStringLiteral("HttpRequestManager::handleProxyAuthenticationRequired"));
    Configuration *configuration = Configuration::instance();
    // Both settings must be on. Otherwise the request fails with a proxy error, for which
    // errorMessage() has its own text.
    if (!configuration->proxyUse() || !configuration->proxyUseAuth())
        return;
    authenticator->setUser(configuration->proxyLogin());
    authenticator->setPassword(configuration->proxyPassword());
}

void HttpRequestManager::handleError(int requestId, int code)
{
    QString message = errorMessage(code);
    // No error has the code -1, so errorMessage(-1) yields the fallback text. A code with the same
    // text, such as ConnectionRefusedError, gets the reply's own description instead, while
    // HostNotFoundError keeps its fixed one. This needs m_reply, hence before release().
    if (message == errorMessage(-1) && m_reply)
        message = m_reply->errorString();
    // After a watchdog timeout the reply is still running without an error, and this call is what
    // aborts it.
    release();
    emit requestError(requestId, code, message);
}

void HttpRequestManager::onRequestAborted()
{
    release();
}

// Safe to repeat: with the pointers already null it only clears the busy flag again.
// m_responseBuffer is left alone, since httpFinished() hands it out afterwards.
void HttpRequestManager::release()
{
    // The monitor goes quiet first, so that the abort below reports nothing.
    if (m_monitor) {
        m_monitor->silence();
        m_monitor->disconnect(this);
    }
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        // Cleared and disconnected before the abort, so that signals emitted during it find no way
        // back into this slot.
        m_reply = nullptr;
        reply->disconnect(this);
        // A reply that reported an error is finishing already; aborting it
        // from inside its own error report would report a second one.
        if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
            reply->abort();
        // Deferred because this often runs inside a signal of the reply or of its child, the
        // monitor; deleting at once would destroy the sender in the middle of its signal.
        reply->deleteLater();
    }
    // The request stays the caller's. Without the disconnect, a late abort() on it would end
    // whichever request holds the slot next.
    if (m_currentRequest)
        m_currentRequest->disconnect(this);
    m_monitor = nullptr;
    m_currentRequest = nullptr;
    m_busy = false;
}

} // namespace mirabold::core::network
