/*
 * Maps Qt's network error codes to the texts reported for them, with one shared text for the proxy
 * errors listed.
 */
#include "networkerror.h"

#include <QNetworkReply>

namespace mirabold::core::network {

QString errorMessage(int code)
{
    switch (code) {
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Network error : host not found");
    // The upload watchdog reports this code too.
    case QNetworkReply::TimeoutError:
        return QStringLiteral("Internet connection seems to be offline, check it and try again");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("Proxy error occured, check your proxy settings");
    // HttpRequestManager::handleError() recognises this text by asking for code -1, so -1 must
    // keep ending up here.
    default:
        return QStringLiteral("Undefined network error");
    }
}

} // namespace mirabold::core::network
