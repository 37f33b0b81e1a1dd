// Verifying an item: the uncertainty budget of a point against rows worked
// out by hand, the two decision rules at their boundaries from both sides,
// the tolerance at a point, and the operator's list of points.

#include <QtTest>

#include <algorithm>
#include <cmath>

#include "verification/Uncertainty.h"
#include "verification/Verification.h"

using namespace calib;

namespace {

const QChar Dot = u'.';
const QChar Comma = u',';

// Relative agreement to 1e-12: the hand rows carry 15 digits, the code
// computes in long double from doubles of the profile.
bool Near(long double actual, long double expected)
{
    return fabsl(actual - expected) <= 1e-12L * fabsl(expected);
}

QString Text(long double v)
{
    return QString::number(double(v), 'g', 17);
}

} // namespace

class TestVerification : public QObject {
    Q_OBJECT

private slots:
    void budget_data();
    void budget();
    void budgetTable();
    void coverageFactor_data();
    void coverageFactor();
    void incompleteBudget_data();
    void incompleteBudget();
    void certificateTerm();
    void enoughReadings_data();
    void enoughReadings();
    void judge_data();
    void judge();
    void decide_data();
    void decide();
    void ruleNamesAndTexts();
    void tolerance_data();
    void tolerance();
    void toleranceTextAndRefusal_data();
    void toleranceTextAndRefusal();
    void points_data();
    void points();
    void pointsText();
};

void TestVerification::budget_data()
{
    QTest::addColumn<double>("deviceMean");
    QTest::addColumn<double>("deviceSd");
    QTest::addColumn<int>("deviceN");
    QTest::addColumn<double>("meterMean");
    QTest::addColumn<double>("meterSd");
    QTest::addColumn<int>("meterN");
    QTest::addColumn<double>("meterScale");
    QTest::addColumn<bool>("hasRange");
    QTest::addColumn<double>("range");
    QTest::addColumn<double>("percentOfReading");
    QTest::addColumn<double>("percentOfRange");
    QTest::addColumn<double>("resolution");
    QTest::addColumn<double>("codeStep");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<double>>("u");
    QTest::addColumn<double>("combined");
    QTest::addColumn<double>("expanded");
    QTest::addColumn<QString>("dominant");
    QTest::addColumn<double>("dominantShare");
    QTest::addColumn<int>("omitted");
    QTest::addColumn<double>("effectiveDof");
    QTest::addColumn<double>("coverage");

    const QStringList all = {TermDeviceSpread, TermMeterSpread, TermMeterAccuracy, TermMeterResolution, TermCodeStep};

    // The meter's stated accuracy dominates: 5 V on its 20 V range of a
    // 4½-digit meter (0.05 % of reading + 0.01 % of range, digit 1 mV).
    //   device  s = 0.002 V,  n = 16: u = 0.002 / 4            = 0.0005
    //   meter   s = 0.0004 V, n = 16: u = 0.0004 / 4           = 0.0001
    //   accuracy a = (0.05·5 + 0.01·20) / 100 = 0.0045:  u = 0.0045 / √3 = 0.00259807621135332
    //   digit   a = 0.001 / 2 = 0.0005:                u = 0.0005 / √3 = 0.000288675134594813
    //   code    a = 0.0016 / 2 = 0.0008:               u = 0.0008 / √3 = 0.000461880215351701
    //   u_c = √(2.5e-7 + 1e-8 + 6.75e-6 + 8.3333e-8 + 2.13333e-7) = √7.3066667e-6
    //       = 0.00270308465769511
    //   share of the accuracy: 6.75e-6 / 7.3066667e-6 = 0.923813868613
    //   ν_eff = u_c⁴ / (0.0005⁴/15 + 0.0001⁴/15) = 5.33874e-11 / 4.17333e-15 = 12792.5 → 12792;
    //   beyond 100 (t(100) = 2.02530912790346): k = 2 + 0.0253091279 · 100 / 12792 = 2.00019785121876
    //   U = k u_c = 0.00540670412398414 (k = 2 would give 0.00540616931539021)
    QTest::newRow("meter accuracy dominates")
        << 5.0 << 0.002 << 16 << 5.0 << 0.0004 << 16 << 1.0 << true << 20.0 << 0.05 << 0.01 << 0.001 << 0.0016
        << all
        << QList<double>{0.0005, 0.0001, 0.00259807621135332, 0.000288675134594813, 0.000461880215351701}
        << 0.00270308465769511 << 0.00540670412398414 << TermMeterAccuracy << 0.923813868613 << 1 << 12792.50266
        << 2.00019785121876;

    // The noise dominates: a noisy device, 4 readings, a 6½-digit meter at
    // 2 V on its 10 V range (0.0035 % + 0.0005 %, digit 10 µV).
    //   device  s = 0.05,  n = 4: u = 0.025
    //   meter   s = 0.001, n = 4: u = 0.0005
    //   accuracy a = (0.0035·2 + 0.0005·10) / 100 = 0.00012: u = 6.92820323027551e-5
    //   digit   a = 5e-6:                                   u = 2.88675134594813e-6
    //   code    a = 0.0008:                                 u = 0.000461880215351701
    //   u_c = 0.0250093610807367; device's share 0.999251533954
    //   ν_eff = u_c⁴ / (0.025⁴/3 + 0.0005⁴/3) = 3.0045 → 3: k = t(95.45 %, 3) = 3.30682217500565
    //   (GUM table G.2: 3.31); U = k · u_c = 0.0827015098045034 (k = 2 understated it by 40 %: 0.0500187221614734)
    QTest::newRow("noise dominates")
        << 2.0 << 0.05 << 4 << 2.0 << 0.001 << 4 << 1.0 << true << 10.0 << 0.0035 << 0.0005 << 1e-5 << 0.0016
        << all << QList<double>{0.025, 0.0005, 6.92820323027551e-5, 2.88675134594813e-6, 0.000461880215351701}
        << 0.0250093610807367 << 0.0827015098045034 << TermDeviceSpread << 0.999251533954 << 1 << 3.004495362
        << 3.30682217500565;

    // A current output in mA measured in A (scale 1000): the set value has
    // no readings and so no spread term, no code step given.
    //   meter   s = 2e-8 A, n = 8: u = 2e-8 · 1000 / √8 = 7.07106781186548e-6 mA
    //   accuracy a = (0.05·0.0005 + 0.006·0.001) / 100 A = 3.1e-7 A = 0.00031 mA:
    //           u = 0.000178978583448784
    //   digit   a = 1e-9 / 2 A = 5e-7 mA: u = 2.88675134594813e-7
    //   u_c = 0.000179118443122607; accuracy's share 0.998438965094
    //   ν_eff = u_c⁴ / ((7.0711e-6)⁴ / 7) = 2882167 → k = 2 + 0.0253091279 · 100 / 2882167 = 2.00000087812843
    //   U = 0.000358237043534212
    QTest::newRow("current output, no device spread")
        << 0.0 << 0.0 << 0 << 0.0005 << 2e-8 << 8 << 1000.0 << true << 0.001 << 0.05 << 0.006 << 1e-9 << 0.0
        << QStringList{TermMeterSpread, TermMeterAccuracy, TermMeterResolution}
        << QList<double>{7.07106781186548e-6, 0.000178978583448784, 2.88675134594813e-7}
        << 0.000179118443122607 << 0.000358237043534212 << TermMeterAccuracy << 0.998438965094 << 1 << 2882167.75
        << 2.00000087812843;

    // The meter's type A over 3 readings dominates (a noisy output at 1 V on
    // the 10 V range), the device's over 32 is small: few degrees of freedom.
    //   device  s = 0.0002, n = 32: u = 0.0002 / √32 = 3.53553390593274e-5,  ν = 31
    //   meter   s = 0.003,  n = 3:  u = 0.003 / √3   = 0.00173205080756888,  ν = 2
    //   accuracy a = (0.0035·1 + 0.0005·10) / 100 = 8.5e-5: u = 4.90747728811182e-5
    //   digit   a = 5e-6:                                   u = 2.88675134594813e-6
    //   code    a = 0.0008:                                 u = 0.000461880215351701
    //   u_c² = 1.25e-9 + 3e-6 + 2.40833e-9 + 8.3333e-12 + 2.13333e-7 = 3.21700e-6,
    //   u_c = 0.00179359973238178; the meter's share 3e-6 / 3.217e-6 = 0.932545850171
    //   ν_eff = u_c⁴ / ((3.5355e-5)⁴/31 + 0.0017321⁴/2) = 1.03491e-11 / 4.5e-12 = 2.2998 → 2
    //   k = t(95.45 %, 2) = 4.52653668743017 (GUM table G.2: 4.53); U = 0.00811879499119106
    QTest::newRow("meter type A over 3 readings dominates")
        << 1.0 << 0.0002 << 32 << 1.0 << 0.003 << 3 << 1.0 << true << 10.0 << 0.0035 << 0.0005 << 1e-5 << 0.0016
        << all
        << QList<double>{3.53553390593274e-5, 0.00173205080756888, 4.90747728811182e-5, 2.88675134594813e-6,
                         0.000461880215351701}
        << 0.00179359973238178 << 0.00811879499119106 << TermMeterSpread << 0.932545850171 << 1 << 2.29979753
        << 4.52653668743017;
}

