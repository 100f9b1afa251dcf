/*
 * Sits between a client and a target port on loopback and copies bytes both ways, one pair of
 * sockets per accepted connection. Client bytes are counted until the server speaks, which closes
 * the request and decides whether its answer is passed on or dropped together with the connection.
 * The armed flag, the minimum and the cut counter are shared by all connections, so one arming
 * costs one answer. listen() has to succeed before apiHost() names a usable port.
 */
#include "answercuttingrelay.h"

#include <QPointer>
#include <QTcpSocket>

#include <memory>

AnswerCuttingRelay::AnswerCuttingRelay()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_server.nextPendingConnection())
            relay(client);
    });
}

bool AnswerCuttingRelay::listen(quint16 targetPort)
{
    m_targetPort = targetPort;
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString AnswerCuttingRelay::apiHost() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort());
}

void AnswerCuttingRelay::cutNextAnswer(qint64 minimumBytes)
{
    m_minimumBytes = minimumBytes;
    m_armed = true;
}

void AnswerCuttingRelay::relay(QTcpSocket *client)
{
    struct Pair
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        QByteArray early; // what the client sent before the server was reached
        qint64 request = 0; // client bytes since the server last spoke
        int exchanges = 0; // large requests answered on this connection
    };
    // The lambdas share the pair and so keep it alive. The server socket is a child of the client
    // socket, so deleting the client frees both, and the QPointers then read as null.
    auto pair = std::make_shared<Pair>();
    pair->client = client;
    pair->server = new QTcpSocket(client);
    client->setParent(this);

    auto closeBoth = [pair] {
        if (pair->client) {
            pair->client->disconnectFromHost();
            pair->client->deleteLater();
        }
        if (pair->server)
            pair->server->abort();
    };
    connect(pair->server, &QTcpSocket::connected, this, [pair] {
        pair->server->write(pair->early);
        pair->early.clear();
    });
    connect(client, &QTcpSocket::readyRead, this, [pair] {
        const QByteArray bytes = pair->client->readAll();
        pair->request += bytes.size();
        if (pair->server->state() == QAbstractSocket::ConnectedState)
            pair->server->write(bytes);
        else
            pair->early += bytes;
    });
    connect(pair->server, &QTcpSocket::readyRead, this, [this, pair, closeBoth] {
        const QByteArray bytes = pair->server->readAll();
        // With a minimum of 1000, a first request of 1500 bytes only raises exchanges to 1; a
        // second one of 1500 on the same connection is cut if armed. Nothing is counted while the
        // minimum is 0.
        if (pair->request >= m_minimumBytes && m_minimumBytes > 0) {
            if (m_armed && pair->exchanges > 0) {
                // The server has carried the request out; its answer is lost.
                m_armed = false;
                ++m_cuts;
                closeBoth();
                return;
            }
            ++pair->exchanges;
        }
        // Later pieces of the same answer find 0 here, so an answer that arrives in several reads
        // counts once.
        pair->request = 0;
        if (pair->client)
            pair->client->write(bytes);
    });
    connect(client, &QTcpSocket::disconnected, this, closeBoth);
    connect(pair->server, &QTcpSocket::disconnected, this, closeBoth);
    pair->server->connectToHost(QHostAddress::LocalHost, m_targetPort);
}
