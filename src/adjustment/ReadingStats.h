#pragma once
// The settled reading of one analog channel: the last N raw codes, their
// mean and standard deviation, the drift between the older and the newer
// half, and whether a point may be taken now or what it still waits for.
// Pure: the windows feed one code per accepted reply.

#include <QChar>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace calib {

// A reading taken longer ago than this means the replies have stopped.
inline constexpr std::uint32_t StaleMs = 1000;

struct SettleLimits {
    int window = 32;                // codes averaged (MinWindow..MaxWindow)
    long double maxDeviation = 4;   // standard deviation, codes
    long double maxDrift = 2;       // newer half's mean less the older half's, codes
    // Fewer codes than the window will do once this says so of their count
    // and sample standard deviation; none: the window must be full.
    std::function<bool(int count, long double deviation)> enough;
};

// Noise alone moves the halves' means apart too: with white noise of 4 codes
// in a window of 32 the difference exceeds 2 codes in one window of six. A
// drift counts only when it is over the operator's limit and the noise
// measured in the window would make one as large by chance in no more than
// one window of 1 / DriftChance (two-sided).
inline constexpr long double DriftChance = 0.001L;

// Student's t with `degrees` degrees of freedom (>= 1): the t that |T|
// exceeds with probability `chance` (0 < chance < 1).
long double StudentCritical(int degrees, long double chance);

// Whether a drift is over the operator's limit and beyond `critical`
// standard errors (both strictly). A zero error (no spread within the
// halves) leaves the limit alone to decide.
bool DriftBeyond(long double drift, long double standardError, long double critical, long double limit);
inline constexpr int MinWindow = 4;
inline constexpr int MaxWindow = 1000;

class ReadingStats {
public:
    explicit ReadingStats(int window = SettleLimits{}.window);

    // A new size empties the window.
    void setWindow(int window);
    int window() const { return int(m_codes.size()); }

    void add(std::int16_t code);
    void clear();

    int count() const { return m_count; }
    bool full() const { return m_count == window(); }
    // Of the codes held; 0 when there are none.
    long double mean() const;
    // Sample standard deviation (n - 1); 0 for fewer than two codes.
    long double deviation() const;
    // Mean of the newer half less the mean of the older half (the middle
    // code of an odd count in neither); 0 for fewer than two codes.
    long double drift() const;
    // The standard error of drift(), from the spread of the codes about the
    // line with a step between the halves that fits them best, so that the
    // drift itself does not widen it; 0 for fewer than four codes.
    long double driftError() const;
    // Its degrees of freedom: the count less three.
    int driftDegrees() const;
    // StudentCritical(driftDegrees(), DriftChance) of a full window (made
    // once per window size).
    long double driftCritical() const { return m_driftCritical; }

private:
    // The i-th code held, oldest first.
    std::int16_t at(int i) const;

    std::vector<std::int16_t> m_codes;   // ring of window() entries
    long double m_driftCritical = 0;
    int m_next = 0;
    int m_count = 0;
};

// What the window knows besides the codes.
struct SettleInputs {
    bool receiving = true;        // "Принимать данные с БАВ" is on
    bool repliesArriving = true;  // a reply came within StaleMs
    QString rangePending;         // why the channel's range is not in force, or empty
};

struct SettleState {
    bool settled = false;
    QString text;                 // "Установилось", or what it waits for
};

inline const QString TextSettled = QStringLiteral("Установилось");

SettleState Settle(const ReadingStats &stats, const SettleLimits &limits, const SettleInputs &in,
                   QChar decimalSeparator);

} // namespace calib
