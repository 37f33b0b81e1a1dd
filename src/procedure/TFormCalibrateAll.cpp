/*
 * The "Калибровать всё" window. The operator picks outputs and channels with their ranges, the
 * readings per point, optional verification points with a decision rule, and the protocol header.
 * Start checks what was typed and replaces any earlier ProcedureRunner with one built over the
 * main form and the configured bench. The runner's changed and finished signals, plus a
 * half-second timer while the window is shown, drive Refresh: it sets which controls are enabled,
 * shows the prompt or safety warning and the progress, and appends a result line as each item
 * settles. A run that measured something marks the main form's RunRecord with a pending protocol
 * and a writer. WriteProtocol fills the header and instrument rows and writes the PDF through
 * ProtocolOf. Header fields persist per user in QSettings, and closing or destroying the window
 * cancels a run under way.
 */
#include "procedure/TFormCalibrateAll.h"

#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <QSettings>
#include <memory>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "adjustment/AssistantLook.h"
#include "procedure/ProcedureFile.h"
#include "procedure/ProcedureRunner.h"
#include "procedure/ProtocolFill.h"
#include "verification/ProtocolPdf.h"
#include "base/AppSetup.h"
#include "base/FileSaving.h"
#include "adjustment/AssistantRecord.h"
#include "controls/TRadioGroup.h"
#include "base/HexCode.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

using namespace calib;

