/*
 * Serves the simulated bench's meter, source and control lines from one poll loop. Endpoint wraps
 * either a pseudo-terminal or a loopback TCP listener with a single client; addFds records where
 * its descriptors sit in the shared poll set, and service later reads those same slots and splits
 * the bytes into lines. BenchServer answers source lines at once through SimSource, passes control
 * lines to controlLine, and queues meter lines in an inbox that tick drains one at a time, holding
 * each answer until its reading is due. nextDueMs tells the loop when tick next has work, and the
 * M34401a dialect adds a busy time between command lines and 7-bit even-parity framing.
 */
#include "BenchServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Responder.h"

namespace sim {

namespace {

// A host line longer than this is not SCPI; it is thrown away.
constexpr std::size_t MaxLine = 65536;
// The answer of a meter that never ends its line, a piece per wake-up.
constexpr double StreamEveryMs = 2;
// Repeats one reading text of 16 characters until the string reaches 1024, so each piece is
// exactly 64 readings with no line end.
const std::string StreamPiece = [] {
    std::string s;
    while (s.size() < 1024)
        s += "+1.23456789E+00,";
    return s;
}();

// Adds O_NONBLOCK to the existing flags so no read or write can stall the shared loop; FD_CLOEXEC
// keeps the descriptor out of any child process.
void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

// --- endpoint --------------------------------------------------------------

Endpoint::~Endpoint()
{
    close();
}

bool Endpoint::open(const std::string &link, std::string &error)
{
    // rfind at position 0 is a prefix test: "tcp:PORT" opens a socket, and any other link is taken
    // as a pseudo-terminal link path.
    if (link.rfind("tcp:", 0) == 0) {
        m_tcp = true;
        char *end = nullptr;
        const long port = std::strtol(link.c_str() + 4, &end, 10);
        // strtol must consume everything after the prefix, so "tcp:5025x" fails; the size check
        // refuses a bare "tcp:". Port 0 passes and lets the kernel choose, and getsockname below
        // reads back the port actually bound so name() shows it.
        if (*end != '\0' || port < 0 || port > 65535 || link.size() == 4) {
            error = "bad port in '" + link + "'";
            return false;
        }
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        // Bound to loopback only, so only processes on this machine can connect.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0) {
            error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
            close();
            return false;
        }
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        nonBlocking(m_listen);
        return true;
    }
    if (!m_pty.openPty(error))
        return false;
    // If the link cannot be made, the pseudo-terminal is closed again, and m_link stays empty so
    // close() never removes a link this endpoint did not make.
    if (!m_pty.makeLink(link, error)) {
        m_pty.close();
        return false;
    }
    m_link = link;
    return true;
}

void Endpoint::close()
{
    // Every field it releases is reset to -1 or emptied, so a later call, such as the destructor's
    // after an explicit close, skips what is already gone.
    dropClient();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
    if (!m_link.empty() && m_pty.isOpen())
        m_pty.removeLink(m_link);
    m_pty.close();
}

void Endpoint::dropClient()
{
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
    // Discards a half-received line so a new client does not inherit the old one's bytes.
    m_in.clear();
}

std::string Endpoint::name() const
{
    return m_tcp ? "tcp:127.0.0.1:" + std::to_string(m_port) : m_pty.path();
}

void Endpoint::addFds(std::vector<pollfd> &fds)
{
    // service walks exactly the m_count entries starting at m_first, so the order pushed here
    // (listener first, then the data descriptor) must stay in step with that loop.
    m_first = fds.size();
    m_count = 0;
    if (m_tcp && m_listen >= 0) {
        fds.push_back({m_listen, POLLIN, 0});
        ++m_count;
    }
    if (dataFd() >= 0) {
        fds.push_back({dataFd(), POLLIN, 0});
        ++m_count;
    }
}

namespace {

char withEvenParity(char c)
{
    // Keeps the low 7 bits and sets bit 7 when their count of ones is odd, making the total even:
    // 0x41 has two ones and stays 0x41, while 0x43 has three and becomes 0xC3.
    const auto u = static_cast<unsigned char>(c) & 0x7F;
    int ones = 0;
    for (int b = 0; b < 7; ++b)
        ones += (u >> b) & 1;
    return char(u | (ones % 2 ? 0x80 : 0));
}

} // namespace

void Endpoint::service(const std::vector<pollfd> &fds, std::vector<Line> &lines)
{
    for (int k = 0; k < m_count; ++k) {
        const pollfd &p = fds[m_first + std::size_t(k)];
        // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error, so a closed
        // client is noticed and dropped.
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        if (m_tcp && p.fd == m_listen) {
            const int c = ::accept(m_listen, nullptr, nullptr);
            if (c >= 0) {
                // Each accepted connection raises m_clients; BenchServer::service compares this
                // count to spot a replacement even though the endpoint stays connected.
                dropClient();  // one client at a time, as a LAN instrument's raw socket
                m_client = c;
                ++m_clients;
                nonBlocking(m_client);
                const int one = 1;
                ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            continue;
        }
        // An accept earlier in this round may have replaced the client, so the old client's entry
        // no longer matches dataFd and is skipped.
        if (p.fd != dataFd())
            continue;  // replaced while serving this round
        char buf[4096];
        const ssize_t n = ::read(p.fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero bytes means the other end closed; a socket client is dropped, while a
        // pseudo-terminal keeps its descriptor.
        if (n <= 0) {
            if (m_tcp)
                dropClient();  // the host closed its end
            continue;
        }
        if (m_sevenEven)
            for (ssize_t i = 0; i < n; ++i)
                buf[i] = char(static_cast<unsigned char>(buf[i]) & 0x7F);
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n' || c == '\r') {
                // CR LF is one line end; a lone CR or LF is one too.
                std::string end(1, c);
                // A CR ending one read and an LF starting the next give two line ends, but the
                // second finds m_in empty and yields no line, because empty lines are never
                // delivered.
                if (c == '\r' && i + 1 < n && buf[i + 1] == '\n') {
                    end = "\r\n";
                    ++i;
                }
                if (!m_in.empty())
                    lines.push_back({m_in, end});
                m_in.clear();
                continue;
            }
            // Bytes past MaxLine are not kept, but the line still ends at its terminator and is
            // delivered with its first MaxLine bytes.
            if (m_in.size() < MaxLine)
                m_in += c;
        }
    }
}

void Endpoint::write(const std::string &text)
{
    std::string bytes = text;
    if (m_sevenEven)
        for (char &c : bytes)
            c = withEvenParity(c);
    const int fd = dataFd();
    std::size_t done = 0;
    // Partial writes are resumed and EINTR is retried; EAGAIN abandons the rest, so a long answer
    // may be cut short, and any other failure drops a socket client.
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += std::size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;  // nobody reads: lost, as on a wire
        if (m_tcp)
            dropClient();
        return;
    }
}

