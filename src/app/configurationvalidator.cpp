/*
 * Checks a loaded configuration in a fixed order and stops at the first problem: load failure, no
 * account set up, version, then login, password and domain. A refusal goes through fail(), which
 * keeps the reason that failure() hands out. The version is rewritten at the very end, so a
 * refused configuration is left unchanged.
 */
#include "configurationvalidator.h"

#include "configuration.h"

#include <QStringList>

namespace mirabold {

namespace {

// "major.minor[.anything]" with both numbers in base 10.
bool parseVersion(const QString &text, int *major, int *minor)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // "4" yields one part and fails here; "4." yields two, but toInt() rejects the empty second
    // one.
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

// Returns false so that a check can record its reason and leave validate() in one statement.
bool ConfigurationValidator::fail(const QString &reason)
{
    m_failure = reason;
    return false;
}

bool ConfigurationValidator::validate()
{
    m_failure.clear();
    if (!m_configuration->loadProblem().isEmpty())
        return fail(m_configuration->loadProblem());
    if (!m_configuration->isConfigured())
        return fail(QStringLiteral("not configured"));

    int fileMajor = 0;
    int fileMinor = 0;
    const QString fileVersion = m_configuration->version();
    if (fileVersion.isEmpty() || !parseVersion(fileVersion, &fileMajor, &fileMinor))
        return fail(QStringLiteral("version \"%1\" is not a version").arg(fileVersion));

    int appMajor = 0;
    int appMinor = 0;
    parseVersion(Configuration::applicationVersion(), &appMajor, &appMinor);

    // Each number is compared on its own: a file written by 3.20 is refused by 4.13.
    if (appMajor < fileMajor || appMinor < fileMinor)
        return fail(QStringLiteral("written by version %1, newer than this client's %2")
                        .arg(fileVersion, Configuration::applicationVersion()));

    if (m_configuration->accountLogin().isEmpty())
        return fail(QStringLiteral("no Account.login"));
    if (m_configuration->accountPassword().isEmpty())
        return fail(QStringLiteral("no Account.password"));
    if (m_configuration->accountDomain().isEmpty())
        return fail(QStringLiteral("no Account.domain"));

    // Past the checks above neither file number exceeds the application's, so this can only raise
    // the version. A file that differs only after the second number keeps its text.
    if (appMajor != fileMajor || appMinor != fileMinor)
        m_configuration->setVersion(Configuration::applicationVersion());
    return true;
}

} // namespace mirabold
