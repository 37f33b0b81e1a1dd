#pragma once
// The ЗЛТ as the simulator plays it: the protocol state machine and a little
// physics behind the reply. Pure: no I/O and no clock of its own. The caller
// passes the time of every byte (milliseconds on any steady clock), and the
// noise comes from a seeded generator, so equal inputs give equal replies.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/WireRecords.h"

namespace sim {

// splitmix64: the same seed gives the same numbers on every platform, which
// the std distributions do not promise.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next();
    double uniform();  // [0, 1)
    std::uint8_t byte() { return std::uint8_t(next() >> 56); }

private:
    std::uint64_t m_state;
};

// What the device sends back for one received byte.
enum class Answer {
    None,   // nothing (a packet byte, or a dropped byte)
    Ready,  // the ready answer 0xF0
    Reply,  // a packet is complete: the 33-byte reply, see lastReply()
};

// The factors the host applies to a reply: its indicators show
// c = code · 0.0003125 times a channel factor.
namespace scale {
constexpr double CodeUnit = 0.0003125;  // 10.24 / 32768
constexpr double Ch12 = 21;             // channels 1, 2: volts = c · 21
constexpr double Ch34 = 5.008;          // channels 3, 4
constexpr double Ch5to10 = 2.111;       // channels 5 to 10
} // namespace scale

// What a calibration corrects: every analog channel reads, and every
// generator output gives, gain · ideal + offset, in codes. The defaults
// (gain 1, offset 0, no noise) are the ideal device.
struct DeviceErrors {
    std::array<double, 17> channelGain;    // by channel number 1..16
    std::array<double, 17> channelOffset{}; // codes of the reply
    std::array<double, 5> outputGain;      // voltage channels 1..4; [0] the current
    std::array<double, 5> outputOffset{};  // codes of the output's mantissa
    double noise = 0;                      // standard deviation in codes on channels 1..4, 13..16
    // What a calibration cannot correct: a bow in a channel's conversion,
    // zero at ±channelBowAt of full scale (see channelBowCodes). 0: none.
    std::array<double, 17> channelBow{};
    std::array<double, 17> channelBowAt;
    DeviceErrors()
    {
        channelGain.fill(1.0);
        outputGain.fill(1.0);
        channelBowAt.fill(0.9);
    }
};

// The bow of a channel at its ideal code x, in codes:
// fraction · 32767 · ((x / 32767)² − at²). It vanishes at x = ±at · 32767,
// so a line through two points there passes it by: the error left is
// −fraction · at² of full scale at zero and fraction · (0.25 − at²) at ±50 %.
double channelBowCodes(double fraction, double at, double x);

// What a reference instrument would read: the generators' true outputs and
// the channels' true inputs (volts on 1..12 as their indicators show them,
// amperes on 13..16), without the channels' errors and noise.
struct Truth {
    std::array<double, 5> volts{};   // channels 1..4 of the voltage generators
    double amps = 0;                 // the current generator
    std::array<double, 17> input{};  // by channel number
};

// The truth as text: "packets N" then "u1".."u4", "i" and "ch1".."ch16",
// one "name value" a line, values with 17 significant digits.
std::string truthText(const Truth &truth, std::uint64_t packets);

class DeviceModel {
public:
    enum class State { Idle, AwaitPacket, InPacket };

    // A partial packet is abandoned when its next byte comes later than this:
    // the host writes a packet in one piece, so a long gap means it went away.
    static constexpr double PacketGapMs = 50;

    // What the packets have set.
    struct Settings {
        std::array<double, 5> volts{};  // generator outputs on channels 1..4, volts ([0] unused)
        double amps = 0;                // current generator output, amperes
        std::uint8_t tuning1 = 0;       // ranges of channels 11, 12, 15, 16
        std::uint8_t tuning2 = 0;       // ADC calibration flag (kept, no effect)
        std::uint16_t relays = 0;       // relay k+1 on in bit k
        std::uint8_t inputConfig = 0;   // dry contact bits (kept, no effect)
        TPackedFreq pulse;              // pulse generator (kept, no effect)
    };

    explicit DeviceModel(std::uint64_t seed = 1, const DeviceErrors &errors = DeviceErrors());

    // One byte arrived at nowMs.
    Answer feed(std::uint8_t byte, double nowMs);
    // Back to waiting for a ready request; a partial packet is dropped.
    void cancel();

    State state() const { return m_state; }
    const Settings &settings() const { return m_settings; }
    // The last complete packet and the reply it produced.
    const std::vector<std::uint8_t> &lastPacket() const { return m_lastPacket; }
    const TRcvPak &lastReply() const { return m_lastReply; }
    std::uint64_t packets() const { return m_packets; }
    std::uint64_t droppedBytes() const { return m_dropped; }

    // What the analog block measures at nowMs (advances the noise).
    TRcvPak measure(double nowMs);
    // The true input of analog channel ch (1..16) at nowMs, as truth() tells
    // it after a measurement: volts on 1..12, amperes on 13..16.
    double trueInput(int ch, double nowMs) const;
    // An outside source wired to channel ch (1..16) in place of what it
    // measures otherwise, value in the channel's unit; ch 0 unwires it.
    void setExternalInput(int ch, double value);
    // The true values behind the last measurement.
    const Truth &truth() const { return m_truth; }

    // Range multiplier of channel 11, 12, 15 or 16 from the tuning byte:
    // 10^-field, so 1 for "±10 В" / "±1 мA" and 0.01 for "±100 мВ".
    static double rangeFactor(std::uint8_t tuning1, int channel);
    // The raw code whose host reading c = code · 0.0003125 is nearest to c,
    // clamped to the 16-bit range.
    static std::int16_t codeFor(double c);

private:
    void apply(const std::vector<std::uint8_t> &packet);
    // The code channel ch sends for the host reading c of its true input,
    // with the channel's errors and, if noisy, the noise.
    std::int16_t reading(int ch, double c, bool noisy);

    Settings m_settings;
    State m_state = State::Idle;
    std::vector<std::uint8_t> m_packet;
    std::size_t m_packetLength = 0;
    double m_lastByteMs = 0;
    std::vector<std::uint8_t> m_lastPacket;
    TRcvPak m_lastReply;
    std::uint64_t m_packets = 0;
    std::uint64_t m_dropped = 0;
    Random m_noise;
    DeviceErrors m_errors;
    Random m_gauss;   // its own stream: the waves' noise stays as it was
    Truth m_truth;
    int m_externalChannel = 0;
    double m_externalValue = 0;
};

} // namespace sim
