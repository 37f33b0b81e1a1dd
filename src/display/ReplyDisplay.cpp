// An accepted reply on the main window: the 16 indicators, the 8 lamps and
// the discrete-input byte on page "БДС".

#include "controls/TLampPanel.h"
#include "controls/VclLook.h"
#include "controls/TStaticText.h"
#include "controls/Tag.h"
#include "controls/TRadioGroup.h"
#include "display/ReplyConversion.h"
#include "display/ReplyDisplay.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

// Takes the range state from the widgets at call time; the millivolt choice of channels 11 and 12
// comes from their unit caption, the one a range click wrote.
ChannelRanges ChannelRangesOf(const TFormMain &f)
{
    ChannelRanges ranges;
    ranges.label11MilliVolt = IsMilliVoltCaption(f.Label11->text());
    ranges.label12MilliVolt = IsMilliVoltCaption(f.Label12->text());
    ranges.channel15Item = f.RadioGroupChannel15->ItemIndex();
    ranges.channel16Item = f.RadioGroupChannel16->ItemIndex();
    // Only entries 1..4 of the global K are copied; entry 0 keeps its default of 0.
    for (int i = 1; i <= 4; ++i)
        ranges.K[i] = K[i];
    return ranges;
}

void TFormMain::ShowReply(const TRcvPak &Reply)
{
    // Read once per reply, so all 16 channels use the same ranges.
    const ChannelRanges ranges = ChannelRangesOf(*this);

    const QChar separator = LocaleDecimalSeparator();
    QLabel *const indicators[16] = {StaticText1,  StaticText2,  StaticText3,  StaticText4,
                                    StaticText5,  StaticText6,  StaticText7,  StaticText8,
                                    StaticText9,  StaticText10, StaticText11, StaticText12,
                                    StaticText13, StaticText14, StaticText15, StaticText16};
    // Reply.Data is indexed by channel, ArrM0 and ArrK by channel - 1: channel 1 uses Data[1] with
    // ArrM0[0] and ArrK[0].
    for (int ch = 1; ch <= 16; ++ch) {
        const ShownReading shown = ChannelShown(ch, Reply.Data[ch], ArrM0[ch - 1], ArrK[ch - 1], ranges);
        indicators[ch - 1]->setText(ShownText(shown, separator));
    }

    // Each lamp follows the bit named by its Tag: Rele 0x08 lights only Tag 3.
    for (TLampPanel *lamp : GroupBoxDCh->findChildren<TLampPanel *>())
        lamp->SetColor(LampOn(Reply.Rele, Tag(lamp)) ? vcl::clRed : vcl::clMaroon);
    // Two upper-case hex digits: 0x0A shows as "0A".
    Label61->setText(ReleHex(Reply.Rele));
}
