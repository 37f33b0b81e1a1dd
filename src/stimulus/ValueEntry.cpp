// The generators' values and codes on the main window: the refresh of all
// three codes (DrawVal), the value edits, the code edits and Enter in any
// edit of the window.

#include <QLineEdit>

#include "controls/TRadioGroup.h"
#include "base/HexCode.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"
#include "stimulus/EditCommit.h"
#include "stimulus/GeneratorScales.h"
#include "stimulus/ValueCoding.h"

coding::Scale Pair12Scale(const TFormMain &f)
{
    return coding::VoltageScale(f.RadioGroupCh12->ItemIndex(), f.RadioGroupURange2->ItemIndex(),
                                f.RadioGroupURange1->ItemIndex());
}

coding::Scale Pair34Scale(const TFormMain &f)
{
    return coding::VoltageScale(f.RadioGroupCh34->ItemIndex(), f.RadioGroupURange4->ItemIndex(),
                                f.RadioGroupURange3->ItemIndex());
}

coding::Scale CurrentScale(const TFormMain &f)
{
    return coding::CurrentScale(f.RadioGroupRangeTok->ItemIndex());
}

namespace {

// The code in the code edit that raised the event; nullopt when it is none.
std::optional<std::int16_t> TypedCode(QObject *sender)
{
    auto *edit = qobject_cast<QLineEdit *>(sender);
    return edit ? ParseHexCode(edit->text()) : std::nullopt;
}

// value ÷ unit factor in the form FloatToStr4 writes for a computed value.
QString ValueText(long double value, double unitFactor)
{
    return FloatToStr4(double(value / unitFactor), LocaleDecimalSeparator());
}

} // namespace

void TFormMain::DrawVal()
{
    // Pair 1/2, pair 3/4, then the current; the value edits keep their text.
    const coding::Scale s12 = Pair12Scale(*this);
    RazmU12 = s12.unitFactor;
    LabelRazmU12->setText(s12.unitLabel);
    CodU1 = coding::ForwardCode(U1, s12, UM01, UK1);
    EditU1->setText(HexCode4(CodU1));

    const coding::Scale s34 = Pair34Scale(*this);
    RazmU34 = s34.unitFactor;
    LabelRazmU34->setText(s34.unitLabel);
    CodU2 = coding::ForwardCode(U2, s34, UM02, UK2);
    EditU2->setText(HexCode4(CodU2));

    // "Отключить все" has no full scale: its code stays 0.
    const coding::Scale sI = CurrentScale(*this);
    RazmCurr = sI.unitFactor;
    LabelRazmCurr->setText(sI.unitLabel);
    CodTok1 = coding::ForwardCode(Tok1, sI, CurrM0, CurrK);
    EditTok->setText(HexCode4(CodTok1));
}

// ---- value entry: number × unit factor, then the refresh -------------------

void TFormMain::EditVal1Exit(QObject *Sender)
{
    const std::optional<long double> v = TypedNumber(Sender);
    if (!v)
        return;   // not a number: everything stays, the edit keeps the text
    U1 = *v * RazmU12;
    DrawVal();
}

void TFormMain::EditVal2Exit(QObject *Sender)
{
    const std::optional<long double> v = TypedNumber(Sender);
    if (!v)
        return;
    U2 = *v * RazmU34;
    DrawVal();
}

void TFormMain::EditValCurrExit(QObject *Sender)
{
    const std::optional<long double> v = TypedNumber(Sender);
    if (!v)
        return;
    Tok1 = *v * RazmCurr;
    DrawVal();
}

// ---- code entry: the code is stored first, then the value it stands for is
// shown; the stored value follows only when the value edit is committed ----

void TFormMain::EditU1Exit(QObject *Sender)
{
    const std::optional<std::int16_t> code = TypedCode(Sender);
    if (!code)
        return;
    CodU1 = *code;
    // Pair 1/2 shows x unrounded, unlike the other two outputs.
    const long double value = coding::ReverseValue(CodU1, Pair12Scale(*this), UM01, UK1, false);
    ShowEditText(EditVal1, ValueText(value, RazmU12));
}

void TFormMain::EditU2Exit(QObject *Sender)
{
    const std::optional<std::int16_t> code = TypedCode(Sender);
    if (!code)
        return;
    CodU2 = *code;
    const long double value = coding::ReverseValue(CodU2, Pair34Scale(*this), UM02, UK2, true);
    ShowEditText(EditVal2, ValueText(value, RazmU34));
}

void TFormMain::EditTokExit(QObject *Sender)
{
    const std::optional<std::int16_t> code = TypedCode(Sender);
    if (!code)
        return;
    const coding::Scale scale = CurrentScale(*this);
    if (!scale.defined) {
        // All ranges off: no code has a meaning, the code stays 0 and the
        // value edit keeps its text.
        CodTok1 = 0;
        EditTok->setText(HexCode4(CodTok1));
        return;
    }
    CodTok1 = *code;
    const long double value = coding::ReverseValue(CodTok1, scale, CurrM0, CurrK, true);
    ShowEditText(EditValCurr, ValueText(value, RazmCurr));
}

// ---- Enter commits the edit it is typed in, and goes no further ------------

void TFormMain::EditKeyPress(QObject *Sender, QChar &Key)
{
    if (Key != QChar(13))
        return;
    // Swallowed first, so that an error box of the commit cannot let it through.
    Key = QChar();
    RunExitHandler(*this, Sender);
}
