/*
 * Runs one fault-soak phase of the real main window against the simulator process, then checks
 * what the simulator says it injected against what the program counted and traced. Run opens the
 * trace, starts the simulator with the phase's options, and swaps the box and beep seams (and,
 * when asked, the pacing seam) for recorders. It then switches continuous exchange on and polls
 * the window's counters every 5 ms until enough cycles have ended on a success or nothing has
 * completed for too long, and finally restores the seams. ReadTrace and ReadSimTiming turn the
 * trace and the event log into tallies. Account runs last, since it needs every part of the Result
 * filled in, and writes the mismatches and the report.
 */
#include "FaultSoak.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "SimProcess.h"
#include "link/ExchangeTexts.h"
#include "link/ExchangeTrace.h"
#include "link/SerialPort.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

namespace soak {

namespace {

// The cut of a paused reply, and the short reply: told apart by their length.
constexpr int ShortLength = 20;
// A reply cut at 26 bytes leaves 33 - 26 = 7 bytes for the next cycle, since the trace takes 33
// bytes as a full reply.
constexpr int PauseAt = 26;
// What long and garbage leave behind for the next purge.
constexpr int LongLength = 40;
// A 40-byte reply goes 7 bytes past the 33 of a full one, so each long fault should show as one
// 7-byte purge. This is the same size as a pause's rest, but the two never share a phase.
constexpr int LongTail = LongLength - 33;
constexpr int GarbageLength = 5;
// The simulator's lateness, and a cycle's start behind its slot, from which a
// run counts as starved (the margins the phases rely on are 7 ms and more).
constexpr double StarvedSimMs = 5;
// Both limits are compared with >= in Result::starved.
constexpr double StarvedStartMs = 10;
// No exchange completed for this long (the port never came back, say): the
// soak gives up and says so instead of waiting for a success.
constexpr int StallMs = 20000;

// Prints the rate with up to 6 significant digits, so 0.03 becomes "0.03" and 0.002 becomes
// "0.002".
QString Rate(double r)
{
    return QString::number(r, 'g', 6);
}

} // namespace

// The options always begin with the seed and --fault-exclusive. The exact phase then adds six
// kinds and their lengths and gaps; any other phase adds the pause alone.
QStringList FaultOptions(Phase phase, std::uint64_t seed)
{
    QStringList o{QStringLiteral("--seed"), QString::number(seed), QStringLiteral("--fault-exclusive")};
    // Appends a pair such as "--fault" "short=0.03".
    const auto fault = [&o](const char *kind, double rate) {
        o << QStringLiteral("--fault") << QString::fromLatin1(kind) + u'=' + Rate(rate);
    };
    if (phase == Phase::Exact) {
        fault("no-ready", 0.03);
        fault("wrong-ready", 0.03);
        fault("short", 0.03);
        fault("long", 0.03);
        fault("garbage", 0.03);
        fault("drop", 0.002);
        o << QStringLiteral("--short-len") << QString::number(ShortLength)      //
          << QStringLiteral("--long-len") << QString::number(LongLength)        //
          << QStringLiteral("--garbage-len") << QString::number(GarbageLength)  //
          // Garbage 2 ms after the reply: in before the next cycle's purge.
          << QStringLiteral("--garbage-gap-ms") << QStringLiteral("2")
          // Back at once: the program finds it within a second by itself.
          << QStringLiteral("--reopen-after-ms") << QStringLiteral("10");
    } else {
        fault("pause", 0.05);
        // 26 bytes, then 30 ms of silence: twice the 15 ms after which the
        // program stops reading, and the rest still comes before the next
        // cycle's ready read gives up.
        o << QStringLiteral("--pause-at") << QString::number(PauseAt)  //
          << QStringLiteral("--pause-ms") << QStringLiteral("30");
    }
    return o;
}

// ---- the trace -------------------------------------------------------------

TraceTally ReadTrace(const QString &path)
{
    // Reads the trace line by line as "time event" and groups the events into cycles. A cycle
    // begins at a purge, or at a transfer when no cycle is open. It ends at a full reply, a fault
    // or an error.
    TraceTally t;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        t.odd << QStringLiteral("cannot read the trace ") + path;
        return t;
    }
    // These are compared with the text after "fault " exactly, so they must be built the same way
    // the program builds its reasons.
    const QString noAnswer = NoAnswerReason();
    const QString cutReply = ShortReplyReason(PauseAt);