namespace {

// Between runner signals, the timer still updates the remaining time and step text.
constexpr int ViewRefreshMs = 500;

// Each row keeps its index in the group as data, so ChosenRange returns the group's index, not the
// combo row. With firstItem 1, group index 2 is combo row 1 and yields 2.
QComboBox *RangeCombo(const TRadioGroup *group, int firstItem = 0)
{
    auto *combo = new QComboBox;
    const QStringList items = group->Items();
    for (int i = firstItem; i < items.size(); ++i)
        combo->addItem(items[i], i);
    const int now = combo->findData(group->ItemIndex());
    // The combo opens at the group's current item. If that item is not offered (the current output
    // at 0 with firstItem 1), it opens at the first row.
    combo->setCurrentIndex(now >= 0 ? now : 0);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return combo;
}

int ChosenRange(const QComboBox *combo)
{
    // -1 means no range is chosen; ChosenItems passes it for channels without a range combo.
    return combo ? combo->currentData().toInt() : -1;
}

// "2 мин 05 с", "40 с".
QString DurationText(qint64 ms)
{
    // Rounds up to whole seconds: 59001 ms gives 60 s, shown as "1 мин 00 с"; 400 ms gives "1 с";
    // 0 gives "0 с".
    const qint64 s = (ms + 999) / 1000;
    if (s < 60)
        return QStringLiteral("%1 с").arg(s);
    return QStringLiteral("%1 мин %2 с").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString ResultLine(const ProcedureItem &item, const ItemResult &r)
{
    // Codes before → after appear only when the item has new codes, and the check only when it has
    // both a check entry and new codes.
    QString line = QStringLiteral("%1 — %2").arg(ItemTitle(item), StatusText(r.status));
    if (r.after)
        line += QStringLiteral(": М0 %1 → %2, К %3 → %4")
                    .arg(HexCode4(r.context.before.m0), HexCode4(r.after->m0), HexCode4(r.context.before.k),
                         HexCode4(r.after->k));
    if (r.entry.check && r.after)
        line += QStringLiteral("; проверка: ошибка %1 %3 при допуске %2 %3")
                    .arg(ItemValueText(item, r.context, r.entry.check->error),
                         ItemValueText(item, r.context, r.entry.check->tolerance), r.entry.unit);
    // An item verified only is judged by its points as found.
    const QList<VerificationPoint> &judged = item.adjust ? r.asLeft : r.asFound;
    // The worst absolute errorPercent among the judged points is printed to three decimals.
    if (!judged.isEmpty()) {
        long double worst = 0;
        for (const VerificationPoint &v : judged)
            worst = std::max(worst, fabsl(v.errorPercent));
        line += QStringLiteral("; поверка%1: наибольшая погрешность %2 % шкалы")
                    .arg(item.adjust ? QStringLiteral(" после") : QString(), FormatFixed(worst, 3, LocaleDecimalSeparator()));
    }
    // A passed item's reason is not shown.
    if (!r.reason.isEmpty() && r.status != ItemResult::Status::Passed)
        line += QStringLiteral(" (%1)").arg(r.reason);
    return line;
}

// The results' list asks for no more than its least height: the screen,
// not the list, decides how tall the window opens, and the list takes
// whatever the window has over.
class ResultsText : public QPlainTextEdit {
public:
    // Only the height is replaced; the width stays the base class's hint.
    QSize sizeHint() const override { return {QPlainTextEdit::sizeHint().width(), minimumHeight()}; }
};

} // namespace

// Builds the items page, the header page, the buttons, prompt and progress, then connects them.
// WA_DeleteOnClose is off, so a close only hides the window: the last run and its protocol stay
// reachable.
TFormCalibrateAll::TFormCalibrateAll(TFormMain *owner) : QWidget(owner, Qt::Window), m_form(owner)
{
    setObjectName(QStringLiteral("TFormCalibrateAll"));
    setWindowTitle(QStringLiteral("Калибровать всё"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    TFormMain &f = *owner;

    // Compact, for a laptop's 768 px screen: the outputs with the marks
    // beside them, the channels four to a row.
    auto *items = new QGroupBox(QStringLiteral("Что калибровать"));
    auto *outputs = new QGridLayout;
    int row = 0;
    // The shared row counter puts each output on its own row: check box, "диапазон" label, then
    // its range combo.
    const auto output = [&](QCheckBox *&box, QComboBox *&combo, Target t, const TRadioGroup *group, int first) {
        box = new QCheckBox(TargetTitle(t, 0));
        box->setChecked(true);
        combo = RangeCombo(group, first);
        outputs->addWidget(box, row, 0);
        outputs->addWidget(new QLabel(QStringLiteral("диапазон")), row, 1);
        outputs->addWidget(combo, row, 2, Qt::AlignLeft);
        ++row;
    };
    output(CheckPair12, ComboPair12, Target::Pair12, f.RadioGroupURange2, 0);
    output(CheckPair34, ComboPair34, Target::Pair34, f.RadioGroupURange4, 0);
    // Item 0 of the current's ranges switches it off: nothing to calibrate.
    output(CheckCurrent, ComboCurrent, Target::Current, f.RadioGroupRangeTok, 1);
    auto *all = new QPushButton(QStringLiteral("Отметить все"));
    auto *none = new QPushButton(QStringLiteral("Снять все"));
    auto *marks = new QVBoxLayout;
    marks->addWidget(all);
    marks->addWidget(none);
    marks->addStretch();
    auto *top = new QHBoxLayout;
    top->addLayout(outputs);
    top->addStretch();
    top->addLayout(marks);

    auto *channels = new QGridLayout;
    // Ordered as channels 11, 12, 15 and 16, the same order ComboChannel is filled and read in
    // ChosenItems.
    const TRadioGroup *channelGroups[4] = {f.RadioGroupChannel11, f.RadioGroupChannel12, f.RadioGroupChannel15,
                                           f.RadioGroupChannel16};
    int combo = 0;
    for (int ch = 1; ch <= 16; ++ch) {
        auto *box = new QCheckBox(TargetTitle(Target::Channel, ch));
        box->setChecked(true);
        CheckChannel[std::size_t(ch - 1)] = box;
        // Column-major, four to a column: channel 6 gives r = 1, c = 2. A channel's range combo
        // goes in column c + 1.
        const int r = (ch - 1) % 4, c = (ch - 1) / 4 * 2;
        channels->addWidget(box, r, c);
        if (ch == 11 || ch == 12 || ch == 15 || ch == 16) {
            ComboChannel[std::size_t(combo)] = RangeCombo(channelGroups[combo]);
            channels->addWidget(ComboChannel[std::size_t(combo)], r, c + 1, Qt::AlignLeft);
            ++combo;
        }
    }
    // Column 8 lies past the last pair (columns 6 and 7) and takes the spare width.
    channels->setColumnStretch(8, 1);
    // Rows of check boxes need less air than the usual.
    outputs->setVerticalSpacing(2);
    channels->setVerticalSpacing(2);
    auto *itemsLayout = new QVBoxLayout(items);
    itemsLayout->addLayout(top);
    itemsLayout->addLayout(channels);

    auto *settings = new QHBoxLayout;
    settings->addWidget(new QLabel(QStringLiteral("Показаний мультиметра в точке:")));
    SpinReadings = new QSpinBox;
    // No fewer than the procedure takes at a point before it may stop early:
    // a point's spread, and so its U, would rest on too few readings.
    SpinReadings->setRange(ProcedureOptions{}.fewestReadings, 100);
    // The default count comes from a default-constructed ProcedureOptions, like the floor above.
    SpinReadings->setValue(ProcedureOptions{}.readings);
    settings->addWidget(SpinReadings);
    settings->addStretch();

    auto *verify = new QHBoxLayout;
    CheckVerify = new QCheckBox(QStringLiteral("Поверка до и после, точки, % шкалы:"));
    EditVerifyPoints = new QLineEdit(VerificationPointsText(DefaultVerificationPoints(), LocaleDecimalSeparator()));
    // Wide enough for the default points text plus a small margin.
    EditVerifyPoints->setMinimumWidth(EditVerifyPoints->fontMetrics().horizontalAdvance(EditVerifyPoints->text()) + 16);
    ComboRule = new QComboBox;
    ComboRule->addItem(QStringLiteral("простое принятие"), int(DecisionRule::Simple));
    ComboRule->addItem(QStringLiteral("с защитной полосой"), int(DecisionRule::Guarded));
    ComboRule->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ComboRule->setToolTip(DecisionRuleText(DecisionRule::Guarded));
    verify->addWidget(CheckVerify);
    verify->addWidget(EditVerifyPoints);
    verify->addWidget(ComboRule);
    verify->addStretch();

    LabelBench = new QLabel;
    LabelBench->setWordWrap(true);

    ButtonStart = new QPushButton(QStringLiteral("Начать"));
    ButtonPause = new QPushButton(QStringLiteral("Пауза"));
    ButtonCancel = new QPushButton(QStringLiteral("Отменить"));
    ButtonClose = new QPushButton(QStringLiteral("Закрыть"));
    // Wide enough for the longer text it takes while paused.
    ButtonPause->setMinimumWidth(ButtonPause->fontMetrics().horizontalAdvance(QStringLiteral("Возобновить")) + 24);
    // Under the pages, so that the last run's protocol is at hand from either.
    ButtonProtocol = new QPushButton(QStringLiteral("Протокол PDF…"));
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {ButtonStart, ButtonPause, ButtonCancel, ButtonProtocol})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(ButtonClose);

    GroupPrompt = new QGroupBox(QStringLiteral("Подключение"));
    auto *promptLayout = new QHBoxLayout(GroupPrompt);
    LabelPrompt = new QLabel;
    LabelPrompt->setWordWrap(true);
    QFont bold = LabelPrompt->font();
    bold.setBold(true);
    LabelPrompt->setFont(bold);
    ButtonContinue = new QPushButton(QStringLiteral("Продолжить"));
    promptLayout->addWidget(LabelPrompt, 1);
    promptLayout->addWidget(ButtonContinue, 0, Qt::AlignBottom);

    // The protocol's header on a page of its own: sixteen fields beside the
    // items would make the window taller than a laptop's screen, and they
    // change seldom (the laboratory's, the references') or once a device.
    auto *header = new QWidget;
    auto *form = new QGridLayout(header);
    // Wide enough to read what is typed: a name or a date on the left, a
    // certificate ("№ 123/2026, ЦСМ, от 31.03.2026") on the right.
    const QFontMetrics metrics(font());
    // widths[c / 2] serves the fields: c = 0 takes the left width, c = 2 the right.
    const int widths[2] = {metrics.horizontalAdvance(QStringLiteral("Лаборатория измерений")),
                           metrics.horizontalAdvance(QStringLiteral("№ 123/2026, ЦСМ, от 31.03.2026 "))};
    // The object name and the label's buddy go with each field; HeaderFields maps the same edits
    // to their store keys.
    const auto field = [&](QLineEdit *&edit, const char *name, const QString &caption, int r, int c) {
        edit = new QLineEdit;
        edit->setObjectName(QLatin1String(name));
        edit->setMinimumWidth(widths[c / 2] + 16);
        auto *label = new QLabel(caption);
        label->setBuddy(edit);
        form->addWidget(label, r, c);
        form->addWidget(edit, r, c + 1);
    };
    field(EditDevice, "EditDevice", QStringLiteral("Прибор:"), 0, 0);
    field(EditSerial, "EditSerial", QStringLiteral("Заводской №:"), 0, 2);
    field(EditCustomer, "EditCustomer", QStringLiteral("Заказчик:"), 1, 0);
    field(EditItemCondition, "EditItemCondition", QStringLiteral("Состояние при поступлении:"), 1, 2);
    field(EditOperator, "EditOperator", QStringLiteral("Оператор:"), 2, 0);
    field(EditTemperature, "EditTemperature", QStringLiteral("Температура:"), 2, 2);
    field(EditMethod, "EditMethod", QStringLiteral("Методика:"), 3, 0);
    field(EditHumidity, "EditHumidity", QStringLiteral("Влажность:"), 3, 2);
    field(EditLaboratory, "EditLaboratory", QStringLiteral("Лаборатория:"), 4, 0);
    field(EditLaboratoryAddress, "EditLaboratoryAddress", QStringLiteral("Адрес лаборатории:"), 4, 2);
    field(EditAuthorisedBy, "EditAuthorisedBy", QStringLiteral("Утвердил (ФИО):"), 5, 0);
    field(EditAuthorisedFunction, "EditAuthorisedFunction", QStringLiteral("Должность утвердившего:"), 5, 2);
    field(EditMeterDue, "EditMeterDue", QStringLiteral("Мультиметр поверен до:"), 6, 0);
    field(EditMeterCertificate, "EditMeterCertificate", QStringLiteral("Свидетельство мультиметра:"), 6, 2);
    field(EditSourceDue, "EditSourceDue", QStringLiteral("Источник поверен до:"), 7, 0);
    field(EditSourceCertificate, "EditSourceCertificate", QStringLiteral("Свидетельство источника:"), 7, 2);
    field(EditMeterCertificateU, "EditMeterCertificateU", QStringLiteral("U мультиметра, %:"), 8, 0);
    field(EditMeterCertificateK, "EditMeterCertificateK", QStringLiteral("k этой U:"), 8, 2);
    for (QLineEdit *e : {EditMeterCertificate, EditSourceCertificate})
        e->setPlaceholderText(QStringLiteral("№, кем выдано, дата"));
    EditMeterCertificateU->setPlaceholderText(QStringLiteral("% показания"));
    EditMeterCertificateU->setToolTip(QStringLiteral("Расширенная неопределённость мультиметра из его свидетельства о "
                                                     "калибровке, в процентах показания: составляющая бюджета каждой "
                                                     "точки. Пусто — без этой составляющей."));
    EditMeterCertificateK->setPlaceholderText(QStringLiteral("2"));
    EditMeterCertificateK->setToolTip(QStringLiteral("Коэффициент охвата этой U по свидетельству; пусто — 2."));
    form->setColumnStretch(1, 1);
    form->setColumnStretch(3, 1);
    // Row 9 lies below the last fields (row 8) and holds them at the top of the page.
    form->setRowStretch(9, 1);
    // Must follow the field calls above: HeaderFields dereferences every edit.
    LoadHeader();

    auto *procedurePage = new QWidget;
    auto *procedureLayout = new QVBoxLayout(procedurePage);
    procedureLayout->addWidget(items);
    procedureLayout->addLayout(settings);
    procedureLayout->addLayout(verify);
    procedureLayout->addStretch();
    for (QLayout *l : {static_cast<QLayout *>(procedureLayout), static_cast<QLayout *>(form)})
        l->setContentsMargins(6, 6, 6, 6);
    TabsSetup = new QTabWidget;
    TabsSetup->addTab(procedurePage, QStringLiteral("Процедура"));
    TabsSetup->addTab(header, QStringLiteral("Протокол"));

    ProgressBar = new QProgressBar;
    // Per-mille steps; Refresh scales the procedure's fraction to this range.
    ProgressBar->setRange(0, 1000);
    ProgressBar->setTextVisible(true);
    LabelStep = new QLabel;
    LabelStep->setWordWrap(true);
    LabelRemaining = new QLabel;
    TextResults = new ResultsText;
    TextResults->setReadOnly(true);
    TextResults->setMinimumHeight(140);

    auto *main = new QVBoxLayout(this);
    main->addWidget(TabsSetup);
    main->addWidget(LabelBench);
    main->addLayout(buttons);
    main->addWidget(GroupPrompt);
    auto *progress = new QHBoxLayout;
    progress->addWidget(ProgressBar, 1);
    progress->addWidget(LabelRemaining);
    main->addLayout(progress);
    main->addWidget(LabelStep);
    // The results list takes the height the window has over.
    main->addWidget(TextResults, 1);

    connect(all, &QPushButton::clicked, this, [this] { TickAll(true); });
    connect(none, &QPushButton::clicked, this, [this] { TickAll(false); });
    connect(ButtonStart, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonStartClick()); });
    connect(ButtonContinue, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonContinueClick()); });
    connect(ButtonPause, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonPauseClick()); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonCancelClick()); });
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
    connect(ButtonProtocol, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonProtocolClick()); });
    // The timer starts only in showEvent and stops in closeEvent. The Refresh call opens the
    // window with the bench text and buttons already in their state.
    m_refresh.setInterval(ViewRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, [this] { ZLT_GUARD(Refresh()); });
    Refresh();
}