// --- the bench -------------------------------------------------------------

BenchServer::BenchServer(const BenchOptions &options, std::uint64_t seed)
    : m_opt(options), m_meter(seed, options.meterErrors, options.meterDialect),
      m_source(options.sourceSettleMs, options.sourceErrors, options.sourceLimits),
      m_wiring(options.wiring), m_readingMs(options.meterReadingMs)
{
}

bool BenchServer::open(std::string &error)
{
    const struct {
        const std::string &link;
        Endpoint &line;
        const char *name;
    } lines[] = {{m_opt.meterLink, m_meterLine, "meter"},
                 {m_opt.sourceLink, m_sourceLine, "source"},
                 {m_opt.controlLink, m_controlLine, "control"}};
    // Endpoints are opened in table order and an empty link is skipped; the first failure returns
    // with the endpoint's name prefixed, leaving earlier ones open until close().
    for (const auto &l : lines) {
        if (l.link.empty())
            continue;
        if (!l.line.open(l.link, error)) {
            error = std::string(l.name) + ": " + error;
            return false;
        }
        // A 34401A on its serial port: 7 data bits, even parity.
        if (&l.line == &m_meterLine && m_opt.meterDialect == MeterDialect::M34401a && l.link.rfind("tcp:", 0) != 0)
            m_meterLine.setSevenEven(true);
        std::printf("%s %s\n", l.name, l.line.name().c_str());
    }
    if (!m_opt.sourceLog.empty()) {
        m_sourceLog = std::fopen(m_opt.sourceLog.c_str(), "w");
        if (!m_sourceLog) {
            error = "source log " + m_opt.sourceLog + ": " + std::strerror(errno);
            return false;
        }
        // The starting state is logged at time 0, and m_loggedSource remembers it so later entries
        // are written only when the state text changes.
        m_loggedSource = m_source.stateText();
        logSource(0, m_loggedSource);
    }
    std::fflush(stdout);
    return true;
}

