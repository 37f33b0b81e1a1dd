// Reply conversion: any 33 bytes, calibration codes and range settings give
// each channel an indicator text that reads back as its value, rounded to the
// channel's decimals; the reply's bytes survive their record.

#include <QRegularExpression>

#include <cmath>

#include "FuzzSupport.h"
#include "display/ReplyConversion.h"
#include "link/WireRecords.h"
#include "base/NumberFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Inputs shorter than one reply record are skipped; the record comes from the front, and the
    // bytes after it drive the settings and codes.
    if (size < TRcvPak::Size)
        return 0;
    const TRcvPak reply = TRcvPak::fromBytes(data);
    // Turning the record back into bytes must give the input's first bytes unchanged.
    const auto again = reply.bytes();
    FUZZ_CHECK(std::equal(again.begin(), again.end(), data), "the reply's bytes changed");

    FuzzedDataProvider in(data + TRcvPak::Size, size - TRcvPak::Size);
    const QChar separator = fuzz::Separator(in);
    // The factors are picked by index, so r.K[1] and r.K[2] take only one of two values and r.K[3]
    // and r.K[4] one of four.
    static constexpr long double K1112[2] = {1.0L, 0.01L};
    static constexpr long double K1516[4] = {1.0L, 0.1L, 0.01L, 0.001L};
    ChannelRanges r;
    r.label11MilliVolt = in.ConsumeBool();
    r.label12MilliVolt = in.ConsumeBool();
    r.channel15Item = in.ConsumeIntegralInRange(0, 3);
    r.channel16Item = in.ConsumeIntegralInRange(0, 3);
    r.K[1] = K1112[in.ConsumeIntegralInRange(0, 1)];
    r.K[2] = K1112[in.ConsumeIntegralInRange(0, 1)];
    r.K[3] = K1516[in.ConsumeIntegralInRange(0, 3)];
    r.K[4] = K1516[in.ConsumeIntegralInRange(0, 3)];

    for (int ch = 1; ch <= 16; ++ch) {
        const auto m0 = in.ConsumeIntegral<std::int16_t>();
        const auto k = in.ConsumeIntegral<std::int16_t>();
        const long double c = CalibratedReading(reply.Data[std::size_t(ch)], m0, k);
        FUZZ_CHECK(std::isfinite(c), "channel %d: reading %Lg", ch, c);
        // Both reading functions must give the same value exactly for the same word and codes.
        FUZZ_CHECK(c == CalibratedReadingAt(reply.Data[std::size_t(ch)], m0, k), "channel %d: two readings", ch);
        const long double value = ChannelValue(ch, c, r);
        const int decimals = ChannelDecimals(ch, r);
        const QString text = ChannelText(ch, c, r, separator);
        FUZZ_CHECK(decimals >= 3 && decimals <= 5, "channel %d: %d decimals", ch, decimals);
        const qsizetype sep = text.indexOf(separator);
        // The separator must follow at least one digit and be followed by exactly the channel's
        // decimals: with 3 decimals "12,345" has its separator at 2, and 6 - 2 - 1 = 3.
        FUZZ_CHECK(sep > 0 && text.size() - sep - 1 == decimals, "channel %d: \"%s\"", ch, qPrintable(text));
        // A text that starts with "-0" must carry some nonzero digit, so "-0,012" passes and
        // "-0,000" fails.
        FUZZ_CHECK(!text.startsWith(QStringLiteral("-0")) || text.contains(QRegularExpression(QStringLiteral("[1-9]"))),
                   "channel %d: negative zero \"%s\"", ch, qPrintable(text));
        const std::optional<long double> shown = ParseFloat(text, separator);
        FUZZ_CHECK(shown.has_value(), "channel %d: \"%s\" does not read", ch, qPrintable(text));
        // Half a unit in the last place: 0.0005 for 3 decimals, with a small slack for long double
        // rounding.
        const long double half = 0.5L * std::pow(10.0L, -decimals);
        FUZZ_CHECK(std::fabs(*shown - value) <= half * (1 + 1e-12L) + std::fabs(value) * 1e-17L,
                   "channel %d: \"%s\" for %.21Lg", ch, qPrintable(text), value);
        const ChannelUnit unit = ChannelUnitOf(ch, r);
        FUZZ_CHECK(!unit.label.isEmpty() && unit.base > 0, "channel %d: unit", ch);
    }
    // Tags -1 and 8 fall outside the eight relay bits, so their lamps must be off.
    for (int tag = -1; tag <= 8; ++tag)
        FUZZ_CHECK(LampOn(reply.Rele, tag) == (tag >= 0 && tag <= 7 && (reply.Rele >> tag & 1)), "lamp %d", tag);
    FUZZ_CHECK(ReleHex(reply.Rele).size() == 2, "Rele %s", qPrintable(ReleHex(reply.Rele)));
    // Channel numbers outside 1 to 16 must give empty text.
    FUZZ_CHECK(ChannelText(0, 0, r, separator).isEmpty() && ChannelText(17, 0, r, separator).isEmpty(),
               "channels outside 1..16");
    return 0;
}
