#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>

class QNetworkAccessManager;
class QSslSocket;

namespace mirabold::core::network {

// A POST carried over a connection of our own instead of through
// QNetworkAccessManager, for the chunk uploads. Qt's HTTP layer runs on its
// own thread and pulls an upload body from the requesting thread 16 KiB at a
// time; for 4 MiB chunks that costs several times the CPU of the encryption
// itself. Here the body goes to the TLS socket in large pieces on the
// calling thread.
//
// GETs go the same way: an upload asks for its state after every file, and
// for many small files the hand-overs to Qt's HTTP thread and back cost
// more than the answer. Like the access manager, a GET asks for a gzip or
// deflate answer and hands it on decoded.
//
// It behaves like the replies of the shared access manager, so the transport
// and its watchdog treat both alike: the manager's cookie jar (the session
// cookie), proxy and the request's TLS configuration are used; TLS errors are
// reported and never ignored; upload progress counts body bytes that left
// the process; failures carry Qt's error codes; HTTP error statuses are
// errors as with the access manager. Connections are kept open for the next
// request (HttpConnectionPool), which checks that a kept one is still open
// before it is used. A request that has reached a connection is never sent
// again by the transport: the server may have carried it out, with only its
// answer lost, and a chunk sent twice is stored twice. Such a failure goes to
// the caller, which asks the service what it has. Only a kept connection that
// fails before a byte of the request has left is replaced, once.
class DirectHttpReply final : public QNetworkReply
{
    Q_OBJECT

public:
    // A POST of the body.
    DirectHttpReply(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &body);
    // A GET.
    DirectHttpReply(QNetworkAccessManager *manager, const QNetworkRequest &request);
    ~DirectHttpReply() override;
    Q_DISABLE_COPY_MOVE(DirectHttpReply)

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // Whether the request went out on a connection kept from an earlier one.
    bool reusedConnection() const { return m_reused; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    DirectHttpReply(QNetworkAccessManager *manager, const QNetworkRequest &request,
                    QNetworkAccessManager::Operation operation, const QByteArray &body);

    void start();
    bool isHttps() const;
    void openConnection();
    void attach(QSslSocket *socket);
    void beginSending();
    void writeMore();
    void reportProgress();
    void onReadyRead();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    bool parseHead();
    bool parseBody();
    bool decodeAnswer();
    void complete();
    void fail(NetworkError code, const QString &message);
    void releaseSocket(bool keep);
    qint64 pendingInSocket() const;

    QPointer<QNetworkAccessManager> m_manager;
    QByteArray m_head;
    QByteArray m_body;
    QString m_endpoint;
    QSslSocket *m_socket = nullptr;
    bool m_reused = false;
    bool m_retried = false;
    bool m_sending = false;
    qint64 m_queued = 0; // bytes of head and body handed to the socket
    qint64 m_wireBytes = 0; // bytes the socket has handed to the kernel
    qint64 m_lastProgress = -1;

    // The answer.
    QByteArray m_input;
    bool m_headDone = false;
    int m_status = 0;
    bool m_closeAfter = false;
    bool m_chunked = false;
    qint64 m_contentLength = -1;
    qint64 m_chunkLeft = -1; // bytes left in the current chunk; -1 before a size line, 0 after the last
    bool m_decode = false; // we asked for a compressed answer
    QByteArray m_answer;
    qint64 m_readPosition = 0;
    QList<QByteArray> m_setCookies;
};

} // namespace mirabold::core::network
