/*
 * Simulates a bench of instruments driven by SCPI-style text: a meter, a source, and the wiring
 * that decides what the meter sees. Each line is split at semicolons outside double quotes into
 * units, and each unit into header, query mark and parameter. The header is matched against
 * mnemonic patterns whose bracketed nodes may be left out. Meter commands set its function and
 * range and queue answer parts; reading() later turns a reading part into text from the true value
 * that meterInput() takes through the wiring. The source ramps its output linearly toward each new
 * target, and both instruments record failures in a bounded queue read back by the error queries.
 */
#include "BenchModel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double OverloadFactor = 1.2;  // a range reads up to 120 % of itself

// The cast to unsigned char keeps std::toupper defined for bytes above 127, which a plain char
// would pass as negative.
std::string upper(std::string s)
{
    for (char &c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A string made only of blanks, tabs and line ends gives an empty result.
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// "CONFigure" is "CONF" or "CONFIGURE" in any case.
bool mnemonicMatches(const std::string &word, const std::string &mnemonic)
{
    // Only the upper-case letters and digits form the short form, so "CONFigure" gives "CONF";
    // "conf" and "Configure" match, while "confi" matches neither form.
    std::string shortForm;
    for (char c : mnemonic)
        if (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)))
            shortForm += c;
    const std::string w = upper(word);
    return w == shortForm || w == upper(mnemonic);
}

// Backtracking match: each pattern node either takes the next header part or, if bracketed, is
// skipped. For "SYST:ERR" against SYSTem, ERRor, [NEXT], the first two nodes take both parts, and
// [NEXT] finds none left, so it is skipped and the match ends with all parts used.
bool matchFrom(const std::vector<std::string> &parts, std::size_t i, const std::vector<std::string> &pattern,
               std::size_t j)
{
    if (j == pattern.size())
        return i == parts.size();
    const std::string &p = pattern[j];
    // The length check keeps a bare "[]" from counting as an optional node.
    const bool optional = p.size() > 2 && p.front() == '[' && p.back() == ']';
    const std::string mnemonic = optional ? p.substr(1, p.size() - 2) : p;
    if (i < parts.size() && mnemonicMatches(parts[i], mnemonic) && matchFrom(parts, i + 1, pattern, j + 1))
        return true;
    return optional && matchFrom(parts, i, pattern, j + 1);
}

// A command unit split into its header (without a leading colon and the
// query mark), whether it is a query, and its parameter text.
struct Unit {
    std::string header;
    bool query = false;
    std::string param;
};

// For ":MEAS:VOLT? 10" the header becomes "MEAS:VOLT", query is set, and param is "10"; the header
// ends at the first blank or tab.
Unit splitUnit(const std::string &unit)
{
    Unit u;
    const std::string t = trim(unit);
    const auto sp = t.find_first_of(" \t");
    u.header = t.substr(0, sp);
    u.param = sp == std::string::npos ? std::string() : trim(t.substr(sp));
    if (!u.header.empty() && u.header.front() == ':')
        u.header.erase(0, 1);
    if (!u.header.empty() && u.header.back() == '?') {
        u.query = true;
        u.header.pop_back();
    }
    return u;
}

// A semicolon between double quotes stays in its unit. An empty line still yields one empty unit,
// so the callers skip units that trim to nothing.
std::vector<std::string> splitUnits(const std::string &line)
{
    std::vector<std::string> units;
    std::string cur;
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            units.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    units.push_back(cur);
    return units;
}

bool isHeader(const Unit &u, const std::vector<std::string> &pattern)
{
    return scpiHeaderMatches(u.header, pattern);
}

// The whole text must be a finite number: "10V" fails on its trailing letter, and "1e400" fails
// through errno or the finiteness test.
std::optional<double> number(const std::string &s)
{
    if (s.empty())
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Sign, eight decimals and exponent, so 10 becomes "+1.00000000E+01".
std::string nr3(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%+.8E", v);
    return buf;
}

const std::string IllegalParameter = "Illegal parameter value";

} // namespace

