/*
 * Runs the two-point calibration of one channel. The main window passes each reply to OnReply,
 * which feeds the meter's statistics and any running procedure. A timer calls Refresh, which
 * redraws and enables the buttons by the settle state. Measure either snapshots the statistics now
 * or starts a bench reading whose BenchFinished fills the point and its reference edit. Any
 * reference edit change re-runs Solve. Apply writes the codes and a record entry, and Check
 * compares the shown value with a reference, recording it against that entry while its codes are
 * in force.
 */
#include "calibration/TFormChannelCal.h"

#include <QCloseEvent>
#include <cmath>

#include "calibration/AssistantBench.h"
#include "adjustment/AssistantLook.h"
#include "adjustment/AssistantRecord.h"
#include "controls/VclLook.h"
#include "base/HexCode.h"
#include "display/ReplyDisplay.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

using namespace calib;

TFormChannelCal::TFormChannelCal(TFormMain *owner, int channel)
    : QWidget(owner, Qt::Window), m_form(owner), m_meter(channel)
{
    setupUi(this);
    vcl::ApplyLook(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Калибровка канала %1").arg(channel));
    m_bench.SetHolder(windowTitle());  // names this window when the meter is busy

    connect(ButtonMeasure1, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonMeasureClick(0)); });
    connect(ButtonMeasure2, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonMeasureClick(1)); });
    connect(ButtonApply, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonApplyClick()); });
    connect(ButtonCheck, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonCheckClick()); });
    connect(ButtonSave, &QPushButton::clicked, this, [this] { ZLT_GUARD(SaveRecord(*m_form)); });
    connect(ButtonLoad, &QPushButton::clicked, this, [this] { ZLT_GUARD(LoadCodes(*m_form)); });
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
    // textChanged fires for typed text and for setText, so BenchFinished's reference fill also
    // re-solves.
    for (QLineEdit *e : {EditRef1, EditRef2})
        connect(e, &QLineEdit::textChanged, this, [this] { ZLT_GUARD(Solve()); });
    // Limits are taken only when the edit is left or Enter is pressed, not per keystroke.
    for (QLineEdit *e : {EditWindow, EditMaxDeviation, EditMaxDrift})
        connect(e, &QLineEdit::editingFinished, this, [this, e] { ZLT_GUARD(EditLimitsExit(e)); });

    ComboBoxMeter->addItem(QStringLiteral("вручную"));
    ComboBoxMeter->addItem(QStringLiteral("мультиметр стенда"));
    connect(ComboBoxMeter, &QComboBox::currentIndexChanged, this, [this] { ZLT_GUARD(ComboBoxMeterChange()); });
    connect(EditReadings, &QLineEdit::editingFinished, this,
            [this] { ZLT_GUARD(m_readings = ReadingsFromEdit(EditReadings, m_readings)); });
    connect(ButtonAuto, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonAutoClick()); });
    connect(&m_bench, &BenchReadings::progress, this, [this] { ShowBench(m_bench.StepText(), true); });
    connect(&m_bench, &BenchReadings::finished, this,
            [this](const BenchReadings::Result &r) { ZLT_GUARD(BenchFinished(r)); });
    m_auto = new AssistantAuto(*m_form, this, ButtonAuto, LabelAuto, Target::Channel, channel);
    connect(m_auto, &AssistantAuto::changed, this, [this] { ZLT_GUARD(UpdateAuto()); });
    // The automatic run's entry index replaces m_entry, so a later manual check is recorded
    // against that entry.
    connect(m_auto, &AssistantAuto::recorded, this, [this](int entry) { m_entry = entry; });
    // The items were added before the signal was connected, so the first index change went unseen;
    // this call sets the initial visibility.
    ComboBoxMeterChange();

    m_refresh.setInterval(RefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] { ZLT_GUARD(Refresh()); });
    m_refresh.start();
    // A closed window is only waiting to be deleted: it takes no replies.
    m_form->AddReplyListener(this, [this](const TRcvPak &reply) {
        if (isVisible())
            OnReply(reply);
    });
    // m_perCode starts at 0, so this first Refresh normally fills the unit labels and the
    // tolerance, and it calls Solve.
    Refresh();
    Solve();
}

