/*
 * Runs a calibration and verification procedure as a state machine. Each call returns an Action
 * (prompt, prepare, configure the meter, set an output, wait, measure, apply codes, record) for
 * the caller to carry out. The caller then reports back through done, prepared, outputSet or
 * measured, which move m_phase on and return the next Action. The constructor sorts and
 * de-duplicates the items, skips those that cannot run and counts the measures. Each item then
 * goes through wiring, preparation, meter range, as-found verification, two calibration points,
 * solving and applying codes, a check point, as-left verification, and the verdict and record.
 * stop, failed and cancel end the run, putting back the earlier codes once new ones were applied;
 * progress, stopText and summary read the shared per-item results.
 */
#include "procedure/Procedure.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "base/HexCode.h"
#include "base/NumberFormat.h"

namespace calib {

namespace {

// measuresOf adds the as-found and as-left verification points to these three. With four
// verification shares an adjusted item counts 3 + 2·4 = 11 measures and a verify-only item counts
// 4.
constexpr int MeasuresPerItem = 3;  // two points and the check

// Builds the phrase for where the meter input goes. Generator channels 1 and 2 belong to pair 1/2
// and channels 3 and 4 to pair 3/4, so channel 3 names "(пара 3/4)". Any meter value not listed
// gives an empty phrase.
QString MeterPlace(const BenchWiring &w)
{
    switch (w.meter) {
    case BenchWiring::Meter::GeneratorOutput:
        return QStringLiteral("к выходу канала %1 генератора напряжения (пара %2)")
            .arg(w.generatorChannel)
            .arg(w.generatorChannel <= 2 ? QStringLiteral("1/2") : QStringLiteral("3/4"));
    case BenchWiring::Meter::CurrentOutput: return QStringLiteral("к выходу генератора тока");
    case BenchWiring::Meter::SourceOutput: return QStringLiteral("к выходу источника");
    case BenchWiring::Meter::SourceSeries:
        return QStringLiteral("(вход тока) последовательно между выходом источника и входом канала");
    default: return QString();
    }
}

// Order: the generator outputs first, then the channels; so the meter moves
// three times and then stays on the source while the source walks the
// channels.
int PlanRank(const ProcedureItem &item)
{
    // Pair12 ranks 0, Pair34 ranks 1, Current ranks 2, and a channel ranks 2 plus its number, so
    // channel 1 ranks 3 and channel 16 ranks 18. Equal ranks mean the same thing to calibrate, and
    // the constructor's de-duplication relies on that.
    switch (item.target) {
    case Target::Pair12: return 0;
    case Target::Pair34: return 1;
    case Target::Current: return 2;
    default: return 2 + item.channel;
    }
}

// Within a rank: the item that adjusts first (its codes are the ones the
// others verify), then the outputs in turn.
bool PlanBefore(const ProcedureItem &a, const ProcedureItem &b)
{
    if (PlanRank(a) != PlanRank(b))
        return PlanRank(a) < PlanRank(b);
    // Returns a.adjust only when the two differ, so within a rank an adjusting item comes before
    // verify-only ones.
    if (a.adjust != b.adjust)
        return a.adjust;
    // Ties go by output number. stable_sort keeps the given order among items equal on all three
    // keys.
    return a.output < b.output;
}

} // namespace

// Empty when WiringChange finds nothing to say, for instance when only the source polarity
// differs, since WiringChange never looks at to.sourceReversed. beginItem then goes on without a
// prompt.
QString WiringPrompt(const BenchWiring &from, const BenchWiring &to)
{
    const QString change = WiringChange(from, to);
    return change.isEmpty() ? QString() : QStringLiteral("Подключите %1 и нажмите «Продолжить»").arg(change);
}

QString WiringChange(const BenchWiring &from, const BenchWiring &to)
{
    QStringList parts;
    // A change of generator channel alone also moves the meter, because it goes to another output.
    if (to.meter != from.meter || to.generatorChannel != from.generatorChannel)
        parts << QStringLiteral("вход мультиметра %1").arg(MeterPlace(to));
    // Only a named source channel that differs from the current one gives a source part. A channel
    // of 0 names none, and wiringFor carries the last channel forward for generator items, so
    // there the source stays where it is.
    if (to.sourceChannel > 0 && to.sourceChannel != from.sourceChannel) {
        // Series metering of a current channel puts the meter in the source's path, hence the
        // extra words.
        const QString via = to.meter == BenchWiring::Meter::SourceSeries ? QStringLiteral(" через мультиметр")
                                                                          : QString();
        // A new input is wired straight, whatever the last one was.
        const QString straight = from.sourceReversed ? QStringLiteral(" в прямой полярности") : QString();
        // With a meter part already present the source part is joined as a second clause. Example:
        // moving from channel 4 to channel 5 with the meter staying at the source output gives
        // only "выход источника ко входу канала 5".
        parts << (parts.isEmpty() ? QStringLiteral("выход источника%2 ко входу канала %1%3")
                                  : QStringLiteral("а выход источника%2 — ко входу канала %1%3"))
                     .arg(to.sourceChannel)
                     .arg(via, straight);
    }
    return parts.join(QStringLiteral(", "));
}

long double ItemResolution(const ProcedureItem &item, const ItemContext &c)
{
    // A channel's resolution is the size of one raw code in display units for its ranges, taken as
    // a magnitude because the per-code value may be negative.
    if (item.target == Target::Channel)
        return fabsl(ChannelUnitPerCode(item.channel, c.ranges));
    // An output's resolution is its full scale in display units (divided by unitFactor) spread
    // over coding::FullScaleCode codes.
    return c.scale.fullScale / c.scale.unitFactor / coding::FullScaleCode;
}

QString ItemValueText(const ProcedureItem &item, const ItemContext &context, long double value)
{
    // The number of decimals follows the item's resolution, and the locale's decimal separator is
    // used.
    return FixedAtResolution(value, ItemResolution(item, context), LocaleDecimalSeparator());
}

QString SwapPrompt(int channel, bool reversed)
{
    // reversed true asks the operator to swap the leads; false asks them to put the leads back in
    // straight polarity.
    return reversed ? QStringLiteral("Поменяйте местами провода источника на входе канала %1 и нажмите «Продолжить»")
                          .arg(channel)
                    : QStringLiteral("Верните провода источника на входе канала %1 в прямую полярность и нажмите "
                                     "«Продолжить»")
                          .arg(channel);
}

QString SafeToTouchText(bool hasSource)
{
    return hasSource ? QStringLiteral("Источник выключен, выходы ЗЛТ — 0.")
                     : QStringLiteral("Выходы ЗЛТ — 0.");
}

QString SourceReachRefusal(long double fullScale, bool current, const ProcedureOptions &options)
{
    // Gives no refusal when no limit is stated (limit ≤ 0) or when the limit reaches MinReachShare
    // of full scale. fullScale is in base units, amperes for a current channel.
    const long double limit = current ? options.sourceMaxCurrent : options.sourceMaxVoltage;
    if (limit <= 0 || limit >= MinReachShare * fullScale)
        return QString();
    const QChar sep = LocaleDecimalSeparator();
    // Current is shown in milliamperes: a limit of 0.02 A divided by 1e-3 prints as 20 мА. The
    // share is printed as a whole percent, truncated by int.
    const long double unit = current ? 1e-3L : 1;
    const QString name = current ? QStringLiteral("мА") : QStringLiteral("В");
    return QStringLiteral("источник даёт не больше %1 %3, а калибровке канала нужно не меньше %2 %3 (%4 %% шкалы)")
        .arg(FormatGeneral15(limit / unit, sep), FormatGeneral15(MinReachShare * fullScale / unit, sep), name)
        .arg(int(MinReachShare * 100));
}

int GeneratorChannelOf(const ProcedureItem &item)
{
    // Output 0 of pair 1/2 is generator channel 1 and output 1 is channel 2; pair 3/4 starts at 3.
    // Any other target gives 0.
    return item.target == Target::Pair12 ? 1 + item.output : item.target == Target::Pair34 ? 3 + item.output : 0;
}

QString ItemTitle(const ProcedureItem &item)
{
    QString title = TargetTitle(item.target, item.channel);
    // The output is named only past output 0. So output 0 of pair 3/4 keeps the bare title, while
    // output 1 adds ", выход 4".
    if (item.output > 0 && (item.target == Target::Pair12 || item.target == Target::Pair34))
        title += QStringLiteral(", выход %1").arg(GeneratorChannelOf(item));
    if (!item.adjust)
        title += QStringLiteral(" (только поверка)");
    return title;
}

int Procedure::measuresOf(const ProcedureItem &item) const
{
    const int shares = int(m_options.verificationShares.size());
    // A verify-only item reads once per share. An adjusting item reads three times plus one
    // as-found and one as-left pass over the shares.
    return item.adjust ? MeasuresPerItem + 2 * shares : shares;
}

ItemKind KindOf(const ProcedureItem &item, bool current)
{
    // Only the target and the current flag matter here; the kind picks the tolerance in
    // toleranceOf.
    if (item.target == Target::Channel)
        return ItemKind::Channel;
    return current ? ItemKind::CurrentOutput : ItemKind::VoltageOutput;
}

QString ItemCoverage(const ProcedureItem &item, const ItemContext &c)
{
    // The text names what the item covers from its context: the pair with the generator channel
    // and range, the current generator with its range, or the channel with its range.
    switch (item.target) {
    case Target::Pair12:
    case Target::Pair34:
        return QStringLiteral("пара %1: выход канала %2, предел %3")
            .arg(item.target == Target::Pair12 ? QStringLiteral("1/2") : QStringLiteral("3/4"))
            .arg(c.generatorChannel)
            .arg(c.range);
    case Target::Current: return QStringLiteral("генератор тока, предел %1").arg(c.range);
    default: return QStringLiteral("канал %1, диапазон %2").arg(item.channel).arg(c.range);
    }
}

QString StatusText(ItemResult::Status status)
{
    switch (status) {
    case ItemResult::Status::Passed: return QStringLiteral("годен");
    case ItemResult::Status::Failed: return QStringLiteral("не годен");
    case ItemResult::Status::Undetermined: return QStringLiteral("не определено");
    case ItemResult::Status::Skipped: return QStringLiteral("пропущен");
    case ItemResult::Status::NotDone: return QStringLiteral("не выполнен");
    // Any other status, Pending included, reads as waiting.
    default: return QStringLiteral("ожидает");
    }
}

Procedure::Procedure(const QList<ProcedureItem> &items, const ProcedureOptions &options)
    : m_plan(items), m_options(options)
{
    // stable_sort keeps the given order among equal items, so the de-duplication below keeps the
    // first one ticked.
    std::stable_sort(m_plan.begin(), m_plan.end(), PlanBefore);
    // A thing ticked twice is done once: one item adjusts a thing's codes,
    // and an item verified only is told apart by its output and range.
    m_plan.erase(std::unique(m_plan.begin(), m_plan.end(),
                             [](const ProcedureItem &a, const ProcedureItem &b) {
                                 // Two adjacent items merge when they share a rank and both
                                 // adjust, or when they compare equal. An adjusting item followed
                                 // by a verify-only one of the same rank stays, because
                                 // verify-only items sort after the adjusting one.
                                 return PlanRank(a) == PlanRank(b) && (a.adjust ? b.adjust : a == b);
                             }),
                 m_plan.end());
    // The planned contexts come in the order the items were given: in the plan's now.
    m_options.plannedContexts.clear();
    for (const ProcedureItem &item : std::as_const(m_plan)) {
        // indexOf finds an item's original position, so after the sort each planned context
        // follows its item. If an item has no slot, or the given list is shorter, it gets nullopt;
        // equal items share the first one's context.
        const qsizetype at = items.indexOf(item);
        m_options.plannedContexts << (at >= 0 && at < options.plannedContexts.size() ? options.plannedContexts[at]
                                                                                    : std::nullopt);
    }
    // One result per planned item, indexed in step with m_plan from here on.
    m_results.resize(m_plan.size());
    for (int i = 0; i < m_plan.size(); ++i) {
        // Skips items in this order: a channel with no source, a channel outside 1..16, a channel
        // the source cannot reach (checked only when both option lists cover that channel's
        // index), and a verify-only item with no shares to verify.
        if (m_plan[i].target == Target::Channel && !m_options.hasSource) {
            m_results[i].status = ItemResult::Status::Skipped;
            m_results[i].reason = QStringLiteral("нет источника: канал калибруется по источнику стенда "
                                                 "(задайте его в «Приборы стенда…»)");
        } else if (m_plan[i].target == Target::Channel && (m_plan[i].channel < 1 || m_plan[i].channel > 16)) {
            m_results[i].status = ItemResult::Status::Skipped;
            m_results[i].reason = QStringLiteral("нет такого канала");
        } else if (const int ch = m_plan[i].channel; m_plan[i].target == Target::Channel
                   && ch < m_options.channelFullScale.size() && ch < m_options.channelCurrent.size()
                   && !SourceReachRefusal(m_options.channelFullScale[ch], m_options.channelCurrent[ch], m_options)
                           .isEmpty()) {
            m_results[i].status = ItemResult::Status::Skipped;
            m_results[i].reason =
                SourceReachRefusal(m_options.channelFullScale[ch], m_options.channelCurrent[ch], m_options);
        } else if (!m_plan[i].adjust && m_options.verificationShares.empty()) {
            m_results[i].status = ItemResult::Status::Skipped;
            m_results[i].reason = QStringLiteral("только поверка, а точек поверки нет");
        } else {
            // Only items that will run count toward progress. m_kindTotal[0] gathers output
            // measures and m_kindTotal[1] gathers channel measures.
            const int n = measuresOf(m_plan[i]);
            m_measuresTotal += n;
            m_kindTotal[m_plan[i].target == Target::Channel] += n;
        }
    }
}

BenchWiring Procedure::wiringFor(const ProcedureItem &item) const
{
    BenchWiring w;
    switch (item.target) {
    case Target::Pair12:
    case Target::Pair34: w.meter = BenchWiring::Meter::GeneratorOutput; w.generatorChannel = GeneratorChannelOf(item); break;
    case Target::Current: w.meter = BenchWiring::Meter::CurrentOutput; break;
    default: {
        // The option list decides whether a channel measures current when it covers the channel.
        // Otherwise channels 13 and above are taken as current and are metered in series.
        const bool current = item.channel < m_options.channelCurrent.size() ? m_options.channelCurrent[item.channel]
                                                                            : item.channel >= 13;
        w.meter = current ? BenchWiring::Meter::SourceSeries : BenchWiring::Meter::SourceOutput;
        w.sourceChannel = item.channel;
        break;
    }
    }
    // The source keeps driving the channel it was last put on, as it is wired.
    if (w.sourceChannel == 0) {
        w.sourceChannel = m_wiring.sourceChannel;
        w.sourceReversed = m_wiring.sourceReversed;
    }
    return w;
}

// Anything other than a channel (both pairs and the current generator) counts as a generator
// output. It reads m_plan[m_index], so an item must be under way.
bool Procedure::isGenerator() const
{
    return m_plan[m_index].target != Target::Channel;
}

int Procedure::settleMs() const
{
    return isGenerator() ? m_options.outputSettleMs : m_options.sourceSettleMs;
}

int Procedure::leastSettleMs() const
{
    return isGenerator() ? m_options.outputMinSettleMs : m_options.sourceMinSettleMs;
}

long double Procedure::stableWithin() const
{
    // A stability window is used only when a least settle time is set (not negative) and is
    // shorter than the full settle time, and only if the meter's range gives a positive
    // resolution; otherwise 0 means none.
    if (leastSettleMs() < 0 || leastSettleMs() >= settleMs())
        return 0;
    const std::optional<instruments::RangeSpec> accuracy = meterAccuracy();
    return accuracy && accuracy->resolution > 0 ? accuracy->resolution : 0;
}

int Procedure::settleWaitMs() const
{
    // With a window the wait is cut to the least settle time. measure hands on the rest of the
    // full time as stableMs.
    return stableWithin() > 0 ? leastSettleMs() : settleMs();
}

long double ChannelPointMagnitude(long double target, const QList<double> &meterRanges)
{
    // If a meter range lies below the target but is at least 60 % of it, the point drops to 98 %
    // of that range, so it is read on the smaller range; the last such range in the list wins.
    // Example: a target of 12 V with ranges 1, 10 and 100 gives 10 < 12 and 50 ≥ 36, so the point
    // becomes 9.8 V.
    long double best = target;
    for (double r : meterRanges) {
        if (r < target && 5 * r >= 3 * target)  // at least 60 %, exact in binary
            best = 0.98L * r;
    }
    return best;
}

long double Procedure::pointValue(int point) const
{
    const ItemContext &c = m_results[m_index].context;
    if (isGenerator()) {
        const long double share = point == 2 ? m_options.generatorCheckShare : m_options.generatorShare;
        // Point 0 is the negative share of full scale, point 1 the positive share, and point 2 the
        // check at its own share. With share 0.9 and a 10 V scale that gives −9 and +9.
        return (point == 0 ? -share : share) * c.scale.fullScale;
    }
    const long double share = point == 2 ? m_options.channelCheckShare : m_options.channelShare;
    // Beyond the source's reach every point comes in alike, the check
    // staying between zero and the second point.
    const long double limit = c.current ? m_options.sourceMaxCurrent : m_options.sourceMaxVoltage;
    const long double widest = m_options.channelShare * c.fullScale * c.unitBase;
    // Example: channelShare 0.9 of 200 V asks for 180 V, and the source limit is 100 V. reach is
    // then 100/180, so point 1 becomes 100 V and a check share of 0.5 becomes 55.6 V, before
    // ChannelPointMagnitude may lower them further.
    const long double reach = limit > 0 && widest > limit ? limit / widest : 1;
    const long double magnitude = ChannelPointMagnitude(
        share * c.fullScale * c.unitBase * reach, c.current ? m_options.meterCurrentRanges : m_options.meterVoltageRanges);
    return point == 0 ? -magnitude : magnitude;
}

Action Procedure::start(qint64 nowMs)
{
    m_nowMs = nowMs;
    // Only a run still Idle starts; a second call returns an empty Action and changes nothing but
    // m_nowMs.
    if (m_phase != Phase::Idle)
        return Action{};
    m_startMs = nowMs;
    // −1 so that nextItem's pre-increment lands on the first item.
    m_index = -1;
    if (std::optional<Action> refused = refuseAtStart())
        return *refused;
    return nextItem(nowMs);
}

std::optional<Action> Procedure::refuseAtStart()
{
    // With large uncertainty allowed nothing is refused beforehand. Items are then checked again
    // only as far as prepared does.
    if (m_options.allowLargeUncertainty)
        return std::nullopt;
    for (int i = 0; i < m_plan.size() && i < m_options.plannedContexts.size(); ++i) {
        const std::optional<ItemContext> &planned = m_options.plannedContexts[i];
        // Only pending items with a planned context are checked, so items already skipped in the
        // constructor are left alone.
        if (!planned || m_results[i].status != ItemResult::Status::Pending)
            continue;
        // riskRefusal and plannedMeterRange read the item through m_index and its context. So the
        // slot is borrowed here with the planned context, then the context and m_plannedRange are
        // put back.
        m_index = i;
        const ItemContext kept = m_results[i].context;
        m_results[i].context = *planned;
        m_plannedRange = plannedMeterRange();
        const QString refusal = riskRefusal();
        m_results[i].context = kept;
        m_plannedRange = 0;
        if (refusal.isEmpty())
            continue;
        // The first refusal ends the run before anything is touched. The refused item carries the
        // refusal and every other pending item reads "процедура не начата"; m_notStarted makes
        // stopText say "Не начата".
        for (int j = 0; j < m_results.size(); ++j) {
            if (m_results[j].status == ItemResult::Status::Pending) {
                m_results[j].status = ItemResult::Status::NotDone;
                m_results[j].reason = j == i ? refusal : QStringLiteral("процедура не начата");
            }
        }
        m_stopReason = refusal;
        m_notStarted = true;
        return finish();
    }
    // Back to −1 so that start's nextItem begins at the first item.
    m_index = -1;
    return std::nullopt;
}

Action Procedure::nextItem(qint64 nowMs)
{
    // Each new item starts with no codes applied and no verification stage under way, so a stop
    // between items restores nothing.
    m_applied = false;
    m_verify = 0;
    // Moves past skipped and otherwise settled items to the next pending one. When none is left
    // the run finishes.
    for (++m_index; m_index < m_plan.size(); ++m_index) {
        if (m_results[m_index].status == ItemResult::Status::Pending)
            return beginItem(nowMs);
    }
    return finish();
}

Action Procedure::prompt(const QString &text, Phase phase, qint64 nowMs)
{
    m_phase = phase;
    // The prompt time is kept so that done can take the operator's time out of a polarity swap.
    m_promptMs = nowMs;
    Action a;
    a.kind = Action::Kind::Prompt;
    a.item = m_index;
    a.text = text;
    return a;
}

Action Procedure::beginItem(qint64 nowMs)
{
    const BenchWiring to = wiringFor(m_plan[m_index]);
    if (to != m_wiring) {
        const QString text = WiringPrompt(m_wiring, to);
        // m_wiring takes the new wiring even when no prompt is shown (empty text, or promptWiring
        // off), so the next item is compared against it.
        m_wiring = to;
        if (!text.isEmpty() && m_options.promptWiring)
            return prompt(text, Phase::Wire, nowMs);
    }
    m_phase = Phase::Prepare;
    Action a;
    a.kind = Action::Kind::Prepare;
    a.item = m_index;
    return a;
}

Action Procedure::prepared(const ItemContext &context, qint64 nowMs)
{
    m_nowMs = nowMs;
    if (m_phase != Phase::Prepare)
        return failed(QStringLiteral("внутренняя ошибка: подготовка не к месту"), nowMs);
    m_results[m_index].context = context;
    // A generator item needs a defined scale with a positive full scale; a channel needs a
    // positive fullScale. The negated comparisons also reject NaN. Failing either stops the whole
    // run, not just the item.
    if (isGenerator() ? !context.scale.defined || !(context.scale.fullScale > 0) : !(context.fullScale > 0))
        return stop(QStringLiteral("%1: у диапазона нет шкалы").arg(ItemTitle(m_plan[m_index])));
    if (!isGenerator()) {
        // The range in force may be wider than when the run was made.
        const QString why = SourceReachRefusal(context.fullScale * context.unitBase, context.current, m_options);
        if (!why.isEmpty()) {
            ItemResult &r = m_results[m_index];
            r.status = ItemResult::Status::Skipped;
            r.reason = why;
            // Gives back the measures the constructor counted for this item, all of the channel
            // kind, so progress stays true.
            const int n = measuresOf(m_plan[m_index]);
            m_measuresTotal -= n;
            m_kindTotal[1] -= n;
            return nextItem(nowMs);
        }
    }
    // Before the first reading: the meter's ranges must be able to judge it.
    m_plannedRange = plannedMeterRange();
    // With per-point ranges on, the meter starts on the first listed range covering the largest
    // planned value. Otherwise it starts on that value itself.
    m_meterRange = pointMeterRange(m_plannedRange);
    ItemResult &r = m_results[m_index];
    r.spanNote.clear();
    // Notes in the record how far a channel's verification reached. With no source limit stated it
    // reaches only within ±point 1's value; when the widest share goes past the limit it is
    // narrowed to the limit, for example shares up to 0.9 of 200 V against a 100 V limit read
    // "±100".
    if (!isGenerator() && !m_options.verificationShares.empty()) {
        const long double reach = context.current ? m_options.sourceMaxCurrent : m_options.sourceMaxVoltage;
        long double widest = 0;
        for (long double share : m_options.verificationShares)
            widest = std::max(widest, fabsl(share) * context.fullScale);
        const QChar sep = LocaleDecimalSeparator();
        if (!(reach > 0))
            r.spanNote = QStringLiteral("предел источника не указан: поверено в пределах точек калибровки, ±%1 %2")
                             .arg(FloatToStr4(double(fabsl(pointValue(1)) / context.unitBase), sep), context.unit);
        else if (widest * context.unitBase > reach)
            r.spanNote = QStringLiteral("интервал сужен до ±%1 %2: источник даёт не больше")
                             .arg(FloatToStr4(double(reach / context.unitBase), sep), context.unit);
    }
    if (!m_options.allowLargeUncertainty) {
        // Checked again with the context now in force, because refuseAtStart only had planned
        // contexts.
        const QString refusal = riskRefusal();
        if (!refusal.isEmpty())
            return stop(refusal);
    }
    m_phase = Phase::Configure;
    Action a;
    a.kind = Action::Kind::ConfigureMeter;
    a.item = m_index;
    a.current = context.current;
    a.range = m_meterRange;
    return a;
}

Action Procedure::setPoint(int point)
{
    m_point = point;
    // Points 0 and 1 go to Set and point 2 to CheckSet, which outputSet and done use to tell the
    // calibration points from the check.
    m_phase = point < 2 ? Phase::Set : Phase::CheckSet;
    Action a;
    a.kind = Action::Kind::SetOutput;
    a.item = m_index;
    a.current = m_results[m_index].context.current;
    a.value = pointValue(point);
    a.viaSource = !isGenerator();
    // sourceOutput runs first and may hold the SetOutput behind a swap prompt. onRangeFor may then
    // hold that result behind a ConfigureMeter. The caller thus sees a range change, then the swap
    // prompt, then the SetOutput.
    return onRangeFor(a.value, sourceOutput(a));
}

Action Procedure::sourceOutput(Action a)
{
    // Only a unipolar source feeding a channel needs its leads swapped; any other SetOutput goes
    // out unchanged.
    if (!a.viaSource || !m_options.sourceUnipolar)
        return a;
    // A negative value is sent as its magnitude with the leads reversed. Zero keeps whatever
    // polarity is wired, so it costs no swap.
    const bool reversed = a.value < 0 || (a.value == 0 && m_wiring.sourceReversed);
    a.value = fabsl(a.value);
    if (reversed == m_wiring.sourceReversed)
        return a;
    // The SetOutput waits in m_afterSwap, with the phase to return to in m_swapPhase, until done
    // comes back from the Swap prompt.
    m_wiring.sourceReversed = reversed;
    m_afterSwap = a;
    m_swapPhase = m_phase;
    return prompt(SwapPrompt(m_plan[m_index].channel, reversed), Phase::Swap, m_nowMs);
}

void Procedure::orderStage()
{
    // With a unipolar source on a channel, non-negative shares come first and negative ones after,
    // so a pass needs at most one swap. Otherwise the file's order stays. Example: shares [−0.9,
    // 0, 0.9] give the order [1, 2, 0].
    const int n = int(m_options.verificationShares.size());
    m_vorder.clear();
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < n; ++i) {
            const bool negative = !isGenerator() && m_options.sourceUnipolar && m_options.verificationShares[std::size_t(i)] < 0;
            if (negative == (pass == 1))
                m_vorder << i;
        }
}

