/*
 * Guides the operator through calibrating one generator output. It sets two points and a check
 * point through the main form's own value edit, and takes the measured output for each point in
 * one of three ways: typed by hand, as the settled mean of an analog channel through m_meter, or
 * from the bench multimeter through m_bench, which answers later in BenchFinished. Solve then fits
 * offset and gain codes. A timer drives Refresh, which re-reads Current(), refills the defaults
 * when the range changes and enables the buttons by meter readiness and by whether the bench or
 * the automatic run is busy. Apply writes the codes and stores a record entry index, which
 * ButtonCheckClick later uses to attach the check result.
 */
#include "calibration/TFormGeneratorCal.h"

#include <QAction>

#include <QCloseEvent>
#include <QDateTime>
#include <QLineEdit>

#include <cmath>

#include "calibration/AssistantBench.h"
#include "adjustment/AssistantLook.h"
#include "adjustment/AssistantRecord.h"
#include "controls/TRadioGroup.h"
#include "controls/VclLook.h"
#include "base/HexCode.h"
#include "display/ReplyDisplay.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"
#include "stimulus/EditCommit.h"
#include "stimulus/GeneratorScales.h"

using namespace calib;

namespace {

// Defaults of the points, in parts of the range's full scale.
constexpr long double PointShare = 0.8L;
// With a full scale of 10 in display units, the defaults come out as points −8 and 8, check 5 and
// tolerance 0.01.
constexpr long double CheckShare = 0.5L;
constexpr long double ToleranceShare = 0.001L;

// Returns an empty caption when nothing is selected (ItemIndex −1) or when the index is past the
// item list, so callers never index out of range.
QString RangeCaption(const TRadioGroup *group)
{
    const int item = group->ItemIndex();
    return item >= 0 && item < group->Items().size() ? group->Items().at(item) : QString();
}

// Every target other than the two pairs gets the current's title. Refresh relies on the pair
// titles starting with five characters before "1/2" or "3/4".
QString OutputTitle(Target output)
{
    switch (output) {
    case Target::Pair12: return QStringLiteral("пара 1/2");
    case Target::Pair34: return QStringLiteral("пара 3/4");
    default: return QStringLiteral("ток");
    }
}

} // namespace

// Builds the UI, fills the meter list and wires the signals. It calls ComboBoxMeterChange last
// because that calls Refresh and UpdateAuto, which dereference m_auto, so m_auto must already
// exist.
TFormGeneratorCal::TFormGeneratorCal(TFormMain *owner, Target output)
    : QWidget(owner, Qt::Window), m_form(owner), m_output(output), m_meter(0)
{
    setupUi(this);
    vcl::ApplyLook(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Калибровка генератора: %1").arg(OutputTitle(output)));
    m_bench.SetHolder(windowTitle());  // names this window when the meter is busy

    ComboBoxMeter->addItem(QStringLiteral("внешний прибор (ввод вручную)"));
    // Items 1..16 sit at the combo index equal to their channel number, because
    // ComboBoxMeterChange passes currentIndex straight to the meter as the channel.
    for (int ch = 1; ch <= 16; ++ch)
        ComboBoxMeter->addItem(QStringLiteral("канал %1").arg(ch));
    // This is index 17, which must stay equal to BenchItem in the header for BenchChosen to
    // recognise it.
    ComboBoxMeter->addItem(QStringLiteral("мультиметр стенда"));   // BenchItem

    // Both arrays are indexed by point: 0 and 1 are the fit points, 2 is the check point.
    QPushButton *const set[3] = {ButtonSet1, ButtonSet2, ButtonCheckSet};
    QPushButton *const measure[3] = {ButtonMeasure1, ButtonMeasure2, ButtonCheckMeasure};
    for (int i = 0; i < 3; ++i) {
        connect(set[i], &QPushButton::clicked, this, [this, i] { ZLT_GUARD(ButtonSetClick(i)); });
        connect(measure[i], &QPushButton::clicked, this, [this, i] { ZLT_GUARD(ButtonMeasureClick(i)); });
        // Typing a value over a channel's reading makes it a typed one.
        connect(MeasuredEdit(i), &QLineEdit::textEdited, this, [this, i] { m_reading[std::size_t(i)].reset(); });
        // Solve runs on every text change, whether typed or set by code. So a measurement written
        // with setText is fitted at once, while textEdited (and so the reading reset) fires only
        // on typing.
        connect(MeasuredEdit(i), &QLineEdit::textChanged, this, [this] { ZLT_GUARD(Solve()); });
    }
    connect(ButtonApply, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonApplyClick()); });
    connect(ButtonCheck, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonCheckClick()); });
    connect(ButtonSave, &QPushButton::clicked, this, [this] { ZLT_GUARD(SaveRecord(*m_form)); });
    connect(ButtonLoad, &QPushButton::clicked, this, [this] { ZLT_GUARD(LoadCodes(*m_form)); });
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
    connect(ComboBoxMeter, &QComboBox::currentIndexChanged, this, [this] { ZLT_GUARD(ComboBoxMeterChange()); });
    // The bench reading count is replaced with what ReadingsFromEdit returns from the edit and the
    // previous count. The measure and auto buttons pass this count on to the bench and the
    // procedure.
    connect(EditReadings, &QLineEdit::editingFinished, this,
            [this] { ZLT_GUARD(m_readings = ReadingsFromEdit(EditReadings, m_readings)); });
    connect(ButtonAuto, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonAutoClick()); });
    // Each step of a running bench measurement shows its text, marked good, in the live label.
    connect(&m_bench, &BenchReadings::progress, this, [this] { ShowBench(m_bench.StepText(), true); });
    connect(&m_bench, &BenchReadings::finished, this,
            [this](const BenchReadings::Result &r) { ZLT_GUARD(BenchFinished(r)); });
    // The helper gets the auto button and its label; the header notes it is a child of this
    // window.
    m_auto = new AssistantAuto(*m_form, this, ButtonAuto, LabelAuto, output, 0);
    connect(m_auto, &AssistantAuto::changed, this, [this] { ZLT_GUARD(UpdateAuto()); });
    // Keeps the record index of an automatic run, so a later manual check can attach to that
    // entry.
    connect(m_auto, &AssistantAuto::recorded, this, [this](int entry) { m_entry = entry; });

    m_refresh.setInterval(RefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] { ZLT_GUARD(Refresh()); });
    m_refresh.start();
    // A closed window is only waiting to be deleted: it takes no replies.
    m_form->AddReplyListener(this, [this](const TRcvPak &reply) {
        // The listener checks visibility rather than being removed, so a closed window pending
        // deletion ignores replies.
        if (isVisible())
            OnReply(reply);
    });
    // Syncs the meter channel, the visible widgets and the first defaults with the initial combo
    // selection.
    ComboBoxMeterChange();
}

