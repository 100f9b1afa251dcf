#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// Runs mirabold-server for one test: a private data directory, ports picked
// by the server, the test control switched on. Every call is synchronous;
// the control calls trust the server's own CA and nothing else.
class ServerProcess
{
public:
    explicit ServerProcess(QStringList accounts = { QStringLiteral("demo@mirabold.test:demo-password") });
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the server and waits (a few seconds at most) for its ready file.
    bool start(QString *error = nullptr);
    // Stops and starts again on the same data directory, on the same ports
    // when they are still free.
    bool restart(QString *error = nullptr);
    void stop();
    void kill(); // SIGKILL, for crash tests
    bool isRunning() const;

    int httpsPort() const { return m_httpsPort; }
    int httpPort() const { return m_httpPort; }
    QString caFile() const { return m_caFile; }
    QString dataDir() const;
    QString apiHost() const; // "127.0.0.1:<https port>", what Account.domain holds
    QString touchUrl() const; // "http://127.0.0.1:<http port>/"
    QString websiteUrl() const; // "https://127.0.0.1:<https port>/"
    QSslConfiguration sslConfiguration() const; // trusts caFile()

    // Test control. control() answers the parsed JSON body, or a null
    // document when the server could not be reached.
    QJsonDocument control(const QByteArray &method, const QString &path, const QJsonObject &body = {});

    // Kinds: busy, error (options code, message), drop (after_bytes), stall
    // (ms), empty, invalid_xml, status_zero, now_storing (file_id, chunk),
    // corrupt, forget. busy/error/empty/invalid_xml/status_zero take
    // "apply": true to carry the request out before answering wrongly.
    // Qt resends a request whose connection was cut while its body was
    // still going out, up to three times: arm drop with count 4 to make
    // an upload fail for the client.
    bool armFault(const QString &endpoint, const QString &kind, int count = 1, const QJsonObject &options = {});
    bool clearFaults();

    QJsonArray deliveries();
    QJsonArray uploads();
    QJsonObject upload(const QString &uploadId);
    // Per file: file_id, name, size, md5, uploaded_bytes, last_stored_chunk,
    // calculated_md5, is_finished, stored_size, stored_md5 (read from disk now).
    QJsonArray storedFiles(const QString &uploadId);
    QJsonArray placedFiles();

    bool setVersions(const QJsonArray &versions, const QJsonObject &extra = {});
    bool setAccount(const QString &email, const QJsonObject &changes); // plan_id, sends_used, firstname, lastname

    // Requests and body bytes received per endpoint ("uploader/upload").
    QJsonObject stats();
    qint64 requestCount(const QString &endpoint);
    // Polls until the endpoint has seen at least count requests.
    bool waitForRequests(const QString &endpoint, qint64 count, int timeoutMs);
    qint64 bytesReceived(const QString &endpoint);
    bool resetStats();

    bool forgetState();
    bool corruptFile(const QString &uploadId, int fileId);

    static QString programPath();

private:
    bool launch(int httpsPort, int httpPort, QString *error);
    bool ok(const QJsonDocument &answer) const;

    QStringList m_accounts;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_httpsPort = 0;
    int m_httpPort = 0;
    QString m_caFile;
};
