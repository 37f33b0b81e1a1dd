// Numbers typed by the operator: ParseFloat against an independent reading
// (the C library's strtold of the same text put into its C form), and the
// general format of what it read reads back to the same 15 digits. The
// reading that takes either separator against the strict one.

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "base/NumberFormat.h"

namespace {

// The text as the grammar takes it, in the C form, or "" when it is none:
// blanks around, a sign, digits with at most one separator (at least one
// digit), an optional exponent with a sign and at least one digit.
std::string COfText(const QString &text, QChar separator)
{
    const QString t = text.trimmed();
    std::string c;
    qsizetype i = 0;
    const auto digits = [&] {
        qsizetype n = 0;
        for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i, ++n)
            c += char(t[i].unicode());
        return n;
    };
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        c += char(t[i++].unicode());
    qsizetype mantissa = digits();
    if (i < t.size() && t[i] == separator) {
        ++i;
        c += '.';
        mantissa += digits();
    }
    if (mantissa == 0)
        return {};
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        c += 'e';
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
            c += char(t[i++].unicode());
        if (digits() == 0)
            return {};
    }
    return i == t.size() ? c : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const QChar separator = fuzz::Separator(in);
    const QString text = fuzz::Text(in);

    const std::optional<long double> v = ParseFloat(text, separator);
    (void)InvalidFloatText(text);

    // Either separator: with one period, comma or the given separator in the
    // text, the strict reading of the text with it made the given one; with
    // none, the strict reading; with more, nothing.
    {
        qsizetype seps = 0;
        QString made = text;
        for (QChar &ch : made) {
            if (ch == u'.' || ch == u',' || ch == separator) {
                ++seps;
                ch = separator;
            }
        }
        const std::optional<long double> either = ParseFloatEitherSeparator(text, separator);
        const std::optional<long double> strict =
            seps <= 1 ? ParseFloat(made, separator) : std::optional<long double>();
        FUZZ_CHECK(either.has_value() == strict.has_value() && (!either || *either == *strict),
                   "\"%s\" read either way as %Lg", qPrintable(text), either.value_or(0));
    }
    const std::string c = COfText(text, separator);
    if (c.empty()) {
        FUZZ_CHECK(!v, "\"%s\" read as %Lg", qPrintable(text), v.value_or(0));
        return 0;
    }
    errno = 0;
    char *end = nullptr;
    const long double expected = std::strtold(c.c_str(), &end);
    const bool inRange = errno != ERANGE && std::isfinite(expected);
    FUZZ_CHECK(end == c.c_str() + c.size(), "strtold stopped in \"%s\"", c.c_str());
    if (!inRange) {
        // Beyond the extended range either way: refused (a zero that
        // underflowed from a tiny number may read as 0).
        FUZZ_CHECK(!v || *v == 0, "\"%s\" beyond range read as %Lg", qPrintable(text), *v);
        return 0;
    }
    FUZZ_CHECK(v.has_value(), "\"%s\" (%s) not read", qPrintable(text), c.c_str());
    FUZZ_CHECK(std::isfinite(*v), "\"%s\" read as %Lg", qPrintable(text), *v);
    FUZZ_CHECK(*v == expected || (*v == 0 && expected == 0), "\"%s\" read as %La, strtold %La",
               qPrintable(text), *v, expected);

    // Written in the general format, the value reads back as its 15 digits.
    const QString written = FormatGeneral15(*v, separator);
    const std::optional<long double> back = ParseFloat(written, separator);
    if (std::fabs(*v) > 1e-4900L && std::fabs(*v) < 1e4900L) {
        FUZZ_CHECK(back.has_value(), "\"%s\" written as \"%s\" does not read", qPrintable(text),
                   qPrintable(written));
        const DecimalDigits a = ToDecimalDigits(*v, 15), b = ToDecimalDigits(*back, 15);
        FUZZ_CHECK(a.digits == b.digits && a.exp10 == b.exp10 && (a.negative == b.negative || *v == 0),
                   "\"%s\" written as \"%s\" reads as %La", qPrintable(text), qPrintable(written), *back);
    }
    return 0;
}
