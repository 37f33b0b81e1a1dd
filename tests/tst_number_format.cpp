// Extended-precision rounding helpers, the general 15-digit format,
// FloatToStr4 and the hexadecimal captions.

#include <QLocale>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "TestSupport.h"
#include "base/Arith.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"

namespace {

// Parses with strtold so that literals needing the full extended significand, or lying beyond
// double range such as 1e4000, reach the tests unrounded; the end pointer is discarded, so every
// text passed here must be a complete valid number.
long double ld(const char *text)
{
    return std::strtold(text, nullptr);
}

} // namespace

// Each slot with a matching _data slot runs once per row its data function adds; the other slots
// check fixed cases directly.
class TstNumberFormat : public QObject {
    Q_OBJECT

private slots:
    void roundExt_data();
    void roundExt();
    void lowBits();
    void pow10Int();
    void checkedExpDiv_data();
    void checkedExpDiv();

    void floatToStr4_data();
    void floatToStr4();
    void floatToStr4KeepsFourOrFiveDigits();
    void formatGeneral15_data();
    void formatGeneral15();
    void localeSeparator();
    void hexUpper_data();
    void hexUpper();
    void parseFloat_data();
    void parseFloat();
    void parseFloatReadsExtended();
    void parseFloatEitherSeparator_data();
    void parseFloatEitherSeparator();
};

// Rows pin RoundExt to round-half-to-even into the signed 64-bit range; an empty error column
// means the call must return normally, otherwise the exact message text must come out.
void TstNumberFormat::roundExt_data()
{
    QTest::addColumn<long double>("x");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("error");

    // The expected messages come from the same constants the arithmetic code raises, so a changed
    // wording cannot break these rows.
    const QString overflow = QString::fromUtf8(arith::TextRoundOverflow);
    const QString invalid = QString::fromUtf8(arith::TextInvalidOp);
    QTest::newRow("0.5 to even 0") << 0.5L << qint64(0) << QString();
    QTest::newRow("1.5 to even 2") << 1.5L << qint64(2) << QString();
    QTest::newRow("2.5 to even 2") << 2.5L << qint64(2) << QString();
    QTest::newRow("-2.5 to even -2") << -2.5L << qint64(-2) << QString();
    QTest::newRow("-3.5 to even -4") << -3.5L << qint64(-4) << QString();
    QTest::newRow("2.5000001 up") << ld("2.5000001") << qint64(3) << QString();
    QTest::newRow("-0.4 to 0") << -0.4L << qint64(0) << QString();
    // With a 64-bit significand, 2^63-1 is exact in long double, so this row tests the top of the
    // range and not a rounded neighbour.
    QTest::newRow("2^63-1 exact") << ld("9223372036854775807") << std::numeric_limits<qint64>::max() << QString();
    // 9223372036854775806.5 needs 63 integer bits plus one fraction bit, which still fits exactly;
    // the tie goes to the even neighbour ...806.
    QTest::newRow("2^63-1.5 to even") << ld("9223372036854775806.5") << qint64(9223372036854775806LL) << QString();
    QTest::newRow("-2^63 fits") << -0x1p63L << std::numeric_limits<qint64>::min() << QString();
    // The tie ...807.5 rounds to the even neighbour ...808, which is 2^63, one past qint64 max, so
    // the rounding itself must report overflow.
    QTest::newRow("2^63-0.5 ties up past the range") << ld("9223372036854775807.5") << qint64(0) << overflow;
    QTest::newRow("2^63") << 0x1p63L << qint64(0) << overflow;
    // -2^63-1 is still exact in extended precision and lies one below qint64 min.
    QTest::newRow("-2^63-1") << (-0x1p63L - 1.0L) << qint64(0) << overflow;
    QTest::newRow("1e30") << 1e30L << qint64(0) << overflow;
    QTest::newRow("inf") << std::numeric_limits<long double>::infinity() << qint64(0) << overflow;
    QTest::newRow("-inf") << -std::numeric_limits<long double>::infinity() << qint64(0) << overflow;
    // NaN is told apart from the infinities: it reports an invalid operation, not an overflow.
    QTest::newRow("nan") << std::numeric_limits<long double>::quiet_NaN() << qint64(0) << invalid;
}

