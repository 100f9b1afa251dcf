/*
 * Builds an https address whose query carries a page name, the user's id, a time and a hash, and
 * hands it to the desktop's browser. openSignedPage gathers the user record, the host and the
 * current time, signedPageUrl turns them into the address, and loggableSignedPageUrl makes the
 * copy that goes into the log. The time that is hashed is the same value that is sent as the
 * timestamp, so the two agree.
 */
#include "signedlink.h"

#include "app/logger.h"
#include "buildsettings.h"
#include "core/miraboldservice.h"
#include "core/records/userinfo.h"
#include "core/userauthenticationdata.h"
#include "md5/md5.h"
#include "ui/helpers/localdatastorage.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>

namespace mirabold::ui::helpers {

namespace {

// Shared by signedPageUrl, which writes the item, and loggableSignedPageUrl, which finds it again
// by this name to drop it.
const QString kHashItem = QStringLiteral("secret_hash");

// The hash the service recomputes: the digest of the hex digest of the
// template with the user, the time and the key put in.
QString secretHash(int userId, quint32 time)
{
    QString text = QLatin1String(buildsettings::signingTemplate);
    text.replace(QLatin1String("%1"), QString::number(userId));
    text.replace(QLatin1String("%2"), QString::number(time));
    // The key goes in last, so a "%1" or "%2" inside it is left as it stands.
    text.replace(QLatin1String("%3"), QLatin1String(buildsettings::signingKey));
    return md5::md5OfBytes(md5::md5OfBytes(text.toUtf8()).toLatin1());
}

QString queryItem(const QString &name, const QString &value)
{
    // An "&", "=" or "#" in the value is escaped too: "account#plans" becomes "account%23plans".
    return name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

QUrl signedPageUrl(const QString &page, int userId, quint32 time, const QString &host)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(host, QUrl::StrictMode);
    // Every value percent-encoded as a whole, so that "account#plans" reaches
    // the site as the page name and does not start a fragment.
    const QStringList items = {
        queryItem(QStringLiteral("url"), page),
        queryItem(QStringLiteral("user_id"), QString::number(userId)),
        queryItem(QStringLiteral("timestamp"), QString::number(time)),
        queryItem(kHashItem, secretHash(userId, time)),
    };
    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    // An address without a host can still count as valid, so the host is tested as well. Callers
    // recognise failure by the invalid QUrl.
    if (!url.isValid() || url.host().isEmpty())
        return QUrl();
    return url;
}

QString loggableSignedPageUrl(const QUrl &url)
{
    // Split while still encoded: an "&" inside a value is "%26" here and does not cut its item in
    // two.
    QStringList items = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const QString &item) { return item.startsWith(kHashItem + QLatin1Char('=')); }),
                items.end());
    QUrl shown = url;
    shown.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    return shown.toString(QUrl::FullyEncoded);
}

void openSignedPage(const QString &page)
{
    const std::shared_ptr<const core::records::UserInfo> user = LocalDataStorage::instance()->user();
    if (!user) {
        // The lookup has asked for the record; a later click finds it.
        QMessageBox::critical(nullptr, QStringLiteral("Mirabold"), QStringLiteral("Service is not available!"),
                              QMessageBox::Ok);
        return;
    }
    const core::UserAuthenticationData *credentials = core::MiraboldService::instance()->authenticationData();
    if (!credentials)
        return;

    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    const QUrl url = signedPageUrl(page, user->id(), now, credentials->domain());
    if (!url.isValid()) {
        // Both texts go in with one arg call, so a "%2" in the page name is not taken for the
        // host's place.
        Logger::instance()->error(QStringLiteral("Cannot open the page \"%1\": the API host \"%2\" is not a host")
                                      .arg(page, credentials->domain()));
        return;
    }
    Logger::instance()->info(QStringLiteral("Opening the signed page ") + loggableSignedPageUrl(url));
    QDesktopServices::openUrl(url);
}

} // namespace mirabold::ui::helpers
