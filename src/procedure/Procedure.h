#pragma once
// "Калибровать всё": the procedure over the items the operator ticks, as a
// state machine. It never touches a window, an instrument or a clock: each
// call returns the next action, the caller carries it out and reports back
// with the matching event and the time it happened (the clock seam's
// milliseconds). So the window and a run without one drive the same steps,
// and the tests drive it without waiting.
//
//   Procedure p(items, options);
//   Action a = p.start(now);
//   while (a.kind != Action::Kind::Finished) {
//       ... carry out a ...
//       a = p.done(now) / p.outputSet(code, now) / p.measured(result, now) / p.failed(why, now);
//   }
//
// Each item: wire (a prompt when the bench must change), prepare (the window
// selects the range and the page and tells the item's scale and codes),
// configure the meter, then for both points set, settle, read; solve;
// apply; the check the same way; record. A failure of a step stops the
// procedure; the item under way gets its codes from before back.

#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "adjustment/AssistantRecord.h"
#include "adjustment/CalibrationMath.h"
#include "adjustment/CalibrationRecord.h"
#include "verification/Uncertainty.h"
#include "verification/Verification.h"
#include "instruments/InstrumentProfile.h"
#include "display/ReplyConversion.h"
#include "stimulus/ValueCoding.h"

namespace calib {

// Where the meter's input is and which channel the source's output drives.
// A current input is read with the meter's current input in series between
// the source and the channel (SourceSeries), a voltage input with the meter
// across the source's output (SourceOutput).
struct BenchWiring {
    enum class Meter { None, GeneratorOutput, CurrentOutput, SourceOutput, SourceSeries };
    Meter meter = Meter::None;
    int generatorChannel = 0;  // GeneratorOutput: 1..4
    int sourceChannel = 0;     // the analog channel the source drives; 0: none
    // A one-polarity source's leads swapped at the channel's input: the
    // channel sees the opposite of what the source gives and the meter reads.
    bool sourceReversed = false;
    bool operator==(const BenchWiring &) const = default;
};

// What the operator is asked to do to go from one wiring to the next:
// "Подключите вход мультиметра к выходу канала 1 генератора напряжения
// (пара 1/2) и нажмите «Продолжить»".
QString WiringPrompt(const BenchWiring &from, const BenchWiring &to);
// Its middle part, what to connect: "вход мультиметра к выходу источника, а
// выход источника — ко входу канала 5"; empty when nothing changes.
QString WiringChange(const BenchWiring &from, const BenchWiring &to);
// The prompt that swaps a one-polarity source's leads at a channel's input
// (reversed) or puts them back.
QString SwapPrompt(int channel, bool reversed);
// What every prompt that moves a lead begins with: the bench is safe to touch.
QString SafeToTouchText(bool hasSource);

// An item as the operator ticks it.
struct ProcedureItem {
    Target target = Target::Channel;
    int channel = 0;     // Channel: 1..16; else unused
    int rangeItem = -1;  // the range group's item to calibrate on; -1: as the page has it
    // A voltage pair's output: 0 its first ("1" or "3", the volt ranges),
    // 1 its second ("2" or "4", the millivolt ranges). The pair's codes
    // serve both.
    int output = 0;
    // false: verified as found only (another output or range of what an
    // item before it adjusted); its codes are left as they are.
    bool adjust = true;
    bool operator==(const ProcedureItem &) const = default;
};

// "Канал 5", "Генератор, пара 1/2", ... (as the record names them); an
// item of a pair's second output, or one verified only, says so:
// "Генератор, пара 1/2, выход 2 (только поверка)".
QString ItemTitle(const ProcedureItem &item);
// The generator channel a pair's item is read on (1..4); 0 for the others.
int GeneratorChannelOf(const ProcedureItem &item);

// What the window found when it prepared an item: the item's scale in
// force and its codes before.
struct ItemContext {
    QString range;              // as the page names it
    QString unit;               // the shown unit
    long double unitBase = 1;   // base units (V, A) per shown unit
    long double fullScale = 0;  // shown units
    bool current = false;      // the item's quantity is a current
    Codes before;
    coding::Scale scale;        // generators
    ChannelRanges ranges;       // channels
    int generatorChannel = 0;   // generators: the output channel in force (1..4), 0 for the current
};

// One code of an item's quantity in its shown unit: what the values the
// operator reads are rounded to.
long double ItemResolution(const ProcedureItem &item, const ItemContext &context);
// A value of the item in fixed decimals at that resolution.
QString ItemValueText(const ProcedureItem &item, const ItemContext &context, long double value);

struct ProcedureOptions {
    bool hasSource = false;
    // Ask for each change of wiring; off when the bench is wired already (an
    // assistant window's "Автоматически" on the wiring the operator made).
    bool promptWiring = true;
    int readings = 5;               // meter readings per point, at most
    int deviceWindow = 32;          // the channel's readings averaged per point, at most
    // A point reads until its type A standard uncertainty is within a tenth
    // of its tolerance, but no fewer than these (and no more than the two
    // above); off: always the most.
    bool adaptiveCounts = true;
    int fewestReadings = 3;
    int fewestDeviceReadings = 8;
    // Each spread read short may widen the point's U by this much at most,
    // so that both together, and the spread's own chance from run to run
    // (about 5 % at the most counts), stay within about 10 %.
    long double countGrowth = 1.03L;
    long double channelShare = 0.5L;    // channel points at -+ this share of full scale
    // Generator points likewise; at 0.8 every output range's points (0.98 of
    // "±1.2 В", 9.8 of "±12 В", 0.82 of "±1 мА") lie within a meter's decade
    // range (1 V, 10 V, 1 mA) instead of on the next one, ten times coarser.
    long double generatorShare = 0.8L;
    long double channelCheckShare = 0.25L;   // a channel's check, between zero and its second point
    long double generatorCheckShare = 0.5L;  // an output's check
    int outputSettleMs = 300;       // after a generator's new code, at most
    int sourceSettleMs = 300;       // after the source's new value (its profile's), at most
    // Sooner, once two successive readings of the meter agree within its
    // resolution on the point's range, but never before these (an output's
    // reading counts only once its code has gone out with the exchange).
    // -1, or no resolution stated for the range: the whole wait above.
    int outputMinSettleMs = 100;
    int sourceMinSettleMs = -1;     // its profile's
    // The meter's ranges (its profile's), base units ascending; a channel's
    // points are moved onto one of them where that keeps them apart.
    QList<double> meterVoltageRanges;
    QList<double> meterCurrentRanges;
    // Their accuracy, for the uncertainty of a verification point.
    QList<instruments::RangeSpec> meterVoltageSpecs;
    QList<instruments::RangeSpec> meterCurrentSpecs;

