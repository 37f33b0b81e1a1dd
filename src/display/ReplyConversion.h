#pragma once
// Turning the analog block's reply into the texts of the 16 channel
// indicators and the states of the 8 discrete-input lamps. Pure functions:
// the receive handler reads the range captions/groups and K, calls these and
// writes the results into StaticText1..16, PanelCh1..8 and Label61.

#include <QChar>
#include <QString>
#include <array>
#include <cstdint>

// Calibrated reading of one channel:
//   (1 + k / 32768) * (data + m0) * 0.0003125
// data + m0 is summed in 32-bit integers (32767 + 1 is 32768, no wrap), the
// rest in long double, left to right. 0.0003125 = 10.24 / 32768 volts per code.
long double CalibratedReading(std::int16_t data, std::int16_t m0, std::int16_t k);

// Volts of one code before the channel factor: 10.24 / 32768.
inline constexpr long double CodeVolts = 0.0003125L;

// The same reading for a code that need not be whole (the mean of several
// replies): (1 + k / 32768) * (code + m0) * 0.0003125.
long double CalibratedReadingAt(long double code, std::int16_t m0, std::int16_t k);

// v in fixed-point notation: at least one digit before the separator and
// exactly `decimals` (>= 0) after it, rounded. v is first taken to 18
// significant digits and a tie at that level goes away from zero, so 0.0525
// with 3 decimals is "0.053" however the binary value happens to lie.
// A value that rounds to zero shows no minus sign ("0.000", not "-0.000").
// Infinities and NaN give "INF", "-INF", "NAN".
QString FormatFixed(long double v, int decimals, QChar decimalSeparator);
// The decimals that show one step of resolution (a code of the quantity):
// 0.00066 -> 4, 0.01 -> 2, 3 -> 0; at most 9.
int DecimalsFor(long double resolution);
// v in fixed decimals at that resolution, as an operator reads a value:
// 6E-6 at a resolution of 0.00066 is "0,0000", never "6E-6"; no "-0".
QString FixedAtResolution(long double v, long double resolution, QChar decimalSeparator);

// What the display needs of the range settings of channels 11, 12, 15, 16.
struct ChannelRanges {
    bool label11MilliVolt = false;   // caption of Label11 is exactly "мВ"
    bool label12MilliVolt = false;   // caption of Label12 is exactly "мВ"
    int channel15Item = 0;           // item of RadioGroupChannel15, 0..3
    int channel16Item = 0;           // item of RadioGroupChannel16, 0..3
    // Range multipliers, entries 1..4 as the global K (entry 0 unused).
    std::array<long double, 5> K{0.0L, 1.0L, 1.0L, 1.0L, 1.0L};
    bool operator==(const ChannelRanges &) const = default;
};

// True for the millivolt unit caption of channels 11 and 12 ("мВ" exactly).
bool IsMilliVoltCaption(const QString &caption);

// The value shown for channel 1..16 from its calibrated reading c, by the
// channel's factor (1, 2: *21; 3, 4: *5.008; 5..10: *2.111; 11, 12: *K or
// *K/0.001 in mV; 13: *(-1); 14: *(-1)/10; 15, 16: *0.0001*K/0.001 in mA
// (item 0) or /0.000001 in uA (items 1..3)). Other channels: c unchanged.
long double ChannelValue(int channel, long double c, const ChannelRanges &r);

// The unit of a channel's shown value: its caption beside the indicator and
// the base units (volts, amperes) of one shown unit.
struct ChannelUnit {
    QString label;              // "В", "мВ", "мА", "мкА"
    long double base = 1.0L;    // 1, 0.001, 0.001, 0.000001
    bool current = false;       // amperes (channels 13..16), else volts
};
// Channels 1..10 "В"; 11, 12 "В" or "мВ" by their unit caption; 13, 14
// "мА"; 15, 16 "мА" on item 0 and "мкА" on items 1..3.
ChannelUnit ChannelUnitOf(int channel, const ChannelRanges &r);

// Decimals of the channel's fixed format ("0.000" is 3); -1 for a channel
// outside 1..16.
int ChannelDecimals(int channel, const ChannelRanges &r);

// The indicator text of channel 1..16: FormatFixed(ChannelValue, ChannelDecimals).
// Empty for a channel outside 1..16.
QString ChannelText(int channel, long double c, const ChannelRanges &r, QChar decimalSeparator);

// What a channel's indicator shows for one reply's code: the value in the
// indicator's unit and sign, the decimals of its format and the unit's
// caption. FormatFixed(value, decimals, separator) is the indicator's text.
struct ShownReading {
    long double value = 0.0L;
    int decimals = 0;
    QString unit;
};
// Channel 1..16 with its offset and gain codes and the ranges in force.
ShownReading ChannelShown(int channel, std::int16_t data, std::int16_t m0, std::int16_t k, const ChannelRanges &r);
// The indicator's text of a reading.
QString ShownText(const ShownReading &shown, QChar decimalSeparator);

// The reply's discrete-input byte for Label61: two upper-case hex digits.
QString ReleHex(std::uint8_t rele);

// Whether the lamp with the given Tag (0..7) is lit (red) for the reply's
// Rele byte: bit Tag set. Tags outside 0..7 are never lit.
bool LampOn(std::uint8_t rele, int tag);
