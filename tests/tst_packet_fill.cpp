// Filling the five command packets from page settings, the exponential
// current step and the texts of the exchange cycle.

#include <QTest>

#include <cmath>
#include <limits>

#include "TestSupport.h"
#include "link/ExchangeTexts.h"
#include "link/PacketFill.h"
#include "base/Arith.h"
#include "base/Seams.h"

namespace {

// Shared by the current rows and the exponential run, which both expect this range error.
const QString OutOfRange = QString::fromUtf8(TextCurrentOutOfRange);

// Full scale of the 1 mA range exactly as the range check forms it.
long double fullScale1mA()
{
    // 10^-3 * 10.24 / 10 = 1.024e-3 A; the boundary rows take nextafter of this value, so a
    // different order of operations could move it by one ulp and flip those rows.
    return Pow10Int(-3) * 10.24L / 10.0L;
}

} // namespace

// Each slot fills a packet or text through the link code and compares the exact bytes or strings.
class TstPacketFill : public QObject {
    Q_OBJECT

private slots:
    void voltage_data();
    void voltage();
    void iExpFromRangeItem_data();
    void iExpFromRangeItem();
    void current_data();
    void current();
    void advanceExpCur_data();
    void advanceExpCur();
    void exponentialRunLeavesRange();
    void tuning_data();
    void tuning();
    void freq_data();
    void freq();
    void digit_data();
    void digit();
    void byteCountSuffix_data();
    void byteCountSuffix();
    void reasons();
};

// Each row fills a VoltageInputs and expects the exact packet bytes; the pair selectors decide
// which range item of a pair is used, and the comments on the rows mark the items that must be
// ignored.
void TstPacketFill::voltage_data()
{
    QTest::addColumn<VoltageInputs>("in");
    QTest::addColumn<QByteArray>("bytes");

    VoltageInputs example;   // pair 1/2 on "2" at ±10 мВ, pair 3/4 off on "3" at ±120 В
    example.sel1 = true;
    example.ch12Item = 1;
    example.uRange1Item = 1;
    example.sel2 = false;
    example.ch34Item = 0;
    example.uRange4Item = 2;
    example.codU1 = 0x1234;
    // codU2 is a signed code, so -1 checks that negative codes go out in full.
    example.codU2 = -1;
    QTest::newRow("worked example") << example << QByteArray::fromHex("10903412FEFFFF02");

    // Default-constructed inputs must still give a well-defined packet.
    QTest::newRow("defaults") << VoltageInputs{} << QByteArray::fromHex("1050000000000000");

    VoltageInputs b;   // channel 1 at ±12 В, channel 4 at ±1 мВ, extreme codes
    b.ch12Item = 0;
    b.uRange2Item = 1;
    b.uRange1Item = 2;   // the other group of the pair is ignored
    b.sel2 = true;
    b.ch34Item = 1;
    b.uRange3Item = 0;
    b.uRange4Item = 2;   // ignored
    b.codU1 = -32768;
    b.codU2 = 32767;
    // QByteArray::fromHex skips characters that are not hex digits, so the space only groups the
    // bytes for reading.
    QTest::newRow("ch1 12V, ch4 1mV") << b << QByteArray::fromHex("10600080 01FF7FFD");

    VoltageInputs c;   // channel 2 at ±100 мВ and channel 3 at ±1.2 В, both selected
    c.sel1 = true;
    c.ch12Item = 1;
    c.uRange1Item = 2;
    c.uRange2Item = 2;   // ignored
    c.sel2 = true;
    c.ch34Item = 0;
    c.uRange4Item = 0;
    c.uRange3Item = 1;   // ignored
    c.codU1 = 0x00FF;
    c.codU2 = 0x0100;
    QTest::newRow("ch2 100mV, ch3 1.2V") << c << QByteArray::fromHex("10B0FF00FF000100");
}

void TstPacketFill::voltage()
{
    QFETCH(VoltageInputs, in);
    QFETCH(QByteArray, bytes);
    QCOMPARE(bytesOf(FillPack(in).bytes()), bytes);
}

// Item 0 maps to code 0, and items 1 to 8 map to item + 2, that is 3 to 10.
void TstPacketFill::iExpFromRangeItem_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("code");
    QTest::newRow("Отключить все") << 0 << 0;
    for (int i = 1; i <= 8; ++i)
        QTest::addRow("item %d", i) << i << i + 2;
}

