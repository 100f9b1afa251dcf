#include "localserver.h"

#include "app/platform/platform.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtDebug>
#include <QtEndian>

#include <memory>

namespace {

// No argument list comes near this; a peer that sends more is cut off.
constexpr qint64 kMaximumMessageSize = 4 * 1024 * 1024;

} // namespace

LocalServer::LocalServer(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    const QString name = mirabold::platform::localServerName();
    // Without a private directory there is no channel: a shared place would
    // let another user take the name and read every command line.
    if (!name.isEmpty()) {
        // A socket file left by an earlier run that ended without cleaning up.
        QLocalServer::removeServer(name);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
    }
    if (name.isEmpty() || !m_server->listen(name))
        qDebug("Cant start local server");
    connect(m_server, &QLocalServer::newConnection, this, &LocalServer::socket_new_connection);
}

bool LocalServer::isListening() const
{
    return m_server->isListening();
}

QStringList LocalServer::decode(const QByteArray &message, bool *complete)
{
    QStringList list;
    if (complete)
        *complete = false;
    const auto *data = reinterpret_cast<const uchar *>(message.constData());
    const qint64 size = message.size();
    if (size < 4)
        return list;
    const quint32 count = qFromBigEndian<quint32>(data);
    qint64 position = 4;
    for (quint32 i = 0; i < count; ++i) {
        if (size - position < 4)
            return list;
        const quint32 length = qFromBigEndian<quint32>(data + position);
        position += 4;
        if (length == 0xFFFFFFFFu) {
            list.append(QString());
            continue;
        }
        if ((length & 1u) || size - position < qint64(length))
            return list;
        QString text(int(length / 2), Qt::Uninitialized);
        for (quint32 c = 0; c < length / 2; ++c)
            text[int(c)] = QChar(qFromBigEndian<quint16>(data + position + 2 * c));
        position += length;
        list.append(text);
    }
    if (complete)
        *complete = true;
    return list;
}

void LocalServer::socket_new_connection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // The message is collected without blocking the event loop; it is
        // taken when it is complete, when the peer hangs up, or when the
        // sender's time is over, with the strings that arrived by then.
        struct Pending
        {
            QByteArray buffer;
            bool done = false;
            bool tooLong = false;
        };
        auto pending = std::make_shared<Pending>();
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);

        auto finish = [this, socket, pending, timer]() {
            if (pending->done)
                return;
            pending->done = true;
            timer->stop();
            // An over-long message is no command line of ours: none of it is
            // acted on, not even the strings that came first.
            const QStringList list = pending->tooLong ? QStringList() : decode(pending->buffer);
            pending->buffer.clear();
            if (pending->tooLong) {
                qDebug("Dropped a single-instance message of more than %lld bytes", kMaximumMessageSize);
                socket->abort();
            }
            socket->deleteLater();
            if (!list.isEmpty())
                emit messageReceived(list);
        };
        auto readAvailable = [socket, pending, finish]() {
            if (pending->done)
                return;
            pending->buffer.append(socket->readAll());
            if (pending->buffer.size() > kMaximumMessageSize) {
                pending->tooLong = true;
                finish();
                return;
            }
            bool complete = false;
            decode(pending->buffer, &complete);
            if (complete)
                finish();
        };
        connect(socket, &QLocalSocket::readyRead, this, readAvailable);
        connect(socket, &QLocalSocket::disconnected, this, [readAvailable, finish]() {
            readAvailable();
            finish();
        });
        connect(timer, &QTimer::timeout, this, finish);
        timer->start(m_readTimeout);
        if (socket->bytesAvailable() > 0)
            readAvailable();
    }
}
