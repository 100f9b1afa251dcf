/*
 * Answers HTTP requests on loopback with one canned response. The bytes of each connection collect
 * in a buffer of its own until a whole request is there; it is then recorded, and its socket is
 * either answered or parked until releaseAll(). Status and body are read when the answer is
 * written, so a parked request gets whatever setAnswer() set last.
 */
#include "localhttpserver.h"

#include <QTcpSocket>

LocalHttpServer::LocalHttpServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port, which port() reports afterwards.
    m_server.listen(QHostAddress::LocalHost, 0);
}

LocalHttpServer::~LocalHttpServer()
{
    // The sockets go first, while the bookkeeping they report to still exists.
    qDeleteAll(m_server.findChildren<QTcpSocket *>());
}

QString LocalHttpServer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QString LocalHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://") + hostAndPort() + path;
}

void LocalHttpServer::setAnswer(int status, const QByteArray &body)
{
    m_status = status;
    m_body = body;
}

void LocalHttpServer::releaseAll()
{
    const QList<QPointer<QTcpSocket>> held = m_held;
    m_held.clear();
    for (const QPointer<QTcpSocket> &socket : held) {
        // A client that hung up while held has left a null QPointer behind.
        if (socket)
            answer(socket);
    }
}

void LocalHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        qint64 contentLength = 0;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("content-length:"))
                contentLength = line.mid(15).trimmed().toLongLong();
        }
        // With headerEnd at 50 and a 10-byte body the request is 50 + 4 + 10 = 64 bytes. Fewer
        // wait for the next readyRead; surplus bytes stay as the start of the next request.
        const qint64 total = headerEnd + 4 + contentLength;
        if (buffer.size() < total)
            return;
        m_requests.append(buffer.left(int(total)));
        buffer.remove(0, int(total));
        if (m_holding)
            m_held.append(socket);
        else
            answer(socket);
        emit requestReceived();
    }
}

void LocalHttpServer::answer(QTcpSocket *socket)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + (m_status == 200 ? " OK" : " Failed")
        + "\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body;
    socket->write(response);
}
