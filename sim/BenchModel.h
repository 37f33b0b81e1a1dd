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
    bool waitConfigured = false;  // text: answered once the configuration is done (*OPC?)
};

// Which built-in profile's instrument the meter plays: its way of speaking.
//   Scpi    the generic: CONF:{VOLT|CURR}:DC [range|AUTO|...], READ?, SYST:ERR?
//   M34401a remote mode required (SYST:REM; until then commands are refused
//           with -200), no AUTO in CONF (DEF, MIN, MAX or a range), a pause
//           needed between command lines (one that comes within pauseMs of
//           the last command is lost: -363), 7 data bits with even parity on
//           a serial line
//   M34461a CONF is overlapped: it takes configureMs, and a reading asked
//           before it is done is SCPI's not-a-number (9.91E37) with -213;
//           *OPC? answers once it is done
//   K2000   a reading is an element list with units, "+1.23456789E+00VDC,
//           +0001234.567SECS,+00012RDNG#" (plain after FORM:ELEM READ), the
//           error queue answers "0 No Error" / "-113 Undefined header"; the
//           function and range also by SENS:FUNC 'VOLT:DC', SENS:VOLT:DC:RANG
enum class MeterDialect { Scpi, M34401a, M34461a, K2000 };
// "scpi", "34401a", "34461a", "2000".
std::optional<MeterDialect> meterDialectFromName(const std::string &name);

struct MeterErrors {
    double gainPpm = 10;    // reads (1 + gain) times the true value
    double offsetPpm = 2;   // plus this much of the range
    double noisePpm = 0.5;  // normal noise, standard deviation, of the range
};

class SimMeter {
public:
    explicit SimMeter(std::uint64_t seed = 1, const MeterErrors &errors = MeterErrors(),
                      MeterDialect dialect = MeterDialect::Scpi);

    // One line from the host at nowMs; the answers it asks for, in order
    // (empty when nothing is asked).
    std::vector<AnswerPart> handle(const std::string &line, double nowMs = 0);
    MeterDialect dialect() const { return m_dialect; }
    // M34461a: when the configuration under way is done (<= now: none).
    double configuredAtMs() const { return m_configuredAtMs; }
    static constexpr double ConfigureMs = 200;
    // A reading part completed with the true value at the end of the reading.
    std::string reading(const AnswerPart &part, double trueValue);
    // An answer (a reading) padded to exactly bytes characters with zeros
    // after its sign (0: as it is), for the tests of the answer's bound.
    void setAnswerBytes(std::size_t bytes) { m_answerBytes = bytes; }
    // The host closed its connection: a LAN instrument goes back to local.
    void hostGone() { m_remote = false; }
    // An error of the line itself (a command lost): into the queue.
    void pushError(int code, const std::string &text) { m_errors.push(code, text); }

    bool current() const { return m_current; }
    double range() const { return m_range; }  // 0: auto
    const ScpiErrorQueue &errors() const { return m_errors; }

    static const std::vector<double> &voltageRanges();
    static const std::vector<double> &currentRanges();

private:
    void command(const std::string &unit, double nowMs, std::vector<AnswerPart> &answers);
    bool configure(bool current, const std::string &param);
    std::string errorEntry();

    MeterErrors m_err;
    Random m_random;
    MeterDialect m_dialect;
    bool m_current = false;
    double m_range = 0;
    bool m_remote = false;         // M34401a
    bool m_plainReadings = false;  // K2000: FORM:ELEM READ
    double m_configuredAtMs = -1;  // M34461a
    long m_readingCount = 0;
    std::size_t m_answerBytes = 0;
    ScpiErrorQueue m_errors;
};

struct SourceErrors {
    double gainPpm = 100;       // gives (1 + gain) times the set value
    double offsetVolts = 1e-4;  // plus this in voltage mode
    double offsetAmps = 1e-7;   // or this in current mode
};

// What the source can give: a bipolar one both signs up to its maxima, a
// one-polarity bench supply only values from 0 up.
struct SourceLimits {
    double maxVolts = 130;
    double maxAmps = 0.2;
    bool unipolar = false;
};

class SimSource {
public:
    explicit SimSource(double settleMs = 300, const SourceErrors &errors = SourceErrors(),
                       const SourceLimits &limits = SourceLimits());

    // One line at nowMs; the answer lines it asks for.
    std::vector<std::string> handle(const std::string &line, double nowMs);
    // The true output at nowMs: it moves to a new value in a straight line
    // over the settling time.
    double output(double nowMs) const;
    bool currentMode() const { return m_currentMode; }
    bool on() const { return m_on; }
    // The value it is set to in its present mode (volts or amperes).
    double setValue() const { return m_currentMode ? m_amps : m_volts; }
    // "on volt 12.5" / "off curr 0.001": its state as the log and the
    // control line tell it.
    std::string stateText() const;
    // The commands of the built-in source profiles are taken too: a
    // source-measure unit's (SOUR:FUNC VOLT|CURR, SOUR:VOLT:MODE FIX,
    // SOUR:{VOLT|CURR}:RANG[:AUTO], SENS:{CURR|VOLT}:PROT, SOUR:{VOLT|CURR}:LEV)
    // and a calibrator's (OUT <value> V|A, OPER, STBY, OPER?, ERR?, REMOTE,
    // LOCAL).

private:
    void command(const std::string &unit, double nowMs, std::vector<std::string> &answers);
    void retarget(double nowMs);

    double m_settleMs;
    SourceErrors m_err;
    SourceLimits m_limits;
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
    bool sourceReversed = false;  // its leads swapped at the channel's input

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