    // Verification before adjustment ("до") and after it ("после") at these
    // shares of full scale; empty: none (the check point alone).
    std::vector<long double> verificationShares;
    DecisionRule rule = DecisionRule::Simple;
    Tolerance channelTolerance = DefaultTolerance(ItemKind::Channel);
    Tolerance voltageTolerance = DefaultTolerance(ItemKind::VoltageOutput);
    Tolerance currentTolerance = DefaultTolerance(ItemKind::CurrentOutput);
    // The reference meter's own certificate, a term of every point's budget.
    std::optional<ReferenceCertificate> meterCertificate;
    // An item whose planned points cannot give U <= T on the meter's ranges
    // is refused before its first reading, unless this allows it.
    bool allowLargeUncertainty = false;
    // Each point read on the meter's range that holds it (a configure per
    // change of range), not all of an item's on the range of its largest.
    bool perPointMeterRange = true;

    // The source: one-polarity (a negative point is taken with its leads
    // swapped, the source set to the magnitude) and the largest voltage and
    // current it gives (base units; 0: not stated). A channel is verified at
    // its shares of full scale within that reach; not stated: within the
    // span of its calibration points, as far as the source is known to drive it.
    bool sourceUnipolar = false;
    long double sourceMaxVoltage = 0;
    long double sourceMaxCurrent = 0;
    // Each channel's full scale (base units) and whether it is a current
    // input, indexed by channel number 1..16, as the window's ranges are
    // when the run is made: a channel the source cannot drive far enough is
    // skipped before the run starts. Empty: not known, not checked.
    QList<long double> channelFullScale;
    QList<bool> channelCurrent;
    // Each item's context as it will be once prepared, in the order the
    // items are given (options() has them in the plan's), as the window is
    // when the run is made; an item not known (a channel
    // whose range the run changes) or left out is judged when prepared. A
    // plan that cannot give U <= T on the meter's ranges is refused before
    // its first prompt unless allowLargeUncertainty.
    QList<std::optional<ItemContext>> plannedContexts;
};

// A channel's points are put within the source's reach; below this share
// of the channel's full scale they are too close to zero to calibrate on.
constexpr long double MinReachShare = 0.1L;

// Why the source cannot drive a channel of this full scale (base units) far
// enough to calibrate it, or empty.
QString SourceReachRefusal(long double fullScale, bool current, const ProcedureOptions &options);

// The range (base units) a point of this magnitude is read on: the
// smallest of the profile's ranges (ascending) that holds it, as the
// meter's configure picks it (a meter reads a little over its range, so a
// device a few per cent off stays on it); 0 when none holds it.
long double MeterRangeFor(const QList<instruments::RangeSpec> &ranges, long double magnitude);

// The kind of tolerance an item is judged by.
ItemKind KindOf(const ProcedureItem &item, bool current);

// The magnitude of a channel's points: share of full scale (base units),
// unless a meter range lies between 60 % of that and it (the next range up
// is ten times coarser): then 98 % of that range. So channel 1's points
// (±107.5 V at half scale) are read at ±98 V on the 100 V range rather than
// on the 1000 V range, where the meter's own error would be a code.
long double ChannelPointMagnitude(long double target, const QList<double> &meterRanges);

struct MeasureResult {
    long double meterMean = 0;   // base units
    long double meterDeviation = 0;
    int meterCount = 0;
    long double deviceMean = 0;  // raw codes; channels only
    long double deviceDeviation = 0;
    int deviceCount = 0;
};

struct Action {
    enum class Kind {
        Prompt,          // show text; event: done()
        Prepare,         // select item's range and page; event: prepared() or failed()
        ConfigureMeter,  // current, range; event: done()
        SetOutput,       // the item's generator (or the source) to value; event: outputSet()
        Wait,            // ms; event: done()
        Measure,         // readings, withDevice (the item's channel); event: measured()
        Apply,           // codes to the item (restoring: its codes from before); event: done()
        Record,          // the item's result into the run's record; event: done()
        Finished,
    };
    Kind kind = Kind::Finished;
    int item = -1;              // index into plan()
    QString text;               // Prompt
    bool current = false;       // ConfigureMeter, SetOutput
    long double range = 0;      // ConfigureMeter: the largest magnitude to read, base units
    long double value = 0;      // SetOutput: base units
    bool viaSource = false;     // SetOutput
    int ms = 0;                 // Wait
    int readings = 0;           // Measure: the meter's readings, at most
    bool withDevice = false;    // Measure
    // Measure: enough once each spread's s / sqrt(n) is within its target
    // and at least the fewest are in (targets 0: the most, always).
    int fewestReadings = 0;
    long double meterTarget = 0;     // base units
    long double meterOther = 0;      // the point's type B, base units
    int deviceReadings = 0;          // the channel's replies, at most
    int fewestDeviceReadings = 0;
    long double deviceTarget = 0;    // codes
    long double deviceOther = 0;     // the point's type B, codes
    long double growth = 0;          // of U, each spread at its count against at its most
    // Measure: first the rest of the settling, until two successive meter
    // readings agree within stableWithin (base units), for at most
    // stableMs; the readings proper follow (stableMs 0: settled already).
    int stableMs = 0;
    long double stableWithin = 0;
    Codes codes;                // Apply
    bool restoring = false;     // Apply
};

struct PointResult {
    long double setValue = 0;    // base units
    std::int16_t sentCode = 0;   // generators: the code that went out
    MeasureResult measured;
};

// One verification point as measured, in the item's shown unit. The
// reference is always what the meter read; the reading is the item's
// indication: what a channel showed, the value an output was set to. So
// the error is reading - reference for both (an output: set - measured).
struct VerificationPoint {
    long double share = 0;       // of full scale
    long double nominal = 0;     // the value set
    long double reference = 0;   // what the meter read
    long double reading = 0;     // channel: what it showed; output: the value set
    long double error = 0;       // reading - reference
    long double errorPercent = 0;  // of full scale
    long double tolerance = 0;
    Budget budget;               // budget.expanded is U, budget.coverage its k
    Verdict verdict = Verdict::Undetermined;
    long double ratio = NAN;     // U / T
    bool riskFlag = false;       // simple rule with U > T/3
    QString note;                // why undetermined (and on which side), or the flag
    MeasureResult measured;
};

struct ItemResult {
    enum class Status { Pending, Passed, Failed, Undetermined, Skipped, NotDone };
    Status status = Status::Pending;
    QString reason;              // Failed, Skipped, NotDone: why; Passed: empty
    ItemContext context;
    std::array<std::optional<PointResult>, 2> points;
    std::optional<PointResult> checkPoint;
    std::optional<Codes> after;  // applied and kept
    RecordEntry entry;           // what goes into the record (filled once applied)
    // The check after applying, judged like a verification point: by the
    // item's tolerance and the procedure's rule.
    std::optional<VerificationPoint> check;
    QList<VerificationPoint> asFound;  // before adjustment
    QList<VerificationPoint> asLeft;   // after it
    // The span verified when it is narrower than the shares asked for, and why.
    QString spanNote;
};

QString StatusText(ItemResult::Status status);

// An item's status from the verdicts of its check and its points after
// adjustment: any point out fails it; else any undetermined point leaves it
// undetermined. With the reason (Russian) for the record and the protocol.
ItemResult::Status ItemStatusOf(const QList<VerificationPoint> &judged, QString *reason);

// A value that is zero but for the arithmetic's last bits (below 1e-12 of
// full scale) as 0: "-5.854691731e-16" is no figure to print.
long double CleanZero(long double v, long double fullScale);

// A verification point as the record keeps it, with its budget.
RecordVerificationPoint RecordPointOf(const QString &phase, const VerificationPoint &v, long double fullScale);

// What an item covered, said exactly: "пара 1/2: выход канала 1, предел
// ±12 В", "канал 5, диапазон ±10 В", "генератор тока, предел ±1 мА".
QString ItemCoverage(const ProcedureItem &item, const ItemContext &context);

// The figure that refuses an item before its first reading: the largest
// U / T over its planned points, U from the budget of the meter's stated
// accuracy, resolution, the certificate and the code step at each point
// (type B alone, what no averaging takes away), with k = 2. Empty when
// every point can give U <= T; else the worst point's figures (Russian).
QString PlannedUncertaintyRefusal(const QString &title, const QList<long double> &nominals,
                                  const QList<long double> &tolerances, const QString &unit,
                                  const std::function<UncertaintyInputs(long double)> &inputsAt);
struct Progress {
    int item = -1;            // index into plan(), -1 before the start
    QString step;             // "точка 1 из 2", "проверка", ...
    double fraction = 0;      // 0..1 of the procedure's measurements
    qint64 remainingMs = -1;  // estimate; -1 while unknown
};

class Procedure {
public:
    // items in any order: the plan orders them to spare rewiring.
    Procedure(const QList<ProcedureItem> &items, const ProcedureOptions &options);