bool scpiHeaderMatches(const std::string &header, const std::vector<std::string> &pattern)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : header) {
        if (c == ':') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    // An empty part, from a leading, trailing or doubled colon or an empty header, rejects the
    // header before any pattern is tried.
    for (const auto &p : parts)
        if (p.empty())
            return false;
    return matchFrom(parts, 0, pattern, 0);
}

// --- error queue -----------------------------------------------------------

void ScpiErrorQueue::push(int code, const std::string &text)
{
    constexpr std::size_t Depth = 20;
    const std::string entry = std::to_string(code) + ",\"" + text + "\"";
    // The queue holds at most 20 entries; once it is full the newest entry is replaced by the
    // overflow entry, and later errors are lost until entries are popped.
    if (m_entries.size() >= Depth) {
        m_entries.back() = "-350,\"Queue overflow\"";
        return;
    }
    m_entries.push_back(entry);
}

std::string ScpiErrorQueue::pop()
{
    // Reading an empty queue does not fail; it answers with the no-error entry.
    if (m_entries.empty())
        return "+0,\"No error\"";
    std::string e = m_entries.front();
    m_entries.pop_front();
    return e;
}

// --- meter -----------------------------------------------------------------

std::optional<MeterDialect> meterDialectFromName(const std::string &name)
{
    if (name == "scpi")
        return MeterDialect::Scpi;
    if (name == "34401a")
        return MeterDialect::M34401a;
    if (name == "34461a")
        return MeterDialect::M34461a;
    if (name == "2000")
        return MeterDialect::K2000;
    return std::nullopt;
}

