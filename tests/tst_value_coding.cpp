// Value coding of the generators (scales, forward and reverse conversion)
// and the limits of the pulse entries: pure functions, tables of cases.

#include <QTest>

#include <QRandomGenerator>
#include <algorithm>

#include <cmath>
#include <limits>

#include "TestSupport.h"
#include "link/PacketFill.h"
#include "base/Arith.h"
#include "base/NumberFormat.h"
#include "stimulus/PulseLimits.h"
#include "stimulus/ValueCoding.h"

Q_DECLARE_METATYPE(coding::Scale)

namespace {

// Where the range groups stand: pair 1/2 on channel "1" or "2", the current.
coding::Scale volt(int item) { return coding::VoltageScale(0, item, 0); }
coding::Scale milliVolt(int item) { return coding::VoltageScale(1, 0, item); }
coding::Scale current(int item) { return coding::CurrentScale(item); }

// Values whose quotient value / FS * 32767 comes out exactly k + 0.5 in
// extended arithmetic (found by search): they pin the tie rule of the raw
// code. 2.5 on "±1.2 В", 16000.5 on "±100 пА".
constexpr long double TieRaw2Volt = 0xc.49d2f1db233334p-17L;
constexpr long double TieRaw16000PicoAmp = 0xd.bea78ffd6721a0bp-38L;

} // namespace

class TstValueCoding : public QObject {
    Q_OBJECT

private slots:
    void scales_data();
    void scales();
    void saturatedCode_data();
    void saturatedCode();
    void forward_data();
    void forward();
    void reverse_data();
    void reverse();
    void reverseWithoutGainFails();
    void pulseLimits_data();
    void pulseLimits();
    void frequencyWordsShowTheirShortestDecimal();
    void largestFrequencyPacksToTheLargestWord();
};

void TstValueCoding::scales_data()
{
    QTest::addColumn<coding::Scale>("scale");
    QTest::addColumn<bool>("defined");
    QTest::addColumn<long double>("fullScale");
    QTest::addColumn<double>("unitFactor");
    QTest::addColumn<QString>("unit");

    QTest::newRow("±1.2 В") << volt(0) << true << 1.2288L << 1.0 << "В";
    QTest::newRow("±12 В") << volt(1) << true << 12.288L << 1.0 << "В";
    QTest::newRow("±120 В") << volt(2) << true << 122.88L << 1.0 << "В";
    QTest::newRow("±1 мВ") << milliVolt(0) << true << 0.001024L << 0.001 << "мВ";
    QTest::newRow("±10 мВ") << milliVolt(1) << true << 0.01024L << 0.001 << "мВ";
    QTest::newRow("±100 мВ") << milliVolt(2) << true << 0.1024L << 0.001 << "мВ";
    // The channel item picks the group: the other group's item is ignored.
    QTest::newRow("channel 1 ignores the mV group") << coding::VoltageScale(0, 1, 2) << true << 12.288L << 1.0
                                                    << "В";
    QTest::newRow("channel 2 ignores the V group") << coding::VoltageScale(1, 2, 0) << true << 0.001024L
                                                   << 0.001 << "мВ";
    QTest::newRow("Отключить все") << current(0) << false << 0.0L << 0.001 << "мА";
    QTest::newRow("±1 мА") << current(1) << true << 1.024e-3L << 0.001 << "мА";
    QTest::newRow("±100 мкА") << current(2) << true << 1.024e-4L << 1e-6 << "мкА";
    QTest::newRow("±10 мкА") << current(3) << true << 1.024e-5L << 1e-6 << "мкА";
    QTest::newRow("±1 мкА") << current(4) << true << 1.024e-6L << 1e-6 << "мкА";
    QTest::newRow("±100 нА") << current(5) << true << 1.024e-7L << 1e-9 << "нА";
    QTest::newRow("±10 нА") << current(6) << true << 1.024e-8L << 1e-9 << "нА";
    QTest::newRow("±1нА") << current(7) << true << 1.024e-9L << 1e-9 << "нА";
    QTest::newRow("±100 пА") << current(8) << true << 1.024e-10L << 1e-12 << "пА";
}

