/*
 * Hands a command line to the client that already runs. The steps must keep their order: connect,
 * check who owns the listening end, and only then write the encoded list. A false result lets the
 * caller start normally.
 */
#include "localsocket.h"

#include "app/logger.h"
#include "app/platform/platform.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QtDebug>

bool LocalSocket::sendToRunningInstance(const QStringList &arguments)
{
    const QString name = mirabold::platform::localServerName();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    if (!socket.waitForConnected(500))
        return false;
    // The command line carries file paths: it goes to this user's own client
    // and nobody else's.
    QString error;
    if (!mirabold::platform::isPeerThisUser(socket.socketDescriptor(), &error)) {
        const QString message
            = QStringLiteral("The program listening on %1 is not this user's client (%2); the command line is not "
                             "handed over and this start runs normally")
                  .arg(name, error);
        qWarning("%s", qPrintable(message));
        mirabold::Logger::instance()->error(message);
        return false;
    }

    qDebug("connect to another instance");
    socket.write(encode(arguments));
    socket.flush();
    socket.waitForBytesWritten(30000);
    socket.disconnectFromServer();
    // The socket may have closed at once; waiting makes sense only while it is still closing.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return true;
}

QByteArray LocalSocket::encode(const QStringList &arguments)
{
    QByteArray buffer;
    QDataStream stream(&buffer, QIODevice::WriteOnly);
    // Fixes the format whatever Qt runs at either end, since LocalServer::decode() reads the bytes
    // by hand: "ab" becomes length 4, then 00 61 00 62.
    stream.setVersion(QDataStream::Qt_5_15);
    stream << arguments;
    return buffer;
}