SimMeter::SimMeter(std::uint64_t seed, const MeterErrors &errors, MeterDialect dialect)
    : m_err(errors), m_random(seed ^ 0x3E7E'0000'0000'0007ull), m_dialect(dialect)
{
}

// The 2000 dialect rewrites each entry: "+0,\"No error\"" becomes "0 No Error", and
// "-113,\"Undefined header\"" becomes "-113 Undefined header".
std::string SimMeter::errorEntry()
{
    std::string e = m_errors.pop();
    if (m_dialect != MeterDialect::K2000)
        return e;
    // "0 No Error", "-113 Undefined header": a blank, no quotes.
    const auto comma = e.find(',');
    std::string code = e.substr(0, comma), text = comma == std::string::npos ? "" : e.substr(comma + 1);
    if (!code.empty() && code[0] == '+')
        code.erase(0, 1);
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    if (code == "0")
        text = "No Error";
    return code + " " + text;
}

const std::vector<double> &SimMeter::voltageRanges()
{
    // Ranges are kept in ascending order; configure() and reading() take the first range that
    // holds a value and depend on that order.
    static const std::vector<double> r = {0.1, 1, 10, 100, 1000};
    return r;
}

const std::vector<double> &SimMeter::currentRanges()
{
    static const std::vector<double> r = {0.0001, 0.001, 0.01, 0.1, 1, 3};
    return r;
}

// Units run in order and may each add answers, so "CONF:VOLT 5;READ?" yields a single reading part
// taken on the 10 V range.
std::vector<AnswerPart> SimMeter::handle(const std::string &line, double nowMs)
{
    std::vector<AnswerPart> answers;
    for (const std::string &unit : splitUnits(line))
        if (!trim(unit).empty())
            command(unit, nowMs, answers);
    return answers;
}

// "CONF:VOLT:DC [range|AUTO|MIN|MAX|DEF][,resolution]": the smallest range
// that holds the value asked for.
bool SimMeter::configure(bool current, const std::string &param)
{
    // A range of 0 stands for auto. Any rejected parameter queues an error and returns false
    // before m_current or m_range is touched.
    const auto &ranges = current ? currentRanges() : voltageRanges();
    // Only the text before the first comma counts; a resolution after it is ignored.
    std::string r = upper(trim(param.substr(0, param.find(','))));
    double range = 0;
    if (r == "AUTO" && m_dialect == MeterDialect::M34401a) {
        m_errors.push(-224, IllegalParameter);  // it knows DEF, not AUTO
        return false;
    }
    if (r.empty() || r == "AUTO" || r == "DEF") {
        range = 0;
    } else if (r == "MIN") {
        range = ranges.front();
    } else if (r == "MAX") {
        range = ranges.back();
    } else {
        const auto v = number(r);
        if (!v || *v <= 0) {
            m_errors.push(-224, IllegalParameter);
            return false;
        }
        // The first range at or above the value, with a small slack for rounding: 5 gives 10, 10
        // gives 10, and 1500 on the voltage ranges finds none and raises -222.
        const auto it = std::find_if(ranges.begin(), ranges.end(), [&](double x) { return *v <= x * (1 + 1e-9); });
        if (it == ranges.end()) {
            m_errors.push(-222, "Data out of range");
            return false;
        }
        range = *it;
    }
    m_current = current;
    m_range = range;
    return true;
}

void SimMeter::command(const std::string &text, double nowMs, std::vector<AnswerPart> &answers)
{
    const Unit u = splitUnit(text);
    // Text answers are complete on the spot, while a reading part only records the function and
    // range at this moment; it is turned into text later, so a change later in the same line does
    // not alter it.
    const auto answer = [&](const std::string &s) { answers.push_back({false, s, false, 0, false}); };
    const auto takeReading = [&] { answers.push_back({true, {}, m_current, m_range, false}); };
    // Remote mode: until SYST:REM only the identification, the error queue,
    // *CLS and the remote commands themselves are taken.
    if (m_dialect == MeterDialect::M34401a && !m_remote
        && !(isHeader(u, {"*IDN"}) || isHeader(u, {"SYSTem", "ERRor", "[NEXT]"}) || isHeader(u, {"*CLS"})
             || isHeader(u, {"SYSTem", "REMote"}) || isHeader(u, {"SYSTem", "RWLock"})
             || isHeader(u, {"SYSTem", "LOCal"}))) {
        // In the 34401A dialect, outside remote mode any other unit is refused with this error and
        // has no effect.
        m_errors.push(-200, "Execution error; not in remote, send SYST:REM first");
        return;
    }
    if (u.query && isHeader(u, {"*IDN"})) {
        answer(m_dialect == MeterDialect::M34401a   ? "HEWLETT-PACKARD,34401A,0,11-5-2"
               : m_dialect == MeterDialect::M34461a ? "Keysight Technologies,34461A,MY53200000,A.02.14-02.40-02.14-00.49-03-01"
               : m_dialect == MeterDialect::K2000   ? "KEITHLEY INSTRUMENTS INC.,MODEL 2000,1234567,A20 /A02"
                                                    : "Morvane,zlt-sim DMM,0,1.0");
    } else if (!u.query && (isHeader(u, {"SYSTem", "REMote"}) || isHeader(u, {"SYSTem", "RWLock"}))) {
        m_remote = true;
    } else if (!u.query && isHeader(u, {"SYSTem", "LOCal"})) {
        m_remote = false;
    } else if (!u.query && isHeader(u, {"*RST"})) {
        m_current = false;
        m_range = 0;
        m_plainReadings = false;
    } else if (!u.query && isHeader(u, {"*CLS"})) {
        m_errors.clear();
    } else if (u.query && isHeader(u, {"*OPC"})) {
        answers.push_back({false, "1", false, 0, true});
    } else if (u.query && isHeader(u, {"SYSTem", "ERRor", "[NEXT]"})) {
        answer(errorEntry());
    } else if (!u.query && (isHeader(u, {"CONFigure", "VOLTage", "[DC]"}) || isHeader(u, {"CONFigure", "CURRent", "[DC]"}))) {
        // Only the 34461A dialect starts the settling delay, and only after a successful
        // configure; a reading query before m_configuredAtMs is refused further down.
        if (configure(isHeader(u, {"CONFigure", "CURRent", "[DC]"}), u.param) && m_dialect == MeterDialect::M34461a)
            m_configuredAtMs = nowMs + ConfigureMs;
    } else if (!u.query && isHeader(u, {"[SENSe]", "FUNCtion", "[ON]"})) {
        std::string f = upper(u.param);
        // Single and double quotes are both dropped, so "\"VOLT:DC\"" and 'CURR' are accepted.
        f.erase(std::remove(f.begin(), f.end(), '\''), f.end());
        f.erase(std::remove(f.begin(), f.end(), '"'), f.end());
        if (f == "VOLT:DC" || f == "VOLTAGE:DC" || f == "VOLT")
            m_current = false;
        else if (f == "CURR:DC" || f == "CURRENT:DC" || f == "CURR")
            m_current = true;
        else
            m_errors.push(-224, IllegalParameter);
    } else if (!u.query && (isHeader(u, {"[SENSe]", "VOLTage", "[DC]", "RANGe", "[UPPer]"})
                            || isHeader(u, {"[SENSe]", "CURRent", "[DC]", "RANGe", "[UPPer]"}))) {
        const bool current = isHeader(u, {"[SENSe]", "CURRent", "[DC]", "RANGe", "[UPPer]"});
        // A range command for the function that is not selected changes nothing and raises a
        // settings conflict.
        if (current != m_current) {
            m_errors.push(-221, "Settings conflict");
            return;
        }
        configure(current, u.param);
    } else if (!u.query && (isHeader(u, {"[SENSe]", "VOLTage", "[DC]", "RANGe", "AUTO"})
                            || isHeader(u, {"[SENSe]", "CURRent", "[DC]", "RANGe", "AUTO"}))) {
        const std::string p = upper(u.param);
        // ON returns to auto; OFF keeps whatever range is set now.
        if (p == "ON" || p == "1")
            m_range = 0;
        else if (!(p == "OFF" || p == "0"))
            m_errors.push(-224, IllegalParameter);
    } else if (!u.query && isHeader(u, {"INITiate", "CONTinuous"})) {
        // taken; the model reads on demand either way
    } else if (!u.query && isHeader(u, {"FORMat", "ELEMents"})) {
        std::string p = upper(u.param);
        p.erase(std::remove(p.begin(), p.end(), ' '), p.end());
        // Any element list other than the reading alone switches plain readings off again.
        m_plainReadings = p == "READ" || p == "READING";
    } else if (u.query && isHeader(u, {"CONFigure"})) {
        // For example "\"VOLT +1.00000000E+01\"", or "\"CURR AUTO\"" while on auto range.
        answer(std::string("\"") + (m_current ? "CURR " : "VOLT ")
               + (m_range > 0 ? nr3(m_range) : std::string("AUTO")) + "\"");
    } else if (u.query && (isHeader(u, {"READ"}) || isHeader(u, {"MEASure", "VOLTage", "[DC]"})
                           || isHeader(u, {"MEASure", "CURRent", "[DC]"}))) {
        // READ? keeps the present setup and accepts no parameter, while MEAS? first configures
        // with its own parameter and gives no answer if that fails.
        if (isHeader(u, {"READ"})) {
            if (!u.param.empty()) {
                m_errors.push(-108, "Parameter not allowed");
                return;
            }
        } else if (!configure(isHeader(u, {"MEASure", "CURRent", "[DC]"}), u.param)) {
            return;
        }
        // During the 34461A settling delay the answer is the overload value together with error
        // -213.
        if (m_dialect == MeterDialect::M34461a && nowMs < m_configuredAtMs) {
            // The configuration is still under way: no reading.
            m_errors.push(-213, "Init ignored");
            answer("+9.91000000E+37");
            return;
        }
        takeReading();
    } else {
        m_errors.push(-113, "Undefined header");
    }
}

std::string SimMeter::reading(const AnswerPart &part, double trueValue)
{
    const auto &ranges = part.current ? currentRanges() : voltageRanges();
    // On auto the range is the smallest that holds the true value, else the largest: 0.5 V reads
    // on 1 V, and 2000 V on 1000 V.
    double range = part.range;
    if (range <= 0) {  // auto: the smallest range that holds it
        range = ranges.back();
        for (double r : ranges)
            if (std::fabs(trueValue) <= r) {
                range = r;
                break;
            }
    }
    // Box–Muller: the two uniform draws give one standard normal sample for the noise.
    const double u1 = 1.0 - m_random.uniform(), u2 = m_random.uniform();
    const double gauss = std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * Pi * u2);
    // Gain is in millionths of the value, offset and noise in millionths of the range. With 5 V
    // true on the 10 V range, gainPpm 10 and offsetPpm 2 give 5.00005 + 0.00002 = 5.00007 before
    // noise.
    double v = trueValue * (1 + m_err.gainPpm * 1e-6) + (m_err.offsetPpm + m_err.noisePpm * gauss) * 1e-6 * range;
    std::string text;
    // Past 120 % of the range, for example beyond 12 on the 10 V range, the reading is the signed
    // overload value.
    if (std::fabs(v) > range * OverloadFactor) {
        text = v < 0 ? "-9.90000000E+37" : "+9.90000000E+37";
    } else {
        // Six and a half digits: one count is a millionth of the range.
        const double resolution = range * 1e-6;
        // The reading is rounded to the nearest count: on the 10 V range one count is 1e-5.
        v = std::nearbyint(v / resolution) * resolution;
        text = nr3(v);
    }
    if (m_dialect == MeterDialect::K2000 && !m_plainReadings) {
        // Its element list: the reading with its unit, a time stamp, a count.
        char more[64];
        ++m_readingCount;
        // The count rises with every reading and the stamp advances by 0.02 s per reading, so the
        // first reads ",+00000000.020SECS,+00001RDNG#".
        std::snprintf(more, sizeof more, ",+%012.3fSECS,+%05ldRDNG#", double(m_readingCount) * 0.02, m_readingCount);
        text += (part.current ? "ADC" : "VDC") + std::string(more);
    }
    // Every text here begins with its sign, which is why inserting at position 1 pads the digits
    // without changing the value.
    if (m_answerBytes > text.size()) {
        // Zeros after the sign keep it the same number.
        text.insert(1, m_answerBytes - text.size(), '0');
    }
    return text;
}