void BenchServer::close()
{
    m_meterLine.close();
    m_sourceLine.close();
    m_controlLine.close();
    if (m_sourceLog)
        std::fclose(m_sourceLog);
    m_sourceLog = nullptr;
}

void BenchServer::addFds(std::vector<pollfd> &fds)
{
    m_meterLine.addFds(fds);
    m_sourceLine.addFds(fds);
    m_controlLine.addFds(fds);
}

void BenchServer::service(const std::vector<pollfd> &fds, double nowMs)
{
    std::vector<Endpoint::Line> lines;
    const bool meterWasConnected = m_meterLine.connected();
    const int meterClients = m_meterLine.clients();
    m_meterLine.service(fds, lines);
    // The host went away, or a new connection took the old one's place.
    if ((meterWasConnected && !m_meterLine.connected()) || m_meterLine.clients() != meterClients) {
        // What the old connection asked is not answered to the next one.
        m_meterInbox.clear();
        m_pending.clear();
        m_readingDueMs = -1;
        m_streaming = false;
        m_meterBusyUntilMs = -1;
        m_meter.hostGone();
    }
    // Each line is stamped with the time it arrived; the M34401a check in meterLine compares this
    // stamp, not the time the line is handled, against the busy time.
    for (Endpoint::Line &l : lines)
        l.atMs = nowMs;
    m_meterInbox.insert(m_meterInbox.end(), lines.begin(), lines.end());

    lines.clear();
    m_sourceLine.service(fds, lines);
    for (const auto &l : lines) {
        // Each source answer goes back with the same line end its command came with.
        for (const std::string &a : m_source.handle(l.text, nowMs))
            m_sourceLine.write(a + l.end);
        if (m_sourceLog && m_source.stateText() != m_loggedSource) {
            m_loggedSource = m_source.stateText();
            logSource(nowMs, m_loggedSource);
        }
    }

    lines.clear();
    m_controlLine.service(fds, lines);
    for (const auto &l : lines) {
        controlLine(l.text, nowMs);
    }
}

std::string BenchServer::stateText() const
{
    std::string text = "source " + m_source.stateText();
    char value[40];
    for (int i = 1; i <= 4; ++i) {
        // Before the first tick there is no device, and every output shows as 0.
        std::snprintf(value, sizeof value, " u%d %.9g", i, m_device ? m_device->settings().volts[std::size_t(i)] : 0.0);
        text += value;
    }
    std::snprintf(value, sizeof value, " i %.9g", m_device ? m_device->settings().amps : 0.0);
    return text + value;
}

void BenchServer::logSource(double nowMs, const std::string &what)
{
    std::fprintf(m_sourceLog, "%.3f %s\n", nowMs, what.c_str());
    std::fflush(m_sourceLog);
}

