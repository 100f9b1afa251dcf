#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QTimer>

namespace mirabold::core::network {

class HttpRequest;

// Watches one request in flight: turns the reply's outcome into exactly one
// report (finished, or one network error) and fails a request whose upload
// has made no progress for the watchdog interval. A slow download does not
// count as progress: only bytes going out restart the watchdog.
class HttpReplayMonitor final : public QObject
{
    Q_OBJECT

public:
    // The monitor becomes a child of the reply and goes with it.
    HttpReplayMonitor(QNetworkReply *reply, HttpRequest *request);

    static constexpr int defaultWatchdogInterval = 900000;
    // For tests, which cannot wait a quarter of an hour; applies to monitors
    // created afterwards.
    static void setWatchdogInterval(int milliseconds);
    static int watchdogInterval();

    // Reports nothing more: the transport is letting the request go.
    void silence();

signals:
    void uploadProgress(int requestId, qint64 bytesSent, qint64 bytesTotal);
    void networkError(int requestId, int code);
    void requestFinished();

private slots:
    void handleTimeout();
    void handleReplyUploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void handleNetworkErrors(QNetworkReply::NetworkError code);
    void handleFinished();

private:
    QNetworkReply *m_reply;
    int m_requestId;
    QTimer *m_timer;
    bool m_done = false;
    bool m_finished = false;
};

} // namespace mirabold::core::network
