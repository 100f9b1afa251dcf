#pragma once

namespace mirabold {

class Configuration;

// Decides at start-up whether the configuration describes a usable account,
// and raises an older file's version to the application's.
class ConfigurationValidator final
{
public:
    explicit ConfigurationValidator(Configuration *configuration);

    bool validate();

private:
    Configuration *m_configuration;
};

} // namespace mirabold