void TFormChannelCal::OnReply(const TRcvPak &reply)
{
    // Only the statistics run per reply; the window redraws on its timer,
    // so sixteen open windows do not repaint 33 times a second.
    m_meter.Feed(reply, ChannelRangesOf(*m_form), seams::tickCount());
    // A runner exists only while the automatic procedure is running; it sees the same replies.
    if (ProcedureRunner *runner = m_auto->Runner())
        runner->OnReply(reply);
}

QString TFormChannelCal::DefaultTolerance() const
{
    // A full scale of 10 gives a tolerance of 0.01 in the channel's unit.
    return ShortText(ChannelFullScale(Channel(), ChannelRangesOf(*m_form)) * 0.001L);
}

void TFormChannelCal::Refresh()
{
    const int ch = Channel();
    const ChannelRanges ranges = ChannelRangesOf(*m_form);
    const long double perCode = ChannelUnitPerCode(ch, ranges);
    // A range change is detected only through a change in one code's shown value.
    if (perCode != m_perCode) {
        // Another range: the units follow, and a tolerance left at its
        // default follows the new full scale.
        m_perCode = perCode;
        const QString unit = ChannelUnitOf(ch, ranges).label;
        LabelRefHeader->setText(QStringLiteral("Эталон, %1").arg(unit));
        LabelCheckRefUnit->setText(unit);
        LabelToleranceUnit->setText(unit);
        // The tolerance is replaced only if it still equals the previous default, so an operator's
        // own value survives. m_defaultTolerance is updated afterwards so that the next change
        // compares against the new default.
        if (EditTolerance->text() == m_defaultTolerance)
            EditTolerance->setText(DefaultTolerance());
        m_defaultTolerance = DefaultTolerance();
        Solve();
    }

    LabelShown->setText(m_meter.HasReply() ? ShownText(*m_form, ch, ranges, m_meter.LastCode())
                                           : QStringLiteral("нет ответов"));
    const ReadingStats &s = m_meter.Stats();
    LabelStats->setText(QStringLiteral("Средний код %1, СКО %2 кода, отсчётов %3 из %4")
                            .arg(CodesText(s.mean()), CodesText(s.deviation()))
                            .arg(s.count())
                            .arg(s.window()));
    const SettleState state = m_meter.State(*m_form, seams::tickCount());
    LabelMark->setText(state.text);
    MarkGood(LabelMark, state.settled);
    // While the meter reads or the procedure runs, one thing at a time.
    const bool running = m_auto->Running();
    // The bench reading and the procedure exclude each other and manual measuring. The measure and
    // check buttons also need a settled reading.
    const bool free = !m_bench.Busy() && !running;
    ButtonMeasure1->setEnabled(state.settled && free);
    ButtonMeasure2->setEnabled(state.settled && free);
    ButtonCheck->setEnabled(state.settled && free);
    ComboBoxMeter->setEnabled(free);
    EditReadings->setEnabled(free);
    // Auto stays enabled while running so it can be pressed as "Остановить".
    ButtonAuto->setEnabled(!m_bench.Busy());
    ButtonAuto->setText(running ? QStringLiteral("Остановить") : QStringLiteral("Автоматически"));
}

void TFormChannelCal::ComboBoxMeterChange()
{
    const bool bench = BenchChosen();
    for (QWidget *w : std::initializer_list<QWidget *>{LabelReadingsCaption, EditReadings, ButtonAuto, LabelBench, LabelAuto,
                                                        LabelMeterDeviationHeader, LabelMeterCountHeader,
                                                        LabelMeterDeviation1, LabelMeterCount1, LabelMeterDeviation2,
                                                        LabelMeterCount2})
        w->setVisible(bench);
    if (bench) {
        bool ok = false;
        const QString text = BenchMeterText(&ok);
        // The hint about «Измерить» and «Проверить» is added only when the bench meter is usable.
        ShowBench(ok ? text + QStringLiteral(" «Измерить» и «Проверить» берут эталон с него.") : text, ok);
        UpdateAuto();
    }
    Refresh();
}

