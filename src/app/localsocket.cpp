#include "localsocket.h"

#include "app/platform/platform.h"

#include <QDataStream>
#include <QLocalSocket>
#include <QtDebug>

bool LocalSocket::sendToRunningInstance(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(mirabold::platform::localServerName(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(500))
        return false;

    qDebug("connect to another instance");
    socket.write(encode(arguments));
    socket.flush();
    socket.waitForBytesWritten(30000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return true;
}

QByteArray LocalSocket::encode(const QStringList &arguments)
{
    QByteArray buffer;
    QDataStream stream(&buffer, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_15);
    stream << arguments;
    return buffer;
}