void BenchServer::controlLine(const std::string &line, double nowMs)
{
    std::string word = line, arg;
    if (const auto sp = line.find(' '); sp != std::string::npos) {
        word = line.substr(0, sp);
        // The argument starts at the first non-space after the first space, so "meter   u2" gives
        // "u2"; trailing spaces stay in the argument.
        arg = line.substr(line.find_first_not_of(' ', sp) == std::string::npos ? line.size()
                                                                                 : line.find_first_not_of(' ', sp));
    }
    std::string reply = "ok";
    if (word == "meter") {
        if (const auto w = Wiring::meterFromName(arg, m_wiring))
            m_wiring = *w;
        else
            reply = "error: meter takes none, u1..u4, i, ch1..ch16 or source";
    } else if (word == "source") {
        if (const auto ch = Wiring::channelFromName(arg)) {
            m_wiring.sourceChannel = *ch;
            m_wiring.sourceReversed = false;  // a new input is wired straight
        }
        else
            reply = "error: source takes none or ch1..ch16";
    } else if (word == "meter-reading-ms") {
        char *end = nullptr;
        const double ms = std::strtod(arg.c_str(), &end);
        // The negated range test also refuses NaN; strtod accepts forms such as "1e3" as 1000.
        if (arg.empty() || *end != '\0' || !(ms >= 0 && ms <= 600000))
            reply = "error: meter-reading-ms takes 0..600000";
        else
            m_readingMs = ms;
    } else if (word == "meter-answer") {
        if (arg == "normal")
            m_answer = MeterAnswer::Normal;
        else if (arg == "silent")
            m_answer = MeterAnswer::Silent;
        else if (arg == "garbled")
            m_answer = MeterAnswer::Garbled;
        else if (arg == "endless")
            m_answer = MeterAnswer::Endless;
        else
            reply = "error: meter-answer takes normal, silent, garbled or endless";
        // Leaving Endless stops a stream under way; an unknown argument leaves the mode as it was.
        if (m_answer != MeterAnswer::Endless)
            m_streaming = false;
    } else if (word == "meter-answer-bytes") {
        char *end = nullptr;
        const double n = std::strtod(arg.c_str(), &end);
        // The count is truncated to a whole number, so "12.7" sets 12.
        if (arg.empty() || *end != '\0' || !(n >= 0 && n <= 1e7))
            reply = "error: meter-answer-bytes takes 0..10000000";
        else
            m_meter.setAnswerBytes(std::size_t(n));
    } else if (word == "meter-clients?") {
        reply = std::to_string(m_meterLine.clients());
    } else if (word == "reversed") {
        if (arg == "0" || arg == "1")
            m_wiring.sourceReversed = arg == "1";
        else
            reply = "error: reversed takes 0 or 1";
    } else if (word == "state?") {
        reply = stateText();
    } else if (word == "mark") {
        if (m_sourceLog)
            logSource(nowMs, "mark " + arg + " | " + stateText());
    } else if (word == "wiring?") {
        reply = m_wiring.text();
    } else {
        reply = "error: unknown command '" + word + "'";
    }
    // Every control line gets exactly one reply ending in LF, whatever line end the host used.
    m_controlLine.write(reply + "\n");
}

void BenchServer::meterAnswer(const std::string &text, const std::string &end)
{
    switch (m_answer) {
    case MeterAnswer::Normal:
        m_meterLine.write(text + end);
        break;
    case MeterAnswer::Silent:
        break;
    case MeterAnswer::Garbled:
        // Line noise: bytes that are neither a number nor text.
        m_meterLine.write(std::string("\x15\xfe#?!@\x7f\x01", 8) + end);
        break;
    case MeterAnswer::Endless:
        // Endless sends nothing for this answer; tick then writes StreamPiece repeatedly while
        // streaming stays set.
        m_streaming = true;
        break;
    }
}

