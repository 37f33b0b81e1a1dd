#pragma once
// What the two assistant windows share about the bench: the count of meter
// readings the operator sets, where the meter is, and their "Автоматически":
// a one-item procedure on the bench as the operator has wired it.

#include <QString>

#include "procedure/BenchReadings.h"
#include "procedure/ProcedureRunner.h"

class QLineEdit;
class QObject;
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

} // namespace calib
