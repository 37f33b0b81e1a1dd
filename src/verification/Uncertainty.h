#pragma once
// The uncertainty of the error at one verification point, built as the GUM
// builds it: type A terms from the spread of the readings (standard
// deviation of the mean), type B terms from the meter's stated accuracy and
// resolution and from the device's code step (rectangular), combined as
// the root of the sum of squares and expanded with k = 2. Pure; long double.

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "instruments/InstrumentProfile.h"

namespace calib {

// About 95 % coverage for a normal combined distribution.
inline constexpr long double CoverageFactor = 2.0L;

enum class Distribution { Normal, Rectangular };

// "нормальное", "равномерное".
QString DistributionText(Distribution d);

inline const QString TermDeviceSpread = QStringLiteral("Разброс показаний ЗЛТ (тип A)");
inline const QString TermMeterSpread = QStringLiteral("Разброс показаний мультиметра (тип A)");
inline const QString TermMeterAccuracy = QStringLiteral("Погрешность мультиметра по паспорту (тип B)");
inline const QString TermMeterResolution = QStringLiteral("Разрешение мультиметра (тип B)");
inline const QString TermCodeStep = QStringLiteral("Шаг кода ЗЛТ (тип B)");

// One line of the budget. All values in the item's unit.
struct Contribution {
    QString name;
    Distribution distribution = Distribution::Normal;
    // Normal: the standard deviation of the readings, over `count` of them.
    // Rectangular: the half-width a of the interval.
    long double source = 0;
    int count = 0;
    long double standard = 0;   // u: s / sqrt(n), or a / sqrt(3)
    long double share = 0;      // u² / u_c², 0..1 (0 when u_c is 0)
};

// What one point measured. The device's readings are in the item's unit
// (for a generator output, its set value: no spread, count 0). The meter's
// are in its own unit (volts, amperes); meterScale turns them into the
// item's (1000 when the item shows milliamperes).
struct UncertaintyInputs {
    long double deviceMean = 0;
    long double deviceDeviation = 0;   // sample standard deviation (n - 1)
    int deviceCount = 0;
    long double meterMean = 0;
    long double meterDeviation = 0;
    int meterCount = 0;
    long double meterScale = 1;
    // The meter's range used and its accuracy; none: not known, no term.
    std::optional<instruments::RangeSpec> meterRange;
    // One code of the device in the item's unit; 0: no term.
    long double codeStep = 0;
};

struct Budget {
    std::vector<Contribution> contributions;
    QStringList omitted;          // terms left out, and why (Russian)
    long double combined = 0;     // u_c
    long double coverage = CoverageFactor;
    long double expanded = 0;     // U = k · u_c
};

// The budget of one point:
//  - type A of the device and of the meter: u = s / sqrt(n), normal; with
//    fewer than two readings there is no spread to measure and no term;
//  - the meter's stated accuracy: a = (percentOfReading · |reading| +
//    percentOfRange · range) / 100, u = a / sqrt(3);
//  - the meter's resolution, half a digit: a = resolution / 2, u = a / sqrt(3);
//  - the device's code step q: a = q / 2, u = a / sqrt(3);
//  - u_c = sqrt(sum of u²), U = 2 · u_c.
Budget UncertaintyBudget(const UncertaintyInputs &in);

// The budget as a table for showing: the header row, one row per term
// (name, distribution, what it came from, u, share), then the combined and
// the expanded uncertainty and the terms left out, one line each.
struct BudgetTable {
    QStringList header;
    QList<QStringList> rows;
    QStringList footer;
};
BudgetTable BudgetTableOf(const Budget &budget, const QString &unit, QChar decimalSeparator);

// The table as plain text, columns padded with blanks.
QString BudgetText(const Budget &budget, const QString &unit, QChar decimalSeparator);

} // namespace calib