void TstPacketFill::iExpFromRangeItem()
{
    QFETCH(int, item);
    QFETCH(int, code);
    QCOMPARE(int(IExpFromRangeItem(item)), code);
}

// With expMode false the packet carries codTok1 and expCur is not checked at all; with expMode
// true the mantissa is computed from expCur on the chosen range.
void TstPacketFill::current_data()
{
    QTest::addColumn<int>("rangeItem");
    QTest::addColumn<bool>("expMode");
    QTest::addColumn<int>("codTok1");
    QTest::addColumn<long double>("expCur");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    // fs is 1.024e-3 A, the open bound of the 1 mA range.
    const long double fs = fullScale1mA();
    QTest::newRow("code, ranges off") << 0 << false << 0x1234 << 0.0L << QByteArray::fromHex("30341200") << QString();
    QTest::newRow("code, 100 pA") << 8 << false << -2 << 0.0L << QByteArray::fromHex("30FEFF0A") << QString();
    QTest::newRow("code ignores an out-of-range ExpCur") << 1 << false << 7 << 1.0L
                                                         << QByteArray::fromHex("30070003") << QString();
    // Worked trace on the 1 mA range (code 3): 0.0005 / 10^-3 = 0.5, * 10 = 5, / 10.24 =
    // 0.48828125, * 32767 = 15999.51..., which rounds to 16000.
    QTest::newRow("exp 0.5 mA on 1 mA -> 16000") << 1 << true << 1234 << 0.0005L << QByteArray::fromHex("30803E03")
                                                << QString();
    QTest::newRow("exp -0.5 mA -> -16000") << 1 << true << 0 << -0.0005L << QByteArray::fromHex("3080C103")
                                           << QString();
    QTest::newRow("exp 0 A -> 0") << 1 << true << 1234 << 0.0L << QByteArray::fromHex("30000003") << QString();
    // On 100 pA (code 10) the same ratio 5e-11 / 1e-10 = 0.5 gives the same 16000.
    QTest::newRow("exp 50 pA on 100 pA -> 16000") << 8 << true << 0 << 5e-11L << QByteArray::fromHex("30803E0A")
                                                 << QString();
    // One ulp below full scale the scaled value lies just under 32767 and must still round to it.
    QTest::newRow("exp just below full scale -> 32767")
        << 1 << true << 0 << std::nextafter(fs, 0.0L) << QByteArray::fromHex("30FF7F03") << QString();
    // The full-scale value itself is refused with either sign, so the accepted range is open on
    // both ends.
    QTest::newRow("exp at full scale") << 1 << true << 0 << fs << QByteArray() << OutOfRange;
    QTest::newRow("exp at minus full scale") << 1 << true << 0 << -fs << QByteArray() << OutOfRange;
    QTest::newRow("exp 1.1 mA") << 1 << true << 0 << 0.0011L << QByteArray() << OutOfRange;
    QTest::newRow("exp -1.1 mA") << 1 << true << 0 << -0.0011L << QByteArray() << OutOfRange;
    QTest::newRow("exp 1 nA on 100 pA") << 8 << true << 0 << 1e-9L << QByteArray() << OutOfRange;
    // With every range off, expCur is neither checked nor used; even 5 A gives mantissa 0.
    QTest::newRow("exp ranges off: no check, IMant 0") << 0 << true << 1234 << 5.0L << QByteArray::fromHex("30000000")
                                                       << QString();
    // Exact ties: expCur / 10^-n * 10 / 10.24 * 32767 comes out at k + 0.5
    // in extended precision (values found by search, written bit for bit).
    // Ties go to the even code; half away from zero would give the odd one.
    QTest::newRow("exp tie 16000.5 -> 16000") << 1 << true << 0 << 0x8.314813009bb518bp-14L
                                              << QByteArray::fromHex("30803E03") << QString();
    QTest::newRow("exp tie -16000.5 -> -16000") << 1 << true << 0 << -0x8.314813009bb518bp-14L
                                                << QByteArray::fromHex("3080C103") << QString();
    QTest::newRow("exp tie 32766.5 -> 32766") << 1 << true << 0 << 0x8.63736cce5f5275ap-13L
                                              << QByteArray::fromHex("30FE7F03") << QString();
    QTest::newRow("exp tie 2.5 on 100 pA -> 2") << 8 << true << 0 << 0x8.cbde5853a5afd82p-50L
                                                << QByteArray::fromHex("3002000A") << QString();
}