// point must be 0, 1 or 2; the local array has no other slots.
QLineEdit *TFormGeneratorCal::SetEdit(int point) const
{
    QLineEdit *const edits[3] = {EditSet1, EditSet2, EditCheckSet};
    return edits[point];
}

QLineEdit *TFormGeneratorCal::MeasuredEdit(int point) const
{
    QLineEdit *const edits[3] = {EditMeasured1, EditMeasured2, EditCheckMeasured};
    return edits[point];
}

// For a pair, channelItem 0 selects generator channel 1 (or 3) with the range group URange2 (or
// URange4). Any other item selects channel 2 (or 4) with URange1 (or URange3). For the current,
// channelItem and generatorChannel stay 0, so sameRange compares only the range item.
TFormGeneratorCal::OutputState TFormGeneratorCal::Current() const
{
    const TFormMain &f = *m_form;
    OutputState s;
    switch (m_output) {
    case Target::Pair12:
        s.scale = Pair12Scale(f);
        s.channelItem = f.RadioGroupCh12->ItemIndex();
        s.generatorChannel = s.channelItem == 0 ? 1 : 2;
        s.rangeItem = (s.channelItem == 0 ? f.RadioGroupURange2 : f.RadioGroupURange1)->ItemIndex();
        s.range = RangeCaption(s.channelItem == 0 ? f.RadioGroupURange2 : f.RadioGroupURange1);
        s.code = f.CodU1;
        break;
    case Target::Pair34:
        s.scale = Pair34Scale(f);
        s.channelItem = f.RadioGroupCh34->ItemIndex();
        s.generatorChannel = s.channelItem == 0 ? 3 : 4;
        s.rangeItem = (s.channelItem == 0 ? f.RadioGroupURange4 : f.RadioGroupURange3)->ItemIndex();
        s.range = RangeCaption(s.channelItem == 0 ? f.RadioGroupURange4 : f.RadioGroupURange3);
        s.code = f.CodU2;
        break;
    default:
        s.scale = CurrentScale(f);
        s.rangeItem = f.RadioGroupRangeTok->ItemIndex();
        s.range = RangeCaption(f.RadioGroupRangeTok);
        s.code = f.CodTok1;
        break;
    }
    return s;
}

QString TFormGeneratorCal::PageName() const
{
    return m_output == Target::Current ? QStringLiteral("БФТ") : QStringLiteral("БФН");
}

// An empty result means the output may be set. A pair is refused only when its checkbox is off.
// The current is refused when its scale is undefined (no range chosen) or when the exponent
// checkbox is on.
QString TFormGeneratorCal::OutputRefusal() const
{
    const TFormMain &f = *m_form;
    switch (m_output) {
    case Target::Pair12:
        if (!f.CheckBoxSel1->isChecked())
            return QStringLiteral("Пара 1/2 выключена: отметьте её на странице «БФН».");
        break;
    case Target::Pair34:
        if (!f.CheckBoxSel2->isChecked())
            return QStringLiteral("Пара 3/4 выключена: отметьте её на странице «БФН».");
        break;
    default:
        if (!Current().scale.defined)
            return QStringLiteral("Ток выключен («Отключить все»): выберите диапазон на странице «БФТ».");
        if (f.CheckBoxExp->isChecked())
            return QStringLiteral("Включена «Экспонента»: ток меняется сам. Выключите её на время калибровки.");
        break;
    }
    return QString();
}

