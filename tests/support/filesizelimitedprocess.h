#pragma once

#include <QProcess>

#include <functional>

// A full disk for one process: its files cannot grow beyond a limit
// (RLIMIT_FSIZE), and SIGXFSZ is ignored, so that a write past the limit
// fails with EFBIG as it would with ENOSPC, instead of killing the process.
// Works for root and for normal users, without mounting anything.
class FileSizeLimitedProcess final : public QProcess
{
public:
    explicit FileSizeLimitedProcess(qint64 limit);

    // Runs work in a forked child under the limit and ends the child at
    // once afterwards; the child's exit code: 0 when work returned true, 1
    // when it returned false, -1 when the child did not end normally. The
    // child shares this process's memory as it was at the fork, so work can
    // use whatever was set up here; nothing it does comes back.
    static int runInChild(qint64 limit, const std::function<bool()> &work);

protected:
    void setupChildProcess() override;

private:
    static void limitThisProcess(qint64 limit);

    qint64 m_limit;
};
