/*
 * Keeps a fixed-size ring of the newest raw codes and derives the mean, sample deviation and
 * half-window drift from them, always reading oldest first through at(). Settle then checks the
 * operator-facing conditions in a fixed order and reports the first one not met.
 */
#include "calibration/ReadingStats.h"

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
    // The size is clamped, so 2 becomes 4 and 5000 becomes 1000; the codes are zeroed and the
    // count reset.
    m_codes.assign(std::size_t(std::clamp(window, MinWindow, MaxWindow)), 0);
    clear();
}

void ReadingStats::clear()
{
    m_next = 0;
    m_count = 0;
}

void ReadingStats::add(std::int16_t code)
{
    // m_next always points at the oldest slot once the ring is full, so the newest code overwrites
    // the oldest.
    m_codes[std::size_t(m_next)] = code;
    m_next = (m_next + 1) % window();
    m_count = std::min(m_count + 1, window());
}

std::int16_t ReadingStats::at(int i) const
{
    // Window 4 after six adds gives m_next 2 and count 4, so the oldest is slot (2 - 4 + 4) % 4 =
    // 2.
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
    // Divides by count - 1 (sample deviation), which is why fewer than two codes return 0.
    return sqrtl(squares / (m_count - 1));
}

long double ReadingStats::drift() const
{
    // Count 5 gives half 2: at(0) and at(1) against at(3) and at(4), and at(2) is left out. The
    // difference of the sums over half equals the difference of the means.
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

SettleState Settle(const ReadingStats &s, const SettleLimits &l, const SettleInputs &in, QChar sep)
{
    SettleState r;
    // Only the first unmet condition is reported: the deviation is tested before the drift, and
    // the window must be full before either.
    if (!in.receiving) {
        r.text = QStringLiteral("Приём выключен: включите «Принимать данные с БАВ».");
    } else if (!in.repliesArriving) {
        r.text = QStringLiteral("Ответы не приходят: включите непрерывный обмен или нажимайте «Передача».");
    } else if (!in.rangePending.isEmpty()) {
        r.text = in.rangePending;
    } else if (!s.full()) {
        r.text = QStringLiteral("Набираем отсчёты: %1 из %2.").arg(s.count()).arg(s.window());
    } else if (s.deviation() > l.maxDeviation) {
        r.text = QStringLiteral("СКО %1 кода больше допустимого %2: ждём успокоения.")
                     .arg(FormatFixed(s.deviation(), 1, sep), FormatFixed(l.maxDeviation, 1, sep));
    } else if (fabsl(s.drift()) > l.maxDrift) {
        r.text = QStringLiteral("Дрейф %1 кода за окно больше допустимого %2: ждём успокоения.")
                     .arg(FormatFixed(s.drift(), 1, sep), FormatFixed(l.maxDrift, 1, sep));
    } else {
        r.settled = true;
        r.text = TextSettled;
    }
    return r;
}

} // namespace calib