void TestVerification::budget()
{
    QFETCH(double, deviceMean);
    QFETCH(double, deviceSd);
    QFETCH(int, deviceN);
    QFETCH(double, meterMean);
    QFETCH(double, meterSd);
    QFETCH(int, meterN);
    QFETCH(double, meterScale);
    QFETCH(bool, hasRange);
    QFETCH(double, range);
    QFETCH(double, percentOfReading);
    QFETCH(double, percentOfRange);
    QFETCH(double, resolution);
    QFETCH(double, codeStep);
    QFETCH(QStringList, names);
    QFETCH(QList<double>, u);
    QFETCH(double, combined);
    QFETCH(double, expanded);
    QFETCH(QString, dominant);
    QFETCH(double, dominantShare);
    QFETCH(int, omitted);
    QFETCH(double, effectiveDof);
    QFETCH(double, coverage);

    UncertaintyInputs in;
    in.deviceMean = deviceMean;
    in.deviceDeviation = deviceSd;
    in.deviceCount = deviceN;
    in.meterMean = meterMean;
    in.meterDeviation = meterSd;
    in.meterCount = meterN;
    in.meterScale = meterScale;
    if (hasRange)
        in.meterRange = instruments::RangeSpec{range, percentOfReading, percentOfRange, resolution};
    in.codeStep = codeStep;
    const Budget b = UncertaintyBudget(in);

    QStringList got;
    for (const Contribution &c : b.contributions)
        got << c.name;
    QCOMPARE(got, names);
    long double shares = 0;
    const Contribution *top = nullptr;
    for (std::size_t i = 0; i < b.contributions.size(); ++i) {
        const Contribution &c = b.contributions[i];
        QVERIFY2(Near(c.standard, u[qsizetype(i)]), qPrintable(c.name + ": " + Text(c.standard)));
        // Type A from a standard deviation and its count, type B from a half-width.
        QCOMPARE(c.distribution, c.count > 0 ? Distribution::Normal : Distribution::Rectangular);
        // Type A: n - 1 degrees of freedom; type B: infinitely many.
        if (c.count > 0)
            QCOMPARE(double(c.dof), double(c.count - 1));
        else
            QVERIFY(std::isinf(c.dof));
        const long double back = c.distribution == Distribution::Normal ? c.source / sqrtl(c.count)
                                                                        : c.source / sqrtl(3.0L);
        QVERIFY(Near(back, c.standard));
        shares += c.share;
        if (!top || c.share > top->share)
            top = &c;
    }
    QVERIFY(Near(shares, 1.0L));
    QVERIFY2(Near(b.combined, combined), qPrintable(Text(b.combined)));
    QVERIFY2(Near(b.expanded, expanded), qPrintable(Text(b.expanded)));
    QVERIFY(b.complete());
    QVERIFY2(fabsl(b.effectiveDof - effectiveDof) < 1e-6L * effectiveDof, qPrintable(Text(b.effectiveDof)));
    QVERIFY2(Near(b.coverage, coverage), qPrintable(Text(b.coverage)));
    QVERIFY(top);
    QCOMPARE(top->name, dominant);
    QVERIFY2(fabsl(top->share - dominantShare) < 1e-11L, qPrintable(Text(top->share)));
    QCOMPARE(int(b.omitted.size()), omitted);
}

