#include "configurationvalidator.h"

#include "configuration.h"

#include <QStringList>

namespace mirabold {

namespace {

// "major.minor[.anything]" with both numbers in base 10.
bool parseVersion(const QString &text, int *major, int *minor)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return false;
    bool majorOk = false;
    bool minorOk = false;
    *major = parts.at(0).toInt(&majorOk, 10);
    *minor = parts.at(1).toInt(&minorOk, 10);
    return majorOk && minorOk;
}

} // namespace

ConfigurationValidator::ConfigurationValidator(Configuration *configuration)
    : m_configuration(configuration)
{ }

bool ConfigurationValidator::validate()
{
    if (!m_configuration->isConfigured())
        return false;

    int fileMajor = 0;
    int fileMinor = 0;
    const QString fileVersion = m_configuration->version();
    if (fileVersion.isEmpty() || !parseVersion(fileVersion, &fileMajor, &fileMinor))
        return false;

    int appMajor = 0;
    int appMinor = 0;
    parseVersion(Configuration::applicationVersion(), &appMajor, &appMinor);

    // Each number is compared on its own: a file written by 3.20 is refused by 4.13.
    if (appMajor < fileMajor || appMinor < fileMinor)
        return false;

    if (m_configuration->accountLogin().isEmpty() || m_configuration->accountPassword().isEmpty()
        || m_configuration->accountDomain().isEmpty())
        return false;

    if (appMajor != fileMajor || appMinor != fileMinor)
        m_configuration->setVersion(Configuration::applicationVersion());
    return true;
}

} // namespace mirabold