void TstNumberFormat::roundExt()
{
    QFETCH(long double, x);
    QFETCH(qint64, expected);
    QFETCH(QString, error);
    // The sentinel stays if the lambda never assigns; got is compared only on rows that expect no
    // error.
    qint64 got = -12345;
    const QString thrown = errorOf([&] { got = RoundExt(x); });
    QCOMPARE(thrown, error);
    if (error.isEmpty())
        QCOMPARE(got, expected);
}

// Each LowXX keeps only the low bits of a 64-bit value and reads them as that width, in two's
// complement where signed: 40000 - 65536 = -25536, 300 mod 256 = 44, 254 - 256 = -2, and the low
// 16 bits of int64 min are all zero.
void TstNumberFormat::lowBits()
{
    QCOMPARE(LowS16(40000), std::int16_t(-25536));
    QCOMPARE(LowS16(-1), std::int16_t(-1));
    QCOMPARE(LowS16(65536 + 7), std::int16_t(7));
    QCOMPARE(LowS16(std::numeric_limits<std::int64_t>::min()), std::int16_t(0));
    QCOMPARE(LowU16(-2), std::uint16_t(0xFFFE));
    QCOMPARE(LowU8(300), std::uint8_t(44));
    QCOMPARE(LowU8(-1), std::uint8_t(255));
    QCOMPARE(LowS8(254), std::int8_t(-2));
    QCOMPARE(LowS8(-3), std::int8_t(-3));
    QCOMPARE(LowU32((std::int64_t(1) << 32) + 5), std::uint32_t(5));
    QCOMPARE(LowU32(-1), std::uint32_t(0xFFFFFFFFu));
    QCOMPARE(LowS32(std::int64_t(2147483647) + 1), std::int32_t(-2147483647 - 1));
    QCOMPARE(LowS32(-1), std::int32_t(-1));
    QCOMPARE(LowS32((std::int64_t(1) << 32) + 9), std::int32_t(9));
}

// The exact comparisons require Pow10Int to be exact wherever 10^n is representable; 10^300 is
// not, so it is checked only to a relative 1e-17.
void TstNumberFormat::pow10Int()
{
    QCOMPARE(Pow10Int(0), 1.0L);
    QCOMPARE(Pow10Int(1), 10.0L);
    QCOMPARE(Pow10Int(16), 1e16L);
    // Exact up to 10^27: 5^27 still fits the 64-bit significand.
    QCOMPARE(Pow10Int(27), ld("1e27"));
    // Exact equality with 1 / 10^n means a negative power must come out as a single correctly
    // rounded division, not as repeated multiplication by 0.1.
    QCOMPARE(Pow10Int(-3), 1.0L / 1000.0L);
    QCOMPARE(Pow10Int(-10), 1.0L / ld("1e10"));
    QVERIFY(std::fabs(Pow10Int(300) / ld("1e300") - 1.0L) < 1e-17L);
}

