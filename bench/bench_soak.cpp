// The long fault soak: the real main window in continuous exchange against
// zlt-sim with every fault kind injected (see tests/FaultSoak.h), for an hour
// or a given number of cycles, with the resident size sampled along the way;
// then the pause phase for a tenth of that. Prints the account of each phase
// (faults injected and counted per kind, completed exchanges, PackCount) and
// the resident sizes. Exit status 1 when an account is not exact.
//
//   bench_soak [--minutes M] [--cycles N] [--seed S] [--dir DIR] [--sample-s S] [--busy]
//
// Defaults: 60 minutes (or N cycles, whichever comes first), seed 1, files
// (trace, simulator events) in a new temporary folder, a sample a minute.
// --busy: the window thread sleeps out every period itself (the pacing timer
// fires at once), so that what comes between cycles waits in the driver's
// queue at each purge, as when the window thread is late.

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "BenchSupport.h"
#include "FaultSoak.h"

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: bench_soak [--minutes M] [--cycles N] [--seed S] [--dir DIR] [--sample-s S] [--busy]\n");
}

bool runPhase(soak::Phase phase, double seconds, qint64 cycles, std::uint64_t seed, const QString &dir,
              double sampleSeconds, bool busy)
{
    const char *name = phase == soak::Phase::Exact ? "exact" : "pause";
    soak::Settings s;
    s.phase = phase;
    s.cycles = cycles;
    s.maxSeconds = seconds;
    s.seed = seed;
    s.dir = dir;
    s.name = QString::fromLatin1(name);
    s.progressMs = int(sampleSeconds * 1000);
    s.busyWindowThread = busy;
    std::printf("== %s phase%s: up to %.0f s or %lld cycles, seed %llu, files in %s\n", name,
                busy ? " (window thread busy between cycles)" : "", seconds, static_cast<long long>(cycles),
                static_cast<unsigned long long>(seed), qPrintable(dir));
    std::printf("%10s %10s %10s %10s %12s\n", "seconds", "cycles", "completed", "faults", "resident MiB");
    const double startRss = bench::residentMiB();
    double lastRss = startRss;
    std::printf("%10.0f %10d %10d %10d %12.1f\n", 0.0, 0, 0, 0, startRss);
    std::fflush(stdout);
    s.onProgress = [&lastRss](const soak::Progress &p) {
        lastRss = bench::residentMiB();
        std::printf("%10.0f %10lld %10lld %10lld %12.1f\n", p.seconds, static_cast<long long>(p.cycles),
                    static_cast<long long>(p.successes), static_cast<long long>(p.faults), lastRss);
        std::fflush(stdout);
    };
    const soak::Result r = soak::Run(s);
    if (!r.startError.isEmpty()) {
        std::fprintf(stderr, "bench_soak: %s\n", qPrintable(r.startError));
        return false;
    }
    const double endRss = bench::residentMiB();
    std::printf("%10.0f %10lld %10lld %10lld %12.1f  (end)\n", r.seconds, static_cast<long long>(r.trace.cycles),
                static_cast<long long>(r.trace.successes), static_cast<long long>(r.trace.faults), endRss);
    std::printf("%s\n", qPrintable(r.report));
    // The last sample is the run's own; the end's also holds the trace read for the account.
    std::printf("resident size: %.1f MiB at the start, %.1f MiB at the last sample of the run, "
                "%.1f MiB after the account\n",
                startRss, lastRss, endRss);
    if (r.exact())
        std::printf("account: exact\n\n");
    else
        std::printf("account: NOT exact (%lld checks)%s\n\n", static_cast<long long>(r.mismatches.size()),
                    r.starved() ? "; the machine starved the run" : "");
    std::fflush(stdout);
    return r.exact();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);   // leave the operator's window position alone

    double minutes = 60;
    qint64 cycles = std::numeric_limits<qint64>::max();
    std::uint64_t seed = 1;
    QString dir;
    double sampleSeconds = 60;
    bool busy = false;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--minutes") && more)
            minutes = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--cycles") && more)
            cycles = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && more)
            seed = std::strtoull(argv[++i], nullptr, 0);
        else if (!std::strcmp(argv[i], "--dir") && more)
            dir = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--sample-s") && more)
            sampleSeconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--busy"))
            busy = true;
        else {
            usage();
            return 2;
        }
    }
    if (minutes <= 0 || cycles <= 0 || sampleSeconds <= 0) {
        usage();
        return 2;
    }
    QTemporaryDir temp;
    if (dir.isEmpty())
        dir = temp.path();

    const bool exact = runPhase(soak::Phase::Exact, minutes * 60, cycles, seed, dir, sampleSeconds, busy);
    const qint64 pauseCycles = cycles == std::numeric_limits<qint64>::max() ? cycles : std::max<qint64>(100, cycles / 10);
    const bool pause = runPhase(soak::Phase::Pause, minutes * 6, pauseCycles, seed + 1, dir, sampleSeconds, busy);
    return exact && pause ? 0 : 1;
}
