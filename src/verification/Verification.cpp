/*
 * Free functions for verification points, tolerances and decision rules. ParseVerificationPoints
 * and VerificationPointsText convert between the operator's percent list and shares of full scale.
 * ToleranceAt, ToleranceRefusal and ToleranceText evaluate, check and print a Tolerance. Decide
 * applies a rule to an error, a tolerance and U. Judge wraps Decide with a Budget: an incomplete
 * budget returns before the rule is applied, otherwise the verdict, U/T and any note are filled
 * in.
 */
#include "verification/Verification.h"

#include <QStringList>
#include <cmath>

#include "adjustment/CalibrationMath.h"
#include "base/NumberFormat.h"
#include "display/ReplyConversion.h"

namespace calib {

namespace {

void Refuse(QString *refusal, const QString &why)
{
    // A null refusal pointer simply drops the reason.
    if (refusal)
        *refusal = why;
}

} // namespace

std::vector<long double> DefaultVerificationPoints()
{
    return {-0.9L, -0.5L, 0.0L, 0.5L, 0.9L};
}

std::optional<std::vector<long double>> ParseVerificationPoints(const QString &text, QChar sep, QString *refusal)
{
    // Blank text is refused here, before splitting, which would otherwise report it as one empty
    // entry.
    if (text.trimmed().isEmpty()) {
        Refuse(refusal, QStringLiteral("Список точек пуст: введите точки в процентах шкалы через «;», "
                                       "например «-90; -50; 0; 50; 90»."));
        return std::nullopt;
    }
    std::vector<long double> shares;
    for (QString entry : text.split(u';')) {
        entry = entry.trimmed();
        // A trailing '%' is dropped and the blanks trimmed again, so "50 %" and "50%" read alike.
        if (entry.endsWith(u'%'))
            entry = entry.chopped(1).trimmed();
        if (entry.isEmpty()) {
            Refuse(refusal, QStringLiteral("Пустая точка в списке «%1»: между «;» должно стоять число.").arg(text));
            return std::nullopt;
        }
        const std::optional<long double> percent = ParseFloatEitherSeparator(entry, sep);
        if (!percent) {
            Refuse(refusal, QStringLiteral("«%1» — не число: точки вводятся в процентах шкалы через «;».").arg(entry));
            return std::nullopt;
        }
        // The negated comparison also refuses a NaN result, and infinities exceed 100.
        if (!(fabsl(*percent) <= 100.0L)) {
            Refuse(refusal, QStringLiteral("Точка %1 % вне шкалы: допустимо от -100 до 100 %.").arg(entry));
            return std::nullopt;
        }
        // Percent to a share: 90 / 100 is the same long double as 0.9L.
        const long double share = *percent / 100.0L;
        // Points are compared as parsed shares, so two entries that parse to the same number are
        // refused.
        for (long double s : shares) {
            if (s == share) {
                Refuse(refusal, QStringLiteral("Точка %1 % указана дважды.").arg(entry));
                return std::nullopt;
            }
        }
        shares.push_back(share);
    }
    return shares;
}

QString VerificationPointsText(const std::vector<long double> &shares, QChar sep)
{
    QStringList parts;
    for (long double s : shares)
        parts << FormatGeneral15(s * 100.0L, sep);
    return parts.join(QStringLiteral("; "));
}

long double PercentOfFullScale(long double error, long double fullScale)
{
    // Only the full scale's magnitude is used, so the error keeps its sign: -0.002 over a full
    // scale of -10 gives -0.02 %.
    return error / fabsl(fullScale) * 100.0L;
}

long double ToleranceAt(const Tolerance &t, long double value, long double fullScale)
{
    // For example, 0.05 % of value 5 plus 0.1 % of full scale 10 gives (0.25 + 1) / 100 = 0.0125.
    return (t.percentOfReading * fabsl(value) + t.percentOfFullScale * fabsl(fullScale)) / 100.0L;
}

QString ToleranceRefusal(const Tolerance &t)
{
    // The negated comparisons refuse NaN, and isfinite refuses infinities.
    if (!(t.percentOfReading >= 0) || !(t.percentOfFullScale >= 0) || !std::isfinite(t.percentOfReading)
        || !std::isfinite(t.percentOfFullScale))
        return QStringLiteral("Допуск задаётся неотрицательными числами: % показания и % шкалы.");
    if (t.percentOfFullScale == 0)
        return QStringLiteral("Допуск без части от шкалы равен нулю в нулевой точке: задайте % шкалы больше нуля.");
    return QString();
}

QString ToleranceText(const Tolerance &t, QChar sep)
{
    const QString reading = QStringLiteral("%1 % показания").arg(FormatGeneral15(t.percentOfReading, sep));
    const QString scale = QStringLiteral("%1 % шкалы").arg(FormatGeneral15(t.percentOfFullScale, sep));
    // When both parts are zero, this test matches first and only the scale part is printed.
    if (t.percentOfReading == 0)
        return QStringLiteral("± ") + scale;
    if (t.percentOfFullScale == 0)
        return QStringLiteral("± ") + reading;
    return QStringLiteral("± (%1 + %2)").arg(reading, scale);
}

Tolerance DefaultTolerance(ItemKind)
{
    // The same for every kind today; a procedure edits each on its own.
    return Tolerance{0.0L, 0.1L};
}

Verdict Decide(DecisionRule rule, long double error, long double tolerance, long double expanded)
{
    // These checks come first, so neither rule ever compares a NaN.
    if (std::isnan(error) || std::isnan(tolerance))
        return Verdict::Undetermined;
    if (rule == DecisionRule::Simple)
        return WithinTolerance(error, tolerance) ? Verdict::Pass : Verdict::Fail;
    // Only the guarded rule uses U; the negated comparison also catches a NaN U.
    if (!(expanded >= 0))
        return Verdict::Undetermined;
    // The whole interval |error| ± U inside the tolerance, or wholly beyond it.
    if (WithinTolerance(fabsl(error) + expanded, tolerance))
        return Verdict::Pass;
    // For example, error 0.012, U 0.003 and T 0.01 give 0.015 > T (not in) and 0.009 ≤ T (not
    // out), so the point is Undetermined.
    if (fabsl(error) - expanded > tolerance)
        return Verdict::Fail;
    return Verdict::Undetermined;
}

long double UncertaintyRatio(long double expanded, long double tolerance)
{
    // This also catches a NaN or zero T, so the division never divides by zero.
    if (!(tolerance > 0) || std::isnan(expanded))
        return NAN;
    return expanded / tolerance;
}

PointJudgement Judge(DecisionRule rule, long double error, long double tolerance, const Budget &budget)
{
    PointJudgement j;
    const QChar sep = LocaleDecimalSeparator();
    // Returning here leaves PointJudgement's defaults in place: Undetermined and a NaN ratio, even
    // under the simple rule.
    if (!budget.complete()) {
        j.note = QStringLiteral("неопределённость не оценена — %1").arg(budget.missing.join(QStringLiteral("; ")));
        return j;
    }
    j.verdict = Decide(rule, error, tolerance, budget.expanded);
    j.ratio = UncertaintyRatio(budget.expanded, tolerance);
    // The note is added only when Decide reached its interval tests; a NaN error or tolerance
    // leaves none.
    if (j.verdict == Verdict::Undetermined && !std::isnan(error) && !std::isnan(tolerance)) {
        j.note = WithinTolerance(error, tolerance)
                   ? QStringLiteral("условно в допуске: |Δ| ≤ T, но |Δ| + U > T")
                   : QStringLiteral("условно вне допуска: |Δ| > T, но |Δ| − U ≤ T");
    }
    // A NaN ratio compares false, so it is never flagged.
    if (rule == DecisionRule::Simple && j.ratio > SimpleRuleRatioLimit) {
        j.riskFlag = true;
        j.note = QStringLiteral("U > T/3 (%1): риск ложного принятия не мал").arg(RatioText(j.ratio, sep));
    }
    return j;
}

QString RatioText(long double ratio, QChar sep)
{
    // A NaN ratio prints as a dash.
    return QStringLiteral("U/T = %1").arg(std::isnan(ratio) ? QStringLiteral("—") : FormatFixed(ratio, 2, sep));
}

QString DecisionRuleText(DecisionRule rule)
{
    // The verdict words come from PointVerdictText, so the rule text matches what each point
    // prints.
    const QString in = PointVerdictText(Verdict::Pass), out = PointVerdictText(Verdict::Fail);
    if (rule == DecisionRule::Simple)
        return QStringLiteral("Простое принятие: %1 при |Δ| ≤ T, иначе %2 "
                              "(Δ — погрешность в точке, T — допуск; неопределённость не учитывается)")
            .arg(in, out);
    return QStringLiteral("Принятие с защитной полосой: %1 при |Δ| + U ≤ T, %2 при |Δ| − U > T, иначе %3 "
                          "(Δ — погрешность в точке, T — допуск, U — расширенная неопределённость, "
                          "k = t(95,45 %, ν_eff))")
        .arg(in, out, PointVerdictText(Verdict::Undetermined));
}

QString DecisionRuleName(DecisionRule rule)
{
    return rule == DecisionRule::Simple ? QStringLiteral("simple") : QStringLiteral("guarded");
}

std::optional<DecisionRule> DecisionRuleFromName(const QString &name)
{
    // Matching is exact and case-sensitive; an unknown name gives nullopt.
    for (DecisionRule r : {DecisionRule::Simple, DecisionRule::Guarded})
        if (name == DecisionRuleName(r))
            return r;
    return std::nullopt;
}

} // namespace calib