// One table covers both CheckedExp and CheckedDiv; b is ignored on exp rows, and expected is read
// only where error is empty.
void TstNumberFormat::checkedExpDiv_data()
{
    QTest::addColumn<int>("op");   // 0: exp(a), 1: a / b
    QTest::addColumn<long double>("a");
    QTest::addColumn<long double>("b");
    QTest::addColumn<long double>("expected");
    QTest::addColumn<QString>("error");

    const QString zero = QString::fromUtf8(arith::TextZeroDivide);
    const QString over = QString::fromUtf8(arith::TextOverflow);
    const QString invalid = QString::fromUtf8(arith::TextInvalidOp);
    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    QTest::newRow("exp 0") << 0 << 0.0L << 0.0L << 1.0L << QString();
    QTest::newRow("exp 1") << 0 << 1.0L << 0.0L << expl(1.0L) << QString();
    // e^-20000 is about 10^-8686, below even the smallest extended denormal; underflow to 0 must
    // pass silently while e^20000 (about 10^8686) must raise overflow.
    QTest::newRow("exp -20000 underflows to 0") << 0 << -20000.0L << 0.0L << 0.0L << QString();
    QTest::newRow("exp 20000 overflows") << 0 << 20000.0L << 0.0L << 0.0L << over;
    QTest::newRow("exp nan") << 0 << nan << 0.0L << 0.0L << invalid;
    QTest::newRow("6 / 3") << 1 << 6.0L << 3.0L << 2.0L << QString();
    QTest::newRow("-1 / 4") << 1 << -1.0L << 4.0L << -0.25L << QString();
    // A zero divisor reports zero-divide in every sign combination, including 0/0, which must not
    // fall through to the invalid-operation case.
    QTest::newRow("1 / 0") << 1 << 1.0L << 0.0L << 0.0L << zero;
    QTest::newRow("0 / 0") << 1 << 0.0L << 0.0L << 0.0L << zero;
    QTest::newRow("1 / -0") << 1 << 1.0L << -0.0L << 0.0L << zero;
    // The quotient 1e5000 exceeds the extended maximum of about 1.19e4932, so a finite-operand
    // division must still report overflow.
    QTest::newRow("1e4900 / 1e-100") << 1 << ld("1e4900") << ld("1e-100") << 0.0L << over;
    QTest::newRow("nan / 1") << 1 << nan << 1.0L << 0.0L << invalid;
}

void TstNumberFormat::checkedExpDiv()
{
    QFETCH(int, op);
    QFETCH(long double, a);
    QFETCH(long double, b);
    QFETCH(long double, expected);
    QFETCH(QString, error);
    long double got = -1;
    // op 0 selects CheckedExp, any other value CheckedDiv.
    const QString thrown = errorOf([&] { got = op == 0 ? CheckedExp(a) : CheckedDiv(a, b); });
    QCOMPARE(thrown, error);
    if (error.isEmpty())
        QCOMPARE(got, expected);
}

// Every row runs twice, once with a period and once with a comma as separator; the comma variant
// of the expected text comes from withComma.
void TstNumberFormat::floatToStr4_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<QChar>("sep");
    QTest::addColumn<QString>("expected");

    struct Row {
        const char *name;
        double x;
        const char *text;
    };
    // The rows expect five significant digits while the leading digits are below about √10
    // (3.14159 -> 3.1416, 1234.5 stays) and four from there up (3.1623 -> 3.162, 9.87654 ->
    // 9.877), ties to even, trailing zeros dropped, fixed form down to 1E-4 and scientific below
    // it (0.000123456 fixed, 0.0000123456 not), an upper-case E with no plus sign or padding, and
    // no sign on negative zero.
    const Row rows[] = {
        {"0", 0.0, "0"},
        {"-0", -0.0, "0"},
        {"3.14159", 3.14159, "3.1416"},
        {"3.1623 (4 digits at sqrt 10)", 3.1623, "3.162"},
        {"9.87654", 9.87654, "9.877"},
        {"9.99996 rounds up to 10", 9.99996, "10"},
        {"1234.5", 1234.5, "1234.5"},
        {"12344.5 ties to even", 12344.5, "12344"},
        {"12345.5 ties to even", 12345.5, "12346"},
        {"-12344.5 ties to even", -12344.5, "-12344"},
        {"123456 keeps zeros", 123456.0, "123460"},
        {"-0.5", -0.5, "-0.5"},
        {"-3.14159", -3.14159, "-3.1416"},
        {"0.0123456", 0.0123456, "0.012346"},
        {"0.000123456 fixed", 0.000123456, "0.00012346"},
        {"0.0000123456 scientific", 0.0000123456, "1.2346E-5"},
        {"0.00000025", 0.00000025, "2.5E-7"},
        {"1.5e20", 1.5e20, "1.5E20"},
        {"-1.5e20", -1.5e20, "-1.5E20"},
        {"0.0005 A", 0.0005, "0.0005"},
        {"1e-300", 1e-300, "1E-300"},
        {"1.7e308", 1.7e308, "1.7E308"},
        {"inf", std::numeric_limits<double>::infinity(), "INF"},
        {"-inf", -std::numeric_limits<double>::infinity(), "-INF"},
        {"nan", std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const Row &r : rows) {
        const QString text = QString::fromLatin1(r.text);
        // addRow formats the row name, so each separator variant gets its own tag.
        QTest::addRow("%s .", r.name) << r.x << QChar(u'.') << text;
        QTest::addRow("%s ,", r.name) << r.x << QChar(u',') << withComma(text);
    }
}

