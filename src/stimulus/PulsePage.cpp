// Page "БФИ": pulse frequency, amplitude and pair time, kept as numbers for
// the send phase. Each entry is kept as its packet field carries it, and the
// edit then shows that value.

#include <QLineEdit>

#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"
#include "stimulus/EditCommit.h"
#include "stimulus/PulseLimits.h"

namespace {

// Shows the value kept, in the edit's unit; a text that already reads so
// (the operator's own "1000") is left with its caret.
void ShowKept(QObject *sender, long double kept)
{
    auto *edit = qobject_cast<QLineEdit *>(sender);
    const QString text = FormatGeneral15(kept, LocaleDecimalSeparator());
    if (edit && edit->text() != text)
        ShowEditText(edit, text);
}

} // namespace

void TFormMain::EditFreqExit(QObject *Sender)
{
    const std::optional<long double> v = TypedNumber(Sender);
    if (!v)
        return;
    Frq = CarriedPulseFrequency(*v);
    ShowKept(Sender, Frq);
}

void TFormMain::EditAmplExit(QObject *Sender)
{
    const std::optional<long double> v = TypedNumber(Sender);
    if (!v)
        return;
    // Millivolts typed, tenths of a millivolt kept.
    FreqAmpl = CarriedPulseAmplitude(*v * 10);
    ShowKept(Sender, FreqAmpl / 10);
}

void TFormMain::EditDblExit(QObject *Sender)
{
    const std::optional<long double> v = TypedNumber(Sender);
    if (!v)
        return;
    FreqDbl = CarriedPairTime(*v);
    ShowKept(Sender, FreqDbl);
}
