// "Калибровать всё" as a state machine, driven without a window or a clock:
// a small bench fixture answers each action as a device with known errors
// and an exact meter would, so the tests see the order, the prompts, the
// codes the procedure arrives at, and what a cancel or a failure leaves.

#include <QtTest>

#include <cmath>
#include <map>

#include "procedure/Procedure.h"
#include "display/ReplyConversion.h"
#include "adjustment/CalibrationMath.h"
#include "stimulus/ValueCoding.h"

using namespace calib;

namespace {

// A device whose channels read gain * ideal + offset codes and whose
// outputs give gain * sent code + offset codes; the meter reads the truth.
struct BenchFixture {
    double channelGain = 1.012, channelOffset = -37;  // codes
    int bowChannel = 0;          // this channel reads a bow besides: + bow * 32767 * (x / 32767)^2
    double bow = 0;
    double outputGain = 0.992, outputOffset = 15;     // codes of the output
    std::map<int, Codes> channelCodes;                // by channel
    std::map<Target, Codes> outputCodes;
    ChannelRanges ranges;
    int voltRange = 1;   // "±12 В"
    int currentRange = 1; // "±1 мА"

    qint64 now = 0;
    QStringList prompts;
    QList<int> recorded;                 // items, as recorded
    QList<Action> applies;
    double trueValue = 0;                // base units at the channel (or the output)
    double meterValue = 0;               // what the meter reads: at the source's terminals
    bool reversed = false;               // the source's leads swapped at the channel
    qint64 promptMs = 0;                 // the operator's time at a prompt
    long double lastSet = -1;            // the last value an output was set to
    bool failNextMeasure = false;
    int measures = 0;
    QList<long double> configured;       // each ConfigureMeter's range
    QList<long double> readOn;           // the range in force at each Measure
    QList<int> waits;                    // each Wait's ms
    QList<Action> measureActions;

    coding::Scale scaleOf(Target t) const
    {
        return t == Target::Current ? coding::CurrentScale(currentRange) : coding::VoltageScale(0, voltRange, 0);
    }
    Codes codesOf(const ProcedureItem &item) const
    {
        if (item.target == Target::Channel) {
            auto it = channelCodes.find(item.channel);
            return it == channelCodes.end() ? Codes{} : it->second;
        }
        auto it = outputCodes.find(item.target);
        return it == outputCodes.end() ? Codes{} : it->second;
    }
    ItemContext contextOf(const ProcedureItem &item) const
    {
        ItemContext c;
        c.before = codesOf(item);
        if (item.target == Target::Channel) {
            const ChannelUnit u = ChannelUnitOf(item.channel, ranges);
            c.unit = u.label;
            c.unitBase = u.base;
            c.current = u.current;
            c.fullScale = ChannelFullScale(item.channel, ranges);
            c.ranges = ranges;
            c.range = QStringLiteral("полная шкала");
        } else {
            c.scale = scaleOf(item.target);
            c.unit = c.scale.unitLabel;
            c.unitBase = c.scale.unitFactor;
            c.fullScale = c.scale.fullScale / c.scale.unitFactor;
            c.current = item.target == Target::Current;
            c.generatorChannel = item.target == Target::Pair12 ? 1 : item.target == Target::Pair34 ? 3 : 0;
        }
        return c;
    }
    // The raw code channel ch reads for a true value in base units.
    long double rawCode(int ch, double base) const
    {
        const long double shown = base / ChannelUnitOf(ch, ranges).base;
        const long double ideal = shown / ChannelUnitPerCode(ch, ranges);
        const long double bent = ch == bowChannel ? ideal + bow * 32767 * (ideal / 32767) * (ideal / 32767) : ideal;
        return channelGain * bent + channelOffset;
    }

    // Carries out one action and returns the engine's next one.
    Action step(Procedure &p, const Action &a)
    {
        now += 10;
        const ProcedureItem item = a.item >= 0 ? p.plan()[a.item] : ProcedureItem{};
        switch (a.kind) {
        case Action::Kind::Prompt:
            prompts << a.text;
            now += promptMs;
            if (a.text.contains(QStringLiteral("Поменяйте местами провода")))
                reversed = true;
            else if (a.text.contains(QStringLiteral("Верните провода")) || a.text.contains(QStringLiteral("ко входу канала")))
                reversed = false;
            return p.done(now);
        case Action::Kind::Prepare: return p.prepared(contextOf(item), now);
        case Action::Kind::ConfigureMeter: configured << a.range; return p.done(now);
        case Action::Kind::Wait: waits << a.ms; now += a.ms; return p.done(now);
        case Action::Kind::SetOutput: {
            lastSet = a.value;
            if (a.viaSource) {
                meterValue = double(a.value);
                trueValue = reversed ? -meterValue : meterValue;
                return p.outputSet(0, now);
            }
            const coding::Scale s = scaleOf(item.target);
            const Codes c = codesOf(item);
            const std::int16_t code = coding::ForwardCode(a.value, s, c.m0, c.k);
            trueValue = meterValue = (outputGain * code + outputOffset) * double(s.fullScale) / 32767.0;
            return p.outputSet(code, now);
        }
        case Action::Kind::Measure: {
            ++measures;
            measureActions << a;
            readOn << (configured.isEmpty() ? 0 : configured.last());
            now += 1000;
            if (failNextMeasure) {
                failNextMeasure = false;
                return p.failed(QStringLiteral("Прибор не отвечает: 127.0.0.1:5025, 2 с"), now);
            }
            MeasureResult m;
            m.meterMean = meterValue;
            m.meterCount = a.readings;
            if (a.withDevice) {
                m.deviceMean = rawCode(item.channel, trueValue);
                m.deviceCount = 32;
            }
            return p.measured(m, now);
        }
        case Action::Kind::Apply:
            applies << a;
            if (item.target == Target::Channel)
                channelCodes[item.channel] = a.codes;
            else
                outputCodes[item.target] = a.codes;
            return p.done(now);
        case Action::Kind::Record: recorded << a.item; return p.done(now);
        default: return a;
        }
    }
    // Runs until the end, or until stopAt says stop (then returns that action).
    template <class Pred>
    Action run(Procedure &p, Action a, Pred stopAt)
    {
        for (int guard = 0; guard < 10000 && a.kind != Action::Kind::Finished; ++guard) {
            if (stopAt(a))
                return a;
            a = step(p, a);
        }
        return a;
    }
    Action run(Procedure &p, Action a)
    {
        return run(p, a, [](const Action &) { return false; });
    }
};

QList<ProcedureItem> allItems()
{
    QList<ProcedureItem> items;
    for (int ch = 16; ch >= 1; --ch)
        items << ProcedureItem{Target::Channel, ch, -1};
    items << ProcedureItem{Target::Current, 0, -1} << ProcedureItem{Target::Pair34, 0, -1}
          << ProcedureItem{Target::Pair12, 0, -1};
    return items;
}

// A bench with a source and the built-in meter's stated accuracy.
ProcedureOptions withSource()
{
    ProcedureOptions o;
    o.hasSource = true;
    o.meterVoltageSpecs = instruments::genericMeter().voltageRanges;
    o.meterCurrentSpecs = instruments::genericMeter().currentRanges;
    return o;
}

} // namespace