TFormCalibrateAll::~TFormCalibrateAll()
{
    // A run still under way is cancelled before the window goes.
    if (m_runner)
        m_runner->Cancel();
}

QList<ProcedureItem> TFormCalibrateAll::ChosenItems() const
{
    // Outputs come first with index 0, then checked channels from 1 to 16.
    QList<ProcedureItem> items;
    if (CheckPair12->isChecked())
        items << ProcedureItem{Target::Pair12, 0, ChosenRange(ComboPair12)};
    if (CheckPair34->isChecked())
        items << ProcedureItem{Target::Pair34, 0, ChosenRange(ComboPair34)};
    if (CheckCurrent->isChecked())
        items << ProcedureItem{Target::Current, 0, ChosenRange(ComboCurrent)};
    int combo = 0;
    for (int ch = 1; ch <= 16; ++ch) {
        const bool ranged = ch == 11 || ch == 12 || ch == 15 || ch == 16;
        if (CheckChannel[std::size_t(ch - 1)]->isChecked())
            items << ProcedureItem{Target::Channel, ch, ranged ? ChosenRange(ComboChannel[std::size_t(combo)]) : -1};
        // combo advances for every ranged channel, checked or not, so it keeps in step with
        // ComboChannel.
        combo += ranged;
    }
    return items;
}