// Does nothing for an undefined scale, leaving the edits and the stored defaults as they were. fs
// is the full scale in display units: fullScale 0.02 with unitFactor 0.001 gives fs 20, so the
// defaults are −16, 16, 10 and 0.02.
void TFormGeneratorCal::FillDefaults(const OutputState &s)
{
    if (!s.scale.defined)
        return;
    const long double fs = s.scale.fullScale / s.scale.unitFactor;
    const std::array<QString, 4> defaults = {ValueText(-PointShare * fs), ValueText(PointShare * fs),
                                             ValueText(CheckShare * fs), ShortText(ToleranceShare * fs)};
    QLineEdit *const edits[4] = {EditSet1, EditSet2, EditCheckSet, EditTolerance};
    // A value the operator typed stays; one left at its default follows the range.
    for (int i = 0; i < 4; ++i) {
        // An edit that is empty, or still shows the default written last time, is overwritten. Any
        // other text counts as the operator's own and is kept.
        if (edits[i]->text().isEmpty() || edits[i]->text() == m_defaults[std::size_t(i)])
            edits[i]->setText(defaults[std::size_t(i)]);
    }
    m_defaults = defaults;
    const QString unit = s.scale.unitLabel;
    LabelSetHeader->setText(QStringLiteral("Задано, %1").arg(unit));
    LabelMeasuredHeader->setText(QStringLiteral("Измерено, %1").arg(unit));
    // The deviation column follows the meter in use: the bench reports it in the output's unit, a
    // channel reports it in codes, matching MeterReading.deviation.
    LabelDeviationHeader->setText(BenchChosen() ? QStringLiteral("СКО, %1").arg(unit) : QStringLiteral("СКО, кодов"));
    LabelCheckSetUnit->setText(unit);
    LabelCheckMeasuredUnit->setText(unit);
    LabelToleranceUnit->setText(unit);
}

// Only a real channel (1..16) is fed. Channel 0 stands for both the external instrument and the
// bench, and neither takes readings from replies.
void TFormGeneratorCal::OnReply(const TRcvPak &reply)
{
    // The window redraws on its timer (see TFormChannelCal::OnReply).
    if (m_meter.Channel() >= 1)
        m_meter.Feed(reply, ChannelRangesOf(*m_form), seams::tickCount());
    if (ProcedureRunner *runner = m_auto->Runner())
        runner->OnReply(reply);
}

// The bench sets the meter to channel 0, so replies stop feeding it. Clear drops statistics
// gathered on the previous channel so they cannot mix with the new one. Resetting m_shown makes
// Refresh rerun FillDefaults, which rewrites the deviation header for the new meter.
void TFormGeneratorCal::ComboBoxMeterChange()
{
    const bool bench = BenchChosen();
    m_meter.SetChannel(bench ? 0 : ComboBoxMeter->currentIndex());
    m_meter.Clear();
    for (QWidget *w : std::initializer_list<QWidget *>{LabelReadingsCaption, EditReadings, ButtonAuto, LabelAuto})
        w->setVisible(bench);
    if (bench) {
        bool ok = false;
        LabelMeterCodes->setText(BenchMeterText(&ok));
        MarkGood(LabelMeterCodes, ok);
        ShowBench(QString(), true);
        UpdateAuto();
    } else {
        MarkGood(LabelMeterCodes, true);
    }
    LabelCountHeader->setText(bench ? QStringLiteral("Показаний") : QStringLiteral("Отсчётов"));
    m_shown.reset();   // the headers' units again
    Refresh();
    Solve();
}

