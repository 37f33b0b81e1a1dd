/*
 * Carries out a procedure against the main window and the bench instruments. m_proc decides each
 * step as an Action; Execute carries it out through the window's own controls or an SCPI sequence.
 * Each completion is reported back (done, prepared, outputSet, measured), and the next Action that
 * comes back goes through Next. Start must come first: it leases the instruments, checks who they
 * are and resets them before m_proc starts. m_generation and m_safeGeneration let callbacks that
 * outlive a step, a failure or a cancel drop themselves. However a run ends, FinishRun makes the
 * bench safe (source off, touched generator outputs at 0) before it releases the instruments and
 * emits finished.
 */
#include "procedure/ProcedureRunner.h"

#include <QAction>
#include <QWidget>
#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <cmath>
#include <memory>

#include "adjustment/AssistantLook.h"
#include "adjustment/AssistantRecord.h"
#include "procedure/BenchReadings.h"
#include "controls/TRadioGroup.h"
#include "display/ReplyConversion.h"
#include "display/ReplyDisplay.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"
#include "stimulus/EditCommit.h"
#include "stimulus/GeneratorScales.h"

namespace calib {

namespace {

using instruments::ScpiReply;

// Selects an item as the operator's click would, with the page's handler.
void Choose(TRadioGroup *group, int item)
{
    // An index outside the group, or the item already selected, does nothing and emits no Click;
    // so a negative item (such as -1) keeps the window's choice.
    if (item < 0 || item >= group->Count() || group->ItemIndex() == item)
        return;
    group->SetItemIndex(item);
    emit group->Click();
}

// Only an unticked box is ticked, and clicked(true) runs the page's handler as the operator's
// click would.
void Tick(QCheckBox *box)
{
    if (box->isChecked())
        return;
    box->setChecked(true);
    emit box->clicked(true);
}

QLineEdit *ValueEdit(TFormMain &f, Target t)
{
    // The two pairs have their own edits; any other target gets the current's edit.
    return t == Target::Pair12 ? f.EditVal1 : t == Target::Pair34 ? f.EditVal2 : f.EditValCurr;
}

// The code the form last sent for that target; read once the edit's exit handler has committed a
// value.
std::int16_t SentCode(const TFormMain &f, Target t)
{
    return t == Target::Pair12 ? f.CodU1 : t == Target::Pair34 ? f.CodU2 : f.CodTok1;
}

coding::Scale ScaleOf(const TFormMain &f, Target t)
{
    return t == Target::Pair12 ? Pair12Scale(f) : t == Target::Pair34 ? Pair34Scale(f) : CurrentScale(f);
}

// The range group a generator's item chooses: a pair's first output takes
// the volt group ("±12 В"), its second the millivolt group ("±10 мВ").
TRadioGroup *GeneratorRangeGroup(const TFormMain &f, const ProcedureItem &item)
{
    // Output 0 (the pair's first) takes the volt group, any other output the millivolt group; any
    // target but the two pairs takes the current's range group.
    switch (item.target) {
    case Target::Pair12: return item.output == 0 ? f.RadioGroupURange2 : f.RadioGroupURange1;
    case Target::Pair34: return item.output == 0 ? f.RadioGroupURange4 : f.RadioGroupURange3;
    default: return f.RadioGroupRangeTok;
    }
}

TRadioGroup *PairOutputGroup(const TFormMain &f, Target t)
{
    // Any target other than Pair12 gets the 3|4 output group.
    return t == Target::Pair12 ? f.RadioGroupCh12 : f.RadioGroupCh34;
}

// The item it chooses there, as Prepare does (the current's "Отключить
// все" never).
int GeneratorRangeItem(const TFormMain &f, const ProcedureItem &item)
{
    const TRadioGroup *group = GeneratorRangeGroup(f, item);
    // For the current, item 0 is never chosen: with rangeItem 0 and the group at item 0 this gives
    // 1. A voltage item outside the group (such as -1) keeps the group's present item.
    if (item.target == Target::Current)
        return item.rangeItem >= 1 ? item.rangeItem : std::max(1, group->ItemIndex());
    return item.rangeItem >= 0 && item.rangeItem < group->Count() ? item.rangeItem : group->ItemIndex();
}

TRadioGroup *ChannelRangeGroup(const TFormMain &f, int channel)
{
    // Only channels 11, 12, 15 and 16 have a range group; for any other channel this is null, and
    // callers leave its range alone.
    return channel == 11 ? f.RadioGroupChannel11
         : channel == 12 ? f.RadioGroupChannel12
         : channel == 15 ? f.RadioGroupChannel15
         : channel == 16 ? f.RadioGroupChannel16
                         : nullptr;
}

// An item's context with the window as it is (its range chosen); a
// generator's at its range item.
ItemContext ContextOf(const TFormMain &f, const ProcedureItem &item, int generatorRangeItem)
{
    ItemContext c;
    // The codes in force before the item changes anything; Record later passes them to
    // RecordApplied with the codes after.
    c.before = CodesInForce(f, item.target, item.channel);
    if (item.target == Target::Channel) {
        c.ranges = ChannelRangesOf(f);
        const ChannelUnit u = ChannelUnitOf(item.channel, c.ranges);
        c.unit = u.label;
        c.unitBase = u.base;
        c.current = u.current;
        c.fullScale = ChannelFullScale(item.channel, c.ranges);
        c.range = ChannelRangeText(f, item.channel, c.ranges);
        return c;
    }
    const TRadioGroup *group = GeneratorRangeGroup(f, item);
    const int r = generatorRangeItem;
    if (item.target == Target::Current) {
        c.scale = coding::CurrentScale(r);
    } else {
        const bool pair12 = item.target == Target::Pair12;
        const TRadioGroup *volts = pair12 ? f.RadioGroupURange2 : f.RadioGroupURange4;
        const TRadioGroup *milliVolts = pair12 ? f.RadioGroupURange1 : f.RadioGroupURange3;
        // r fills the slot of the chosen output's group, and the other group's present item fills
        // the other slot. For output 0 of pair 1|2 this is VoltageScale(0, r, the millivolt
        // group's item).
        c.scale = item.output == 0 ? coding::VoltageScale(0, r, milliVolts->ItemIndex())
                                   : coding::VoltageScale(1, volts->ItemIndex(), r);
    }
    c.unit = c.scale.unitLabel;
    c.unitBase = c.scale.unitFactor;
    // The full scale in the unit shown: for example, a scale of 0.01 in SI with unitFactor 0.001
    // gives 10.
    c.fullScale = c.scale.fullScale / c.scale.unitFactor;
    c.current = item.target == Target::Current;
    // An item index outside the group's items gives an empty range text rather than an
    // out-of-range access.
    c.range = r >= 0 && r < group->Items().size() ? group->Items().at(r) : QString();
    c.generatorChannel = GeneratorChannelOf(item);
    return c;
}

// What an item's context will be once prepared, told before the run from
// the window as it is; none for a channel whose range the run changes
// (its full scale is known only once the device has taken it).
std::optional<ItemContext> PlannedContextOf(const TFormMain &f, const ProcedureItem &item)
{
    if (item.target == Target::Channel) {
        const TRadioGroup *group = ChannelRangeGroup(f, item.channel);
        // A channel whose requested range differs from the one selected now gets no planned
        // context. A channel without a range group, or with rangeItem below 0, is planned as the
        // window stands.
        if (group && item.rangeItem >= 0 && item.rangeItem != group->ItemIndex())
            return std::nullopt;
        return ContextOf(f, item, -1);
    }
    return ContextOf(f, item, GeneratorRangeItem(f, item));
}

} // namespace

// The options lambda captures by reference and edits the by-value options parameter before m_proc
// is built. It adds the meter's and source's profile limits, a planned context for each item and
// each channel's needs.
ProcedureRunner::ProcedureRunner(TFormMain &form, const QList<ProcedureItem> &items, ProcedureOptions options,
                                 const BenchInstruments &bench, QObject *parent)
    : QObject(parent ? parent : &form),
      m_form(form),
      m_proc(items, [&] {
          options.hasSource = bench.source.has_value();
          options.meterVoltageRanges.clear();
          options.meterCurrentRanges.clear();
          options.meterVoltageSpecs = bench.meterProfile.voltageRanges;
          options.meterCurrentSpecs = bench.meterProfile.currentRanges;
          for (const instruments::RangeSpec &r : bench.meterProfile.voltageRanges)
              options.meterVoltageRanges << r.range;
          for (const instruments::RangeSpec &r : bench.meterProfile.currentRanges)
              options.meterCurrentRanges << r.range;
          // The source's settle times, polarity and limits are set only when the bench has a
          // source; otherwise the options keep what the caller passed.
          if (bench.source) {
              options.sourceSettleMs = bench.sourceProfile.settleMs;
              options.sourceMinSettleMs = bench.sourceProfile.minSettleMs;
              options.sourceUnipolar = bench.sourceProfile.unipolar;
              options.sourceMaxVoltage = bench.sourceProfile.maxVoltage;
              options.sourceMaxCurrent = bench.sourceProfile.maxCurrent;
          }
          // Each item as it will be prepared, so that a plan the meter's
          // ranges cannot judge is refused before it starts.
          options.plannedContexts.clear();
          for (const ProcedureItem &item : items)
              options.plannedContexts << PlannedContextOf(form, item);
          // What each channel needs of the source, by the ranges as they are now.
          const ChannelRanges ranges = ChannelRangesOf(form);
          // The leading 0 and false fill index 0, so both lists are indexed by channel number 1 to
          // 16.
          options.channelFullScale = {0};
          options.channelCurrent = {false};
          for (int ch = 1; ch <= 16; ++ch) {
              const ChannelUnit u = ChannelUnitOf(ch, ranges);
              // The full scale is turned into base units by the unit's base factor, so the
              // source's needs compare in SI.
              options.channelFullScale << ChannelFullScale(ch, ranges) * u.base;
              options.channelCurrent << u.current;
          }
          return options;
      }()),
      m_bench(bench)
{
    // m_sourceSeq exists only with a source, and the rest of the runner uses its presence to mean
    // that the bench has one.
    if (m_bench.source)
        m_sourceSeq = std::make_unique<instruments::ScpiSequence>();
    // A run of its own takes the replies from the main window; an assistant's
    // run is given them by its window.
    if (QObject::parent() == &form)
        form.AddReplyListener(this, [this](const TRcvPak &reply) { OnReply(reply); });
    m_wait.setSingleShot(true);
    // The Wait action ends when this timer fires, and the procedure is told the step is done.
    connect(&m_wait, &QTimer::timeout, this, [this] { ZLT_GUARD(Next(m_proc.done(Now()))); });
    m_zeroTimer.setSingleShot(true);
    connect(&m_zeroTimer, &QTimer::timeout, this, [this] {
        // Only while zero confirmations are still awaited does the timeout end the safety step
        // with a fault; a timeout after the last reply does nothing.
        ZLT_GUARD(if (m_zeroRepliesLeft > 0) {
            m_zeroRepliesLeft = 0;
            SafeDone(QStringLiteral("ЗЛТ не ответил за %1 с после установки 0 на выходах генераторов")
                         .arg(ZeroConfirmMs / 1000));
        });
    });
}

ProcedureRunner::~ProcedureRunner()
{
    ReleaseInstruments();
}

QString ProcedureRunner::HolderName() const
{
    // The title of a parent window other than the main form, when it has one, names who holds the
    // instruments in a lease refusal; otherwise the fixed name is used.
    if (const auto *w = qobject_cast<const QWidget *>(QObject::parent()); w && !w->windowTitle().isEmpty()
                                                                        && QObject::parent() != &m_form)
        return w->windowTitle();
    return QStringLiteral("Калибровать всё");
}

void ProcedureRunner::ReleaseInstruments()
{
    // The sequences drop their sessions first, and each session's signals to this runner are cut,
    // so releasing a lease cannot raise lost and fail a run that has ended.
    m_meterSeq.setSession(nullptr);
    if (m_sourceSeq)
        m_sourceSeq->setSession(nullptr);
    for (instruments::InstrumentLease *l : {&m_meterLease, &m_sourceLease})
        if (l->session())
            l->session()->disconnect(this);
    m_meterLease.release();
    m_sourceLease.release();
}

qint64 ProcedureRunner::Now() const
{
    return qint64(seams::monotonicMs());
}

QString ProcedureRunner::StartRefusal(const TFormMain &f)
{
    // Channel readings are taken from the device's replies, so without reception a channel item
    // would never settle.
    if (!f.CheckBoxReceive->isChecked())
        return QStringLiteral("Включите «Принимать данные с БАВ»: процедура берёт показания каналов из ответов ЗЛТ.");
    return QString();
}

void ProcedureRunner::Start()
{
    // A second Start while running is ignored.
    if (m_running)
        return;
    m_running = true;
    // The exchange with the device is switched on if it is off, since prepared ranges and
    // generator codes go out with it.
    if (!m_form.ActionOnOffChange->isChecked())
        m_form.ActionOnOffChange->trigger();
    // The run's instruments for its whole length; another run may not share
    // them, an assistant's reading or a console line may (their lines are
    // shared, and the meter is configured again after them).
    QString why;
    using Role = instruments::InstrumentLease::Role;
    // The meter's lease is taken before the source's. If either take fails, the run fails with the
    // lease's reason before any instrument or device is touched.
    if (!m_meterLease.take(Role::Meter, m_bench.meter, m_bench.meterProfile, HolderName(), true, &why)
        || (m_bench.source
            && !m_sourceLease.take(Role::Source, *m_bench.source, m_bench.sourceProfile, HolderName(), true, &why))) {
        Fail(why);
        return;
    }
    auto lost = [this](const QString &error) {
        // A lost line fails the run only while it is running, so a loss during or after the end is
        // ignored.
        ZLT_GUARD(if (m_running) Fail(error));
    };
    connect(m_meterLease.session(), &instruments::ScpiSession::lost, this, lost);
    m_meterSeq.setSession(m_meterLease.session());
    if (m_sourceSeq) {
        connect(m_sourceLease.session(), &instruments::ScpiSession::lost, this, lost);
        m_sourceSeq->setSession(m_sourceLease.session());
    }
    // Requests wait for a line still opening; one that does not open fails them.
    m_opening = 1;
    Identify();
    emit changed();
}

void ProcedureRunner::Identify()
{
    // Who the instruments are, for the protocol; asked before the device is
    // touched, so an instrument that does not answer stops nothing half done.
    RunSteps(m_meterSeq, instruments::identifySteps(m_bench.meterProfile), [this](const ScpiReply &meter) {
        m_meterIdentity = meter.answer;
        if (!m_sourceSeq) {
            Identified();
            return;
        }
        RunSteps(*m_sourceSeq, instruments::identifySteps(m_bench.sourceProfile), [this](const ScpiReply &source) {
            m_sourceIdentity = source.answer;
            Identified();
        });
    });
}

void ProcedureRunner::Identified()
{
    // Two USB instruments swapped after a replug answer each other's query:
    // the run stops before the device is touched, naming both answers.
    const bool meterRight = instruments::identityMatches(m_bench.meterProfile, m_meterIdentity);
    // Without a source only the meter's identity is checked.
    const bool sourceRight = !m_sourceSeq || instruments::identityMatches(m_bench.sourceProfile, m_sourceIdentity);
    if (!meterRight || !sourceRight) {
        QStringList said;
        said << (meterRight ? QStringLiteral("мультиметр ответил «%1»").arg(m_meterIdentity)
                            : instruments::identityText(QStringLiteral("Мультиметр"), m_meterIdentity,
                                                        m_bench.meterProfile.expectIdentity)
                                  .replace(0, 1, QStringLiteral("м")));
        if (m_sourceSeq)
            said << (sourceRight ? QStringLiteral("источник ответил «%1»").arg(m_sourceIdentity)
                                 : instruments::identityText(QStringLiteral("Источник"), m_sourceIdentity,
                                                             m_bench.sourceProfile.expectIdentity)
                                       .replace(0, 1, QStringLiteral("и")));
        Fail(QStringLiteral("Не те приборы: %1. Проверьте, не перепутаны ли приборы или их профили в «Приборах "
                            "стенда».")
                 .arg(said.join(QStringLiteral("; "))));
        return;
    }
    // Each instrument reset once, when its profile says how.
    const auto begin = [this] {
        m_opening = 0;
        Next(m_proc.start(Now()));
    };
    // The source's reset runs after the meter's; a profile with no reset steps skips straight on,
    // and m_proc starts only after both.
    const auto sourceReset = [this, begin](const ScpiReply &) {
        const auto steps = m_sourceSeq ? instruments::resetSteps(m_bench.sourceProfile) : QList<instruments::ScpiRequest>();
        if (steps.isEmpty())
            begin();
        else
            RunSteps(*m_sourceSeq, steps, [begin](const ScpiReply &) { begin(); });
    };
    const auto meterSteps = instruments::resetSteps(m_bench.meterProfile);
    if (meterSteps.isEmpty())
        sourceReset(ScpiReply{});
    else
        RunSteps(m_meterSeq, meterSteps, sourceReset);
}

void ProcedureRunner::Next(const Action &action)
{
    if (!m_running)
        return;
    // While paused, each action but Finished is held instead of run; a later one replaces the one
    // held, and only the last is carried out on resume.
    if (m_paused && action.kind != Action::Kind::Finished) {
        m_held = action;
        emit changed();
        return;
    }
    Execute(action);
}

void ProcedureRunner::SetPaused(bool paused)
{
    if (!m_running || paused == m_paused)
        return;
    // On resume the held action runs through Execute directly, so it is not held a second time.
    m_paused = paused;
    if (!paused && m_held) {
        const Action a = *m_held;
        m_held.reset();
        Execute(a);
    }
    emit changed();
}

void ProcedureRunner::Fail(const QString &reason)
{
    // Bumping the generation makes every pending RunSteps callback and deferred step of this run
    // drop itself. The failure goes to Execute directly, so a pause does not hold it.
    ++m_generation;  // whatever is under way is abandoned
    m_wait.stop();
    m_measuring = m_preparing = m_settling = false;
    m_prompt.clear();
    m_held.reset();
    Execute(m_proc.failed(reason, Now()));
}

void ProcedureRunner::Cancel()
{
    if (!m_running)
        return;
    ++m_generation;
    m_wait.stop();
    m_measuring = m_preparing = m_settling = false;
    m_prompt.clear();
    m_held.reset();
    // Unlike Fail, a cancel also clears the pause and the connecting state.
    m_paused = false;
    m_opening = 0;
    Execute(m_proc.cancel(Now()));
}

void ProcedureRunner::Continue()
{
    // Only a prompt that is showing (m_prompt is set once MakeSafe has finished) can be continued;
    // a Continue while the bench is still being made safe is ignored.
    if (m_prompt.isEmpty() || m_current.kind != Action::Kind::Prompt)
        return;
    m_prompt.clear();
    Next(m_proc.done(Now()));
}

void ProcedureRunner::RunSteps(instruments::ScpiSequence &seq, const QList<instruments::ScpiRequest> &steps,
                               std::function<void(const ScpiReply &)> done, bool overloadIsReply)
{
    // The generation at the start decides whether the reply still belongs to the run when it
    // comes.
    const quint64 generation = m_generation;
    // Freed with the slot, also when the runner goes with a step under way.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&seq, &instruments::ScpiSequence::finished, this,
                          [this, generation, connection, done, overloadIsReply](bool ok, const QString &error,
                                                                                const ScpiReply &last) {
                              // The connection handles exactly one finished signal and then cuts
                              // itself; the shared pointer lets the slot reach its own connection.
                              disconnect(*connection);
                              ZLT_GUARD({
                                  if (generation != m_generation || !m_running)
                                      return;
                                  if (!ok && !(overloadIsReply && last.overload))
                                      Fail(error);
                                  else
                                      done(last);
                              });
                          });
    seq.start(steps);
}

