#include "link/PacketFill.h"

#include <cmath>

#include "base/Arith.h"
#include "base/Seams.h"

namespace {

// Volt ranges (channels 1 and 3) are decades 0..2, millivolt ranges
// (channels 2 and 4) the decades -3..-1.
std::int8_t voltageExp(int channelItem, int voltItem, int milliVoltItem)
{
    return channelItem == 0 ? LowS8(voltItem) : LowS8(milliVoltItem - 3);
}

} // namespace

TPacked FillPack(const VoltageInputs &in)
{
    TPacked p;
    p.ID = wire::IdVoltage;
    std::uint8_t control = 0;
    if (in.sel1)
        control |= 0x80;
    if (in.ch12Item == 0)
        control |= 0x40;
    if (in.sel2)
        control |= 0x20;
    if (in.ch34Item == 0)
        control |= 0x10;
    p.Control = control;
    p.UExp1 = voltageExp(in.ch12Item, in.uRange2Item, in.uRange1Item);
    p.UMant1 = in.codU1;
    p.UExp2 = voltageExp(in.ch34Item, in.uRange4Item, in.uRange3Item);
    p.UMant2 = in.codU2;
    return p;
}

std::int8_t IExpFromRangeItem(int item)
{
    // Codes 1 and 2 are never sent: item 1 is already the 1 mA range.
    return item == 0 ? std::int8_t(0) : LowS8(item + 2);
}

std::int16_t ExpIMant(long double expCur, int iExp)
{
    if (iExp < 3)
        return 0;   // all ranges off: nothing to code, the device ignores it
    const long double decade = Pow10Int(-iExp);
    const long double fullScale = decade * 10.24L / 10.0L;
    if (expCur >= fullScale || expCur <= -fullScale)
        throw EZltError(QString::fromUtf8(TextCurrentOutOfRange));
    // 32767, not 32768, is plus full scale of the range.
    return LowS16(RoundExt(expCur / decade * 10.0L / 10.24L * 32767.0L));
}

TPackedTok FillPackTok(int rangeItem, bool expMode, std::int16_t codTok1, long double expCur)
{
    TPackedTok p;
    p.ID = wire::IdCurrent;
    p.IExp = IExpFromRangeItem(rangeItem);
    p.IMant = expMode ? ExpIMant(expCur, p.IExp) : codTok1;
    return p;
}

long double AdvanceExpCur(long double expCur, std::uint32_t now, std::uint32_t last, long double expT)
{
    // Unsigned 32-bit difference: the tick count wraps every 49.7 days.
    const std::uint32_t delta = now - last;
    const long double seconds = static_cast<long double>(delta) / 1000.0L;
    const long double factor = CheckedExp(CheckedDiv(seconds, expT));
    const long double next = expCur * factor;
    if (std::isnan(next))
        throw EZltError(QString::fromUtf8(arith::TextInvalidOp));
    if (std::isinf(next))
        throw EZltError(QString::fromUtf8(arith::TextOverflow));
    return next;
}

TuningFill FillPackTuning(const TuningInputs &in)
{
    static constexpr long double currentK[4] = {1.0L, 0.1L, 0.01L, 0.001L};
    TuningFill f;
    f.pack.Byte0 = wire::IdTuning;
    const int tmp11 = in.channel11Item == 0 ? 0 : 2;
    const int tmp12 = in.channel12Item == 0 ? 0 : 2;
    f.K[1] = in.channel11Item == 0 ? 1.0L : 0.01L;
    f.K[2] = in.channel12Item == 0 ? 1.0L : 0.01L;
    f.K[3] = currentK[in.channel15Item & 3];
    f.K[4] = currentK[in.channel16Item & 3];
    f.pack.Byte1 = LowU8(in.channel15Item * 4 + in.channel16Item + tmp12 * 16 + tmp11 * 64);
    f.pack.Byte2 = in.adcCalibration ? 1 : 0;
    return f;
}

TPackedFreq FillPackFreq(bool paired, long double freqDbl, long double frq, long double freqAmpl)
{
    TPackedFreq p;
    p.ID = wire::IdPulse;
    p.ByteTuning = std::uint8_t((paired ? 0x80 : 0x00) | LowU8(RoundExt(freqDbl)));
    p.Freq = LowU32(RoundExt(FreqWordExact(frq)));
    p.Ampl = LowU8(RoundExt(freqAmpl));
    return p;
}

long double FreqWordExact(long double frq)
{
    // The one inexact step is the quotient Frq / 16000000; 2^32 * 4 is a
    // power of two, so multiplying by it is exact and the order of the two
    // products changes nothing.
    return 4294967296.0L * 4.0L * (frq / 16000000.0L);
}

TPackedDigit FillPackDigit(const std::array<bool, 8> &dryContact, const std::array<bool, 16> &relayOn)
{
    TPackedDigit p;
    p.ID = wire::IdDigital;
    std::uint8_t config = 0;
    for (int i = 0; i < 8; ++i) {
        if (dryContact[i])
            config |= std::uint8_t(1u << i);
    }
    std::uint16_t ctrl = 0;
    for (int tag = 0; tag < 16; ++tag) {
        if (relayOn[tag])
            ctrl |= std::uint16_t(1u << tag);
    }
    p.Config = config;
    p.Ctrl = ctrl;
    return p;
}