// Defaults and Solve rerun only when the channel item, the range item or the full scale differ
// from the state last shown. Otherwise a timer tick just updates the labels and button states.
void TFormGeneratorCal::Refresh()
{
    const OutputState s = Current();
    if (!m_shown || !m_shown->sameRange(s) || m_shown->scale.fullScale != s.scale.fullScale) {
        m_shown = s;
        FillDefaults(s);
        Solve();
    }
    const QString off = OutputRefusal();
    const QString where = m_output == Target::Current
        ? QStringLiteral("Ток")
        : QStringLiteral("Пара %1, канал %2").arg(OutputTitle(m_output).mid(5)).arg(s.generatorChannel);
    LabelOutput->setText(!off.isEmpty() ? off
                         : QStringLiteral("%1, диапазон %2 (шкала ±%3 %4)")
                               .arg(where, s.range, ShortText(s.scale.fullScale / s.scale.unitFactor),
                                    s.scale.unitLabel));
    MarkGood(LabelOutput, off.isEmpty());
    // Channel 0 with the output target gives the generator output's own codes, not a measuring
    // channel's.
    const Codes codes = CodesInForce(*m_form, m_output, 0);
    LabelOutputCodes->setText(QStringLiteral("Код выхода %1; М0 %2, К %3")
                                  .arg(HexCode4(s.code), HexCode4(codes.m0), HexCode4(codes.k)));

    const int ch = m_meter.Channel();
    bool settled = false;
    const bool running = m_auto->Running();
    if (BenchChosen()) {
        // The meter's own texts come with its events, not with the timer.
        settled = !m_bench.Busy() && !running;
    } else if (ch < 1) {
        LabelMeterCodes->setText(
            QStringLiteral("Выход измеряется внешним прибором: введите его показание в столбец «Измерено»."));
        LabelMeterLive->clear();
        LabelMark->clear();
    } else {
        const ChannelRanges ranges = ChannelRangesOf(*m_form);
        const Codes chCodes = CodesInForce(*m_form, Target::Channel, ch);
        QString status;
        // Codes equal to a default-built Codes are reported as uncalibrated.
        if (chCodes == Codes{})
            status = QStringLiteral("не калиброван (коды по умолчанию): сначала откалибруйте его — "
                                    "«Калибровка канала…» в меню индикатора");
        else
            status = QStringLiteral("коды заданы");
        // Every entry is scanned, so the last entry in the list whose after-codes equal the
        // channel's codes now in force sets the time shown.
        for (const RecordEntry &e : RecordOf(*m_form).entries) {
            if (e.target == Target::Channel && e.channel == ch && Codes{e.m0After, e.kAfter} == chCodes)
                status = QStringLiteral("калиброван в %1").arg(e.time.toString(QStringLiteral("HH:mm:ss")));
        }
        LabelMeterCodes->setText(QStringLiteral("Коды канала %1: М0 %2, К %3 — %4.")
                                     .arg(ch)
                                     .arg(HexCode4(chCodes.m0), HexCode4(chCodes.k), status));
        const ReadingStats &st = m_meter.Stats();
        LabelMeterLive->setText(QStringLiteral("%1; средний код %2, СКО %3 кода, отсчётов %4 из %5")
                                    .arg(m_meter.HasReply() ? ShownText(*m_form, ch, ranges, m_meter.LastCode())
                                                            : QStringLiteral("нет ответов"),
                                         CodesText(st.mean()), CodesText(st.deviation()))
                                    .arg(st.count())
                                    .arg(st.window()));
        const SettleState state = m_meter.State(*m_form, seams::tickCount());
        LabelMark->setText(state.text);
        MarkGood(LabelMark, state.settled);
        settled = state.settled;
    }
    // With the external instrument, settled stays false, so the measure buttons stay disabled and
    // the value is typed instead.
    for (QPushButton *b : {ButtonMeasure1, ButtonMeasure2, ButtonCheckMeasure})
        b->setEnabled(settled);
    // While the meter reads or the procedure runs, one thing at a time.
    const bool free = !m_bench.Busy() && !running;
    for (QPushButton *b : {ButtonSet1, ButtonSet2, ButtonCheckSet})
        b->setEnabled(free);
    // A check needs a check point already set.
    ButtonCheck->setEnabled(m_set[2].has_value() && free);
    ComboBoxMeter->setEnabled(free);
    EditReadings->setEnabled(free);
    // The auto button stays enabled during a run because it then acts as "stop"; only a busy bench
    // disables it.
    ButtonAuto->setEnabled(!m_bench.Busy());
    ButtonAuto->setText(running ? QStringLiteral("Остановить") : QStringLiteral("Автоматически"));
}

void TFormGeneratorCal::ShowBench(const QString &text, bool good)
{
    LabelMeterLive->setText(text);
    MarkGood(LabelMeterLive, good);
    GrowToFit(this);
}

// Refuses when the channel measures current and the output is voltage, or the reverse, and also
// when the meter has not settled. Otherwise it converts the mean code through the channel's codes
// in force to the shown value. Multiplying by unit.base gives base units, which the caller divides
// by unitFactor for display.
bool TFormGeneratorCal::MeterValue(long double &value, QString &refusal) const
{
    const int ch = m_meter.Channel();
    const ChannelRanges ranges = ChannelRangesOf(*m_form);
    const ChannelUnit unit = ChannelUnitOf(ch, ranges);
    const bool currentOutput = m_output == Target::Current;
    if (unit.current != currentOutput) {
        refusal = QStringLiteral("Канал %1 измеряет %2, а выход — %3: выберите другой канал.")
                      .arg(ch)
                      .arg(unit.current ? QStringLiteral("ток") : QStringLiteral("напряжение"),
                           currentOutput ? QStringLiteral("ток") : QStringLiteral("напряжение"));
        return false;
    }
    const SettleState state = m_meter.State(*m_form, seams::tickCount());
    if (!state.settled) {
        refusal = QStringLiteral("Измеритель не готов: %1").arg(state.text);
        return false;
    }
    const Codes codes = CodesInForce(*m_form, Target::Channel, ch);
    value = ChannelShownAt(ch, ranges, m_meter.Stats().mean(), codes.m0, codes.k) * unit.base;
    return true;
}

