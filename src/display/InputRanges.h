#pragma once
// The input ranges of channels 11, 12, 15 and 16 on page "БАВ": what a
// range choice writes at once beside the channel's indicator. The range
// multipliers K follow only with the next exchange made on that page.

#include <QString>
#include <optional>

// The unit label caption and the indicator's zero placeholder of a range.
struct RangeTexts {
    QString unit;
    QString placeholder;
};

// Channels 11 and 12: item 0 ("±10 В") gives "В" and "0.00", item 1
// ("±100 мВ") "мВ" and "0.0"; any other item nothing.
std::optional<RangeTexts> VoltageRangeTexts(int item);

// Channels 15 and 16: item 0 ("±1 мA") gives "мА" and "0.000", items 1 to 3
// (100, 10 and 1 мкA) "мкА" with "0.0", "0.00" and "0.000"; any other item
// nothing.
std::optional<RangeTexts> CurrentRangeTexts(int item);