// --- source ----------------------------------------------------------------

SimSource::SimSource(double settleMs, const SourceErrors &errors, const SourceLimits &limits)
    : m_settleMs(settleMs), m_err(errors), m_limits(limits)
{
}

// For example "on volt 1.5".
std::string SimSource::stateText() const
{
    char value[40];
    std::snprintf(value, sizeof value, "%.9g", setValue());
    return std::string(m_on ? "on " : "off ") + (m_currentMode ? "curr " : "volt ") + value;
}

std::vector<std::string> SimSource::handle(const std::string &line, double nowMs)
{
    std::vector<std::string> answers;
    for (const std::string &unit : splitUnits(line))
        if (!trim(unit).empty())
            command(unit, nowMs, answers);
    return answers;
}

double SimSource::output(double nowMs) const
{
    // With no settle time, or once it has passed, the output sits at its target.
    if (m_settleMs <= 0 || nowMs - m_changeMs >= m_settleMs)
        return m_to;
    const double f = std::max(0.0, (nowMs - m_changeMs) / m_settleMs);
    // Linear ramp: from 0 to 10 with a 100 ms settle time, the output at 25 ms after the change is
    // 2.5.
    return m_from + (m_to - m_from) * f;
}

// The target is the set level of the active mode with gain and offset applied, or 0 while the
// output is off. A new ramp starts from the present output, so a change in mid-ramp continues
// without a jump; an unchanged target leaves the ramp running.
void SimSource::retarget(double nowMs)
{
    const double set = m_currentMode ? m_amps : m_volts;
    const double offset = m_currentMode ? m_err.offsetAmps : m_err.offsetVolts;
    const double to = m_on ? set * (1 + m_err.gainPpm * 1e-6) + offset : 0.0;
    if (to == m_to)
        return;
    m_from = output(nowMs);
    m_to = to;
    m_changeMs = nowMs;
}

