#pragma once

#include <QString>

namespace mirabold {

class Configuration;

// Decides at start-up whether the configuration describes a usable account,
// and raises an older file's version to the application's.
class ConfigurationValidator final
{
public:
    explicit ConfigurationValidator(Configuration *configuration);

    bool validate();
    // Why the last validate() failed, for the log; empty after success.
    QString failure() const { return m_failure; }

private:
    bool fail(const QString &reason);

    Configuration *m_configuration;
    QString m_failure;
};

} // namespace mirabold
