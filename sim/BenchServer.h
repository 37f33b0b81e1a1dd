#pragma once
// The simulated bench's I/O: the meter, the source and the control line on
// their own pseudo-terminals or 127.0.0.1 sockets, served from the
// simulator's one poll loop. Nothing here waits: a reading's time is a due
// time the loop wakes for, so the device's line keeps its timing.

#include <poll.h>
#include <string>
#include <vector>

#include "BenchModel.h"
#include "SimLine.h"

namespace sim {

class Responder;

struct BenchOptions {
    std::string meterLink;    // path of a pseudo-terminal link, or tcp:PORT; "" for no meter
    std::string sourceLink;
    std::string controlLink;
    Wiring wiring;            // at the start
    double meterReadingMs = 20;
    MeterErrors meterErrors;
    MeterDialect meterDialect = MeterDialect::Scpi;
    double meterPauseMs = 30;  // M34401a: the pause it needs after a command line
    double sourceSettleMs = 300;
    SourceErrors sourceErrors;
    SourceLimits sourceLimits;
    // A file the source's output state goes to, a line each time it
    // changes ("1520.000 on volt 12.5") and for each "mark" on the control
    // line, with the generators' outputs beside it; "" for none.
    std::string sourceLog;
    bool any() const { return !meterLink.empty() || !sourceLink.empty() || !controlLink.empty(); }
};

// What the meter does with a query: answer it, or play a fault.
enum class MeterAnswer { Normal, Silent, Garbled, Endless };

// One instrument's line: a pseudo-terminal behind a link, or a listening
// socket on 127.0.0.1 that takes one client at a time (a new one replaces it).
class Endpoint {
public:
    Endpoint() = default;
    ~Endpoint();
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    bool open(const std::string &link, std::string &error);
    void close();
    bool isOpen() const { return m_tcp ? m_listen >= 0 : m_pty.isOpen(); }
    // "/dev/pts/N", or "tcp:127.0.0.1:PORT" with the port bound.
    std::string name() const;

    void addFds(std::vector<pollfd> &fds);
    // Accepts and reads after poll; complete lines go to lines, each with
    // the line end it came with.
    struct Line {
        std::string text;
        std::string end;
        double atMs = 0;  // when it came
    };
    void service(const std::vector<pollfd> &fds, std::vector<Line> &lines);
    // Non-blocking; what the other end does not take is lost.
    void write(const std::string &bytes);
    bool connected() const { return dataFd() >= 0; }
    // A serial line of 7 data bits with even parity (a pseudo-terminal's
    // bytes carry the parity bit as their eighth): written with it, read
    // without it (a byte of the wrong parity is taken all the same).
    void setSevenEven(bool on) { m_sevenEven = on; }
    // Clients a socket took so far.
    int clients() const { return m_clients; }

private:
    int dataFd() const { return m_tcp ? m_client : m_pty.fd(); }
    void dropClient();

    bool m_tcp = false;
    SimLine m_pty;
    std::string m_link;
    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
    std::size_t m_first = 0;  // its first index in the poll set
    int m_count = 0;
    std::string m_in;
    bool m_sevenEven = false;
    int m_clients = 0;
};

class BenchServer {
public:
    explicit BenchServer(const BenchOptions &options, std::uint64_t seed);

    // Opens the lines and prints "meter NAME", "source NAME", "control NAME".
    bool open(std::string &error);
    void close();

    void addFds(std::vector<pollfd> &fds);
    void service(const std::vector<pollfd> &fds, double nowMs);
    // Answers due by nowMs; the source's output onto its channel.
    void tick(double nowMs, Responder &responder);
    // When tick() has something to do next; < 0 for nothing.
    double nextDueMs() const;

private:
    void meterLine(const Endpoint::Line &line, double nowMs);
    void controlLine(const std::string &line, double nowMs);
    // "source off volt 0 u1 0 u2 0 u3 0 u4 0 i 0": the source and the
    // device's generator outputs as the packets set them.
    std::string stateText() const;
    void logSource(double nowMs, const std::string &what);
    void meterAnswer(const std::string &text, const std::string &end);

    BenchOptions m_opt;
    SimMeter m_meter;
    SimSource m_source;
    Wiring m_wiring;
    const DeviceModel *m_device = nullptr;  // the responder's, from the first tick
    std::FILE *m_sourceLog = nullptr;
    std::string m_loggedSource;  // the state last written to the log
    double m_readingMs;
    MeterAnswer m_answer = MeterAnswer::Normal;
    Endpoint m_meterLine, m_sourceLine, m_controlLine;

    // The meter takes one line at a time; the rest waits while it reads.
    std::vector<Endpoint::Line> m_meterInbox;
    double m_meterBusyUntilMs = -1;  // M34401a: still taking the last command line
    std::vector<AnswerPart> m_pending;
    std::string m_pendingEnd;
    double m_readingDueMs = -1;  // >= 0 while a reading is taken
    bool m_streaming = false;    // Endless: an answer that never ends
    double m_nextStreamMs = 0;
};

} // namespace sim