void ProcedureRunner::Execute(const Action &a)
{
    // m_current is set before the action runs; PollPrepared, ReadSettling and the measuring steps
    // read the item and limits from it.
    m_current = a;
    switch (a.kind) {
    case Action::Kind::Prompt: {
        // Nothing is shown until whatever the operator may touch is off.
        const quint64 generation = m_generation;
        // The prompt text is shown only after the source is off and the outputs are at 0. A fault
        // on the way fails the run instead, and a run that has moved on drops the callback.
        MakeSafe([this, generation, text = a.text](const QString &fault) {
            if (generation != m_generation || !m_running)
                return;
            if (!fault.isEmpty()) {
                Fail(fault);
                return;
            }
            m_prompt = SafeToTouchText(m_sourceSeq != nullptr) + u'\n' + text;
            emit changed();
        });
        break;
    }
    case Action::Kind::Prepare:
        Prepare(a.item);
        break;
    case Action::Kind::ConfigureMeter: {
        // The range and kind are kept so that each later meter reading asks for the same
        // configuration.
        const auto configure = instruments::configureMeterSteps(m_bench.meterProfile, a.current, double(a.range));
        m_meterCurrent = a.current;
        m_meterRange = double(a.range);
        RunSteps(m_meterSeq, configure, [this](const ScpiReply &) { Next(m_proc.done(Now())); });
        // Set after start, this setup is given to the sequence again before its later readings.
        m_meterSeq.setSetup(configure);  // again before a reading, should another window have used the meter
        break;
    }
    case Action::Kind::SetOutput:
        // A source's output is reported with code 0, since it has no device code; the generator
        // path reports the code the form sent.
        if (a.viaSource)
            RunSteps(*m_sourceSeq, instruments::setSourceSteps(m_bench.sourceProfile, a.current, double(a.value)),
                     [this](const ScpiReply &) { Next(m_proc.outputSet(0, Now())); });
        else
            SetGenerator(a);
        break;
    case Action::Kind::Wait:
        // A negative wait is treated as 0.
        m_wait.start(std::max(0, a.ms));
        break;
    case Action::Kind::Measure:
        StartMeasure(a);
        break;
    case Action::Kind::Apply: {
        const ProcedureItem &item = m_proc.plan()[a.item];
        if (item.target == Target::Channel)
            ApplyChannelCodes(m_form, item.channel, a.codes);
        else
            ApplyGeneratorCodes(m_form, item.target, a.codes);
        const quint64 generation = m_generation;
        // The next step is deferred to the event loop, so the window's handlers for the applied
        // codes run first.
        QTimer::singleShot(0, this, [this, generation] {
            ZLT_GUARD(if (generation == m_generation) Next(m_proc.done(Now())));
        });
        break;
    }
    case Action::Kind::Record:
        Record(a.item);
        break;
    case Action::Kind::Finished:
        FinishRun();
        // Returns without emitting changed here; FinishRun emits it itself.
        return;
    }
    emit changed();
}

