/*
 * Maps a range group's item index to its unit caption and zero placeholder, voltage items for
 * channels 11 and 12, current items for 15 and 16; an unknown item such as -1 gives std::nullopt.
 */
#include "display/InputRanges.h"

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