void TFormChannelCal::ShowBench(const QString &text, bool good)
{
    LabelBench->setText(text);
    MarkGood(LabelBench, good);
    GrowToFit(this);
}

void TFormChannelCal::EditLimitsExit(QLineEdit *edit)
{
    SettleLimits limits = m_meter.Limits();
    long double v = 0;
    const bool number = ReadNumber(edit, v);
    if (edit == EditWindow) {
        // The window must be a whole number in MinWindow..MaxWindow: "32.5" or "2" is rejected and
        // the old window kept. The deviation and drift limits must lie in (0, 32768).
        if (number && v == std::floor(v) && v >= MinWindow && v <= MaxWindow)
            limits.window = int(v);
    } else if (number && v > 0 && v < 32768) {
        (edit == EditMaxDeviation ? limits.maxDeviation : limits.maxDrift) = v;
    }
    m_meter.SetLimits(limits);
    // What is in force, also when the text was not a valid limit.
    EditWindow->setText(QString::number(m_meter.Limits().window));
    EditMaxDeviation->setText(ShortText(m_meter.Limits().maxDeviation));
    EditMaxDrift->setText(ShortText(m_meter.Limits().maxDrift));
    Refresh();
}

void TFormChannelCal::ButtonMeasureClick(int point)
{
    const SettleState state = m_meter.State(*m_form, seams::tickCount());
    if (!state.settled) {
        ShowRefusal(QStringLiteral("Точка %1 не измерена: %2").arg(point + 1).arg(state.text));
        return;
    }
    const ChannelRanges ranges = ChannelRangesOf(*m_form);
    if (BenchChosen()) {
        // A second press while the meter reads is ignored.
        if (m_bench.Busy())
            return;
        QString why;
        const auto bench = ConfiguredBench(&why);
        if (!bench) {
            ShowBench(why, false);
            return;
        }
        // The point and the range at start let BenchFinished refuse a reading whose range changed
        // meanwhile.
        m_benchPoint = point;
        m_benchPerCode = ChannelUnitPerCode(Channel(), ranges);
        // The input is what the operator set: the meter finds its range.
        m_bench.Start(*bench, ChannelUnitOf(Channel(), ranges).current, 0, m_readings);
        Refresh();
        return;
    }
    // Manual reference: the statistics are snapshotted now, and the reference is read from its
    // edit later, in Solve.
    const ReadingStats &s = m_meter.Stats();
    Point p;
    p.value.meanCode = s.mean();
    p.deviation = s.deviation();
    p.count = s.count();
    p.perCode = ChannelUnitPerCode(Channel(), ranges);
    p.range = ChannelRangeText(*m_form, Channel(), ranges);
    m_points[std::size_t(point)] = p;
    QLabel *const meterDeviation[2] = {LabelMeterDeviation1, LabelMeterDeviation2};
    QLabel *const meterCount[2] = {LabelMeterCount1, LabelMeterCount2};
    // A manual point has no meter reading, so any earlier meter figures for it are cleared.
    meterDeviation[point]->setText(QStringLiteral("—"));
    meterCount[point]->setText(QStringLiteral("—"));
    QLabel *const code[2] = {LabelCode1, LabelCode2};
    QLabel *const deviation[2] = {LabelDeviation1, LabelDeviation2};
    QLabel *const count[2] = {LabelCount1, LabelCount2};
    code[point]->setText(CodesText(p.value.meanCode));
    deviation[point]->setText(CodesText(p.deviation));
    count[point]->setText(QString::number(p.count));
    Solve();
}

void TFormChannelCal::ShowRefusal(const QString &text)
{
    LabelRefusal->setText(text);
    MarkGood(LabelRefusal, false);
}