// Student's t for 95.45 %: the rows of GUM's table G.2 (two decimals) and
// t itself, worked with an incomplete beta function to 15 digits; above 100
// the interpolation in 1/nu, which stays at or above t (t(150) = 2.01671,
// t(12792) = 2.000196).
void TestVerification::coverageFactor_data()
{
    QTest::addColumn<double>("dof");
    QTest::addColumn<double>("gum");       // the table's value, two decimals; -1: not in it
    QTest::addColumn<double>("expected");  // what the program gives
    QTest::addColumn<double>("trueT");     // t itself
    QTest::newRow("1") << 1.0 << 13.97 << 13.9677301992445 << 13.9677301992445;
    QTest::newRow("2") << 2.0 << 4.53 << 4.52653668743017 << 4.52653668743017;
    QTest::newRow("3") << 3.0 << 3.31 << 3.30682217500565 << 3.30682217500565;
    QTest::newRow("3.99 floors to 3") << 3.99 << 3.31 << 3.30682217500565 << 3.30682217500565;
    QTest::newRow("4") << 4.0 << 2.87 << 2.86930941462883 << 2.86930941462883;
    QTest::newRow("5") << 5.0 << 2.65 << 2.6486494307027 << 2.6486494307027;
    QTest::newRow("10") << 10.0 << 2.28 << 2.28367820247793 << 2.28367820247793;
    QTest::newRow("20") << 20.0 << 2.13 << 2.13302548045419 << 2.13302548045419;
    QTest::newRow("22") << 22.0 << -1.0 << 2.12024042652111 << 2.12024042652111;
    QTest::newRow("50") << 50.0 << 2.05 << 2.05124817288166 << 2.05124817288166;
    QTest::newRow("100") << 100.0 << 2.03 << 2.02530912790346 << 2.02530912790346;
    QTest::newRow("150, beyond 100") << 150.0 << -1.0 << 2.01687275193564 << 2.01671;
    QTest::newRow("12792") << 12792.0 << -1.0 << 2.00019785121876 << 2.000196;
    QTest::newRow("infinite") << double(INFINITY) << 2.0 << 2.0 << 2.0;
}

void TestVerification::coverageFactor()
{
    QFETCH(double, dof);
    QFETCH(double, gum);
    QFETCH(double, expected);
    QFETCH(double, trueT);
    const long double k = CoverageFactorFor(dof);
    QVERIFY2(fabsl(k - expected) <= 1e-12L * expected, qPrintable(Text(k)));
    if (gum > 0)
        QVERIFY2(fabsl(k - gum) <= 0.005L, qPrintable(Text(k)));
    // Never below t itself.
    QVERIFY2(k >= trueT - 1e-12, qPrintable(Text(k)));
    QVERIFY(std::isnan(CoverageFactorFor(0.99L)));
    QVERIFY(std::isnan(CoverageFactorFor(NAN)));
}

// A term that belongs in the budget but cannot be evaluated leaves no U:
// never a smaller one. The figures of today's channel 1 at 88.2 V with no
// accuracy for its range would have given U = 4.47 mV instead of 6.91.
void TestVerification::incompleteBudget_data()
{
    QTest::addColumn<int>("deviceN");
    QTest::addColumn<int>("meterN");
    QTest::addColumn<bool>("hasRange");
    QTest::addColumn<QStringList>("missing");
    const QString noRange = TermMeterAccuracy + ": для диапазона мультиметра нет данных о точности в профиле прибора";
    QTest::newRow("no accuracy for the range") << 32 << 5 << false << QStringList{noRange};
    QTest::newRow("one meter reading")
        << 32 << 1 << true << QStringList{TermMeterSpread + ": не оценить по 1 показ.; нужно не меньше двух"};
    QTest::newRow("one device reading")
        << 1 << 5 << true << QStringList{TermDeviceSpread + ": не оценить по 1 показ.; нужно не меньше двух"};
    QTest::newRow("both")
        << 32 << 1 << false
        << QStringList{TermMeterSpread + ": не оценить по 1 показ.; нужно не меньше двух", noRange};
    QTest::newRow("two of each: complete") << 2 << 2 << true << QStringList{};
    QTest::newRow("an output: no device readings, complete") << 0 << 2 << true << QStringList{};
}

