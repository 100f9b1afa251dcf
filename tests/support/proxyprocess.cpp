/*
 * Runs tinyproxy as a child process with a configuration written for each attempt, and learns from
 * its log file whether it is listening. An attempt on a port that is taken ends with the program's
 * exit, and the next one draws another port. The configuration and the log lie in the object's
 * temporary directory, so the log can still be read after stop().
 */
#include "proxyprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace {

constexpr int attempts = 20;
constexpr int readyTimeoutMs = 5000;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

// Defined here because the header only declares QProcess, and the unique_ptr needs the complete
// type to delete it. Stopping first also ends the proxy before its directory is removed.
ProxyProcess::~ProxyProcess()
{
    stop();
}

QString ProxyProcess::programPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("tinyproxy"),
                                          { QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin") });
}

QString ProxyProcess::logText() const
{
    QFile file(m_dir.filePath(QStringLiteral("proxy.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int ProxyProcess::connectCount(const QString &hostAndPort) const
{
    return logText().count(QStringLiteral("CONNECT ") + hostAndPort);
}

bool ProxyProcess::start(const QString &user, const QString &password, QString *error)
{
    const QString program = programPath();
    if (program.isEmpty()) {
        setError(error, QStringLiteral("tinyproxy is not installed"));
        return false;
    }
    if (!m_dir.isValid()) {
        setError(error, QStringLiteral("no temporary directory"));
        return false;
    }
    // A second start() replaces the running proxy; port() is 0 from here until the new one
    // listens.
    stop();
    const QString logFile = m_dir.filePath(QStringLiteral("proxy.log"));
    const QString configFile = m_dir.filePath(QStringLiteral("proxy.conf"));
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // The upper bound is exclusive: 20000 to 59999.
        const int port = QRandomGenerator::global()->bounded(20000, 60000);
        // The log is the sign of readiness, so a line left by an earlier run would make a proxy
        // that has not come up look ready.
        QFile::remove(logFile);
        QString config = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nLogLevel Info\n"
                                        "LogFile \"%2\"\nDisableViaHeader Yes\n")
                             .arg(port)
                             .arg(logFile);
        if (!user.isEmpty())
            config += QStringLiteral("BasicAuth %1 %2\n").arg(user, password);
        QFile file(configFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0) {
            setError(error, QStringLiteral("cannot write %1").arg(configFile));
            return false;
        }
        // Writes out the buffered text before tinyproxy reads the file.
        file.close();

        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With -d tinyproxy stays in the foreground. Otherwise it would detach, and neither its
        // exit nor stop() would work through this QProcess.
        m_process->start(program, { QStringLiteral("-d"), QStringLiteral("-c"), configFile });
        // A program that cannot be started has nothing to do with the port, so there is no further
        // attempt.
        if (!m_process->waitForStarted()) {
            setError(error, QStringLiteral("cannot start tinyproxy: %1").arg(m_process->errorString()));
            m_process.reset();
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < readyTimeoutMs) {
            if (logText().contains(QStringLiteral("Accepting connections"))) {
                m_port = port;
                return true;
            }
            // Ends at once when the port was taken.
            if (m_process->waitForFinished(20))
                break;
        }
        // Reached after an early exit as well as after the timeout; in the second case the process
        // is still running and has to be ended.
        stop();
    }
    setError(error, QStringLiteral("tinyproxy found no free port in %1 attempts").arg(attempts));
    return false;
}

void ProxyProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // Asks politely first and kills only after 5 seconds without an exit.
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    m_port = 0;
}
