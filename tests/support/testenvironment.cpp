/*
 * Lays out a home folder inside a temporary directory and builds the environment that makes
 * programs use it; the paths handed out derive from home(), so they stay valid only as long as
 * this object lives.
 */
#include "testenvironment.h"

#include <QDir>
#include <QFile>

TestEnvironment::TestEnvironment()
{
    QDir(home()).mkpath(QStringLiteral("Documents"));
    QDir(home()).mkpath(QStringLiteral("runtime"));
    // The XDG rules want the runtime directory open to its owner alone.
    QFile::setPermissions(runtimeDirectory(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(home()).mkpath(QStringLiteral(".config"));
    QDir(home()).mkpath(QStringLiteral(".local/share"));
    QDir(home()).mkpath(QStringLiteral(".cache"));
}

QString TestEnvironment::dataDirectory() const
{
    return home() + QStringLiteral("/Documents/Mirabold/");
}

QString TestEnvironment::configPath() const
{
    return dataDirectory() + QStringLiteral("mirabold.config");
}

QString TestEnvironment::logPath() const
{
    return dataDirectory() + QStringLiteral("client.log");
}

QString TestEnvironment::runtimeDirectory() const
{
    return home() + QStringLiteral("/runtime");
}

QProcessEnvironment TestEnvironment::processEnvironment() const
{
    // Starts from the real environment so that PATH and the like survive; the inserts below
    // replace what would lead to the real home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home() + QStringLiteral("/Documents"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    // Needs no display. XDisplay::environment() replaces this value when given this environment as
    // its base.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MIRABOLD_START_DELAY_MS"), QStringLiteral("0"));
    return env;
}

void TestEnvironment::applyToCurrentProcess() const
{
    // Sets variables but removes none, and must run before the code under test reads them.
    const QProcessEnvironment env = processEnvironment();
    for (const QString &key : env.keys())
        qputenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit());
}

QString TestEnvironment::programPath(const QString &name)
{
    return QStringLiteral(MIRABOLD_BIN_DIR) + QLatin1Char('/') + name;
}