    bool active = false;       // a cycle has begun and has no outcome yet
    bool withPort = false;
    bool lost = false;
    bool onlyPurged = false;   // the cycle so far is a purge and nothing else
    bool afterCut = false;     // the cycle before ended with a cut reply
    bool first = true;
    double start = 0, prevStart = 0, prevEnd = 0;
    double startDelay = 0;     // of the cycle under way behind its slot
    double preamble = -1;      // time of an open line before the cycle's first transfer

    // The slot of a cycle is 30 ms after the previous start, or the previous end if that is later.
    // For example, a previous start of 100 and end of 115 gives a slot of 130, so a start at 133
    // is 3 ms behind. An early start gives a negative delay, which the max in end never keeps.
    const auto begin = [&](double time, bool port) {
        if (active)
            t.odd << QStringLiteral("a cycle without outcome before %1 ms").arg(time, 0, 'f', 3);
        active = true;
        withPort = port;
        lost = false;
        // Only a cycle that begins with a purge can end up as a lone trailing purge.
        onlyPurged = port;
        // An "open" line seen before the cycle's first transfer moves the cycle's start back to
        // that time.
        start = preamble >= 0 ? preamble : time;
        preamble = -1;
        // The first cycle has no slot to lag behind.
        startDelay = first ? 0 : start - std::max(prevStart + 30.0, prevEnd);
    };
    // Every outcome calls this once, so cycles is the count of outcomes. The lagging cycle feeds
    // latestStartMs, and its start and end become the next slot's reference.
    const auto end = [&](double time) {
        active = false;
        first = false;
        t.latestStartMs = std::max(t.latestStartMs, startDelay);
        prevStart = start;
        prevEnd = time;
        ++t.cycles;
    };

    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // With no blank, left(-1) is the whole line and the event is empty. Such a line ends up in
        // odd either way: through the failed number, or through the final else.
        const qsizetype blank = line.indexOf(u' ');
        bool ok = false;
        const double time = line.left(blank).toDouble(&ok);
        const QString event = blank < 0 ? QString() : line.mid(blank + 1);
        if (!ok) {
            t.odd << line;
            continue;
        }
        // In "purge 01 02", mid(6) gives "01 02", which is 2 bytes. A bare "purge" gives 0 and is
        // not counted in purged.
        if (event == u"purge" || event.startsWith(QStringLiteral("purge "))) {
            begin(time, true);
            const int bytes = int(event.mid(6).split(u' ', Qt::SkipEmptyParts).size());
            if (bytes > 0)
                ++t.purged[bytes];
        } else if (event.startsWith(QStringLiteral("> "))) {
            if (!active)
                begin(time, false);   // no port: nothing to purge
            onlyPurged = false;
            // Without a port, only this one transfer is expected; anything else there is odd.
            if (!withPort && event != QStringLiteral("> 0F (0 of 1)"))
                t.odd << line;
        } else if (event.startsWith(QStringLiteral("< "))) {
            onlyPurged = false;
            if (!active) {
                t.odd << line;
                continue;
            }
            const QString bytes = event.mid(2);
            // Only an unannotated reply of exactly 33 bytes counts as a success and closes the
            // cycle. Any other reply line leaves the cycle open for its fault.
            if (!bytes.contains(u'(') && bytes.split(u' ', Qt::SkipEmptyParts).size() == 33) {
                ++t.successes;
                afterCut = false;
                end(time);
            }
        } else if (event.startsWith(QStringLiteral("fault "))) {
            if (!active) {
                t.odd << line;
                continue;
            }
            const QString reason = event.mid(6);
            ++t.faults;
            ++t.reasons[reason];
            // A no-answer fault is split by whether a "lost" line came earlier in the same cycle.
            if (reason == noAnswer && withPort)
                ++(lost ? t.noAnswerLost : t.noAnswerWithPort);
            // afterCut still holds the previous cycle's outcome here. It is then replaced by
            // whether this fault is itself a cut reply.
            if (afterCut)
                ++t.afterCutReply;
            afterCut = reason == cutReply;
            if (!withPort)
                ++t.withoutPort;
            end(time);
        } else if (event.startsWith(QStringLiteral("error "))) {
            // Errors are counted even outside a cycle, but only an open cycle is closed and
            // counted by one.
            ++t.errors;
            afterCut = false;
            if (active)
                end(time);
        } else if (event.startsWith(QStringLiteral("lost "))) {
            // However many "lost" lines a cycle has, it counts once.
            if (active && !lost) {
                lost = true;
                ++t.lost;
            }
        } else if (event.startsWith(QStringLiteral("open"))) {
            // Only the first "open" before a cycle is kept; later ones are ignored.
            if (!active && preamble < 0)
                preamble = time;
        } else if (event == u"end") {
            // The soak's own last purge opens a cycle that never gets an outcome. It is dropped
            // here without end(), so it adds nothing to cycles.
            if (active && onlyPurged) {
                ++t.trailing;
                active = false;
            }
        } else if (!event.startsWith(QStringLiteral("close "))) {
            t.odd << line;
        }
    }
    if (active)
        t.odd << QStringLiteral("the last cycle has no outcome");
    return t;
}