void TstPacketFill::current()
{
    QFETCH(int, rangeItem);
    QFETCH(bool, expMode);
    QFETCH(int, codTok1);
    QFETCH(long double, expCur);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    TPackedTok p;
    // codTok1 is narrowed to 16 bits here, so the row with -2 reaches the fill as a negative code.
    const QString thrown = errorOf([&] { p = FillPackTok(rangeItem, expMode, std::int16_t(codTok1), expCur); });
    QCOMPARE(thrown, error);
    if (error.isEmpty())
        QCOMPARE(bytesOf(p.bytes()), bytes);
}

// Rows expect expCur * e^(elapsed / expT), where the elapsed time is the unsigned tick difference
// now - last in milliseconds, converted to seconds.
void TstPacketFill::advanceExpCur_data()
{
    QTest::addColumn<long double>("expCur");
    QTest::addColumn<uint>("now");
    QTest::addColumn<uint>("last");
    QTest::addColumn<long double>("expT");
    QTest::addColumn<long double>("expected");
    QTest::addColumn<QString>("error");

    const QString zero = QString::fromUtf8(arith::TextZeroDivide);
    const QString over = QString::fromUtf8(arith::TextOverflow);
    QTest::newRow("no time passed") << 0.0005L << 1000u << 1000u << 120.0L << 0.0005L << QString();
    // 121000 - 1000 = 120000 ms, 120 s, exactly one time constant, so the factor is e.
    QTest::newRow("one time constant") << 0.0005L << 121000u << 1000u << 120.0L << 0.0005L * expl(1.0L) << QString();
    // 0x100 - 0xFFFFFF00 is 512 ms across the wrap of the tick counter.
    QTest::newRow("tick wrap is 512 ms") << 1.0L << 0x00000100u << 0xFFFFFF00u << 0.512L << expl(1.0L) << QString();
    QTest::newRow("30 ms at 120 s") << 0.0005L << 30u << 0u << 120.0L << 0.0005L * expl(0.03L / 120.0L) << QString();
    // 2000 ms over expT = -2 s gives e^-1, so a negative expT makes the current decay.
    QTest::newRow("negative ExpT decays") << 2.0L << 3000u << 1000u << -2.0L << 2.0L * expl(-1.0L) << QString();
    // Zero times any finite factor stays zero, with no error.
    QTest::newRow("zero current stays") << 0.0L << 5000u << 0u << 1.0L << 0.0L << QString();
    QTest::newRow("ExpT 0") << 0.0005L << 1030u << 1000u << 0.0L << 0.0L << zero;
    // The division by expT happens even when no time has passed, so expT = 0 raises zero-divide
    // even with zero elapsed.
    QTest::newRow("ExpT 0, no time") << 0.0005L << 1000u << 1000u << 0.0L << 0.0L << zero;
    // 100 s over 1e-6 s gives e^(1e8), which overflows in the exponential.
    QTest::newRow("huge exponent") << 0.0005L << 100000u << 0u << 1e-6L << 0.0L << over;
    // e^2500 is about 10^1086 and fits alone, but times 1e4000 it passes the extended maximum, so
    // overflow must be raised by the product.
    QTest::newRow("product beyond range") << std::strtold("1e4000", nullptr) << 2500000u << 0u << 1.0L << 0.0L
                                          << over;
}

void TstPacketFill::advanceExpCur()
{
    QFETCH(long double, expCur);
    QFETCH(uint, now);
    QFETCH(uint, last);
    QFETCH(long double, expT);
    QFETCH(long double, expected);
    QFETCH(QString, error);
    long double got = -1;
    const QString thrown = errorOf([&] { got = AdvanceExpCur(expCur, now, last, expT); });
    QCOMPARE(thrown, error);
    // The relative tolerance 1e-17 allows only the last bits of an extended result to differ.
    if (error.isEmpty())
        QVERIFY2(std::fabs(got - expected) <= 1e-17L * std::fabs(expected),
                 qPrintable(QString::number(double(got), 'g', 17)));
}