void ProcedureRunner::Prepare(int index)
{
    TFormMain &f = m_form;
    const ProcedureItem item = m_proc.plan()[index];
    QString refusal;
    switch (item.target) {
    case Target::Pair12:
        Tick(f.CheckBoxSel1);
        Choose(PairOutputGroup(f, item.target), item.output);
        Choose(GeneratorRangeGroup(f, item), item.rangeItem);
        f.PageControl1->setCurrentWidget(f.TabSheetU);
        break;
    case Target::Pair34:
        Tick(f.CheckBoxSel2);
        Choose(PairOutputGroup(f, item.target), item.output);
        Choose(GeneratorRangeGroup(f, item), item.rangeItem);
        f.PageControl1->setCurrentWidget(f.TabSheetU);
        break;
    case Target::Current:
        // With the exponent on, the range and page are still chosen before the refusal fails the
        // run.
        if (f.CheckBoxExp->isChecked())
            refusal = QStringLiteral("Включена «Экспонента»: ток меняется сам. Выключите её и начните заново.");
        Choose(f.RadioGroupRangeTok, GeneratorRangeItem(f, item));
        f.PageControl1->setCurrentWidget(f.TabSheetTok);
        break;
    case Target::Channel: {
        TRadioGroup *group = ChannelRangeGroup(f, item.channel);
        // A channel without a range group only shows the page; its range is left as it is.
        if (group)
            Choose(group, item.rangeItem);
        // The range goes to the device with the exchange on "БАВ".
        f.PageControl1->setCurrentWidget(f.TabSheetTuning);
        break;
    }
    }
    if (!refusal.isEmpty()) {
        Fail(refusal);
        return;
    }
    // Preparing ends in PollPrepared, now or on a later reply while a channel's range is still
    // pending.
    m_preparing = true;
    m_prepareStart = Now();
    PollPrepared();
}

