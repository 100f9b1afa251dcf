/*
 * Builds one QNetworkProxy from the caller's settings or from the configuration, then installs it
 * application-wide and on the shared access manager. Settings that are switched off give an
 * explicit NoProxy, so a call also undoes a proxy set by an earlier one. Login and password reach
 * the proxy only when authentication is on.
 */
#include "proxysetup.h"

#include "app/configuration.h"
#include "app/logger.h"
#include "core/proxysettings.h"
#include "httprequestmanager.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

#include <memory>

namespace mirabold::core::network {

void applyProxySettings(const ProxySettings *settings)
{
    // Owns the settings built from the configuration until the function returns; the plain pointer
    // used below may refer to them.
    std::unique_ptr<ProxySettings> stored;
    if (!settings) {
        Configuration *configuration = Configuration::instance();
        stored = std::make_unique<ProxySettings>(configuration->proxyHost(), configuration->proxyHostPort());
        if (configuration->proxyUseAuth())
            stored->setAuth(configuration->proxyLogin(), configuration->proxyPassword());
        // Must be set explicitly, since a new ProxySettings starts out switched on.
        stored->setUse(configuration->proxyUse());
        settings = stored.get();
    }

    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (settings->use()) {
        Logger::instance()->error(QStringLiteral("Proxy on"));
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, settings->host(), quint16(settings->port()));
        Logger::instance()->error(QStringLiteral("%1:%2").arg(settings->host()).arg(settings->port()));
        if (settings->useAuthentication()) {
            proxy.setUser(settings->login());
            proxy.setPassword(settings->password());
        }
    } else {
        Logger::instance()->error(QStringLiteral("Proxy off"));
    }
    // The application proxy covers any other network use; the shared access
    // manager gets it directly too, because Qt's application-wide lookup
    // never proxies loopback addresses.
    QNetworkProxy::setApplicationProxy(proxy);
    HttpRequestManager::networkAccessManager()->setProxy(proxy);
}

} // namespace mirabold::core::network