Action Procedure::actionOf(Action::Kind kind) const
{
    Action a;
    a.kind = kind;
    a.item = m_index;
    return a;
}

Action Procedure::wait(int ms)
{
    Action a = actionOf(Action::Kind::Wait);
    a.ms = ms;
    return a;
}

long double Procedure::measuredValue() const
{
    switch (m_phase) {
    // m_vpoint counts the points taken and m_vorder maps it to a share index; value() falls back
    // to the count itself when the order list is short.
    case Phase::VerifyRead: return verificationValue(m_vorder.value(m_vpoint, m_vpoint));
    case Phase::CheckRead: return pointValue(2);
    default: return pointValue(m_point);
    }
}

Action Procedure::measure()
{
    Action a;
    a.kind = Action::Kind::Measure;
    a.item = m_index;
    a.readings = m_options.readings;
    a.withDevice = !isGenerator();
    a.deviceReadings = m_options.deviceWindow;
    a.stableWithin = stableWithin();
    // With a window, reading may begin after the least settle time, and it has the rest of the
    // full settle time to become stable.
    if (a.stableWithin > 0)
        a.stableMs = settleMs() - settleWaitMs();
    if (m_options.adaptiveCounts) {
        // Type A within a tenth of the tolerance at this point: the meter's
        // and the channel's each within T / (10 sqrt 2), so both together too.
        const ItemContext &c = m_results[m_index].context;
        const long double base = isGenerator() ? c.scale.unitFactor : c.unitBase;
        const long double value = measuredValue() / base;
        // value is the point in display units, and the target is a tenth of the tolerance there.
        // It is divided by √2 when the channel's readings count too. Example: T = 0.02 V gives
        // 0.002 V for an output and about 0.00141 V for each side of a channel.
        const long double target = ToleranceAt(toleranceOf(), value, c.fullScale) / 10
                                   / (a.withDevice ? sqrtl(2.0L) : 1.0L);
        // The point's type B (what no count changes), so that reading short
        // cannot widen U by more than the growth allowed.
        const long double perCode = a.withDevice ? fabsl(ChannelUnitPerCode(m_plan[m_index].channel, c.ranges)) : 1;
        MeasureResult m;
        m.meterMean = measuredValue();
        m.deviceMean = value / perCode;
        // The budget is built for a made-up reading at the nominal point with the count-dependent
        // parts removed: no device count, a meter count of 2 and no scatter. What is left is what
        // more readings cannot reduce.
        UncertaintyInputs in = inputsAt(value, m, c.before);
        in.deviceCount = 0;
        in.meterCount = 2;
        in.meterDeviation = 0;
        const Budget b = UncertaintyBudget(in);
        // An incomplete budget gives 0 for the fixed part.
        const long double typeB = b.complete() ? b.combined : 0;
        a.growth = m_options.countGrowth;
        a.fewestReadings = std::min(m_options.fewestReadings, a.readings);
        // Targets and the fixed part go out in the meter's base units, and for the device in raw
        // codes.
        a.meterTarget = target * base;
        a.meterOther = typeB * base;
        if (a.withDevice) {
            a.fewestDeviceReadings = std::min(m_options.fewestDeviceReadings, a.deviceReadings);
            a.deviceTarget = target / perCode;
            a.deviceOther = typeB / perCode;
        }
    }
    return a;
}