void TstNumberFormat::floatToStr4()
{
    QFETCH(double, x);
    QFETCH(QChar, sep);
    QFETCH(QString, expected);
    QCOMPARE(FloatToStr4(x, sep), expected);
}

// Over many decades the text must read back within the rounding step and
// carry at most five significant digits.
void TstNumberFormat::floatToStr4KeepsFourOrFiveDigits()
{
    int checked = 0;
    // The factor 1.0137 walks from about 1.2e-15 to 1e20 in about 5900 steps, each checked with
    // both signs, so about 11800 texts are checked; the count check at the end guards against the
    // loop silently running short.
    for (double x = 1.234567e-15; x < 1e20; x *= 1.0137) {
        for (const double v : {x, -x}) {
            const QString t = FloatToStr4(v, u'.');
            bool ok = false;
            const double back = t.toDouble(&ok);
            QVERIFY2(ok, qPrintable(t));
            // The bound is the worst rounding step: half a unit in the fourth digit just above √10
            // is 0.0005 / 3.1623 ≈ 1.58e-4, so 1.6e-4 is as tight as the four-digit case allows.
            QVERIFY2(std::fabs(back / v - 1.0) <= 1.6e-4, qPrintable(QString::number(v, 'g', 17) + " -> " + t));
            // Significant digits are counted on the mantissa alone: the exponent part, sign and
            // point are removed, then leading and trailing zeros, so 123460 counts as 12346, five
            // digits.
            QString mantissa = t.section(u'E', 0, 0);
            mantissa.remove(u'-').remove(u'.');
            while (mantissa.startsWith(u'0'))
                mantissa.remove(0, 1);
            while (mantissa.endsWith(u'0'))
                mantissa.chop(1);
            QVERIFY2(mantissa.size() >= 1 && mantissa.size() <= 5, qPrintable(t));
            ++checked;
        }
    }
    QVERIFY(checked > 5000);
}