void TestVerification::incompleteBudget()
{
    QFETCH(int, deviceN);
    QFETCH(int, meterN);
    QFETCH(bool, hasRange);
    QFETCH(QStringList, missing);
    UncertaintyInputs in;
    in.deviceMean = 88.2;
    in.deviceDeviation = 0.004;
    in.deviceCount = deviceN;
    in.meterMean = 88.2;
    in.meterDeviation = 0.002;
    in.meterCount = meterN;
    if (hasRange)
        in.meterRange = instruments::RangeSpec{100, 0.0045, 0.0006, 1e-4};
    in.codeStep = 0.0066;
    const Budget b = UncertaintyBudget(in);
    QCOMPARE(b.missing, missing);
    QCOMPARE(b.complete(), missing.isEmpty());
    QCOMPARE(std::isnan(b.expanded), !missing.isEmpty());
    QCOMPARE(std::isnan(b.coverage), !missing.isEmpty());
    // Under either rule the point is undetermined, the reason named.
    for (DecisionRule rule : {DecisionRule::Simple, DecisionRule::Guarded}) {
        const PointJudgement j = Judge(rule, 0.0001L, 1.0L, b);
        if (missing.isEmpty()) {
            QCOMPARE(j.verdict, Verdict::Pass);
        } else {
            QCOMPARE(j.verdict, Verdict::Undetermined);
            QVERIFY2(j.note.contains(missing.first()), qPrintable(j.note));
        }
    }
    const QString text = BudgetText(b, QStringLiteral("В"), Comma);
    for (const QString &m : missing)
        QVERIFY2(text.contains(m), qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("Расширенная неопределённость не определена")), !missing.isEmpty());
}

// The reference's certificate is a term of its own: U_cert / k_cert,
// normal, infinite nu. 10 V read, certificate 0.002 % of reading, k = 2:
// U_cert = 0.0002 V, u = 0.0001 V.
void TestVerification::certificateTerm()
{
    UncertaintyInputs in;
    in.meterMean = 10;
    in.meterDeviation = 0;
    in.meterCount = 5;
    in.meterRange = instruments::RangeSpec{10, 0.0035, 0.0005, 1e-5};
    Budget without = UncertaintyBudget(in);
    QVERIFY(without.omitted.join(u'\n').contains(TermReference));
    in.certificate = ReferenceCertificate{0.002L, 0, 2};
    const Budget b = UncertaintyBudget(in);
    const auto it = std::find_if(b.contributions.begin(), b.contributions.end(),
                                 [](const Contribution &c) { return c.name == TermReference; });
    QVERIFY(it != b.contributions.end());
    QVERIFY(Near(it->standard, 0.0001L));
    QVERIFY(std::isinf(it->dof));
    QCOMPARE(it->distribution, Distribution::Normal);
    //   accuracy a = (0.0035·10 + 0.0005·10)/100 = 0.0004: u = 0.000230940107675850
    //   digit a = 5e-6: u = 2.88675134594813e-6; meter spread s = 0: u = 0
    //   u_c = √(1e-8 + 5.33333e-8 + 8.3333e-12) = 0.000251677703952231; U = 2 u_c
    QVERIFY2(Near(b.combined, 0.000251677703952231L), qPrintable(Text(b.combined)));
    QVERIFY2(Near(b.expanded, 2 * 0.000251677703952231L), qPrintable(Text(b.expanded)));
    QVERIFY(b.expanded > without.expanded);
    // A certificate without k cannot be used.
    in.certificate = ReferenceCertificate{0.002L, 0, 0};
    QVERIFY(!UncertaintyBudget(in).complete());
}

// When a point has read enough, worked by hand:
//   s = 1, n = 8 against the rest u = 1: a² = 1/8, u_c² = 1.125, ν = 1.125² / (0.125²/7) = 567,
//   k = 2 + 0.0253091 · 100/567 = 2.0044637, U = 2.1260548; at 32: ν = 33759, U = 2.0310857;
//   8 replies widen U by 4.68 %: enough within 5 %, not within 4 %.
//   s = 3e-5, n = 3 against 2e-5 (a meter's noise over its type B): ν = 10.9, k = 2.30,
//   U = 6.042e-5 against 4.968e-5 at 5 readings: 21.6 % wider, not enough.
void TestVerification::enoughReadings_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("s");
    QTest::addColumn<int>("fewest");
    QTest::addColumn<int>("most");
    QTest::addColumn<double>("target");
    QTest::addColumn<double>("other");
    QTest::addColumn<double>("growth");
    QTest::addColumn<bool>("enough");
    QTest::newRow("8 of 32, 4.68 % wider, 5 % allowed") << 8 << 1.0 << 8 << 32 << 1.0 << 1.0 << 1.05 << true;
    QTest::newRow("8 of 32, 4.68 % wider, 4 % allowed") << 8 << 1.0 << 8 << 32 << 1.0 << 1.0 << 1.04 << false;
    QTest::newRow("7, one short of the fewest") << 7 << 1.0 << 8 << 32 << 1.0 << 1.0 << 1.05 << false;
    QTest::newRow("s/sqrt(8) = 0.354 over a target of 0.35") << 8 << 1.0 << 8 << 32 << 0.35 << 1.0 << 1.05 << false;
    QTest::newRow("s/sqrt(8) = 0.354 within a target of 0.36") << 8 << 1.0 << 8 << 32 << 0.36 << 1.0 << 1.05 << true;
    QTest::newRow("3 readings of a quiet meter") << 3 << 1e-5 << 3 << 5 << 1e-4 << 2e-5 << 1.05 << true;
    QTest::newRow("3 readings of a noisy meter, 21.6 % wider") << 3 << 3e-5 << 3 << 5 << 1e-4 << 2e-5 << 1.05 << false;
    QTest::newRow("the most, whatever the spread") << 5 << 1.0 << 3 << 5 << 1e-9 << 0.0 << 1.0 << true;
    QTest::newRow("no spread at all") << 3 << 0.0 << 3 << 5 << 1e-9 << 0.0 << 1.0 << true;
}