Action Procedure::done(qint64 nowMs)
{
    m_nowMs = nowMs;
    switch (m_phase) {
    case Phase::Wire:
        // After the wiring prompt the item goes on to Prepare, and the prompt time is cleared so a
        // later swap does not discount it.
        m_phase = Phase::Prepare;
        m_promptMs = -1;
        return actionOf(Action::Kind::Prepare);
    case Phase::Swap:
        // The operator's time at the prompt is not the point's.
        if (m_promptMs >= 0)
            m_stepStartMs += std::max<qint64>(0, nowMs - m_promptMs);
        m_promptMs = -1;
        m_phase = m_swapPhase;
        return m_afterSwap;
    case Phase::Configure:
        // Timing of the first measure starts here. With verification shares the as-found pass
        // comes before the calibration points.
        m_stepStartMs = nowMs;
        if (!m_options.verificationShares.empty()) {
            m_verify = 1;
            m_vpoint = 0;
            orderStage();
            return verifySet();
        }
        return setPoint(0);
    case Phase::VerifySettle:
        m_phase = Phase::VerifyRead;
        return measure();
    case Phase::Settle:
        m_phase = Phase::Read;
        return measure();
    case Phase::CheckSettle:
        m_phase = Phase::CheckRead;
        return measure();
    case Phase::Apply:
        // Timing restarts so the apply is not charged to the check point, and the check is set
        // against the new codes.
        m_stepStartMs = nowMs;
        return setPoint(2);
    case Phase::Record:
        // From here the new codes are kept; a later stop no longer puts back the old ones.
        m_applied = false;
        if (isGenerator()) {
            // The output back to zero before the meter is moved away.
            m_phase = Phase::Zero;
            Action a;
            a.kind = Action::Kind::SetOutput;
            a.item = m_index;
            a.current = m_results[m_index].context.current;
            a.value = 0;
            return a;
        }
        // A channel leaves no output to zero, so it goes straight to the next item.
        return nextItem(nowMs);
    case Phase::Restore:
        // The old codes are back, and the run ends.
        return finish();
    case Phase::Range:
        // The meter is on its new range. The held action goes out, and the phase it interrupted
        // resumes.
        m_phase = m_rangeResume;
        return m_afterRange;
    default:
        return failed(QStringLiteral("внутренняя ошибка: событие не к месту"), nowMs);
    }
}

