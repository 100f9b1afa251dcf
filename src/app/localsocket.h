#pragma once

#include <QObject>
#include <QStringList>

// Sending side of the single-instance channel: a second start hands its
// argument list to the running client and ends.
class LocalSocket final : public QObject
{
    Q_OBJECT

public:
    // True when this user's running instance accepted the connection (the
    // list was then written); false when nobody listens, when there is no
    // channel, or when the listener runs as another user.
    static bool sendToRunningInstance(const QStringList &arguments);

    // The message: a QDataStream-serialised QStringList (count, then each
    // string as byte length and UTF-16 big-endian code units).
    static QByteArray encode(const QStringList &arguments);
};
