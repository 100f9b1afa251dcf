#pragma once

#include "filedigester.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace mirabold::md5 {

// Takes a file's digest and its chunks' digests while another thread is
// still writing the file, so that they are known the moment the file is
// complete: the writer declares how many leading bytes are final (it never
// changes them again), and a thread of the digester hashes up to there,
// reading what the writer has just put into the page cache. One file per
// digester.
class GrowingFileDigester final
{
public:
    // With a chunk size of 0 only the file's own digest is taken.
    explicit GrowingFileDigester(qint64 chunkSize);
    // Cancels and waits for the thread.
    ~GrowingFileDigester();
    Q_DISABLE_COPY_MOVE(GrowingFileDigester)

    // Opens the file and starts following it; false when it cannot be opened.
    bool start(const QString &path);
    // The first `bytes` bytes of the file are written and final.
    void advance(qint64 bytes);
    // The file ends where advance() last said: waits for the digests and
    // tells whether they cover all of it (false after a read failure or
    // cancel()).
    bool finish();
    void cancel();

    qint64 chunkSize() const { return m_chunkSize; }
    // Valid after finish() returned true.
    QString md5() const { return m_md5; }
    QByteArray chunkDigests() const { return m_chunkDigests; }

private:
    void run(int fd);
    void join();

    const qint64 m_chunkSize;
    FileDigester m_digester;
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_final = 0; // guarded by m_mutex, like the two flags
    bool m_complete = false;
    bool m_cancelled = false;

    // Written by the thread, read after it has been joined.
    bool m_ok = false;
    QString m_md5;
    QByteArray m_chunkDigests;
};

} // namespace mirabold::md5