void TFormGeneratorCal::ShowRefusal(const QString &text)
{
    LabelRefusal->setText(text);
    MarkGood(LabelRefusal, false);
}

// The order matters. First the output refusal, then the parse, then the full-scale check in base
// units. Only then is the text committed through the main form, and only after that commit is
// Current() read, so the stored code is the one the form produced.
void TFormGeneratorCal::ButtonSetClick(int point)
{
    const auto hint = [this](const QString &text, bool good) {
        LabelHint->setText(text);
        MarkGood(LabelHint, good);
    };
    const QString what = point < 2 ? QStringLiteral("точки %1").arg(point + 1) : QStringLiteral("проверки");
    const QString off = OutputRefusal();
    if (!off.isEmpty()) {
        hint(off, false);
        return;
    }
    long double typed = 0;
    if (!ReadNumber(SetEdit(point), typed)) {
        hint(QStringLiteral("Задание %1 «%2» не число.").arg(what, SetEdit(point)->text()), false);
        return;
    }
    const OutputState before = Current();
    // The typed value is in display units. With full scale 10 and unitFactor 1, typing 12 gives 12
    // > 10, which is refused.
    if (fabsl(typed * before.scale.unitFactor) > before.scale.fullScale) {
        hint(QStringLiteral("Задание %1 за шкалой диапазона ±%2 %3.")
                 .arg(what, ShortText(before.scale.fullScale / before.scale.unitFactor), before.scale.unitLabel),
             false);
        return;
    }
    // The page's own path: the value edit takes the text and commits it.
    QLineEdit *valueEdit = m_output == Target::Pair12   ? m_form->EditVal1
                           : m_output == Target::Pair34 ? m_form->EditVal2
                                                        : m_form->EditValCurr;
    ShowEditText(valueEdit, SetEdit(point)->text().trimmed());
    RunExitHandler(*m_form, valueEdit);

    // The state is captured after the exit handler has run, so its code is the one now sent for
    // this point.
    SetPoint sp;
    sp.output = Current();
    // The set value is read back from the form's own field after the commit rather than parsed
    // from the typed text.
    sp.setValue = m_output == Target::Pair12 ? m_form->U1 : m_output == Target::Pair34 ? m_form->U2 : m_form->Tok1;
    m_set[std::size_t(point)] = sp;
    // Any reading for this point belonged to the previous output. Clearing the measured edit fires
    // textChanged and so Solve.
    m_reading[std::size_t(point)].reset();
    MeasuredEdit(point)->clear();
    QLabel *const sent[3] = {LabelSent1, LabelSent2, LabelCheckSent};
    QLabel *const deviation[2] = {LabelDeviation1, LabelDeviation2};
    QLabel *const count[2] = {LabelCount1, LabelCount2};
    sent[point]->setText(HexCode4(sp.output.code));
    if (point < 2) {
        deviation[point]->setText(QStringLiteral("—"));
        count[point]->setText(QStringLiteral("—"));
    }
    // Readings from before the new output mean nothing for it.
    m_meter.Clear();
    const QWidget *page = m_output == Target::Current ? m_form->TabSheetTok : m_form->TabSheetU;
    QString text = QStringLiteral("Значение %1 установлено: код %2 уходит в ЗЛТ при каждом обмене на странице «%3».")
                       .arg(what, HexCode4(sp.output.code), PageName());
    // Only what is missing is asked for: the page, and the exchange when it is off.
    const bool exchanging = m_form->ActionOnOffChange->isChecked();
    if (m_form->PageControl1->currentWidget() != page)
        text += exchanging ? QStringLiteral(" Откройте страницу «%1».").arg(PageName())
                           : QStringLiteral(" Откройте страницу «%1» и включите непрерывный обмен.").arg(PageName());
    hint(text, true);
    Refresh();
    Solve();
}

