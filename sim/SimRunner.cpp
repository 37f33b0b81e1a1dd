#include "SimRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "SimLine.h"
#include "TruthFile.h"

namespace sim {

namespace {

volatile std::sig_atomic_t g_stop = 0;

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
    explicit Runner(const SimOptions &o) : m_opt(o), m_responder(o.responder) {}
    ~Runner()
    {
        if (m_log)
            std::fclose(m_log);
    }

    int run();

private:
    bool openLine(bool first);
    void lineGone(bool dropped);
    void sendDue();
    void readInput();
    void logPacket();

    const SimOptions &m_opt;
    Responder m_responder;
    SimLine m_line;
    std::deque<OutByte> m_out;
    double m_lastWriteMs = -1e300;
    double m_reopenAtMs = -1;  // >= 0 while waiting to bring the line back
    bool m_finished = false;
    std::FILE *m_log = nullptr;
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
    m_responder.lineLost();
    if (dropped && m_opt.reopenAfterMs < 0) {
        m_finished = true;
        return;
    }
    m_reopenAtMs = nowMs() + (dropped ? m_opt.reopenAfterMs : 500.0);
}

void Runner::logPacket()
{
    if (!m_log)
        return;
    const auto &p = m_responder.lastPacket();
    std::string line;
    char hex[4];
    for (std::size_t i = 0; i < p.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02X", p[i]);
        if (i)
            line += ' ';
        line += hex;
    }
    line += '\n';
    std::fputs(line.c_str(), m_log);
    std::fflush(m_log);
}

void Runner::sendDue()
{
    while (m_line.isOpen() && !m_out.empty()) {
        const double now = nowMs();
        if (Responder::dueMs(m_out.front(), m_lastWriteMs) > now)
            return;
        const std::uint8_t b = m_out.front().byte;
        const ssize_t n = ::write(m_line.fd(), &b, 1);
        if (n == 1 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            // A full queue means nobody reads the line: the byte is lost,
            // as on a wire with no listener. Its time is spent all the same.
            m_out.pop_front();
            m_lastWriteMs = now;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        message("write error on " + m_line.path() + ": " + std::strerror(errno));
        lineGone(false);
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
        if (ev.packet) {
            logPacket();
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
    if (!m_opt.log.empty()) {
        m_log = std::fopen(m_opt.log.c_str(), "w");
        if (!m_log) {
            message("cannot open the log " + m_opt.log + ": " + std::strerror(errno));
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

    while (!g_stop && !m_finished) {
        sendDue();

        double waitMs = -1;  // forever
        const double now = nowMs();
        if (m_line.isOpen() && !m_out.empty())
            waitMs = Responder::dueMs(m_out.front(), m_lastWriteMs) - now;
        if (!m_line.isOpen() && m_reopenAtMs >= 0) {
            const double untilReopen = m_reopenAtMs - now;
            waitMs = waitMs < 0 ? untilReopen : std::min(waitMs, untilReopen);
        }
        if (waitMs < 0 && (!m_out.empty() || m_reopenAtMs >= 0))
            waitMs = 0;

        pollfd pfd{m_line.fd(), POLLIN, 0};
        const timespec ts = toTimespec(waitMs);
        const int r = ppoll(&pfd, m_line.isOpen() ? 1 : 0, waitMs < 0 ? nullptr : &ts, &waitMask);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            message(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (m_line.isOpen() && (pfd.revents & (POLLIN | POLLHUP | POLLERR)))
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