void SimSource::command(const std::string &text, double nowMs, std::vector<std::string> &answers)
{
    const Unit u = splitUnit(text);
    const std::vector<std::string> volt = {"[SOURce]", "VOLTage", "[LEVel]", "[IMMediate]", "[AMPLitude]"};
    const std::vector<std::string> curr = {"[SOURce]", "CURRent", "[LEVel]", "[IMMediate]", "[AMPLitude]"};
    // An empty parameter raises -109 and a non-number raises -224. A magnitude above the limit, or
    // any negative value on a unipolar source, raises -222. A valid value also switches the source
    // to that quantity.
    const auto setLevel = [&](bool current, const std::string &param) {
        const auto v = number(param);
        if (!v) {
            m_errors.push(param.empty() ? -109 : -224, param.empty() ? "Missing parameter" : IllegalParameter);
            return;
        }
        if (std::fabs(*v) > (current ? m_limits.maxAmps : m_limits.maxVolts) || (m_limits.unipolar && *v < 0)) {
            m_errors.push(-222, "Data out of range");
            return;
        }
        (current ? m_amps : m_volts) = *v;
        m_currentMode = current;
        retarget(nowMs);
    };
    const auto setOutput = [&](bool on) {
        m_on = on;
        retarget(nowMs);
    };
    if (u.query && isHeader(u, {"*IDN"})) {
        answers.push_back("Morvane,zlt-sim source,0,1.0");
    } else if (!u.query && isHeader(u, {"*RST"})) {
        m_on = false;
        m_currentMode = false;
        m_volts = m_amps = 0;
        retarget(nowMs);
    } else if (!u.query && isHeader(u, {"*CLS"})) {
        m_errors.clear();
    } else if (u.query && isHeader(u, {"*OPC"})) {
        answers.push_back("1");
    } else if (u.query && (isHeader(u, {"SYSTem", "ERRor", "[NEXT]"}) || isHeader(u, {"ERR"}))) {
        answers.push_back(m_errors.pop());
    } else if (!u.query && (isHeader(u, {"REMOTE"}) || isHeader(u, {"LOCAL"}))) {
        // a calibrator's remote and local states over its serial port
    } else if (!u.query && isHeader(u, {"[SOURce]", "FUNCtion", "[MODE]"})) {
        const std::string p = upper(u.param);
        if (p == "VOLT" || p == "VOLTAGE")
            m_currentMode = false;
        else if (p == "CURR" || p == "CURRENT")
            m_currentMode = true;
        else
            m_errors.push(-224, IllegalParameter);
        // Retargeting after a rejected mode is harmless, because the mode and so the target stay
        // the same.
        retarget(nowMs);
    } else if (!u.query
               && (isHeader(u, {"[SOURce]", "VOLTage", "MODE"}) || isHeader(u, {"[SOURce]", "CURRent", "MODE"})
                   || isHeader(u, {"[SOURce]", "VOLTage", "RANGe"}) || isHeader(u, {"[SOURce]", "CURRent", "RANGe"})
                   || isHeader(u, {"[SOURce]", "VOLTage", "RANGe", "AUTO"})
                   || isHeader(u, {"[SOURce]", "CURRent", "RANGe", "AUTO"})
                   || isHeader(u, {"[SENSe]", "CURRent", "[DC]", "PROTection", "[LEVel]"})
                   || isHeader(u, {"[SENSe]", "VOLTage", "[DC]", "PROTection", "[LEVel]"}))) {
        // a source-measure unit's fixed mode, its ranging and its compliance: taken
    } else if (!u.query && isHeader(u, {"OUT"})) {
        // A calibrator's "OUT 1.5 V" or "OUT -2E-3 A": the value and its unit.
        std::string p = trim(u.param);
        // The unit is the last blank-separated word: "-2E-3 A" gives value "-2E-3" and unit "A". A
        // value with no blank, like "1.5V", takes its final letter as the unit. A bare "1.5" has
        // no unit and is refused.
        const auto sp = p.find_last_of(" \t");
        std::string unit = sp == std::string::npos ? std::string() : upper(trim(p.substr(sp + 1)));
        std::string value = sp == std::string::npos ? p : trim(p.substr(0, sp));
        if (sp == std::string::npos && !p.empty() && std::isalpha(static_cast<unsigned char>(p.back()))) {
            unit = upper(std::string(1, p.back()));
            value = p.substr(0, p.size() - 1);
        }
        if (unit == "V" || unit == "A")
            setLevel(unit == "A", value);
        else
            m_errors.push(-224, IllegalParameter);
    } else if (!u.query && isHeader(u, {"OPER"})) {
        setOutput(true);
    } else if (!u.query && isHeader(u, {"STBY"})) {
        setOutput(false);
    } else if (u.query && isHeader(u, {"OPER"})) {
        answers.push_back(m_on ? "1" : "0");
    } else if (isHeader(u, volt) || isHeader(u, curr)) {
        const bool current = isHeader(u, curr);
        if (u.query) {
            // The query answers the set level, not the ramped or error-affected output.
            answers.push_back(nr3(current ? m_amps : m_volts));
            return;
        }
        setLevel(current, u.param);
    } else if (isHeader(u, {"OUTPut", "[STATe]"})) {
        if (u.query) {
            answers.push_back(m_on ? "1" : "0");
            return;
        }
        const std::string p = upper(u.param);
        if (p == "ON" || p == "1")
            setOutput(true);
        else if (p == "OFF" || p == "0")
            setOutput(false);
        else
            m_errors.push(p.empty() ? -109 : -224, p.empty() ? "Missing parameter" : IllegalParameter);
    } else {
        m_errors.push(-113, "Undefined header");
    }
}

