#pragma once
// What the two assistant windows share about the bench: the count of meter
// readings the operator sets, where the meter is, and their "Автоматически":
// a one-item procedure on the bench as the operator has wired it.

#include <QObject>
#include <QPointer>
#include <QString>

#include "procedure/BenchReadings.h"
#include "procedure/ProcedureRunner.h"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TFormMain;

namespace calib {

// The count typed into edit when it is one (MinMeterReadings..
// MaxMeterReadings), else inForce; the edit shows what is in force.
int ReadingsFromEdit(QLineEdit *edit, int inForce);

// "Мультиметр стенда: 127.0.0.1:5025 («Мультиметр SCPI»)", or why there is none.
QString BenchMeterText(bool *ok = nullptr);

// Starts the one-item procedure for a window (the runner is owner's child);
// nullptr with the reason in refusal. A channel needs the bench's source:
// without it the operator sets the input at each point by hand.
ProcedureRunner *StartAssistantRun(TFormMain &form, QObject *owner, const ProcedureItem &item,
                                   ProcedureOptions options, QString &refusal);

// A window grows to what its layout wants when shown parts or wrapped
// texts need more room than it has; it never shrinks under the operator.
void GrowToFit(QWidget *window);

// The run as the window shows it: its step while it runs, its result after.
QString AssistantRunText(const ProcedureRunner &runner);

// A window's "Автоматически": its button (which reads "Остановить" while
// the run goes on, at one width for both), its label, and the run itself.
class AssistantAuto : public QObject {
    Q_OBJECT
public:
    // The window's target; channel only for a channel.
    AssistantAuto(TFormMain &form, QWidget *window, QPushButton *button, QLabel *label, Target target, int channel);

    ProcedureRunner *Runner() const { return m_runner; }
    bool Running() const;
    // The button: stops the run under way, or starts item with options.
    void Toggle(const ProcedureItem &item, const ProcedureOptions &options);
    // Says in the label why no run starts.
    void Refuse(const QString &why);
    // The label: hint before any run, the run's step or its result after.
    void Show(const QString &hint);
    // From the window's closeEvent: a run under way first puts the codes
    // from before back, and the window closes when it has; false till then.
    bool MayClose(QCloseEvent *event);

signals:
    // The run moved on or ended: the window redraws (and calls Show).
    void changed();
    // The run applied and recorded codes: their entry in the run's record.
    void recorded(int entry);

private:
    TFormMain &m_form;
    QWidget *m_window;
    QPushButton *m_button;
    QLabel *m_label;
    Target m_target;
    int m_channel;
    QPointer<ProcedureRunner> m_runner;
};

} // namespace calib
