#include "display/InputRanges.h"

#include "controls/TRadioGroup.h"
#include "shell/TUFormMain.h"

std::optional<RangeTexts> VoltageRangeTexts(int item)
{
    switch (item) {
    case 0: return RangeTexts{QStringLiteral("В"), QStringLiteral("0.00")};
    case 1: return RangeTexts{QStringLiteral("мВ"), QStringLiteral("0.0")};
    default: return std::nullopt;
    }
}

std::optional<RangeTexts> CurrentRangeTexts(int item)
{
    switch (item) {
    case 0: return RangeTexts{QStringLiteral("мА"), QStringLiteral("0.000")};
    case 1: return RangeTexts{QStringLiteral("мкА"), QStringLiteral("0.0")};
    case 2: return RangeTexts{QStringLiteral("мкА"), QStringLiteral("0.00")};
    case 3: return RangeTexts{QStringLiteral("мкА"), QStringLiteral("0.000")};
    default: return std::nullopt;
    }
}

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