// --- wiring ----------------------------------------------------------------

std::optional<int> Wiring::channelFromName(const std::string &name)
{
    // "none" maps to 0; otherwise "ch1" to "ch16" are accepted, while "ch01", "ch0" and "ch17" are
    // rejected.
    if (name == "none")
        return 0;
    if (name.size() < 3 || name.compare(0, 2, "ch") != 0)
        return std::nullopt;
    const std::string digits = name.substr(2);
    if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), ::isdigit) || digits[0] == '0')
        return std::nullopt;
    const int ch = std::stoi(digits);
    if (ch < 1 || ch > 16)
        return std::nullopt;
    return ch;
}

// Only the meter fields of the given wiring change, and the source fields are kept. "u1" to "u4"
// name outputs; a channel name gives an input, and "none" is handled before the channel parser.
std::optional<Wiring> Wiring::meterFromName(const std::string &name, Wiring w)
{
    if (name == "none") {
        w.meter = Point::None;
        w.meterIndex = 0;
    } else if (name == "i") {
        w.meter = Point::Current;
        w.meterIndex = 0;
    } else if (name == "source") {
        w.meter = Point::Source;
        w.meterIndex = 0;
    } else if (name.size() == 2 && name[0] == 'u' && name[1] >= '1' && name[1] <= '4') {
        w.meter = Point::Output;
        w.meterIndex = name[1] - '0';
    } else if (const auto ch = channelFromName(name); ch && *ch > 0) {
        w.meter = Point::Input;
        w.meterIndex = *ch;
    } else {
        return std::nullopt;
    }
    return w;
}