// A run of 30 ms cycles from 0.5 mA at ExpT = 120 s: each packet carries the
// current before its step, and the first cycle that finds the current at or
// beyond 1.024 mA stops with the range error, after 120 * ln(2.048) s.
void TstPacketFill::exponentialRunLeavesRange()
{
    long double expCur = 0.0005L;
    // Starting 65536 ticks below the wrap, 30 ms steps cross it after about 2185 cycles, well
    // before the run ends at about 2868 cycles.
    std::uint32_t expCurT = 0xFFFF0000u;   // wraps during the run
    std::int16_t lastMant = 0;
    int cycles = 0;
    QString error;
    for (; cycles < 10000; ++cycles) {
        TPackedTok p;
        // The packet is filled before the step, so the one that raises the error is the first that
        // sees the current at full scale.
        error = errorOf([&] { p = FillPackTok(1, true, 0, expCur); });
        if (!error.isEmpty())
            break;
        // The current only grows, so each mantissa must be at least the one before it.
        QVERIFY(p.IMant >= lastMant);
        lastMant = p.IMant;
        const std::uint32_t now = expCurT + 30u;
        // Feeding now and the previous tick through AdvanceExpCur exercises the wrap of the tick
        // difference mid-run.
        expCur = AdvanceExpCur(expCur, now, expCurT, 120.0L);
        expCurT = now;
    }
    QCOMPARE(error, OutOfRange);
    QVERIFY(expCur >= fullScale1mA());
    QVERIFY(lastMant >= 32700);
    // cycles counts the packets that were filled; 120 * ln(1.024 / 0.5) is about 86.02 s, and the
    // run must stop within one 30 ms cycle after it.
    const double seconds = cycles * 0.030;
    const double expectedSeconds = 120.0 * std::log(1.024 / 0.5);
    QVERIFY2(seconds >= expectedSeconds && seconds <= expectedSeconds + 0.031, qPrintable(QString::number(seconds)));
}

// The rows expect K[1] and K[2] to be 1 or 0.01 for items 0 and 1, and K[3] and K[4] to be 1, 0.1,
// 0.01 or 0.001 for items 0 to 3.
void TstPacketFill::tuning_data()
{
    QTest::addColumn<TuningInputs>("in");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<double>>("k");   // K[1..4]

    QTest::newRow("defaults") << TuningInputs{} << QByteArray::fromHex("400000") << QList<double>{1, 1, 1, 1};
    QTest::newRow("worked example 0x88") << TuningInputs{1, 0, 2, 0, false} << QByteArray::fromHex("408800")
                                         << QList<double>{0.01, 1, 0.01, 1};
    QTest::newRow("ch12 100 mV, ch16 100 uA, calibration")
        << TuningInputs{0, 1, 0, 1, true} << QByteArray::fromHex("402101") << QList<double>{1, 0.01, 1, 0.1};
    QTest::newRow("all at the last item") << TuningInputs{1, 1, 3, 3, true} << QByteArray::fromHex("40AF01")
                                          << QList<double>{0.01, 0.01, 0.001, 0.001};
    QTest::newRow("ch15 100 uA, ch16 10 uA") << TuningInputs{0, 0, 1, 2, false} << QByteArray::fromHex("400600")
                                             << QList<double>{1, 1, 0.1, 0.01};
}

void TstPacketFill::tuning()
{
    QFETCH(TuningInputs, in);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<double>, k);
    const TuningFill f = FillPackTuning(in);
    QCOMPARE(bytesOf(f.pack.bytes()), bytes);
    // K is indexed from 1 to 4, while the expected list starts at 0.
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(double(f.K[i]), k[i - 1]);
}

