#pragma once

#include <QByteArray>
#include <QString>

// Fixtures shared by the digest tests.

// Deterministic bytes that differ with the seed and repeat no short pattern.
QByteArray patternBytes(qint64 size, quint32 seed = 1);

// Writes the bytes to the path; false when that fails.
bool writeFile(const QString &path, const QByteArray &content);

// Digest computed by an implementation independent of the one under test.
QString referenceMd5(const QByteArray &content);

// A named pipe that the test feeds by hand, so that a worker reading it is
// held at a known point. The test keeps a read-write handle open: the
// worker's open never blocks, and it reads end of file only after close().
class Fifo final
{
public:
    explicit Fifo(const QString &path);
    ~Fifo();
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Blocks until the bytes are in the pipe; writing more than the pipe
    // holds therefore proves that someone is reading.
    bool feed(const QByteArray &bytes);
    void close();

private:
    QString m_path;
    int m_fd = -1;
};
