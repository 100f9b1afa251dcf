#pragma once

#include <QString>

namespace mirabold {
class Configuration;
}

namespace mirabold::configurator {

// What the configurator writes: the account and, for developers, the CA
// certificate file the client trusts in addition to the system's and the
// addresses that stand in for the service's web site and main host.
struct AccountSettings
{
    QString login;
    QString password;
    QString domain;
    QString caFile;
    QString touchUrl;
    QString websiteUrl;

    // Empty when the settings can be written, else what is wrong.
    QString validationError() const;

    static AccountSettings read(const Configuration &configuration);

    // Writes the entries into the configuration (every other entry stays)
    // and marks the account as configured last, so that a client never sees
    // a configured account with half of it written.
    bool write(Configuration *configuration) const;
};

} // namespace mirabold::configurator
