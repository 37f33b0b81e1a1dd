#pragma once
// Verifying an item across its range: the points (shares of full scale),
// the tolerance at a point, and the decision rule that turns an error, its
// tolerance and its expanded uncertainty into a verdict. Pure functions;
// the arithmetic is long double like the assistant's.

#include <QChar>
#include <QString>
#include <cmath>
#include <optional>
#include <vector>

#include "verification/Uncertainty.h"
#include "verification/Verdict.h"

namespace calib {

// ---- points ------------------------------------------------------------

// Shares of full scale, -1..1: both ends and the middle of each half, and
// zero, where an offset shows alone. Not the ends themselves: a device a
// little off saturates there whatever its codes.
std::vector<long double> DefaultVerificationPoints();

// The operator's list in percent of full scale, separated by ';':
// "-90; -50; 0; 50; 90". Each entry is a number with a period or a comma
// for its decimals (so the list reads alike in every locale), optionally
// followed by '%'. Refused (nullopt, the reason in Russian in *refusal): an
// empty list or entry, a text that is not a number, a point outside
// -100..100 %, the same point twice. The points keep the operator's order.
std::optional<std::vector<long double>> ParseVerificationPoints(const QString &text, QChar decimalSeparator,
                                                                QString *refusal = nullptr);

// The list as the operator edits it: "-90; -50; 0; 50; 90".
QString VerificationPointsText(const std::vector<long double> &shares, QChar decimalSeparator);

// An error in percent of full scale (of its magnitude).
long double PercentOfFullScale(long double error, long double fullScale);

// ---- tolerance ---------------------------------------------------------

// ± (percentOfReading % of |value| + percentOfFullScale % of full scale),
// the value being the point's reference: what the item should show or give.
struct Tolerance {
    long double percentOfReading = 0;
    long double percentOfFullScale = 0;
    bool operator==(const Tolerance &) const = default;
};

// The half-width of the tolerance at a point, in the item's unit.
long double ToleranceAt(const Tolerance &tolerance, long double value, long double fullScale);

// Empty when the tolerance can be used; else why not (Russian): a part
// negative or not a number, or no part of full scale (a tolerance of the
// reading alone is zero at the zero point, where nothing would pass).
QString ToleranceRefusal(const Tolerance &tolerance);

// "± (0,05 % показания + 0,1 % шкалы)"; a zero part is left out:
// "± 0,1 % шкалы".
QString ToleranceText(const Tolerance &tolerance, QChar decimalSeparator);

// What a procedure verifies.
enum class ItemKind { Channel, VoltageOutput, CurrentOutput };

// The default tolerance of each kind: 0.1 % of full scale, the check the
// calibration assistant's windows propose for a channel and a generator
// output, so that an item the assistant left "в допуске" is not failed by
// the verification at the same point. No part of the reading: the
// device's errors are codes of its range, the same size across it.
Tolerance DefaultTolerance(ItemKind kind);

// ---- decision rules ----------------------------------------------------

enum class DecisionRule {
    Simple,   // in tolerance when |error| <= T; the uncertainty is shown only
    Guarded,  // in when |error| + U <= T, out when |error| - U > T, else undetermined
};

// The verdict at a point: error and tolerance in the item's unit, expanded
// the expanded uncertainty U (k = 2) of the error. An error or a tolerance
// that is not a number leaves it undetermined under either rule, and so
// does a U that is negative or not a number under the guarded one.
Verdict Decide(DecisionRule rule, long double error, long double tolerance, long double expanded);

// U / T at a point (the inverse of the test uncertainty ratio); not a
// number when either is not, or T is not above 0.
long double UncertaintyRatio(long double expanded, long double tolerance);

// Under the simple rule the risk of a false accept is small only while U
// stays within a third of T; a point beyond is flagged.
inline constexpr long double SimpleRuleRatioLimit = 1.0L / 3.0L;

// The judgement of one point: its verdict by the rule, U / T, whether the
// point is flagged for its ratio, and a note (Russian) when the verdict
// needs one: why it is undetermined and on which side of the limit the
// error itself lies, or the ratio's flag.
struct PointJudgement {
    Verdict verdict = Verdict::Undetermined;
    long double ratio = NAN;
    bool riskFlag = false;
    QString note;
};

// A budget that could not be evaluated leaves the point undetermined under
// either rule, its missing terms named; otherwise the rule's verdict. An
// undetermined point says "условно в допуске" (|Δ| ≤ T, but |Δ| + U > T) or
// "условно вне допуска" (|Δ| > T, but |Δ| − U ≤ T).
PointJudgement Judge(DecisionRule rule, long double error, long double tolerance, const Budget &budget);

// "U/T = 0,42", the ratio as the protocol prints it with two decimals.
QString RatioText(long double ratio, QChar decimalSeparator);

// The rule as the protocol prints it, with the verdict words of a point.
QString DecisionRuleText(DecisionRule rule);

// Its name in files: "simple", "guarded".
QString DecisionRuleName(DecisionRule rule);
std::optional<DecisionRule> DecisionRuleFromName(const QString &name);

} // namespace calib
