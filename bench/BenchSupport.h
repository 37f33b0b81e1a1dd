#pragma once
// Small helpers of the benchmarks: the window thread's own CPU time, the
// percentiles of a series of samples, the resident size of the process, and
// a note of the moment a timer tick starts its work.

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace bench {

// CPU time of the calling thread, ms: waiting for bytes does not count.
inline double threadCpuMs()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    const auto ms = [](const FILETIME &t) {   // in units of 100 ns
        return double((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
#endif
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// Resident set size of this process, MiB (0 where /proc is missing).
inline double residentMiB()
{
#ifdef Q_OS_WIN
    return 0;
#else
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
#endif
}

// Notes the moment a tick of the watched timer starts its work.
struct TickStart : QObject {
    QObject *timer = nullptr;
    double cpu = 0;
    qint64 wallNs = 0;
    QElapsedTimer *clock = nullptr;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == timer && e->type() == QEvent::Timer) {
            cpu = threadCpuMs();
            wallNs = clock->nsecsElapsed();
        }
        return false;
    }
};

} // namespace bench
