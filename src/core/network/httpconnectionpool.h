#pragma once

#include <QHash>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

class QSslSocket;

namespace mirabold::core::network {

// Keeps the connections of finished requests open for the next request
// to the same endpoint, so that a run of chunk uploads pays for one
// handshake. A connection that the server closes while idle, or that stays
// idle too long, is dropped.
class HttpConnectionPool final : public QObject
{
    Q_OBJECT

public:
    static HttpConnectionPool *instance();

    // Names the endpoint a connection belongs to: scheme, host, port and the
    // proxy that carries it.
    static QString endpointKey(const QString &scheme, const QString &host, quint16 port, const QNetworkProxy &proxy);

    // An idle socket for the endpoint that is still open and has nothing
    // waiting to be read, or null. The caller owns it from now on.
    QSslSocket *take(const QString &endpoint);
    // Takes a socket back after a complete exchange that left it open.
    void giveBack(const QString &endpoint, QSslSocket *socket);
    void clear();

    int idleCount() const;
    void setIdleTimeout(int milliseconds) { m_idleTimeout = milliseconds; }

private:
    explicit HttpConnectionPool(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(HttpConnectionPool)

    void drop(QSslSocket *socket);

    QMultiHash<QString, QSslSocket *> m_idle;
    int m_idleTimeout = 60000;
};

} // namespace mirabold::core::network