Action Procedure::outputSet(std::int16_t sentCode, qint64 nowMs)
{
    m_nowMs = nowMs;
    // The output is at zero. The next item starts, or the run finishes if none is pending.
    if (m_phase == Phase::Zero)
        return nextItem(nowMs);
    // A verification point only waits to settle; its sent code is not kept.
    if (m_phase == Phase::VerifySet) {
        m_phase = Phase::VerifySettle;
        return wait(settleWaitMs());
    }
    if (m_phase != Phase::Set && m_phase != Phase::CheckSet)
        return failed(QStringLiteral("внутренняя ошибка: установка не к месту"), nowMs);
    PointResult p;
    p.setValue = pointValue(m_point);
    p.sentCode = sentCode;
    // The set value and the code the caller sent go to points[0] or points[1] for calibration, or
    // to checkPoint for the check.
    if (m_point < 2)
        m_results[m_index].points[std::size_t(m_point)] = p;
    else
        m_results[m_index].checkPoint = p;
    m_phase = m_phase == Phase::Set ? Phase::Settle : Phase::CheckSettle;
    return wait(settleWaitMs());
}

void Procedure::noteMeasure(qint64 nowMs)
{
    // Each measure is timed from m_stepStartMs, which the previous measure, Configure or Apply
    // left. It is also timed per kind (0 outputs, 1 channels) for the estimate in progress.
    ++m_measuresDone;
    const qint64 ms = std::max<qint64>(0, nowMs - m_stepStartMs);
    m_measureMsTotal += ms;
    const int kind = isGenerator() ? 0 : 1;
    ++m_kindDone[std::size_t(kind)];
    m_kindMs[std::size_t(kind)] += ms;
    m_stepStartMs = nowMs;
}

