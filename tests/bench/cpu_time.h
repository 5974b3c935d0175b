// Processor time as the benchmarks count it, and an event loop that runs with nothing of
// the benchmark's own woken in between.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <sys/resource.h>

namespace tarnlink::test {

inline double Seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User and kernel time of `who` (RUSAGE_SELF: every thread of the process; RUSAGE_THREAD:
// the calling thread), or the kernel time alone.
inline double CpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

inline double SystemSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_stime);
}

// Runs the event loop for `ms`. The test helpers' waits wake every 10 ms, which would be
// measured with the dialog; this wakes only at the end.
inline void RunEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tarnlink::test