// With the external instrument it returns silently, since the value is typed. The bench path is
// asynchronous: m_benchPoint remembers the point and the result arrives in BenchFinished. A
// channel reading is taken at once.
void TFormGeneratorCal::ButtonMeasureClick(int point)
{
    const auto hint = [this](const QString &text) {
        LabelHint->setText(text);
        MarkGood(LabelHint, false);
    };
    if (m_meter.Channel() < 1 && !BenchChosen())
        return;
    if (const QString refusal = MeasureRefusal(point); !refusal.isEmpty()) {
        hint(refusal);
        return;
    }
    const OutputState now = Current();
    if (BenchChosen()) {
        if (m_bench.Busy())
            return;
        QString why;
        // On failure, why holds the text that is shown instead of starting the bench.
        const auto bench = ConfiguredBench(&why);
        if (!bench) {
            ShowBench(why, false);
            return;
        }
        m_benchPoint = point;
        // The range that holds the value set, as the procedure chooses it.
        m_bench.Start(*bench, m_output == Target::Current, double(fabsl(m_set[std::size_t(point)]->setValue)),
                      m_readings);
        Refresh();
        return;
    }
    long double value = 0;
    QString refusal;
    if (!MeterValue(value, refusal)) {
        hint(refusal);
        return;
    }
    const int ch = m_meter.Channel();
    // The channel's codes are stored with the reading so that Solve can refuse two points read
    // under different channel codes.
    MeterReading r{ch, CodesInForce(*m_form, Target::Channel, ch), m_meter.Stats().deviation(),
                   m_meter.Stats().count()};
    // setText fires Solve while m_reading still holds the old value for this point. The Solve at
    // the end reruns the checks with the new reading.
    MeasuredEdit(point)->setText(ValueText(value / now.scale.unitFactor));
    m_reading[std::size_t(point)] = r;
    if (point < 2) {
        QLabel *const deviation[2] = {LabelDeviation1, LabelDeviation2};
        QLabel *const count[2] = {LabelCount1, LabelCount2};
        deviation[point]->setText(CodesText(r.deviation));
        count[point]->setText(QString::number(r.count));
    }
    Solve();
}

// A point counts as still valid only if the range items and the output code equal those captured
// when it was set, and the output's page is the one open.
QString TFormGeneratorCal::MeasureRefusal(int point) const
{
    const QString what = point < 2 ? QStringLiteral("точку %1").arg(point + 1) : QStringLiteral("проверочное значение");
    if (!m_set[std::size_t(point)])
        return QStringLiteral("Сначала установите %1.").arg(what);
    const OutputState now = Current();
    if (!now.sameRange(m_set[std::size_t(point)]->output) || now.code != m_set[std::size_t(point)]->output.code)
        return QStringLiteral("Выход изменился после установки: установите %1 заново.").arg(what);
    const QWidget *page = m_output == Target::Current ? m_form->TabSheetTok : m_form->TabSheetU;
    if (m_form->PageControl1->currentWidget() != page)
        return QStringLiteral("Код уходит в ЗЛТ только при обмене на странице «%1»: откройте её.").arg(PageName());
    return QString();
}

void TFormGeneratorCal::BenchFinished(const BenchReadings::Result &result)
{
    // The pending point is cleared before anything else. A result that arrives when no point is
    // pending only refreshes the buttons.
    const int point = std::exchange(m_benchPoint, -1);
    Refresh();
    if (point < 0)
        return;
    const QString what = point < 2 ? QStringLiteral("Точка %1 не измерена").arg(point + 1)
                                   : QStringLiteral("Проверочное значение не измерено");
    if (!result.ok) {
        ShowBench(QStringLiteral("%1: %2").arg(what, result.error), false);
        return;
    }
    // The output must be the one set all the while the meter read it.
    if (const QString refusal = MeasureRefusal(point); !refusal.isEmpty()) {
        ShowBench(QStringLiteral("%1: %2").arg(what, refusal), false);
        return;
    }
    const coding::Scale &scale = m_set[std::size_t(point)]->output.scale;
    const QString unit = scale.unitLabel;
    ShowBench(QStringLiteral("Мультиметр: %1 %2, СКО %3 %2, показаний %4.")
                  .arg(ValueText(result.stats.mean / scale.unitFactor), unit,
                       ShortText(result.stats.deviation / scale.unitFactor))
                  .arg(result.stats.count),
              true);
    // Channel 0 marks a bench reading. Its codes stay default and its deviation is in base units,
    // not codes.
    MeterReading r{0, {}, result.stats.deviation, result.stats.count};
    MeasuredEdit(point)->setText(ValueText(result.stats.mean / scale.unitFactor));
    m_reading[std::size_t(point)] = r;
    if (point < 2) {
        QLabel *const deviation[2] = {LabelDeviation1, LabelDeviation2};
        QLabel *const count[2] = {LabelCount1, LabelCount2};
        // The bench deviation is converted to display units, unlike a channel's, which stays in
        // codes.
        deviation[point]->setText(ShortText(r.deviation / scale.unitFactor));
        count[point]->setText(QString::number(r.count));
    }
    Solve();
}

// Toggles the automatic run. A start is refused while the bench is busy. OutputRefusal blocks the
// start only for the current target; for a pair it is not consulted here. The run gets the bench
// reading count and the range item now in force.
void TFormGeneratorCal::ButtonAutoClick()
{
    if (!m_auto->Running()) {
        if (m_bench.Busy())
            return;
        if (const QString off = OutputRefusal(); !off.isEmpty() && m_output == Target::Current) {
            m_auto->Refuse(off);
            return;
        }
    }
    ProcedureOptions options;
    options.readings = m_readings;
    m_auto->Toggle(ProcedureItem{m_output, 0, Current().rangeItem}, options);
}

