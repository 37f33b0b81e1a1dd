// Calibrated readings, the channel indicator texts and the discrete-input
// lamps of the analog block's reply.

#include <QTest>

#include <cmath>
#include <limits>

#include "TestSupport.h"
#include "display/ReplyConversion.h"

// Qt data-driven tests: each _data slot fills a table and its partner slot runs once per row,
// reading the columns back by name with QFETCH, so names and types must match in both.
class TstReplyConversion : public QObject {
    Q_OBJECT

private slots:
    void calibratedReading_data();
    void calibratedReading();
    void channelText_data();
    void channelText();
    void fixedAtResolution_data();
    void fixedAtResolution();
    void formatFixed_data();
    void formatFixed();
    void milliVoltCaption();
    void lamps_data();
    void lamps();
};

// The expected values fit (data + m0) · (1 + k/32768) · 10.24/32768, with data + m0 summed without
// 16-bit wrap: raw 2000 gives 2000 · 0.0003125 = 0.625, and 32767 + 1 = 32768 gives exactly 10.24.
void TstReplyConversion::calibratedReading_data()
{
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("m0");
    QTest::addColumn<int>("k");
    QTest::addColumn<double>("expected");
    QTest::newRow("raw 2000") << 2000 << 0 << 0 << 0.625;
    QTest::newRow("full scale + 1 does not wrap") << 32767 << 1 << 0 << 10.24;
    QTest::newRow("min - 1 does not wrap") << -32768 << -1 << 0 << -10.2403125;
    // k scales by 1 + k/32768: −16384 gives 0.5, so 1000 · 0.0003125 · 0.5 = 0.15625; +16384 gives
    // 1.5 and 0.46875.
    QTest::newRow("gain -16384 halves") << 1000 << 0 << -16384 << 0.15625;
    QTest::newRow("gain 16384") << 1000 << 0 << 16384 << 0.46875;
    // The lowest k makes the factor 1 − 1 = 0, so even the most negative code reads zero.
    QTest::newRow("gain -32768 zeroes") << -32768 << 0 << -32768 << 0.0;
    QTest::newRow("offset cancels code") << 100 << -100 << 123 << 0.0;
    // Offset and code add to 65534, past the 16-bit range: 65534 · 0.0003125 = 20.479375.
    QTest::newRow("offset 32767 + 32767") << 32767 << 32767 << 0 << 20.479375;
}

void TstReplyConversion::calibratedReading()
{
    QFETCH(int, data);
    QFETCH(int, m0);
    QFETCH(int, k);
    QFETCH(double, expected);
    // The ints are narrowed to int16_t here, so each row's values must fit −32768…32767; only the
    // sum may go past that range.
    const long double c = CalibratedReading(std::int16_t(data), std::int16_t(m0), std::int16_t(k));
    // The long double result is narrowed to double and held to an absolute 1e-14; a failure prints
    // it with 17 significant digits so the last digits show.
    QVERIFY2(std::fabs(double(c) - expected) <= 1e-14, qPrintable(QString::number(double(c), 'g', 17)));
}