    const QList<ProcedureItem> &plan() const { return m_plan; }
    const QList<ItemResult> &results() const { return m_results; }
    const ProcedureOptions &options() const { return m_options; }
    // The wiring an item needs.
    BenchWiring wiringFor(const ProcedureItem &item) const;

    Action start(qint64 nowMs);
    Action done(qint64 nowMs);
    Action prepared(const ItemContext &context, qint64 nowMs);
    Action outputSet(std::int16_t sentCode, qint64 nowMs);
    Action measured(const MeasureResult &result, qint64 nowMs);
    // The action under way failed: the procedure stops with the reason.
    Action failed(const QString &reason, qint64 nowMs);
    // The operator stops it: the item under way is put back as it was.
    Action cancel(qint64 nowMs);

    bool finished() const { return m_phase == Phase::Finished; }
    // Why it stopped before its end; empty when it ran through.
    const QString &stopReason() const { return m_stopReason; }
    // A stopped run in the operator's words: "Остановлена: отменено
    // оператором. Канал 5: коды оставлены прежние: М0 0025, К FE7C.", or
    // refused before its first prompt "Не начата: <why>."; empty when it
    // ran through or has not ended.
    QString stopText() const;
    Progress progress(qint64 nowMs) const;
    // "Годны: 17. Не годны: 1 (Канал 5: …). Пропущены: 1 (…)."
    QString summary() const;

private:
    enum class Phase {
        Idle, Wire, Prepare, Configure, Set, Settle, Read, Apply, CheckSet, CheckSettle, CheckRead,
        VerifySet, VerifySettle, VerifyRead, Record, Zero, Restore, Swap, Range, Finished
    };

