/*
 * Builds the uncertainty budget of one verification point and renders it as a table or as plain
 * text. UncertaintyBudget adds one Contribution per term it can evaluate, through AddSpread and
 * AddRectangular. Terms it cannot evaluate go to missing, and terms it leaves out go to omitted.
 * It then sets every share and, only when nothing is missing, fills the combined value, nu_eff, k
 * and U. CoverageFactorFor and EffectiveDof supply k and nu_eff, and EnoughReadings reuses them to
 * judge a reading count. BudgetTableOf formats a finished Budget, and BudgetText lays that table
 * out as padded columns.
 */
#include "verification/Uncertainty.h"

#include <algorithm>
#include <cmath>

#include "adjustment/ReadingStats.h"
#include "display/ReplyConversion.h"
#include "base/NumberFormat.h"

namespace calib {

namespace {

// Divides each rectangular half-width into its standard uncertainty, for example a = 0.003 gives u
// ≈ 0.00173.
const long double Sqrt3 = sqrtl(3.0L);

// The chance beyond k = 2 of a normal distribution, 1 - erf(sqrt(2)): so
// that t tends to 2 as nu grows.
constexpr long double BeyondTwoSigma = 0.045500263896358414L;
// Above this, t is interpolated in 1/nu towards 2 rather than summed.
constexpr int SummedDof = 100;

// A spread of readings: a term with nu = n - 1, or why it cannot be one.
void AddSpread(Budget &b, const QString &name, long double deviation, int count, long double scale)
{
    // One reading has no sample deviation and would give n - 1 = 0 degrees of freedom, so the term
    // becomes missing, which later leaves the whole budget incomplete.
    if (count < 2) {
        b.missing << QStringLiteral("%1: не оценить по %2 показ.; нужно не меньше двух").arg(name).arg(count);
        return;
    }
    // The magnitude keeps the spread non-negative under a negative scale; s = 0.002 V, scale 1000,
    // n = 4 gives source 2, standard 1, nu 3.
    const long double s = fabsl(deviation * scale);
    b.contributions.push_back({name, Distribution::Normal, s, count, s / sqrtl(count), 0, static_cast<long double>(count - 1)});
}

void AddRectangular(Budget &b, const QString &name, long double halfWidth)
{
    // Type B: count stays 0 and nu is infinite, so the term adds nothing to the sum in
    // EffectiveDof.
    b.contributions.push_back({name, Distribution::Rectangular, halfWidth, 0, halfWidth / Sqrt3, 0, INFINITY});
}

QString DofText(long double dof)
{
    // Finite nu is floored the way CoverageFactorFor floors it, so a Welch-Satterthwaite 7.8
    // prints as 7.
    return std::isinf(dof) ? QStringLiteral("∞") : QString::number(double(floorl(dof)), 'f', 0);
}

QString Value(long double v, QChar sep)
{
    return FloatToStr4(double(v), sep);
}

} // namespace

QString CoverageText(long double k, QChar sep)
{
    // Only exactly 2, the infinite-nu factor, prints without decimals; any Student factor keeps
    // two.
    return FormatFixed(k, k == 2.0L ? 0 : 2, sep);
}

QString DistributionText(Distribution d)
{
    return d == Distribution::Normal ? QStringLiteral("нормальное") : QStringLiteral("равномерное");
}

long double CoverageFactorFor(long double dof)
{
    // Only positive infinity maps to 2; negative infinity fails the next test and gives NaN.
    if (std::isinf(dof) && dof > 0)
        return 2.0L;
    // The negated comparison also rejects NaN, which a plain dof < 1 test would let through.
    if (!(dof >= 1))
        return NAN;
    const long double nu = floorl(dof);
    if (nu <= SummedDof)
        return StudentCritical(int(nu), BeyondTwoSigma);
    // Linear in 1/nu between t(100) and 2 at infinity: never below t itself.
    static const long double t100 = StudentCritical(SummedDof, BeyondTwoSigma);
    // For nu = 200 this gives 2 + (t100 - 2) · 100 / 200, halfway between t(100) and 2.
    return 2.0L + (t100 - 2.0L) * SummedDof / nu;
}

bool EnoughReadings(int n, long double s, int fewest, int most, long double target, long double other,
                    long double growth)
{
    // Reaching the most readings is enough whatever the spread.
    if (n >= most)
        return true;
    // The negated comparison also refuses a NaN s, and fewer than two readings never count.
    if (n < std::max(2, fewest) || !(s / sqrtl(n) <= target))
        return false;
    // U at count readings, with `other` treated as one infinite-nu term, so Welch-Satterthwaite
    // reduces to c2² / (a2² / (count - 1)).
    const auto expanded = [&](int count) {
        const long double a2 = s * s / count, c2 = other * other + a2;
        const long double dof = a2 > 0 ? c2 * c2 / (a2 * a2 / (count - 1)) : INFINITY;
        return CoverageFactorFor(dof) * sqrtl(c2);
    };
    // With growth 1.1, n is accepted only while U(n) stays within 10 % above U at the most
    // readings; max(2, most) keeps count - 1 positive.
    return expanded(n) <= growth * expanded(std::max(2, most));
}

long double EffectiveDof(const std::vector<Contribution> &terms, long double combined)
{
    // Only terms with finite nu and nonzero u enter the denominator u_i⁴ / nu_i.
    long double sum = 0;
    for (const Contribution &c : terms)
        if (std::isfinite(c.dof) && c.standard != 0)
            sum += c.standard * c.standard * c.standard * c.standard / c.dof;
    // With no such term, or a NaN sum, nu_eff is infinite and CoverageFactorFor then gives k = 2.
    if (!(sum > 0))
        return INFINITY;
    const long double u2 = combined * combined;
    return u2 * u2 / sum;
}

Budget UncertaintyBudget(const UncertaintyInputs &in)
{
    Budget b;
    // A device without readings (an output gives its set value) has no spread.
    if (in.deviceCount != 0)
        AddSpread(b, TermDeviceSpread, in.deviceDeviation, in.deviceCount, 1.0L);
    // The meter's spread is always evaluated, so fewer than two meter readings always leaves the
    // budget incomplete.
    AddSpread(b, TermMeterSpread, in.meterDeviation, in.meterCount, in.meterScale);
    // Converts every type B half-width on the meter side from the meter's unit into the item's.
    const long double scale = fabsl(in.meterScale);
    if (in.certificate) {
        const ReferenceCertificate &c = *in.certificate;
        // For example, 0.01 % of 5 V plus 0.0001 V is 0.0006 V, times scale 1000 gives 0.6, and
        // with k = 2 that gives u = 0.3.
        const long double expanded = (c.percentOfReading * fabsl(in.meterMean) / 100.0L + c.absolute) * scale;
        // A k that is not positive, or a U that is negative or NaN, cannot yield a standard
        // uncertainty, so the term is recorded as missing.
        if (c.coverage > 0 && expanded >= 0) {
            Contribution t{TermReference, Distribution::Normal, expanded, 0, expanded / c.coverage, 0, INFINITY};
            b.contributions.push_back(t);
        } else {
            b.missing << QStringLiteral("%1: неопределённость или k в свидетельстве не заданы").arg(TermReference);
        }
    } else {
        b.omitted << QStringLiteral("%1: не учтена, свидетельство эталона не задано").arg(TermReference);
    }
    if (in.meterRange) {
        const instruments::RangeSpec &r = *in.meterRange;
        // For example, 0.02 % of a 1 V reading plus 0.01 % of a 10 V range gives (0.02 + 0.1) /
        // 100 = 0.0012 V before scaling.
        const long double a = (static_cast<long double>(r.percentOfReading) * fabsl(in.meterMean)
                               + static_cast<long double>(r.percentOfRange) * fabsl(static_cast<long double>(r.range)))
                            / 100.0L;
        AddRectangular(b, TermMeterAccuracy, a * scale);
        if (r.resolution > 0)
            AddRectangular(b, TermMeterResolution, static_cast<long double>(r.resolution) / 2.0L * scale);
        else
            b.omitted << QStringLiteral("%1: не учтено, разрешение в профиле не указано").arg(TermMeterResolution);
    } else {
        b.missing << QStringLiteral("%1: для диапазона мультиметра нет данных о точности в профиле прибора")
                         .arg(TermMeterAccuracy);
    }
    // The code step is already in the item's unit, so it is not scaled; half a step bounds the
    // rounding.
    if (in.codeStep > 0)
        AddRectangular(b, TermCodeStep, in.codeStep / 2.0L);

    // Shares are filled even for an incomplete budget, so the table still shows each evaluated
    // term's weight; with all u zero they stay 0.
    long double variance = 0;
    for (const Contribution &c : b.contributions)
        variance += c.standard * c.standard;
    if (variance > 0)
        for (Contribution &c : b.contributions)
            c.share = c.standard * c.standard / variance;
    // The NaN values leave U undefined, and Decide's guarded rule turns a NaN U into Undetermined.
    if (!b.complete()) {
        b.combined = b.effectiveDof = b.coverage = b.expanded = NAN;
        return b;
    }
    // The order matters: nu_eff needs u_c, k needs nu_eff, and U needs both k and u_c.
    b.combined = sqrtl(variance);
    b.effectiveDof = EffectiveDof(b.contributions, b.combined);
    b.coverage = CoverageFactorFor(b.effectiveDof);
    b.expanded = b.coverage * b.combined;
    return b;
}

BudgetTable BudgetTableOf(const Budget &b, const QString &unit, QChar sep)
{
    BudgetTable t;
    t.header = {QStringLiteral("Составляющая"), QStringLiteral("Распределение"), QStringLiteral("Исходная величина"),
                QStringLiteral("u, %1").arg(unit), QStringLiteral("ν"), QStringLiteral("Доля")};
    for (const Contribution &c : b.contributions) {
        // A normal term shows its sample deviation and count, a rectangular one its half-width a.
        const QString source = c.distribution == Distribution::Normal
            ? QStringLiteral("s = %1 %2, n = %3").arg(Value(c.source, sep), unit).arg(c.count)
            : QStringLiteral("a = %1 %2").arg(Value(c.source, sep), unit);
        t.rows << QStringList{c.name, DistributionText(c.distribution), source, Value(c.standard, sep),
                              DofText(c.dof), FormatFixed(c.share * 100.0L, 1, sep) + QStringLiteral(" %")};
    }
    // The totals are printed only when the budget is complete, otherwise the reasons why U is
    // undefined; omitted terms are appended in both cases.
    if (b.complete()) {
        t.footer << QStringLiteral("Суммарная стандартная неопределённость u_c = %1 %2").arg(Value(b.combined, sep), unit)
                 << QStringLiteral("Эффективное число степеней свободы ν_eff = %1").arg(DofText(b.effectiveDof))
                 << QStringLiteral("Расширенная неопределённость U = k · u_c = %1 %2 (k = %3, %4 %)")
                        .arg(Value(b.expanded, sep), unit, CoverageText(b.coverage, sep),
                             FormatGeneral15(CoverageProbability * 100.0L, sep));
    } else {
        t.footer << QStringLiteral("Расширенная неопределённость не определена: не оценены составляющие");
        t.footer << b.missing;
    }
    t.footer << b.omitted;
    return t;
}

QString BudgetText(const Budget &b, const QString &unit, QChar sep)
{
    const BudgetTable t = BudgetTableOf(b, unit, sep);
    QList<QStringList> lines = t.rows;
    lines.prepend(t.header);
    // Widths come from the widest cell of each column, header included; the last cell is left
    // unpadded, so lines carry no trailing blanks.
    QList<int> width(t.header.size(), 0);
    for (const QStringList &l : lines)
        for (int i = 0; i < l.size(); ++i)
            width[i] = std::max(width[i], int(l[i].size()));
    QStringList out;
    for (const QStringList &l : lines) {
        QStringList cells;
        for (int i = 0; i < l.size(); ++i)
            cells << (i + 1 < l.size() ? l[i].leftJustified(width[i]) : l[i]);
        out << cells.join(QStringLiteral("  "));
    }
    out << t.footer;
    return out.join(u'\n');
}

} // namespace calib
