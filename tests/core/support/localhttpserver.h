#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// A minimal HTTP/1.1 server on loopback for the transport tests: records
// every request byte for byte and answers each with a fixed status and body,
// at once or, while holding, only when released.
class LocalHttpServer final : public QObject
{
    Q_OBJECT

public:
    LocalHttpServer();
    ~LocalHttpServer() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString hostAndPort() const;
    QString url(const QString &path) const;

    void setAnswer(int status, const QByteArray &body);
    void setHolding(bool holding) { m_holding = holding; }
    void releaseAll();
    int heldCount() const { return m_held.size(); }

    QList<QByteArray> requests() const { return m_requests; }

signals:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_held;
    QList<QByteArray> m_requests;
    int m_status = 200;
    QByteArray m_body;
    bool m_holding = false;
};
