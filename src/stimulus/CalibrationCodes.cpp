// The generators' offset (М0) and gain (К) code fields: four hexadecimal
// digits each, committed on leaving, on Enter and by their spin buttons, and
// taking effect at once in all three generator codes.

#include <QLineEdit>

#include "controls/TSpinButton.h"
#include "base/HexCode.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

namespace {

// The state field behind a calibration code edit; nullptr for any other.
std::int16_t *CodeFieldOf(TFormMain &f, const QObject *edit)
{
    if (edit == f.EditM01)
        return &f.UM01;
    if (edit == f.EditM02)
        return &f.UM02;
    if (edit == f.EditK1)
        return &f.UK1;
    if (edit == f.EditK2)
        return &f.UK2;
    if (edit == f.EditCurrM0)
        return &f.CurrM0;
    if (edit == f.EditCurrK)
        return &f.CurrK;
    return nullptr;
}

// One step of the code in the spin button's edit, then its commit.
void StepCode(TFormMain &f, QObject *spinButton, int delta)
{
    auto *spin = qobject_cast<TSpinButton *>(spinButton);
    auto *edit = spin ? qobject_cast<QLineEdit *>(spin->FocusControl()) : nullptr;
    if (!edit)
        return;
    const std::optional<QString> stepped = SteppedHexCode(edit->text(), delta);
    if (!stepped)
        throw EZltError(InvalidHexCodeText(edit->text()));
    edit->setText(*stepped);
    f.EditExit(edit);
}

} // namespace

void TFormMain::EditEnter(QObject *Sender)
{
    if (auto *edit = qobject_cast<QLineEdit *>(Sender))
        TmpS = edit->text();
}

void TFormMain::EditExit(QObject *Sender)
{
    auto *edit = qobject_cast<QLineEdit *>(Sender);
    std::int16_t *const field = CodeFieldOf(*this, Sender);
    if (!edit || !field)
        throw EZltError(QStringLiteral("Неизвестный контрол сказал ехит"));
    const std::optional<std::int16_t> code = ParseHexCode(edit->text());
    if (!code) {
        edit->setText(TmpS);   // not a code: the text it had on entry comes back
        return;
    }
    *field = *code;
    // The stored values are taken afresh from the value edits, enabled or
    // not, so every generator code is recomputed with the new calibration.
    EditVal1Exit(EditVal1);
    EditVal2Exit(EditVal2);
    EditValCurrExit(EditValCurr);
    DrawVal();
}

void TFormMain::SpinButtonUpClick(QObject *Sender)
{
    StepCode(*this, Sender, +1);
}

void TFormMain::SpinButtonDownClick(QObject *Sender)
{
    StepCode(*this, Sender, -1);
}
