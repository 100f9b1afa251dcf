#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

// Receiving side of the single-instance channel. Listens in the user's own
// runtime directory, closed to other users, and announces every argument
// list that a later start of the client hands over.
class LocalServer final : public QObject
{
    Q_OBJECT

public:
    explicit LocalServer(QObject *parent = nullptr);

    bool isListening() const;

    // Reads as many complete strings of a message as the bytes hold; a list
    // whose count promises more than arrived yields the strings that did.
    static QStringList decode(const QByteArray &message, bool *complete = nullptr);

    // Time a sender has to deliver its message; a seam for tests.
    void setReadTimeout(int milliseconds) { m_readTimeout = milliseconds; }

signals:
    void messageReceived(const QStringList &arguments);

private slots:
    void socket_new_connection();

private:
    QLocalServer *m_server;
    int m_readTimeout = 30000;
};