void TFormCalibrateAll::TickAll(bool on)
{
    for (QCheckBox *b : {CheckPair12, CheckPair34, CheckCurrent})
        b->setChecked(on);
    for (QCheckBox *b : CheckChannel)
        b->setChecked(on);
}

void TFormCalibrateAll::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restarts the periodic refresh that closeEvent stopped.
    m_refresh.start();
    Refresh();
}

void TFormCalibrateAll::ShowBench()
{
    QString why;
    // Read again on every Refresh, so a change to the bench's configuration shows without
    // reopening.
    const std::optional<BenchInstruments> bench = ConfiguredBench(&why);
    if (!bench) {
        LabelBench->setText(why);
        MarkGood(LabelBench, false);
        return;
    }
    QString text = QStringLiteral("Мультиметр: %1 («%2»)").arg(bench->meter.where(), bench->meterProfile.name);
    text += bench->source ? QStringLiteral("; источник: %1 («%2»).").arg(bench->source->where(), bench->sourceProfile.name)
                          : QStringLiteral("; источника нет: каналы будут пропущены.");
    LabelBench->setText(text);
    MarkGood(LabelBench, true);
}

void TFormCalibrateAll::ButtonStartClick()
{
    // Refuses while a run or its making-safe is under way.
    if (m_runner && m_runner->Running())
        return;
    const QList<ProcedureItem> items = ChosenItems();
    if (items.isEmpty()) {
        seams::showError(QStringLiteral("Отметьте, что калибровать."));
        return;
    }
    // The exchange's refusal is asked first. When it is set, bench stays empty and the same branch
    // shows it; otherwise ConfiguredBench's reason is shown.
    QString why = ProcedureRunner::StartRefusal(*m_form);
    std::optional<BenchInstruments> bench;
    if (why.isEmpty())
        bench = ConfiguredBench(&why);
    if (!bench) {
        seams::showError(why);
        return;
    }
    // What was typed is checked first: a refusal leaves the last run as it was.
    ProcedureOptions options;
    options.readings = SpinReadings->value();
    if (CheckVerify->isChecked()) {
        QString refusal;
        const auto shares = ParseVerificationPoints(EditVerifyPoints->text(), LocaleDecimalSeparator(), &refusal);
        if (!shares) {
            seams::showError(QStringLiteral("Точки поверки: %1").arg(refusal));
            return;
        }
        options.verificationShares = *shares;
        // The decision rule is taken only with verification; otherwise the options' default stays.
        options.rule = DecisionRule(ComboRule->currentData().toInt());
    }
    {
        QString refusal;
        // Any refusal stops the start before the old run is touched.
        options.meterCertificate = CertificateUncertaintyOf(EditMeterCertificateU->text(), EditMeterCertificateK->text(),
                                                            LocaleDecimalSeparator(), &refusal);
        if (!refusal.isEmpty()) {
            seams::showError(QStringLiteral("Свидетельство мультиметра: %1.").arg(refusal));
            return;
        }
    }
    // The last run's protocol is offered before a new run takes its place.
    RunRecord &record = RecordOf(*m_form);
    // Asked only when an earlier run left an unwritten protocol. A failed or cancelled save, or
    // Cancel, keeps the old run and starts nothing.
    if (m_runner && !record.protocolPending.isEmpty()) {
        switch (seams::askSave(QStringLiteral("Протокол прошлого прогона (PDF) не записан. Записать его, прежде чем "
                                              "начать новый?"))) {
        case seams::SaveChoice::Save:
            if (!WriteProtocol())
                return;
            break;
        case seams::SaveChoice::Discard: break;
        case seams::SaveChoice::Cancel: return;
        }
    }
    // Cleared on Discard too, so the exit question no longer names the old run.
    record.protocolPending.clear();
    record.writeProtocol = nullptr;
    if (m_runner)
        m_runner->deleteLater();
    m_runner = new ProcedureRunner(*m_form, items, options, *bench);
    connect(m_runner, &ProcedureRunner::changed, this, [this] { ZLT_GUARD(Refresh()); });
    connect(m_runner, &ProcedureRunner::finished, this, [this] { ZLT_GUARD(RunnerFinished()); });
    TextResults->clear();
    // Reset so that AddResultLines starts at item 0 of the new plan. The cleared m_lastPrompt
    // makes the first prompt beep.
    m_linesShown = 0;
    m_lastPrompt.clear();
    // The start time later dates the protocol, its number, its file name and the due-date checks.
    m_runStarted = QDateTime::currentDateTime();
    m_runEnded = QDateTime();
    m_runner->Start();
    Refresh();
}