Action Procedure::measured(const MeasureResult &result, qint64 nowMs)
{
    m_nowMs = nowMs;
    if (m_phase != Phase::Read && m_phase != Phase::CheckRead && m_phase != Phase::VerifyRead)
        return failed(QStringLiteral("внутренняя ошибка: измерение не к месту"), nowMs);
    noteMeasure(nowMs);
    // With the source's leads swapped the channel sees the opposite of what
    // the meter reads at the source.
    MeasureResult measured = result;
    // Only a channel fed by the source through swapped leads is flipped; generator readings are
    // taken as they are.
    if (!isGenerator() && m_wiring.sourceReversed)
        measured.meterMean = -measured.meterMean;
    if (m_phase == Phase::VerifyRead)
        return verified(measured);
    ItemResult &r = m_results[m_index];
    if (m_phase == Phase::CheckRead) {
        r.checkPoint->measured = measured;
        return finishCheck(nowMs);
    }
    r.points[std::size_t(m_point)]->measured = measured;
    // After point 0 comes point 1; after point 1 the two points are solved.
    if (m_point == 0)
        return setPoint(1);
    return solveAndApply(nowMs);
}

Action Procedure::solveAndApply(qint64 nowMs)
{
    ItemResult &r = m_results[m_index];
    const ProcedureItem &item = m_plan[m_index];
    const ItemContext &c = r.context;
    const QChar sep = LocaleDecimalSeparator();
    LineFit fit;
    std::array<long double, 2> error{};
    // For an output each point pairs the set value, the code sent and the meter mean, all in scale
    // units. The errors come back in display units after dividing by unitFactor.
    if (isGenerator()) {
        std::array<GeneratorPoint, 2> points{};
        for (int i = 0; i < 2; ++i) {
            const PointResult &p = *r.points[std::size_t(i)];
            points[std::size_t(i)] = {p.setValue, p.sentCode, p.measured.meterMean};
        }
        const GeneratorSolution s = SolveGenerator(c.scale, points, sep);
        fit = s.fit;
        for (int i = 0; i < 2; ++i)
            error[std::size_t(i)] = s.error[std::size_t(i)] / c.scale.unitFactor;
    } else {
        std::array<ChannelPoint, 2> points{};
        for (int i = 0; i < 2; ++i) {
            const PointResult &p = *r.points[std::size_t(i)];
            // For a channel each point pairs the mean raw code with the meter mean in display
            // units.
            points[std::size_t(i)] = {p.measured.deviceMean, p.measured.meterMean / c.unitBase};
        }
        const ChannelSolution s = SolveChannel(item.channel, c.ranges, points, sep);
        fit = s.fit;
        error = s.error;
    }
    // An unsolvable fit fails the item without applying codes. The check and the as-left pass are
    // taken off the totals, and Record is entered so that done moves on, zeroing a generator
    // output first.
    if (!fit.ok) {
        r.status = ItemResult::Status::Failed;
        r.reason = fit.refusal;
        m_phase = Phase::Record;  // nothing to record: go on as after it
        m_measuresTotal -= 1 + int(m_options.verificationShares.size());  // no check, nothing after
        m_kindTotal[isGenerator() ? 0 : 1] -= 1 + int(m_options.verificationShares.size());
        return done(nowMs);
    }

    RecordEntry &e = r.entry;
    e.target = item.target;
    // The channel field holds the generator channel for outputs and the channel number otherwise.
    e.channel = isGenerator() ? c.generatorChannel : item.channel;
    e.range = c.range;
    e.unit = c.unit;
    for (int i = 0; i < 2; ++i) {
        const PointResult &p = *r.points[std::size_t(i)];
        RecordPoint &rp = e.points[std::size_t(i)];
        if (isGenerator()) {
            rp.setValue = p.setValue / c.scale.unitFactor;
            // An output point records the code that was sent; a channel point records the mean raw
            // code read and its scatter.
            rp.code = p.sentCode;
            rp.reference = p.measured.meterMean / c.scale.unitFactor;
        } else {
            rp.code = p.measured.deviceMean;
            rp.reference = p.measured.meterMean / c.unitBase;
            rp.deviation = p.measured.deviceDeviation;
        }
        rp.count = isGenerator() ? p.measured.meterCount : p.measured.deviceCount;
    }
    e.error = error;
    e.m0Before = c.before.m0;
    e.kBefore = c.before.k;
    e.m0After = fit.m0;
    e.kAfter = fit.k;
    // r.after holds the new codes, against which the check and the as-left pass are judged.
    r.after = Codes{fit.m0, fit.k};

    m_phase = Phase::Apply;
    // From here a stop puts the codes from before back, even while the
    // apply itself is still under way.
    m_applied = true;
    Action a;
    a.kind = Action::Kind::Apply;
    a.item = m_index;
    a.codes = *r.after;
    return a;
}

Action Procedure::finishCheck(qint64)
{
    ItemResult &r = m_results[m_index];
    const ProcedureItem &item = m_plan[m_index];
    const ItemContext &c = r.context;
    const PointResult &p = *r.checkPoint;
    // The check is judged with the codes just applied.
    const VerificationPoint v = judgePoint(p.setValue, p.measured, *r.after);
    r.check = v;
    RecordCheck check;
    if (isGenerator())
        check.setValue = v.nominal;
    else
        check.shown = v.reading;
    check.reference = v.reference;
    check.error = v.error;
    check.tolerance = v.tolerance;
    check.passed = v.verdict == Verdict::Pass;
    r.entry.check = check;
    // A check that does not pass leaves its error and tolerance, printed at the item's resolution,
    // in the reason. toRecord keeps that reason when the check failed.
    if (v.verdict != Verdict::Pass)
        r.reason = QStringLiteral("проверка %1: погрешность %2 %4 при допуске %3 %4")
                       .arg(PointVerdictText(v.verdict),
                            ItemValueText(item, c, v.error),
                            ItemValueText(item, c, v.tolerance), c.unit);
    // The as-left verification follows the check when there are shares. Otherwise the item goes
    // straight to its verdict.
    if (!m_options.verificationShares.empty()) {
        m_verify = 2;
        m_vpoint = 0;
        orderStage();
        return verifySet();
    }
    return toRecord();
}

