#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// Runs Debian's tinyproxy on loopback for one test, optionally with
// BasicAuth. tinyproxy cannot pick its own port or report one, so start()
// tries ports at random until one is free (tinyproxy exits when its port is
// taken and says in its log when it listens); no port is ever probed and
// released first.
class ProxyProcess
{
public:
    ProxyProcess() = default;
    ~ProxyProcess();
    ProxyProcess(const ProxyProcess &) = delete;
    ProxyProcess &operator=(const ProxyProcess &) = delete;

    static QString programPath(); // empty when tinyproxy is not installed

    // Credentials for BasicAuth, or empty for an open proxy.
    bool start(const QString &user = QString(), const QString &password = QString(), QString *error = nullptr);
    void stop();

    int port() const { return m_port; }
    QString logText() const;
    // CONNECT lines of the log, in order ("CONNECT 127.0.0.1:4711").
    int connectCount(const QString &hostAndPort) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};