void BenchServer::meterLine(const Endpoint::Line &line, double nowMs)
{
    // Any '?' in the line makes it a query, so a compound line such as "CONF:VOLT:DC;:READ?"
    // counts as one.
    const bool query = line.text.find('?') != std::string::npos;
    if (m_opt.meterDialect == MeterDialect::M34401a) {
        // A command line that comes while the last one is still being taken
        // is lost; a query waits for it.
        if (!query && line.atMs < m_meterBusyUntilMs) {
            m_meter.pushError(-363, "Input buffer overrun");
            return;
        }
        if (!query)
            m_meterBusyUntilMs = nowMs + m_opt.meterPauseMs;
    }
    const auto parts = m_meter.handle(line.text, nowMs);
    if (parts.empty())
        return;
    bool reading = false, waitConfigured = false;
    for (const auto &p : parts) {
        reading = reading || p.reading;
        waitConfigured = waitConfigured || p.waitConfigured;
    }
    // tick calls this only when no answer is pending, so replacing m_pending loses nothing.
    m_pending = parts;
    m_pendingEnd = line.end;
    // Any reading part delays the whole answer by the reading time; a text-only answer is due now
    // and goes out within the same tick loop. For *OPC? asked at 50 ms with configuration done at
    // 250 ms, the due time becomes 250.
    m_readingDueMs = reading ? nowMs + m_readingMs : nowMs;
    if (waitConfigured)
        m_readingDueMs = std::max(m_readingDueMs, m_meter.configuredAtMs());
}

void BenchServer::tick(double nowMs, Responder &responder)
{
    const DeviceModel &device = responder.model();
    m_device = &device;
    // The source drives its channel whether or not the device exchanges;
    // with its leads swapped the channel sees the opposite sign.
    const double out = m_source.output(nowMs);
    // With the leads swapped, the channel receives the negated output.
    responder.setExternalInput(m_wiring.sourceChannel, m_wiring.sourceReversed ? -out : out);

    for (;;) {
        // Alternates between sending a due answer and taking the next inbox line, stopping at a
        // reading not yet due or an empty inbox, so later lines wait behind a reading.
        if (m_readingDueMs >= 0) {
            if (nowMs < m_readingDueMs)
                break;
            std::string answer;
            for (std::size_t i = 0; i < m_pending.size(); ++i) {
                if (i)
                    answer += ';';
                // Parts are joined with ';', and each reading samples the meter input at the
                // moment the answer is due, the end of the reading time.
                answer += m_pending[i].reading
                    ? m_meter.reading(m_pending[i], meterInput(m_wiring, device, m_source, nowMs))
                    : m_pending[i].text;
            }
            m_pending.clear();
            m_readingDueMs = -1;
            meterAnswer(answer, m_pendingEnd);
        }
        if (m_meterInbox.empty())
            break;
        const Endpoint::Line line = m_meterInbox.front();
        m_meterInbox.erase(m_meterInbox.begin());
        // A query waits until the command line before it has been taken.
        if (m_opt.meterDialect == MeterDialect::M34401a && line.text.find('?') != std::string::npos
            && nowMs < m_meterBusyUntilMs) {
            // Put back at the front so the line order is kept; nextDueMs wakes the loop when the
            // busy time ends.
            m_meterInbox.insert(m_meterInbox.begin(), line);
            break;
        }
        meterLine(line, nowMs);
    }

    // At most one piece per StreamEveryMs; m_nextStreamMs starts at 0, so the first piece goes out
    // on the first tick after streaming begins.
    if (m_streaming && m_answer == MeterAnswer::Endless && nowMs >= m_nextStreamMs) {
        m_meterLine.write(StreamPiece);
        m_nextStreamMs = nowMs + StreamEveryMs;
    }
}

double BenchServer::nextDueMs() const
{
    // The earliest of the reading's due time (or, when none is pending and lines wait, the end of
    // the busy time) and the next stream piece.
    double due = -1;
    if (m_readingDueMs >= 0)
        due = m_readingDueMs;
    else if (!m_meterInbox.empty() && m_meterBusyUntilMs >= 0)
        due = m_meterBusyUntilMs;  // a query waits for the command before it
    if (m_streaming && m_answer == MeterAnswer::Endless)
        due = due < 0 ? m_nextStreamMs : std::min(due, m_nextStreamMs);
    return due;
}

} // namespace sim