void TFormCalibrateAll::ButtonContinueClick()
{
    if (m_runner)
        m_runner->Continue();
}

void TFormCalibrateAll::ButtonPauseClick()
{
    // Pause toggles only while running.
    if (m_runner && m_runner->Running())
        m_runner->SetPaused(!m_runner->Paused());
    Refresh();
}

void TFormCalibrateAll::ButtonCancelClick()
{
    if (m_runner)
        m_runner->Cancel();
    Refresh();
}

namespace {

QSettings *OpenStore(QObject *parent)
{
    // Per-user native store; the caller owns it (the Load and Save callers pass no parent and hold
    // it in a unique_ptr).
    auto *store = new QSettings(QSettings::NativeFormat, QSettings::UserScope, app::SettingsOrganisation,
                                app::SettingsApplication, parent);
    store->beginGroup(QStringLiteral("protocol"));
    return store;
}

} // namespace

QList<QPair<QLineEdit *, QString>> TFormCalibrateAll::HeaderFields() const
{
    // One list serves LoadHeader and SaveHeader, so each edit reads and writes the same key.
    return {{EditDevice, "device"},
            {EditSerial, "serialNumber"},
            {EditOperator, "operator"},
            {EditTemperature, "temperature"},
            {EditHumidity, "humidity"},
            {EditMeterDue, "meterDue"},
            {EditSourceDue, "sourceDue"},
            {EditLaboratory, "laboratory"},
            {EditLaboratoryAddress, "laboratoryAddress"},
            {EditCustomer, "customer"},
            {EditMethod, "method"},
            {EditItemCondition, "itemCondition"},
            {EditAuthorisedBy, "authorisedBy"},
            {EditAuthorisedFunction, "authorisedFunction"},
            {EditMeterCertificate, "meterCertificate"},
            {EditSourceCertificate, "sourceCertificate"},
            {EditMeterCertificateU, "meterCertificateU"},
            {EditMeterCertificateK, "meterCertificateK"}};
}

