/*
 * Writes time-stamped lines to the log file and repeats them through qDebug(). The four level
 * methods lead to write(), which holds the same mutex as open(), so a change of file cannot cut
 * into a line being written.
 */
#include "logger.h"

#include "configuration.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QFileInfo>
#include <QtDebug>

namespace mirabold {

// Made on first use and never deleted, so it can still be called while static objects are
// destroyed at exit.
Logger *Logger::instance()
{
    static Logger *logger = new Logger;
    return logger;
}

// The level is read once, so the configuration must be loaded before the first call of instance().
Logger::Logger()
    : m_minimumLevel(Configuration::instance()->logLevel())
{ }

bool Logger::open(const QString &filePath)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const QFileInfo info(filePath);
    if (info.exists() && info.size() > maximumSizeAtOpen)
        QFile::remove(filePath);

    if (m_open) {
        // Detached before the file closes, because setDevice() first flushes what the stream still
        // holds to the old device.
        m_stream.setDevice(nullptr);
        m_file.close();
        m_open = false;
    }
    // Set before the attempt: fileName() gives the wanted path even when opening fails.
    m_fileName = filePath;
    // The log names recipients, subjects and paths: it is the user's alone.
    if (!platform::openPrivateLogFile(&m_file, filePath))
        return false;
    m_stream.setDevice(&m_file);
    m_stream.setCodec("UTF-8");
    m_open = true;
    return true;
}

void Logger::trace(const QString &message)
{
    write(Configuration::Trace, message);
}
void Logger::debug(const QString &message)
{
    write(Configuration::Debug, message);
}
void Logger::info(const QString &message)
{
    write(Configuration::Info, message);
}
void Logger::error(const QString &message)
{
    write(Configuration::Error, message);
}

void Logger::write(int level, const QString &message)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_open || level < m_minimumLevel)
        return;
    qDebug().noquote() << message;
    // Local time is looked up once a second: a busy transfer logs hundreds
    // of lines a second, and each lookup reads the zone anew.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now / 1000 != m_stampSecond) {
        m_stampSecond = now / 1000;
        m_stampPrefix
            = QDateTime::fromMSecsSinceEpoch(m_stampSecond * 1000).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss."));
    }
    const int milliseconds = int(now % 1000);
    // Pads to three digits by hand: 42 gives 0, 4 and 2, so the stamp ends in "042".
    const char fraction[]
        = { char('0' + milliseconds / 100), char('0' + milliseconds / 10 % 10), char('0' + milliseconds % 10), '\0' };
    m_stream << '[' << m_stampPrefix << fraction << " 0x" << QString::number(platform::currentThreadId(), 16) << "] "
             << message << '\n';
    m_stream.flush();
}

} // namespace mirabold