class TestProcedure : public QObject {
    Q_OBJECT

private slots:
    void planOrderAndPrompts()
    {
        Procedure p(allItems(), withSource());
        QCOMPARE(p.plan().size(), 19);
        QCOMPARE(p.plan()[0].target, Target::Pair12);
        QCOMPARE(p.plan()[1].target, Target::Pair34);
        QCOMPARE(p.plan()[2].target, Target::Current);
        for (int ch = 1; ch <= 16; ++ch)
            QCOMPARE(p.plan()[2 + ch].channel, ch);

        BenchFixture bench;
        bench.run(p, p.start(0));
        // The meter moves three times, then the source walks the channels.
        QCOMPARE(bench.prompts.size(), 3 + 16);
        QCOMPARE(bench.prompts[0], QStringLiteral("Подключите вход мультиметра к выходу канала 1 генератора "
                                                  "напряжения (пара 1/2) и нажмите «Продолжить»"));
        QCOMPARE(bench.prompts[1], QStringLiteral("Подключите вход мультиметра к выходу канала 3 генератора "
                                                  "напряжения (пара 3/4) и нажмите «Продолжить»"));
        QCOMPARE(bench.prompts[2],
                 QStringLiteral("Подключите вход мультиметра к выходу генератора тока и нажмите «Продолжить»"));
        QCOMPARE(bench.prompts[3], QStringLiteral("Подключите вход мультиметра к выходу источника, а выход "
                                                  "источника — ко входу канала 1 и нажмите «Продолжить»"));
        QCOMPARE(bench.prompts[4],
                 QStringLiteral("Подключите выход источника ко входу канала 2 и нажмите «Продолжить»"));
    }

    void wholeRunCorrectsEveryItem()
    {
        Procedure p(allItems(), withSource());
        BenchFixture bench;
        QCOMPARE(bench.run(p, p.start(0)).kind, Action::Kind::Finished);
        QVERIFY(p.finished());
        QVERIFY(p.stopReason().isEmpty());
        QCOMPARE(bench.recorded.size(), 19);
        QCOMPARE(bench.measures, 19 * 3);
        for (int i = 0; i < p.plan().size(); ++i) {
            const ItemResult &r = p.results()[i];
            QVERIFY2(r.status == ItemResult::Status::Passed, qPrintable(ItemTitle(p.plan()[i]) + ": " + r.reason));
            QVERIFY(r.entry.check.has_value());
            QVERIFY(r.entry.check->passed);
            QCOMPARE(Codes(r.entry.m0Before, r.entry.kBefore), Codes{});
        }
        // With the codes found, each channel shows its true input to within
        // a code at the two points; each output gives its set value.
        for (int ch = 1; ch <= 16; ++ch) {
            const Codes c = bench.channelCodes.at(ch);
            QVERIFY(c != Codes{});
            for (double share : {-0.5, 0.5}) {
                const long double fs = ChannelFullScale(ch, bench.ranges);
                const long double shown = share * fs;
                const long double base = shown * ChannelUnitOf(ch, bench.ranges).base;
                const long double read = ChannelShownAt(ch, bench.ranges, bench.rawCode(ch, double(base)), c.m0, c.k);
                QVERIFY2(fabsl(read - shown) <= fabsl(ChannelUnitPerCode(ch, bench.ranges)) * 1.0001L,
                         qPrintable(QStringLiteral("канал %1: %2 вместо %3").arg(ch).arg(double(read)).arg(double(shown))));
            }
        }
        for (Target t : {Target::Pair12, Target::Pair34, Target::Current}) {
            const coding::Scale s = bench.scaleOf(t);
            const Codes c = bench.outputCodes.at(t);
            for (double share : {-0.9, 0.0, 0.9}) {
                const long double set = share * s.fullScale;
                const std::int16_t code = coding::ForwardCode(set, s, c.m0, c.k);
                const long double out = (bench.outputGain * code + bench.outputOffset) * s.fullScale / 32767.0L;
                QVERIFY(fabsl(out - set) <= s.fullScale / 32767.0L);
            }
        }
        QCOMPARE(p.progress(bench.now).fraction, 1.0);
        QVERIFY(p.summary().startsWith(QStringLiteral("Годны: 19.")));
    }