void ProcedureRunner::PollPrepared()
{
    if (!m_preparing)
        return;
    const ProcedureItem item = m_proc.plan()[m_current.item];
    if (item.target == Target::Channel && !RangePendingText(m_form, item.channel).isEmpty()) {
        // Past SettleTimeoutMs since Prepare, the run fails with the text of what is still
        // pending.
        if (Now() - m_prepareStart > SettleTimeoutMs)
            Fail(RangePendingText(m_form, item.channel));
        return;  // the next reply looks again
    }
    m_preparing = false;
    // A generator's context is taken at the range item actually selected now, which may differ
    // from the requested one when Choose ignored it.
    const ItemContext c =
        ContextOf(m_form, item, item.target == Target::Channel ? -1 : GeneratorRangeGroup(m_form, item)->ItemIndex());
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, c] {
        ZLT_GUARD(if (generation == m_generation) Next(m_proc.prepared(c, Now())));
    });
}

void ProcedureRunner::SetGenerator(const Action &a)
{
    const ProcedureItem item = m_proc.plan()[a.item];
    const coding::Scale scale = ScaleOf(m_form, item.target);
    // Each generator target set is remembered once, so ZeroGenerators later sets only those back
    // to 0.
    if (!m_touched.contains(item.target))
        m_touched << item.target;
    // The page's own path: the value edit takes the text and commits it.
    QLineEdit *edit = ValueEdit(m_form, item.target);
    // The value is in SI and the edit takes the unit shown: 0.005 V on a scale with unitFactor
    // 0.001 is typed as 5.
    ShowEditText(edit, ValueText(a.value / scale.unitFactor));
    RunExitHandler(m_form, edit);
    // Replies are counted from 0 again, so ReadSettling takes the generator's readings only after
    // two replies since this set.
    m_repliesSinceSet = 0;
    const std::int16_t code = SentCode(m_form, item.target);
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, code] {
        ZLT_GUARD(if (generation == m_generation) Next(m_proc.outputSet(code, Now())));
    });
}

