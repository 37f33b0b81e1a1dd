#pragma once
// The device on the line: the model plus the line's timing and the injected
// faults. Pure like the model: it turns received bytes (with the time they
// were read) into bytes to send (with the earliest time each may go out),
// and the program only has to do the I/O.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceModel.h"

namespace sim {

// One byte on a 38400-baud line with 8 data bits, no parity and 2 stop bits
// takes 11 bit times.
constexpr double ByteMs = 11.0 * 1000.0 / 38400.0;

enum class Fault { NoReady, WrongReady, Short, Long, Pause, Garbage, Drop };
constexpr int FaultKinds = 7;

// "no-ready", "wrong-ready", "short", "long", "pause", "garbage", "drop".
const char *faultName(Fault f);
std::optional<Fault> faultFromName(std::string_view name);

struct ResponderOptions {
    std::uint64_t seed = 1;
    double latencyMs = 1;                  // last received byte to first answer byte
    std::array<double, FaultKinds> rate{}; // probability per exchange, by Fault
    // At most one kind per exchange: one draw picks it, kind i with
    // probability rate[i] (the rates then add up to at most 1). Each injected
    // fault is then the only thing wrong with its exchange.
    bool exclusive = false;
    std::uint8_t wrongByte = 0x0F;         // wrong-ready: sent instead of 0xF0
    int shortLen = 20;                     // short: reply bytes sent (0..32)
    int longLen = 40;                      // long: reply bytes sent (> 33)
    double pauseMs = 40;                   // pause: silence inside the reply ...
    int pauseAt = 20;                      // ... after this many bytes
    int garbageLen = 5;                    // garbage: random bytes sent unasked ...
    double garbageGapMs = 20;              // ... this long after the exchange's last byte
    DeviceErrors errors;                   // gain, offset and noise of the device
};

// A byte to send. It is handed to the line when its transmission would end:
// not before notBeforeMs + ByteMs, and not before the byte before it plus
// ByteMs + gapMs.
struct OutByte {
    std::uint8_t byte = 0;
    double notBeforeMs = 0;
    double gapMs = 0;
};

struct Counts {
    std::uint64_t requests = 0;  // ready requests received (exchanges)
    std::uint64_t ready = 0;     // ready answers 0xF0 sent
    std::uint64_t packets = 0;   // complete packets received
    std::uint64_t replies = 0;   // replies sent, faulty ones included
    std::uint64_t dropped = 0;   // received bytes that fit no exchange
    std::array<std::uint64_t, FaultKinds> faults{};

    // "requests=3 ready=2 packets=2 replies=2 dropped=0 no-ready=1 ... drop=0"
    std::string line() const;
};

class Responder {
public:
    explicit Responder(const ResponderOptions &options);

    struct Event {
        bool request = false;   // the byte was a ready request
        bool packet = false;    // a packet is complete: lastPacket()
        bool dropLine = false;  // the line goes away now
    };

    // A byte read from the line at readMs. What to send is appended to out.
    Event receive(std::uint8_t byte, double readMs, std::deque<OutByte> &out);
    // The line went away (or came back): forget the exchange under way.
    void lineLost();

    const std::vector<std::uint8_t> &lastPacket() const { return m_model.lastPacket(); }
    Counts counts() const;
    const DeviceModel &model() const { return m_model; }
    // A bench source wired to an analog channel (see DeviceModel).
    void setExternalInput(int ch, double value) { m_model.setExternalInput(ch, value); }

    // The time the byte handed to the line at lastWriteMs, followed by b,
    // lets b be handed on.
    static double dueMs(const OutByte &b, double lastWriteMs);

private:
    bool planned(Fault f) const { return m_plan[int(f)]; }
    void count(Fault f) { ++m_counts.faults[int(f)]; }
    void planExchange();
    void sendGarbage(double afterMs, double gapMs, std::deque<OutByte> &out);

    ResponderOptions m_opt;
    DeviceModel m_model;
    Random m_faultDraws;
    Random m_randomBytes;
    Counts m_counts;
    std::array<bool, FaultKinds> m_plan{};
    double m_arrivalMs = -1e300;
};

} // namespace sim
