#include "stimulus/PulseLimits.h"

#include <cmath>

#include "link/PacketFill.h"

namespace {

long double ClampToByte(long double v)
{
    if (v < 0)
        return 0;
    if (nearbyintl(v) > 255.0L)
        return 255;
    return v;
}

} // namespace

long double ClampPulseAmplitude(long double tenthsOfMilliVolt)
{
    return ClampToByte(tenthsOfMilliVolt);
}

long double ClampPairTime(long double microseconds)
{
    return ClampToByte(microseconds);
}

long double MaxPulseFrequency()
{
    // 4294967295 * 15625 / 2^24: a binary fraction, exact in long double.
    return 4294967295.0L * 16000000.0L / 17179869184.0L;
}

long double ClampPulseFrequency(long double hertz)
{
    if (hertz < 0)
        return 0;
    if (nearbyintl(FreqWordExact(hertz)) > 4294967295.0L)
        return MaxPulseFrequency();
    return hertz;
}