long double CleanZero(long double v, long double fullScale)
{
    // Values within 1e-12 of full scale record as exactly 0: 3e-15 on a 10 V scale becomes 0.
    return fabsl(v) <= 1e-12L * fabsl(fullScale) ? 0.0L : v;
}

RecordVerificationPoint RecordPointOf(const QString &phase, const VerificationPoint &v, long double fullScale)
{
    RecordVerificationPoint p;
    p.phase = phase;
    p.nominal = CleanZero(v.nominal, fullScale);
    p.reference = CleanZero(v.reference, fullScale);
    p.reading = CleanZero(v.reading, fullScale);
    p.error = CleanZero(v.error, fullScale);
    // The tolerance is not cleaned like the values above it.
    p.tolerance = v.tolerance;
    p.expanded = v.budget.expanded;
    p.coverage = v.budget.coverage;
    p.effectiveDof = v.budget.effectiveDof;
    p.ratio = v.ratio;
    p.verdict = PointVerdictText(v.verdict);
    p.note = v.note;
    for (const Contribution &c : v.budget.contributions)
        p.terms << RecordTerm{c.name, c.standard, c.dof};
    return p;
}

ItemResult::Status ItemStatusOf(const QList<VerificationPoint> &judged, QString *reason)
{
    QList<Verdict> verdicts;
    // These counts go only into the reason; the verdict itself comes from ItemVerdict over all
    // points. Example: five points with one fail and one undetermined give "вне допуска в 1 из 5
    // точек, не определено в 1" when ItemVerdict says Fail.
    int out = 0, open = 0;
    for (const VerificationPoint &v : judged) {
        verdicts << v.verdict;
        out += v.verdict == Verdict::Fail;
        open += v.verdict == Verdict::Undetermined;
    }
    switch (ItemVerdict(verdicts)) {
    case Verdict::Fail:
        *reason = QStringLiteral("после калибровки вне допуска в %1 из %2 точек").arg(out).arg(judged.size());
        if (open > 0)
            *reason += QStringLiteral(", не определено в %1").arg(open);
        return ItemResult::Status::Failed;
    case Verdict::Undetermined:
        *reason = QStringLiteral("после калибровки соответствие не определено в %1 из %2 точек").arg(open).arg(judged.size());
        // Only the first undetermined point that has a note adds it.
        for (const VerificationPoint &v : judged)
            if (v.verdict == Verdict::Undetermined && !v.note.isEmpty()) {
                *reason += QStringLiteral(": ") + v.note;
                break;
            }
        return ItemResult::Status::Undetermined;
    // Any other item verdict counts as passed and clears the reason.
    default: reason->clear(); return ItemResult::Status::Passed;
    }
}

Action Procedure::toRecord()
{
    ItemResult &r = m_results[m_index];
    // The check and every point after adjustment, each by the stated rule;
    // an item verified only, by its points as found.
    QList<VerificationPoint> judged;
    if (r.check)
        judged << *r.check;
    // An adjusted item is judged by the check and its as-left points, a verify-only item by its
    // as-found points.
    judged << (m_plan[m_index].adjust ? r.asLeft : r.asFound);
    QString reason;
    r.status = ItemStatusOf(judged, &reason);
    if (r.check && r.check->verdict == Verdict::Fail)
        reason = r.reason;  // the check's own figures say it best
    r.reason = reason;
    // The record carries the item's verdict and every point with its budget.
    r.entry.outcome = StatusText(r.status);
    r.entry.verification.clear();
    const long double fs = r.context.fullScale;
    for (const VerificationPoint &v : r.asFound)
        r.entry.verification << RecordPointOf(QStringLiteral("до"), v, fs);
    if (r.check)
        r.entry.verification << RecordPointOf(QStringLiteral("проверка"), *r.check, fs);
    for (const VerificationPoint &v : r.asLeft)
        r.entry.verification << RecordPointOf(QStringLiteral("после"), v, fs);
    m_phase = Phase::Record;
    // An item verified only changed none of its codes: nothing to record;
    // its verdict stands in the protocol.
    return m_plan[m_index].adjust ? actionOf(Action::Kind::Record) : done(m_nowMs);
}

long double Procedure::plannedMeterRange() const
{
    long double range = 0;
    // Takes the largest magnitude the item will set: the three calibration points when it adjusts,
    // and every verification value.
    for (int p = 0; p < 3 && m_plan[m_index].adjust; ++p)
        range = std::max(range, fabsl(pointValue(p)));
    for (int v = 0; v < int(m_options.verificationShares.size()); ++v)
        range = std::max(range, fabsl(verificationValue(v)));
    return range;
}

long double Procedure::verificationValue(int index) const
{
    const ItemContext &c = m_results[m_index].context;
    const long double share = m_options.verificationShares[std::size_t(index)];
    if (isGenerator())
        return share * c.scale.fullScale;
    // A channel at its shares of full scale as far as the source reaches
    // (±90 % of channel 1's scale is ±193 V, beyond many a source); with no
    // stated reach, over the span its calibration points cover.
    const long double reach = c.current ? m_options.sourceMaxCurrent : m_options.sourceMaxVoltage;
    // Example: share 0.9 of a 200 V scale against a 100 V limit clamps to 100 V. With no limit and
    // point 1 at 180 V, the same share gives 162 V.
    if (!(reach > 0))
        return share * fabsl(pointValue(1));
    return std::clamp(share * c.fullScale * c.unitBase, -reach, reach);
}

long double MeterRangeFor(const QList<instruments::RangeSpec> &ranges, long double magnitude)
{
    // Returns the first listed range at least the magnitude, or 0 when none covers it.
    for (const instruments::RangeSpec &s : ranges)
        if (s.range >= fabsl(magnitude))
            return s.range;
    return 0;
}

long double Procedure::pointMeterRange(long double value) const
{
    const bool current = m_results[m_index].context.current;
    const long double r = MeterRangeFor(current ? m_options.meterCurrentSpecs : m_options.meterVoltageSpecs, value);
    // Beyond every stated range, or not asked: the item's planned range.
    return m_options.perPointMeterRange && r > 0 ? r : m_plannedRange;
}

Action Procedure::onRangeFor(long double value, const Action &set)
{
    const long double range = pointMeterRange(value);
    // On the same range the action goes out unchanged.
    if (range == m_meterRange)
        return set;
    // Otherwise the action is held with the phase to resume, and a ConfigureMeter goes out first.
    // done in Range returns the held action.
    m_meterRange = range;
    m_afterRange = set;
    m_rangeResume = m_phase;
    m_phase = Phase::Range;
    Action a;
    a.kind = Action::Kind::ConfigureMeter;
    a.item = m_index;
    a.current = m_results[m_index].context.current;
    a.range = range;
    return a;
}

std::optional<instruments::RangeSpec> Procedure::meterAccuracyFor(long double range) const
{
    const bool current = m_results[m_index].context.current;
    // The first spec whose range covers the one asked for gives the accuracy; none gives nullopt.
    for (const instruments::RangeSpec &s : current ? m_options.meterCurrentSpecs : m_options.meterVoltageSpecs)
        if (s.range >= range)
            return s;
    return std::nullopt;
}

std::optional<instruments::RangeSpec> Procedure::meterAccuracy() const
{
    return meterAccuracyFor(m_meterRange);
}

Action Procedure::verifySet()
{
    m_phase = Phase::VerifySet;
    Action a;
    a.kind = Action::Kind::SetOutput;
    a.item = m_index;
    a.current = m_results[m_index].context.current;
    // m_vorder maps the count of points taken to the share to set next.
    a.value = verificationValue(m_vorder.value(m_vpoint, m_vpoint));
    a.viaSource = !isGenerator();
    return onRangeFor(a.value, sourceOutput(a));
}

Tolerance Procedure::toleranceOf() const
{
    const ProcedureItem &item = m_plan[m_index];
    // An output's tolerance depends on whether it drives voltage or current; every channel uses
    // the channel tolerance.
    switch (KindOf(item, m_results[m_index].context.current)) {
    case ItemKind::VoltageOutput: return m_options.voltageTolerance;
    case ItemKind::CurrentOutput: return m_options.currentTolerance;
    default: return m_options.channelTolerance;
    }
}

