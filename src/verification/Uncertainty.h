#pragma once
// The uncertainty of the error at one verification point, built as the GUM
// builds it: type A terms from the spread of the readings (standard
// deviation of the mean, n - 1 degrees of freedom), type B terms from the
// reference's certificate, the meter's stated accuracy and resolution and
// the device's code step (infinite degrees of freedom), combined as the root
// of the sum of squares, the effective degrees of freedom by
// Welch-Satterthwaite, and expanded with k = t(95.45 %, nu_eff). A term that
// cannot be evaluated leaves the budget incomplete: no U at all rather than
// a smaller one. Pure; long double.

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <cmath>
#include <optional>
#include <vector>

#include "instruments/InstrumentProfile.h"

namespace calib {

// The coverage probability of U: that of k = 2 for a normal distribution.
inline constexpr long double CoverageProbability = 0.9545L;

// The coverage factor for the effective degrees of freedom: Student's t for
// 95.45 % (two-sided; the chance beyond 2 sigma of a normal distribution),
// nu floored to a whole number first. Above 100 it is interpolated linearly
// in 1/nu between t(100) and 2, which never gives less than t itself.
// Infinite nu: 2. nu < 1 or not a number: not a number.
long double CoverageFactorFor(long double effectiveDof);

// The effective degrees of freedom of a combined uncertainty:
// u_c^4 / sum(u_i^4 / nu_i) over the terms; infinite when every term's nu
// is infinite (or every finite one is zero).
struct Contribution;
long double EffectiveDof(const std::vector<Contribution> &terms, long double combined);

enum class Distribution { Normal, Rectangular };

// Whether n readings of sample standard deviation s are enough for a
// point: the most reached; else at least the fewest, s / sqrt(n) within
// target, and the point's U with this term at n within `growth` times its U
// with the term at the most. U = k(nu_eff) · sqrt(other² + s²/n), `other`
// the standard uncertainty of the rest of the budget taken as type B, so
// that fewer readings and the larger k they bring cannot widen U unseen.
bool EnoughReadings(int n, long double s, int fewest, int most, long double target, long double other,
                    long double growth);

// k as printed: "2", "3,31" (two decimals unless exactly 2).
QString CoverageText(long double k, QChar decimalSeparator);

// "нормальное", "равномерное".
QString DistributionText(Distribution d);

inline const QString TermDeviceSpread = QStringLiteral("Разброс показаний ЗЛТ (тип A)");
inline const QString TermMeterSpread = QStringLiteral("Разброс показаний мультиметра (тип A)");
inline const QString TermMeterAccuracy = QStringLiteral("Погрешность мультиметра по паспорту (тип B)");
inline const QString TermMeterResolution = QStringLiteral("Разрешение мультиметра (тип B)");
inline const QString TermCodeStep = QStringLiteral("Шаг кода ЗЛТ (тип B)");
inline const QString TermReference = QStringLiteral("Неопределённость эталона по свидетельству (тип B)");

// One line of the budget. All values in the item's unit.
struct Contribution {
    QString name;
    Distribution distribution = Distribution::Normal;
    // Normal: the standard deviation of the readings, over `count` of them.
    // Rectangular: the half-width a of the interval.
    long double source = 0;
    int count = 0;
    long double standard = 0;   // u: s / sqrt(n), a / sqrt(3), or U / k of a certificate
    long double share = 0;      // u² / u_c², 0..1 (0 when u_c is 0)
    long double dof = INFINITY; // nu: n - 1 for type A, infinite for type B
};

// The reference's own calibration as its certificate states it: an
// expanded uncertainty of (percentOfReading % of the reading + absolute)
// with its coverage factor k, taken as normal with infinite nu.
struct ReferenceCertificate {
    long double percentOfReading = 0;
    long double absolute = 0;   // the meter's unit (volts, amperes)
    long double coverage = 2;
};

// What one point measured. The device's readings are in the item's unit
// (for a generator output, its set value: no spread, count 0). The meter's
// are in its own unit (volts, amperes); meterScale turns them into the
// item's (1000 when the item shows milliamperes).
struct UncertaintyInputs {
    long double deviceMean = 0;
    long double deviceDeviation = 0;   // sample standard deviation (n - 1)
    int deviceCount = 0;               // 0: the device has no readings (an output's set value)
    long double meterMean = 0;
    long double meterDeviation = 0;
    int meterCount = 0;
    long double meterScale = 1;
    // The meter's range used and its accuracy; none: not known, no term.
    std::optional<instruments::RangeSpec> meterRange;
    // One code of the device in the item's unit, with the gain of its codes
    // in force; 0: no term.
    long double codeStep = 0;
    // The reference's certificate; none: no term, said so among the omitted.
    std::optional<ReferenceCertificate> certificate;
};

struct Budget {
    std::vector<Contribution> contributions;
    QStringList omitted;          // terms left out as small or not given, and why (Russian)
    // Terms that belong in the budget but cannot be evaluated, and why
    // (Russian). Any: combined, coverage and expanded are not a number.
    QStringList missing;
    long double combined = 0;     // u_c
    long double effectiveDof = INFINITY;  // nu_eff
    long double coverage = 2;     // k = t(95.45 %, nu_eff)
    long double expanded = 0;     // U = k · u_c
    bool complete() const { return missing.isEmpty(); }
};

// The budget of one point:
//  - type A of the device and of the meter: u = s / sqrt(n), normal,
//    nu = n - 1; the meter with fewer than two readings, or the device with
//    one, has a spread that cannot be measured: missing (a device with no
//    readings, an output's set value, has no such term);
//  - the reference's certificate: u = U_cert / k_cert, normal; none given:
//    omitted, said so;
//  - the meter's stated accuracy: a = (percentOfReading · |reading| +
//    percentOfRange · range) / 100, u = a / sqrt(3); no range: missing;
//  - the meter's resolution, half a digit: a = resolution / 2, u = a / sqrt(3);
//  - the device's code step q: a = q / 2, u = a / sqrt(3);
//  - u_c = sqrt(sum of u²), nu_eff by Welch-Satterthwaite,
//    U = t(95.45 %, nu_eff) · u_c.
Budget UncertaintyBudget(const UncertaintyInputs &in);

// The budget as a table for showing: the header row, one row per term
// (name, distribution, what it came from, u, nu, share), then the combined
// and the expanded uncertainty with nu_eff and k, the terms that could not
// be evaluated and those left out, one line each.
struct BudgetTable {
    QStringList header;
    QList<QStringList> rows;
    QStringList footer;
};
BudgetTable BudgetTableOf(const Budget &budget, const QString &unit, QChar decimalSeparator);

// The table as plain text, columns padded with blanks.
QString BudgetText(const Budget &budget, const QString &unit, QChar decimalSeparator);

} // namespace calib