// FormatGeneral15 rounds to 15 significant digits with trailing zeros dropped, fixed for decimal
// exponents from -4 to 14 and scientific outside; both separators are covered as for FloatToStr4.
void TstNumberFormat::formatGeneral15_data()
{
    QTest::addColumn<long double>("y");
    QTest::addColumn<QChar>("sep");
    QTest::addColumn<QString>("expected");

    struct Row {
        const char *name;
        long double y;
        const char *text;
    };
    // Rows to note: 0.1+0.01 carries binary error below the 15th digit and must print as 0.11;
    // 999999999999999.5 rounds up into the next decade and so switches to 1E15; 1e4000 and 1e-4000
    // need the extended exponent range.
    const Row rows[] = {
        {"0.1+0.01", 0.1L + 0.01L, "0.11"},
        {"1/3", 1.0L / 3.0L, "0.333333333333333"},
        {"2/3", 2.0L / 3.0L, "0.666666666666667"},
        {"-2/3", -2.0L / 3.0L, "-0.666666666666667"},
        {"100", 100.0L, "100"},
        {"1234.5", 1234.5L, "1234.5"},
        {"999999999999999 fixed", ld("999999999999999"), "999999999999999"},
        {"1e15 scientific", ld("1e15"), "1E15"},
        {"999999999999999.5 rounds to 1E15", ld("999999999999999.5"), "1E15"},
        {"123456789012345678", ld("123456789012345678"), "1.23456789012346E17"},
        {"9.9999999999999999 to 10", ld("9.9999999999999999"), "10"},
        {"0.0001 fixed", ld("0.0001"), "0.0001"},
        {"0.00009 scientific", ld("0.00009"), "9E-5"},
        {"0.00012346", ld("0.00012346"), "0.00012346"},
        {"-2.5e-7", ld("-2.5e-7"), "-2.5E-7"},
        {"1e4000", ld("1e4000"), "1E4000"},
        {"1e-4000", ld("1e-4000"), "1E-4000"},
        {"12345678901234.5", ld("12345678901234.5"), "12345678901234.5"},
        {"zero", 0.0L, "0"},
        {"negative zero", -0.0L, "0"},
        {"inf", std::numeric_limits<long double>::infinity(), "INF"},
        {"-inf", -std::numeric_limits<long double>::infinity(), "-INF"},
        {"nan", std::numeric_limits<long double>::quiet_NaN(), "NAN"},
    };
    for (const Row &r : rows) {
        const QString text = QString::fromLatin1(r.text);
        QTest::addRow("%s .", r.name) << r.y << QChar(u'.') << text;
        QTest::addRow("%s ,", r.name) << r.y << QChar(u',') << withComma(text);
    }
}

void TstNumberFormat::formatGeneral15()
{
    QFETCH(long double, y);
    QFETCH(QChar, sep);
    QFETCH(QString, expected);
    QCOMPARE(FormatGeneral15(y, sep), expected);
}

void TstNumberFormat::localeSeparator()
{
    // A default-constructed QLocale copies the current default, so it can be put back later.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QChar ru = LocaleDecimalSeparator();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QChar en = LocaleDecimalSeparator();
    // The default is restored before any QCOMPARE, because a failing compare returns from the slot
    // and would otherwise leave the locale changed for later tests.
    QLocale::setDefault(saved);
    QCOMPARE(ru, QChar(u','));
    QCOMPARE(en, QChar(u'.'));
    // The separator read from the locale feeds straight into FloatToStr4.
    QCOMPARE(FloatToStr4(3.14159, ru), QStringLiteral("3,1416"));
}

// HexUpper pads with zeros to at least the given width, never truncates a wider value (0x1AB at
// two digits gives 1AB) and uses upper-case letters.
void TstNumberFormat::hexUpper_data()
{
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("expected");
    QTest::newRow("C8") << 0xC8u << 2 << "C8";
    QTest::newRow("05") << 0x5u << 2 << "05";
    QTest::newRow("00") << 0u << 2 << "00";
    QTest::newRow("wider than asked") << 0x1ABu << 2 << "1AB";
    QTest::newRow("Ctrl 8001") << 0x8001u << 4 << "8001";
    QTest::newRow("Freq word") << 0x10624Eu << 8 << "0010624E";
    QTest::newRow("all ones") << 0xFFFFFFFFu << 8 << "FFFFFFFF";
}

void TstNumberFormat::hexUpper()
{
    QFETCH(uint, value);
    QFETCH(int, digits);
    QFETCH(QString, expected);
    QCOMPARE(HexUpper(value, digits), expected);
}