void ProcedureRunner::StartMeasure(const Action &a)
{
    if (a.withDevice) {
        m_channel.SetChannel(m_proc.plan()[a.item].channel);
        SettleLimits limits = m_channel.Limits();
        // The window is the action's deviceReadings when it gives more than 0, else the options'
        // deviceWindow.
        limits.window = a.deviceReadings > 0 ? a.deviceReadings : m_proc.options().deviceWindow;
        if (a.fewestDeviceReadings > 0)
            limits.enough = [a](int n, long double s) {
                return EnoughReadings(n, s, a.fewestDeviceReadings, a.deviceReadings, a.deviceTarget, a.deviceOther,
                                      a.growth);
            };
        else
            limits.enough = nullptr;
        m_channel.SetLimits(limits);
    }
    // Settling is done only when both a time and a band are given; otherwise the readings start at
    // once.
    if (a.stableMs > 0 && a.stableWithin > 0) {
        m_settling = true;
        m_settleEnd = Now() + a.stableMs;
        m_settleLast.reset();
        ReadSettling();
        return;
    }
    BeginReadings(false);
}

void ProcedureRunner::ReadSettling()
{
    // A generator's reading counts once its code is surely out; the source
    // is in force once its sequence has ended (before the wait).
    const bool inForce = m_current.withDevice || m_repliesSinceSet >= 2;
    // The channel's replies from this reading on: if it agrees with the one
    // before, the value was settled before it began, and they count.
    if (m_current.withDevice)
        m_channel.Clear();
    // An overload is passed on as a reply here, so an overloaded meter delays settling instead of
    // failing the run.
    RunSteps(m_meterSeq, instruments::readMeterSteps(m_bench.meterProfile, m_meterCurrent, m_meterRange),
             [this, inForce](const ScpiReply &last) {
        if (!m_settling)
            return;
        bool settled = false;
        if (last.overload || !inForce) {
            m_settleLast.reset();
        } else {
            // Settled when two readings in a row, both in force and neither overloaded, differ by
            // no more than stableWithin. For example, 1.0003 then 1.0001 with stableWithin 0.0005
            // differ by 0.0002, which is settled.
            settled = m_settleLast && std::fabs(last.value - *m_settleLast) <= double(m_current.stableWithin);
            m_settleLast = last.value;
        }
        // At m_settleEnd the readings begin even when not settled; when settled, the channel
        // replies gathered since the last reading began are kept.
        if (settled || Now() >= m_settleEnd) {
            m_settling = false;
            BeginReadings(settled);
        } else {
            ReadSettling();
        }
    }, true);
}

