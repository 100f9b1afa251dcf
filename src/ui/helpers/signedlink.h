#pragma once

#include <QString>
#include <QUrl>

namespace mirabold::ui::helpers {

// The account's pages on the service's web site open with a signed address:
// it carries the user's id and the time, and a hash over both and the two
// signing texts the client shares with the service, so that the site lets
// the user in without asking for the password again.

// The signed address of a page (the name travels whole in `url`, "#" and all)
// for a user at a time (seconds since 1970 UTC) on the API host ("host" or
// "host:port"). Invalid when the host is not one.
QUrl signedPageUrl(const QString &page, int userId, quint32 time, const QString &host);

// The address without the hash's value, as it may be written to the log.
QString loggableSignedPageUrl(const QUrl &url);

// Signs the page for the logged-in user and now, logs the address without
// the hash and hands it to the desktop's browser. Without the user record
// yet it says "Service is not available!" (the record is being fetched);
// before any login it does nothing.
void openSignedPage(const QString &page);

} // namespace mirabold::ui::helpers