void TstNumberFormat::parseFloat_data()
{
    // The value column is compared only on valid rows; invalid rows carry 0.0 as filler.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");
    const QChar dot(u'.');
    const QChar comma(u',');

    // ParseFloat accepts only the separator in force; a period where a comma is expected, or the
    // reverse, makes the whole text invalid.
    QTest::newRow("1.5 with a period") << "1.5" << dot << true << 1.5;
    QTest::newRow("1,5 with a comma") << "1,5" << comma << true << 1.5;
    QTest::newRow("1.5 where the separator is a comma") << "1.5" << comma << false << 0.0;
    QTest::newRow("1,5 where the separator is a period") << "1,5" << dot << false << 0.0;
    QTest::newRow("integer") << "120" << dot << true << 120.0;
    // Blanks are allowed only around the number, never between the sign and the digits or as digit
    // groups.
    QTest::newRow("blanks around") << "  -2.25 " << dot << true << -2.25;
    QTest::newRow("plus sign") << "+3" << dot << true << 3.0;
    QTest::newRow("minus zero") << "-0" << dot << true << 0.0;
    // Either the integer digits or the fraction digits may be missing, but not both, as the
    // "separator only" row shows.
    QTest::newRow("no integer digits") << ",5" << comma << true << 0.5;
    QTest::newRow("no fraction digits") << "5," << comma << true << 5.0;
    QTest::newRow("exponent") << "1e3" << dot << true << 1000.0;
    QTest::newRow("exponent E-") << "2,5E-3" << comma << true << 0.0025;
    QTest::newRow("exponent E+") << "1E+2" << dot << true << 100.0;
    // 1e400 fits extended precision and so is valid; only its conversion to double here gives
    // infinity.
    QTest::newRow("beyond double, within extended") << "1e400" << dot << true
                                                   << std::numeric_limits<double>::infinity();
    QTest::newRow("empty") << "" << dot << false << 0.0;
    QTest::newRow("blank") << " " << dot << false << 0.0;
    QTest::newRow("sign only") << "-" << dot << false << 0.0;
    QTest::newRow("separator only") << "." << dot << false << 0.0;
    QTest::newRow("exponent without digits") << "1e" << dot << false << 0.0;
    QTest::newRow("exponent only") << "e3" << dot << false << 0.0;
    QTest::newRow("two separators") << "1.2.3" << dot << false << 0.0;
    // Rows from here on expect no result: group separators, trailing letters, hexadecimal, inf and
    // nan, values past the extended range and non-ASCII digits such as the full-width one.
    QTest::newRow("group separator") << "1 000" << dot << false << 0.0;
    QTest::newRow("blank after sign") << "- 1" << dot << false << 0.0;
    QTest::newRow("letters after") << "12abc" << dot << false << 0.0;
    QTest::newRow("hexadecimal") << "0x10" << dot << false << 0.0;
    QTest::newRow("inf") << "inf" << dot << false << 0.0;
    QTest::newRow("nan") << "nan" << dot << false << 0.0;
    QTest::newRow("beyond extended") << "1e5000" << dot << false << 0.0;
    QTest::newRow("full-width digit") << QStringLiteral("１") << dot << false << 0.0;
}

void TstNumberFormat::parseFloat()
{
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(bool, valid);
    QFETCH(double, value);
    const std::optional<long double> got = ParseFloat(text, separator);
    QCOMPARE(got.has_value(), valid);
    if (valid)
        QCOMPARE(double(*got), value);
}

// Read in extended precision, as the numbers were always read: 12.35 is the
// extended number nearest to 12.35, not the widened double.
void TstNumberFormat::parseFloatReadsExtended()
{
    // The first check confirms 12.35 as an extended literal differs from the widened double, so
    // the next check can tell an extended read from a double read.
    QVERIFY(12.35L != static_cast<long double>(12.35));
    QVERIFY(*ParseFloat(QStringLiteral("12.35"), u'.') == 12.35L);
    QVERIFY(*ParseFloat(QStringLiteral("0,05"), u',') == 0.05L);
    QVERIFY(*ParseFloat(QStringLiteral("1e4000"), u'.') == 1e4000L);
    // InvalidFloatText quotes the rejected text in single quotes within a fixed message.
    QCOMPARE(InvalidFloatText(QStringLiteral("1x")), QStringLiteral("'1x' is not a valid floating point value"));
}

