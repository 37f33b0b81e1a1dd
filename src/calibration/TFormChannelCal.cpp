#include "calibration/TFormChannelCal.h"

#include <cmath>

#include "calibration/AssistantLook.h"
#include "calibration/AssistantRecord.h"
#include "controls/VclLook.h"
#include "display/HexCode.h"
#include "display/ReplyDisplay.h"
#include "shell/NumberFormat.h"
#include "shell/Seams.h"
#include "shell/TUFormMain.h"

using namespace calib;

TFormChannelCal::TFormChannelCal(TFormMain *owner, int channel)
    : QWidget(owner, Qt::Window), m_form(owner), m_meter(channel)
{
    setupUi(this);
    vcl::ApplyLook(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Калибровка канала %1").arg(channel));

    connect(ButtonMeasure1, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonMeasureClick(0)); });
    connect(ButtonMeasure2, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonMeasureClick(1)); });
    connect(ButtonApply, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonApplyClick()); });
    connect(ButtonCheck, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonCheckClick()); });
    connect(ButtonSave, &QPushButton::clicked, this, [this] { ZLT_GUARD(SaveRecord(*m_form)); });
    connect(ButtonLoad, &QPushButton::clicked, this, [this] { ZLT_GUARD(LoadCodes(*m_form)); });
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
    for (QLineEdit *e : {EditRef1, EditRef2})
        connect(e, &QLineEdit::textChanged, this, [this] { ZLT_GUARD(Solve()); });
    for (QLineEdit *e : {EditWindow, EditMaxDeviation, EditMaxDrift})
        connect(e, &QLineEdit::editingFinished, this, [this, e] { ZLT_GUARD(EditLimitsExit(e)); });

    m_refresh.setInterval(RefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] { ZLT_GUARD(Refresh()); });
    m_refresh.start();
    Refresh();
    Solve();
}

void TFormChannelCal::OnReply(const TRcvPak &reply)
{
    // Only the statistics run per reply; the window redraws on its timer,
    // so sixteen open windows do not repaint 33 times a second.
    m_meter.Feed(reply, ChannelRangesOf(*m_form), seams::tickCount());
}

QString TFormChannelCal::DefaultTolerance() const
{
    return ShortText(ChannelFullScale(Channel(), ChannelRangesOf(*m_form)) * 0.001L);
}

void TFormChannelCal::Refresh()
{
    const int ch = Channel();
    const ChannelRanges ranges = ChannelRangesOf(*m_form);
    const long double perCode = ChannelUnitPerCode(ch, ranges);
    if (perCode != m_perCode) {
        // Another range: the units follow, and a tolerance left at its
        // default follows the new full scale.
        m_perCode = perCode;
        const QString unit = ChannelUnitOf(ch, ranges).label;
        LabelRefHeader->setText(QStringLiteral("Эталон, %1").arg(unit));
        LabelCheckRefUnit->setText(unit);
        LabelToleranceUnit->setText(unit);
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
    ButtonMeasure1->setEnabled(state.settled);
    ButtonMeasure2->setEnabled(state.settled);
    ButtonCheck->setEnabled(state.settled);
}

void TFormChannelCal::EditLimitsExit(QLineEdit *edit)
{
    SettleLimits limits = m_meter.Limits();
    long double v = 0;
    const bool number = ReadNumber(edit, v);
    if (edit == EditWindow) {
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
    const ReadingStats &s = m_meter.Stats();
    Point p;
    p.value.meanCode = s.mean();
    p.deviation = s.deviation();
    p.count = s.count();
    p.perCode = ChannelUnitPerCode(Channel(), ranges);
    p.range = ChannelRangeText(*m_form, Channel(), ranges);
    m_points[std::size_t(point)] = p;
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
    m_solution = s;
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
    if (!m_solution || !m_solution->fit.ok)
        return;
    const ChannelSolution s = *m_solution;
    const ChannelRanges ranges = ChannelRangesOf(*m_form);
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
    m_entry = RecordApplied(*m_form, e, before, after, LabelApplied);
    ButtonApply->setEnabled(false);   // applied; new points make new codes
}

void TFormChannelCal::ButtonCheckClick()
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
    if (!ReadNumber(EditTolerance, tolerance) || !(tolerance > 0)) {
        refuse(QStringLiteral("Допуск «%1» должен быть положительным числом.").arg(EditTolerance->text()));
        return;
    }
    const ChannelRanges ranges = ChannelRangesOf(*m_form);
    const Codes now = CodesInForce(*m_form, Target::Channel, Channel());
    const long double shown = ChannelShownAt(Channel(), ranges, m_meter.Stats().mean(), now.m0, now.k);
    const long double error = shown - reference;
    const bool passed = WithinTolerance(error, tolerance);
    const QString unit = ChannelUnitOf(Channel(), ranges).label;
    LabelCheckResult->setText(
        (passed ? QStringLiteral("в допуске: показание %1 %4, ошибка %2 %4 (допуск %3 %4)")
                : QStringLiteral("вне допуска: показание %1 %4, ошибка %2 %4 при допуске %3 %4"))
            .arg(ShortText(shown), ShortText(error), ShortText(tolerance), unit));
    MarkGood(LabelCheckResult, passed);

    // The check belongs to the calibration applied here, while it is in force.
    const RunRecord &record = RecordOf(*m_form);
    if (m_entry >= 0 && m_entry < record.entries.size()) {
        const RecordEntry &e = record.entries[m_entry];
        if (Codes{e.m0After, e.kAfter} == now)
            RecordChecked(*m_form, m_entry, RecordCheck{std::nullopt, reference, shown, error, tolerance, passed});
    }
}