SimTiming ReadSimTiming(const QString &eventsPath)
{
    SimTiming s;
    // Only "late" events count. A rest that is not a number reads as 0 ms and still adds a late
    // byte.
    for (const SimProcess::Event &e : SimProcess::readEvents(eventsPath)) {
        if (e.kind != u"late")
            continue;
        ++s.lateBytes;
        s.latestMs = std::max(s.latestMs, e.rest.toDouble());
    }
    return s;
}

// ---- the account -----------------------------------------------------------

bool Result::starved() const
{
    return simTiming.latestMs >= StarvedSimMs || trace.latestStartMs >= StarvedStartMs;
}

void Account(Result &r)
{
    const TraceTally &t = r.trace;
    // A count missing from the simulator's line reads as -1, so every check that uses it fails
    // instead of passing as 0.
    const auto sim = [&r](const char *key) { return r.sim.value(QString::fromLatin1(key), -1); };
    QStringList lines;
    // Checks of the program's own bookkeeping, which no timing can change.
    const QStringList timingFree{QStringLiteral("trace faults"), QStringLiteral("PackCount"),
                                 QStringLiteral("completed, seen and traced"), QStringLiteral("beeps"),
                                 QStringLiteral("errors"), QStringLiteral("odd trace lines")};
    // Each check adds a line such as "short: 12 = 12 (…)". A differing pair uses ≠ and is also
    // added to mismatches.
    const auto check = [&](const QString &what, qint64 expected, qint64 actual, const QString &how) {
        const bool same = expected == actual;
        const QString text = QStringLiteral("%1: %2 %3 %4 (%5)")
                                 .arg(what)
                                 .arg(expected)
                                 .arg(same ? QStringLiteral("=") : QStringLiteral("≠"))
                                 .arg(actual)
                                 .arg(how);
        lines << text;
        if (!same) {
            r.mismatches << text;
            if (timingFree.contains(what))
                r.timingFreeMismatches << text;
        }
    };
    // A reason never shown reads as 0.
    const auto reason = [&t](const QString &text) { return t.reasons.value(text); };

    const QString noAnswer = NoAnswerReason();
    const QString wrong0F = WrongAnswerReason(0x0F);
    const QString wrong00 = WrongAnswerReason(0x00);
    const QString shortReply = ShortReplyReason(ShortLength);
    const QString cutReply = ShortReplyReason(PauseAt);
    QStringList known;
    qint64 purgedOther = 0;

    if (r.phase == Phase::Exact) {
        check(QStringLiteral("no-ready"), sim("no-ready"), t.noAnswerWithPort,
              QStringLiteral("injected; \"%1\" with the port open").arg(noAnswer));
        check(QStringLiteral("wrong-ready"), sim("wrong-ready"), reason(wrong0F),
              QStringLiteral("injected; \"%1\"").arg(wrong0F));
        check(QStringLiteral("short"), sim("short"), reason(shortReply),
              QStringLiteral("injected; \"%1\"").arg(shortReply));
        check(QStringLiteral("long"), sim("long"), t.purged.value(LongTail),
              QStringLiteral("injected; no fault, the next purge throws %1 bytes away").arg(LongTail));
        check(QStringLiteral("garbage"), sim("garbage"), t.purged.value(GarbageLength),
              QStringLiteral("injected; no fault, the next purge throws %1 bytes away").arg(GarbageLength));
        check(QStringLiteral("drop"), sim("drop"), t.noAnswerLost,
              QStringLiteral("injected; \"%1\" as the port went away").arg(noAnswer));
        check(QStringLiteral("drop, port found gone"), sim("drop"), t.lost, QStringLiteral("cycles with a \"lost\" line"));
        check(QStringLiteral("pause"), 0, sim("pause"), QStringLiteral("not injected in this phase"));
        // Every injected fault except long and garbage raises the counter once, and so does every
        // cycle run while the port was gone.
        check(QStringLiteral("faults"),
              sim("no-ready") + sim("wrong-ready") + sim("short") + sim("drop") + t.withoutPort, r.timeOutCount,
              QStringLiteral("injected + %1 cycles while the port was gone; the fault counter").arg(t.withoutPort));
        check(QStringLiteral("\"%1\" shown").arg(noAnswer), sim("no-ready") + sim("drop") + t.withoutPort,
              reason(noAnswer), QStringLiteral("no-ready + drop + cycles without a port"));
        // The simulator sees only cycles with a port.
        check(QStringLiteral("requests"), sim("requests"), t.cycles - t.withoutPort,
              QStringLiteral("the simulator's; cycles with a port"));
        check(QStringLiteral("ready answers"),
              sim("requests") - sim("no-ready") - sim("wrong-ready") - sim("drop"), sim("ready"),
              QStringLiteral("requests less the faults of the ready exchange; the simulator's"));
        check(QStringLiteral("completed exchanges"), sim("replies") - sim("short"), t.successes,
              QStringLiteral("replies less the short ones; full replies in the trace"));
        known << noAnswer << wrong0F << shortReply;
        // Purges of any size other than the long tail or the garbage length are unexplained in
        // this phase.
        for (auto it = t.purged.begin(); it != t.purged.end(); ++it)
            if (it.key() != LongTail && it.key() != GarbageLength)
                purgedOther += it.value();
    } else {
        // Each pause should show four times: the cut reply, the rest taken as a "00" ready answer,
        // a fault in the cycle after the cut, and one 7-byte purge.
        check(QStringLiteral("pause"), sim("pause"), reason(cutReply),
              QStringLiteral("injected; \"%1\"").arg(cutReply));
        check(QStringLiteral("pause, its rest"), sim("pause"), reason(wrong00),
              QStringLiteral("\"%1\": the rest of the reply taken for the next ready answer").arg(wrong00));
        check(QStringLiteral("pause, next cycle"), sim("pause"), t.afterCutReply,
              QStringLiteral("faults in the cycle right after a cut reply"));
        check(QStringLiteral("pause, purged"), sim("pause"), t.purged.value(33 - PauseAt),
              QStringLiteral("purges of the rest and the unused ready answer, %1 bytes").arg(33 - PauseAt));
        check(QStringLiteral("faults"), 2 * sim("pause"), r.timeOutCount,
              QStringLiteral("two per pause; the fault counter"));
        check(QStringLiteral("requests"), sim("requests"), t.cycles, QStringLiteral("the simulator's; cycles"));
        check(QStringLiteral("packets"), sim("requests") - sim("pause"), sim("packets"),
              QStringLiteral("the ready answer after a cut reply gets no packet"));
        check(QStringLiteral("completed exchanges"), sim("replies") - sim("pause"), t.successes,
              QStringLiteral("replies less the cut ones; full replies in the trace"));
        // The kinds not injected must read 0, so a simulator that leaves one out of its count line
        // fails here with -1.
        for (const char *kind : {"no-ready", "wrong-ready", "short", "long", "garbage", "drop"})
            check(QString::fromLatin1(kind), 0, sim(kind), QStringLiteral("not injected in this phase"));
        known << cutReply << wrong00;
        for (auto it = t.purged.begin(); it != t.purged.end(); ++it)
            if (it.key() != 33 - PauseAt)
                purgedOther += it.value();
    }

    // Any reason outside the phase's known list counts here and is listed by name in the report.
    qint64 unknown = 0;
    for (auto it = t.reasons.begin(); it != t.reasons.end(); ++it) {
        if (!known.contains(it.key())) {
            unknown += it.value();
            lines << QStringLiteral("  unexpected reason \"%1\": %2").arg(it.key()).arg(it.value());
        }
    }
    check(QStringLiteral("other reasons"), 0, unknown, QStringLiteral("faults of no injected kind"));
    check(QStringLiteral("other purges"), 0, purgedOther, QStringLiteral("purges that threw other bytes away"));
    check(QStringLiteral("trace faults"), r.timeOutCount, t.faults, QStringLiteral("the fault counter; fault lines"));
    // PackCount is 16 bits wide, so 65537 successes should read as 1.
    check(QStringLiteral("PackCount"), t.successes % 65536, r.packCount,
          QStringLiteral("completed exchanges in the trace, modulo 65536; the counter"));
    check(QStringLiteral("completed, seen and traced"), t.successes, r.successesSeen,
          QStringLiteral("full replies in the trace; PackCount's steps"));
    // The reset at switching on beeps once before any fault.
    check(QStringLiteral("beeps"), qint64(r.timeOutCount) + 1, r.beeps,
          QStringLiteral("one per fault and one for the reset at switching on"));
    check(QStringLiteral("errors"), 0, t.errors + r.boxes.size(), QStringLiteral("error lines and message boxes"));
    // Quotes up to the first three odd lines.
    check(QStringLiteral("odd trace lines"), 0, t.odd.size(), t.odd.mid(0, 3).join(QStringLiteral("; ")));

    // The summary goes first, above the lines of the checks.
    lines.prepend(QStringLiteral("%1 phase: %2 cycles in %3 s (%4 without a port), %5 completed, %6 faults; "
                                 "simulator: %7; latest byte %8 ms, latest cycle start %9 ms behind its slot")
                      .arg(r.phase == Phase::Exact ? QStringLiteral("exact") : QStringLiteral("pause"))
                      .arg(t.cycles)
                      .arg(r.seconds, 0, 'f', 1)
                      .arg(t.withoutPort)
                      .arg(t.successes)
                      .arg(t.faults)
                      .arg([&r] {
                          QStringList kv;
                          for (auto it = r.sim.begin(); it != r.sim.end(); ++it)
                              kv << it.key() + u'=' + QString::number(it.value());
                          return kv.join(u' ');
                      }())
                      .arg(r.simTiming.latestMs, 0, 'f', 1)
                      .arg(t.latestStartMs, 0, 'f', 1));
    r.report = lines.join(u'\n');
}