std::optional<Wiring> Wiring::meterFromName(const std::string &name)
{
    return meterFromName(name, Wiring());
}

// Gives back the names meterFromName() accepts, so a wiring survives a round trip through its
// name.
std::string Wiring::meterName() const
{
    switch (meter) {
    case Point::None: return "none";
    case Point::Output: return "u" + std::to_string(meterIndex);
    case Point::Current: return "i";
    case Point::Input: return "ch" + std::to_string(meterIndex);
    case Point::Source: return "source";
    }
    return "none";
}

std::string Wiring::text() const
{
    // For example "meter ch3 source ch5 reversed", or "meter none source none".
    return "meter " + meterName() + " source " + (sourceChannel > 0 ? "ch" + std::to_string(sourceChannel) : "none")
        + (sourceReversed ? " reversed" : "");
}

// The value the meter sees: an output's set voltage by its index, the set current, a channel's
// true input at this time, or the source's output at this time.
double meterInput(const Wiring &w, const DeviceModel &device, const SimSource &source, double nowMs)
{
    switch (w.meter) {
    case Wiring::Point::None: return 0;
    case Wiring::Point::Output: return device.settings().volts[std::size_t(w.meterIndex)];
    case Wiring::Point::Current: return device.settings().amps;
    case Wiring::Point::Input: return device.trueInput(w.meterIndex, nowMs);
    case Wiring::Point::Source: return source.output(nowMs);
    }
    return 0;
}

} // namespace sim
