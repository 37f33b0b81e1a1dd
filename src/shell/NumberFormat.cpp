/*
 * Converts long double values to text and back for the form's labels and edits. FormatGeneral15
 * takes up to 15 correctly rounded digits from ToDecimalDigits and lays them out either
 * positionally or as mantissa with E exponent. FloatToStr4 first rounds a value to a few
 * significant digits and then hands it to FormatGeneral15. ParseFloat reads an optional sign,
 * digits with at most one locale separator and an optional exponent, rebuilds them in C form and
 * reads that with from_chars. NAN, INF and -INF stand for non-finite values in both formatters.
 */
#include "shell/NumberFormat.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <string>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/Arith.h"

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
    // With significant 15 and 1234.5 the buffer holds 1.23450000000000e+03; max keeps the
    // precision at zero or above when fewer than one digit is asked for.
    std::snprintf(buf, sizeof buf, "%.*Le", std::max(0, significant - 1), v);
    DecimalDigits r;
    const char *p = buf;
    r.negative = *p == '-';
    if (r.negative)
        ++p;
    r.digits.reserve(significant);
    // Only digits are copied, so the point is skipped whatever character the C locale prints for
    // it; atoi then reads the signed exponent after 'e', 3 in that example.
    for (; *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9')
            r.digits.append(*p);
    }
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
    // Trailing zeros are dropped but one digit always stays: 1234.5 leaves digits 12345 with exp10
    // 3, so D is 4 and n is 5.
    while (digits.size() > 1 && digits.endsWith(u'0'))
        digits.chop(1);

    // y = 0.d1 d2 ... dn * 10^D
    const int D = exp10 + 1;
    const int n = int(digits.size());
    QString out;
    out.reserve(24);
    if (negative)
        out.append(u'-');
    // Positional form for D from -3 to 15: 1234.5 splits after four digits, 0.00012 (D -3) gets
    // three zeros after "0.", while 0.00001 (D -4) goes to the E form.
    if (D >= -3 && D <= 15) {
        if (D <= 0) {
            out.append(u'0');
            out.append(decimalSeparator);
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
        // One leading digit, then the rest after the separator, then exponent D-1: 0.00001 gives
        // 1E-5 and 1.25e20 gives 1.25E20.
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
        // E is the rounded decimal order and S scales to four places below it: 123.456 gives E 2,
        // S 100, R 12346, Y 123.46.
        const std::int64_t E = RoundExt(logl(fabsl(X)) / logl(10.0L));
        S = Pow10Int(int(4 - E));
    }
    const std::int64_t R = RoundExt(X * S);
    const long double Y = static_cast<long double>(R) / S;
    return FormatGeneral15(Y, decimalSeparator);
}

QString HexUpper(std::uint32_t value, int digits)
{
    // rightJustified pads with zeros but does not cut: 10 with two digits gives 0A, and a longer
    // value keeps all its digits.
    return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

std::optional<long double> ParseFloat(const QString &text, QChar decimalSeparator)
{
    const QString t = text.trimmed();
    const qsizetype n = t.size();
    qsizetype i = 0;
    bool negative = false;
    // The sign is taken here and applied at the end, so the string given to from_chars never
    // starts with one.
    if (i < n && (t[i] == u'+' || t[i] == u'-'))
        negative = t[i++] == u'-';

    // The number again in the C form that from_chars reads.
    std::string c;
    c.reserve(std::size_t(n) + 1);
    int mantissaDigits = 0;
    bool separator = false;
    // A second separator or any other character ends the mantissa; leftover text is then rejected
    // below. With ',' as separator, "-1,5e3" becomes "1.5e3" and returns -1500.
    for (; i < n; ++i) {
        const QChar ch = t[i];
        if (ch >= u'0' && ch <= u'9') {
            c.push_back(char(ch.unicode()));
            ++mantissaDigits;
        } else if (ch == decimalSeparator && !separator) {
            c.push_back('.');
            separator = true;
        } else {
            break;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < n && (t[i] == u'E' || t[i] == u'e')) {
        c.push_back('e');
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            c.push_back(char(t[i++].unicode()));
        int exponentDigits = 0;
        for (; i < n && t[i] >= u'0' && t[i] <= u'9'; ++i, ++exponentDigits)
            c.push_back(char(t[i].unicode()));
        // An E with no digits after it, even with a sign, makes the whole text invalid.
        if (exponentDigits == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;

    long double v = 0;
    const auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), v);
    // A value outside the range of long double comes back as an error code, and the text is
    // refused.
    if (ec != std::errc() || end != c.data() + c.size())
        return std::nullopt;
    return negative ? -v : v;
}

QString InvalidFloatText(const QString &text)
{
    return QStringLiteral("'%1' is not a valid floating point value").arg(text);
}