void TFormCalibrateAll::LoadHeader()
{
    std::unique_ptr<QSettings> store(OpenStore(nullptr));
    for (const auto &[edit, key] : HeaderFields())
        edit->setText(store->value(key).toString());
    // An empty store still gives the device field a default name.
    if (EditDevice->text().isEmpty())
        EditDevice->setText(QStringLiteral("ЗЛТ"));
}

void TFormCalibrateAll::SaveHeader() const
{
    std::unique_ptr<QSettings> store(OpenStore(nullptr));
    for (const auto &[edit, key] : HeaderFields())
        store->setValue(key, edit->text());
}

QString TFormCalibrateAll::MeterCertificateText() const
{
    // The U the run's budgets took, whatever the field says since.
    QStringList parts;
    // The typed certificate comes first, then the U from the run's options. Either may be absent;
    // with both absent the text is empty.
    if (!EditMeterCertificate->text().trimmed().isEmpty())
        parts << EditMeterCertificate->text().trimmed();
    if (m_runner && m_runner->procedure().options().meterCertificate)
        parts << CertificateUncertaintyText(*m_runner->procedure().options().meterCertificate);
    return parts.join(QStringLiteral(", "));
}

void TFormCalibrateAll::ButtonProtocolClick()
{
    WriteProtocol();
}

