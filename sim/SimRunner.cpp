#include "SimRunner.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "BenchServer.h"
#include "SimLine.h"
#include "TruthFile.h"

namespace sim {

namespace {

volatile std::sig_atomic_t g_stop = 0;

// A byte handed to the line this much after its time is noted in the event log.
constexpr double LateEventMs = 2.0;

void onStopSignal(int)
{
    g_stop = 1;
}

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

timespec toTimespec(double ms)
{
    if (ms < 0)
        ms = 0;
    timespec ts{};
    ts.tv_sec = time_t(ms / 1000.0);
    ts.tv_nsec = long((ms - double(ts.tv_sec) * 1000.0) * 1e6);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

void message(const std::string &text)
{
    std::fprintf(stderr, "zlt-sim: %s\n", text.c_str());
    std::fflush(stderr);
}

class Runner {
public:
    explicit Runner(const SimOptions &o) : m_opt(o), m_responder(o.responder), m_bench(o.bench, o.responder.seed) {}
    ~Runner()
    {
        if (m_log)
            std::fclose(m_log);
        if (m_events)
            std::fclose(m_events);
    }

    int run();

private:
    // A byte in the adapter, handed on at the tick of its latency timer.
    struct Held {
        std::uint8_t byte = 0;
        double tickMs = 0;
    };

    bool openLine(bool first);
    void lineGone(bool dropped);
    void sendDue();
    void releaseHeld();
    bool writeOut(const std::uint8_t *bytes, std::size_t n);
    double tickAfter(double ms) const;
    void readInput();
    std::string packetHex() const;
    void logPacket();
    void event(double ms, const std::string &what);

    const SimOptions &m_opt;
    Responder m_responder;
    BenchServer m_bench;
    SimLine m_line;
    std::deque<OutByte> m_out;
    std::deque<Held> m_held;
    double m_startMs = 0;
    double m_lastWriteMs = -1e300;
    double m_reopenAtMs = -1;  // >= 0 while waiting to bring the line back
    bool m_finished = false;
    std::FILE *m_log = nullptr;
    std::FILE *m_events = nullptr;
};

bool Runner::openLine(bool first)
{
    std::string error;
    const bool ok = m_opt.device.empty() ? m_line.openPty(error) : m_line.openDevice(m_opt.device, error);
    if (ok && !m_opt.link.empty() && !m_line.makeLink(m_opt.link, error)) {
        m_line.close();
        message(error);
        return false;
    }
    if (!ok) {
        if (first)  // a device that is still away is retried quietly
            message(error);
        return false;
    }
    // The path a host opens, first line of standard output (and one more
    // line each time the line comes back).
    std::printf("%s\n", m_line.path().c_str());
    std::fflush(stdout);
    return true;
}

void Runner::lineGone(bool dropped)
{
    if (!m_opt.link.empty())
        m_line.removeLink(m_opt.link);
    m_line.close();
    m_out.clear();
    m_held.clear();
    m_responder.lineLost();
    if (dropped && m_opt.reopenAfterMs < 0) {
        m_finished = true;
        return;
    }
    m_reopenAtMs = nowMs() + (dropped ? m_opt.reopenAfterMs : 500.0);
}

std::string Runner::packetHex() const
{
    const auto &p = m_responder.lastPacket();
    std::string line;
    char hex[4];
    for (std::size_t i = 0; i < p.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02X", p[i]);
        if (i)
            line += ' ';
        line += hex;
    }
    return line;
}

void Runner::logPacket()
{
    if (!m_log)
        return;
    const std::string line = packetHex() + '\n';
    std::fputs(line.c_str(), m_log);
    std::fflush(m_log);
}

void Runner::event(double ms, const std::string &what)
{
    if (!m_events)
        return;
    std::fprintf(m_events, "%.3f %s\n", ms - m_startMs, what.c_str());
    std::fflush(m_events);
}

// Hands bytes to the line. Returns false when the line failed (and is gone).
bool Runner::writeOut(const std::uint8_t *bytes, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(m_line.fd(), bytes, n);
        if (w > 0) {
            bytes += w;
            n -= std::size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        // A full queue means nobody reads the line: the bytes are lost, as
        // on a wire with no listener. Their time is spent all the same.
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        message("write error on " + m_line.path() + ": " + std::strerror(errno));
        lineGone(false);
        return false;
    }
    return true;
}

// The first tick of the latency timer at or after ms. The timer runs from
// the simulator's start, whatever the exchanges do.
double Runner::tickAfter(double ms) const
{
    return m_startMs + std::ceil((ms - m_startMs) / m_opt.burstMs) * m_opt.burstMs;
}

void Runner::sendDue()
{
    while (m_line.isOpen() && !m_out.empty()) {
        const double now = nowMs();
        const double due = Responder::dueMs(m_out.front(), m_lastWriteMs);
        if (due > now)
            break;
        // Starved of the processor: the host may have seen a silence that
        // the device did not mean.
        if (now - due >= LateEventMs) {
            char late[32];
            std::snprintf(late, sizeof late, "late %.3f", now - due);
            event(now, late);
        }
        const std::uint8_t b = m_out.front().byte;
        m_out.pop_front();
        m_lastWriteMs = now;
        if (m_opt.burstMs > 0) {
            // Off the wire into the adapter, which holds it until its tick.
            m_held.push_back({b, tickAfter(now)});
            continue;
        }
        if (!writeOut(&b, 1))
            return;
    }
    releaseHeld();
}

void Runner::releaseHeld()
{
    const double now = nowMs();
    while (m_line.isOpen() && !m_held.empty() && m_held.front().tickMs <= now) {
        const double tick = m_held.front().tickMs;
        std::vector<std::uint8_t> burst;
        while (!m_held.empty() && m_held.front().tickMs == tick) {
            burst.push_back(m_held.front().byte);
            m_held.pop_front();
        }
        event(now, "burst " + std::to_string(burst.size()));
        if (!writeOut(burst.data(), burst.size()))
            return;
    }
}

void Runner::readInput()
{
    std::uint8_t buf[256];
    const ssize_t n = ::read(m_line.fd(), buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        // A real device that went away; a pseudo-terminal cannot get here
        // since its slave is held open.
        message("lost " + m_line.path() + (n < 0 ? std::string(": ") + std::strerror(errno) : std::string()));
        lineGone(false);
        return;
    }
    const double readMs = nowMs();
    for (ssize_t i = 0; i < n; ++i) {
        const auto ev = m_responder.receive(buf[i], readMs, m_out);
        if (ev.request)
            event(readMs, "request");
        if (ev.packet) {
            logPacket();
            event(readMs, "packet " + packetHex());
            writeTruth(m_opt.truth, m_responder.model());
        }
        if (ev.dropLine) {
            // The rest of what was read goes with the line.
            lineGone(true);
            return;
        }
    }
}

int Runner::run()
{
    m_startMs = nowMs();
    if (!m_opt.log.empty()) {
        m_log = std::fopen(m_opt.log.c_str(), "w");
        if (!m_log) {
            message("cannot open the log " + m_opt.log + ": " + std::strerror(errno));
            return 1;
        }
    }
    if (!m_opt.events.empty()) {
        m_events = std::fopen(m_opt.events.c_str(), "w");
        if (!m_events) {
            message("cannot open the event log " + m_opt.events + ": " + std::strerror(errno));
            return 1;
        }
    }

    // The stop signals are blocked except inside ppoll, so a signal can
    // only end a wait, never cut a write short.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Wake-ups within microseconds: a byte time is 286 µs.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    // It stands in for hardware that answers within a millisecond; on a busy
    // machine a higher priority keeps it so, where the system allows it.
    setpriority(PRIO_PROCESS, 0, -10);

    if (!openLine(true))
        return 1;
    if (m_opt.bench.any()) {
        std::string error;
        if (!m_bench.open(error)) {
            message(error);
            m_bench.close();
            if (!m_opt.link.empty())
                m_line.removeLink(m_opt.link);
            return 1;
        }
    }
    std::vector<pollfd> fds;

    while (!g_stop && !m_finished) {
        sendDue();

        double waitMs = -1;  // forever
        const double now = nowMs();
        const auto wakeAt = [&](double ms) {
            const double left = std::max(0.0, ms - now);
            waitMs = waitMs < 0 ? left : std::min(waitMs, left);
        };
        if (m_line.isOpen() && !m_out.empty())
            wakeAt(Responder::dueMs(m_out.front(), m_lastWriteMs));
        if (m_line.isOpen() && !m_held.empty())
            wakeAt(m_held.front().tickMs);
        if (!m_line.isOpen() && m_reopenAtMs >= 0)
            wakeAt(m_reopenAtMs);
        if (m_bench.nextDueMs() >= 0)
            wakeAt(m_bench.nextDueMs());

        // The device's line first; the bench's lines after it.
        fds.clear();
        if (m_line.isOpen())
            fds.push_back({m_line.fd(), POLLIN, 0});
        m_bench.addFds(fds);
        const timespec ts = toTimespec(waitMs);
        const int r = ppoll(fds.data(), nfds_t(fds.size()), waitMs < 0 ? nullptr : &ts, &waitMask);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            message(std::string("poll: ") + std::strerror(errno));
            break;
        }
        // The bench costs microseconds; the device's bytes wait no longer.
        m_bench.service(fds, nowMs());
        m_bench.tick(nowMs(), m_responder);
        if (m_line.isOpen() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            readInput();

        if (!m_line.isOpen() && m_reopenAtMs >= 0 && nowMs() >= m_reopenAtMs) {
            if (openLine(false)) {
                m_reopenAtMs = -1;
                m_lastWriteMs = -1e300;
            } else {
                m_reopenAtMs = nowMs() + 500.0;
            }
        }
    }

    if (!m_opt.link.empty() && m_line.isOpen())
        m_line.removeLink(m_opt.link);
    m_line.close();
    m_bench.close();
    std::fprintf(stderr, "zlt-sim: %s\n", m_responder.counts().line().c_str());
    std::fflush(stderr);
    return 0;
}

} // namespace

int runSimulator(const SimOptions &options)
{
    g_stop = 0;
    Runner runner(options);
    return runner.run();
}

} // namespace sim
