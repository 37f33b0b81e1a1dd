/*
 * Keeps the last window() raw codes of one channel in a ring and derives from them the mean, the
 * sample deviation, the drift between the older and newer halves, and that drift's standard error.
 * The error comes from a least-squares fit of level, slope and step. setWindow sizes the ring,
 * caches the Student critical value for a full window and empties it. add overwrites the oldest
 * slot, and at() reads the codes oldest first from m_next and m_count. Settle checks its
 * conditions in a fixed order and reports the first one unmet, or settled.
 */
#include "adjustment/ReadingStats.h"

#include <algorithm>
#include <cmath>

#include "display/ReplyConversion.h"

namespace calib {

ReadingStats::ReadingStats(int window)
{
    setWindow(window);
}

void ReadingStats::setWindow(int window)
{
    // The size is clamped, so a window of 2 holds 4 codes and 5000 holds 1000.
    m_codes.assign(std::size_t(std::clamp(window, MinWindow, MaxWindow)), 0);
    // The critical value is made for a full window's degrees (window() - 3) and is used unchanged
    // while the window is only partly filled.
    m_driftCritical = StudentCritical(this->window() - 3, DriftChance);
    // Only the indices are reset; the stale codes stay in the vector, but at() never reaches them
    // while m_count is 0.
    clear();
}

void ReadingStats::clear()
{
    m_next = 0;
    m_count = 0;
}

void ReadingStats::add(std::int16_t code)
{
    m_codes[std::size_t(m_next)] = code;
    // With a window of 4, the fourth add wraps m_next to 0, so the fifth overwrites slot 0, which
    // holds the oldest code.
    m_next = (m_next + 1) % window();
    m_count = std::min(m_count + 1, window());
}

std::int16_t ReadingStats::at(int i) const
{
    // Adding window() keeps the left side non-negative before the %. For example, m_next 1 and
    // count 4 in a window of 4 give (1 - 4 + 4) % 4 = 1.
    const int oldest = (m_next - m_count + window()) % window();
    return m_codes[std::size_t((oldest + i) % window())];
}

long double ReadingStats::mean() const
{
    if (m_count == 0)
        return 0;
    std::int64_t sum = 0;   // exact: at most 1000 codes of 16 bits
    for (int i = 0; i < m_count; ++i)
        sum += at(i);
    return static_cast<long double>(sum) / m_count;
}

long double ReadingStats::deviation() const
{
    if (m_count < 2)
        return 0;
    const long double m = mean();
    long double squares = 0;
    for (int i = 0; i < m_count; ++i) {
        const long double d = at(i) - m;
        squares += d * d;
    }
    // Divides by n - 1 for the sample deviation, which is why fewer than two codes return 0 above.
    return sqrtl(squares / (m_count - 1));
}

long double ReadingStats::drift() const
{
    // With a count of 5, half is 2: the older half is at(0) and at(1), the newer half is at(3) and
    // at(4), and at(2) is in neither. The sum difference divided by half equals the difference of
    // the half means.
    const int half = m_count / 2;
    if (half == 0)
        return 0;
    std::int64_t older = 0, newer = 0;
    for (int i = 0; i < half; ++i) {
        older += at(i);
        newer += at(m_count - half + i);
    }
    return static_cast<long double>(newer - older) / half;
}

long double ReadingStats::driftError() const
{
    const int n = m_count, half = n / 2;
    // A count below 4 leaves no degrees of freedom after the three fitted numbers.
    if (driftDegrees() < 1)
        return 0;
    // The spread left about a line with a step between the halves: neither
    // a steady slope nor a jump of the input widens it, and with white noise
    // it is independent of drift(), so drift() / driftError() follows
    // Student's t with driftDegrees().
    const long double mean = this->mean();
    // Centring i makes u sum to zero, as v and x do, so the level drops out and only a 2x2 system
    // in slope and step remains.
    const long double centre = (n - 1) / 2.0L;
    long double sxx = 0, suu = 0, svv = 0, suv = 0, sux = 0, svx = 0;
    for (int i = 0; i < n; ++i) {
        const long double x = at(i) - mean;
        const long double u = i - centre;
        const long double v = i < half ? -1.0L : i >= n - half ? 1.0L : 0.0L;   // sums to 0
        sxx += x * x;
        suu += u * u;
        svv += v * v;
        suv += u * v;
        sux += u * x;
        svx += v * x;
    }
    // det and explained are the two-regressor least-squares solution: explained is the part of sxx
    // taken up by the fitted slope and step.
    const long double det = suu * svv - suv * suv;
    const long double explained = (svv * sux * sux - 2 * suv * sux * svx + suu * svx * svx) / det;
    // The clamp keeps rounding from making the leftover variance negative when the fit is nearly
    // exact.
    const long double residual = std::max(0.0L, sxx - explained) / driftDegrees();
    // drift() weighs each half's codes by 1/half.
    return sqrtl(residual * 2.0L / half);
}

int ReadingStats::driftDegrees() const
{
    // The codes less the three numbers of the line: level, slope, step.
    return std::max(0, m_count - 3);
}

namespace {

// P(|T| <= t) for Student's t with n degrees of freedom, through
// theta = atan(t / sqrt(n)): the finite sums that whole n allows.
long double StudentWithin(long double theta, int n)
{
    // c and s come from theta = atan(t / sqrt(n)); both closed forms below are finite series in
    // cos^2 theta.
    const long double c = cosl(theta), s = sinl(theta), c2 = c * c;
    // For even n, the result is sin theta times a series. With n = 2 the series is just 1, which
    // gives sin theta = t / sqrt(2 + t^2).
    if (n % 2 == 0) {
        long double term = 1, sum = 1;
        for (int j = 1; j <= (n - 2) / 2; ++j) {
            term *= c2 * (2 * j - 1) / (2 * j);
            sum += term;
        }
        return s * sum;
    }
    // For odd n = 1, sum stays 0 and the result is 2 theta / pi, which is the Cauchy case.
    long double sum = 0;
    if (n > 1) {
        long double term = c;
        sum = c;
        for (int j = 1; j <= (n - 3) / 2; ++j) {
            term *= c2 * (2 * j) / (2 * j + 1);
            sum += term;
        }
    }
    // The constant is pi, so the factor is 2 / pi.
    return 2.0L / 3.14159265358979323846264338327950288L * (theta + s * sum);
}

} // namespace

long double StudentCritical(int degrees, long double chance)
{
    // With no degrees of freedom, no finite t is critical, so infinity is returned.
    if (degrees < 1)
        return HUGE_VALL;
    // P(|T| <= t) grows with theta from 0 to 1 over 0..pi/2: halve the interval.
    long double lo = 0, hi = 1.57079632679489661923132169163975144L;
    // Eighty halvings shrink the pi / 2 interval below what long double resolves there.
    for (int i = 0; i < 80; ++i) {
        const long double mid = (lo + hi) / 2;
        // A tail probability still above chance means theta is too small, so the lower bound moves
        // up.
        if (1.0L - StudentWithin(mid, degrees) > chance)
            lo = mid;
        else
            hi = mid;
    }
    // This inverts theta = atan(t / sqrt(n)) at the midpoint of the final interval.
    return sqrtl(static_cast<long double>(degrees)) * tanl((lo + hi) / 2);
}

bool DriftBeyond(long double drift, long double standardError, long double critical, long double limit)
{
    // With a zero standard error and a finite critical value, the second test reduces to |drift| >
    // 0.
    return fabsl(drift) > limit && fabsl(drift) > critical * standardError;
}

SettleState Settle(const ReadingStats &s, const SettleLimits &l, const SettleInputs &in, QChar sep)
{
    // The checks run in order, and only the first unmet condition's text is reported.
    SettleState r;
    if (!in.receiving) {
        r.text = QStringLiteral("Приём выключен: включите «Принимать данные с БАВ».");
    } else if (!in.repliesArriving) {
        r.text = QStringLiteral("Ответы не приходят: включите непрерывный обмен или нажимайте «Передача».");
    } else if (!in.rangePending.isEmpty()) {
        r.text = in.rangePending;
    } else if (!s.full() && !(l.enough && s.count() >= MinWindow && l.enough(s.count(), s.deviation()))) {
        r.text = QStringLiteral("Набираем отсчёты: %1 из %2.").arg(s.count()).arg(s.window());
    } else if (s.deviation() > l.maxDeviation) {
        r.text = QStringLiteral("СКО %1 кода больше допустимого %2: ждём успокоения.")
                     .arg(FormatFixed(s.deviation(), 1, sep), FormatFixed(l.maxDeviation, 1, sep));
    } else if (DriftBeyond(s.drift(), s.driftError(), s.driftCritical(), l.maxDrift)) {
        r.text = QStringLiteral("Дрейф %1 кода за окно больше допустимого %2: ждём успокоения.")
                     .arg(FormatFixed(s.drift(), 1, sep), FormatFixed(l.maxDrift, 1, sep));
    } else {
        r.settled = true;
        r.text = TextSettled;
    }
    return r;
}

} // namespace calib
