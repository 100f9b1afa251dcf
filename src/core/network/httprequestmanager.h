#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;
class QNetworkReply;
class QNetworkRequest;

namespace mirabold::core::network {

class HttpReplayMonitor;
class HttpRequest;

// One transport slot: carries one request at a time, from execute() until
// requestFinished, requestError or an abort (which reports nothing).
//
// All transports share one QNetworkAccessManager: one cookie jar, so that
// the session cookie of the login goes with every later request, and one
// proxy. Every request trusts the system's CAs plus those of the PEM file
// named by Developers.caCertificatesFile; TLS errors are never ignored.
class HttpRequestManager final : public QObject
{
    Q_OBJECT

public:
    explicit HttpRequestManager(QObject *parent = nullptr);
    ~HttpRequestManager() override;
    Q_DISABLE_COPY_MOVE(HttpRequestManager)

    // The caller keeps the request; it must live until the transport reports.
    void execute(HttpRequest *request);
    bool isBusy() const { return m_busy; }

    // Created on first use, as a child of the application object.
    static QNetworkAccessManager *networkAccessManager();

    // Answers the proxy's request for credentials for all transports at once.
    static void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

    // Mask that stands in the request log for passwords and credentials.
    static const QString logMask;

signals:
    void requestStarted();
    void requestRedirected();
    // The buffer is the transport's own; read it during the signal.
    void requestFinished(int requestId, QByteArray *responseBuffer);
    void requestProgress(int requestId, qint64 bytesSent, qint64 bytesTotal);
    void requestError(int requestId, int code, const QString &message);

private slots:
    void httpFinished();
    void httpReadyRead();
    void sslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void handleAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void handleError(int requestId, int code);
    void onRequestAborted();

private:
    QNetworkReply *sendGet(const HttpRequest &request);
    QNetworkReply *sendPost(const HttpRequest &request);
    QNetworkRequest baseRequest(const QUrl &url) const;
    void release();

    QPointer<QNetworkReply> m_reply;
    QPointer<HttpReplayMonitor> m_monitor;
    QPointer<HttpRequest> m_currentRequest;
    QByteArray m_responseBuffer;
    int m_requestId = 0;
    bool m_busy = false;
};

} // namespace mirabold::core::network
