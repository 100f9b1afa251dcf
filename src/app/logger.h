#pragma once

#include <QFile>
#include <QString>
#include <QTextStream>

#include <mutex>

namespace mirabold {

// The client's log, client.log in the data directory (readable by the user
// only): one line per message with local time and the kernel's thread id,
// flushed at once so that every line is on disk before the call returns.
// Messages below the level set by Log.Level at creation are dropped, and so
// is everything before open().
class Logger final
{
public:
    static Logger *instance();

    bool open(const QString &filePath);
    bool isOpen() const { return m_open; }
    QString fileName() const { return m_fileName; }

    void trace(const QString &message);
    void debug(const QString &message);
    void info(const QString &message);
    void error(const QString &message);

    int minimumLevel() const { return m_minimumLevel; }
    void setMinimumLevel(int level) { m_minimumLevel = level; }

    // A log file larger than this is started afresh when opened.
    static constexpr qint64 maximumSizeAtOpen = 52428800;

private:
    Logger();
    Q_DISABLE_COPY_MOVE(Logger)

    void write(int level, const QString &message);

    std::mutex m_mutex; // workers may log too; lines must not interleave
    QString m_fileName;
    bool m_open = false;
    QFile m_file;
    QTextStream m_stream;
    int m_minimumLevel;
    qint64 m_stampSecond = -1;
    QString m_stampPrefix; // "dd.MM.yyyy hh:mm:ss." of m_stampSecond
};

} // namespace mirabold
