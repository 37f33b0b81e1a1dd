/*
 * Codes the command packets and the reply to and from their line bytes field by field, at fixed
 * offsets and little-endian, through the four helpers below, so the host's byte order and struct
 * layout never matter. Each bytes() fills a zeroed array, and the matching fromBytes reads the
 * same offsets back, so the two round-trip. fromBytes reads Size bytes from p without checking, so
 * the caller must supply that many.
 */
#include "link/WireRecords.h"

namespace {

// Low byte first: 0x1234 becomes p[0] = 0x34, p[1] = 0x12.
void put16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = std::uint8_t(v & 0xFF);
    p[1] = std::uint8_t(v >> 8);
}

void put32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t((v >> (8 * i)) & 0xFF);
}

std::uint16_t get16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (std::uint16_t(p[1]) << 8));
}

std::uint32_t get32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16)
        | (std::uint32_t(p[3]) << 24);
}

} // namespace

namespace wire {

// Looks up the packet by its ID byte: 0x30 (IdCurrent) gives 4, and any byte that starts no packet
// gives 0.
std::size_t packetLength(std::uint8_t firstByte)
{
    switch (firstByte) {
    case IdVoltage: return TPacked::Size;
    case IdCurrent: return TPackedTok::Size;
    case IdPulse: return TPackedFreq::Size;
    case IdDigital: return TPackedDigit::Size;
    case IdTuning: return TPackedTuning::Size;
    default: return 0;
    }
}

} // namespace wire

std::array<std::uint8_t, TPacked::Size> TPacked::bytes() const
{
    std::array<std::uint8_t, Size> b{};
    b[0] = ID;
    b[1] = Control;
    // Signed fields go through their unsigned bit pattern: -2 is stored as FE FF, and fromBytes
    // casts 0xFFFE back to -2.
    put16(&b[2], std::uint16_t(UMant1));
    b[4] = std::uint8_t(UExp1);
    put16(&b[5], std::uint16_t(UMant2));
    b[7] = std::uint8_t(UExp2);
    return b;
}

TPacked TPacked::fromBytes(const std::uint8_t *p)
{
    TPacked r;
    r.ID = p[0];
    r.Control = p[1];
    r.UMant1 = std::int16_t(get16(p + 2));
    r.UExp1 = std::int8_t(p[4]);
    r.UMant2 = std::int16_t(get16(p + 5));
    r.UExp2 = std::int8_t(p[7]);
    return r;
}

std::array<std::uint8_t, TPackedTok::Size> TPackedTok::bytes() const
{
    std::array<std::uint8_t, Size> b{};
    b[0] = ID;
    put16(&b[1], std::uint16_t(IMant));
    b[3] = std::uint8_t(IExp);
    return b;
}

TPackedTok TPackedTok::fromBytes(const std::uint8_t *p)
{
    TPackedTok r;
    r.ID = p[0];
    r.IMant = std::int16_t(get16(p + 1));
    r.IExp = std::int8_t(p[3]);
    return r;
}

std::array<std::uint8_t, TPackedFreq::Size> TPackedFreq::bytes() const
{
    std::array<std::uint8_t, Size> b{};
    b[0] = ID;
    b[1] = ByteTuning;
    b[2] = Ampl;
    put32(&b[3], Freq);
    return b;
}

TPackedFreq TPackedFreq::fromBytes(const std::uint8_t *p)
{
    TPackedFreq r;
    r.ID = p[0];
    r.ByteTuning = p[1];
    r.Ampl = p[2];
    r.Freq = get32(p + 3);
    return r;
}

std::array<std::uint8_t, TPackedDigit::Size> TPackedDigit::bytes() const
{
    std::array<std::uint8_t, Size> b{};
    b[0] = ID;
    b[1] = Config;
    put16(&b[2], Ctrl);
    return b;
}

TPackedDigit TPackedDigit::fromBytes(const std::uint8_t *p)
{
    TPackedDigit r;
    r.ID = p[0];
    r.Config = p[1];
    r.Ctrl = get16(p + 2);
    return r;
}

std::array<std::uint8_t, TPackedTuning::Size> TPackedTuning::bytes() const
{
    // Byte0 is sent as it stands, and it only holds IdTuning by default.
    return {Byte0, Byte1, Byte2};
}

TPackedTuning TPackedTuning::fromBytes(const std::uint8_t *p)
{
    TPackedTuning r;
    r.Byte0 = p[0];
    r.Byte1 = p[1];
    r.Byte2 = p[2];
    return r;
}

std::array<std::uint8_t, TRcvPak::Size> TRcvPak::bytes() const
{
    std::array<std::uint8_t, Size> b{};
    // Channel ch goes to offset 2*(ch-1), so channel 1 is at 0 and channel 16 at 30, leaving byte
    // 32 for Rele. Data[0] is never written.
    for (int ch = 1; ch <= 16; ++ch)
        put16(&b[2 * (ch - 1)], std::uint16_t(Data[ch]));
    b[32] = Rele;
    return b;
}

TRcvPak TRcvPak::fromBytes(const std::uint8_t *p)
{
    TRcvPak r;
    for (int ch = 1; ch <= 16; ++ch)
        r.Data[ch] = std::int16_t(get16(p + 2 * (ch - 1)));
    r.Rele = p[32];
    return r;
}
