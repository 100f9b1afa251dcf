/*
 * Funnels the signals of a reply and of a single-shot timer into one outcome. The constructor
 * connects them and starts the timer; upload progress restarts it. After a timeout, an error or
 * silence(), m_done makes the handlers return at once, while m_finished keeps a timeout from
 * following a normal end. A timeout leaves the reply running, so the receiver of networkError has
 * to abort it.
 */
#include "httpreplaymonitor.h"

#include "app/logger.h"
#include "httprequest.h"
#include "networkerror.h"

namespace mirabold::core::network {

namespace {
int s_watchdogInterval = HttpReplayMonitor::defaultWatchdogInterval;
}

void HttpReplayMonitor::setWatchdogInterval(int milliseconds)
{
    s_watchdogInterval = milliseconds;
}

int HttpReplayMonitor::watchdogInterval()
{
    return s_watchdogInterval;
}

HttpReplayMonitor::HttpReplayMonitor(QNetworkReply *reply, HttpRequest *request)
    : QObject(reply)
    , m_reply(reply)
    , m_requestId(request->requestId())
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &HttpReplayMonitor::handleTimeout);
    connect(reply, &QNetworkReply::uploadProgress, this, &HttpReplayMonitor::handleReplyUploadProgress);
    connect(reply, &QNetworkReply::errorOccurred, this, &HttpReplayMonitor::handleNetworkErrors);
    connect(reply, &QNetworkReply::finished, this, &HttpReplayMonitor::handleFinished);
    m_timer->start(s_watchdogInterval);
}

void HttpReplayMonitor::handleTimeout()
{
    if (m_done || m_finished)
        return;
    m_done = true;
    Logger::instance()->error(errorMessage(QNetworkReply::TimeoutError));
    emit networkError(m_requestId, QNetworkReply::TimeoutError);
}

void HttpReplayMonitor::handleReplyUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    if (m_done)
        return;
    // Starting a running timer begins the interval anew: with the default of 15 minutes, progress
    // at minute 14 moves the deadline to minute 29.
    m_timer->start(s_watchdogInterval);
    emit uploadProgress(m_requestId, bytesSent, bytesTotal);
}

void HttpReplayMonitor::handleNetworkErrors(QNetworkReply::NetworkError code)
{
    if (m_done)
        return;
    const QString text = m_reply->errorString().isEmpty() ? errorMessage(code) : m_reply->errorString();
    Logger::instance()->error(QStringLiteral("Network error occured. Code: %1, Message: %2").arg(code).arg(text));
    // Set before the abort below, which can emit errorOccurred and finished from within the call;
    // both handlers then find m_done and return.
    m_done = true;
    // Inside its own error report the reply is finishing anyway; an abort
    // from here would only make Qt report a second error.
    if (m_reply->isRunning() && m_reply->error() == QNetworkReply::NoError)
        m_reply->abort();
    m_timer->stop();
    emit networkError(m_requestId, code);
}

void HttpReplayMonitor::handleFinished()
{
    if (m_done)
        return;
    m_finished = true;
    m_timer->stop();
    emit requestFinished();
}

void HttpReplayMonitor::silence()
{
    m_done = true;
    m_timer->stop();
}

} // namespace mirabold::core::network
