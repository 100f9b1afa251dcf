/*
 * Checks, loads and stores the account values that the configurator edits. Callers start from
 * read(), change fields, and go on to write() once validationError() returns an empty string.
 * write() does not run that check itself, so a new caller has to keep this order.
 */
#include "accountsettings.h"

#include "app/configuration.h"
#include "app/scrambler.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace mirabold::configurator {

QString AccountSettings::validationError() const
{
    // Checked on the trimmed text because write() stores it trimmed; a login of spaces counts as
    // empty.
    if (login.trimmed().isEmpty())
        return QStringLiteral("Please enter the e-mail address of your account.");
    if (password.isEmpty())
        return QStringLiteral("Please enter your password.");
    // A host name with an optional port; no scheme and no path.
    static const QRegularExpression hostPattern(QStringLiteral("^[A-Za-z0-9.-]+(:[0-9]{1,5})?$"));
    if (!hostPattern.match(domain.trimmed()).hasMatch())
        return QStringLiteral("Please enter the API host as a host name, optionally followed by :port.");
    if (!caFile.isEmpty() && !QFileInfo(caFile).isReadable())
        return QStringLiteral("The CA certificate file cannot be read: %1").arg(caFile);
    // Both addresses are optional, so an empty one passes.
    for (const QString &url : { touchUrl, websiteUrl }) {
        const QUrl parsed(url, QUrl::StrictMode);
        if (!url.isEmpty()
            && (!parsed.isValid()
                || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https"))))
            return QStringLiteral("Not an http or https address: %1").arg(url);
    }
    return {};
}

AccountSettings AccountSettings::read(const Configuration &configuration)
{
    AccountSettings settings;
    settings.login = configuration.accountLogin();
    settings.password = configuration.accountPassword();
    settings.domain = configuration.accountDomain();
    settings.caFile = configuration.caCertificatesFile();
    settings.touchUrl = configuration.value(QStringLiteral("Developers.touchUrl"));
    settings.websiteUrl = configuration.value(QStringLiteral("Developers.websiteUrl"));
    return settings;
}

bool AccountSettings::write(Configuration *configuration) const
{
    configuration->setValue(QStringLiteral("Account.login"), login.trimmed());
    // Unlike login and host, the password is not trimmed: spaces at its ends may belong to it.
    configuration->setValue(QStringLiteral("Account.password"), scramblePassword(password));
    configuration->setValue(QStringLiteral("Account.domain"), domain.trimmed());
    // Stored as an absolute path, since a relative one would depend on the directory a program is
    // started from. Empty optional fields leave the stored entry as it was.
    if (!caFile.isEmpty())
        configuration->setValue(QStringLiteral("Developers.caCertificatesFile"), QFileInfo(caFile).absoluteFilePath());
    if (!touchUrl.isEmpty())
        configuration->setValue(QStringLiteral("Developers.touchUrl"), touchUrl);
    if (!websiteUrl.isEmpty())
        configuration->setValue(QStringLiteral("Developers.websiteUrl"), websiteUrl);
    configuration->setConfigured(true);
    return configuration->save();
}

} // namespace mirabold::configurator
