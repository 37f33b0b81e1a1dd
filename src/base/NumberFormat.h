#pragma once
// Number texts of the program: the general format with 15 significant
// digits, FloatToStr4 (a computed value cut to 4-5 significant digits), the
// user's decimal separator and upper-case hexadecimal captions.
// The separator is always passed in, so that callers and tests choose it;
// the program itself passes LocaleDecimalSeparator().

#include <QByteArray>
#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>

// The text of a value no formatter can write as digits: "NAN", "INF", "-INF".
QString NonFiniteText(long double v);

// A finite v as decimal digits, correctly rounded to `significant` digits:
// v = (negative ? -1 : 1) * d0.d1 d2 ... * 10^exp10 (d0 is 0 only for zero).
struct DecimalDigits {
    bool negative = false;
    QByteArray digits;
    int exp10 = 0;
};
DecimalDigits ToDecimalDigits(long double v, int significant);

// The decimal separator of the user's regional settings (first character of
// QLocale().decimalPoint()); '.' if the locale gives none.
QChar LocaleDecimalSeparator();

// The general number format with 15 significant digits:
//  - 15 significant digits (round-to-nearest on the exact binary value),
//    trailing zeros dropped;
//  - fixed notation for 0.0001 <= |y| < 1e15 ("0.00012346", "123460",
//    "999999999999999"), otherwise scientific with an unsigned exponent
//    and no leading zeros ("1.2346E-5", "1.5E20", "1E15");
//  - zero (also -0) is "0"; a negative value starts with "-";
//  - infinities and NaN give "INF", "-INF", "NAN".
QString FormatGeneral15(long double y, QChar decimalSeparator);

// A computed value rounded at the fourth decimal place below its rounded
// order of magnitude, in the general format: E = round(ln|x| / ln 10),
// S = 10^(4 - E), R = round(x * S), result = FormatGeneral15(R / S).
// So 3.14159 -> "3.1416", 9.87654 -> "9.877", 123456 -> "123460",
// 0.0000123456 -> "1.2346E-5". All steps in long double, rounding ties to
// even (12344.5 -> "12344"). Infinities and NaN give "INF", "-INF", "NAN".
QString FloatToStr4(double x, QChar decimalSeparator);

// value in upper-case hexadecimal, zero-padded to at least `digits` digits:
// HexUpper(0xC8, 2) == "C8", HexUpper(0x5, 2) == "05",
// HexUpper(0x10624E, 8) == "0010624E". Used for the diagnostic captions of
// the packets and the reply byte.
QString HexUpper(std::uint32_t value, int digits);

// A number typed by the operator, read as the run-time library reads one:
// blanks around it are skipped; then an optional sign, digits with at most
// one decimal separator (only the given one: "1.5" does not read where the
// separator is a comma), at least one digit, and an optional exponent "E"
// or "e" with an optional sign and at least one digit. No group separators,
// no "INF" or "NAN". Read in extended precision, correctly rounded. Anything
// else, or a number beyond the extended range, gives nullopt.
std::optional<long double> ParseFloat(const QString &text, QChar decimalSeparator);

// ParseFloat for the value fields an operator types into, where a refused
// text would only be ignored: the decimal separator may be the given one, a
// period or a comma, so "2.5" and "2,5" read alike in every locale. Still at
// most one separator, no group separators ("1 000,5", "1,000.5" and "1.2.3"
// give nullopt), no "INF" or "NAN". Where the comma groups thousands,
// "1,000" reads as 1: one separator is always a decimal one.
std::optional<long double> ParseFloatEitherSeparator(const QString &text, QChar decimalSeparator);

// The platform's message for a text that is not a number, naming the text:
// "'abc' is not a valid floating point value".
QString InvalidFloatText(const QString &text);
