/*
 * Puts a file size limit on a child process, either a program started through QProcess or a fork
 * that runs a function. Both ways set the limit inside the child, so the calling process keeps its
 * own.
 */
#include "filesizelimitedprocess.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

FileSizeLimitedProcess::FileSizeLimitedProcess(qint64 limit)
    : m_limit(limit)
{ }

void FileSizeLimitedProcess::limitThisProcess(qint64 limit)
{
    // Only async-signal-safe calls: this also runs between fork and exec.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit bound { rlim_t(limit), rlim_t(limit) };
    ::setrlimit(RLIMIT_FSIZE, &bound);
}

void FileSizeLimitedProcess::setupChildProcess()
{
    limitThisProcess(m_limit);
}

int FileSizeLimitedProcess::runInChild(qint64 limit, const std::function<bool()> &work)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // _exit() skips the exit handlers and static destructors inherited from the parent, which
        // must run only there.
        limitThisProcess(limit);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    // A child killed by a signal has no exit code, hence the -1.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