// Rows fill the frequency packet from the pairing flag, a duration in microseconds, a frequency in
// hertz and an amplitude; all three are rounded half to even.
void TstPacketFill::freq_data()
{
    QTest::addColumn<bool>("paired");
    QTest::addColumn<long double>("freqDbl");
    QTest::addColumn<long double>("frq");
    QTest::addColumn<long double>("ampl");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    const long double nan = std::numeric_limits<long double>::quiet_NaN();
    // Freq for 1000 Hz: round(1000 * 2^32 / 4e6) = 1073742 = 0x0010624E.
    QTest::newRow("paired 200 us, 1 kHz") << true << 200.0L << 1000.0L << 0.0L << QByteArray::fromHex("20C8004E621000")
                                          << QString();
    // 200 is 128 + 72, so bit 7 is already set and the paired and unpaired packets come out
    // identical.
    QTest::newRow("unpaired 200 us overlaps bit 7") << false << 200.0L << 1000.0L << 0.0L
                                                    << QByteArray::fromHex("20C8004E621000") << QString();
    QTest::newRow("paired 5 us") << true << 5.0L << 0.0L << 100.0L << QByteArray::fromHex("20856400000000")
                                 << QString();
    // Unpaired, 300 keeps only its low 8 bits, 300 - 256 = 44.
    QTest::newRow("unpaired 300 us keeps low 8 bits") << false << 300.0L << 0.0L << 0.0L
                                                      << QByteArray::fromHex("202C0000000000") << QString();
    QTest::newRow("paired 300 us") << true << 300.0L << 0.0L << 0.0L << QByteArray::fromHex("20AC0000000000")
                                   << QString();
    QTest::newRow("2.5 us and amplitude 3.5 tie to even") << false << 2.5L << 0.0L << 3.5L
                                                          << QByteArray::fromHex("20020400000000") << QString();
    // 255.5 rounds to 256, whose low 8 bits are zero.
    QTest::newRow("amplitude 255.5 rounds to 256 -> 0") << false << 0.0L << 0.0L << 255.5L
                                                        << QByteArray::fromHex("20000000000000") << QString();
    // Ties that half away from zero would round the other way.
    QTest::newRow("amplitude 4.5 ties to 4") << false << 0.0L << 0.0L << 4.5L << QByteArray::fromHex("20000400000000")
                                             << QString();
    QTest::newRow("amplitude 254.5 ties to 254") << false << 0.0L << 0.0L << 254.5L
                                                 << QByteArray::fromHex("2000FE00000000") << QString();
    QTest::newRow("-2.5 us ties to -2, FE") << false << -2.5L << 0.0L << 0.0L << QByteArray::fromHex("20FE0000000000")
                                            << QString();
    // Frq = 5 * 15625 / 2^25 Hz makes the word exactly 2.5 (Frq / 16e6 is
    // 5 * 2^-35, times 2^34); 2147485 * 15625 / 2^25 Hz makes it 1073742.5.
    QTest::newRow("frequency word 2.5 ties to 2") << false << 0.0L << 78125.0L / 33554432.0L << 0.0L
                                                  << QByteArray::fromHex("20000002000000") << QString();
    QTest::newRow("frequency word 1073742.5 ties to 1073742")
        << false << 0.0L << 2147485.0L * 15625.0L / 33554432.0L << 0.0L << QByteArray::fromHex("2000004E621000")
        << QString();
    // -1 us goes out as the 8-bit two's complement of -1.
    QTest::newRow("-1 us is FF") << false << -1.0L << 0.0L << 0.0L << QByteArray::fromHex("20FF0000000000")
                                 << QString();
    // 1 * 2^32 / 4e6 = 1073.74, which rounds to 1074.
    QTest::newRow("1 Hz -> 1074") << false << 0.0L << 1.0L << 0.0L << QByteArray::fromHex("20000032040000")
                                  << QString();
    // 4 MHz is 2^32 exactly: only the low 32 bits go out.
    QTest::newRow("4 MHz wraps to 0") << false << 0.0L << 4000000.0L << 0.0L << QByteArray::fromHex("20000000000000")
                                      << QString();
    // 4000001 Hz gives 2^32 + 1073.74; after rounding, only the low 32 bits, 1074, remain.
    QTest::newRow("4000001 Hz wraps to 1074") << false << 0.0L << 4000001.0L << 0.0L
                                              << QByteArray::fromHex("20000032040000") << QString();
    // A word beyond the 64-bit range fails in the rounding, before any truncation to 32 bits, with
    // the rounding-overflow message.
    QTest::newRow("frequency beyond 64 bits") << false << 0.0L << 1e30L << 0.0L << QByteArray()
                                              << QString::fromUtf8(arith::TextRoundOverflow);
    // A NaN amplitude makes the rounding report an invalid operation, so no packet is formed.
    QTest::newRow("NaN amplitude") << false << 0.0L << 0.0L << nan << QByteArray()
                                   << QString::fromUtf8(arith::TextInvalidOp);
}

void TstPacketFill::freq()
{
    QFETCH(bool, paired);
    QFETCH(long double, freqDbl);
    QFETCH(long double, frq);
    QFETCH(long double, ampl);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    TPackedFreq p;
    const QString thrown = errorOf([&] { p = FillPackFreq(paired, freqDbl, frq, ampl); });
    QCOMPARE(thrown, error);
    if (error.isEmpty())
        QCOMPARE(bytesOf(p.bytes()), bytes);
}