void TstReplyConversion::channelText_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("m0");
    QTest::addColumn<int>("k");
    QTest::addColumn<ChannelRanges>("ranges");
    QTest::addColumn<QChar>("sep");
    QTest::addColumn<QString>("expected");

    const ChannelRanges base;   // start state: volts, items 0, K all 1
    // Each variant changes only the fields its rows need, so a row shows which settings a channel
    // reads; ch11mV on channel 12 and ch15item1 on channel 16 check that a channel ignores another
    // channel's settings.
    ChannelRanges ch11mV = base;
    ch11mV.label11MilliVolt = true;
    ch11mV.K[1] = 0.01L;
    ChannelRanges ch11StaleK = base;   // label back on "В", K[1] not yet sent
    ch11StaleK.K[1] = 0.01L;
    ChannelRanges ch12mV = base;
    ch12mV.label12MilliVolt = true;
    ch12mV.K[2] = 0.01L;
    ChannelRanges ch15item1 = base;
    ch15item1.channel15Item = 1;
    ch15item1.K[3] = 0.1L;
    ChannelRanges ch15item2 = base;
    ch15item2.channel15Item = 2;
    ch15item2.K[3] = 0.01L;
    ChannelRanges ch15item3 = base;
    ch15item3.channel15Item = 3;
    ch15item3.K[3] = 0.001L;
    ChannelRanges ch16item1 = base;
    ch16item1.channel16Item = 1;
    ch16item1.K[4] = 0.1L;
    ChannelRanges ch16item3 = base;
    ch16item3.channel16Item = 3;
    ch16item3.K[4] = 0.001L;

    struct Row {
        const char *name;
        int channel, data, m0, k;
        ChannelRanges r;
        const char *text;
    };
    // Channel 13 turns a reading of 0.5 (code 1600) into −0.5000 and channel 14 turns 1.0 into
    // −0.1000, and a text that rounds to zero has no minus. K multiplies the reading: channel 11
    // in volts with K 0.01 shows 0.0100. Channels 0 and 17 give an empty text.
    const Row rows[] = {
        {"ch5 2000", 5, 2000, 0, 0, base, "1.3194"},
        {"ch13 1600", 13, 1600, 0, 0, base, "-0.5000"},
        {"ch1 1000 gain -16384", 1, 1000, 0, -16384, base, "3.281"},
        {"ch2 32767+1", 2, 32767, 1, 0, base, "215.040"},
        {"ch3 3200", 3, 3200, 0, 0, base, "5.0080"},
        {"ch4 -3200", 4, -3200, 0, 0, base, "-5.0080"},
        {"ch7 32767+1", 7, 32767, 1, 0, base, "21.6166"},
        {"ch10 -3200", 10, -3200, 0, 0, base, "-2.1110"},
        {"ch11 mV K 0.01", 11, 3200, 0, 0, ch11mV, "10.000"},
        {"ch11 V K 1", 11, 3200, 0, 0, base, "1.0000"},
        {"ch11 V with stale K 0.01", 11, 3200, 0, 0, ch11StaleK, "0.0100"},
        {"ch12 mV K 0.01", 12, 3200, 0, 0, ch12mV, "10.000"},
        {"ch12 ignores ch11 settings", 12, 3200, 0, 0, ch11mV, "1.0000"},
        {"ch13 0 has no minus", 13, 0, 0, 0, base, "0.0000"},
        {"ch13 1", 13, 1, 0, 0, base, "-0.0003"},
        {"ch14 3200", 14, 3200, 0, 0, base, "-0.1000"},
        {"ch14 1 rounds to zero", 14, 1, 0, 0, base, "0.0000"},
        {"ch15 item0 K 1", 15, 3200, 0, 0, base, "0.10000"},
        {"ch15 item1 K 0.1", 15, 3200, 0, 0, ch15item1, "10.000"},
        {"ch15 item2 K 0.01", 15, 3200, 0, 0, ch15item2, "1.0000"},
        {"ch15 item3 K 0.001", 15, 3200, 0, 0, ch15item3, "0.10000"},
        {"ch16 item1 K 0.1", 16, -3200, 0, 0, ch16item1, "-10.000"},
        {"ch16 item3 K 0.001", 16, 32767, 1, 0, ch16item3, "1.02400"},
        {"ch16 ignores ch15 settings", 16, 3200, 0, 0, ch15item1, "0.10000"},
        {"channel 0", 0, 3200, 0, 0, base, ""},
        {"channel 17", 17, 3200, 0, 0, base, ""},
    };
    // Each row becomes two, named with a trailing '.' or ',' so the names stay distinct; the comma
    // row expects the text as withComma turns it.
    for (const Row &r : rows) {
        const QString text = QString::fromLatin1(r.text);
        QTest::addRow("%s .", r.name) << r.channel << r.data << r.m0 << r.k << r.r << QChar(u'.') << text;
        QTest::addRow("%s ,", r.name) << r.channel << r.data << r.m0 << r.k << r.r << QChar(u',') << withComma(text);
    }
}

void TstReplyConversion::channelText()
{
    QFETCH(int, channel);
    QFETCH(int, data);
    QFETCH(int, m0);
    QFETCH(int, k);
    QFETCH(ChannelRanges, ranges);
    QFETCH(QChar, sep);
    QFETCH(QString, expected);
    const long double c = CalibratedReading(std::int16_t(data), std::int16_t(m0), std::int16_t(k));
    QCOMPARE(ChannelText(channel, c, ranges, sep), expected);
}

// Rows pin the rounding: half away from zero at the last decimal for either sign, 2.5 to 0
// decimals giving 3, carries that add a digit, plain digits for 1e20, and INF, -INF and NAN for
// non-finite values.
void TstReplyConversion::formatFixed_data()
{
    QTest::addColumn<long double>("v");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");

    const long double inf = std::numeric_limits<long double>::infinity();
    QTest::newRow("0.0525 tie up") << 0.0525L << 3 << "0.053";
    // One step below 0.0525, toward zero, must still give 0.053, so the result does not turn on
    // the last binary digit of a decimal tie.
    QTest::newRow("just below 0.0525") << std::nextafter(0.0525L, 0.0L) << 3 << "0.053";
    QTest::newRow("-0.0525 tie away") << -0.0525L << 3 << "-0.053";
    QTest::newRow("0.05249 down") << 0.05249L << 3 << "0.052";
    QTest::newRow("2.5 to 0 decimals") << 2.5L << 0 << "3";
    QTest::newRow("9.9996 carries") << 9.9996L << 3 << "10.000";
    QTest::newRow("999.99995 carries") << 999.99995L << 4 << "1000.0000";
    QTest::newRow("0.0005 rounds up at the first digit") << 0.0005L << 3 << "0.001";
    QTest::newRow("0.0004 rounds to zero") << 0.0004L << 3 << "0.000";
    // −0.0004 rounds to zero and shows no minus, while −0.0005 rounds away to −0.001: the sign
    // follows the rounded text, not the sign of v.
    QTest::newRow("-0.0004 shows no minus") << -0.0004L << 3 << "0.000";
    QTest::newRow("-0.0005") << -0.0005L << 3 << "-0.001";
    QTest::newRow("1e-30") << 1e-30L << 3 << "0.000";
    QTest::newRow("zero") << 0.0L << 4 << "0.0000";
    QTest::newRow("negative zero") << -0.0L << 4 << "0.0000";
    QTest::newRow("123456.789") << 123456.789L << 2 << "123456.79";
    QTest::newRow("1e20") << 1e20L << 2 << "100000000000000000000.00";
    QTest::newRow("0.1 at 5") << 0.1L << 5 << "0.10000";
    QTest::newRow("inf") << inf << 3 << "INF";
    QTest::newRow("-inf") << -inf << 3 << "-INF";
    QTest::newRow("nan") << std::numeric_limits<long double>::quiet_NaN() << 3 << "NAN";
}