void ProcedureRunner::BeginReadings(bool keepReplies)
{
    m_measuring = true;
    m_measureStart = Now();
    m_readings.clear();
    // At least one meter reading is always wanted.
    m_readingsWanted = std::max(1, m_current.readings);
    m_readingUnderWay = false;
    if (m_current.withDevice && !keepReplies)
        m_channel.Clear();
    ReadMeterOnce();
}

bool ProcedureRunner::MeterReadEnough() const
{
    // Fewest 0: the most, always.
    const int n = int(m_readings.size());
    // With fewest 0 or less, the count wanted is the only test; otherwise EnoughReadings may end
    // earlier on the readings' spread.
    if (m_current.fewestReadings <= 0)
        return n >= m_readingsWanted;
    return EnoughReadings(n, SampleStats(m_readings).deviation, m_current.fewestReadings, m_readingsWanted,
                          m_current.meterTarget, m_current.meterOther, m_current.growth);
}

void ProcedureRunner::ReadMeterOnce()
{
    // Readings are taken one at a time until there are enough, then CheckMeasureDone is tried.
    if (!m_measuring || MeterReadEnough()) {
        CheckMeasureDone();
        return;
    }
    m_readingUnderWay = true;
    RunSteps(m_meterSeq, instruments::readMeterSteps(m_bench.meterProfile, m_meterCurrent, m_meterRange),
             [this](const ScpiReply &last) {
        m_readingUnderWay = false;
        m_readings << last.value;
        emit changed();
        ReadMeterOnce();
    });
}

