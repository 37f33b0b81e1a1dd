#include "SimOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <array>
#include <vector>

namespace sim {

namespace {

// The whole string must be a number: "1.5x" fails at *end, overflow fails through ERANGE, and
// "inf" or "nan" fail the isfinite check. The bounds are inclusive, and out is written only on
// success.
bool toDouble(const std::string &s, double lo, double hi, double &out)
{
    if (s.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Base 0 also means a leading 0 is octal: "010" reads as 8 and "09" fails. The bounds are
// inclusive, and out is written only on success.
bool toInt(const std::string &s, long long lo, long long hi, long long &out)
{
    if (s.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 0);  // 0x.. accepted
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// "N=GAIN,OFFSET" with N from the names given (its index is the slot).
bool toError(const std::string &s, const std::vector<std::string> &names, std::array<double, 17> &gains,
             std::array<double, 17> &offsets)
{
    // The name is everything before the first '='. The comma is looked for only after that '=', so
    // the rest splits into GAIN and OFFSET. For example, "3=1.002,-12" with names[3] == "3" sets
    // gains[3] = 1.002 and offsets[3] = -12. Both are stored only if both parse. GAIN must be in
    // 0.5..1.5 and OFFSET in -32768..32767; a name not in the list fails.
    const auto eq = s.find('=');
    const auto comma = s.find(',', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || comma == std::string::npos)
        return false;
    const std::string name = s.substr(0, eq);
    for (std::size_t slot = 0; slot < names.size(); ++slot) {
        if (names[slot] != name || name.empty())
            continue;
        double gain = 0, offset = 0;
        if (!toDouble(s.substr(eq + 1, comma - eq - 1), 0.5, 1.5, gain)
            || !toDouble(s.substr(comma + 1), -32768, 32767, offset))
            return false;
        gains[slot] = gain;
        offsets[slot] = offset;
        return true;
    }
    return false;
}

} // namespace

// The ranges it quotes, such as --short-len 1..32 or GAIN 0.5..1.5, are the ones the setters in
// parseOptions check, so a change to one belongs in the other.
std::string usageText()
{
    return
        "Usage: zlt-sim [OPTION]...\n"
        "Simulates the ZLT device on a serial line: answers the ready request 0x0F with\n"
        "0xF0, takes one packet and sends the 33-byte reply, paced like a 38400-baud 8N2 line.\n"
        "By default it opens a pseudo-terminal and prints its path as the first line of\n"
        "standard output. On SIGINT or SIGTERM it exits with status 0 and prints one line\n"
        "of counts on standard error:\n"
        "  zlt-sim: requests=N ready=N packets=N replies=N dropped=N no-ready=N\n"
        "           wrong-ready=N short=N long=N pause=N garbage=N drop=N\n"
        "(requests: ready requests received; ready: 0xF0 answers sent; packets: packets\n"
        "received; replies: replies sent, faulty ones included; dropped: received bytes\n"
        "that fit no exchange; then each fault injected.) It raises its own priority\n"
        "(nice -10) where the system allows it, as it stands in for hardware.\n"
        "\n"
        "Line:\n"
        "  --link PATH           also make PATH a symbolic link to the line (removed at exit)\n"
        "  --device PATH         use this serial device (38400 8N2, raw) instead of a\n"
        "                        pseudo-terminal\n"
        "  --latency-ms MS       from the last byte of a request or packet to the first\n"
        "                        byte of the answer (default 1)\n"
        "  --log FILE            write every packet received to FILE as one line of\n"
        "                        upper-case hex bytes, e.g. \"10 90 34 12 FE FF FF 02\"\n"
        "  --events FILE         write every ready request, packet and released burst to\n"
        "                        FILE, one line each, led by the milliseconds since the\n"
        "                        start: \"1234.567 request\", \"1236.100 packet 10 90 ...\",\n"
        "                        \"1248.000 burst 25\"; and \"1250.300 late 3.2\" when a byte\n"
        "                        went out 2 ms or more after its time (a busy machine)\n"
        "  --burst-ms MS         play a USB adapter's latency timer on the host's side:\n"
        "                        a free-running timer that every MS ms hands over the\n"
        "                        bytes held since its last tick in one burst (default 0:\n"
        "                        off; 16 is an FTDI adapter's default, 1 its low-latency\n"
        "                        mode)"
        "\n"
        "Faults (decided once per exchange, that is per ready request):\n"
        "  --seed N              seed of the fault draws, random bytes and noise (default 1)\n"
        "  --fault KIND=RATE     inject KIND with probability RATE (0..1) per exchange;\n"
        "                        repeatable. RATE 1 injects it on every exchange. KIND:\n"
        "    no-ready            no answer to the ready request\n"
        "    wrong-ready         a wrong byte instead of 0xF0 (--wrong-byte)\n"
        "    short               a reply of fewer than 33 bytes (--short-len)\n"
        "    long                a reply of more than 33 bytes, random bytes after the\n"
        "                        33 (--long-len)\n"
        "    pause               a silence inside the reply (--pause-ms, --pause-at)\n"
        "    garbage             random bytes sent unasked after the exchange\n"
        "                        (--garbage-len, --garbage-gap-ms)\n"
        "    drop                the line goes away when the request comes, like a USB\n"
        "                        adapter pulled out: the simulator closes its end and\n"
        "                        removes the --link; see --reopen-after-ms\n"
        "  --fault-exclusive     at most one fault per exchange: one draw picks the kind,\n"
        "                        each with its RATE (the rates add up to at most 1)\n"
        "  --wrong-byte 0xNN     byte sent by wrong-ready (default 0x0F, an echo)\n"
        "  --short-len K         bytes of a short reply, 1..32 (default 20)\n"
        "  --long-len N          bytes of a long reply, 34..4096 (default 40)\n"
        "  --pause-ms MS         length of the pause (default 40; more than 15 ends the\n"
        "                        host's read)\n"
        "  --pause-at K          reply bytes sent before the pause, 1..32 (default 20)\n"
        "  --garbage-len N       number of unasked bytes, 1..4096 (default 5)\n"
        "  --garbage-gap-ms MS   silence between the exchange and them (default 20)\n"
        "  --reopen-after-ms MS  after a drop, open a new line after MS ms (the same\n"
        "                        --link, a new path printed on standard output); without\n"
        "                        it the simulator exits (status 0) after a drop\n"
        "\n"
        "Device errors (what a calibration corrects, and a bow it cannot; the default is\n"
        "an ideal device):\n"
        "  --channel-error CH=GAIN,OFFSET\n"
        "                        analog channel CH (1..16) sends GAIN x its ideal code +\n"
        "                        OFFSET codes (GAIN 0.5..1.5); repeatable\n"
        "  --channel-bow CH=FRACTION[,AT]\n"
        "                        analog channel CH (1..16) converts its ideal code x as\n"
        "                        x + FRACTION x 32767 x ((x / 32767)^2 - AT^2), before its\n"
        "                        gain and offset (FRACTION -0.1..0.1; AT 0.01..1, default\n"
        "                        0.9): a bow that is zero at +-AT of full scale, so a\n"
        "                        two-point calibration there leaves -FRACTION x AT^2 of\n"
        "                        full scale at 0 and FRACTION x (0.25 - AT^2) at +-50 %;\n"
        "                        repeatable\n"
        "  --output-error OUT=GAIN,OFFSET\n"
        "                        generator output OUT (1..4 the voltage channels, 'current')\n"
        "                        gives GAIN x its code + OFFSET codes of its range; repeatable\n"
        "  --noise SIGMA         normal noise of SIGMA codes on channels 1..4 and 13..16\n"
        "  --truth FILE          after every reply rewrite FILE with the true values, one\n"
        "                        'name value' a line: packets N, u1..u4 (volts of the\n"
        "                        voltage channels), i (amperes), ch1..ch16 (true inputs:\n"
        "                        volts on 1..12, amperes on 13..16)\n"
        "\n"
        "Bench instruments (SCPI lines; LINK is a path made a symbolic link to a new\n"
        "pseudo-terminal, or tcp:PORT for a socket on 127.0.0.1, PORT 0 for any free\n"
        "one; each prints \"meter NAME\", \"source NAME\", \"control NAME\" on standard\n"
        "output after the device's path, NAME being the terminal or tcp:127.0.0.1:PORT):\n"
        "  --meter LINK          a DC multimeter: *IDN?, *RST, *CLS, *OPC?, CONF:VOLT:DC\n"
        "                        [range], CONF:CURR:DC [range], CONF?, READ?,\n"
        "                        MEAS:VOLT:DC? [range], MEAS:CURR:DC? [range], SYST:ERR?\n"
        "                        (errors such as -113,\"Undefined header\"); ranges\n"
        "                        0.1..1000 V and 100 uA..3 A, six and a half digits; it\n"
        "                        reads the true value of what it is wired to\n"
        "  --meter-reading-ms MS the time one reading takes (default 20)\n"
        "  --meter-dialect NAME  the built-in profile's instrument it plays: scpi (the\n"
        "                        default, the generic profile's), 34401a (remote mode\n"
        "                        needed: SYST:REM; DEF, not AUTO, in CONF; a pause needed\n"
        "                        after a command line, else -363; 7 data bits with even\n"
        "                        parity on a serial link), 34461a (CONF takes 200 ms; a\n"
        "                        reading before then is 9.91E37 with -213; *OPC? waits\n"
        "                        for it), 2000 (readings with a unit and an element list,\n"
        "                        \"+1.23456789E+00VDC,+0000000.020SECS,+00001RDNG#\", plain\n"
        "                        after FORM:ELEM READ; SENS:FUNC, SENS:VOLT:DC:RANG; the\n"
        "                        error queue answers \"0 No Error\")\n"
        "  --meter-pause-ms MS   the pause the 34401a dialect needs after a command line\n"
        "                        (default 30)\n"
        "  --meter-error GAIN_PPM,OFFSET_PPM\n"
        "                        its own error: GAIN ppm of the reading plus OFFSET ppm of\n"
        "                        the range (default 10,2)\n"
        "  --meter-noise PPM     its noise, of the range (default 0.5)\n"
        "  --meter-wire WHAT     what its input is connected to at the start: none (the\n"
        "                        default), u1..u4 (a voltage generator output), i (the\n"
        "                        current generator), ch1..ch16 (an analog channel's input)\n"
        "                        or source (the source's output)\n"
        "  --source LINK         a DC source: *IDN?, *RST, *CLS, *OPC?, SOUR:VOLT V,\n"
        "                        SOUR:CURR A (and their queries), OUTP ON|OFF, OUTP?,\n"
        "                        SYST:ERR?; a new output is reached in a straight line\n"
        "                        over its settling time; the built-in source profiles'\n"
        "                        commands too: SOUR:FUNC VOLT|CURR, SOUR:VOLT:LEV,\n"
        "                        SOUR:VOLT:MODE, SOUR:VOLT:RANG:AUTO, SENS:CURR:PROT (a\n"
        "                        source-measure unit's); OUT V|A, OPER, STBY, OPER?,\n"
        "                        ERR?, REMOTE (a calibrator's)\n"
        "  --source-settle-ms MS its settling time (default 300)\n"
        "  --source-unipolar     a one-polarity supply: a negative value is refused with\n"
        "                        -222 \"Data out of range\"\n"
        "  --source-max-v V      the largest voltage it gives (default 130); more: -222\n"
        "  --source-max-i A      the largest current it gives (default 0.2); more: -222\n"
        "  --source-log FILE     its output state, a line each time it changes\n"
        "                        (\"MS on|off volt|curr VALUE\") and for each mark\n"
        "  --source-error GAIN_PPM,OFFSET_V,OFFSET_A\n"
        "                        its own error (default 100,0.0001,0.0000001)\n"
        "  --source-wire CH      the analog channel its output drives at the start, in\n"
        "                        place of what the channel measures otherwise: none (the\n"
        "                        default) or ch1..ch16; the truth file tells its value\n"
        "  --control LINK        the operator's hands, one command a line, each answered\n"
        "                        \"ok\" or \"error: ...\" (so a test can rewire at a prompt):\n"
        "                          meter WHAT                as --meter-wire\n"
        "                          source CH                 as --source-wire\n"
        "                          meter-reading-ms MS       as --meter-reading-ms\n"
        "                          meter-answer normal|silent|garbled|endless\n"
        "                                                    the meter answers, says nothing,\n"
        "                                                    answers line noise, or sends an\n"
        "                                                    answer that never ends\n"
        "                          meter-answer-bytes N      pads every reading to N bytes\n"
        "                                                    with zeros after its sign (0: off)\n"
        "                          meter-clients?            answers how many connections the\n"
        "                                                    meter's socket took so far\n"
        "                          wiring?                   answers \"meter WHAT source CH\"\n"
        "                                                    (and \" reversed\" when swapped)\n"
        "                          reversed 0|1              the source's leads swapped at the\n"
        "                                                    channel's input (it sees -output)\n"
        "                          state?                    answers \"source on|off volt|curr V\n"
        "                                                    u1 V u2 V u3 V u4 V i A\" (the\n"
        "                                                    generators as the packets set them)\n"
        "                          mark TEXT                 writes TEXT and that state to the\n"
        "                                                    source log\n"
        "\n"
        "  -h, --help            show this text and exit\n"
        "\n"
        "Exit status: 0 on SIGINT/SIGTERM or after a drop, 1 when the line cannot be\n"
        "opened, 2 on a bad argument.\n";
}

bool parseOptions(const std::vector<std::string> &args, SimOptions &o, std::string &error)
{
    // Options for the responder are written through r, and those for the line and bench through o.
    ResponderOptions &r = o.responder;
    using Setter = std::function<bool(const std::string &)>;
    // Each Setter made by these factories writes through a reference into o. The table that holds
    // them lives only for this call, so the references stay valid.
    auto real = [](double &field, double lo, double hi) -> Setter {
        return [&field, lo, hi](const std::string &v) { return toDouble(v, lo, hi, field); };
    };
    auto integer = [](int &field, long long lo, long long hi) -> Setter {
        return [&field, lo, hi](const std::string &v) {
            long long x = 0;
            if (!toInt(v, lo, hi, x))
                return false;
            // Every range passed to integer lies within int, so the cast keeps the value.
            field = int(x);
            return true;
        };
    };
    auto text = [](std::string &field) -> Setter {
        return [&field](const std::string &v) {
            // The field is assigned before the check, but an empty value still fails the parse.
            field = v;
            return !v.empty();
        };
    };
    // Option names map to their setters. A name that is neither here nor one of the three flags in
    // the loop is reported as unknown.
    const std::map<std::string, Setter> valued = {
        {"--link", text(o.link)},
        {"--device", text(o.device)},
        {"--log", text(o.log)},
        {"--events", text(o.events)},
        {"--burst-ms", real(o.burstMs, 0, 60000)},
        {"--truth", text(o.truth)},
        {"--noise", real(r.errors.noise, 0, 1000)},
        {"--channel-error",
         [&r](const std::string &v) {
             // The channel number in decimal sits at its own index, so "3=..." lands in
             // channelGain[3]. "03" or "0x3" match no name.
             std::vector<std::string> names(17);
             for (int ch = 1; ch <= 16; ++ch)
                 names[std::size_t(ch)] = std::to_string(ch);
             return toError(v, names, r.errors.channelGain, r.errors.channelOffset);
         }},
        {"--channel-bow",
         [&r](const std::string &v) {
             // "CH=FRACTION" or "CH=FRACTION,AT".
             const auto eq = v.find('=');
             if (eq == std::string::npos)
                 return false;
             long long ch = 0;
             // The round trip through to_string refuses forms that toInt would take, such as "03",
             // "0x3" or "+3", so a channel is written only in plain decimal.
             if (!toInt(v.substr(0, eq), 1, 16, ch) || v.substr(0, eq) != std::to_string(ch))
                 return false;
             const auto comma = v.find(',', eq);
             // AT falls back to 0.9 when no comma follows, and both values are stored each time. A
             // later --channel-bow for the same channel without AT therefore sets AT back to 0.9.
             double fraction = 0, at = 0.9;
             // For "5=0.002,0.8", FRACTION is the text between '=' and the comma and AT the text
             // after it. For "5=0.002", FRACTION runs to the end.
             if (!toDouble(v.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1), -0.1,
                           0.1, fraction)
                 || (comma != std::string::npos && !toDouble(v.substr(comma + 1), 0.01, 1, at)))
                 return false;
             r.errors.channelBow[std::size_t(ch)] = fraction;
             r.errors.channelBowAt[std::size_t(ch)] = at;
             return true;
         }},
        {"--output-error",
         [&r](const std::string &v) {
             // toError works on 17-slot arrays, so the five output slots are copied in and back.
             // The name's index is the slot: "current" is slot 0, the current generator, and
             // "1".."4" are the voltage channels. Slots 5..16 are never used here.
             std::array<double, 17> gains{}, offsets{};
             const std::vector<std::string> names = {"current", "1", "2", "3", "4"};
             for (std::size_t i = 0; i < 5; ++i) {
                 gains[i] = r.errors.outputGain[i];
                 offsets[i] = r.errors.outputOffset[i];
             }
             if (!toError(v, names, gains, offsets))
                 return false;
             for (std::size_t i = 0; i < 5; ++i) {
                 r.errors.outputGain[i] = gains[i];
                 r.errors.outputOffset[i] = offsets[i];
             }
             return true;
         }},
        {"--latency-ms", real(r.latencyMs, 0, 60000)},
        {"--reopen-after-ms", real(o.reopenAfterMs, 0, 3600000)},
        {"--seed",
         [&r](const std::string &v) {
             // A leading '-' is refused because strtoull would accept "-1" and wrap it to a huge
             // value. Base 0 accepts hex such as 0x2A.
             if (v.empty() || v[0] == '-')
                 return false;
             errno = 0;
             char *end = nullptr;
             r.seed = std::strtoull(v.c_str(), &end, 0);
             return errno == 0 && *end == '\0';
         }},
        {"--fault",
         [&r](const std::string &v) {
             const auto eq = v.find('=');
             if (eq == std::string::npos)
                 return false;
             const auto kind = faultFromName(v.substr(0, eq));
             // The text after the first '=' is the rate in 0..1. "--fault=short=0.25" reaches here
             // as "short=0.25", because the loop splits only at the first '='. A repeated kind
             // keeps its last rate.
             return kind && toDouble(v.substr(eq + 1), 0, 1, r.rate[int(*kind)]);
         }},
        {"--wrong-byte",
         [&r](const std::string &v) {
             long long x = 0;
             if (!toInt(v, 0, 255, x))
                 return false;
             r.wrongByte = std::uint8_t(x);
             return true;
         }},
        {"--meter", text(o.bench.meterLink)},
        {"--source", text(o.bench.sourceLink)},
        {"--control", text(o.bench.controlLink)},
        {"--meter-reading-ms", real(o.bench.meterReadingMs, 0, 600000)},
        {"--meter-pause-ms", real(o.bench.meterPauseMs, 0, 60000)},
        {"--meter-dialect",
         [&o](const std::string &v) {
             const auto d = meterDialectFromName(v);
             if (d)
                 o.bench.meterDialect = *d;
             return d.has_value();
         }},
        {"--meter-noise", real(o.bench.meterErrors.noisePpm, 0, 1e6)},
        {"--source-settle-ms", real(o.bench.sourceSettleMs, 0, 600000)},
        {"--source-max-v", real(o.bench.sourceLimits.maxVolts, 0.001, 1000)},
        {"--source-max-i", real(o.bench.sourceLimits.maxAmps, 1e-6, 10)},
        {"--source-log", text(o.bench.sourceLog)},
        {"--meter-error",
         [&o](const std::string &v) {
             // "GAIN_PPM,OFFSET_PPM": both parts lie in -1e5..1e5, and a value without a comma
             // fails.
             const auto comma = v.find(',');
             return comma != std::string::npos && toDouble(v.substr(0, comma), -1e5, 1e5, o.bench.meterErrors.gainPpm)
                 && toDouble(v.substr(comma + 1), -1e5, 1e5, o.bench.meterErrors.offsetPpm);
         }},
        {"--source-error",
         [&o](const std::string &v) {
             const auto c1 = v.find(',');
             // The second comma is looked for only after the first, giving three fields: gain in
             // ppm, offset in volts in -10..10, and offset in amperes in -0.1..0.1.
             const auto c2 = c1 == std::string::npos ? c1 : v.find(',', c1 + 1);
             auto &e = o.bench.sourceErrors;
             return c2 != std::string::npos && toDouble(v.substr(0, c1), -1e5, 1e5, e.gainPpm)
                 && toDouble(v.substr(c1 + 1, c2 - c1 - 1), -10, 10, e.offsetVolts)
                 && toDouble(v.substr(c2 + 1), -0.1, 0.1, e.offsetAmps);
         }},
        {"--meter-wire",
         [&o](const std::string &v) {
             // The current wiring is passed in, and the result replaces the whole wiring.
             const auto w = Wiring::meterFromName(v, o.bench.wiring);
             if (w)
                 o.bench.wiring = *w;
             return w.has_value();
         }},
        {"--source-wire",
         [&o](const std::string &v) {
             // Only the source's channel is changed; the meter's part of the wiring is kept.
             const auto ch = Wiring::channelFromName(v);
             if (ch)
                 o.bench.wiring.sourceChannel = *ch;
             return ch.has_value();
         }},
        {"--short-len", integer(r.shortLen, 1, 32)},
        {"--long-len", integer(r.longLen, 34, 4096)},
        {"--pause-ms", real(r.pauseMs, 0, 60000)},
        {"--pause-at", integer(r.pauseAt, 1, 32)},
        {"--garbage-len", integer(r.garbageLen, 1, 4096)},
        {"--garbage-gap-ms", real(r.garbageGapMs, 0, 60000)},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // Help only sets a flag and parsing goes on, so a bad argument after -h still fails.
        if (name == "-h" || name == "--help") {
            o.help = true;
            continue;
        }
        if (name == "--fault-exclusive") {
            r.exclusive = true;
            continue;
        }
        if (name == "--source-unipolar") {
            o.bench.sourceLimits.unipolar = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // The inline form is taken only for arguments starting with "--", split at the first '='.
        // The three flags above are matched only in their bare form, so "--help=1" goes to the
        // table and fails as unknown.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        const auto it = valued.find(name);
        if (it == valued.end()) {
            error = "unknown option '" + args[i] + "'";
            return false;
        }
        // The next argument is taken as the value even if it starts with "--", so "--link
        // --device" sets the link to "--device".
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = "option '" + name + "' needs a value";
                return false;
            }
            // i moves past the value, so the loop does not read it again as an option.
            value = args[++i];
        }
        if (!it->second(value)) {
            error = "bad value '" + value + "' for " + name;
            return false;
        }
    }
    // The sum is checked only after every argument, so --fault-exclusive may come before or after
    // the --fault options. For example, no-ready=0.6 with short=0.5 adds up to 1.1 and is refused.
    if (r.exclusive) {
        double sum = 0;
        for (double rate : r.rate)
            sum += rate;
        // A little room for rates written with few decimals, like 0.3 + 0.7.
        if (sum > 1 + 1e-9) {
            error = "--fault-exclusive: the fault rates add up to more than 1";
            return false;
        }
    }
    return true;
}

} // namespace sim
