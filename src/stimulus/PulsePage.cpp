// Page "БФИ": pulse frequency, amplitude and pair time, kept as numbers for
// the send phase. An entry beyond what its packet field carries is clamped,
// and the edit then shows the value that will be sent.

#include <QLineEdit>

#include "shell/NumberFormat.h"
#include "shell/TUFormMain.h"
#include "stimulus/EditCommit.h"
#include "stimulus/PulseLimits.h"

namespace {

// Writes the number kept after a clamp back into the edit, in its unit.
void ShowKept(QObject *sender, long double kept)
{
    if (auto *edit = qobject_cast<QLineEdit *>(sender))
        ShowEditText(edit, FormatGeneral15(kept, LocaleDecimalSeparator()));
}

} // namespace

void TFormMain::EditFreqExit(QObject *Sender)
{
    const std::optional<long double> v = TypedNumber(Sender);
    if (!v)
        return;
    Frq = ClampPulseFrequency(*v);
    if (Frq != *v)
        ShowKept(Sender, Frq);
}

void TFormMain::EditAmplExit(QObject *Sender)
{
    const std::optional<long double> v = TypedNumber(Sender);
    if (!v)
        return;
    // Millivolts typed, tenths of a millivolt kept.
    const long double entered = *v * 10;
    FreqAmpl = ClampPulseAmplitude(entered);
    if (FreqAmpl != entered)
        ShowKept(Sender, FreqAmpl / 10);
}

void TFormMain::EditDblExit(QObject *Sender)
{
    const std::optional<long double> v = TypedNumber(Sender);
    if (!v)
        return;
    FreqDbl = ClampPairTime(*v);
    if (FreqDbl != *v)
        ShowKept(Sender, FreqDbl);
}