void ProcedureRunner::CheckMeasureDone()
{
    // Both the meter loop and every device reply call this; it goes on only when no reading is
    // under way, the meter has enough and, for a channel, the channel has settled.
    if (!m_measuring || m_readingUnderWay || !MeterReadEnough())
        return;
    MeasureResult r;
    const MeterStats meter = SampleStats(m_readings);
    r.meterMean = meter.mean;
    r.meterDeviation = meter.deviation;
    r.meterCount = meter.count;
    if (m_current.withDevice) {
        const SettleState s = m_channel.State(m_form, seams::tickCount());
        if (!s.settled) {
            // The channel's timeout runs from the start of the readings, not from the start of
            // settling.
            if (Now() - m_measureStart > SettleTimeoutMs)
                Fail(QStringLiteral("Показания канала %1 не установились за %2 с: %3")
                         .arg(m_channel.Channel())
                         .arg(SettleTimeoutMs / 1000)
                         .arg(s.text));
            return;  // the next reply looks again
        }
        r.deviceMean = m_channel.Stats().mean();
        r.deviceDeviation = m_channel.Stats().deviation();
        r.deviceCount = m_channel.Stats().count();
    }
    m_measuring = false;
    Next(m_proc.measured(r, Now()));
}

void ProcedureRunner::OnReply(const TRcvPak &reply)
{
    // The count stops at 2, which is all ReadSettling asks of it.
    if (m_repliesSinceSet < 2)
        ++m_repliesSinceSet;
    // Counted even when the run is not running: FinishRun clears m_running before MakeSafe waits
    // for the zero confirmations. The success is deferred, and the safety generation drops it if a
    // newer safety step has started.
    if (m_zeroRepliesLeft > 0 && --m_zeroRepliesLeft == 0) {
        m_zeroTimer.stop();
        QTimer::singleShot(0, this, [this, generation = m_safeGeneration] {
            ZLT_GUARD(if (generation == m_safeGeneration) SafeDone(QString()));
        });
    }
    if (!m_running)
        return;
    // Only a channel item feeds the replies, while settling or measuring.
    if ((m_measuring || m_settling) && m_current.withDevice) {
        m_channel.Feed(reply, ChannelRangesOf(m_form), seams::tickCount());
        CheckMeasureDone();
    }
    if (m_preparing)
        PollPrepared();
}

void ProcedureRunner::Record(int index)
{
    const ItemResult &r = m_proc.results()[index];
    // Only a result with codes after the item was adjusted is recorded in the window's record; its
    // check, when there is one, goes with the same entry.
    if (r.after) {
        const int entry = RecordApplied(m_form, r.entry, r.context.before, *r.after, nullptr);
        if (r.entry.check)
            RecordChecked(m_form, entry, *r.entry.check);
    }
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        ZLT_GUARD(if (generation == m_generation) Next(m_proc.done(Now())));
    });
}

void ProcedureRunner::FinishRun()
{
    // m_running goes false first, so callbacks of the run still under way drop themselves.
    m_running = false;
    m_prompt.clear();
    m_measuring = m_preparing = m_settling = false;
    m_wait.stop();
    // However it ended, nothing stays driven: the source off, the outputs
    // at 0; then the instruments are let go and the end is told.
    m_finishing = true;
    emit changed();
    MakeSafe([this](const QString &fault) {
        // A fault while making safe leaves a warning, but the instruments are still released and
        // finished is still emitted.
        if (!fault.isEmpty())
            Warn(fault);
        m_finishing = false;
        ReleaseInstruments();
        emit changed();
        emit finished();
    });
}

