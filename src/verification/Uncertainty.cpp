#include "verification/Uncertainty.h"

#include <algorithm>
#include <cmath>

#include "display/ReplyConversion.h"
#include "base/NumberFormat.h"

namespace calib {

namespace {

const long double Sqrt3 = sqrtl(3.0L);

// A spread of readings, or why it gives no term.
void AddSpread(Budget &b, const QString &name, long double deviation, int count, long double scale)
{
    if (count < 2) {
        b.omitted << QStringLiteral("%1: не учтён, меньше двух показаний (%2)").arg(name).arg(count);
        return;
    }
    const long double s = fabsl(deviation * scale);
    b.contributions.push_back({name, Distribution::Normal, s, count, s / sqrtl(count), 0});
}

void AddRectangular(Budget &b, const QString &name, long double halfWidth)
{
    b.contributions.push_back({name, Distribution::Rectangular, halfWidth, 0, halfWidth / Sqrt3, 0});
}

QString Value(long double v, QChar sep)
{
    return FloatToStr4(double(v), sep);
}

} // namespace

QString DistributionText(Distribution d)
{
    return d == Distribution::Normal ? QStringLiteral("нормальное") : QStringLiteral("равномерное");
}

Budget UncertaintyBudget(const UncertaintyInputs &in)
{
    Budget b;
    AddSpread(b, TermDeviceSpread, in.deviceDeviation, in.deviceCount, 1.0L);
    AddSpread(b, TermMeterSpread, in.meterDeviation, in.meterCount, in.meterScale);
    const long double scale = fabsl(in.meterScale);
    if (in.meterRange) {
        const instruments::RangeSpec &r = *in.meterRange;
        const long double a = (static_cast<long double>(r.percentOfReading) * fabsl(in.meterMean)
                               + static_cast<long double>(r.percentOfRange) * fabsl(static_cast<long double>(r.range)))
                            / 100.0L;
        AddRectangular(b, TermMeterAccuracy, a * scale);
        if (r.resolution > 0)
            AddRectangular(b, TermMeterResolution, static_cast<long double>(r.resolution) / 2.0L * scale);
        else
            b.omitted << QStringLiteral("%1: не учтено, разрешение в профиле не указано").arg(TermMeterResolution);
    } else {
        b.omitted << QStringLiteral("%1: не учтена, для диапазона нет данных в профиле прибора").arg(TermMeterAccuracy);
    }
    if (in.codeStep > 0)
        AddRectangular(b, TermCodeStep, in.codeStep / 2.0L);

    long double variance = 0;
    for (const Contribution &c : b.contributions)
        variance += c.standard * c.standard;
    b.combined = sqrtl(variance);
    b.expanded = b.coverage * b.combined;
    if (variance > 0)
        for (Contribution &c : b.contributions)
            c.share = c.standard * c.standard / variance;
    return b;
}

BudgetTable BudgetTableOf(const Budget &b, const QString &unit, QChar sep)
{
    BudgetTable t;
    t.header = {QStringLiteral("Составляющая"), QStringLiteral("Распределение"), QStringLiteral("Исходная величина"),
                QStringLiteral("u, %1").arg(unit), QStringLiteral("Доля")};
    for (const Contribution &c : b.contributions) {
        const QString source = c.distribution == Distribution::Normal
            ? QStringLiteral("s = %1 %2, n = %3").arg(Value(c.source, sep), unit).arg(c.count)
            : QStringLiteral("a = %1 %2").arg(Value(c.source, sep), unit);
        t.rows << QStringList{c.name, DistributionText(c.distribution), source, Value(c.standard, sep),
                              FormatFixed(c.share * 100.0L, 1, sep) + QStringLiteral(" %")};
    }
    t.footer << QStringLiteral("Суммарная стандартная неопределённость u_c = %1 %2").arg(Value(b.combined, sep), unit)
             << QStringLiteral("Расширенная неопределённость U = k · u_c = %1 %2 (k = %3)")
                    .arg(Value(b.expanded, sep), unit, FormatGeneral15(b.coverage, sep));
    t.footer << b.omitted;
    return t;
}

QString BudgetText(const Budget &b, const QString &unit, QChar sep)
{
    const BudgetTable t = BudgetTableOf(b, unit, sep);
    QList<QStringList> lines = t.rows;
    lines.prepend(t.header);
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