void TestVerification::enoughReadings()
{
    QFETCH(int, n);
    QFETCH(double, s);
    QFETCH(int, fewest);
    QFETCH(int, most);
    QFETCH(double, target);
    QFETCH(double, other);
    QFETCH(double, growth);
    QFETCH(bool, enough);
    QCOMPARE(EnoughReadings(n, s, fewest, most, target, other, growth), enough);
}

// The judgement of a point: the side of an undetermined verdict, U/T, and
// the flag of the simple rule at U = T/3 from both sides.
void TestVerification::judge_data()
{
    QTest::addColumn<int>("rule");
    QTest::addColumn<double>("error");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<double>("expanded");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<QString>("note");
    const int simple = int(DecisionRule::Simple), guarded = int(DecisionRule::Guarded);
    QTest::newRow("guarded, inside but not by U: conditional pass")
        << guarded << 0.8 << 1.0 << 0.25 << int(Verdict::Undetermined) << false
        << QStringLiteral("условно в допуске: |Δ| ≤ T, но |Δ| + U > T");
    QTest::newRow("guarded, outside but not by U: conditional fail")
        << guarded << -1.2 << 1.0 << 0.25 << int(Verdict::Undetermined) << false
        << QStringLiteral("условно вне допуска: |Δ| > T, но |Δ| − U ≤ T");
    QTest::newRow("guarded, exactly at T: conditional pass")
        << guarded << 1.0 << 1.0 << 0.25 << int(Verdict::Undetermined) << false
        << QStringLiteral("условно в допуске: |Δ| ≤ T, но |Δ| + U > T");
    QTest::newRow("guarded: no flag for a large U") << guarded << 0.0 << 1.0 << 0.5 << int(Verdict::Pass) << false
                                                      << QString();
    // 0.25 / 0.75 is exactly 1/3 in no binary type: U just under and over T/3.
    QTest::newRow("simple, U just under T/3") << simple << 0.1 << 3.0 << 0.999999 << int(Verdict::Pass) << false
                                                << QString();
    QTest::newRow("simple, U just over T/3")
        << simple << 0.1 << 3.0 << 1.000001 << int(Verdict::Pass) << true
        << QStringLiteral("U > T/3 (U/T = 0.33): риск ложного принятия не мал");
    QTest::newRow("simple, U = 28.7 T, as on the 100 µA range")
        << simple << 0.0 << 1.0 << 28.7 << int(Verdict::Pass) << true
        << QStringLiteral("U > T/3 (U/T = 28.70): риск ложного принятия не мал");
}

void TestVerification::judge()
{
    QFETCH(int, rule);
    QFETCH(double, error);
    QFETCH(double, tolerance);
    QFETCH(double, expanded);
    QFETCH(int, verdict);
    QFETCH(bool, flag);
    QFETCH(QString, note);
    Budget b;
    b.combined = expanded / 2;
    b.coverage = 2;
    b.expanded = expanded;
    const PointJudgement j = Judge(DecisionRule(rule), error, tolerance, b);
    QCOMPARE(int(j.verdict), verdict);
    QCOMPARE(j.riskFlag, flag);
    QCOMPARE(j.note, note);
    QVERIFY(Near(j.ratio, expanded / tolerance));
}

