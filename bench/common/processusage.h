#pragma once

#include <QtGlobal>

#include <sys/resource.h>

// What the benchmark drivers read of their own process.
namespace benchusage {

// User and system seconds of every thread of the process so far.
inline double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's peak resident set so far, in KiB.
inline qint64 peakRssKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace benchusage
