#include "adjustment/CalibrationMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace calib {

namespace {

QString Whole(long double v, QChar sep)
{
    return FormatFixed(std::isfinite(v) ? nearbyintl(v) : v, 0, sep);
}

// Empty when the two codes lie far enough apart.
QString SpanRefusal(long double span, QChar sep)
{
    if (fabsl(span) >= MinSpanCodes)
        return QString();
    return QStringLiteral("Точки слишком близки: коды отличаются на %1, нужно не меньше %2 "
                          "(5 % шкалы). Разнесите точки.")
        .arg(FormatFixed(fabsl(span), 1, sep), Whole(MinSpanCodes, sep));
}

} // namespace

LineFit FitCodes(const std::array<long double, 2> &x, const std::array<long double, 2> &t, QChar sep)
{
    LineFit f;
    const long double span = x[1] - x[0];
    f.refusal = SpanRefusal(span, sep);
    if (!f.refusal.isEmpty())
        return f;
    if (t[0] == t[1]) {
        f.refusal = QStringLiteral("Опорные значения точек совпадают: у точек должны быть разные значения.");
        return f;
    }
    const long double gain = (t[1] - t[0]) / span;
    f.kExact = (gain - 1.0L) * coding::GainDenominator;
    // Compared before any conversion: a NaN or a huge value fails here too.
    if (!(nearbyintl(f.kExact) >= MinGainCode && nearbyintl(f.kExact) <= MaxGainCode)) {
        f.refusal = QStringLiteral("Код усиления К не помещается в 16 бит: нужен %1, допустимо от %2 до %3. "
                                   "Проверьте опорные значения и подключение.")
                        .arg(Whole(f.kExact, sep), Whole(MinGainCode, sep), Whole(MaxGainCode, sep));
        return f;
    }
    f.k = static_cast<std::int16_t>(nearbyintl(f.kExact));
    const long double g = coding::GainFactor(f.k);
    f.m0Exact = ((t[0] / g - x[0]) + (t[1] / g - x[1])) / 2.0L;
    if (!(nearbyintl(f.m0Exact) >= -32768.0L && nearbyintl(f.m0Exact) <= 32767.0L)) {
        f.refusal = QStringLiteral("Код смещения М0 не помещается в 16 бит: нужен %1, допустимо от -32768 "
                                   "до 32767. Проверьте опорные значения и подключение.")
                        .arg(Whole(f.m0Exact, sep));
        return f;
    }
    f.m0 = static_cast<std::int16_t>(nearbyintl(f.m0Exact));
    f.ok = true;
    return f;
}

long double ChannelUnitPerCode(int channel, const ChannelRanges &ranges)
{
    // The shown value is linear in the reading, so one code's worth is the
    // channel's own conversion of one code.
    return ChannelValue(channel, CodeVolts, ranges);
}

long double ChannelShownAt(int channel, const ChannelRanges &ranges, long double meanCode, std::int16_t m0,
                           std::int16_t k)
{
    return ChannelValue(channel, CalibratedReadingAt(meanCode, m0, k), ranges);
}

long double ChannelFullScale(int channel, const ChannelRanges &ranges)
{
    return fabsl(ChannelShownAt(channel, ranges, coding::FullScaleCode, 0, 0));
}

GeneratorSpan JudgedSpan(long double a, long double b, long double perCode)
{
    const long double edge = nearbyintl(JudgedShare * coding::FullScaleCode);
    // Raw code r wants the code (r * perCode - b) / a; a > 0 on any line the
    // fit accepts (its gain factor lies between 0 and 2).
    const long double lo = std::max(-edge, (-edge * a + b) / perCode);
    const long double hi = std::min(edge, (edge * a + b) / perCode);
    GeneratorSpan span;
    if (!(a > 0) || !std::isfinite(lo) || !std::isfinite(hi) || lo > hi)
        return span;   // empty: no code of the range is judged
    span.first = int(ceill(lo));
    span.last = int(floorl(hi));
    return span;
}

ChannelSolution SolveChannel(int channel, const ChannelRanges &ranges, const std::array<ChannelPoint, 2> &points,
                             QChar sep)
{
    ChannelSolution s;
    const long double perCode = ChannelUnitPerCode(channel, ranges);
    const std::array<long double, 2> x{points[0].meanCode, points[1].meanCode};
    const std::array<long double, 2> t{points[0].reference / perCode, points[1].reference / perCode};
    s.fit = FitCodes(x, t, sep);
    if (!s.fit.ok)
        return s;
    for (int i = 0; i < 2; ++i) {
        s.error[i] = ChannelShownAt(channel, ranges, x[i], s.fit.m0, s.fit.k) - points[i].reference;
        s.errorCodes[i] = s.error[i] / perCode;
    }
    return s;
}