void TstValueCoding::scales()
{
    QFETCH(coding::Scale, scale);
    QFETCH(bool, defined);
    QFETCH(long double, fullScale);
    QFETCH(double, unitFactor);
    QFETCH(QString, unit);
    QCOMPARE(scale.defined, defined);
    // The current's full scale is a power of ten times 1.024, which may
    // differ from the decimal constant in the last bit; the voltages are
    // the decimal constants themselves.
    if (fullScale != 0 && unit.endsWith(u'А'))
        QVERIFY(std::fabs(double(scale.fullScale / fullScale - 1)) < 1e-18);
    else
        QVERIFY(scale.fullScale == fullScale);
    QCOMPARE(scale.unitFactor, unitFactor);
    QCOMPARE(scale.unitLabel, unit);
}

void TstValueCoding::saturatedCode_data()
{
    QTest::addColumn<long double>("q");
    QTest::addColumn<int>("code");
    const long double inf = std::numeric_limits<long double>::infinity();
    // Ties to even: half away from zero would give 3, 3, -3, 32767, -32767.
    QTest::newRow("2.5") << 2.5L << 2;
    QTest::newRow("3.5") << 3.5L << 4;
    QTest::newRow("-2.5") << -2.5L << -2;
    QTest::newRow("32766.5") << 32766.5L << 32766;
    QTest::newRow("-32766.5") << -32766.5L << -32766;
    QTest::newRow("32767.4") << 32767.4L << 32767;
    // Beyond the code range: saturated, not wrapped.
    QTest::newRow("32767.5 rounds to 32768") << 32767.5L << 32767;
    QTest::newRow("32768") << 32768.0L << 32767;
    QTest::newRow("53332") << 53332.0L << 32767;
    QTest::newRow("-32768.5 rounds to -32768") << -32768.5L << -32768;
    QTest::newRow("-32769") << -32769.0L << -32768;
    QTest::newRow("1e30, beyond 64 bits") << 1e30L << 32767;
    QTest::newRow("-1e30") << -1e30L << -32768;
    QTest::newRow("inf") << inf << 32767;
    QTest::newRow("-inf") << -inf << -32768;
}

void TstValueCoding::saturatedCode()
{
    QFETCH(long double, q);
    QFETCH(int, code);
    QCOMPARE(int(coding::SaturatedCode(q)), code);
}

