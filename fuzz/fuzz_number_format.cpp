// The general number format and FloatToStr4 on any value: a text that reads
// back (the separator given), 15 significant digits at most for the one and
// 4 or 5 for the other, within the rounding each promises.

#include <cfloat>
#include <cmath>
#include <cstring>

#include "FuzzSupport.h"
#include "base/NumberFormat.h"

namespace {

// The significant digits of a text the formats write: digits without
// leading zeros, up to the exponent.
int SignificantDigits(const QString &text)
{
    QString digits;
    for (const QChar ch : text) {
        if (ch == u'E')
            break;
        if (ch.isDigit())
            digits += ch;
    }
    while (digits.startsWith(u'0'))
        digits.remove(0, 1);
    while (digits.endsWith(u'0'))
        digits.chop(1);
    return int(digits.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const QChar separator = fuzz::Separator(in);
    const double d = in.ConsumeFloatingPoint<double>();
    const int scale = in.ConsumeIntegralInRange(-16000, 16000);
    // Any extended value the arithmetic can make: a double moved by a power of two.
    const long double y = std::ldexp(static_cast<long double>(d), scale);

    const QString general = FormatGeneral15(y, separator);
    FUZZ_CHECK(!general.isEmpty(), "empty for %La", y);
    FUZZ_CHECK(!general.contains(separator == u',' ? u'.' : u','), "\"%s\" has the other separator",
               qPrintable(general));
    if (!std::isfinite(y)) {
        FUZZ_CHECK(general == NonFiniteText(y), "%La gave \"%s\"", y, qPrintable(general));
    } else {
        FUZZ_CHECK(SignificantDigits(general) <= 15, "\"%s\" for %La", qPrintable(general), y);
        const std::optional<long double> back = ParseFloat(general, separator);
        if (std::fabs(y) > 1e-4900L && std::fabs(y) < 1e4900L) {
            FUZZ_CHECK(back.has_value(), "\"%s\" for %La does not read", qPrintable(general), y);
            // Rounded to 15 significant digits: within half a unit of the 15th.
            FUZZ_CHECK(std::fabs(*back - y) <= std::fabs(y) * 5.1e-15L, "\"%s\" reads %La for %La",
                       qPrintable(general), *back, y);
        }
    }

    const QString four = FloatToStr4(d, separator);
    FUZZ_CHECK(!four.isEmpty(), "FloatToStr4 empty for %a", d);
    if (!std::isfinite(d)) {
        FUZZ_CHECK(four == NonFiniteText(d), "FloatToStr4(%a) gave \"%s\"", d, qPrintable(four));
        return 0;
    }
    const int n = SignificantDigits(four);
    FUZZ_CHECK(n <= 5, "FloatToStr4(%a) gave \"%s\"", d, qPrintable(four));
    const std::optional<long double> back = ParseFloat(four, separator);
    FUZZ_CHECK(back.has_value(), "FloatToStr4(%a) gave \"%s\", which does not read", d, qPrintable(four));
    if (d == 0) {
        FUZZ_CHECK(four == QStringLiteral("0"), "FloatToStr4(%a) gave \"%s\"", d, qPrintable(four));
        return 0;
    }
    // R lies between 3162 and 31623: the rounding moved the value by half a
    // unit of R at most.
    FUZZ_CHECK(std::fabs(*back - d) <= std::fabs(static_cast<long double>(d)) * (0.5L / 3162.0L) * 1.0001L,
               "FloatToStr4(%a) gave \"%s\"", d, qPrintable(four));
    FUZZ_CHECK(std::signbit(static_cast<double>(*back)) == std::signbit(d), "sign of %a in \"%s\"", d,
               qPrintable(four));
    return 0;
}