// The plan is built with range item −1 only to ask which wiring the run expects. The text shows
// the change from an empty wiring to that.
void TFormGeneratorCal::UpdateAuto()
{
    // Where the run expects the bench's wires.
    const ProcedureItem item{m_output, 0, -1};
    Procedure plan({item}, ProcedureOptions{});
    m_auto->Show(QStringLiteral("«Автоматически» ставит обе точки, применяет, проверяет и записывает в "
                                "протокол; подключите заранее %1.")
                     .arg(WiringChange(BenchWiring{}, plan.wiringFor(item))));
    if (m_auto->Runner())
        Refresh();
}

void TFormGeneratorCal::closeEvent(QCloseEvent *event)
{
    // When MayClose returns false, the close stops here and the bench is not cancelled.
    if (!m_auto->MayClose(event))
        return;
    // The bench is cancelled before the close, since the window deletes itself on close.
    m_bench.Cancel();
    QWidget::closeEvent(event);
}

// Each call first clears the solution and disables Apply, so any failing check below leaves
// nothing to apply. The refusal shown is the first check that fails.
void TFormGeneratorCal::Solve()
{
    m_solution.reset();
    ButtonApply->setEnabled(false);
    LabelM0->setText(QStringLiteral("—"));
    LabelK->setText(QStringLiteral("—"));
    LabelError1->clear();
    LabelError2->clear();
    for (int i = 0; i < 2; ++i) {
        if (!m_set[std::size_t(i)]) {
            ShowRefusal(!m_set[0] && !m_set[1] ? QStringLiteral("Установите и измерьте обе точки.")
                                                : QStringLiteral("Установите точку %1.").arg(i + 1));
            return;
        }
    }
    std::array<GeneratorPoint, 2> points{};
    for (int i = 0; i < 2; ++i) {
        QLineEdit *edit = MeasuredEdit(i);
        if (edit->text().trimmed().isEmpty()) {
            ShowRefusal(QStringLiteral("Введите или измерьте выход в точке %1.").arg(i + 1));
            return;
        }
        long double measured = 0;
        if (!ReadNumber(edit, measured)) {
            ShowRefusal(QStringLiteral("Измерено в точке %1 «%2» не число.").arg(i + 1).arg(edit->text()));
            return;
        }
        const SetPoint &sp = *m_set[std::size_t(i)];
        // Each measured value is converted to base units with the scale of its own set point.
        points[std::size_t(i)] = {sp.setValue, sp.output.code, measured * sp.output.scale.unitFactor};
    }
    const OutputState now = Current();
    if (!m_set[0]->output.sameRange(m_set[1]->output)) {
        ShowRefusal(QStringLiteral("Диапазон или канал генератора сменился между точками: установите обе точки заново."));
        return;
    }
    if (!m_set[0]->output.sameRange(now)) {
        ShowRefusal(QStringLiteral("Диапазон или канал генератора сменился после установки точек: "
                                   "установите обе точки заново."));
        return;
    }
    const auto &r0 = m_reading[0], &r1 = m_reading[1];
    // If point 0 was read by channel 3 and point 1 was typed, then r0 is set and r1 is empty. The
    // channel is 3, not 0, so the channel wording is shown.
    if (r0.has_value() != r1.has_value()) {
        ShowRefusal((r0 ? r0->channel : r1->channel) == 0
                        ? QStringLiteral("Одна точка измерена мультиметром стенда, другая введена вручную: измерьте обе "
                                         "точки одним измерителем.")
                        : QStringLiteral("Одна точка измерена каналом, другая введена вручную: измерьте обе точки одним измерителем."));
        return;
    }
    if (r0 && (r0->channel == 0) != (r1->channel == 0)) {
        ShowRefusal(QStringLiteral("Одна точка измерена мультиметром стенда, другая каналом: измерьте обе точки одним "
                                   "измерителем."));
        return;
    }
    // Both points must come from the same channel, read under the same channel codes.
    if (r0 && (r0->channel != r1->channel || !(r0->channelCodes == r1->channelCodes))) {
        ShowRefusal(QStringLiteral("Канал измерения или его коды сменились между точками: измерьте обе точки заново."));
        return;
    }
    const coding::Scale &scale = m_set[0]->output.scale;
    // When fit.ok is false, the solver's own refusal text is shown and Apply stays disabled.
    const GeneratorSolution s = SolveGenerator(scale, points, LocaleDecimalSeparator());
    if (!s.fit.ok) {
        ShowRefusal(s.fit.refusal);
        return;
    }
    m_solution = s;
    const Codes codes = CodesInForce(*m_form, m_output, 0);
    QLabel *const errors[2] = {LabelError1, LabelError2};
    // The per-point fit errors are shown in display units.
    const std::array<long double, 2> error{s.error[0] / scale.unitFactor, s.error[1] / scale.unitFactor};
    ShowFit(LabelM0, LabelK, errors, codes, {s.fit.m0, s.fit.k}, error, s.errorCodes, scale.unitLabel);
    LabelRefusal->setText(QStringLiteral("Коэффициенты рассчитаны: «Применить» запишет их в генератор."));
    MarkGood(LabelRefusal, true);
    ButtonApply->setEnabled(true);
}