void TstValueCoding::forward_data()
{
    QTest::addColumn<coding::Scale>("scale");
    QTest::addColumn<long double>("value");
    QTest::addColumn<int>("m0");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("code");

    // The worked example and its neighbours.
    QTest::newRow("1 V on ±1.2 В: 682A") << volt(0) << 1.0L << 0 << 0 << 0x682A;
    QTest::newRow("-1 V: 97D6") << volt(0) << -1.0L << 0 << 0 << int(std::int16_t(0x97D6));
    QTest::newRow("12 V on ±12 В: 7CFF") << volt(1) << 12.0L << 0 << 0 << 0x7CFF;
    QTest::newRow("1 V, K 0100, M0 0010: 690A") << volt(0) << 1.0L << 0x10 << 0x100 << 0x690A;
    QTest::newRow("0.5 mA on ±1 мА: 3E80") << current(1) << 0.0005L << 0 << 0 << 0x3E80;
    QTest::newRow("0.5 mV on ±1 мВ: 3E80") << milliVolt(0) << 0.0005L << 0 << 0 << 0x3E80;
    QTest::newRow("0.001 V on ±1 мВ: 31999") << milliVolt(0) << 0.001L << 0 << 0 << 31999;
    QTest::newRow("50 pA on ±100 пА: 16000") << current(8) << 5e-11L << 0 << 0 << 16000;
    QTest::newRow("0.001 V on ±1.2 В: 27") << volt(0) << 0.001L << 0 << 0 << 27;

    // Zero, and plus and minus full scale, on every kind of range.
    QTest::newRow("0 on ±120 В") << volt(2) << 0.0L << 0 << 0 << 0;
    QTest::newRow("0 on ±1нА") << current(7) << 0.0L << 0 << 0 << 0;
    QTest::newRow("+FS ±1.2 В") << volt(0) << 1.2288L << 0 << 0 << 0x7FFF;
    QTest::newRow("-FS ±1.2 В") << volt(0) << -1.2288L << 0 << 0 << int(std::int16_t(0x8001));
    QTest::newRow("+FS ±120 В") << volt(2) << 122.88L << 0 << 0 << 0x7FFF;
    QTest::newRow("+FS ±100 мВ") << milliVolt(2) << 0.1024L << 0 << 0 << 0x7FFF;
    QTest::newRow("-FS ±100 мВ") << milliVolt(2) << -0.1024L << 0 << 0 << int(std::int16_t(0x8001));
    QTest::newRow("+FS ±1 мкА") << current(4) << current(4).fullScale << 0 << 0 << 0x7FFF;
    QTest::newRow("-FS ±100 пА") << current(8) << -current(8).fullScale << 0 << 0
                                 << int(std::int16_t(0x8001));

    // Ties to even, in the raw code and in the calibrated code.
    QTest::newRow("raw tie 2.5 -> 2") << volt(0) << TieRaw2Volt << 0 << 0 << 2;
    QTest::newRow("raw tie -2.5 -> -2") << volt(0) << -TieRaw2Volt << 0 << 0 << -2;
    QTest::newRow("raw tie 16000.5 -> 16000") << current(8) << TieRaw16000PicoAmp << 0 << 0 << 16000;
    QTest::newRow("G 1.5 × 3 = 4.5 -> 4") << volt(0) << 0.0L << 3 << 0x4000 << 4;
    QTest::newRow("G 1.5 × -3 = -4.5 -> -4") << volt(0) << 0.0L << -3 << 0x4000 << -4;
    QTest::newRow("G 1.5 × 5 = 7.5 -> 8") << volt(0) << 0.0L << 5 << 0x4000 << 8;

    // Beyond full scale the codes saturate (wrapping would send the
    // opposite sign: 2 V on ±1.2 В would be -12204).
    QTest::newRow("2 V on ±1.2 В") << volt(0) << 2.0L << 0 << 0 << 32767;
    QTest::newRow("-2 V on ±1.2 В") << volt(0) << -2.0L << 0 << 0 << -32768;
    QTest::newRow("32767.27 past +FS, in range") << volt(0) << 1.22881L << 0 << 0 << 32767;
    QTest::newRow("32767.53 past +FS, saturated") << volt(0) << 1.22882L << 0 << 0 << 32767;
    QTest::newRow("-32767.27, in range") << volt(0) << -1.22881L << 0 << 0 << -32767;
    QTest::newRow("-32767.53 rounds to -32768, in range") << volt(0) << -1.22882L << 0 << 0 << -32768;
    QTest::newRow("-32799, saturated") << volt(0) << -1.23L << 0 << 0 << -32768;
    QTest::newRow("1e30 V, beyond 64-bit rounding") << volt(0) << 1e30L << 0 << 0 << 32767;
    QTest::newRow("-1e30 A on ±100 пА") << current(8) << -1e30L << 0 << 0 << -32768;
    QTest::newRow("1e4000 V") << volt(0) << 1e4000L << 0 << 0 << 32767;
    // The raw code saturates before the offset is added: 32767 - 100.
    QTest::newRow("2 V, M0 -100") << volt(0) << 2.0L << -100 << 0 << 32667;
    // The calibration pushes a code in range past it.
    QTest::newRow("+FS, M0 +100") << volt(0) << 1.2288L << 100 << 0 << 32767;
    QTest::newRow("-FS, M0 -100") << volt(0) << -1.2288L << -100 << 0 << -32768;
    QTest::newRow("20000 raw, K 7FFF") << volt(0) << 1.2288L * 20000 / 32767 << 0 << 0x7FFF << 32767;

    // A gain code of 8000 (G = 0) gives 0 for every value.
    QTest::newRow("G = 0") << volt(0) << 1.0L << 0x10 << -32768 << 0;
    // All current ranges off: no full scale, the code is 0 whatever the rest.
    QTest::newRow("Отключить все") << current(0) << 0.0005L << 100 << 0x100 << 0;
}

void TstValueCoding::forward()
{
    QFETCH(coding::Scale, scale);
    QFETCH(long double, value);
    QFETCH(int, m0);
    QFETCH(int, k);
    QFETCH(int, code);
    QCOMPARE(int(coding::ForwardCode(value, scale, std::int16_t(m0), std::int16_t(k))), code);
}

