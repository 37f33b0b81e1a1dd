/*
 * Converts generator values to 16-bit codes and back, with no state of its own. VoltageScale and
 * CurrentScale turn radio-group item indexes into a Scale. ForwardCode then runs RawCode and
 * CalibratedCode, each through SaturatedCode. ReverseValue undoes both steps through ReverseX, so
 * both directions must use the same Scale, m0 and k.
 */
#include "stimulus/ValueCoding.h"

#include <algorithm>
#include <cmath>

#include "base/Arith.h"
#include "base/Seams.h"

namespace coding {

namespace {

// The nearest extended values to the decimal full scales.
constexpr long double VoltFullScale[3] = {1.2288L, 12.288L, 122.88L};
constexpr long double MilliVoltFullScale[3] = {0.001024L, 0.01024L, 0.1024L};

// An index outside 0..2, such as a negative one, takes the nearest end instead of reading past the
// three-entry tables.
int Clamp3(int item)
{
    return std::clamp(item, 0, 2);
}

} // namespace

Scale VoltageScale(int channelItem, int voltRangeItem, int milliVoltRangeItem)
{
    Scale s;
    if (channelItem == 0) {
        s.fullScale = VoltFullScale[Clamp3(voltRangeItem)];
        s.unitFactor = 1.0;
        s.unitLabel = QStringLiteral("В");
    } else {
        s.fullScale = MilliVoltFullScale[Clamp3(milliVoltRangeItem)];
        s.unitFactor = 0.001;
        s.unitLabel = QStringLiteral("мВ");
    }
    return s;
}

Scale CurrentScale(int rangeItem)
{
    Scale s;
    const int item = std::clamp(rangeItem, 0, 8);
    s.defined = item != 0;
    // A power of ten times 1.024, as the device's decades are built; not
    // the same extended number as the constant 0.001024 in the last bit.
    s.fullScale = s.defined ? Pow10Int(-(item + 2)) * 1.024L : 0.0L;
    // Item 3, for example, gives a full scale of 10^-5 × 1.024 = 10.24 µA with the unit мкА.
    if (item <= 1) {
        s.unitFactor = 0.001;
        s.unitLabel = QStringLiteral("мА");
    } else if (item <= 4) {
        s.unitFactor = 0.000001;
        s.unitLabel = QStringLiteral("мкА");
    } else if (item <= 7) {
        s.unitFactor = 1e-9;
        s.unitLabel = QStringLiteral("нА");
    } else {
        s.unitFactor = 1e-12;
        s.unitLabel = QStringLiteral("пА");
    }
    return s;
}

std::int16_t SaturatedCode(long double q)
{
    if (std::isnan(q))
        throw EZltError(QString::fromUtf8(arith::TextInvalidOp));
    // Ties to even under the default rounding mode; compared before any
    // conversion, so no value is too large to saturate.
    const long double r = nearbyintl(q);
    if (r >= 32767.0L)
        return 32767;
    if (r <= -32768.0L)
        return -32768;
    return static_cast<std::int16_t>(r);
}

// A value equal to the full scale gives 32767, its negative gives -32767, and 1.5 times the full
// scale saturates at 32767.
std::int16_t RawCode(long double value, long double fullScale)
{
    return SaturatedCode(value / fullScale * FullScaleCode);
}

long double GainFactor(std::int16_t k)
{
    return 1.0L + k / GainDenominator;
}

// With raw 32767, m0 100 and k 0, the 32-bit sum 32867 does not wrap; the gain 1 leaves it past
// the top, and it saturates to 32767.
std::int16_t CalibratedCode(std::int16_t raw, std::int16_t m0, std::int16_t k)
{
    const std::int32_t s = std::int32_t(raw) + std::int32_t(m0);
    return SaturatedCode(GainFactor(k) * s);
}

std::int16_t ForwardCode(long double value, const Scale &scale, std::int16_t m0, std::int16_t k)
{
    if (!scale.defined)
        return 0;
    return CalibratedCode(RawCode(value, scale.fullScale), m0, k);
}

long double ReverseX(std::int16_t code, std::int16_t m0, std::int16_t k, bool roundX)
{
    const long double x = CheckedDiv(code, GainFactor(k)) - m0;
    return roundX ? static_cast<long double>(RoundExt(x)) : x;
}

long double ReverseValue(std::int16_t code, const Scale &scale, std::int16_t m0, std::int16_t k,
                         bool roundX)
{
    return ReverseX(code, m0, k, roundX) * scale.fullScale / FullScaleCode;
}

} // namespace coding