// The codes in force are read before applying, so the record holds both the before and after
// codes. Set values are stored in display units. A deviation is recorded only for channel
// readings; the count is recorded for channel and bench readings alike.
void TFormGeneratorCal::ButtonApplyClick()
{
    if (!m_solution || !m_solution->fit.ok)
        return;
    const GeneratorSolution s = *m_solution;
    const Codes before = CodesInForce(*m_form, m_output, 0);
    const Codes after{s.fit.m0, s.fit.k};
    const SetPoint p0 = *m_set[0], p1 = *m_set[1];
    ApplyGeneratorCodes(*m_form, m_output, after);

    const coding::Scale &scale = p0.output.scale;
    RecordEntry e;
    e.target = m_output;
    e.channel = p0.output.generatorChannel;
    e.range = p0.output.range;
    e.unit = scale.unitLabel;
    const SetPoint *sets[2] = {&p0, &p1};
    for (int i = 0; i < 2; ++i) {
        RecordPoint &p = e.points[std::size_t(i)];
        p.setValue = sets[i]->setValue / scale.unitFactor;
        p.code = sets[i]->output.code;
        ReadNumber(MeasuredEdit(i), p.reference);
        if (const auto &r = m_reading[std::size_t(i)]) {
            if (r->channel > 0)   // the record's deviation is in codes
                p.deviation = r->deviation;
            p.count = r->count;
        }
        e.error[std::size_t(i)] = s.error[std::size_t(i)] / scale.unitFactor;
    }
    // The entry index is kept so that a later check can be attached to this calibration.
    m_entry = RecordApplied(*m_form, e, before, after, LabelApplied);
    // Apply stays disabled until Solve runs again after an edit or a new point.
    ButtonApply->setEnabled(false);
    Refresh();
}

// The check point must still have the range and code it was set with. The error is the set value
// minus the measured value, both in display units, and is compared with the positive tolerance.
void TFormGeneratorCal::ButtonCheckClick()
{
    const auto refuse = [this](const QString &text) {
        LabelCheckResult->setText(text);
        MarkGood(LabelCheckResult, false);
    };
    if (!m_set[2]) {
        refuse(QStringLiteral("Сначала установите проверочное значение."));
        return;
    }
    const SetPoint &sp = *m_set[2];
    const OutputState now = Current();
    if (!now.sameRange(sp.output) || now.code != sp.output.code) {
        refuse(QStringLiteral("Выход изменился после установки проверочного значения (например, применены "
                              "коэффициенты): установите его заново."));
        return;
    }
    long double measured = 0, tolerance = 0;
    if (!ReadNumber(EditCheckMeasured, measured)) {
        refuse(QStringLiteral("Измерено при проверке «%1» не число.").arg(EditCheckMeasured->text()));
        return;
    }
    if (!ReadNumber(EditTolerance, tolerance) || !(tolerance > 0)) {
        refuse(QStringLiteral("Допуск «%1» должен быть положительным числом.").arg(EditTolerance->text()));
        return;
    }
    const coding::Scale &scale = sp.output.scale;
    const long double set = sp.setValue / scale.unitFactor;
    // An output's indication is the value it is set to; the meter is the reference.
    const long double error = set - measured;
    const bool passed = WithinTolerance(error, tolerance);
    // One code step in display units is the full scale divided by FullScaleCode. The result texts
    // are rounded at that resolution.
    const long double step = scale.fullScale / scale.unitFactor / coding::FullScaleCode;  // a code
    const auto text = [&](long double v) { return FixedAtResolution(v, step, LocaleDecimalSeparator()); };
    LabelCheckResult->setText(
        (passed ? QStringLiteral("в допуске: задано %1 %4, ошибка %2 %4 (допуск %3 %4)")
                : QStringLiteral("вне допуска: задано %1 %4, ошибка %2 %4 при допуске %3 %4"))
            .arg(text(set), text(error), text(tolerance), scale.unitLabel));
    MarkGood(LabelCheckResult, passed);

    const RunRecord &record = RecordOf(*m_form);
    // The check is attached only to a known entry whose after-codes are still the output's codes
    // in force. A check made after the codes changed by other means is shown but not recorded.
    if (m_entry >= 0 && m_entry < record.entries.size()) {
        const RecordEntry &e = record.entries[m_entry];
        if (Codes{e.m0After, e.kAfter} == CodesInForce(*m_form, m_output, 0))
            RecordChecked(*m_form, m_entry, RecordCheck{set, measured, std::nullopt, error, tolerance, passed});
    }
}
