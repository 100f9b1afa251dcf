#pragma once

#include <QString>

// What the upload tests and their driver program share: a client configured
// for the local server and logged in as the demo user, and test files.
namespace uploadfixture {

extern const QString demoLogin;
extern const QString demoPassword;

// Settings in dataDir (created if missing): the server's CA, the chunk size,
// a trace-level log. The configuration is process-wide: call once.
bool configureClient(const QString &dataDir, const QString &caFile, qint64 chunkSize);

// Logs the demo user in through the service facade and waits for the answer.
bool logIn(const QString &apiHost, QString *error = nullptr);

// A file of pseudo-random bytes; the same seed gives the same bytes.
bool writeRandomFile(const QString &path, qint64 size, quint32 seed);

} // namespace uploadfixture
