#pragma once

#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A TCP relay in front of mirabold-server that loses an answer the way a
// network does at the worst moment: it passes a request on whole, lets the
// server carry it out and answer, and closes the client's connection before
// the first byte of that answer reaches it. It only counts bytes, so it works
// under TLS: a request is what the client sends between two answers.
//
// Runs on the thread that creates it, beside the client under test.
class AnswerCuttingRelay final : public QObject
{
    Q_OBJECT

public:
    AnswerCuttingRelay();
    Q_DISABLE_COPY_MOVE(AnswerCuttingRelay)

    // Listens on a free loopback port and passes everything on to the port.
    bool listen(quint16 targetPort);
    // "127.0.0.1:<port>", what Account.domain holds to go through the relay.
    QString apiHost() const;

    // Cuts the answer to the next request of at least minimumBytes that comes
    // on a connection which has already carried such a request and its answer
    // (a kept connection), then passes everything on again.
    void cutNextAnswer(qint64 minimumBytes);
    int cuts() const { return m_cuts; }

private:
    void relay(QTcpSocket *client);

    QTcpServer m_server;
    quint16 m_targetPort = 0;
    qint64 m_minimumBytes = 0;
    bool m_armed = false;
    int m_cuts = 0;
};
