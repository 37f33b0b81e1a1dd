#include "display/ReplyConversion.h"

#include <QByteArray>

#include <cmath>

#include "display/InputRanges.h"
#include "base/NumberFormat.h"

long double CalibratedReading(std::int16_t data, std::int16_t m0, std::int16_t k)
{
    // 32-bit sum: a code at the end of the range plus an offset must not wrap.
    const std::int32_t sum = std::int32_t(data) + std::int32_t(m0);
    return CalibratedReadingAt(static_cast<long double>(sum), 0, k);
}

long double CalibratedReadingAt(long double code, std::int16_t m0, std::int16_t k)
{
    // Whole codes sum exactly in long double, as they do in 32 bits.
    return (1.0L + static_cast<long double>(k) / 32768.0L) * (code + static_cast<long double>(m0)) * CodeVolts;
}

int DecimalsFor(long double resolution)
{
    if (!(resolution > 0) || !std::isfinite(resolution))
        return 4;
    // A hair under a power of ten still takes that power's decimals.
    return std::clamp(int(std::ceil(-std::log10(resolution) - 1e-9L)), 0, 9);
}

QString FixedAtResolution(long double v, long double resolution, QChar decimalSeparator)
{
    QString text = FormatFixed(v, DecimalsFor(resolution), decimalSeparator);
    if (text.startsWith(u'-') && text.count(u'0') == text.size() - 2)  // "-0,0000"
        text.remove(0, 1);
    return text;
}

QString FormatFixed(long double v, int decimals, QChar decimalSeparator)
{
    if (!std::isfinite(v))
        return NonFiniteText(v);
    if (decimals < 0)
        decimals = 0;

    // 18 significant digits first, then a decimal rounding with ties away
    // from zero: the operator sees 0.0525 round up, not whatever side of it
    // the binary value fell on.
    const DecimalDigits d = ToDecimalDigits(v, 18);
    const bool negative = d.negative;
    const QByteArray &digits = d.digits;   // v = d0.d1...d17 * 10^exp10
    const int exp10 = d.exp10;

    // n = |v| * 10^decimals as a decimal integer string.
    const qsizetype keep = qsizetype(exp10) + 1 + decimals;
    QByteArray n;
    bool roundUp = false;
    if (v == 0.0L || keep < 0) {
        n = "0";
    } else if (keep >= digits.size()) {
        n = digits + QByteArray(keep - digits.size(), '0');
    } else {
        n = digits.left(keep);
        roundUp = digits.at(keep) >= '5';
    }
    if (roundUp) {
        qsizetype i = n.size() - 1;
        while (i >= 0 && n[i] == '9')
            n[i--] = '0';
        if (i >= 0)
            n[i] = char(n[i] + 1);
        else
            n.prepend('1');
    }
    if (n.isEmpty())
        n = "0";   // every digit fell below the last decimal place
    // Leading zeros out, then back to at least decimals + 1 digits.
    qsizetype lead = 0;
    while (lead < n.size() - 1 && n[lead] == '0')
        ++lead;
    n.remove(0, lead);
    const bool isZero = n == "0";
    if (n.size() < decimals + 1)
        n.prepend(QByteArray(decimals + 1 - n.size(), '0'));

    QString out;
    out.reserve(n.size() + 2);
    if (negative && !isZero)
        out.append(u'-');
    out.append(QLatin1String(n.constData(), n.size() - decimals));
    if (decimals > 0) {
        out.append(decimalSeparator);
        out.append(QLatin1String(n.constData() + n.size() - decimals, decimals));
    }
    return out;
}

bool IsMilliVoltCaption(const QString &caption)
{
    return caption == VoltageRangeTexts(1)->unit;   // the "±100 мВ" range
}

namespace {

// Channels 15 and 16: item 0 is the milliampere range, items 1..3 microamperes.
long double currentValue(long double c, int item, long double k)
{
    return item == 0 ? c * 0.0001L * k / 0.001L : c * 0.0001L * k / 0.000001L;
}

int currentDecimals(int item)
{
    switch (item) {
    case 1: return 3;
    case 2: return 4;
    default: return 5;   // item 0 (mA) and item 3 (the 1 uA range)
    }
}

} // namespace

long double ChannelValue(int channel, long double c, const ChannelRanges &r)
{
    switch (channel) {
    case 1:
    case 2: return c * 21.0L;
    case 3:
    case 4: return c * 5.008L;
    case 5: case 6: case 7: case 8: case 9:
    case 10: return c * 2.111L;
    case 11: return r.label11MilliVolt ? c * r.K[1] / 0.001L : c * r.K[1];
    case 12: return r.label12MilliVolt ? c * r.K[2] / 0.001L : c * r.K[2];
    case 13: return c * (-1.0L);
    case 14: return c * (-1.0L) / 10.0L;
    case 15: return currentValue(c, r.channel15Item, r.K[3]);
    case 16: return currentValue(c, r.channel16Item, r.K[4]);
    default: return c;
    }
}

ChannelUnit ChannelUnitOf(int channel, const ChannelRanges &r)
{
    const ChannelUnit volt{QStringLiteral("В"), 1.0L, false};
    const ChannelUnit milliVolt{QStringLiteral("мВ"), 0.001L, false};
    const ChannelUnit milliAmp{QStringLiteral("мА"), 0.001L, true};
    const ChannelUnit microAmp{QStringLiteral("мкА"), 0.000001L, true};
    switch (channel) {
    case 11: return r.label11MilliVolt ? milliVolt : volt;
    case 12: return r.label12MilliVolt ? milliVolt : volt;
    case 13:
    case 14: return milliAmp;
    case 15: return r.channel15Item == 0 ? milliAmp : microAmp;
    case 16: return r.channel16Item == 0 ? milliAmp : microAmp;
    default: return volt;
    }
}

int ChannelDecimals(int channel, const ChannelRanges &r)
{
    switch (channel) {
    case 1:
    case 2: return 3;
    case 11: return r.label11MilliVolt ? 3 : 4;
    case 12: return r.label12MilliVolt ? 3 : 4;
    case 15: return currentDecimals(r.channel15Item);
    case 16: return currentDecimals(r.channel16Item);
    default: return channel >= 3 && channel <= 14 ? 4 : -1;
    }
}

QString ChannelText(int channel, long double c, const ChannelRanges &r, QChar decimalSeparator)
{
    const int decimals = ChannelDecimals(channel, r);
    if (decimals < 0)
        return QString();
    return FormatFixed(ChannelValue(channel, c, r), decimals, decimalSeparator);
}

ShownReading ChannelShown(int channel, std::int16_t data, std::int16_t m0, std::int16_t k, const ChannelRanges &r)
{
    const long double c = CalibratedReading(data, m0, k);
    return {ChannelValue(channel, c, r), ChannelDecimals(channel, r), ChannelUnitOf(channel, r).label};
}

QString ShownText(const ShownReading &shown, QChar decimalSeparator)
{
    if (shown.decimals < 0)
        return QString();
    return FormatFixed(shown.value, shown.decimals, decimalSeparator);
}

QString ReleHex(std::uint8_t rele)
{
    return HexUpper(rele, 2);
}

bool LampOn(std::uint8_t rele, int tag)
{
    return tag >= 0 && tag <= 7 && (rele >> tag) & 1u;
}
