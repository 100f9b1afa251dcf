#include "httpconnectionpool.h"

#include "app/platform/platform.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

namespace mirabold::core::network {

namespace {
constexpr char kIdleTimerProperty[] = "mirabold_idle_timer";
}

HttpConnectionPool *HttpConnectionPool::instance()
{
    static QPointer<HttpConnectionPool> pool;
    if (!pool)
        pool = new HttpConnectionPool(QCoreApplication::instance());
    return pool;
}

HttpConnectionPool::HttpConnectionPool(QObject *parent)
    : QObject(parent)
{ }

QString HttpConnectionPool::endpointKey(const QString &scheme, const QString &host, quint16 port,
                                        const QNetworkProxy &proxy)
{
    return QStringLiteral("%1://%2:%3|%4|%5:%6|%7")
        .arg(scheme, host.toLower())
        .arg(port)
        .arg(int(proxy.type()))
        .arg(proxy.hostName())
        .arg(proxy.port())
        .arg(proxy.user());
}

QSslSocket *HttpConnectionPool::take(const QString &endpoint)
{
    while (QSslSocket *socket = m_idle.take(endpoint)) {
        socket->disconnect(this);
        delete socket->property(kIdleTimerProperty).value<QObject *>();
        socket->setProperty(kIdleTimerProperty, QVariant());
        // Anything that arrived while idle (a close notice, stray bytes)
        // makes the connection unfit for a new exchange. Qt learns of it only
        // when the event loop gets to the socket, so the kernel is asked too:
        // once a request is on its way it is never sent a second time, so
        // the one moment to move to a fresh connection is before it.
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0
            && socket->encryptedBytesAvailable() == 0 && platform::isIdleConnectionUsable(socket->socketDescriptor()))
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void HttpConnectionPool::giveBack(const QString &endpoint, QSslSocket *socket)
{
    socket->setParent(this);
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, socket] { drop(socket); });
    timer->start(m_idleTimeout);
    socket->setProperty(kIdleTimerProperty, QVariant::fromValue<QObject *>(timer));
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { drop(socket); });
    m_idle.insert(endpoint, socket);
}

void HttpConnectionPool::drop(QSslSocket *socket)
{
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if (it.value() == socket) {
            m_idle.erase(it);
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
}

void HttpConnectionPool::clear()
{
    const QList<QSslSocket *> sockets = m_idle.values();
    m_idle.clear();
    for (QSslSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

int HttpConnectionPool::idleCount() const
{
    return m_idle.size();
}

} // namespace mirabold::core::network