UncertaintyInputs Procedure::inputsAt(long double shown, const MeasureResult &m, const Codes &codes) const
{
    const ItemContext &c = m_results[m_index].context;
    UncertaintyInputs in;
    in.meterMean = m.meterMean;
    in.meterDeviation = m.meterDeviation;
    in.meterCount = m.meterCount;
    in.meterRange = meterAccuracy();
    in.certificate = m_options.meterCertificate;
    // For an output the indication is the set value, so the device terms are not filled and the
    // code step is one code's share of full scale.
    if (isGenerator()) {
        const long double f = c.scale.unitFactor;
        in.meterScale = 1 / f;
        in.codeStep = c.scale.fullScale / f / coding::FullScaleCode;
    } else {
        // One raw code's worth with the codes in force: the gain K scales it.
        const int channel = m_plan[m_index].channel;
        // The code step is the displayed difference half a code on either side of the mean under
        // the given codes. For a linear display of s units per code it equals s, and the device
        // scatter in codes times it gives display units.
        const long double perCode = fabsl(ChannelShownAt(channel, c.ranges, m.deviceMean + 0.5L, codes.m0, codes.k)
                                          - ChannelShownAt(channel, c.ranges, m.deviceMean - 0.5L, codes.m0, codes.k));
        in.deviceMean = shown;
        in.deviceDeviation = m.deviceDeviation * perCode;
        in.deviceCount = m.deviceCount;
        in.meterScale = 1 / c.unitBase;
        in.codeStep = perCode;
    }
    return in;
}

VerificationPoint Procedure::judgePoint(long double value, const MeasureResult &m, const Codes &codes) const
{
    const ItemResult &r = m_results[m_index];
    const ItemContext &c = r.context;
    VerificationPoint v;
    v.measured = m;
    if (isGenerator()) {
        // The output's indication is the value it is set to; the meter is the reference.
        const long double f = c.scale.unitFactor;
        v.nominal = value / f;
        v.reading = v.nominal;
        v.reference = m.meterMean / f;
    } else {
        v.nominal = value / c.unitBase;
        v.reference = m.meterMean / c.unitBase;
        v.reading = ChannelShownAt(m_plan[m_index].channel, c.ranges, m.deviceMean, codes.m0, codes.k);
    }
    const long double fullScale = c.fullScale;
    // share is the nominal as a fraction of full scale, or 0 without a scale.
    v.share = fullScale > 0 ? v.nominal / fullScale : 0;
    v.error = v.reading - v.reference;
    v.errorPercent = PercentOfFullScale(v.error, fullScale);
    // The tolerance is taken at the reference value, not at the reading.
    v.tolerance = ToleranceAt(toleranceOf(), v.reference, fullScale);
    v.budget = UncertaintyBudget(inputsAt(v.reading, m, codes));
    // The stated decision rule weighs the error against the tolerance and the budget; its verdict,
    // ratio, risk flag and note go to the point.
    const PointJudgement j = Judge(m_options.rule, v.error, v.tolerance, v.budget);
    v.verdict = j.verdict;
    v.ratio = j.ratio;
    v.riskFlag = j.riskFlag;
    v.note = j.note;
    return v;
}

Action Procedure::verified(const MeasureResult &m)
{
    ItemResult &r = m_results[m_index];
    const ItemContext &c = r.context;
    // The as-found pass is judged with the codes from before, and the as-left pass with the new
    // ones.
    const Codes codes = m_verify == 1 ? c.before : *r.after;
    QList<VerificationPoint> &stage = m_verify == 1 ? r.asFound : r.asLeft;
    stage << judgePoint(verificationValue(m_vorder.value(m_vpoint, m_vpoint)), m, codes);

    if (++m_vpoint < int(m_options.verificationShares.size()))
        return verifySet();
    // Taken in the order that spares swaps; kept in the file's.
    QList<VerificationPoint> inOrder = stage;
    // stage[k] was taken for share m_vorder[k]. Writing it back at that index restores the file's
    // order: with the order [1, 2, 0] the first reading goes to index 1.
    for (int k = 0; k < m_vorder.size() && k < stage.size(); ++k)
        inOrder[m_vorder[k]] = stage[k];
    stage = inOrder;
    // An adjusting item goes on from the as-found pass to its calibration points. An as-left pass,
    // or a verify-only item, goes to the verdict.
    if (m_verify == 1 && m_plan[m_index].adjust) {
        m_verify = 0;
        return setPoint(0);
    }
    m_verify = 0;
    return toRecord();
}

QString PlannedUncertaintyRefusal(const QString &title, const QList<long double> &nominals,
                                  const QList<long double> &tolerances, const QString &unit,
                                  const std::function<UncertaintyInputs(long double)> &inputsAt)
{
    // For each planned point only the fixed part of the budget counts, and U = 2·u_c is compared
    // with the tolerance. Points whose budget is incomplete are passed over. A worst ratio above 1
    // refuses, naming the first point that reached it.
    long double worst = 0;
    int at = -1;
    Budget worstBudget;
    for (int i = 0; i < nominals.size(); ++i) {
        UncertaintyInputs in = inputsAt(nominals[i]);
        // What averaging cannot take away: the type B terms, k = 2.
        in.deviceCount = 0;
        in.meterCount = 2;
        in.meterDeviation = 0;
        Budget b = UncertaintyBudget(in);
        if (!b.complete())
            continue;  // the point will say why it is undetermined
        const long double ratio = UncertaintyRatio(2 * b.combined, tolerances[i]);
        if (ratio > worst) {
            worst = ratio;
            at = i;
            worstBudget = b;
        }
    }
    if (at < 0 || worst <= 1)
        return QString();
    const QChar sep = LocaleDecimalSeparator();
    return QStringLiteral("%1: в точке %2 %5 неопределённость U = %3 %5 больше допуска T = %4 %5 (U/T = %6) "
                          "на пределах мультиметра; допустите это явно (в файле «allowLargeUncertainty»)")
        .arg(title, FormatGeneral15(double(nominals[at]), sep), FloatToStr4(double(2 * worstBudget.combined), sep),
             FloatToStr4(double(tolerances[at]), sep), unit, FormatFixed(worst, 2, sep));
}

QString Procedure::riskRefusal() const
{
    const ItemResult &r = m_results[m_index];
    const ItemContext &c = r.context;
    const long double base = isGenerator() ? c.scale.unitFactor : c.unitBase;
    QList<long double> nominals, tolerances;
    QList<long double> values;
    // The values planned are every verification value and, for an adjusting item, the check. The
    // two calibration points are left out.
    for (int v = 0; v < int(m_options.verificationShares.size()); ++v)
        values << verificationValue(v);
    if (m_plan[m_index].adjust)
        values << pointValue(2);
    for (long double value : values) {
        nominals << value / base;
        tolerances << ToleranceAt(toleranceOf(), value / base, c.fullScale);
    }
    // Each nominal becomes a made-up reading: the meter mean at the nominal, and for a channel the
    // raw code mean through its code step, under the codes from before. The meter range is the one
    // that value will be read on.
    return PlannedUncertaintyRefusal(ItemTitle(m_plan[m_index]), nominals, tolerances, c.unit, [&](long double nominal) {
        MeasureResult m;
        m.meterMean = nominal * base;
        m.deviceMean = isGenerator() ? 0 : nominal / fabsl(ChannelUnitPerCode(m_plan[m_index].channel, c.ranges));
        UncertaintyInputs in = inputsAt(nominal, m, c.before);
        in.meterRange = meterAccuracyFor(pointMeterRange(nominal * base));  // the range it will be read on
        return in;
    });
}

void Procedure::abandonRest()
{
    // Only items after the current one are marked; earlier items keep their outcomes.
    for (int i = m_index + 1; i < m_results.size(); ++i) {
        if (m_results[i].status == ItemResult::Status::Pending) {
            m_results[i].status = ItemResult::Status::NotDone;
            m_results[i].reason = QStringLiteral("процедура остановлена");
        }
    }
}