void TestVerification::budgetTable()
{
    UncertaintyInputs in;
    in.deviceMean = 5;
    in.deviceDeviation = 0.002;
    in.deviceCount = 16;
    in.meterMean = 5;
    in.meterDeviation = 0.0004;
    in.meterCount = 16;
    in.meterRange = instruments::RangeSpec{20, 0.05, 0.01, 0.001};
    in.codeStep = 0.0016;
    const Budget b = UncertaintyBudget(in);
    const BudgetTable t = BudgetTableOf(b, QStringLiteral("В"), Comma);
    QCOMPARE(t.header, (QStringList{"Составляющая", "Распределение", "Исходная величина", "u, В", "ν", "Доля"}));
    QCOMPARE(t.rows.size(), 5);
    QCOMPARE(t.rows[0], (QStringList{TermDeviceSpread, "нормальное", "s = 0,002 В, n = 16", "0,0005", "15", "3,4 %"}));
    QCOMPARE(t.rows[2], (QStringList{TermMeterAccuracy, "равномерное", "a = 0,0045 В", "0,0025981", "∞", "92,4 %"}));
    QCOMPARE(t.footer, (QStringList{"Суммарная стандартная неопределённость u_c = 0,0027031 В",
                                    "Эффективное число степеней свободы ν_eff = 12792",
                                    "Расширенная неопределённость U = k · u_c = 0,005407 В (k = 2,00, 95,45 %)",
                                    TermReference + ": не учтена, свидетельство эталона не задано"}));

    // What could not be evaluated is said, in the table and in the text, and no U.
    in.deviceCount = 1;
    in.meterRange.reset();
    const Budget poor = UncertaintyBudget(in);
    const QString text = BudgetText(poor, QStringLiteral("В"), Dot);
    QVERIFY2(text.contains(TermDeviceSpread + ": не оценить по 1 показ.; нужно не меньше двух"), qPrintable(text));
    QVERIFY2(text.contains(TermMeterAccuracy + ": для диапазона мультиметра нет данных о точности в профиле прибора"),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("U = k")), qPrintable(text));
    const QStringList lines = text.split(u'\n');
    // header, meter spread and code step, "не определена", two missing, one omitted
    QCOMPARE(lines.size(), 1 + 2 + 1 + 2 + 1);
    // Columns line up: each column starts at the same place on every row.
    const int at = lines[0].indexOf(QStringLiteral("Распределение"));
    QCOMPARE(lines[1].indexOf(QStringLiteral("нормальное")), at);
    QCOMPARE(lines[2].indexOf(QStringLiteral("равномерное")), at);
    QCOMPARE(lines[3], QStringLiteral("Расширенная неопределённость не определена: не оценены составляющие"));
}

void TestVerification::decide_data()
{
    QTest::addColumn<int>("rule");
    QTest::addColumn<double>("error");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<double>("expanded");
    QTest::addColumn<int>("verdict");

    const int S = int(DecisionRule::Simple), G = int(DecisionRule::Guarded);
    const int pass = int(Verdict::Pass), fail = int(Verdict::Fail), und = int(Verdict::Undetermined);
    const double nan = std::nan(""), over1 = std::nextafter(1.0, 2.0), under1 = std::nextafter(1.0, 0.0);

    // Simple: |error| <= T, U plays no part.
    QTest::newRow("simple tie") << S << 1.0 << 1.0 << 0.5 << pass;
    QTest::newRow("simple tie negative") << S << -1.0 << 1.0 << 0.5 << pass;
    QTest::newRow("simple just over") << S << over1 << 1.0 << 0.0 << fail;
    QTest::newRow("simple just over negative") << S << -over1 << 1.0 << 0.0 << fail;
    QTest::newRow("simple just under") << S << under1 << 1.0 << 0.0 << pass;
    QTest::newRow("simple tolerance just under") << S << 1.0 << under1 << 0.0 << fail;
    QTest::newRow("simple ignores a huge U") << S << 0.5 << 1.0 << 10.0 << pass;
    QTest::newRow("simple ignores a NaN U") << S << 0.5 << 1.0 << nan << pass;
    QTest::newRow("simple NaN error") << S << nan << 1.0 << 0.0 << und;
    QTest::newRow("simple NaN tolerance") << S << 0.5 << nan << 0.0 << und;

    // Guarded, the pass side: |error| + U <= T (0.75 + 0.25 = 1 exactly).
    QTest::newRow("guarded pass tie") << G << 0.75 << 1.0 << 0.25 << pass;
    QTest::newRow("guarded pass tie negative") << G << -0.75 << 1.0 << 0.25 << pass;
    QTest::newRow("guarded pass tolerance just under") << G << 0.75 << under1 << 0.25 << und;
    QTest::newRow("guarded pass error over") << G << 0.75 + 0x1p-52 << 1.0 << 0.25 << und;
    QTest::newRow("guarded pass U over") << G << 0.75 << 1.0 << 0.25 + 0x1p-52 << und;
    QTest::newRow("guarded zero error, U = T") << G << 0.0 << 1.0 << 1.0 << pass;
    // Guarded, the fail side: |error| - U > T (1.25 - 0.25 = 1 exactly).
    QTest::newRow("guarded fail tie") << G << 1.25 << 1.0 << 0.25 << und;
    QTest::newRow("guarded fail tie negative") << G << -1.25 << 1.0 << 0.25 << und;
    QTest::newRow("guarded fail tolerance just under") << G << 1.25 << under1 << 0.25 << fail;
    QTest::newRow("guarded fail error over") << G << 1.25 + 0x1p-52 << 1.0 << 0.25 << fail;
    QTest::newRow("guarded fail U under") << G << 1.25 << 1.0 << 0.25 - 0x1p-54 << fail;
    // Between the two: undetermined, whichever side of T the error lies.
    QTest::newRow("guarded error at T") << G << 1.0 << 1.0 << 0.25 << und;
    QTest::newRow("guarded error inside") << G << 0.9 << 1.0 << 0.25 << und;
    QTest::newRow("guarded error outside") << G << 1.1 << 1.0 << 0.25 << und;
    // U = 0 is the simple rule.
    QTest::newRow("guarded U 0 tie") << G << 1.0 << 1.0 << 0.0 << pass;
    QTest::newRow("guarded U 0 just over") << G << over1 << 1.0 << 0.0 << fail;
    QTest::newRow("guarded NaN U") << G << 0.1 << 1.0 << nan << und;
    QTest::newRow("guarded negative U") << G << 0.1 << 1.0 << -0.01 << und;
    QTest::newRow("guarded NaN error") << G << nan << 1.0 << 0.1 << und;
}

