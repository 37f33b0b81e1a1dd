#pragma once
// The settled reading of one analog channel: the last N raw codes, their
// mean and standard deviation, the drift between the older and the newer
// half, and whether a point may be taken now or what it still waits for.
// Pure: the windows feed one code per accepted reply.

#include <QChar>
#include <QString>
#include <cstdint>
#include <vector>

namespace calib {

// A reading taken longer ago than this means the replies have stopped.
inline constexpr std::uint32_t StaleMs = 1000;

struct SettleLimits {
    int window = 32;                // codes averaged (MinWindow..MaxWindow)
    long double maxDeviation = 4;   // standard deviation, codes
    long double maxDrift = 2;       // newer half's mean less the older half's, codes
};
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

private:
    // The i-th code held, oldest first.
    std::int16_t at(int i) const;

    std::vector<std::int16_t> m_codes;   // ring of window() entries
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