void ProcedureRunner::Warn(const QString &fault)
{
    // The warning stays in m_safetyWarning, and a beep draws the operator's attention.
    m_safetyWarning = QStringLiteral("Внимание: %1. Источник или выходы ЗЛТ могут быть под напряжением — "
                                     "выключите их на самих приборах, прежде чем касаться проводов.")
                          .arg(fault);
    seams::beep();
}

void ProcedureRunner::MakeSafe(std::function<void(const QString &)> then)
{
    // A new safety generation makes callbacks from any earlier safety step drop themselves; only
    // the latest continuation is kept.
    const quint64 generation = ++m_safeGeneration;
    m_safeThen = std::move(then);
    m_zeroRepliesLeft = 0;
    m_zeroTimer.stop();
    // Without a source, only the generators are set to 0.
    if (!m_sourceSeq) {
        ZeroGenerators();
        return;
    }
    // The source first: it gives the most, and a failed off says so plainly.
    if (!m_sourceLease.held() || !m_sourceLease.session() || !m_sourceLease.session()->isOpen()) {
        QTimer::singleShot(0, this, [this, generation] {
            ZLT_GUARD(if (generation == m_safeGeneration)
                          SafeDone(QStringLiteral("выключение источника не подтверждено: связи с ним нет")));
        });
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_sourceSeq.get(), &instruments::ScpiSequence::finished, this,
                          [this, connection, generation](bool ok, const QString &error, const ScpiReply &last) {
                              disconnect(*connection);
                              ZLT_GUARD({
                                  if (generation != m_safeGeneration)
                                      return;
                                  const QString fault = ok ? instruments::sourceOffFault(m_bench.sourceProfile, last)
                                                           : QStringLiteral("выключение источника не подтверждено: %1")
                                                                 .arg(error);
                                  if (!fault.isEmpty())
                                      SafeDone(fault);
                                  else
                                      ZeroGenerators();
                              });
                          });
    m_sourceSeq->start(instruments::sourceOffSteps(m_bench.sourceProfile));
}

void ProcedureRunner::ZeroGenerators()
{
    // Nothing was set, so there is nothing to zero; success is deferred as on the other paths.
    if (m_touched.isEmpty()) {
        QTimer::singleShot(0, this, [this, generation = m_safeGeneration] {
            ZLT_GUARD(if (generation == m_safeGeneration) SafeDone(QString()));
        });
        return;
    }
    // Through each page, as the operator would type 0; the packet that
    // carries it goes out with the next exchange, whose reply is the second
    // from now at the latest.
    for (const Target t : std::as_const(m_touched)) {
        QLineEdit *edit = ValueEdit(m_form, t);
        ShowEditText(edit, ValueText(0));
        RunExitHandler(m_form, edit);
    }
    // The exchange is switched on if off, since the zero codes go out only with it.
    if (!m_form.ActionOnOffChange->isChecked())
        m_form.ActionOnOffChange->trigger();
    // Success needs two replies (see OnReply); otherwise the timer reports a fault after
    // ZeroConfirmMs.
    m_zeroRepliesLeft = 2;
    m_zeroTimer.start(ZeroConfirmMs);
}

void ProcedureRunner::SafeDone(const QString &fault)
{
    ++m_safeGeneration;  // nothing more of this one comes
    m_zeroRepliesLeft = 0;
    m_zeroTimer.stop();
    // The continuation is cleared before it is called, so it runs at most once and may start
    // another MakeSafe.
    if (auto then = std::exchange(m_safeThen, nullptr))
        then(fault);
}

QString ProcedureRunner::StepText() const
{
    const Progress p = m_proc.progress(Now());
    // The order decides the text: making safe, then the end, then connecting, then the item's
    // step.
    if (m_finishing)
        return m_sourceSeq ? QStringLiteral("Выключение источника и выходов ЗЛТ…") : QStringLiteral("Выходы ЗЛТ — в 0…");
    if (!m_running && m_proc.finished())
        return m_proc.stopReason().isEmpty() ? QStringLiteral("Процедура завершена.") : m_proc.stopText();
    if (m_opening > 0)
        return QStringLiteral("Подключение к приборам…");
    if (p.item < 0 || p.item >= m_proc.plan().size())
        return QString();
    // A prompt action whose text is not yet shown is still making the bench safe.
    if (m_current.kind == Action::Kind::Prompt && m_prompt.isEmpty())
        return QStringLiteral("%1: выключение источника и выходов ЗЛТ перед переключением…")
            .arg(ItemTitle(m_proc.plan()[p.item]));
    QString text = QStringLiteral("%1: %2").arg(ItemTitle(m_proc.plan()[p.item]), p.step);
    if (m_settling)
        text += QStringLiteral(" — успокоение");
    else if (m_measuring)
        text += QStringLiteral(" — показание мультиметра %1 из %2").arg(m_readings.size()).arg(m_readingsWanted);
    if (m_paused)
        text += QStringLiteral(" (пауза)");
    return text;
}

} // namespace calib
