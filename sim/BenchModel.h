#pragma once
// The simulated bench's instruments, pure like the device model: a DC
// multimeter and a DC source that take SCPI lines and answer them, and the
// wiring that says what the meter measures and which channel the source
// drives. The caller does the I/O and the clock.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "DeviceModel.h"

namespace sim {

// A SCPI header such as "CONF:VOLT:DC" against a pattern of mnemonics
// ("CONFigure", "VOLTage", "[DC]"): each element in its short or long form,
// any case; elements in brackets may be left out. Pure, for the tests.
bool scpiHeaderMatches(const std::string &header, const std::vector<std::string> &pattern);

// The error queue every SCPI instrument keeps: oldest first, 20 deep, the
// last place taken by -350 when it overflows.
class ScpiErrorQueue {
public:
    void push(int code, const std::string &text);
    std::string pop();  // "+0,\"No error\"" when empty
    void clear() { m_entries.clear(); }
    std::size_t size() const { return m_entries.size(); }

private:
    std::deque<std::string> m_entries;
};

// One answer part of a line: a text, or a reading to be taken when the
// meter's reading time is over (its function and range fixed at the command).
struct AnswerPart {
    bool reading = false;
    std::string text;
    bool current = false;  // reading: DC current, else DC voltage
    double range = 0;      // reading: 0 for auto
};

struct MeterErrors {
    double gainPpm = 10;    // reads (1 + gain) times the true value
    double offsetPpm = 2;   // plus this much of the range
    double noisePpm = 0.5;  // normal noise, standard deviation, of the range
};

class SimMeter {
public:
    explicit SimMeter(std::uint64_t seed = 1, const MeterErrors &errors = MeterErrors());

    // One line from the host; the answers it asks for, in order (empty when
    // nothing is asked).
    std::vector<AnswerPart> handle(const std::string &line);
    // A reading part completed with the true value at the end of the reading.
    std::string reading(const AnswerPart &part, double trueValue);

    bool current() const { return m_current; }
    double range() const { return m_range; }  // 0: auto
    const ScpiErrorQueue &errors() const { return m_errors; }

    static const std::vector<double> &voltageRanges();
    static const std::vector<double> &currentRanges();

private:
    void command(const std::string &unit, std::vector<AnswerPart> &answers);
    bool configure(bool current, const std::string &param);

    MeterErrors m_err;
    Random m_random;
    bool m_current = false;
    double m_range = 0;
    ScpiErrorQueue m_errors;
};

struct SourceErrors {
    double gainPpm = 100;       // gives (1 + gain) times the set value
    double offsetVolts = 1e-4;  // plus this in voltage mode
    double offsetAmps = 1e-7;   // or this in current mode
};

class SimSource {
public:
    static constexpr double MaxVolts = 130;
    static constexpr double MaxAmps = 0.2;

    explicit SimSource(double settleMs = 300, const SourceErrors &errors = SourceErrors());

    // One line at nowMs; the answer lines it asks for.
    std::vector<std::string> handle(const std::string &line, double nowMs);
    // The true output at nowMs: it moves to a new value in a straight line
    // over the settling time.
    double output(double nowMs) const;
    bool currentMode() const { return m_currentMode; }
    bool on() const { return m_on; }

private:
    void command(const std::string &unit, double nowMs, std::vector<std::string> &answers);
    void retarget(double nowMs);

    double m_settleMs;
    SourceErrors m_err;
    bool m_currentMode = false;
    double m_volts = 0, m_amps = 0;
    bool m_on = false;
    double m_from = 0, m_to = 0, m_changeMs = -1e300;
    ScpiErrorQueue m_errors;
};

// What the meter's input is connected to and which analog channel the
// source's output drives.
struct Wiring {
    enum class Point { None, Output, Current, Input, Source };
    Point meter = Point::None;
    int meterIndex = 0;     // Output: 1..4 (u1..u4); Input: channel 1..16
    int sourceChannel = 0;  // 0: the source drives nothing

    // "none", "u1".."u4", "i", "ch1".."ch16", "source".
    // The result keeps base's source channel.
    static std::optional<Wiring> meterFromName(const std::string &name, Wiring base);
    static std::optional<Wiring> meterFromName(const std::string &name);
    // "none" or "ch1".."ch16".
    static std::optional<int> channelFromName(const std::string &name);
    std::string meterName() const;
    std::string text() const;  // "meter u1 source ch5"
};

// The true value at the meter's input.
double meterInput(const Wiring &wiring, const DeviceModel &device, const SimSource &source, double nowMs);

} // namespace sim