void TestVerification::decide()
{
    QFETCH(int, rule);
    QFETCH(double, error);
    QFETCH(double, tolerance);
    QFETCH(double, expanded);
    QFETCH(int, verdict);
    QCOMPARE(int(Decide(DecisionRule(rule), error, tolerance, expanded)), verdict);
}

void TestVerification::ruleNamesAndTexts()
{
    for (DecisionRule r : {DecisionRule::Simple, DecisionRule::Guarded})
        QCOMPARE(DecisionRuleFromName(DecisionRuleName(r)), std::optional<DecisionRule>(r));
    QCOMPARE(DecisionRuleName(DecisionRule::Simple), QStringLiteral("simple"));
    QCOMPARE(DecisionRuleName(DecisionRule::Guarded), QStringLiteral("guarded"));
    for (const char *bad : {"", "Simple", "GUARDED", " guarded", "guard"})
        QCOMPARE(DecisionRuleFromName(QString::fromLatin1(bad)), std::optional<DecisionRule>());

    QCOMPARE(DecisionRuleText(DecisionRule::Simple),
             QStringLiteral("Простое принятие: в допуске при |Δ| ≤ T, иначе вне допуска "
                            "(Δ — погрешность в точке, T — допуск; неопределённость не учитывается)"));
    QCOMPARE(DecisionRuleText(DecisionRule::Guarded),
             QStringLiteral("Принятие с защитной полосой: в допуске при |Δ| + U ≤ T, вне допуска при |Δ| − U > T, "
                            "иначе не определено (Δ — погрешность в точке, T — допуск, U — расширенная "
                            "неопределённость, k = t(95,45 %, ν_eff))"));
}

void TestVerification::tolerance_data()
{
    QTest::addColumn<double>("percentOfReading");
    QTest::addColumn<double>("percentOfFullScale");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("fullScale");
    QTest::addColumn<double>("expected");

    // 0.1 % of 10.24 = 0.01024, wherever the point lies.
    QTest::newRow("scale only") << 0.0 << 0.1 << 9.216 << 10.24 << 0.01024;
    QTest::newRow("scale only at zero") << 0.0 << 0.1 << 0.0 << 10.24 << 0.01024;
    // 0.05 % of |-8| = 0.004.
    QTest::newRow("reading only, negative point") << 0.05 << 0.0 << -8.0 << 12.288 << 0.004;
    // 0.05 % of 5 + 0.1 % of 12.288 = 0.0025 + 0.012288 = 0.014788.
    QTest::newRow("both") << 0.05 << 0.1 << 5.0 << 12.288 << 0.014788;
    QTest::newRow("both, negative point") << 0.05 << 0.1 << -5.0 << 12.288 << 0.014788;
    // A scale given by its negative end counts by its size: 0.1 % of 215 = 0.215.
    QTest::newRow("negative full scale") << 0.0 << 0.1 << 0.0 << -215.0 << 0.215;
    // 1 % of 0.9 mA + 0.2 % of 1.024 mA = 0.009 + 0.002048 = 0.011048.
    QTest::newRow("milliamperes") << 1.0 << 0.2 << 0.9 << 1.024 << 0.011048;
}

void TestVerification::tolerance()
{
    QFETCH(double, percentOfReading);
    QFETCH(double, percentOfFullScale);
    QFETCH(double, value);
    QFETCH(double, fullScale);
    QFETCH(double, expected);
    const long double t = ToleranceAt(Tolerance{percentOfReading, percentOfFullScale}, value, fullScale);
    QVERIFY2(Near(t, expected), qPrintable(Text(t)));
    // The same tolerance as an error is exactly 0.1 % of the scale when only that part is set.
    if (percentOfReading == 0)
        QVERIFY(Near(PercentOfFullScale(t, fullScale), percentOfFullScale));
}