GeneratorSolution SolveGenerator(const coding::Scale &scale, const std::array<GeneratorPoint, 2> &p, QChar sep)
{
    GeneratorSolution s;
    const long double c0 = p[0].sentCode, c1 = p[1].sentCode;
    // The device's line is known only as well as the sent codes lie apart.
    s.fit.refusal = SpanRefusal(c1 - c0, sep);
    if (!s.fit.refusal.isEmpty())
        return s;
    if (p[0].measured == p[1].measured) {
        s.fit.refusal = QStringLiteral("Измеренные значения точек совпадают: выход не откликается на код. "
                                       "Проверьте подключение и что обмен идёт на странице генератора.");
        return s;
    }
    // The device's line: output = a * code + b.
    const long double a = (p[1].measured - p[0].measured) / (c1 - c0);
    const long double b = p[0].measured - a * c0;
    // The line is fitted on the unrounded raw codes: a gain that also made
    // up for the rounding of the two set values would be off everywhere else.
    std::array<long double, 2> x{}, t{};
    std::array<std::int16_t, 2> raw{};
    for (int i = 0; i < 2; ++i) {
        raw[i] = coding::RawCode(p[i].setValue, scale.fullScale);
        x[i] = p[i].setValue / scale.fullScale * coding::FullScaleCode;
        t[i] = (p[i].setValue - b) / a;
    }
    s.fit = FitCodes(x, t, sep);
    if (!s.fit.ok)
        return s;
    const long double perCode = scale.fullScale / coding::FullScaleCode;
    // The output goes through three roundings (the raw code, the codes K and
    // M0, the calibrated code) that can add up to more than a code, so a
    // neighbour of the rounded codes may serve better. Codes that suit the
    // two points best can be worse everywhere else: they are judged by the
    // worst error over the range on the measured line.
    const GeneratorSpan judged = JudgedSpan(a, b, perCode);
    const auto worstOver = [&](int k, int m0, long double bound) {
        long double w = 0;
        for (int raw = judged.first; raw <= judged.last && w < bound; ++raw) {
            const std::int16_t code = coding::CalibratedCode(std::int16_t(raw), std::int16_t(m0), std::int16_t(k));
            // The set value's own rounding to its raw code is the same for
            // every candidate: judged at the raw code's value.
            w = std::max(w, fabsl((a * code + b) / perCode - raw));
        }
        return w;
    };
    int bestK = s.fit.k, bestM0 = s.fit.m0;
    if (judged.first <= judged.last) {
        long double bestWorst = worstOver(bestK, bestM0, HUGE_VALL);
        for (int distance = 1; distance <= 3; ++distance) {
            for (int dk = -1; dk <= 1; ++dk) {
                for (int dm = -2; dm <= 2; ++dm) {
                    const int k = s.fit.k + dk, m0 = s.fit.m0 + dm;
                    if (std::abs(dk) + std::abs(dm) != distance || k < MinGainCode || k > MaxGainCode
                        || m0 < -32768 || m0 > 32767)
                        continue;
                    // Only a clear gain moves away from the rounded codes (and
                    // from the nearer neighbours): a tie keeps them.
                    const long double bound = bestWorst - SameErrorCodes;
                    const long double w = worstOver(k, m0, bound);
                    if (w < bound) {
                        bestWorst = w;
                        bestK = k;
                        bestM0 = m0;
                    }
                }
            }
        }
    }
    const auto errorsWith = [&](int k, int m0) {
        std::array<long double, 2> e{};
        for (int i = 0; i < 2; ++i) {
            const std::int16_t code = coding::CalibratedCode(raw[i], std::int16_t(m0), std::int16_t(k));
            e[i] = p[i].setValue - (a * code + b);
        }
        return e;
    };
    s.fit.k = std::int16_t(bestK);
    s.fit.m0 = std::int16_t(bestM0);
    s.error = errorsWith(bestK, bestM0);
    for (int i = 0; i < 2; ++i)
        s.errorCodes[i] = s.error[i] / perCode;
    return s;
}

bool WithinTolerance(long double error, long double tolerance)
{
    return fabsl(error) <= tolerance;
}

} // namespace calib
