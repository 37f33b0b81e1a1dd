/*
 * Turns long doubles into the program's texts and reads typed numbers back. ToDecimalDigits gets
 * correctly rounded digits from printf, and FormatGeneral15 lays them out in fixed or scientific
 * form. FloatToStr4 rounds first and then passes its value to FormatGeneral15. Parsing rebuilds an
 * ASCII form of the text with '.' as the decimal point, then hands it to from_chars or strtold.
 */
#include "base/NumberFormat.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Arith.h"

QString NonFiniteText(long double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

DecimalDigits ToDecimalDigits(long double v, int significant)
{
    // glibc prints long double exactly, so "%.*Le" gives the digits
    // correctly rounded: d.ddd...e[+-]x.
    char buf[96];
    // A precision of significant - 1 after the point gives significant digits in total.
    std::snprintf(buf, sizeof buf, "%.*Le", std::max(0, significant - 1), v);
    DecimalDigits r;
    const char *p = buf;
    r.negative = *p == '-';
    if (r.negative)
        ++p;
    r.digits.reserve(significant);
    // The loop keeps only digits, so the '.' of the %e form is dropped.
    for (; *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9')
            r.digits.append(*p);
    }
    // p points at 'e', so atoi reads the signed exponent after it.
    r.exp10 = std::atoi(p + 1);
    return r;
}

QChar LocaleDecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.at(0);
}

QString FormatGeneral15(long double y, QChar decimalSeparator)
{
    if (!std::isfinite(y))
        return NonFiniteText(y);
    if (y == 0.0L)
        return QStringLiteral("0");   // also -0: zero never gets a sign

    const DecimalDigits d = ToDecimalDigits(y, 15);
    const bool negative = d.negative;
    const int exp10 = d.exp10;
    QString digits = QString::fromLatin1(d.digits);
    // Trailing zeros are dropped: 1.234e14 prints as 123400000000000 in fifteen digits, and the
    // digits shrink to "1234".
    while (digits.size() > 1 && digits.endsWith(u'0'))
        digits.chop(1);

    // y = 0.d1 d2 ... dn * 10^D
    const int D = exp10 + 1;
    const int n = int(digits.size());
    QString out;
    out.reserve(24);
    if (negative)
        out.append(u'-');
    // D = -3 is 0.0001 (exp10 -4), and D = 16 is 1e15, which therefore goes to scientific form as
    // "1E15".
    if (D >= -3 && D <= 15) {
        if (D <= 0) {
            out.append(u'0');
            out.append(decimalSeparator);
            // For D = -3, three zeros follow "0.", as in 0.00012346.
            out.append(QString(-D, u'0'));
            out.append(digits);
        } else if (n <= D) {
            out.append(digits);
            out.append(QString(D - n, u'0'));
        } else {
            out.append(digits.left(D));
            out.append(decimalSeparator);
            out.append(digits.mid(D));
        }
    } else {
        // For 1.2346e-5, D is -4, giving "1.2346E-5".
        out.append(digits.at(0));
        if (n > 1) {
            out.append(decimalSeparator);
            out.append(digits.mid(1));
        }
        out.append(u'E');
        out.append(QString::number(D - 1));   // "-5", "20": no plus sign
    }
    return out;
}

QString FloatToStr4(double x, QChar decimalSeparator)
{
    const long double X = x;
    if (!std::isfinite(X))
        return NonFiniteText(X);
    long double S = 1.0L;
    if (X != 0.0L) {
        // For 3.14159, log10 is about 0.497, so E = 0, S = 10^4, R = 31416 and the result is
        // 3.1416. For 9.87654, log10 is about 0.995, so E = 1 and R = 9877.
        const std::int64_t E = RoundExt(logl(fabsl(X)) / logl(10.0L));
        S = Pow10Int(int(4 - E));
    }
    const std::int64_t R = RoundExt(X * S);
    const long double Y = static_cast<long double>(R) / S;
    return FormatGeneral15(Y, decimalSeparator);
}

QString HexUpper(std::uint32_t value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

namespace {

// The reading of ParseFloat, with the decimal separator any of `separators`.
std::optional<long double> ParseWithSeparators(const QString &text, std::initializer_list<QChar> separators)
{
    const QString t = text.trimmed();
    std::string ascii;
    ascii.reserve(std::size_t(t.size()));
    qsizetype i = 0;
    // The lambda copies a run of ASCII digits into ascii and returns how many it took.
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < t.size() && t.at(i) >= u'0' && t.at(i) <= u'9')
            ascii.push_back(char(t.at(i++).unicode()));
        return i - from;
    };
    bool negative = false;
    // The sign is kept aside rather than copied, so the converter only ever sees an unsigned form.
    if (i < t.size() && (t.at(i) == u'+' || t.at(i) == u'-'))
        negative = t.at(i++) == u'-';
    qsizetype mantissa = digits();
    if (i < t.size() && std::find(separators.begin(), separators.end(), t.at(i)) != separators.end()) {
        ++i;
        ascii.push_back('.');
        mantissa += digits();
    }
    // A lone separator or sign is refused, while "-.5" and "5." read.
    if (mantissa == 0)
        return std::nullopt;
    if (i < t.size() && (t.at(i) == u'E' || t.at(i) == u'e')) {
        ++i;
        ascii.push_back('e');
        if (i < t.size() && (t.at(i) == u'+' || t.at(i) == u'-'))
            ascii.push_back(char(t.at(i++).unicode()));
        // An exponent mark with no digits after it makes the whole text invalid.
        if (digits() == 0)
            return std::nullopt;
    }
    // Anything left over, such as a second separator or a letter, is refused.
    if (i != t.size())
        return std::nullopt;
    long double value = 0;
#ifdef __MINGW32__
    // MinGW's from_chars reads a long double through a double; its strtold
    // keeps the 64-bit mantissa, and reads the C locale's decimal point.
    std::replace(ascii.begin(), ascii.end(), '.', *std::localeconv()->decimal_point);
    char *stop = nullptr;
    errno = 0;
    value = std::strtold(ascii.c_str(), &stop);
    if (errno == ERANGE || stop != ascii.c_str() + ascii.size())
        return std::nullopt;
#else
    // from_chars reads the C form whatever the process locale says.
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ec != std::errc() || end != ascii.data() + ascii.size())
        return std::nullopt;
#endif
    // The sign is applied after conversion, so "-0" gives negative zero.
    return negative ? -value : value;
}

} // namespace

std::optional<long double> ParseFloat(const QString &text, QChar decimalSeparator)
{
    return ParseWithSeparators(text, {decimalSeparator});
}

std::optional<long double> ParseFloatEitherSeparator(const QString &text, QChar decimalSeparator)
{
    // The locale's separator is listed along with both '.' and ',', so either one is accepted as
    // the decimal point.
    return ParseWithSeparators(text, {decimalSeparator, QChar(u'.'), QChar(u',')});
}

QString InvalidFloatText(const QString &text)
{
    return QStringLiteral("'%1' is not a valid floating point value").arg(text);
}