void TFormChannelCal::Solve()
{
    m_solution.reset();
    ButtonApply->setEnabled(false);
    LabelM0->setText(QStringLiteral("—"));
    LabelK->setText(QStringLiteral("—"));
    LabelError1->clear();
    LabelError2->clear();
    // With only point 1 measured, the text asks for point 2.
    if (!m_points[0] || !m_points[1]) {
        ShowRefusal(!m_points[0] && !m_points[1] ? QStringLiteral("Измерьте обе точки.")
                                                  : QStringLiteral("Измерьте точку %1.").arg(m_points[0] ? 2 : 1));
        return;
    }
    const ChannelRanges ranges = ChannelRangesOf(*m_form);
    std::array<ChannelPoint, 2> points{m_points[0]->value, m_points[1]->value};
    QLineEdit *const refs[2] = {EditRef1, EditRef2};
    for (int i = 0; i < 2; ++i) {
        if (!ReadNumber(refs[i], points[std::size_t(i)].reference)) {
            ShowRefusal(QStringLiteral("Эталон точки %1 «%2» не число.").arg(i + 1).arg(refs[i]->text()));
            return;
        }
    }
    // The points must share a range, and that range must still be the one in force; otherwise the
    // codes would fit the wrong scale.
    if (m_points[0]->perCode != m_points[1]->perCode) {
        ShowRefusal(QStringLiteral("Диапазон канала сменился между точками: измерьте обе точки заново."));
        return;
    }
    if (m_points[0]->perCode != ChannelUnitPerCode(Channel(), ranges)) {
        ShowRefusal(QStringLiteral("Диапазон канала сменился после измерения: измерьте обе точки заново."));
        return;
    }
    const ChannelSolution s = SolveChannel(Channel(), ranges, points, LocaleDecimalSeparator());
    if (!s.fit.ok) {
        ShowRefusal(s.fit.refusal);
        return;
    }
    // Only a successful fit is kept, and only then is Apply enabled.
    m_solution = s;
    // The codes in force go to ShowFit beside the new ones.
    const Codes now = CodesInForce(*m_form, Target::Channel, Channel());
    QLabel *const errors[2] = {LabelError1, LabelError2};
    ShowFit(LabelM0, LabelK, errors, now, {s.fit.m0, s.fit.k}, s.error, s.errorCodes,
            ChannelUnitOf(Channel(), ranges).label);
    LabelRefusal->setText(QStringLiteral("Коэффициенты рассчитаны: «Применить» запишет их в канал."));
    MarkGood(LabelRefusal, true);
    ButtonApply->setEnabled(true);
}

void TFormChannelCal::ButtonApplyClick()
{
    // Solve resets m_solution on any refusal, including a reference edit that no longer parses. So
    // a solution here means both references read below are numbers.
    if (!m_solution || !m_solution->fit.ok)
        return;
    const ChannelSolution s = *m_solution;
    const ChannelRanges ranges = ChannelRangesOf(*m_form);
    // Taken before ApplyChannelCodes so the record holds both the old and the new codes.
    const Codes before = CodesInForce(*m_form, Target::Channel, Channel());
    const Codes after{s.fit.m0, s.fit.k};
    ApplyChannelCodes(*m_form, Channel(), after);

    RecordEntry e;
    e.target = Target::Channel;
    e.channel = Channel();
    e.range = m_points[0]->range;
    e.unit = ChannelUnitOf(Channel(), ranges).label;
    QLineEdit *const refs[2] = {EditRef1, EditRef2};
    for (int i = 0; i < 2; ++i) {
        RecordPoint &p = e.points[std::size_t(i)];
        p.code = m_points[std::size_t(i)]->value.meanCode;
        ReadNumber(refs[i], p.reference);
        p.deviation = m_points[std::size_t(i)]->deviation;
        p.count = m_points[std::size_t(i)]->count;
    }
    e.error = s.error;
    // The returned index lets CheckNow attach a later check to this entry.
    m_entry = RecordApplied(*m_form, e, before, after, LabelApplied);
    ButtonApply->setEnabled(false);   // applied; new points make new codes
}

