#pragma once
// The verdict on a verification point or an item against its tolerance,
// and the words the windows, the record and the protocol print for it.

#include <QString>

namespace calib {

enum class Verdict { Pass, Fail, Undetermined };

// A point: "в допуске", "вне допуска", "не определено".
inline QString PointVerdictText(Verdict v)
{
    switch (v) {
    case Verdict::Pass: return QStringLiteral("в допуске");
    case Verdict::Fail: return QStringLiteral("вне допуска");
    default: return QStringLiteral("не определено");
    }
}

// An item: "годен", "не годен", "не определено".
inline QString ItemVerdictText(Verdict v)
{
    switch (v) {
    case Verdict::Pass: return QStringLiteral("годен");
    case Verdict::Fail: return QStringLiteral("не годен");
    default: return QStringLiteral("не определено");
    }
}

// An item's verdict from its points: any point out fails it; else any
// undetermined point leaves it undetermined.
template <class Range>
Verdict ItemVerdict(const Range &pointVerdicts)
{
    Verdict v = Verdict::Pass;
    for (Verdict p : pointVerdicts) {
        if (p == Verdict::Fail)
            return Verdict::Fail;
        if (p == Verdict::Undetermined)
            v = Verdict::Undetermined;
    }
    return v;
}

} // namespace calib