void TstValueCoding::reverse_data()
{
    QTest::addColumn<coding::Scale>("scale");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("m0");
    QTest::addColumn<int>("k");
    QTest::addColumn<bool>("roundX");
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("shown");   // FloatToStr4(value / unit factor)

    // The worked example back: pair 1/2 keeps x unrounded, the others round.
    QTest::newRow("690A, pair 1/2") << volt(0) << 0x690A << 0x10 << 0x100 << false << 26665.550387596899 << "1";
    QTest::newRow("690A, pair 3/4") << volt(0) << 0x690A << 0x10 << 0x100 << true << 26666.0 << "1";
    // Small codes show the difference: x = 4 / 1.5 = 2.667 or 3.
    QTest::newRow("0004, G 1.5, unrounded") << volt(0) << 4 << 0 << 0x4000 << false << 2.6666666666666667
                                            << "0.0001";
    QTest::newRow("0004, G 1.5, rounded") << volt(0) << 4 << 0 << 0x4000 << true << 3.0 << "0.0001125";
    QTest::newRow("682A on ±1.2 В") << volt(0) << 0x682A << 0 << 0 << false << 26666.0 << "1";
    QTest::newRow("7FFF on ±1.2 В") << volt(0) << 0x7FFF << 0 << 0 << false << 32767.0 << "1.2288";
    QTest::newRow("8001 on ±120 В") << volt(2) << int(std::int16_t(0x8001)) << 0 << 0 << true << -32767.0
                                    << "-122.88";
    QTest::newRow("7CFF on ±1 мВ, in mV") << milliVolt(0) << 0x7CFF << 0 << 0 << false << 31999.0 << "1";
    QTest::newRow("3E80 on ±1 мА, in mA") << current(1) << 0x3E80 << 0 << 0 << true << 16000.0 << "0.5";
    QTest::newRow("3E80 on ±100 пА, in pA") << current(8) << 0x3E80 << 0 << 0 << true << 16000.0 << "50";
    QTest::newRow("M0 taken off") << current(1) << 0x3E80 << 0x10 << 0 << true << 15984.0 << "0.4995";
    // No exact tie can arise here: code / G is an integer plus a dyadic
    // fraction that is never one half for G in [0, 2) other than 1.
}

void TstValueCoding::reverse()
{
    QFETCH(coding::Scale, scale);
    QFETCH(int, code);
    QFETCH(int, m0);
    QFETCH(int, k);
    QFETCH(bool, roundX);
    QFETCH(double, x);
    QFETCH(QString, shown);
    const long double gotX = coding::ReverseX(std::int16_t(code), std::int16_t(m0), std::int16_t(k), roundX);
    QVERIFY2(std::fabs(double(gotX) - x) < 1e-9, qPrintable(QString::number(double(gotX), 'g', 17)));
    const long double value =
        coding::ReverseValue(std::int16_t(code), scale, std::int16_t(m0), std::int16_t(k), roundX);
    QCOMPARE(FloatToStr4(double(value / scale.unitFactor), u'.'), shown);
}

void TstValueCoding::reverseWithoutGainFails()
{
    const QString zeroDivide = QString::fromUtf8(arith::TextZeroDivide);
    QCOMPARE(errorOf([] { coding::ReverseX(0x1234, 0, -32768, false); }), zeroDivide);
    QCOMPARE(errorOf([] { coding::ReverseValue(0, volt(0), 0, -32768, true); }), zeroDivide);
    // One step above, G = 1/32768: the code is multiplied by 32768.
    QCOMPARE(double(coding::ReverseX(1, 0, -32767, false)), 32768.0);
}