    // The check after applying is judged by the procedure's own tolerance
    // and rule: at 0.0001 % of full scale a channel whose check was within
    // the fixed 0.1 % passes no more; under the guarded rule with no
    // verification points the item cannot be "годен" on a check whose U
    // reaches past its tolerance.
    void checkIsJudgedByTheStatedToleranceAndRule_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<double>("percentOfFullScale");
        QTest::addColumn<int>("status");
        QTest::newRow("simple, 0.1 %") << int(DecisionRule::Simple) << 0.1 << int(ItemResult::Status::Passed);
        QTest::newRow("simple, 0.0001 %") << int(DecisionRule::Simple) << 0.0001 << int(ItemResult::Status::Failed);
        QTest::newRow("guarded, 0.0005 %")
            << int(DecisionRule::Guarded) << 0.0005 << int(ItemResult::Status::Undetermined);
    }
    void checkIsJudgedByTheStatedToleranceAndRule()
    {
        QFETCH(int, rule);
        QFETCH(double, percentOfFullScale);
        QFETCH(int, status);
        ProcedureOptions o = withSource();
        o.rule = DecisionRule(rule);
        o.channelTolerance = Tolerance{0, percentOfFullScale};
        o.allowLargeUncertainty = true;  // the meter's ranges cannot judge 0.0001 %
        Procedure p({ProcedureItem{Target::Channel, 5, -1}}, o);
        BenchFixture bench;
        bench.channelOffset = 0.3;  // a fraction of a code the codes cannot take away
        bench.run(p, p.start(0));
        const ItemResult &r = p.results()[0];
        QVERIFY(r.check.has_value());
        const long double fs = r.context.fullScale;
        QVERIFY(fabsl(r.check->tolerance - percentOfFullScale / 100 * fs) < 1e-12L * fs);
        QCOMPARE(r.entry.check->tolerance, r.check->tolerance);
        QVERIFY2(int(r.status) == status, qPrintable(StatusText(r.status) + ": " + r.reason));
        QCOMPARE(r.entry.check->passed, status == int(ItemResult::Status::Passed));
    }

    // An output's indication is the value it is set to and the meter is the
    // reference: error = set - measured. The fixture's output gives 0.992 of
    // its code, so at +90 % as found it is low and the error positive.
    void outputErrorIsSetLessMeasured()
    {
        ProcedureOptions o = withSource();
        o.verificationShares = {-0.9L, 0.0L, 0.9L};
        Procedure p({ProcedureItem{Target::Pair12, 0, -1}}, o);
        BenchFixture bench;
        bench.run(p, p.start(0));
        const ItemResult &r = p.results()[0];
        QCOMPARE(r.asFound.size(), 3);
        for (const QList<VerificationPoint> *list : {&r.asFound, &r.asLeft}) {
            for (const VerificationPoint &v : *list) {
                QCOMPARE(double(v.reading), double(v.nominal));
                QCOMPARE(double(v.error), double(v.reading - v.reference));
                QVERIFY(v.budget.complete());
            }
        }
        QVERIFY2(r.asFound[2].error > 0.005L, qPrintable(QString::number(double(r.asFound[2].error))));
        QVERIFY(r.asFound[0].error < -0.005L);
        QCOMPARE(double(r.check->error), double(r.check->nominal - r.check->reference));
        QCOMPARE(double(r.entry.check->error), double(*r.entry.check->setValue - r.entry.check->reference));
    }

    // An item with one point out and another undetermined is "не годен",
    // whichever comes first.
    void itemVerdictAggregation_data()
    {
        QTest::addColumn<QList<int>>("verdicts");
        QTest::addColumn<int>("status");
        const int pass = int(Verdict::Pass), fail = int(Verdict::Fail), open = int(Verdict::Undetermined);
        QTest::newRow("out, then undetermined") << QList<int>{pass, fail, open} << int(ItemResult::Status::Failed);
        QTest::newRow("undetermined, then out") << QList<int>{open, pass, fail} << int(ItemResult::Status::Failed);
        QTest::newRow("undetermined alone") << QList<int>{pass, open, pass} << int(ItemResult::Status::Undetermined);
        QTest::newRow("all in") << QList<int>{pass, pass} << int(ItemResult::Status::Passed);
    }
    void itemVerdictAggregation()
    {
        QFETCH(QList<int>, verdicts);
        QFETCH(int, status);
        QList<VerificationPoint> points;
        for (int v : verdicts) {
            VerificationPoint p;
            p.verdict = Verdict(v);
            points << p;
        }
        QString reason;
        QCOMPARE(int(ItemStatusOf(points, &reason)), status);
        QCOMPARE(reason.isEmpty(), status == int(ItemResult::Status::Passed));
    }

    // A planned point the meter's ranges cannot judge (U > T) refuses the
    // item before its first reading, unless allowed: "±10 мкА" read on the
    // meter's 100 µA range, T = 0.01024 µA at 0.1 % of full scale, U from
    // the meter's accuracy alone 0.034 µA at 9.2 µA.
    void largeUncertaintyRefusesTheItem()
    {
        ProcedureOptions o = withSource();
        o.verificationShares = {-0.9L, 0.0L, 0.9L};
        {
            Procedure p({ProcedureItem{Target::Current, 0, 3}}, o);
            BenchFixture bench;
            bench.currentRange = 3;
            bench.run(p, p.start(0));
            QCOMPARE(bench.measures, 0);
            QCOMPARE(p.results()[0].status, ItemResult::Status::NotDone);
            // Full scale 10.24 µA: T = 0.01024 µA; U = 0.0342 µA at -9.216 µA.
            QVERIFY2(p.stopReason().contains(QStringLiteral("U = 0.03419 мкА больше допуска T = 0.01024 мкА (U/T = 3.34)")),
                     qPrintable(p.stopReason()));
            QVERIFY2(p.stopReason().contains(QStringLiteral("allowLargeUncertainty")), qPrintable(p.stopReason()));
        }
        {
            // Known before the run (its context planned): refused before its
            // first prompt, the items before it not begun either.
            ProcedureOptions planned = o;
            BenchFixture bench;
            bench.currentRange = 3;
            // Given out of the plan's order: each context goes with its item.
            const QList<ProcedureItem> items{{Target::Current, 0, 3}, {Target::Pair12, 0, 1}};
            for (const ProcedureItem &item : items)
                planned.plannedContexts << bench.contextOf(item);
            Procedure p(items, planned);
            const Action first = p.start(0);
            QCOMPARE(int(first.kind), int(Action::Kind::Finished));
            QVERIFY(p.finished());
            QCOMPARE(p.results()[0].status, ItemResult::Status::NotDone);
            QCOMPARE(p.results()[0].reason, QStringLiteral("процедура не начата"));
            QCOMPARE(p.results()[1].status, ItemResult::Status::NotDone);
            QVERIFY2(p.stopText().startsWith(QStringLiteral("Не начата: Генератор тока: в точке -9.216 мкА неопределённость "
                                                            "U = 0.03419 мкА больше допуска T = 0.01024 мкА (U/T = 3.34)")),
                     qPrintable(p.stopText()));
            // Its context not known before the run: judged when prepared, as before.
            planned.plannedContexts[0].reset();
            Procedure q(items, planned);
            BenchFixture later;
            later.currentRange = 3;
            later.run(q, q.start(0));
            QCOMPARE(q.results()[0].status, ItemResult::Status::Passed);
            QCOMPARE(q.results()[1].status, ItemResult::Status::NotDone);
            QVERIFY(q.stopText().startsWith(QStringLiteral("Остановлена: Генератор тока: в точке")));
        }
        // Allowed: run, planned or not.
        o.allowLargeUncertainty = true;
        BenchFixture bench;
        bench.currentRange = 3;
        o.plannedContexts << bench.contextOf(ProcedureItem{Target::Current, 0, 3});
        Procedure p({ProcedureItem{Target::Current, 0, 3}}, o);
        bench.run(p, p.start(0));
        QVERIFY(bench.measures > 0);
        const ItemResult &r = p.results()[0];
        QVERIFY(!r.asLeft.isEmpty());
        for (const VerificationPoint &v : r.asLeft) {
            QVERIFY2(v.ratio > 1, qPrintable(QString::number(double(v.ratio))));
            QVERIFY(v.riskFlag);
        }
    }

    // The device's spread and code step in the shown unit carry the gain
    // of the codes in force: at K = 330 one raw code is 1.00101 of its
    // nominal worth (1 + 330/32768), the 1 % a budget without it misses.
    void codeStepCarriesTheGain()
    {
        ProcedureOptions o = withSource();
        o.verificationShares = {0.5L};
        Procedure p({ProcedureItem{Target::Channel, 5, -1}}, o);
        BenchFixture bench;
        bench.channelCodes[5] = Codes{0, 330};
        bench.run(p, p.start(0));
        const ItemResult &r = p.results()[0];
        QCOMPARE(r.asFound.size(), 1);
        QCOMPARE(r.asLeft.size(), 1);
        const long double perCode = fabsl(ChannelUnitPerCode(5, r.context.ranges));
        const auto term = [](const Budget &b, const QString &name) {
            for (const Contribution &c : b.contributions)
                if (c.name == name)
                    return c;
            return Contribution{};
        };
        const struct {
            const VerificationPoint &v;
            int k;
        } cases[] = {{r.asFound[0], 330}, {r.asLeft[0], r.after->k}};
        for (const auto &c : cases) {
            const long double step = perCode * (1 + c.k / 32768.0L);
            const Contribution code = term(c.v.budget, TermCodeStep);
            QVERIFY2(fabsl(code.source - step / 2) <= 1e-9L * step, qPrintable(QString::number(double(code.source / step))));
            const Contribution spread = term(c.v.budget, TermDeviceSpread);
            QVERIFY(fabsl(spread.source - c.v.measured.deviceDeviation * step) <= 1e-9L * step);
        }
        QVERIFY(fabsl(term(r.asFound[0].budget, TermCodeStep).source / (perCode / 2) - 1.01007L) < 1e-4L);
        // The record carries the verdict and the points with their budgets.
        QCOMPARE(r.entry.outcome, StatusText(r.status));
        QCOMPARE(r.entry.verification.size(), 3);   // as found, the check, as left
        QCOMPARE(r.entry.verification[1].phase, QStringLiteral("проверка"));
        QCOMPARE(r.entry.verification[0].terms.size(), int(r.asFound[0].budget.contributions.size()));
        QCOMPARE(double(r.entry.verification[2].expanded), double(r.asLeft[0].budget.expanded));
    }

    // The reference's certificate enters every point's budget as a term of its own.
    void certificateInTheBudget()
    {
        ProcedureOptions o = withSource();
        o.verificationShares = {0.5L};
        o.meterCertificate = ReferenceCertificate{0.002L, 0, 2};
        Procedure p({ProcedureItem{Target::Pair12, 0, -1}}, o);
        BenchFixture bench;
        bench.run(p, p.start(0));
        const VerificationPoint &v = p.results()[0].asFound[0];
        bool found = false;
        for (const Contribution &c : v.budget.contributions) {
            if (c.name != TermReference)
                continue;
            found = true;
            // 0.002 % of 6.144 V read at +50 % of "±12 В", k = 2.
            QVERIFY(fabsl(c.standard - 0.00002L * fabsl(v.reference) / 2) < 1e-12L);
        }
        QVERIFY(found);
    }

    // A channel is verified at its shares of full scale as far as the
    // source reaches: channel 5 over ±90 % of its scale, channel 1 (±215 V)
    // narrowed to the source's 130 V and said so; with no stated reach the
    // span of the calibration points, said so too.
    void wholeSpanWithinTheSourcesReach_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<double>("reach");
        QTest::addColumn<double>("widestShare");   // of full scale, as verified
        QTest::addColumn<QString>("note");
        QTest::newRow("channel 5, 130 V") << 5 << 130.0 << 0.9 << QString();
        QTest::newRow("channel 1, 130 V") << 1 << 130.0 << -1.0 << QStringLiteral("интервал сужен до ±130 В: источник даёт не больше");
        QTest::newRow("channel 5, reach not stated") << 5 << 0.0 << -1.0
                                                     << QStringLiteral("предел источника не указан: поверено в пределах точек калибровки");
    }
    void wholeSpanWithinTheSourcesReach()
    {
        QFETCH(int, channel);
        QFETCH(double, reach);
        QFETCH(double, widestShare);
        QFETCH(QString, note);
        ProcedureOptions o = withSource();
        o.verificationShares = DefaultVerificationPoints();
        o.sourceMaxVoltage = reach;
        Procedure p({ProcedureItem{Target::Channel, channel, -1}}, o);
        BenchFixture bench;
        bench.run(p, p.start(0));
        const ItemResult &r = p.results()[0];
        QCOMPARE(r.asLeft.size(), 5);
        const long double fs = r.context.fullScale;
        long double widest = 0;
        for (int i = 0; i < 5; ++i) {
            const long double want = o.verificationShares[std::size_t(i)] * fs;
            if (widestShare > 0)
                QVERIFY2(fabsl(r.asLeft[i].nominal - want) < 1e-12L * fs, qPrintable(QString::number(double(r.asLeft[i].nominal))));
            widest = std::max(widest, fabsl(r.asLeft[i].nominal));
        }
        if (widestShare > 0) {
            QVERIFY(fabsl(widest / fs - widestShare) < 1e-12L);
            QVERIFY(r.spanNote.isEmpty());
        } else {
            QVERIFY2(r.spanNote.startsWith(note), qPrintable(r.spanNote));
            QVERIFY(widest / fs < 0.9L);
            if (reach > 0)
                QVERIFY(fabsl(widest - reach) < 1e-9L);
        }
    }

    // Each point on the meter's range that holds it: channel 1's
    // calibration points (±98 V) on the 100 V range although the item's
    // largest verification point (130 V) needs the 1000 V range, the zero
    // point on the 0.1 V range; one configure per change of range.
    void eachPointOnItsOwnMeterRange()
    {
        ProcedureOptions o = withSource();
        o.verificationShares = {-0.9L, 0.0L, 0.9L};
        o.sourceMaxVoltage = 130;
        for (const instruments::RangeSpec &r : o.meterVoltageSpecs)
            o.meterVoltageRanges << r.range;
        Procedure p({ProcedureItem{Target::Channel, 1, -1}}, o);
        BenchFixture bench;
        bench.run(p, p.start(0));
        const ItemResult &r = p.results()[0];
        QVERIFY2(r.status == ItemResult::Status::Passed, qPrintable(r.reason));
        // as found 3, the two points, the check, as left 3
        QCOMPARE(bench.readOn.size(), 9);
        const QList<long double> expected{1000, 0.1L, 1000, 100, 100, 100, 1000, 0.1L, 1000};
        for (int i = 0; i < 9; ++i)
            QVERIFY2(fabsl(bench.readOn[i] - expected[i]) < 1e-9L, qPrintable(QStringLiteral("%1: %2").arg(i).arg(double(bench.readOn[i]))));
        // The first configure is the range of the item's largest point, then one per change.
        QCOMPARE(bench.configured, (QList<long double>{1000, 0.1, 1000, 100, 1000, 0.1, 1000}));  // the profile's doubles
        // The point's budget takes the accuracy of the range it was read on:
        // at 0 V, 0.0035 % of the 0.1 V range (3.5 µV) instead of 0.001 %
        // of the 1000 V range (10 mV).
        const auto accuracy = [](const VerificationPoint &v) {
            for (const Contribution &c : v.budget.contributions)
                if (c.name == TermMeterAccuracy)
                    return c.source;
            return (long double)NAN;
        };
        QVERIFY2(fabsl(accuracy(r.asLeft[1]) - 3.5e-6L) < 1e-12L, qPrintable(QString::number(double(accuracy(r.asLeft[1])))));
        // Off: everything on the planned range, as before.
        o.perPointMeterRange = false;
        Procedure q({ProcedureItem{Target::Channel, 1, -1}}, o);
        BenchFixture flat;
        flat.run(q, q.start(0));
        QCOMPARE(flat.configured.size(), 1);
        QVERIFY(fabsl(accuracy(q.results()[0].asLeft[1]) - 0.01L) < 1e-9L);
    }

    // Each point waits the least settling, then its readings may end the
    // rest (the most less the least) once two agree within the meter's
    // resolution on the range it is read on; with no least stated, or none
    // below the most, or no resolution for the range, the whole wait.
    void settlingByTheReadings_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("most");
        QTest::addColumn<int>("least");
        QTest::addColumn<bool>("resolutions");
        QTest::addColumn<int>("wait");
        QTest::addColumn<int>("rest");
        QTest::newRow("source, least stated") << int(Target::Channel) << 500 << 100 << true << 100 << 400;
        QTest::newRow("source, least one under the most") << int(Target::Channel) << 500 << 499 << true << 499 << 1;
        QTest::newRow("source, least at the most") << int(Target::Channel) << 500 << 500 << true << 500 << 0;
        QTest::newRow("source, no least") << int(Target::Channel) << 500 << -1 << true << 500 << 0;
        QTest::newRow("source, least 0") << int(Target::Channel) << 500 << 0 << true << 0 << 500;
        QTest::newRow("source, no resolution") << int(Target::Channel) << 500 << 100 << false << 500 << 0;
        QTest::newRow("output") << int(Target::Pair12) << 300 << 100 << true << 100 << 200;
        QTest::newRow("output, no least") << int(Target::Pair12) << 300 << -1 << true << 300 << 0;
    }
    void settlingByTheReadings()
    {
        QFETCH(int, target);
        QFETCH(int, most);
        QFETCH(int, least);
        QFETCH(bool, resolutions);
        QFETCH(int, wait);
        QFETCH(int, rest);
        ProcedureOptions o = withSource();
        o.verificationShares = {-0.9L, 0.0L, 0.9L};
        o.sourceMaxVoltage = 130;
        if (!resolutions)
            for (instruments::RangeSpec &r : o.meterVoltageSpecs)
                r.resolution = 0;
        for (const instruments::RangeSpec &r : o.meterVoltageSpecs)
            o.meterVoltageRanges << r.range;
        const bool output = Target(target) != Target::Channel;
        (output ? o.outputSettleMs : o.sourceSettleMs) = most;
        (output ? o.outputMinSettleMs : o.sourceMinSettleMs) = least;
        Procedure p({ProcedureItem{Target(target), output ? 0 : 1, output ? 1 : -1}}, o);
        BenchFixture bench;
        bench.run(p, p.start(0));
        QVERIFY2(p.results()[0].status == ItemResult::Status::Passed, qPrintable(p.results()[0].reason));
        QCOMPARE(bench.measureActions.size(), 9);
        QCOMPARE(bench.waits.size(), 9);
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(bench.waits[i], wait);
            const Action &a = bench.measureActions[i];
            QCOMPARE(a.stableMs, rest);
            // The generic meter states one digit of 1 ppm of each decade range.
            const long double within = rest > 0 ? bench.readOn[i] * 1e-6L : 0;
            QVERIFY2(fabsl(a.stableWithin - within) <= within * 1e-9L,
                     qPrintable(QStringLiteral("%1: %2 on %3").arg(i).arg(double(a.stableWithin)).arg(double(bench.readOn[i]))));
        }
    }

    // One item adjusts the pair's codes; the items verified only (its
    // second output, another range) follow it, each read as found and
    // judged by those points, nothing applied or recorded for them.
    void verifyOnlyItemsFollowTheAdjustingOne()
    {
        ProcedureOptions o = withSource();
        o.verificationShares = {-0.9L, 0.0L, 0.9L};
        const ProcedureItem second{Target::Pair12, 0, 2, 1, false}, firstOther{Target::Pair12, 0, 2, 0, false},
            adjusting{Target::Pair12, 0, 1, 0, true};
        Procedure p({second, adjusting, firstOther}, o);
        QCOMPARE(p.plan(), (QList<ProcedureItem>{adjusting, firstOther, second}));
        BenchFixture bench;
        bench.run(p, p.start(0));
        QCOMPARE(bench.measures, 3 + 2 * 3 + 3 + 3);
        QCOMPARE(bench.applies.size(), 1);
        QCOMPARE(bench.recorded, QList<int>{0});
        for (int i = 0; i < 3; ++i) {
            const ItemResult &r = p.results()[i];
            QVERIFY2(r.status == ItemResult::Status::Passed, qPrintable(ItemTitle(p.plan()[i]) + ": " + r.reason));
            QCOMPARE(r.asFound.size(), 3);
            QCOMPARE(r.asLeft.size(), i == 0 ? 3 : 0);
            QCOMPARE(r.check.has_value(), i == 0);
            QCOMPARE(r.after.has_value(), i == 0);
        }
        // The meter moves once more, to the second output.
        QCOMPARE(bench.prompts, (QStringList{QStringLiteral("Подключите вход мультиметра к выходу канала 1 генератора "
                                                            "напряжения (пара 1/2) и нажмите «Продолжить»"),
                                             QStringLiteral("Подключите вход мультиметра к выходу канала 2 генератора "
                                                            "напряжения (пара 1/2) и нажмите «Продолжить»")}));
        // Verified only, and out as found: "не годен" (its codes are not its to mend).
        Procedure q({firstOther}, o);
        BenchFixture out;
        out.outputGain = 0.9;
        out.run(q, q.start(0));
        QCOMPARE(q.results()[0].status, ItemResult::Status::Failed);
        QCOMPARE(out.applies.size(), 0);
        // Verified only with no points: nothing to do, said before the run.
        o.verificationShares.clear();
        Procedure none({firstOther}, o);
        QCOMPARE(none.results()[0].status, ItemResult::Status::Skipped);
    }

    void noPromptsWhenTheBenchIsWiredAlready()
    {
        ProcedureOptions o = withSource();
        o.promptWiring = false;
        Procedure p({ProcedureItem{Target::Channel, 3, -1}, ProcedureItem{Target::Pair12, 0, -1}}, o);
        BenchFixture bench;
        bench.run(p, p.start(0));
        QVERIFY(bench.prompts.isEmpty());
        QCOMPARE(bench.recorded.size(), 2);
    }

    void withoutSourceChannelsAreSkipped()
    {
        Procedure p(allItems(), ProcedureOptions{});
        BenchFixture bench;
        bench.run(p, p.start(0));
        QCOMPARE(bench.recorded.size(), 3);
        QCOMPARE(bench.prompts.size(), 3);
        int skipped = 0;
        for (const ItemResult &r : p.results())
            skipped += r.status == ItemResult::Status::Skipped;
        QCOMPARE(skipped, 16);
        QVERIFY(p.summary().contains(QStringLiteral("Пропущены: 16 — Канал 1: нет источника")));
    }

    // Stopping at each kind of step: what was done stays, the item under
    // way has its codes from before, nothing after it is done.
    void stopInTheMiddle_data()
    {
        QTest::addColumn<bool>("cancel");       // else an instrument fails
        QTest::addColumn<int>("atMeasure");     // the n-th Measure (1-based) of the run
        QTest::addColumn<int>("keptItems");     // items recorded
        QTest::addColumn<bool>("restored");     // the item under way got its old codes back
        // Item 4 is channel 1 (after three generators): its measures are 10, 11, 12.
        QTest::newRow("cancel at a first point") << true << 10 << 3 << false;
        QTest::newRow("cancel at the second point") << true << 11 << 3 << false;
        QTest::newRow("cancel at the check, after apply") << true << 12 << 3 << true;
        QTest::newRow("meter fails at the second point") << false << 11 << 3 << false;
        QTest::newRow("meter fails at the check") << false << 12 << 3 << true;
        // Between the apply and its report: the apply is under way, so the
        // codes from before go back all the same.
        QTest::newRow("cancel while applying") << true << -1 << 3 << true;
    }
    void stopInTheMiddle()
    {
        QFETCH(bool, cancel);
        QFETCH(int, atMeasure);
        QFETCH(int, keptItems);
        QFETCH(bool, restored);
        Procedure p(allItems(), withSource());
        BenchFixture bench;
        bench.channelCodes[1] = Codes{5, -7};  // channel 1 had codes before
        int seen = 0;
        Action a = bench.run(p, p.start(0), [&](const Action &x) {
            if (atMeasure < 0)
                return x.kind == Action::Kind::Apply && x.item == 3;
            return x.kind == Action::Kind::Measure && ++seen == atMeasure;
        });
        if (atMeasure < 0) {
            bench.channelCodes[1] = a.codes;  // written, but not yet reported done
            QVERIFY(a.codes != (Codes{5, -7}));
            a = p.cancel(bench.now);
        } else if (cancel) {
            a = p.cancel(bench.now);
        } else {
            bench.failNextMeasure = true;
            a = bench.step(p, a);
        }
        bench.run(p, a);
        QVERIFY(p.finished());
        QCOMPARE(bench.recorded.size(), keptItems);
        QCOMPARE(bench.channelCodes.at(1), (Codes{5, -7}));
        QCOMPARE(!bench.applies.isEmpty() && bench.applies.last().restoring, restored);
        const ItemResult &ch1 = p.results()[3];
        QCOMPARE(ch1.status, ItemResult::Status::NotDone);
        QVERIFY(!ch1.after.has_value());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(p.results()[i].status, ItemResult::Status::Passed);
        for (int i = 4; i < 19; ++i)
            QCOMPARE(p.results()[i].status, ItemResult::Status::NotDone);
        const QString expected = cancel ? QStringLiteral("отменено оператором")
                                        : QStringLiteral("Прибор не отвечает: 127.0.0.1:5025, 2 с");
        QCOMPARE(p.stopReason(), expected);
        QVERIFY(p.summary().contains(QStringLiteral("Процедура остановлена: %1.").arg(expected)));
        // The window's words: where it stopped, the real progress, and the
        // codes the item under way kept.
        QCOMPARE(p.stopText(), QStringLiteral("Остановлена: %1. Канал 1: коды оставлены прежние: М0 0005, К FFF9.")
                                   .arg(expected));
        QVERIFY2(p.progress(bench.now).fraction < 0.2, qPrintable(QString::number(p.progress(bench.now).fraction)));
    }

    // A cancel while the finished item is being recorded keeps that item.
    void cancelWhileRecordingKeepsTheItem()
    {
        Procedure p(allItems(), withSource());
        BenchFixture bench;
        Action a = bench.run(p, p.start(0), [](const Action &x) { return x.kind == Action::Kind::Record; });
        a = p.cancel(bench.now);
        QCOMPARE(a.kind, Action::Kind::Record);
        bench.run(p, a);
        QCOMPARE(bench.recorded, QList<int>{0});
        QCOMPARE(p.results()[0].status, ItemResult::Status::Passed);
        QCOMPARE(p.results()[1].status, ItemResult::Status::NotDone);
        QVERIFY(bench.outputCodes.count(Target::Pair12));
        // Its output was still set back to zero.
        QCOMPARE(bench.lastSet, 0.0L);
    }

    // Codes the device cannot take fail the item, not the procedure.
    void refusedFitFailsOnlyThatItem()
    {
        Procedure p({ProcedureItem{Target::Channel, 5, -1}, ProcedureItem{Target::Channel, 6, -1}}, withSource());
        BenchFixture bench;
        bench.channelGain = 0.4;  // the gain code would have to be 49152
        bench.run(p, p.start(0));
        QCOMPARE(p.results()[0].status, ItemResult::Status::Failed);
        QVERIFY(!p.results()[0].reason.isEmpty());
        QCOMPARE(p.results()[1].status, ItemResult::Status::Failed);
        QVERIFY(bench.applies.isEmpty());
        QVERIFY(bench.recorded.isEmpty());
        QVERIFY(p.stopReason().isEmpty());
        QCOMPARE(p.progress(bench.now).fraction, 1.0);
    }

    void channelPointsOnAMeterRange_data()
    {
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("expected");
        // Channel 1 at half scale, channels 5..10, channels 3 and 4.
        QTest::newRow("107.5 V onto 100 V") << 107.52 << 98.0;
        QTest::newRow("10.8 V onto 10 V") << 10.8 << 9.8;
        QTest::newRow("25.6 V stays (10 V is too low)") << 25.64 << 25.64;
        QTest::newRow("exactly on a range stays") << 100.0 << 100.0;
        QTest::newRow("a range at 60 % of it: moved") << 50.0 << 29.4;
        QTest::newRow("a range just under 60 %: stays") << 50.001 << 50.001;
    }
    void channelPointsOnAMeterRange()
    {
        QFETCH(double, target);
        QFETCH(double, expected);
        QCOMPARE(double(ChannelPointMagnitude(target, {0.1, 1, 10, 30, 100, 1000})), expected);
        QCOMPARE(double(ChannelPointMagnitude(target, {})), target);
    }

    // Verification before and after: the errors the device had, none left
    // after, except where a bow the two-point line cannot take out leaves
    // one channel beyond its tolerance; that item alone fails.
    void verificationBeforeAndAfter()
    {
        ProcedureOptions o = withSource();
        o.verificationShares = DefaultVerificationPoints();
        o.meterVoltageSpecs = {instruments::RangeSpec{100, 0.0045, 0.0006, 1e-4}};
        o.meterCurrentSpecs = {instruments::RangeSpec{0.1, 0.05, 0.005, 1e-7}};
        Procedure p({ProcedureItem{Target::Channel, 5, -1}, ProcedureItem{Target::Channel, 6, -1},
                     ProcedureItem{Target::Pair12, 0, -1}},
                    o);
        BenchFixture bench;
        bench.bowChannel = 6;
        // 1 % of full scale at the ends; with points at half scale the line
        // leaves a quarter of it, 0.25 %, at zero against 0.1 % allowed.
        bench.bow = 0.01;
        bench.run(p, p.start(0));
        QCOMPARE(bench.measures, 3 * (3 + 2 * 5));
        QCOMPARE(p.progress(bench.now).fraction, 1.0);
        for (int i = 0; i < 3; ++i) {
            const ItemResult &r = p.results()[i];
            QCOMPARE(r.asFound.size(), 5);
            QCOMPARE(r.asLeft.size(), 5);
            // Before: the device's own gain and offset show at every point.
            for (const VerificationPoint &v : r.asFound)
                QVERIFY(v.verdict == Verdict::Fail || fabsl(v.share) < 0.01L);
            for (const VerificationPoint &v : r.asLeft) {
                QVERIFY(v.budget.expanded > 0);
                QCOMPARE(v.error, v.reading - v.reference);
            }
        }
        const ItemResult &ch5 = p.results()[1], &ch6 = p.results()[2], &pair = p.results()[0];
        QCOMPARE(pair.status, ItemResult::Status::Passed);
        QCOMPARE(ch5.status, ItemResult::Status::Passed);
        for (const VerificationPoint &v : ch5.asLeft)
            QCOMPARE(v.verdict, Verdict::Pass);
        QCOMPARE(ch6.status, ItemResult::Status::Failed);
        QVERIFY2(ch6.reason.contains(QStringLiteral("вне допуска")), qPrintable(ch6.reason));
        // The bow shows most at zero, between the calibration points.
        const VerificationPoint &zero = ch6.asLeft[2];
        QCOMPARE(zero.share, 0.0L);
        QCOMPARE(zero.verdict, Verdict::Fail);
        QVERIFY(p.summary().contains(QStringLiteral("Не годны: 1 — Канал 6")));
    }

    // Under guarded acceptance a point whose error is within the tolerance
    // but not by its uncertainty is undetermined, and so is its item.
    void guardedAcceptanceLeavesItUndetermined()
    {
        ProcedureOptions o = withSource();
        o.verificationShares = {0.0L};
        o.rule = DecisionRule::Guarded;
        o.meterVoltageSpecs = {instruments::RangeSpec{100, 0.0045, 0.0006, 1e-4}};
        // A tolerance just over the error the bow leaves at zero.
        BenchFixture bench;
        bench.bowChannel = 6;
        bench.bow = 0.004;
        bench.channelGain = 1;
        bench.channelOffset = 0;
        Procedure probe({ProcedureItem{Target::Channel, 6, -1}}, o);
        BenchFixture first = bench;
        first.run(probe, probe.start(0));
        const VerificationPoint v = probe.results()[0].asLeft[0];
        const long double fs = ChannelFullScale(6, bench.ranges);
        o.channelTolerance = Tolerance{0, (fabsl(v.error) + v.budget.expanded / 2) / fs * 100};
        Procedure p({ProcedureItem{Target::Channel, 6, -1}}, o);
        bench.run(p, p.start(0));
        QCOMPARE(p.results()[0].asLeft[0].verdict, Verdict::Undetermined);
        QCOMPARE(p.results()[0].status, ItemResult::Status::Undetermined);
        QVERIFY(p.summary().contains(QStringLiteral("Не определено: 1 — Канал 6")));
    }

    // The estimate is the mean time of a measurement so far times those left.
    void estimateFollowsTheMeasurements()
    {
        Procedure p({ProcedureItem{Target::Channel, 5, -1}, ProcedureItem{Target::Channel, 6, -1}}, withSource());
        BenchFixture bench;
        QCOMPARE(p.progress(0).remainingMs, qint64(-1));
        int seen = 0;
        bench.run(p, p.start(0), [&](const Action &x) { return x.kind == Action::Kind::Measure && ++seen == 4; });
        // Three measurements done of six; each took its settle and reading
        // time (1.3 s in the fixture), the prompts between items not counted.
        const Progress now = p.progress(bench.now);
        QCOMPARE(now.fraction, 0.5);
        QVERIFY2(now.remainingMs > 3 * 1000 && now.remainingMs < 3 * 2000, qPrintable(QString::number(now.remainingMs)));
        QCOMPARE(now.step, QStringLiteral("точка 1 из 2"));
        QCOMPARE(now.item, 1);
    }

    // Points of constant time each kind (an output's settles in 0.1 s, a
    // channel's in 3 s), an operator slow at every prompt: the time left,
    // read at each measurement, never grows.
    void estimateNeverGrowsAtConstantPointTimes_data()
    {
        QTest::addColumn<bool>("unipolar");
        QTest::newRow("bipolar source") << false;
        QTest::newRow("one-polarity source, swaps") << true;
    }
    void estimateNeverGrowsAtConstantPointTimes()
    {
        QFETCH(bool, unipolar);
        ProcedureOptions o = withSource();
        o.outputSettleMs = 100;
        o.sourceSettleMs = 3000;
        o.sourceUnipolar = unipolar;
        o.verificationShares = {-0.5L, 0, 0.5L};
        Procedure p({ProcedureItem{Target::Pair12, 0, -1}, ProcedureItem{Target::Current, 0, -1},
                     ProcedureItem{Target::Channel, 5, -1}, ProcedureItem{Target::Channel, 6, -1}},
                    o);
        BenchFixture bench;
        bench.promptMs = 60000;
        QList<qint64> left;
        bench.run(p, p.start(0), [&](const Action &x) {
            if (x.kind == Action::Kind::Measure && p.progress(bench.now).remainingMs >= 0)
                left << p.progress(bench.now).remainingMs;
            return false;
        });
        QVERIFY(p.finished());
        QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.summary()));
        QVERIFY(left.size() > 10);
        for (int i = 1; i < left.size(); ++i)
            QVERIFY2(left[i] <= left[i - 1], qPrintable(QStringLiteral("%1 ms, then %2 ms at measurement %3")
                                                             .arg(left[i - 1]).arg(left[i]).arg(i + 1)));
        QCOMPARE(p.progress(bench.now).fraction, 1.0);
    }

    // A one-polarity source: every value it is set to is >= 0; a negative
    // point is taken with its leads swapped, the channel seeing the opposite
    // of what the meter reads, so the codes are exactly those a bipolar
    // source finds; a stage swaps at most once (three swaps a channel), and
    // the verification points stand in the file's order.
    void oneSourcePolarityTakesNegativePointsSwapped()
    {
        ProcedureOptions o = withSource();
        o.verificationShares = {-0.9L, -0.5L, 0, 0.5L, 0.9L};
        const QList<ProcedureItem> items{{Target::Channel, 5, -1}, {Target::Channel, 13, -1}};
        Procedure bipolar(items, o);
        BenchFixture b1;
        b1.run(bipolar, bipolar.start(0));
        o.sourceUnipolar = true;
        Procedure unipolar(items, o);
        BenchFixture b2;
        QList<long double> set;
        b2.run(unipolar, unipolar.start(0), [&](const Action &x) {
            if (x.kind == Action::Kind::SetOutput && x.viaSource)
                set << x.value;
            return false;
        });
        QVERIFY(unipolar.finished() && unipolar.stopReason().isEmpty());
        QVERIFY(std::all_of(set.begin(), set.end(), [](long double v) { return v >= 0; }));
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(*unipolar.results()[i].after, *bipolar.results()[i].after);
            QCOMPARE(unipolar.results()[i].status, ItemResult::Status::Passed);
            QCOMPARE(unipolar.results()[i].asFound.size(), 5);
            for (int v = 0; v < 5; ++v) {
                QCOMPARE(unipolar.results()[i].asLeft[v].nominal, bipolar.results()[i].asLeft[v].nominal);
                QCOMPARE(unipolar.results()[i].asFound[v].reading, bipolar.results()[i].asFound[v].reading);
            }
        }
        QCOMPARE(b2.prompts.filter(QStringLiteral("Поменяйте местами провода источника на входе канала 5 ")).size(), 2);
        QCOMPARE(b2.prompts.filter(QStringLiteral("Верните провода источника на входе канала 5 ")).size(), 1);
        QCOMPARE(b2.prompts.filter(QStringLiteral("провода источника на входе канала 13 ")).size(), 3);
        // The next input is wired straight; a current input with the meter in series.
        QCOMPARE(b2.prompts.filter(QStringLiteral("ко входу канала 13 в прямой полярности")).size(), 1);
        QVERIFY(b2.prompts.filter(QStringLiteral("вход мультиметра (вход тока) последовательно между выходом "
                                                 "источника и входом канала, а выход источника через мультиметр — "
                                                 "ко входу канала 13"))
                    .size() == 1);
    }

    // A source that gives up to 60 V: channel 1's points come within it
    // (the check between zero and them); a 20 V one is under 10 % of
    // channel 1's ±215 V, and the channel is skipped before the run starts,
    // at a tie with 10 % taken.
    void sourceReach()
    {
        ProcedureOptions o = withSource();
        o.sourceMaxVoltage = 60;
        Procedure p({ProcedureItem{Target::Channel, 1, -1}}, o);
        BenchFixture bench;
        QList<long double> set;
        bench.run(p, p.start(0), [&](const Action &x) {
            if (x.kind == Action::Kind::SetOutput)
                set << x.value;
            return false;
        });
        QCOMPARE(p.results()[0].status, ItemResult::Status::Passed);
        QCOMPARE(set.size(), 3);
        QCOMPARE(double(set[0]), -60.0);
        QCOMPARE(double(set[1]), 60.0);
        QVERIFY(set[2] > 0 && set[2] < 60);

        const long double fullScale = ChannelFullScale(1, ChannelRanges{});
        o.channelFullScale = QList<long double>(17, fullScale);
        o.channelCurrent = QList<bool>(17, false);
        o.sourceMaxVoltage = MinReachShare * fullScale;
        QCOMPARE(Procedure({ProcedureItem{Target::Channel, 1, -1}}, o).results()[0].status, ItemResult::Status::Pending);
        o.sourceMaxVoltage = std::nextafter(double(MinReachShare * fullScale), 0.0);
        const Procedure refused({ProcedureItem{Target::Channel, 1, -1}}, o);
        QCOMPARE(refused.results()[0].status, ItemResult::Status::Skipped);
        QVERIFY2(refused.results()[0].reason.startsWith(QStringLiteral("источник даёт не больше ")),
                 qPrintable(refused.results()[0].reason));
    }
};

QTEST_GUILESS_MAIN(TestProcedure)
#include "tst_procedure.moc"