void TestVerification::toleranceTextAndRefusal_data()
{
    QTest::addColumn<double>("percentOfReading");
    QTest::addColumn<double>("percentOfFullScale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("scale") << 0.0 << 0.1 << "± 0,1 % шкалы" << "";
    // A part of the reading alone is zero at the 0 % point: nothing would pass there.
    QTest::newRow("reading alone") << 0.05 << 0.0 << "± 0,05 % показания" << "нулю в нулевой точке";
    QTest::newRow("reading and a little of the scale") << 0.05 << 0.0001 << "± (0,05 % показания + 0,0001 % шкалы)" << "";
    QTest::newRow("both") << 0.05 << 0.1 << "± (0,05 % показания + 0,1 % шкалы)" << "";
    QTest::newRow("zero") << 0.0 << 0.0 << "± 0 % шкалы" << "нулю в нулевой точке";
    QTest::newRow("negative reading") << -0.01 << 0.1 << "± (-0,01 % показания + 0,1 % шкалы)"
                                      << "неотрицательными";
    QTest::newRow("negative scale") << 0.01 << -0.1 << "± (0,01 % показания + -0,1 % шкалы)" << "неотрицательными";
    QTest::newRow("NaN") << std::nan("") << 0.1 << "± (NAN % показания + 0,1 % шкалы)" << "неотрицательными";
    QTest::newRow("infinite") << 0.1 << qInf() << "± (0,1 % показания + INF % шкалы)" << "неотрицательными";
}

void TestVerification::toleranceTextAndRefusal()
{
    QFETCH(double, percentOfReading);
    QFETCH(double, percentOfFullScale);
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    const Tolerance t{percentOfReading, percentOfFullScale};
    QCOMPARE(ToleranceText(t, Comma), text);
    const QString why = ToleranceRefusal(t);
    if (refusal.isEmpty())
        QCOMPARE(why, QString());
    else
        QVERIFY2(why.contains(refusal), qPrintable(why));
}

void TestVerification::points_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("sep");
    QTest::addColumn<QList<double>>("shares");   // empty: refused
    QTest::addColumn<QString>("refusal");

    const QList<double> none;
    QTest::newRow("default") << "-90; -50; 0; 50; 90" << Dot << QList<double>{-0.9, -0.5, 0, 0.5, 0.9} << "";
    QTest::newRow("comma decimals") << "-90,5;50,25" << Comma << QList<double>{-0.905, 0.5025} << "";
    QTest::newRow("period where the comma is") << "-90.5; 50,25" << Comma << QList<double>{-0.905, 0.5025} << "";
    QTest::newRow("percent signs, blanks") << "  10 % ;-10%" << Dot << QList<double>{0.1, -0.1} << "";
    QTest::newRow("operator's order kept") << "0; 90; -90" << Dot << QList<double>{0, 0.9, -0.9} << "";
    QTest::newRow("ends of the scale") << "100; -100" << Dot << QList<double>{1, -1} << "";
    QTest::newRow("exponent") << "1e1" << Dot << QList<double>{0.1} << "";
    QTest::newRow("just over 100") << "100.0001" << Dot << none << "Точка 100.0001 % вне шкалы";
    QTest::newRow("just under -100") << "-100,0001" << Comma << none << "Точка -100,0001 % вне шкалы";
    QTest::newRow("empty") << "" << Dot << none << "Список точек пуст";
    QTest::newRow("blank") << "  " << Dot << none << "Список точек пуст";
    QTest::newRow("empty entry") << "10;;20" << Dot << none << "Пустая точка";
    QTest::newRow("trailing separator") << "10; 20;" << Dot << none << "Пустая точка";
    QTest::newRow("lone percent") << "10; %" << Dot << none << "Пустая точка";
    QTest::newRow("not a number") << "10; abc" << Dot << none << "«abc» — не число";
    QTest::newRow("group separator") << "1 000" << Dot << none << "не число";
    QTest::newRow("two separators") << "1,5.5" << Dot << none << "не число";
    QTest::newRow("infinity") << "INF" << Dot << none << "не число";
    QTest::newRow("duplicate") << "50; 50,0" << Comma << none << "Точка 50,0 % указана дважды";
    QTest::newRow("zero twice") << "0; -0" << Dot << none << "указана дважды";
}

void TestVerification::points()
{
    QFETCH(QString, text);
    QFETCH(QChar, sep);
    QFETCH(QList<double>, shares);
    QFETCH(QString, refusal);
    QString why = QStringLiteral("untouched");
    const auto parsed = ParseVerificationPoints(text, sep, &why);
    if (!refusal.isEmpty()) {
        QVERIFY(!parsed);
        QVERIFY2(why.startsWith(refusal) || why.contains(refusal), qPrintable(why));
        return;
    }
    QVERIFY2(parsed, qPrintable(why));
    QCOMPARE(why, QStringLiteral("untouched"));
    QCOMPARE(int(parsed->size()), int(shares.size()));
    for (std::size_t i = 0; i < parsed->size(); ++i)
        QVERIFY2(Near((*parsed)[i], shares[qsizetype(i)]) || (*parsed)[i] == shares[qsizetype(i)],
                 qPrintable(Text((*parsed)[i])));
}

void TestVerification::pointsText()
{
    // The default list reads back as the very same shares, and is written as typed.
    const std::vector<long double> defaults = DefaultVerificationPoints();
    QCOMPARE(VerificationPointsText(defaults, Comma), QStringLiteral("-90; -50; 0; 50; 90"));
    QCOMPARE(ParseVerificationPoints(QStringLiteral("-90; -50; 0; 50; 90"), Dot), std::optional(defaults));
    const std::vector<long double> odd = {-0.905L, 0.5025L, 0.001L};
    QCOMPARE(VerificationPointsText(odd, Comma), QStringLiteral("-90,5; 50,25; 0,1"));
    QCOMPARE(VerificationPointsText(odd, Dot), QStringLiteral("-90.5; 50.25; 0.1"));
    const auto back = ParseVerificationPoints(VerificationPointsText(odd, Comma), Comma);
    QVERIFY(back);
    for (std::size_t i = 0; i < odd.size(); ++i)
        QVERIFY(Near((*back)[i], odd[i]));
    // Errors in % of full scale, by the scale's size.
    QVERIFY(Near(PercentOfFullScale(0.01024L, 10.24L), 0.1L));
    QVERIFY(Near(PercentOfFullScale(-0.215L, -215.0L), -0.1L));
    // The default tolerance of every kind is the assistant's check: 0.1 % of full scale.
    for (ItemKind k : {ItemKind::Channel, ItemKind::VoltageOutput, ItemKind::CurrentOutput}) {
        QCOMPARE(DefaultTolerance(k), (Tolerance{0.0L, 0.1L}));
        QVERIFY(Near(ToleranceAt(DefaultTolerance(k), 7.5L, 12.288L), 12.288L * 0.001L));
    }
}

QTEST_MAIN(TestVerification)
#include "tst_verification.moc"