void TstReplyConversion::formatFixed()
{
    QFETCH(long double, v);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    // One expected text serves both separators, so the separator changes nothing but the decimal
    // mark.
    QCOMPARE(FormatFixed(v, decimals, u'.'), expected);
    QCOMPARE(FormatFixed(v, decimals, u','), withComma(expected));
}

void TstReplyConversion::milliVoltCaption()
{
    // Only the exact caption counts; a trailing space or a Latin letter in place of the Cyrillic
    // one does not.
    QVERIFY(IsMilliVoltCaption(QStringLiteral("мВ")));
    QVERIFY(!IsMilliVoltCaption(QStringLiteral("В")));
    QVERIFY(!IsMilliVoltCaption(QStringLiteral("мВ ")));
    QVERIFY(!IsMilliVoltCaption(QStringLiteral("mВ")));   // Latin m
}

// Bit n of rele lights the lamp with tag n. 0x5A is 0101 1010, so bits 1, 3, 4 and 6 are lit. The
// hex text is two uppercase digits, with a leading zero for 0x00.
void TstReplyConversion::lamps_data()
{
    QTest::addColumn<int>("rele");
    QTest::addColumn<QList<int>>("lit");   // tags of the red lamps
    QTest::addColumn<QString>("hex");
    QTest::newRow("05") << 0x05 << QList<int>{0, 2} << "05";
    QTest::newRow("none") << 0x00 << QList<int>{} << "00";
    QTest::newRow("input 8") << 0x80 << QList<int>{7} << "80";
    QTest::newRow("all") << 0xFF << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << "FF";
    QTest::newRow("5A") << 0x5A << QList<int>{1, 3, 4, 6} << "5A";
}

void TstReplyConversion::lamps()
{
    QFETCH(int, rele);
    QFETCH(QList<int>, lit);
    QFETCH(QString, hex);
    // Tags −1 and 8, one past each end, are checked too and must stay off for every rele, 0xFF
    // included.
    for (int tag = -1; tag <= 8; ++tag)
        QCOMPARE(LampOn(std::uint8_t(rele), tag), lit.contains(tag));
    QCOMPARE(ReleHex(std::uint8_t(rele)), hex);
}

// The decimals fit the fewest that show the resolution's first significant digit: 6.6e-4 gives 4,
// 1.024/32767 ≈ 3.1e-5 gives 5, 0.01 and 0.0100001 give 2, 0.00999 gives 3, and 3.0 gives 0.
void TstReplyConversion::fixedAtResolution_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("resolution");
    QTest::addColumn<QString>("text");
    // A channel's code of 0.66 mV: four decimals, a few microvolts are 0.
    QTest::newRow("6E-6 V") << 6e-6 << 6.6e-4 << "0,0000";
    QTest::newRow("-6E-6 V, no minus zero") << -6e-6 << 6.6e-4 << "0,0000";
    QTest::newRow("a negative code") << -6.6e-4 << 6.6e-4 << "-0,0007";
    // The ±1 mA output's code, 1.024/32767 mA: five decimals.
    QTest::newRow("3.58E-5 mA") << 3.58e-5 << 1.024 / 32767 << "0,00004";
    // Ties of the last decimal go away from zero, either sign.
    QTest::newRow("tie up") << 0.00005 << 1e-4 << "0,0001";
    QTest::newRow("just under the tie") << 0.0000499 << 1e-4 << "0,0000";
    QTest::newRow("tie down") << -0.00005 << 1e-4 << "-0,0001";
    // The decimals change at a power of ten, from both sides.
    QTest::newRow("resolution 0.01") << 1.234 << 0.01 << "1,23";
    QTest::newRow("just over 0.01") << 1.234 << 0.0100001 << "1,23";
    QTest::newRow("just under 0.01") << 1.234 << 0.00999 << "1,234";
    QTest::newRow("whole units") << 98.4 << 3.0 << "98";
}

void TstReplyConversion::fixedAtResolution()
{
    QFETCH(double, value);
    QFETCH(double, resolution);
    QFETCH(QString, text);
    QCOMPARE(FixedAtResolution(value, resolution, u','), text);
}

// A QCoreApplication is enough here, because nothing in these tests needs widgets.
QTEST_GUILESS_MAIN(TstReplyConversion)
#include "tst_reply_conversion.moc"