void TFormChannelCal::BenchFinished(const BenchReadings::Result &result)
{
    // Resetting to -1 makes a finish with no pending point return early below.
    const int point = std::exchange(m_benchPoint, -1);
    const QString what = point < 2 ? QStringLiteral("Точка %1 не измерена").arg(point + 1)
                                   : QStringLiteral("Проверка не выполнена");
    // Refresh runs first so the buttons reflect the finished reading even on a refusal.
    Refresh();
    if (point < 0)
        return;
    if (!result.ok) {
        ShowBench(QStringLiteral("%1: %2").arg(what, result.error), false);
        return;
    }
    // The device's settled mean goes with the meter's: both of the same input.
    const SettleState state = m_meter.State(*m_form, seams::tickCount());
    const ChannelRanges ranges = ChannelRangesOf(*m_form);
    if (!state.settled) {
        ShowBench(QStringLiteral("%1: %2").arg(what, state.text), false);
        return;
    }
    if (ChannelUnitPerCode(Channel(), ranges) != m_benchPerCode) {
        ShowBench(QStringLiteral("%1: диапазон канала сменился во время измерения.").arg(what), false);
        return;
    }
    const ChannelUnit unit = ChannelUnitOf(Channel(), ranges);
    // A meter mean of 0.5 with unit.base 0.001 gives a reference of 500.
    const long double reference = result.stats.mean / unit.base;
    ShowBench(QStringLiteral("Мультиметр: %1 %2, СКО %3 %2, показаний %4.")
                  .arg(ValueText(reference), unit.label, ShortText(result.stats.deviation / unit.base))
                  .arg(result.stats.count),
              true);
    // Point 2 is the check: the reference goes into the check edit and the check runs at once.
    if (point == 2) {
        EditCheckRef->setText(ValueText(reference));
        CheckNow();
        return;
    }
    const ReadingStats &s = m_meter.Stats();
    Point p;
    p.value.meanCode = s.mean();
    p.deviation = s.deviation();
    p.count = s.count();
    // The range at start, already shown equal to the range now.
    p.perCode = m_benchPerCode;
    p.range = ChannelRangeText(*m_form, Channel(), ranges);
    p.meter = result.stats;
    m_points[std::size_t(point)] = p;
    QLabel *const code[2] = {LabelCode1, LabelCode2};
    QLabel *const deviation[2] = {LabelDeviation1, LabelDeviation2};
    QLabel *const count[2] = {LabelCount1, LabelCount2};
    QLabel *const meterDeviation[2] = {LabelMeterDeviation1, LabelMeterDeviation2};
    QLabel *const meterCount[2] = {LabelMeterCount1, LabelMeterCount2};
    code[point]->setText(CodesText(p.value.meanCode));
    deviation[point]->setText(CodesText(p.deviation));
    count[point]->setText(QString::number(p.count));
    meterDeviation[point]->setText(ShortText(result.stats.deviation / unit.base));
    meterCount[point]->setText(QString::number(result.stats.count));
    QLineEdit *const refs[2] = {EditRef1, EditRef2};
    refs[point]->setText(ValueText(reference));   // solves
}

void TFormChannelCal::ButtonAutoClick()
{
    // Starting is refused while the meter reads; stopping is always allowed.
    if (!m_auto->Running() && m_bench.Busy())
        return;
    ProcedureOptions options;
    options.readings = m_readings;
    options.deviceWindow = m_meter.Limits().window;
    m_auto->Toggle(ProcedureItem{Target::Channel, Channel(), -1}, options);
}

void TFormChannelCal::UpdateAuto()
{
    // Where the run expects the bench's wires.
    Procedure plan({ProcedureItem{Target::Channel, Channel(), -1}}, ProcedureOptions{});
    m_auto->Show(QStringLiteral("«Автоматически» ставит обе точки с источника стенда, применяет, проверяет и "
                                "записывает в протокол; подключите заранее %1.")
                     .arg(WiringChange(BenchWiring{}, plan.wiringFor(plan.plan().first()))));
    // While a run exists, Refresh updates the button text and states.
    if (m_auto->Runner())
        Refresh();
}

