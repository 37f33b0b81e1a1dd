// Page "БФТ": the current range, and the exponential mode's start and time
// constant (the send phase runs the mode itself).

#include "base/Seams.h"
#include "mainform/TUFormMain.h"
#include "stimulus/EditCommit.h"

void TFormMain::RadioGroupRangeTokClick(QObject *) { DrawVal(); }

void TFormMain::CheckBoxExpClick(QObject *)
{
    // Both ways: the running current restarts from the value set, and the
    // first step counts only from now.
    ExpCur = Tok1;
    ExpCurT = seams::tickCount();
}

void TFormMain::EditTExit(QObject *Sender)
{
    // Seconds as typed: zero or negative values are the operator's to choose.
    if (const std::optional<long double> v = TypedNumber(Sender))
        ExpT = *v;
}
