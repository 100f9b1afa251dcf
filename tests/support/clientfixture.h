#pragma once

#include "serverprocess.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A client set up against a mirabold-server of its own, for every suite
// that talks to the service: setUp() starts the server and points the
// process-wide configuration at a temporary data directory that trusts the
// server's CA and logs at trace level; logIn() logs the demo user in
// through the service facade. The configuration is process-wide: one
// fixture per test process.
class ClientFixture
{
public:
    ClientFixture() = default;
    ClientFixture(const ClientFixture &) = delete;
    ClientFixture &operator=(const ClientFixture &) = delete;

    // A chunk size of 0 keeps the configuration's default.
    bool setUp(QString *error = nullptr, qint64 chunkSize = 0);
    bool logIn(QString *error = nullptr);

    ServerProcess &server() { return m_server; }
    QString dataDir() const; // ends with "/"
    QString logText() const; // client.log as it stands

    static const QString demoLogin;
    static const QString demoPassword;

    // The same two steps for a program of its own that a test starts (and
    // kills), given the running server's figures.
    static bool configureClient(const QString &dataDir, const QString &caFile, const QString &touchUrl,
                                qint64 chunkSize);
    static bool logIn(const QString &apiHost, QString *error);
    // Writes the demo account for the server into the configuration of the
    // programs started with env, the way a person scripts the configurator.
    static bool runConfigurator(const QProcessEnvironment &env, const ServerProcess &server, QString *error);

    // A file of pseudo-random bytes; the same seed gives the same bytes.
    static bool writeRandomFile(const QString &path, qint64 size, quint32 seed);

private:
    QTemporaryDir m_dir;
    ServerProcess m_server;
};