    Action beginItem(qint64 nowMs);
    Action nextItem(qint64 nowMs);
    Action setPoint(int point);
    Action solveAndApply(qint64 nowMs);
    Action finishCheck(qint64 nowMs);
    Action verifySet();
    // The source set to value; with a one-polarity source the magnitude,
    // after a prompt to swap its leads when the sign changes.
    Action sourceOutput(Action a);
    // The order a verification stage takes its points in: the file's, or
    // with a one-polarity source those from 0 up first, so that a stage
    // swaps the leads at most once.
    void orderStage();
    // A point's measuring done: its time into the estimate of its kind.
    Action verified(const MeasureResult &result);
    // A point as measured, judged: value in base units, the codes in force.
    VerificationPoint judgePoint(long double value, const MeasureResult &m, const Codes &codes) const;
    UncertaintyInputs inputsAt(long double shown, const MeasureResult &m, const Codes &codes) const;
    Tolerance toleranceOf() const;
    QString riskRefusal() const;
    // The first item of the plan its planned context shows the meter's
    // ranges cannot judge, refused with every item not begun; else nothing.
    std::optional<Action> refuseAtStart();
    Action toRecord();
    int measuresOf(const ProcedureItem &item) const;  // its points, for the estimate
    long double verificationValue(int index) const;  // base units
    long double plannedMeterRange() const;           // base units: the largest point
    // The meter to the range of the point at value (base units) before the
    // set action, when that range is not the one in force; else the set.
    Action onRangeFor(long double value, const Action &set);
    long double pointMeterRange(long double value) const;
    std::optional<instruments::RangeSpec> meterAccuracyFor(long double range) const;
    std::optional<instruments::RangeSpec> meterAccuracy() const;
    Action stop(const QString &reason);
    void abandonRest();
    Action finish();
    Action wait(int ms);
    Action actionOf(Action::Kind kind) const;  // of the item under way
    Action measure();
    bool isGenerator() const;
    long double pointValue(int point) const;  // base units; 2 is the check
    long double measuredValue() const;        // base units: the point being read
    int settleMs() const;
    int leastSettleMs() const;  // -1: none stated
    // The wait before a point's meter is read: the least settling when the
    // readings can end the rest (see stableFor), else the whole.
    int settleWaitMs() const;
    // The meter's resolution on the range the point is read on, when the
    // readings may end the settling; 0: they may not.
    long double stableWithin() const;
    void noteMeasure(qint64 nowMs);
    // A prompt's time is the operator's, not the estimate's.
    Action prompt(const QString &text, Phase phase, qint64 nowMs);