void TstValueCoding::pulseLimits_data()
{
    QTest::addColumn<int>("field");   // 0 amplitude, 1 pair time, 2 frequency
    QTest::addColumn<long double>("entered");
    QTest::addColumn<long double>("kept");
    const long double maxHz = MaxPulseFrequency();
    // The frequency whose word is exactly k + 0.5: (2k + 1) * 15625 / 2^25.
    const auto wordTie = [](long double k) { return (k + 0.5L) * 15625.0L / 16777216.0L; };

    // Amplitude in tenths of a millivolt: kept as the byte the packet rounds.
    QTest::newRow("amplitude 125") << 0 << 125.0L << 125.0L;
    QTest::newRow("amplitude 1.1 (0.11 mV) to 1") << 0 << 1.1L << 1.0L;
    QTest::newRow("amplitude tie 2.5 to even 2") << 0 << 2.5L << 2.0L;
    QTest::newRow("amplitude tie 3.5 to even 4") << 0 << 3.5L << 4.0L;
    QTest::newRow("amplitude just over 2.5") << 0 << 2.50000001L << 3.0L;
    QTest::newRow("amplitude just under 3.5") << 0 << 3.49999999L << 3.0L;
    QTest::newRow("amplitude 255") << 0 << 255.0L << 255.0L;
    QTest::newRow("amplitude 255.4 rounds to 255") << 0 << 255.4L << 255.0L;
    QTest::newRow("amplitude tie 254.5 to even 254") << 0 << 254.5L << 254.0L;
    QTest::newRow("amplitude tie 255.5 to 256, held") << 0 << 255.5L << 255.0L;
    QTest::newRow("amplitude 3000") << 0 << 3000.0L << 255.0L;
    QTest::newRow("amplitude 1e30") << 0 << 1e30L << 255.0L;
    QTest::newRow("amplitude 0") << 0 << 0.0L << 0.0L;
    QTest::newRow("amplitude tie -0.5 to 0") << 0 << -0.5L << 0.0L;
    QTest::newRow("amplitude -0.6 to -1, held") << 0 << -0.6L << 0.0L;
    QTest::newRow("amplitude -1e30") << 0 << -1e30L << 0.0L;
    // Pair time in microseconds, the same byte rounding.
    QTest::newRow("pair time 200") << 1 << 200.0L << 200.0L;
    QTest::newRow("pair time 1.11 to 1") << 1 << 1.11L << 1.0L;
    QTest::newRow("pair time tie 0.5 to even 0") << 1 << 0.5L << 0.0L;
    QTest::newRow("pair time tie 1.5 to even 2") << 1 << 1.5L << 2.0L;
    QTest::newRow("pair time tie 254.5 to even 254") << 1 << 254.5L << 254.0L;
    QTest::newRow("pair time tie 255.5 to 256, held") << 1 << 255.5L << 255.0L;
    QTest::newRow("pair time 300") << 1 << 300.0L << 255.0L;
    QTest::newRow("pair time -5") << 1 << -5.0L << 0.0L;
    // Frequency: the shortest decimal of the word the packet carries.
    QTest::newRow("1000 Hz") << 2 << 1000.0L << 1000.0L;
    QTest::newRow("1000.00001 Hz, the same word") << 2 << 1000.00001L << 1000.0L;
    QTest::newRow("2500.5 Hz") << 2 << 2500.5L << 2500.5L;
    QTest::newRow("100.001 Hz, three decimals kept") << 2 << 100.001L << 100.001L;
    QTest::newRow("0.0004 Hz, word 0") << 2 << 0.0004L << 0.0L;
    QTest::newRow("0.0005 Hz, word 1") << 2 << 0.0005L << 0.001L;
    // Word 1073742 is 1000 Hz: reached by the tie below it (odd 1073741 + 0.5
    // goes up) and by the tie above it (even 1073742 + 0.5 stays).
    QTest::newRow("tie 1073741.5 up to 1000 Hz") << 2 << wordTie(1073741) << 1000.0L;
    QTest::newRow("tie 1073742.5 down to 1000 Hz") << 2 << wordTie(1073742) << 1000.0L;
    QTest::newRow("just over 1073742.5") << 2 << wordTie(1073742) + 1e-9L << 1000.001L;
    QTest::newRow("just under 1073741.5") << 2 << wordTie(1073741) - 1e-9L << 999.999L;
    QTest::newRow("largest word") << 2 << maxHz << 3999999.999L;
    // The word reaches 0xFFFFFFFF.5 at 3999999.99953434 Hz.
    QTest::newRow("3999999.9995 Hz, word ...295.46") << 2 << 3999999.9995L << 3999999.999L;
    QTest::newRow("3999999.9996 Hz, word ...295.57") << 2 << 3999999.9996L << 3999999.999L;
    QTest::newRow("tie 0xFFFFFFFE.5 to even ...294") << 2 << wordTie(4294967294.0L) << 3999999.998L;
    QTest::newRow("tie 0xFFFFFFFF.5 to 2^32, held") << 2 << wordTie(4294967295.0L) << 3999999.999L;
    QTest::newRow("4 MHz, word 2^32") << 2 << 4e6L << 3999999.999L;
    QTest::newRow("1e30 Hz") << 2 << 1e30L << 3999999.999L;
    QTest::newRow("-1 Hz") << 2 << -1.0L << 0.0L;
}

