// The generator pages' value coding: any value on any range, with any
// calibration codes, gives a code that never has the wrong sign, the reverse
// conversion gives the value back within a code, and the pulse entries and
// the current's packet stay within their fields. The only errors are the
// ones the program raises on purpose (EZltError), never a crash.

#include <cmath>

#include "FuzzSupport.h"
#include "link/PacketFill.h"
#include "base/Seams.h"
#include "stimulus/PulseLimits.h"
#include "stimulus/ValueCoding.h"

using namespace coding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const double d = in.ConsumeFloatingPoint<double>();
    const long double value = std::ldexp(static_cast<long double>(d), in.ConsumeIntegralInRange(-200, 200));
    const int page = in.ConsumeIntegralInRange(0, 1);
    const int item = in.ConsumeIntegralInRange(-3, 11);
    const int volt = in.ConsumeIntegralInRange(-3, 5);
    const int milli = in.ConsumeIntegralInRange(-3, 5);
    const auto m0 = in.ConsumeIntegral<std::int16_t>();
    const auto k = in.ConsumeIntegral<std::int16_t>();
    const bool roundX = in.ConsumeBool();

    const Scale scale = page == 0 ? VoltageScale(item, volt, milli) : CurrentScale(item);
    FUZZ_CHECK(scale.unitFactor > 0 && !scale.unitLabel.isEmpty(), "scale of item %d", item);
    try {
        const std::int16_t code = ForwardCode(value, scale, m0, k);
        if (!scale.defined) {
            FUZZ_CHECK(code == 0, "no range, code %d", int(code));
        } else if (std::isfinite(value) && m0 == 0 && k == 0) {
            // Never a code of the other sign; the full scale beyond the range.
            FUZZ_CHECK(value <= 0 || code >= 0, "%Lg gave %d", value, int(code));
            FUZZ_CHECK(value >= 0 || code <= 0, "%Lg gave %d", value, int(code));
            if (value >= scale.fullScale)
                FUZZ_CHECK(code == 32767, "%Lg over %Lg gave %d", value, scale.fullScale, int(code));
            const long double back = ReverseValue(code, scale, 0, 0, roundX);
            if (std::fabs(value) <= scale.fullScale)
                FUZZ_CHECK(std::fabs(back - value) <= scale.fullScale / FullScaleCode * 0.5L * 1.000001L,
                           "%Lg gave code %d, back %Lg", value, int(code), back);
        }
        if (scale.defined && k != -32768) {
            const long double back = ReverseValue(code, scale, m0, k, roundX);
            FUZZ_CHECK(std::isfinite(back), "code %d back to %Lg", int(code), back);
        }
    } catch (const EZltError &e) {
        // NaN is never a stored value; a gain code of 8000 makes the reverse
        // conversion a division by zero.
        FUZZ_CHECK(std::isnan(value) || k == -32768, "unexpected error \"%s\"", qPrintable(e.message()));
    }
    if (scale.defined) {
        try {
            (void)ReverseValue(in.ConsumeIntegral<std::int16_t>(), scale, m0, k, roundX);
            FUZZ_CHECK(k != -32768, "gain 8000 reversed without an error");
        } catch (const EZltError &) {
            FUZZ_CHECK(k == -32768, "reverse raised with gain %d", int(k));
        }
    }

    // Pulse entries are kept as their fields carry them, within the fields.
    if (!std::isnan(value)) {
        const long double ampl = CarriedPulseAmplitude(value), dbl = CarriedPairTime(value);
        const long double frq = CarriedPulseFrequency(value);
        FUZZ_CHECK(ampl >= 0 && ampl <= 255 && ampl == nearbyintl(ampl) && dbl >= 0 && dbl <= 255
                       && dbl == nearbyintl(dbl),
                   "pulse %Lg", value);
        FUZZ_CHECK(frq >= 0 && frq <= MaxPulseFrequency(), "frequency %Lg held at %Lg", value, frq);
        FUZZ_CHECK(PulseFrequencyWord(frq) == PulseFrequencyWord(value), "frequency %Lg kept as %Lg", value, frq);
        const TPackedFreq pack = FillPackFreq(in.ConsumeBool(), dbl, frq, ampl);
        FUZZ_CHECK(pack.ID == 0x20, "pulse packet");
    }
    // The exponential current: in range it codes, out of range it is refused.
    const int iExp = in.ConsumeIntegralInRange(0, 10);
    try {
        const std::int16_t iMant = ExpIMant(value, iExp);
        if (iExp >= 3)
            FUZZ_CHECK(std::fabs(value) < std::pow(10.0L, -iExp) * 1.024L * 1.0000001L, "%Lg coded on %d",
                       value, iExp);
        else
            FUZZ_CHECK(iMant == 0, "no range, code %d", int(iMant));
    } catch (const EZltError &e) {
        FUZZ_CHECK(iExp >= 3, "error \"%s\" with no range", qPrintable(e.message()));
    }
    return 0;
}