// ---- the run ---------------------------------------------------------------

Result Run(const Settings &s)
{
    // A start failure returns early with startError set, and no account is made.
    Result r;
    r.phase = s.phase;
    QDir().mkpath(s.dir);
    const QString tracePath = QDir(s.dir).filePath(s.name + QStringLiteral(".trace"));
    const QString eventsPath = QDir(s.dir).filePath(s.name + QStringLiteral(".events"));
    // The same link path goes to the simulator and to the window as its port.
    const QString link = QDir(s.dir).filePath(s.name + QStringLiteral("-tty"));

    QString why;
    // If the trace cannot be opened, nothing else is started.
    if (!trace::start(tracePath, &why)) {
        r.startError = QStringLiteral("cannot write the trace %1: %2").arg(tracePath, why);
        return r;
    }
    SimProcess sim;
    if (!sim.start(FaultOptions(s.phase, s.seed) + QStringList{"--link", link, "--events", eventsPath})) {
        trace::stop();
        r.startError = sim.errorText();
        return r;
    }
    // The previous handlers are kept and put back only after the window's scope has closed.
    const seams::BoxHandler oldBox = seams::setBoxHandler([&r](seams::BoxKind, const QString &text) {
        r.boxes << text;
    });
    const seams::BeepHandler oldBeep = seams::setBeepHandler([&r] { ++r.beeps; });
    seams::PacingTimerStarter oldPacing;
    // Each pacing timer is started with 0 ms instead of its period.
    if (s.busyWindowThread)
        oldPacing = seams::setPacingTimerStarter([](QTimer *timer, int, const QElapsedTimer &) { timer->start(0); });

    {
        // The scope makes the window be destroyed before the trace and simulator are stopped and
        // the seams restored.
        TFormMain form(link);
        if (!CommInit) {
            r.startError = QStringLiteral("the program could not open ") + link;
        } else {
            form.PageControl1->setCurrentWidget(form.TabSheetU);
            form.show();
            // Boxes and beeps from building the window are discarded, so beeps counts from
            // switching on.
            r.boxes.clear();
            r.beeps = 0;

            QElapsedTimer clock;
            clock.start();
            form.ButtonOnOffChange->click();   // counters to 0, one beep

            std::int32_t faults = form.TimeOutCount();
            std::uint16_t packs = form.PackCount;
            qint64 lastSuccessAt = 0;
            qint64 nextProgress = s.progressMs;
            QEventLoop loop;
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                const std::int32_t f = form.TimeOutCount();
                const std::uint16_t p = form.PackCount;
                // Between two looks a cycle or two at most: 30 ms apart.
                const qint64 newSuccesses = std::uint16_t(p - packs);
                const qint64 newFaults = qint64(f) - faults;
                r.successesSeen += newSuccesses;
                packs = p;
                faults = f;
                const qint64 elapsed = clock.elapsed();
                if (newSuccesses > 0)
                    lastSuccessAt = elapsed;
                if (s.progressMs > 0 && s.onProgress && elapsed >= nextProgress) {
                    nextProgress += s.progressMs;
                    // A progress note counts cycles as successes plus faults.
                    s.onProgress({elapsed / 1000.0, r.successesSeen + f, r.successesSeen, f});
                }
                // The loop quits once enough cycles have run and the latest look shows a success
                // with no new fault. It also quits whenever 20 s pass without a success, even
                // before that point.
                const bool enough = r.successesSeen + f >= s.cycles
                    || (s.maxSeconds > 0 && elapsed >= s.maxSeconds * 1000);
                // Stopped after a success, so that what a fault brings into
                // the next cycle is part of the run.
                if ((enough && newFaults == 0 && newSuccesses > 0) || elapsed - lastSuccessAt > StallMs)
                    loop.quit();
            });
            poll.start();
            loop.exec();
            // The second click switches continuous exchange off again.
            form.ButtonOnOffChange->click();
            r.seconds = clock.elapsed() / 1000.0;
            // A stall is a mismatch that no timing can excuse.
            if (clock.elapsed() - lastSuccessAt > StallMs) {
                r.mismatches << QStringLiteral("no exchange completed for %1 s (%2 faults by then)")
                                    .arg(StallMs / 1000)
                                    .arg(form.TimeOutCount());
                r.timingFreeMismatches << r.mismatches.last();
            }

            // What the last exchange left on the line shows in one more purge.
            QEventLoop settle;
            // After 60 ms, one more purge throws away what the last exchange left on the line. In
            // the trace it is the trailing purge.
            QTimer::singleShot(60, &settle, &QEventLoop::quit);
            settle.exec();
            CommPurge();
            r.timeOutCount = form.TimeOutCount();
            r.packCount = form.PackCount;
        }
        // The trace closes before the simulator stops, so the simulator's shutdown adds no lines.
        trace::stop();
        sim.stop();
    }
    seams::setBoxHandler(oldBox);
    seams::setBeepHandler(oldBeep);
    if (s.busyWindowThread)
        seams::setPacingTimerStarter(oldPacing);

    if (!r.startError.isEmpty())
        return r;
    // The count line is read only after the simulator has stopped.
    r.sim = SimProcess::parseCounts(sim.countLine());
    // An empty count line sets startError, but the account is still made, and exact() will be
    // false.
    if (r.sim.isEmpty())
        r.startError = QStringLiteral("the simulator printed no counts: ") + sim.errorText();
    r.trace = ReadTrace(tracePath);
    r.simTiming = ReadSimTiming(eventsPath);
    Account(r);
    return r;
}

} // namespace soak
