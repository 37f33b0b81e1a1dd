#pragma once
// A fault soak: continuous exchange of the real main window against zlt-sim
// with faults injected at known rates from a fixed seed, then the account of
// what the simulator says it injected (its count line) against what the
// program counted and showed (its counters and its exchange trace).
//
// The cycles run on the program's own 30 ms pacing (the timer of continuous
// exchange and ActionSendExecute, as at the bench). Back to back they would
// be quicker, but the bytes a long reply or garbage adds after an exchange
// would then race the next cycle's purge; with the pacing they have come in
// 10 ms and more before it, so even those kinds are accounted exactly.
//
// Two phases, each with its own simulator and one fault kind at most per
// exchange (--fault-exclusive), so that no injected fault hides another:
//  - Exact: no-ready, wrong-ready, short, long, garbage and drop. Each one
//    shows in its own exchange only, and every count is exact.
//  - Pause: a reply stops after 26 bytes and the rest comes 30 ms later, in
//    the next exchange, as its ready answer: two faults per pause, the cut
//    reply and a wrong answer "00" (the rest are the current channels and
//    the inputs, all zero). Exact too, as long as the machine keeps the
//    margins of a few milliseconds that this needs; a run it starved is told
//    apart by the simulator's late bytes and the trace's late cycles.
//
// Used by tst_fault_soak (a moderate run) and bench_soak (an hour).

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace soak {

enum class Phase { Exact, Pause };

// The simulator's options of a phase (without the line and the logs).
QStringList FaultOptions(Phase phase, std::uint64_t seed);

// What the program's exchange trace shows, cycle by cycle.
struct TraceTally {
    qint64 cycles = 0;          // runs of the exchange cycle
    qint64 withoutPort = 0;     // of them, with no port open (the device gone)
    qint64 successes = 0;       // a full reply read
    qint64 faults = 0;          // a "fault" line
    qint64 errors = 0;          // an "error" line (none is expected)
    qint64 lost = 0;            // cycles in which the port was found gone
    QMap<QString, qint64> reasons;       // every fault reason shown, with its count
    qint64 noAnswerWithPort = 0;         // "Не дождались ответа", port open and not lost
    qint64 noAnswerLost = 0;             // the same in the cycle that lost the port
    QMap<int, qint64> purged;            // purges that threw bytes away, by their number
    qint64 afterCutReply = 0;            // faults in the cycle right after a cut reply of 26 bytes
    qint64 trailing = 0;                 // purges after the last cycle (the soak's own)
    QStringList odd;                     // lines that fit no cycle
    double latestStartMs = 0;            // most a cycle started behind its 30 ms slot
};
TraceTally ReadTrace(const QString &path);

// What the simulator's event log says of its own timing.
struct SimTiming {
    qint64 lateBytes = 0;    // bytes that went out 2 ms or more after their time
    double latestMs = 0;     // the most late
};
SimTiming ReadSimTiming(const QString &eventsPath);

// A progress note, every progressMs while the soak runs.
struct Progress {
    double seconds = 0;
    qint64 cycles = 0;
    qint64 successes = 0;
    qint64 faults = 0;
};

struct Settings {
    Phase phase = Phase::Exact;
    qint64 cycles = 1000;           // stop at the first success after this many
    double maxSeconds = 0;          // or after this long (0: no limit)
    std::uint64_t seed = 1;
    QString dir;                    // trace, event log and the line's link go here
    QString name = QStringLiteral("soak");   // prefix of those files
    // The pacing timer fires at once: the window thread sleeps out each
    // period itself, so what comes between two cycles (a long reply's tail,
    // garbage) still waits in the driver's queue at the next purge, as when
    // the window thread is late.
    bool busyWindowThread = false;
    int progressMs = 0;             // 0: no progress notes
    std::function<void(const Progress &)> onProgress;
};

struct Result {
    Phase phase = Phase::Exact;
    QString startError;             // the simulator or the port did not start
    QMap<QString, qint64> sim;      // the simulator's count line
    TraceTally trace;
    SimTiming simTiming;
    std::int32_t timeOutCount = 0;  // the program's fault counter at the end
    std::uint16_t packCount = 0;    // its count of completed exchanges
    qint64 successesSeen = 0;       // PackCount's steps, unwrapped, as the soak watched them
    qint64 beeps = 0;               // since continuous exchange was switched on
    QStringList boxes;              // message boxes (none is expected)
    double seconds = 0;
    QStringList mismatches;         // every check that failed, with its numbers
    // Of them, the checks that hold however late the machine let either side
    // run: every cycle one outcome, each counted once by the program.
    QStringList timingFreeMismatches;
    QString report;                 // the account, a line per check

    bool exact() const { return startError.isEmpty() && mismatches.isEmpty(); }
    // The machine starved the simulator or the program past the margins the
    // phase relies on: a failed account may be the machine's, not the rule's.
    bool starved() const;
};

// Runs one phase: the window, the simulator, continuous exchange until
// settings.cycles cycles have run and the last of them succeeded, then the
// account. Needs a QApplication; blocks meanwhile, running the event loop.
Result Run(const Settings &settings);

// Compares the numbers of a finished run and fills mismatches and report.
void Account(Result &r);

} // namespace soak
