/*
 * Supports an assistant window's "Автоматически" button: a helper counts meter readings, another
 * describes the bench meter, and the AssistantAuto class runs a one-item calibration procedure.
 * Toggle starts the run through StartAssistantRun, which refuses while another runner under the
 * main form is running or when the bench cannot serve the item. The runner is a child of the
 * window and is held in a QPointer, which becomes null if the runner is destroyed. The runner's
 * signals come back as changed. When a run finishes, the newest record entry whose codes are in
 * force is reported through recorded. The window fills its label through Show, which uses
 * AssistantRunText, and asks MayClose from its close event.
 */
#include "calibration/AssistantBench.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "adjustment/AssistantLook.h"
#include "adjustment/AssistantRecord.h"
#include "base/Seams.h"
#include "base/HexCode.h"
#include "mainform/TUFormMain.h"

namespace calib {

int ReadingsFromEdit(QLineEdit *edit, int inForce)
{
    long double v = 0;
    // Only a whole number within the meter range replaces inForce; a failed read, a fraction or a
    // value out of range keeps it.
    if (ReadNumber(edit, v) && v == std::floor(v) && v >= MinMeterReadings && v <= MaxMeterReadings)
        inForce = int(v);
    // The edit is rewritten in every case, so it always shows the count in use.
    edit->setText(QString::number(inForce));
    return inForce;
}

QString BenchMeterText(bool *ok)
{
    QString why;
    const auto bench = ConfiguredBench(&why);
    // ok is set before either return, so it reports whether a bench is configured even when the
    // caller only wants the text.
    if (ok)
        *ok = bench.has_value();
    if (!bench)
        return why;
    return QStringLiteral("Мультиметр стенда: %1 («%2»).").arg(bench->meter.where(), bench->meterProfile.name);
}

ProcedureRunner *StartAssistantRun(TFormMain &form, QObject *owner, const ProcedureItem &item,
                                   ProcedureOptions options, QString &refusal)
{
    // One procedure at a time drives the pages and the bench.
    for (const ProcedureRunner *r : form.findChildren<ProcedureRunner *>()) {
        // findChildren searches recursively, so a run started from either assistant window blocks
        // a new one.
        if (r->Running()) {
            refusal = QStringLiteral("Уже идёт калибровка по приборам стенда: дождитесь её конца.");
            return nullptr;
        }
    }
    // When no bench is configured, ConfiguredBench writes its reason into refusal.
    const auto bench = ConfiguredBench(&refusal);
    if (!bench)
        return nullptr;
    // Only a channel item needs the source checks below; other targets go straight to the start.
    if (item.target == Target::Channel) {
        if (!bench->source) {
            refusal = QStringLiteral("В «Приборах стенда» нет источника: вход канала в каждой точке задаёт "
                                     "оператор, поэтому точки измеряются кнопками «Измерить».");
            return nullptr;
        }
        if (bench->sourceProfile.unipolar) {
            refusal = QStringLiteral("Источник «%1» однополярный: отрицательная точка канала снимается с "
                                     "переменой проводов, которую ведёт «Калибровать всё» — калибруйте канал там.")
                          .arg(bench->sourceProfile.name);
            return nullptr;
        }
        refusal = ProcedureRunner::StartRefusal(form);
        if (!refusal.isEmpty())
            return nullptr;
    }
    // options is a copy, so clearing promptWiring does not change the caller's options.
    options.promptWiring = false;
    // The runner is parented to owner, so it is deleted with the window.
    auto *runner = new ProcedureRunner(form, {item}, options, *bench, owner);
    runner->Start();
    return runner;
}

void GrowToFit(QWidget *window)
{
    // Once the texts of this event are all in and the layout has taken them.
    QTimer::singleShot(0, window, [window] {
        // Activating the layout now makes sizeHint reflect the texts just set.
        if (QLayout *l = window->layout())
            l->activate();
        QSize want = window->sizeHint();
        // For wrapped text, the height is taken at the width the window will have, the larger of
        // its current width and the width it wants.
        if (window->hasHeightForWidth())
            want.setHeight(std::max(want.height(), window->heightForWidth(std::max(window->width(), want.width()))));
        const QSize now = window->size();
        // The window grows only when it is short in some dimension, and expandedTo never shrinks
        // it: now 400x300 and want 350x360 give 400x360.
        if (now.width() < want.width() || now.height() < want.height())
            window->resize(now.expandedTo(want));
    });
}

QString AssistantRunText(const ProcedureRunner &runner)
{
    const Procedure &p = runner.procedure();
    // A safety warning is shown instead of both the step and the result.
    if (!runner.SafetyWarning().isEmpty())
        return runner.SafetyWarning();
    if (runner.Running() || p.results().isEmpty())
        return runner.StepText();
    const ItemResult &r = p.results().first();
    QString codes;
    // The codes text appears only when the item applied new codes.
    if (r.after)
        codes = QStringLiteral(" М0 %1 → %2, К %3 → %4; записано в протокол.")
                    .arg(HexCode4(r.context.before.m0), HexCode4(r.after->m0), HexCode4(r.context.before.k),
                         HexCode4(r.after->k));
    switch (r.status) {
    case ItemResult::Status::Passed:
        return QStringLiteral("Автоматически: годен, проверка в допуске (ошибка %1 %3 при допуске %2 %3).%4")
            .arg(ItemValueText(p.plan().first(), r.context, r.entry.check->error),
                 ItemValueText(p.plan().first(), r.context, r.entry.check->tolerance), r.context.unit, codes);
    case ItemResult::Status::Failed:
        return QStringLiteral("Автоматически: не годен — %1.%2").arg(r.reason, codes);
    case ItemResult::Status::Skipped:
        return QStringLiteral("Автоматически: пропущен — %1.").arg(r.reason);
    default:
        // Any other status lands here; the procedure's stop reason, when set, is shown instead of
        // the item's reason.
        return QStringLiteral("Автоматически: не выполнено — %1. Коды остались прежними.")
            .arg(p.stopReason().isEmpty() ? r.reason : p.stopReason());
    }
}

AssistantAuto::AssistantAuto(TFormMain &form, QWidget *window, QPushButton *button, QLabel *label, Target target,
                             int channel)
    : QObject(window), m_form(form), m_window(window), m_button(button), m_label(label), m_target(target),
      m_channel(target == Target::Channel ? channel : 0)
{
    // The button holds either of its captions without the layout moving.
    button->setText(QStringLiteral("Остановить"));
    // The widths of both captions are measured so that the minimum width fits the wider one.
    const int stopWidth = button->sizeHint().width();
    button->setText(QStringLiteral("Автоматически"));
    button->setMinimumWidth(std::max(stopWidth, button->sizeHint().width()));
}

bool AssistantAuto::Running() const
{
    return m_runner && m_runner->Running();
}

void AssistantAuto::Toggle(const ProcedureItem &item, const ProcedureOptions &options)
{
    if (Running()) {
        // Cancel may finish later; the runner's finished signal then triggers the usual handling.
        m_runner->Cancel();
        return;
    }
    if (m_runner)
        m_runner->deleteLater();
    QString refusal;
    m_runner = StartAssistantRun(m_form, m_window, item, options, refusal);
    if (!m_runner) {
        Refuse(refusal);
        return;
    }
    // Both handlers run under ZLT_GUARD, so an exception is shown in an error box instead of
    // reaching Qt.
    connect(m_runner, &ProcedureRunner::changed, this, [this] { ZLT_GUARD(emit changed()); });
    connect(m_runner, &ProcedureRunner::finished, this, [this] {
        ZLT_GUARD({
            // The check of the codes the run applied belongs to its record entry.
            const RunRecord &record = RecordOf(m_form);
            for (int i = int(record.entries.size()) - 1; i >= 0; --i) {
                // Entries are searched from the newest backwards, and only the first match is
                // reported.
                const RecordEntry &e = record.entries[i];
                if (e.target == m_target && (m_target != Target::Channel || e.channel == m_channel)
                    && Codes{e.m0After, e.kAfter} == CodesInForce(m_form, m_target, m_channel)) {
                    emit recorded(i);
                    break;
                }
            }
            emit changed();
        });
    });
    // Emitting changed right away lets the window show the new run's first step.
    emit changed();
}

void AssistantAuto::Refuse(const QString &why)
{
    // A finished run's result gives way to the refusal.
    if (m_runner && !m_runner->Running()) {
        m_runner->deleteLater();
        m_runner = nullptr;
    }
    m_label->setText(why);
    MarkGood(m_label, false);
    GrowToFit(m_window);
}

void AssistantAuto::Show(const QString &hint)
{
    if (!m_runner) {
        m_label->setText(hint);
        MarkGood(m_label, true);
    } else {
        m_label->setText(AssistantRunText(*m_runner));
        const Procedure &p = m_runner->procedure();
        // The label is marked good only when there is no safety warning and the run is either
        // still going or its first result passed.
        MarkGood(m_label, m_runner->SafetyWarning().isEmpty()
                              && (m_runner->Running()
                                  || (!p.results().isEmpty()
                                      && p.results().first().status == ItemResult::Status::Passed)));
    }
    GrowToFit(m_window);
}

bool AssistantAuto::MayClose(QCloseEvent *event)
{
    if (Running()) {
        m_runner->Cancel();
        // If the cancel did not end the run at once, closing waits: the event is ignored and the
        // window closes again on finished. By then Running is false, so MayClose returns true.
        if (m_runner->Running()) {
            connect(m_runner, &ProcedureRunner::finished, m_window, &QWidget::close);
            event->ignore();
            return false;
        }
    }
    return true;
}

} // namespace calib