bool TFormCalibrateAll::WriteProtocol()
{
    // Only a finished run has a protocol. Returns true only once the PDF is written;
    // ButtonStartClick and the record's writer rely on that.
    if (!m_runner || m_runner->Running()) {
        seams::showError(QStringLiteral("Протокол составляется после процедуры: нажмите «Начать» и дождитесь её конца."));
        return false;
    }
    // The header is saved even if the file dialog is then cancelled.
    SaveHeader();
    // Named by the device, its number and the run's day, so that runs of
    // several devices do not overwrite each other; no character a file
    // name cannot hold.
    const auto fileSafe = [](QString text) {
        // Path separators, characters reserved in file names and control characters become
        // underscores.
        return text.trimmed().replace(QRegularExpression(QStringLiteral(R"([\\/:*?"<>|\x00-\x1f])")), QStringLiteral("_"));
    };
    const QString device = fileSafe(EditDevice->text()), serial = fileSafe(EditSerial->text());
    // Device "ЗЛТ", serial "7" and the start day give "Протокол ЗЛТ 7 yyyy-MM-dd.pdf"; with an
    // empty serial the space is dropped too.
    const QString suggested = QDir(files::DocumentsDir())
                                  .filePath(QStringLiteral("Протокол %1%2 %3.pdf")
                                                .arg(device.isEmpty() ? QStringLiteral("ЗЛТ") : device,
                                                     serial.isEmpty() ? QString() : u' ' + serial,
                                                     m_runStarted.date().toString(QStringLiteral("yyyy-MM-dd"))));
    const QString path = seams::askFileName(true, QStringLiteral("Протокол калибровки"), suggested,
                                            QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty())
        return false;
    ProtocolHeader header;
    header.device = EditDevice->text();
    header.serialNumber = EditSerial->text();
    header.operatorName = EditOperator->text();
    // The calibration's date is the run's, whenever the protocol is written.
    const QDateTime ended = m_runEnded.isValid() ? m_runEnded : m_runStarted;
    header.date = m_runStarted.toString(QStringLiteral("dd.MM.yyyy"));
    // The issue date is today, unlike the calibration date above.
    header.issueDate = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    header.startTime = m_runStarted.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    header.endTime = ended.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    header.number = RunProtocolNumber(header.serialNumber, m_runStarted);
    header.programVersion = QStringLiteral("«%1», версия %2").arg(app::title(), app::version());
    header.temperature = EditTemperature->text();
    header.humidity = EditHumidity->text();
    header.laboratory = EditLaboratory->text();
    header.laboratoryAddress = EditLaboratoryAddress->text();
    header.customer = EditCustomer->text();
    header.method = EditMethod->text();
    header.itemCondition = EditItemCondition->text();
    header.authorisedBy = EditAuthorisedBy->text();
    header.authorisedFunction = EditAuthorisedFunction->text();
    QList<ProtocolInstrument> instruments;
    const BenchInstruments &bench = m_runner->Bench();
    const QString meter = QStringLiteral("Мультиметр"), source = QStringLiteral("Источник");
    // Identity comes from the instrument's own answer; the due date is checked against the run's
    // start day.
    instruments << ProtocolInstrument{meter,
                                      InstrumentIdentity(m_runner->MeterIdentity()),
                                      bench.meterProfile.name,
                                      EditMeterDue->text(),
                                      bench.meter.where(),
                                      MeterCertificateText(),
                                      DueWarning(meter, EditMeterDue->text(), m_runStarted.date())};
    // The source row appears only when the bench has a source.
    if (bench.source)
        instruments << ProtocolInstrument{source,
                                          InstrumentIdentity(m_runner->SourceIdentity()),
                                          bench.sourceProfile.name,
                                          EditSourceDue->text(),
                                          bench.source->where(),
                                          EditSourceCertificate->text(),
                                          DueWarning(source, EditSourceDue->text(), m_runStarted.date())};
    QString error;
    if (!WriteProtocolPdf(ProtocolOf(m_runner->procedure(), header, instruments), path, &error)) {
        seams::showError(error);
        return false;
    }
    // Cleared so the exit question no longer asks for this protocol.
    RecordOf(*m_form).protocolPending.clear();
    seams::showInformation(QStringLiteral("Протокол записан: %1").arg(path));
    return true;
}

void TFormCalibrateAll::AddResultLines()
{
    if (!m_runner)
        return;
    const Procedure &p = m_runner->procedure();
    // Items finish in plan order; a line once each is settled.
    for (; m_linesShown < p.plan().size(); ++m_linesShown) {
        const ItemResult &r = p.results()[m_linesShown];
        // Settled: skipped; or past Pending with the procedure's progress already beyond it; or
        // the whole procedure finished.
        const bool settled = r.status == ItemResult::Status::Skipped
                             || (r.status != ItemResult::Status::Pending && p.progress(0).item > m_linesShown)
                             || p.finished();
        if (!settled)
            break;
        TextResults->appendPlainText(ResultLine(p.plan()[m_linesShown], r));
    }
}

void TFormCalibrateAll::RunnerFinished()
{
    m_runEnded = QDateTime::currentDateTime();
    // A run that measured something has a protocol to write; the exit
    // question names it until it is written.
    if (m_runner) {
        const auto &results = m_runner->procedure().results();
        // A protocol is owed only when some item got past Skipped and Pending and has either
        // points[0] set or as-found points.
        if (std::any_of(results.begin(), results.end(), [](const ItemResult &r) {
                return r.status != ItemResult::Status::Skipped && r.status != ItemResult::Status::Pending
                       && (r.points[0] || !r.asFound.isEmpty());
            })) {
            RunRecord &record = RecordOf(*m_form);
            record.protocolPending = QStringLiteral("протокол прогона «Калибровать всё», законченного в %1")
                                         .arg(QTime::currentTime().toString(QStringLiteral("HH:mm")));
            // The writer holds a QPointer: once this window is destroyed it returns false instead
            // of writing.
            record.writeProtocol = [self = QPointer<TFormCalibrateAll>(this)] { return self && self->WriteProtocol(); };
        }
    }
    // The remaining lines go in before the summary, so the summary comes last.
    AddResultLines();
    if (m_runner)
        TextResults->appendPlainText(QStringLiteral("\n") + m_runner->procedure().summary());
    Refresh();
}

void TFormCalibrateAll::Refresh()
{
    const bool running = m_runner && m_runner->Running();
    ShowBench();
    ButtonStart->setEnabled(!running);
    ButtonPause->setEnabled(running);
    ButtonCancel->setEnabled(running);
    ButtonPause->setText(running && m_runner->Paused() ? QStringLiteral("Возобновить") : QStringLiteral("Пауза"));
    // What is being calibrated does not change under the procedure.
    CheckPair12->parentWidget()->setEnabled(!running);
    SpinReadings->setEnabled(!running);
    for (QWidget *w : std::initializer_list<QWidget *>{CheckVerify, EditVerifyPoints, ComboRule})
        w->setEnabled(!running);

    const QString prompt = m_runner ? m_runner->Prompt() : QString();
    const QString warning = m_runner ? m_runner->SafetyWarning() : QString();
    // A safety warning outranks the prompt; marked bad, it stays shown after the run ends.
    LabelPrompt->setText(!warning.isEmpty() ? warning
                         : !prompt.isEmpty() ? prompt
                         : running           ? QStringLiteral("Подключение не меняется.")
                                             : QString());
    MarkGood(LabelPrompt, warning.isEmpty());
    // Continue is enabled only while the runner waits on a prompt.
    ButtonContinue->setEnabled(!prompt.isEmpty());
    if (!prompt.isEmpty() && prompt != m_lastPrompt)
        seams::beep();  // the operator is wanted at the bench
    m_lastPrompt = prompt;

    if (!m_runner) {
        ProgressBar->setValue(0);
        LabelStep->setText(QStringLiteral("Отметьте, что калибровать, и нажмите «Начать»."));
        LabelRemaining->clear();
        return;
    }
    const Progress p = m_runner->procedure().progress(0);
    // Fraction 0.4567 gives 456.7 + 0.5, truncated to 457 per mille.
    ProgressBar->setValue(int(p.fraction * 1000 + 0.5));
    LabelStep->setText(m_runner->StepText());
    // A negative remainingMs means no estimate yet.
    LabelRemaining->setText(!running             ? QString()
                            : p.remainingMs >= 0 ? QStringLiteral("Осталось около %1 (без времени на подключение).")
                                                       .arg(DurationText(p.remainingMs))
                                                 : QStringLiteral("Оставшееся время оценивается по первым точкам."));
    AddResultLines();
}

void TFormCalibrateAll::closeEvent(QCloseEvent *event)
{
    // A procedure does not go on behind a closed window.
    if (m_runner && m_runner->Running())
        m_runner->Cancel();
    // Stopped here; showEvent starts it again.
    m_refresh.stop();
    QWidget::closeEvent(event);
}
