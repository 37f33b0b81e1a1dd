#include "DeviceModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

std::uint64_t Random::next()
{
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::uniform()
{
    return double(next() >> 11) * 0x1.0p-53;
}

namespace {

constexpr double Pi = 3.14159265358979323846;

// Full scale of a voltage generator channel on the range with exponent e:
// 1.2288·10^e V on the volt channels 1 and 3, 1.024·10^e V on 2 and 4.
double voltFullScale(int channel, int e)
{
    return (channel % 2 == 1 ? 1.2288 : 1.024) * std::pow(10.0, e);
}

// A slow wave of the unconnected inputs: offset + amplitude·sin, in volts
// as the host shows them; periods of seconds so a trend graph moves.
struct Wave {
    double offset, amplitude, periodS, phase;
    double at(double tS) const { return offset + amplitude * std::sin(2 * Pi * tS / periodS + phase); }
};

// Channels 5 to 10 (shown as c · 2.111 V), then 11 and 12 (volts at the input).
constexpr Wave Waves[8] = {
    {0.0, 2.0, 4.0, 0.0},  {1.0, 5.0, 6.0, 1.0},  {-2.0, 1.0, 8.0, 2.0}, {0.0, 10.0, 10.0, 3.0},
    {0.5, 0.5, 5.0, 4.0},  {3.0, 3.0, 15.0, 5.0}, {0.02, 0.06, 7.0, 0.5}, {1.5, 0.5, 12.0, 1.5},
};

constexpr int NoiseCodes = 2;  // ± codes of noise on the wave channels

} // namespace

DeviceModel::DeviceModel(std::uint64_t seed, const DeviceErrors &errors)
    : m_noise(seed ^ 0x5A17'0000'0000'0001ull), m_errors(errors), m_gauss(seed ^ 0x6A55'0000'0000'0004ull)
{
    m_lastReply = TRcvPak{};
}

double DeviceModel::rangeFactor(std::uint8_t tuning1, int channel)
{
    int shift = 0;
    switch (channel) {
    case 11: shift = 6; break;
    case 12: shift = 4; break;
    case 15: shift = 2; break;
    case 16: shift = 0; break;
    default: return 1.0;
    }
    return std::pow(10.0, -int((tuning1 >> shift) & 3));
}

std::int16_t DeviceModel::codeFor(double c)
{
    const double code = std::nearbyint(c / scale::CodeUnit);
    if (!(code > -32768))  // also NaN
        return std::isnan(code) ? 0 : -32768;
    return std::int16_t(std::min(code, 32767.0));
}

std::int16_t DeviceModel::reading(int ch, double c, bool noisy)
{
    const double gain = m_errors.channelGain[std::size_t(ch)];
    const double offset = m_errors.channelOffset[std::size_t(ch)];
    double noise = 0;
    if (noisy && m_errors.noise > 0) {
        // Box-Muller: one normal number from two uniform ones.
        const double u1 = 1.0 - m_gauss.uniform(), u2 = m_gauss.uniform();
        noise = m_errors.noise * std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * Pi * u2);
    }
    const double bow = m_errors.channelBow[std::size_t(ch)];
    if (gain == 1.0 && offset == 0.0 && noise == 0.0 && bow == 0.0)
        return codeFor(c);   // the ideal channel, exactly as without errors
    double x = c / scale::CodeUnit;
    // Before the gain: the bow is in the conversion, which the gain then scales.
    if (bow != 0.0)
        x += channelBowCodes(bow, m_errors.channelBowAt[std::size_t(ch)], x);
    return codeFor((x * gain + offset + noise) * scale::CodeUnit);
}

double channelBowCodes(double fraction, double at, double x)
{
    const double u = x / 32767.0;
    return fraction * 32767.0 * (u * u - at * at);
}

std::string truthText(const Truth &t, std::uint64_t packets)
{
    std::string s = "packets " + std::to_string(packets) + "\n";
    char line[64];
    for (int ch = 1; ch <= 4; ++ch) {
        std::snprintf(line, sizeof line, "u%d %.17g\n", ch, t.volts[std::size_t(ch)]);
        s += line;
    }
    std::snprintf(line, sizeof line, "i %.17g\n", t.amps);
    s += line;
    for (int ch = 1; ch <= 16; ++ch) {
        std::snprintf(line, sizeof line, "ch%d %.17g\n", ch, t.input[std::size_t(ch)]);
        s += line;
    }
    return s;
}

Answer DeviceModel::feed(std::uint8_t byte, double nowMs)
{
    if (m_state == State::InPacket && nowMs - m_lastByteMs > PacketGapMs)
        cancel();
    m_lastByteMs = nowMs;

    switch (m_state) {
    case State::Idle:
        if (byte == wire::ReadyRequest) {
            m_state = State::AwaitPacket;
            return Answer::Ready;
        }
        ++m_dropped;
        return Answer::None;

    case State::AwaitPacket:
        // The host gave up on our answer and asks again.
        if (byte == wire::ReadyRequest)
            return Answer::Ready;
        m_packetLength = wire::packetLength(byte);
        if (m_packetLength == 0) {
            ++m_dropped;
            return Answer::None;
        }
        m_packet.assign(1, byte);
        m_state = State::InPacket;
        return Answer::None;

    case State::InPacket:
        // Packets are raw bytes: 0x0F here is data, not a request.
        m_packet.push_back(byte);
        if (m_packet.size() < m_packetLength)
            return Answer::None;
        m_state = State::Idle;
        m_lastPacket = m_packet;
        m_packet.clear();
        ++m_packets;
        apply(m_lastPacket);
        m_lastReply = measure(nowMs);
        return Answer::Reply;
    }
    return Answer::None;
}