Action Procedure::stop(const QString &reason)
{
    m_stopReason = reason;
    // The guard allows a stop before any item began, when m_index is −1.
    if (m_index >= 0 && m_index < m_results.size()) {
        ItemResult &r = m_results[m_index];
        r.status = ItemResult::Status::NotDone;
        r.reason = reason;
        // The item's new codes are dropped, so nothing of an unfinished item is kept.
        r.after.reset();
    }
    abandonRest();
    // Once codes were applied, an Apply of the old codes with restoring set goes out and Restore
    // is entered; done in Restore then finishes.
    if (m_applied) {
        // Nothing is kept from an item not finished: its codes from before.
        m_applied = false;
        m_phase = Phase::Restore;
        Action a;
        a.kind = Action::Kind::Apply;
        a.item = m_index;
        a.codes = m_results[m_index].context.before;
        a.restoring = true;
        return a;
    }
    return finish();
}

Action Procedure::failed(const QString &reason, qint64)
{
    switch (m_phase) {
    // A finished run ignores failures.
    case Phase::Finished: return Action{};
    case Phase::Restore:
        // The codes from before could not be put back: say so, and end.
        m_stopReason += QStringLiteral("; коды до калибровки не восстановлены: %1").arg(reason);
        return finish();
    case Phase::Zero:
        // The item is done and recorded; only its output was not zeroed.
        m_stopReason = reason;
        abandonRest();
        return finish();
    default: return stop(reason);
    }
}

Action Procedure::cancel(qint64)
{
    const QString why = QStringLiteral("отменено оператором");
    switch (m_phase) {
    case Phase::Finished:
    // A finished run or one already putting codes back ignores the cancel.
    case Phase::Restore: return Action{};
    case Phase::Record:
        // The item under way is complete: it is recorded, then the end.
        m_stopReason = why;
        abandonRest();
        // The Record action goes out. Its done zeroes an output or calls nextItem, which finds
        // nothing pending after abandonRest and finishes.
        return actionOf(Action::Kind::Record);
    case Phase::Zero: {
        // The item is complete; its output still goes back to zero.
        m_stopReason = why;
        abandonRest();
        // The SetOutput for the output goes out again. outputSet in Zero then calls nextItem,
        // which finds nothing pending and finishes.
        Action a;
        a.kind = Action::Kind::SetOutput;
        a.item = m_index;
        a.current = m_results[m_index].context.current;
        return a;
    }
    default: return stop(why);
    }
}

Action Procedure::finish()
{
    m_phase = Phase::Finished;
    return Action{};
}

Progress Procedure::progress(qint64) const
{
    Progress p;
    p.item = m_index;
    switch (m_phase) {
    case Phase::Wire: p.step = QStringLiteral("подключение"); break;
    case Phase::Prepare:
    case Phase::Configure: p.step = QStringLiteral("подготовка"); break;
    case Phase::Range: p.step = QStringLiteral("предел мультиметра"); break;
    case Phase::Set:
    case Phase::Settle:
    case Phase::Read: p.step = QStringLiteral("точка %1 из 2").arg(m_point + 1); break;
    case Phase::Apply: p.step = QStringLiteral("запись коэффициентов"); break;
    case Phase::CheckSet:
    case Phase::CheckSettle:
    case Phase::CheckRead: p.step = QStringLiteral("проверка"); break;
    case Phase::VerifySet:
    case Phase::VerifySettle:
    case Phase::VerifyRead:
        p.step = QStringLiteral("поверка %1: точка %2 из %3")
                     .arg(m_verify == 1 ? QStringLiteral("до") : QStringLiteral("после"))
                     .arg(m_vpoint + 1)
                     .arg(m_options.verificationShares.size());
        break;
    case Phase::Record:
    case Phase::Zero: p.step = QStringLiteral("протокол"); break;
    case Phase::Restore: p.step = QStringLiteral("возврат прежних кодов"); break;
    case Phase::Swap: p.step = QStringLiteral("смена полярности источника"); break;
    case Phase::Finished: p.step = QStringLiteral("завершено"); break;
    default: break;
    }
    // The fraction is capped at 1 because the totals shrink when items are skipped or fail
    // mid-way.
    p.fraction = m_measuresTotal > 0 ? std::min(1.0, double(m_measuresDone) / m_measuresTotal) : 0.0;
    // A run that finishes with no stop reason shows full progress.
    if (m_phase == Phase::Finished && m_stopReason.isEmpty())
        p.fraction = 1.0;
    // Each kind's points at the time they took so far (a channel's take
    // longer than an output's); a kind not yet begun as the other, with its
    // own settling in place of the other's.
    if (m_measuresDone > 0) {
        // Example: outputs took 4000 ms over four points, with output settling 500 ms and source
        // settling 2000 ms. A channel point not yet begun is then estimated at 1000 − 500 + 2000 =
        // 2500 ms. With m_measuresDone above 0 and this kind at 0, the other kind has points to
        // average.
        const std::array<double, 2> settle{double(m_options.outputSettleMs), double(m_options.sourceSettleMs)};
        double left = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t other = 1 - k;
            const int n = std::max(0, m_kindTotal[k] - m_kindDone[k]);
            const double each = m_kindDone[k] > 0 ? double(m_kindMs[k]) / m_kindDone[k]
                                                  : std::max(0.0, double(m_kindMs[other]) / m_kindDone[other]
                                                                      - settle[other] + settle[k]);
            left += n * each;
        }
        p.remainingMs = qint64(left);
    }
    if (m_phase == Phase::Finished)
        p.remainingMs = 0;
    return p;
}

QString Procedure::stopText() const
{
    // There is text only after a finish that has a stop reason.
    if (m_phase != Phase::Finished || m_stopReason.isEmpty())
        return QString();
    QString text = QStringLiteral("%1: %2.").arg(m_notStarted ? QStringLiteral("Не начата") : QStringLiteral("Остановлена"),
                                                  m_stopReason);
    // The item under way when it stopped, if its codes were known: kept as they were.
    for (int i = 0; i < m_results.size(); ++i) {
        const ItemResult &r = m_results[i];
        // It looks for the item that stopped with exactly this reason and has a known context (a
        // non-empty unit), and reports its earlier М0 and К through HexCode4.
        if (r.status == ItemResult::Status::NotDone && r.reason == m_stopReason && !r.context.unit.isEmpty()) {
            text += QStringLiteral(" %1: коды оставлены прежние: М0 %2, К %3.")
                        .arg(ItemTitle(m_plan[i]), HexCode4(r.context.before.m0), HexCode4(r.context.before.k));
            break;
        }
    }
    return text;
}

QString Procedure::summary() const
{
    QStringList passed, failed, undetermined, skipped, notDone;
    // Titles are grouped by status. Failed and skipped items carry their reasons and are joined
    // with "; "; the other groups list titles only, joined with ", ".
    for (int i = 0; i < m_plan.size(); ++i) {
        const ItemResult &r = m_results[i];
        const QString title = ItemTitle(m_plan[i]);
        switch (r.status) {
        case ItemResult::Status::Passed: passed << title; break;
        case ItemResult::Status::Failed: failed << QStringLiteral("%1: %2").arg(title, r.reason); break;
        case ItemResult::Status::Undetermined: undetermined << title; break;
        case ItemResult::Status::Skipped: skipped << QStringLiteral("%1: %2").arg(title, r.reason); break;
        // NotDone and any item still pending both count as not done.
        default: notDone << title; break;
        }
    }
    QStringList lines;
    lines << QStringLiteral("Годны: %1.").arg(passed.size());
    if (!failed.isEmpty())
        lines << QStringLiteral("Не годны: %1 — %2.").arg(failed.size()).arg(failed.join(QStringLiteral("; ")));
    if (!undetermined.isEmpty())
        lines << QStringLiteral("Не определено: %1 — %2.").arg(undetermined.size()).arg(undetermined.join(QStringLiteral(", ")));
    if (!skipped.isEmpty())
        lines << QStringLiteral("Пропущены: %1 — %2.").arg(skipped.size()).arg(skipped.join(QStringLiteral("; ")));
    if (!notDone.isEmpty())
        lines << QStringLiteral("Не выполнены: %1 — %2.").arg(notDone.size()).arg(notDone.join(QStringLiteral(", ")));
    if (!m_stopReason.isEmpty())
        lines << QStringLiteral("Процедура остановлена: %1.").arg(m_stopReason);
    return lines.join(u'\n');
}

} // namespace calib