void TstValueCoding::pulseLimits()
{
    QFETCH(int, field);
    QFETCH(long double, entered);
    QFETCH(long double, kept);
    const long double got = field == 0 ? CarriedPulseAmplitude(entered)
                            : field == 1 ? CarriedPairTime(entered)
                                         : CarriedPulseFrequency(entered);
    QVERIFY2(got == kept, qPrintable(QString::number(double(got), 'g', 17)));
    // The packet carries for what is kept the entry's own field value, or
    // the field's end where the entry lies beyond it.
    const long double rounded = nearbyintl(field == 2 ? FreqWordExact(entered) : entered);
    const long double top = field == 2 ? 4294967295.0L : 255.0L;
    const long double fieldValue = rounded < 0 ? 0 : rounded > top ? top : rounded;
    const TPackedFreq p = FillPackFreq(false, field == 1 ? got : 0, field == 2 ? got : 0, field == 0 ? got : 0);
    const quint32 carried = field == 0 ? p.Ampl : field == 1 ? p.ByteTuning : p.Freq;
    QCOMPARE(carried, quint32(fieldValue));
}

// Every word is shown by a decimal of at most four places that packs to it
// again, and by none shorter.
void TstValueCoding::frequencyWordsShowTheirShortestDecimal()
{
    QRandomGenerator random(20261215);
    QList<quint32> words{0, 1, 2, 1073741, 1073742, 1073743, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (int i = 0; i < 20000; ++i)
        words << random.generate();
    for (const quint32 word : std::as_const(words)) {
        const long double kept = CarriedPulseFrequency(word * 15625.0L / 16777216.0L);
        const QString where = QStringLiteral("word %1").arg(word);
        QVERIFY2(FillPackFreq(false, 0, kept, 0).Freq == word, qPrintable(where));
        const QString text = FormatGeneral15(kept, u'.');
        const qsizetype point = text.indexOf(u'.');
        const int places = point < 0 ? 0 : int(text.size() - point - 1);
        QVERIFY2(places <= 4, qPrintable(where + u' ' + text));
        QVERIFY2(*ParseFloat(text, u'.') == kept, qPrintable(where + u' ' + text));
        if (places > 0) {
            const long double scale = Pow10Int(places - 1);
            const long double shorter = nearbyintl(kept * scale) / scale;
            QVERIFY2(nearbyintl(FreqWordExact(shorter)) != word, qPrintable(where + u' ' + text));
        }
    }
}

void TstValueCoding::largestFrequencyPacksToTheLargestWord()
{
    QCOMPARE(double(MaxPulseFrequency()), 3999999.999068677425384521484375);
    QCOMPARE(FillPackFreq(false, 0, MaxPulseFrequency(), 0).Freq, 0xFFFFFFFFu);
    // The text an edit shows for it reads back to the same word.
    const QString exact = FormatGeneral15(MaxPulseFrequency(), u'.');
    QCOMPARE(exact, QStringLiteral("3999999.99906868"));
    QCOMPARE(FillPackFreq(false, 0, *ParseFloat(exact, u'.'), 0).Freq, 0xFFFFFFFFu);
    const QString shown = FormatGeneral15(CarriedPulseFrequency(MaxPulseFrequency()), u'.');
    QCOMPARE(shown, QStringLiteral("3999999.999"));
    QCOMPARE(FillPackFreq(false, 0, *ParseFloat(shown, u'.'), 0).Freq, 0xFFFFFFFFu);
    // The packer itself still wraps: 4 MHz gives the word 0.
    QCOMPARE(FillPackFreq(false, 0, 4e6L, 0).Freq, 0u);
}

QTEST_MAIN(TstValueCoding)
#include "tst_value_coding.moc"