// Rows apply to all three separators tried in parseFloatEitherSeparator; valid rows must give the
// same value whichever separator is in force.
void TstNumberFormat::parseFloatEitherSeparator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");

    QTest::newRow("2.5") << "2.5" << true << 2.5;
    QTest::newRow("2,5") << "2,5" << true << 2.5;
    QTest::newRow("-0,25 with blanks") << " -0,25 " << true << -0.25;
    QTest::newRow(",5") << ",5" << true << 0.5;
    QTest::newRow("5.") << "5." << true << 5.0;
    QTest::newRow("2,5E-3") << "2,5E-3" << true << 0.0025;
    QTest::newRow("120") << "120" << true << 120.0;
    // One separator is always a decimal one, also where a comma groups.
    QTest::newRow("1,000 is one") << "1,000" << true << 1.0;
    // Group separators, as every locale writes them, stay refused.
    QTest::newRow("1 000,5") << "1 000,5" << false << 0.0;
    // U+00A0 is the no-break space some locales group digits with; it is refused like a plain
    // space.
    QTest::newRow("1 000,5 with a no-break space") << QStringLiteral("1\u00A0000,5") << false << 0.0;
    QTest::newRow("1,000.5") << "1,000.5" << false << 0.0;
    QTest::newRow("1.000,5") << "1.000,5" << false << 0.0;
    QTest::newRow("1'000.5") << "1'000.5" << false << 0.0;
    // Two separators of any kind, repeated or mixed, always make the text invalid.
    QTest::newRow("1,2,3") << "1,2,3" << false << 0.0;
    QTest::newRow("1.2.3") << "1.2.3" << false << 0.0;
    QTest::newRow("comma alone") << "," << false << 0.0;
    QTest::newRow("point alone") << "." << false << 0.0;
    // A separator inside the exponent is refused.
    QTest::newRow("exponent with a comma") << "1e2,5" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("-inf") << "-inf" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("beyond extended") << "1e5000" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
}

// The same reading with a period, a comma or a third separator in force;
// where the strict reading takes a text, both readings agree.
void TstNumberFormat::parseFloatEitherSeparator()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, value);
    // U+066B is the Arabic decimal separator; it tests a separator that is neither a period nor a
    // comma.
    for (const QChar separator : {QChar(u'.'), QChar(u','), QChar(u'\u066B')}) {
        const std::optional<long double> got = ParseFloatEitherSeparator(text, separator);
        // The failure message names the separator in force, since each row runs three times.
        QVERIFY2(got.has_value() == valid, qPrintable(QString(separator)));
        if (valid)
            QCOMPARE(double(*got), value);
        // Wherever the strict parser accepts the text with the same separator, the lenient one
        // must return the identical extended value.
        if (const std::optional<long double> strict = ParseFloat(text, separator))
            QVERIFY(got && *got == *strict);
    }
    // Read in extended precision either way, and the locale's own
    // separator still counts.
    QVERIFY(*ParseFloatEitherSeparator(QStringLiteral("12,35"), u'.') == 12.35L);
    // Both the period and the comma are read at full extended precision whichever of them is in
    // force.
    QVERIFY(*ParseFloatEitherSeparator(QStringLiteral("12.35"), u',') == 12.35L);
    QVERIFY(*ParseFloatEitherSeparator(QStringLiteral("2\u066B5"), u'\u066B') == 2.5L);
    // The third separator counts only while it is the one in force; with a period in force, 2٫5 is
    // refused.
    QVERIFY(!ParseFloatEitherSeparator(QStringLiteral("2\u066B5"), u'.'));
}

QTEST_GUILESS_MAIN(TstNumberFormat)
#include "tst_number_format.moc"