    QList<ProcedureItem> m_plan;
    QList<ItemResult> m_results;
    ProcedureOptions m_options;
    Phase m_phase = Phase::Idle;
    int m_index = -1;
    int m_point = 0;
    BenchWiring m_wiring;       // as the bench is now
    bool m_applied = false;     // the item under way has its new codes
    int m_verify = 0;           // 1: verifying before adjustment, 2: after
    int m_vpoint = 0;
    long double m_meterRange = 0;  // base units, as the meter was configured
    long double m_plannedRange = 0;  // the item's largest point
    Action m_afterRange;           // the set that waits for a new range
    Phase m_rangeResume = Phase::Idle;
    QString m_stopReason;
    bool m_notStarted = false;  // refused before its first prompt
    // For the estimate: measurements done and the time they took.
    int m_measuresDone = 0;
    int m_measuresTotal = 0;
    qint64 m_startMs = 0;
    qint64 m_stepStartMs = 0;
    qint64 m_measureMsTotal = 0;
    qint64 m_promptMs = -1;  // when the prompt under way was shown
    qint64 m_nowMs = 0;      // the time of the event being handled
    // By kind (0 generator outputs, 1 channels): the measurements planned,
    // done and the time they took, prompts excluded.
    std::array<int, 2> m_kindTotal{};
    std::array<int, 2> m_kindDone{};
    std::array<qint64, 2> m_kindMs{};
    // A swap of a one-polarity source's leads: the output it is for, and
    // the phase to go back to.
    Action m_afterSwap;
    Phase m_swapPhase = Phase::Idle;
    QList<int> m_vorder;  // the stage's points in the order taken
};

} // namespace calib
