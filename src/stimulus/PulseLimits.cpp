#include "stimulus/PulseLimits.h"

#include <cmath>

#include "link/PacketFill.h"
#include "base/Arith.h"

namespace {

// round(v) held to 0..top; NaN and negative zero give 0.
long double HeldRound(long double v, long double top)
{
    const long double r = nearbyintl(v);
    if (!(r > 0))
        return 0;
    return r > top ? top : r;
}

constexpr long double LargestWord = 4294967295.0L;

// The exact frequency of a word: word * 15625 / 2^24 (16000000 / 2^34
// reduced); below 2^46 before the division, so nothing is rounded.
long double WordFrequency(long double word)
{
    return word * 15625.0L / 16777216.0L;
}

} // namespace

long double CarriedPulseAmplitude(long double tenthsOfMilliVolt)
{
    return HeldRound(tenthsOfMilliVolt, 255);
}

long double CarriedPairTime(long double microseconds)
{
    return HeldRound(microseconds, 255);
}

long double MaxPulseFrequency()
{
    return WordFrequency(LargestWord);
}

long double PulseFrequencyWord(long double hertz)
{
    return HeldRound(FreqWordExact(hertz), LargestWord);
}

long double CarriedPulseFrequency(long double hertz)
{
    const long double word = PulseFrequencyWord(hertz);
    const long double exact = WordFrequency(word);
    // The word's frequencies lie within half a step around `exact`; the
    // nearest decimal of d places is in there if any of d places is. Its
    // own word must be the one, not one held to it (4000000 Hz is 2^32).
    for (int places = 0; places <= 6; ++places) {
        const long double scale = Pow10Int(places);
        const long double shown = nearbyintl(exact * scale) / scale;
        if (nearbyintl(FreqWordExact(shown)) == word)
            return shown;
    }
    return exact;
}

long double StepAtLeast(long double step, long double resolution)
{
    if (step == 0.0L || std::fabs(step) >= resolution)
        return step;
    return std::copysign(resolution, step);
}
