// Page "БАВ": a range choice of channels 11, 12, 15 or 16 writes its unit
// and zero placeholder beside the indicator at once.

#include "controls/TRadioGroup.h"
#include "display/InputRanges.h"
#include "mainform/TUFormMain.h"

namespace {

void ShowRange(const std::optional<RangeTexts> &texts, QLabel *unit, QLabel *indicator)
{
    if (!texts)
        return;   // no item chosen: nothing changes
    unit->setText(texts->unit);
    indicator->setText(texts->placeholder);
}

} // namespace

void TFormMain::RadioGroupChannel11Click(QObject *)
{
    ShowRange(VoltageRangeTexts(RadioGroupChannel11->ItemIndex()), Label11, StaticText11);
}

void TFormMain::RadioGroupChannel12Click(QObject *)
{
    ShowRange(VoltageRangeTexts(RadioGroupChannel12->ItemIndex()), Label12, StaticText12);
}

void TFormMain::RadioGroupChannel15Click(QObject *)
{
    ShowRange(CurrentRangeTexts(RadioGroupChannel15->ItemIndex()), Label15, StaticText15);
}

void TFormMain::RadioGroupChannel16Click(QObject *)
{
    ShowRange(CurrentRangeTexts(RadioGroupChannel16->ItemIndex()), Label16, StaticText16);
}