void TFormChannelCal::closeEvent(QCloseEvent *event)
{
    // If MayClose refuses, the window stays open and the bench reading continues.
    if (!m_auto->MayClose(event))
        return;
    // The reading is cancelled before closing; WA_DeleteOnClose then deletes the window.
    m_bench.Cancel();
    QWidget::closeEvent(event);
}

void TFormChannelCal::ButtonCheckClick()
{
    if (BenchChosen()) {
        const SettleState state = m_meter.State(*m_form, seams::tickCount());
        QString why;
        // The bench is queried only when settled; the message names whichever condition failed
        // first.
        const auto bench = state.settled ? ConfiguredBench(&why) : std::nullopt;
        if (!state.settled || !bench) {
            LabelCheckResult->setText(QStringLiteral("Проверка не выполнена: %1").arg(state.settled ? why : state.text));
            MarkGood(LabelCheckResult, false);
            return;
        }
        if (m_bench.Busy())
            return;
        const ChannelRanges ranges = ChannelRangesOf(*m_form);
        // 2 marks the pending reading as the check.
        m_benchPoint = 2;
        m_benchPerCode = ChannelUnitPerCode(Channel(), ranges);
        m_bench.Start(*bench, ChannelUnitOf(Channel(), ranges).current, 0, m_readings);
        Refresh();
        return;
    }
    CheckNow();
}

void TFormChannelCal::CheckNow()
{
    const auto refuse = [this](const QString &text) {
        LabelCheckResult->setText(text);
        MarkGood(LabelCheckResult, false);
    };
    const SettleState state = m_meter.State(*m_form, seams::tickCount());
    if (!state.settled) {
        refuse(QStringLiteral("Проверка не выполнена: %1").arg(state.text));
        return;
    }
    long double reference = 0, tolerance = 0;
    if (!ReadNumber(EditCheckRef, reference)) {
        refuse(QStringLiteral("Эталон проверки «%1» не число.").arg(EditCheckRef->text()));
        return;
    }
    // Written as !(tolerance > 0) so that zero, negatives and NaN are all refused.
    if (!ReadNumber(EditTolerance, tolerance) || !(tolerance > 0)) {
        refuse(QStringLiteral("Допуск «%1» должен быть положительным числом.").arg(EditTolerance->text()));
        return;
    }
    const ChannelRanges ranges = ChannelRangesOf(*m_form);
    const Codes now = CodesInForce(*m_form, Target::Channel, Channel());
    // The shown value uses the current mean code with the codes in force now, not the ones just
    // solved.
    const long double shown = ChannelShownAt(Channel(), ranges, m_meter.Stats().mean(), now.m0, now.k);
    const long double error = shown - reference;
    const bool passed = WithinTolerance(error, tolerance);
    const QString unit = ChannelUnitOf(Channel(), ranges).label;
    // The size of one code sets the resolution of the printed numbers.
    const long double step = fabsl(ChannelUnitPerCode(Channel(), ranges));  // a code
    const auto text = [&](long double v) { return FixedAtResolution(v, step, LocaleDecimalSeparator()); };
    LabelCheckResult->setText(
        (passed ? QStringLiteral("в допуске: показание %1 %4, ошибка %2 %4 (допуск %3 %4)")
                : QStringLiteral("вне допуска: показание %1 %4, ошибка %2 %4 при допуске %3 %4"))
            .arg(text(shown), text(error), text(tolerance), unit));
    MarkGood(LabelCheckResult, passed);

    // The check belongs to the calibration applied here, while it is in force.
    const RunRecord &record = RecordOf(*m_form);
    // The check is recorded only if the entry's new codes are still the ones in force. Codes
    // changed since, for example by loading, leave the entry unchecked.
    if (m_entry >= 0 && m_entry < record.entries.size()) {
        const RecordEntry &e = record.entries[m_entry];
        if (Codes{e.m0After, e.kAfter} == now)
            RecordChecked(*m_form, m_entry, RecordCheck{std::nullopt, reference, shown, error, tolerance, passed});
    }
}