// Dry inputs are listed by number from 1 to 8, relays by tag from 0 to 15.
void TstPacketFill::digit_data()
{
    QTest::addColumn<QList<int>>("dryInputs");   // 1..8
    QTest::addColumn<QList<int>>("relayTags");   // 0..15
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("nothing") << QList<int>{} << QList<int>{} << QByteArray::fromHex("50000000");
    QTest::newRow("relays 1 and 16") << QList<int>{} << QList<int>{0, 15} << QByteArray::fromHex("50000180");
    QTest::newRow("dry inputs 1 and 8") << QList<int>{1, 8} << QList<int>{} << QByteArray::fromHex("50810000");
    QTest::newRow("input 3, relays 2 and 9") << QList<int>{3} << QList<int>{1, 8} << QByteArray::fromHex("50040201");
    QTest::newRow("everything") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8}
                                << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}
                                << QByteArray::fromHex("50FFFFFF");
}

void TstPacketFill::digit()
{
    QFETCH(QList<int>, dryInputs);
    QFETCH(QList<int>, relayTags);
    QFETCH(QByteArray, bytes);
    // The lists are turned into the flag arrays FillPackDigit takes; dry inputs shift down by one
    // to index from zero.
    std::array<bool, 8> dry{};
    std::array<bool, 16> relay{};
    for (int i : dryInputs)
        dry[i - 1] = true;
    for (int tag : relayTags)
        relay[tag] = true;
    QCOMPARE(bytesOf(FillPackDigit(dry, relay).bytes()), bytes);
}

// The rows expect the suffix to follow the last digit (2 to 4 take "байта", 5 to 9 "байтов", 0 and
// 1 "байт"), except 11 to 19, which take "байт"; 112 -> "байта" shows the exception covers only
// those numbers themselves, not n mod 100.
void TstPacketFill::byteCountSuffix_data()
{
    QTest::addColumn<uint>("n");
    QTest::addColumn<QString>("suffix");
    const QString one = QStringLiteral(" байт");
    const QString few = QStringLiteral(" байта");
    const QString many = QStringLiteral(" байтов");
    const struct {
        uint n;
        QString s;
    } rows[] = {{0, one},   {1, one},    {2, few},    {4, few},   {5, many},  {10, one},
                {11, one},  {12, one},   {14, one},   {19, one},  {20, one},  {21, one},
                {22, few},  {25, many},  {33, few},   {100, one}, {111, one}, {112, few},
                {115, many}, {1000001, one}};
    for (const auto &r : rows)
        QTest::addRow("%u", r.n) << r.n << r.s;
}

void TstPacketFill::byteCountSuffix()
{
    QFETCH(uint, n);
    QFETCH(QString, suffix);
    QCOMPARE(ByteCountSuffix(n), suffix);
    // OutCountByteText must be the fixed prefix, the plain decimal count and the same suffix
    // ByteCountSuffix gives.
    QCOMPARE(OutCountByteText(n), QStringLiteral("Пришло ") + QString::number(n) + suffix);
}

void TstPacketFill::reasons()
{
    QCOMPARE(NoAnswerReason(), QStringLiteral("Не дождались ответа"));
    // The reply byte is printed as two upper-case hex digits, zero-padded.
    QCOMPARE(WrongAnswerReason(0x0F), QStringLiteral("Неверный ответ от ЗЛТ 0F"));
    QCOMPARE(WrongAnswerReason(0x0A), QStringLiteral("Неверный ответ от ЗЛТ 0A"));
    QCOMPARE(WrongAnswerReason(0xFF), QStringLiteral("Неверный ответ от ЗЛТ FF"));
    QCOMPARE(ShortReplyReason(0), QStringLiteral("Не удалось принять данные из порта, пришло: 0 байт"));
    // ShortReplyReason always ends in "байт" whatever the count, unlike OutCountByteText, as the
    // 33 case below shows.
    QCOMPARE(ShortReplyReason(32), QStringLiteral("Не удалось принять данные из порта, пришло: 32 байт"));
    QCOMPARE(OutCountByteText(33), QStringLiteral("Пришло 33 байта"));
}

QTEST_GUILESS_MAIN(TstPacketFill)
#include "tst_packet_fill.moc"