void DeviceModel::cancel()
{
    if (m_state == State::InPacket)
        m_dropped += m_packet.size();
    m_packet.clear();
    m_state = State::Idle;
}

void DeviceModel::apply(const std::vector<std::uint8_t> &p)
{
    switch (p[0]) {
    case wire::IdVoltage: {
        const TPacked v = TPacked::fromBytes(p.data());
        // The selected pair drives the chosen channel; its other channel and
        // an unselected pair are at 0 V.
        auto pair = [&](int odd, bool selected, bool oddChosen, std::int16_t mant, std::int8_t e) {
            m_settings.volts[odd] = 0;
            m_settings.volts[odd + 1] = 0;
            if (!selected)
                return;
            const int ch = oddChosen ? odd : odd + 1;
            const double code = mant * m_errors.outputGain[std::size_t(ch)] + m_errors.outputOffset[std::size_t(ch)];
            m_settings.volts[ch] = code / 32767.0 * voltFullScale(ch, e);
        };
        pair(1, v.Control & 0x80, v.Control & 0x40, v.UMant1, v.UExp1);
        pair(3, v.Control & 0x20, v.Control & 0x10, v.UMant2, v.UExp2);
        break;
    }
    case wire::IdCurrent: {
        const TPackedTok t = TPackedTok::fromBytes(p.data());
        // Exponent 0 switches every current range off.
        const double code = t.IMant * m_errors.outputGain[0] + m_errors.outputOffset[0];
        m_settings.amps = t.IExp >= 1 && t.IExp <= 10 ? code / 32767.0 * 1.024 * std::pow(10.0, -t.IExp) : 0.0;
        break;
    }
    case wire::IdTuning: {
        const TPackedTuning t = TPackedTuning::fromBytes(p.data());
        m_settings.tuning1 = t.Byte1;
        m_settings.tuning2 = t.Byte2;
        break;
    }
    case wire::IdDigital: {
        const TPackedDigit d = TPackedDigit::fromBytes(p.data());
        m_settings.relays = d.Ctrl;
        m_settings.inputConfig = d.Config;
        break;
    }
    case wire::IdPulse:
        m_settings.pulse = TPackedFreq::fromBytes(p.data());
        break;
    }
}

double DeviceModel::trueInput(int ch, double nowMs) const
{
    if (ch == m_externalChannel && ch > 0)
        return m_externalValue;
    if (ch >= 1 && ch <= 4)
        return m_settings.volts[std::size_t(ch)];
    if (ch >= 5 && ch <= 12)
        return Waves[ch - 5].at(nowMs / 1000.0);
    if (ch >= 13 && ch <= 16)
        return m_settings.amps;
    return 0;
}

void DeviceModel::setExternalInput(int ch, double value)
{
    m_externalChannel = ch >= 1 && ch <= 16 ? ch : 0;
    m_externalValue = value;
}

TRcvPak DeviceModel::measure(double nowMs)
{
    TRcvPak r;
    const Settings &s = m_settings;
    Truth &t = m_truth;
    t.volts = s.volts;
    t.amps = s.amps;
    for (int ch = 1; ch <= 16; ++ch)
        t.input[std::size_t(ch)] = trueInput(ch, nowMs);
    const auto &in = t.input;

    // Channels 1 to 4 read the voltage generators back.
    r.Data[1] = reading(1, in[1] / scale::Ch12, true);
    r.Data[2] = reading(2, in[2] / scale::Ch12, true);
    r.Data[3] = reading(3, in[3] / scale::Ch34, true);
    r.Data[4] = reading(4, in[4] / scale::Ch34, true);

    // Channels 5 to 12: slow waves with a little noise. 11 and 12 sit behind
    // their range switches, so a range change shows in the code (and 12, at
    // about 1.5 V, saturates on "±100 мВ").
    auto noisy = [this](std::int16_t code) {
        const int n = int(m_noise.next() % (2 * NoiseCodes + 1)) - NoiseCodes;
        return std::int16_t(std::clamp(code + n, -32768, 32767));
    };
    for (int ch = 5; ch <= 10; ++ch)
        r.Data[ch] = noisy(reading(ch, in[std::size_t(ch)] / scale::Ch5to10, false));
    r.Data[11] = noisy(reading(11, in[11] / rangeFactor(s.tuning1, 11), false));
    r.Data[12] = noisy(reading(12, in[12] / rangeFactor(s.tuning1, 12), false));

    // Channels 13 to 16 measure the current generator. The host shows 13 as
    // -c mA and 14 as -c/10 mA; 15 and 16 as c · 0.0001 · K amperes.
    r.Data[13] = reading(13, -in[13] * 1000.0, true);
    r.Data[14] = reading(14, -in[14] * 1000.0 * 10.0, true);
    r.Data[15] = reading(15, in[15] / (0.0001 * rangeFactor(s.tuning1, 15)), true);
    r.Data[16] = reading(16, in[16] / (0.0001 * rangeFactor(s.tuning1, 16)), true);

    // Discrete inputs 1..8 are wired to relays 1..8.
    r.Rele = std::uint8_t(s.relays & 0xFF);
    return r;
}

} // namespace sim
