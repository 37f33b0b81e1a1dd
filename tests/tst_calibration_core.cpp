// The calibration assistant's pure core: the codes through two points (with
// every rounding tie and every bound pinned from both sides), the channel
// and generator solutions against devices with known errors, the settled
// reading, and the record's CSV and JSON.

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>
#include <cmath>

#include "adjustment/CalibrationJournal.h"
#include "adjustment/CalibrationMath.h"
#include "adjustment/CalibrationRecord.h"
#include "adjustment/ReadingStats.h"
#include "display/ReplyConversion.h"
#include "stimulus/ValueCoding.h"

using namespace calib;



namespace {

const QChar Dot = u'.';

ChannelRanges Ranges15(int item, long double k)
{
    ChannelRanges r;
    r.channel15Item = item;
    r.K[3] = k;
    return r;
}

RecordEntry SampleChannelEntry()
{
    RecordEntry e;
    e.time = QDateTime(QDate(2024, 5, 1), QTime(14, 3, 12), QTimeZone(3 * 3600));
    e.port = QStringLiteral("/dev/ttyUSB0");
    e.target = Target::Channel;
    e.channel = 5;
    e.range = QStringLiteral("±21.62 В");
    e.unit = QStringLiteral("В");
    e.points[0] = {std::nullopt, -20440.5L, -13.19375L, 1.25L, 32};
    e.points[1] = {std::nullopt, 20359.75L, 13.19375L, 0.5L, 32};
    e.m0Before = 0;
    e.kBefore = 0;
    e.m0After = 40;
    e.kAfter = -643;
    e.error = {0.0001L, -0.00025L};
    e.check = RecordCheck{std::nullopt, 5.5L, 5.5012L, 0.0012L, 0.02162L, true};
    return e;
}

RecordEntry SampleGeneratorEntry()
{
    RecordEntry e;
    e.time = QDateTime(QDate(2024, 5, 1), QTime(15, 0, 0), QTimeZone(3 * 3600));
    e.port = QStringLiteral("COM1");
    e.target = Target::Pair12;
    e.channel = 1;
    e.range = QStringLiteral("±12 В");
    e.unit = QStringLiteral("В");
    e.points[0] = {-9.8304L, -26214, -9.9, std::nullopt, 0};
    e.points[1] = {9.8304L, 26214, 9.95, std::nullopt, 0};
    e.m0After = -25;
    e.kAfter = -324;
    return e;
}

} // namespace

class TestCalibrationCore : public QObject {
    Q_OBJECT

private slots:
    void fitCodes_data();
    void fitCodes();
    void fitRefusals_data();
    void fitRefusals();
    void channelSolution_data();
    void channelSolution();
    void generatorSolution_data();
    void generatorSolution();
    void generatorRefusals();
    void generatorJudgedSpan();
    void tolerance();
    void readingStats();
    void settleTexts_data();
    void settleTexts();
    void studentCritical_data();
    void studentCritical();
    void driftBeyondBothBounds();
    void driftErrorIgnoresSlopeAndStep();
    void settleAgainstNoise_data();
    void settleAgainstNoise();
    void csvIsForTheLocaleSpreadsheet();
    void jsonRoundTrip();
    void jsonRefusedAsAWhole_data();
    void jsonRefusedAsAWhole();
    void jsonOfTheFirstVersionIsRead();
    void finalCodesTakeTheLastCalibration();
    void journalLinesStandAlone();
    void journalAppendsAndSurvivesACutLine();
    void journalIsInTheUsersDataFolder();
};

// ---- the line through two points -------------------------------------------

void TestCalibrationCore::fitCodes_data()
{
    QTest::addColumn<double>("x1");
    QTest::addColumn<double>("x2");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("m0");

    QTest::newRow("ideal") << -16384.0 << 16384.0 << -16384.0 << 16384.0 << 0 << 0;
    // G = 16385.25 / 16384 = 1 + 2.5/32768 exactly: ties to even give 2
    // (half away from zero would give 3).
    QTest::newRow("K tie 2.5 -> 2") << -8192.0 << 8192.0 << -8192.625 << 8192.625 << 2 << 0;
    QTest::newRow("K tie 3.5 -> 4") << -8192.0 << 8192.0 << -8192.875 << 8192.875 << 4 << 0;
    QTest::newRow("K tie -2.5 -> -2") << -8192.0 << 8192.0 << -8191.375 << 8191.375 << -2 << 0;
    // G = 1: M0 is the mean of t - x.
    QTest::newRow("M0 tie 0.5 -> 0") << -8192.5 << 8191.5 << -8192.0 << 8192.0 << 0 << 0;
    QTest::newRow("M0 tie 2.5 -> 2") << -8194.5 << 8189.5 << -8192.0 << 8192.0 << 0 << 2;
    QTest::newRow("M0 tie 1.5 -> 2") << -8193.5 << 8190.5 << -8192.0 << 8192.0 << 0 << 2;
    QTest::newRow("M0 tie -0.5 -> 0") << -8191.5 << 8192.5 << -8192.0 << 8192.0 << 0 << 0;
    // Largest and smallest codes that fit.
    QTest::newRow("K 32767") << -16384.0 << 16384.0 << -32767.5 << 32767.5 << 32767 << 0;
    QTest::newRow("K -32767") << -16384.0 << 16384.0 << -0.5 << 0.5 << -32767 << 0;
    QTest::newRow("M0 32767") << -16384.0 << 16384.0 << 16383.0 << 49151.0 << 0 << 32767;
    QTest::newRow("M0 -32768") << -16384.0 << 16384.0 << -49152.0 << -16384.0 << 0 << -32768;
    // Span exactly at the limit.
    QTest::newRow("span 1638") << 0.0 << 1638.0 << 0.0 << 1638.0 << 0 << 0;
    // Order of the points does not matter.
    QTest::newRow("points swapped") << 8192.0 << -8192.0 << 8192.625 << -8192.625 << 2 << 0;
}

void TestCalibrationCore::fitCodes()
{
    QFETCH(double, x1);
    QFETCH(double, x2);
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(int, k);
    QFETCH(int, m0);
    const LineFit f = FitCodes({x1, x2}, {t1, t2}, Dot);
    QVERIFY2(f.ok, qPrintable(f.refusal));
    QCOMPARE(int(f.k), k);
    QCOMPARE(int(f.m0), m0);
    QVERIFY(f.refusal.isEmpty());
}

void TestCalibrationCore::fitRefusals_data()
{
    QTest::addColumn<double>("x1");
    QTest::addColumn<double>("x2");
    QTest::addColumn<double>("t1");
    QTest::addColumn<double>("t2");
    QTest::addColumn<QString>("refusal");

    const QString tooClose = QStringLiteral(
        "Точки слишком близки: коды отличаются на %1, нужно не меньше 1638 (5 % шкалы). Разнесите точки.");
    QTest::newRow("span just under") << 0.0 << 1637.9 << 0.0 << 1638.0 << tooClose.arg(QStringLiteral("1637.9"));
    QTest::newRow("same code") << 5.0 << 5.0 << 0.0 << 100.0 << tooClose.arg(QStringLiteral("0.0"));
    QTest::newRow("same reference") << -8192.0 << 8192.0 << 10.0 << 10.0
                                    << QStringLiteral("Опорные значения точек совпадают: у точек должны быть "
                                                      "разные значения.");
    const QString gain = QStringLiteral("Код усиления К не помещается в 16 бит: нужен %1, допустимо от -32767 до "
                                        "32767. Проверьте опорные значения и подключение.");
    // 32767.5 rounds to 32768 either way; -32767.6 to -32768, the factor 0.
    QTest::newRow("K 32768") << -16384.0 << 16384.0 << -32767.75 << 32767.75 << gain.arg(QStringLiteral("32768"));
    QTest::newRow("K -32768") << -16384.0 << 16384.0 << -0.2 << 0.2 << gain.arg(QStringLiteral("-32768"));
    QTest::newRow("reversed") << -8192.0 << 8192.0 << 8192.0 << -8192.0 << gain.arg(QStringLiteral("-65536"));
    const QString offset = QStringLiteral("Код смещения М0 не помещается в 16 бит: нужен %1, допустимо от -32768 "
                                          "до 32767. Проверьте опорные значения и подключение.");
    QTest::newRow("M0 32768") << -16384.0 << 16384.0 << 16384.0 << 49152.0 << offset.arg(QStringLiteral("32768"));
    QTest::newRow("M0 -32769") << -16384.0 << 16384.0 << -49153.0 << -16385.0 << offset.arg(QStringLiteral("-32769"));
}

void TestCalibrationCore::fitRefusals()
{
    QFETCH(double, x1);
    QFETCH(double, x2);
    QFETCH(double, t1);
    QFETCH(double, t2);
    QFETCH(QString, refusal);
    const LineFit f = FitCodes({x1, x2}, {t1, t2}, Dot);
    QVERIFY(!f.ok);
    QCOMPARE(f.refusal, refusal);
    // The separator of the user's locale in the numbers of the reason.
    if (refusal.contains(QStringLiteral("1637.9")))
        QVERIFY(FitCodes({x1, x2}, {t1, t2}, u',').refusal.contains(QStringLiteral("1637,9")));
}

// ---- channels: a device with a known gain and offset error --------------------

void TestCalibrationCore::channelSolution_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("item15");
    QTest::addColumn<double>("k15");
    QTest::addColumn<double>("gain");     // the channel sends gain * ideal + offset
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("ideal1");   // ideal codes of the two references
    QTest::addColumn<double>("ideal2");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("m0");

    // K = round((1/gain - 1) * 32768), M0 = round(-offset).
    QTest::newRow("ch5 +2% -40") << 5 << 0 << 1.0 << 1.02 << -40.0 << -20000.0 << 20000.0 << -643 << 40;
    QTest::newRow("ch1 -1.5% +37") << 1 << 0 << 1.0 << 0.985 << 37.0 << -12190.0 << 12190.0 << 499 << -37;
    QTest::newRow("ch13 negative factor") << 13 << 0 << 1.0 << 1.03 << 22.0 << -16000.0 << 3000.0 << -954 << -22;
    QTest::newRow("ch15 100 uA range") << 15 << 1 << 0.1 << 0.99 << -5.0 << 1000.0 << 30000.0 << 331 << 5;
}

void TestCalibrationCore::channelSolution()
{
    QFETCH(int, channel);
    QFETCH(int, item15);
    QFETCH(double, k15);
    QFETCH(double, gain);
    QFETCH(double, offset);
    QFETCH(double, ideal1);
    QFETCH(double, ideal2);
    QFETCH(int, k);
    QFETCH(int, m0);
    const ChannelRanges r = Ranges15(item15, k15);
    std::array<ChannelPoint, 2> p{};
    const double ideal[2] = {ideal1, ideal2};
    for (int i = 0; i < 2; ++i) {
        p[std::size_t(i)].meanCode = gain * ideal[i] + offset;
        // The reference is what an ideal channel shows for the true input.
        p[std::size_t(i)].reference = ChannelValue(channel, ideal[i] * 0.0003125L, r);
    }
    const ChannelSolution s = SolveChannel(channel, r, p, Dot);
    QVERIFY2(s.fit.ok, qPrintable(s.fit.refusal));
    QCOMPARE(int(s.fit.k), k);
    QCOMPARE(int(s.fit.m0), m0);
    for (int i = 0; i < 2; ++i) {
        // Left after rounding: well within one code, and what the indicator
        // formula gives at the point.
        QVERIFY2(std::fabs(double(s.errorCodes[std::size_t(i)])) < 1.0, qPrintable(QString::number(double(s.errorCodes[std::size_t(i)]))));
        const long double shown = ChannelValue(channel, CalibratedReadingAt(p[std::size_t(i)].meanCode, s.fit.m0, s.fit.k), r);
        QCOMPARE(double(s.error[std::size_t(i)]), double(shown - p[std::size_t(i)].reference));
    }
}

// ---- generators: a device whose line is off in gain and offset -------------------

void TestCalibrationCore::generatorSolution_data()
{
    QTest::addColumn<int>("output");       // 0 pair on volts, 1 millivolts, 2 current
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("gain");      // the output gives (gain * code + offset) codes
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("k");            // round((1/gain - 1) * 32768)
    QTest::addColumn<int>("m0");           // -offset
    QTest::addColumn<double>("away");      // a set value away from both points, in parts of full scale
    QTest::addColumn<double>("awayMax");   // the largest error there, codes

    // Codes chosen for the two points only (K one step off in every row
    // here) leave 1.08 to 1.59 codes at the away value; those for the range
    // 0.07 to 0.59.
    QTest::newRow("±12 V, +1% +25") << 0 << 1 << 1.01 << 25.0 << -324 << -25 << -0.9 << 1.0;
    QTest::newRow("±120 V, -2% -60") << 0 << 2 << 0.98 << -60.0 << 669 << 60 << 0.9 << 1.0;
    QTest::newRow("±10 mV, +0.5% 0") << 1 << 1 << 1.005 << 0.0 << -163 << 0 << 0.9 << 1.0;
    QTest::newRow("±1 mA, -1% -9") << 2 << 1 << 0.99 << -9.0 << 331 << 9 << 0.9 << 1.0;
    QTest::newRow("±12 V, +0.7% -13") << 0 << 1 << 1.007 << -13.0 << -228 << 13 << -0.9 << 1.0;
}

void TestCalibrationCore::generatorSolution()
{
    QFETCH(int, output);
    QFETCH(int, range);
    QFETCH(double, gain);
    QFETCH(double, offset);
    QFETCH(int, k);
    QFETCH(int, m0);
    QFETCH(double, away);
    QFETCH(double, awayMax);
    const coding::Scale scale = output == 2 ? coding::CurrentScale(range) : coding::VoltageScale(output, range, range);
    const long double lsb = scale.fullScale / 32767.0L;
    const auto out = [&](std::int16_t code) { return (gain * code + offset) * lsb; };
    std::array<GeneratorPoint, 2> p{};
    for (int i = 0; i < 2; ++i) {
        p[std::size_t(i)].setValue = (i == 0 ? -0.8L : 0.8L) * scale.fullScale;
        p[std::size_t(i)].sentCode = coding::ForwardCode(p[std::size_t(i)].setValue, scale, 0, 0);
        p[std::size_t(i)].measured = out(p[std::size_t(i)].sentCode);
    }
    const GeneratorSolution s = SolveGenerator(scale, p, Dot);
    QVERIFY2(s.fit.ok, qPrintable(s.fit.refusal));
    // The whole codes nearest the ideal ones (1/gain, -offset).
    QVERIFY2(std::abs(s.fit.k - k) <= 1, qPrintable(QString::number(s.fit.k)));
    QVERIFY2(std::abs(s.fit.m0 - m0) <= 2, qPrintable(QString::number(s.fit.m0)));
    // No neighbour (K +-1, M0 +-2) has a smaller worst error over the raw
    // codes within 0.9 of full scale whose needed code is within 0.9 of the
    // code range too.
    const int edge = 29490;
    const auto worstOverRange = [&](int kk, int mm) {
        long double w = 0;
        for (int r = -edge; r <= edge; ++r) {
            if (std::fabs((r - offset) / gain) > edge)
                continue;
            const std::int16_t code = coding::CalibratedCode(std::int16_t(r), std::int16_t(mm), std::int16_t(kk));
            w = std::max(w, fabsl(out(code) / lsb - r));
        }
        return w;
    };
    const long double chosen = worstOverRange(s.fit.k, s.fit.m0);
    for (int dk = -1; dk <= 1; ++dk) {
        for (int dm = -2; dm <= 2; ++dm) {
            const long double other = worstOverRange(s.fit.k + dk, s.fit.m0 + dm);
            QVERIFY2(chosen <= other + 1e-9L, qPrintable(QStringLiteral("K %1, M0 %2: %3 < %4")
                                                             .arg(s.fit.k + dk)
                                                             .arg(s.fit.m0 + dm)
                                                             .arg(double(other))
                                                             .arg(double(chosen))));
        }
    }
    for (int i = 0; i < 2; ++i) {
        // At the points: within the worst over the range, and half a code
        // for the set value's own rounding to a raw code.
        const std::int16_t code = coding::ForwardCode(p[std::size_t(i)].setValue, scale, s.fit.m0, s.fit.k);
        // An output's indication is its set value, the meter the reference.
        const long double error = p[std::size_t(i)].setValue - out(code);
        QVERIFY2(fabsl(error) <= (chosen + 0.5L) * lsb, qPrintable(QString::number(double(error / lsb))));
        QVERIFY(fabsl(s.error[std::size_t(i)] - error) < lsb * 1e-9L);
        QVERIFY(fabsl(s.errorCodes[std::size_t(i)] - error / lsb) < 1e-9L);
    }
    // A set value away from both points.
    const long double value = away * scale.fullScale;
    const long double awayError = (out(coding::ForwardCode(value, scale, s.fit.m0, s.fit.k)) - value) / lsb;
    QVERIFY2(fabsl(awayError) <= awayMax, qPrintable(QString::number(double(awayError))));
}

// The raw codes the choice is judged over: 0.9 of full scale (29490.3 codes,
// so 29490), cut where the line needs codes beyond the same share.
void TestCalibrationCore::generatorJudgedSpan()
{
    const long double lsb = 12.288L / 32767;
    GeneratorSpan s = JudgedSpan(lsb, 0, lsb);
    QCOMPARE(s.first, -29490);
    QCOMPARE(s.last, 29490);
    // An output 2 % low and 60 codes down: raw r needs (r + 60) / 0.98,
    // within 29490 up to r = 28840.2 and from r = -28960.2.
    s = JudgedSpan(0.98L * lsb, -60 * lsb, lsb);
    QCOMPARE(s.first, -28960);
    QCOMPARE(s.last, 28840);
    // 1 % high: every raw code within 0.9 of full scale needs less.
    s = JudgedSpan(1.01L * lsb, 25 * lsb, lsb);
    QCOMPARE(s.first, -29490);
    QCOMPARE(s.last, 29490);
    // A line that needs no code of the range, or falls: nothing judged.
    s = JudgedSpan(lsb, 70000 * lsb, lsb);
    QVERIFY(s.first > s.last);
    s = JudgedSpan(-lsb, 0, lsb);
    QVERIFY(s.first > s.last);
}

void TestCalibrationCore::generatorRefusals()
{
    const coding::Scale scale = coding::VoltageScale(0, 1, 0);
    std::array<GeneratorPoint, 2> p{};
    p[0] = {-1.0L, -2667, -1.0L};
    p[1] = {0.0L, -1030, 0.0L};   // sent codes 1637 apart
    QVERIFY(SolveGenerator(scale, p, Dot).fit.refusal.startsWith(
        QStringLiteral("Точки слишком близки: коды отличаются на 1637.0,")));
    p[1].sentCode = -1029;   // 1638 apart: the line is known well enough
    QVERIFY(SolveGenerator(scale, p, Dot).fit.ok);

    p[0] = {-9.8L, -26130, 1.5L};
    p[1] = {9.8L, 26130, 1.5L};
    QCOMPARE(SolveGenerator(scale, p, Dot).fit.refusal,
             QStringLiteral("Измеренные значения точек совпадают: выход не откликается на код. "
                            "Проверьте подключение и что обмен идёт на странице генератора."));
    p[1].measured = -9.8L;   // a line that falls: the wiring is reversed
    p[0].measured = 9.8L;
    QVERIFY(SolveGenerator(scale, p, Dot).fit.refusal.startsWith(QStringLiteral("Код усиления К не помещается")));
}

void TestCalibrationCore::tolerance()
{
    QVERIFY(WithinTolerance(0.0215L, 0.0215L));
    QVERIFY(WithinTolerance(-0.0215L, 0.0215L));
    QVERIFY(!WithinTolerance(0.02150001L, 0.0215L));
    QVERIFY(!WithinTolerance(-0.02150001L, 0.0215L));
    // 0.1 % of the full scale of channel 1 (10.24 V * 21 at code 32767).
    QCOMPARE(double(ChannelFullScale(1, ChannelRanges{})), double(32767 * 0.0003125L * 21));
}

// ---- the settled reading -------------------------------------------------------

void TestCalibrationCore::readingStats()
{
    ReadingStats s(4);
    QCOMPARE(s.count(), 0);
    QCOMPARE(double(s.mean()), 0.0);
    s.add(10);
    QCOMPARE(double(s.deviation()), 0.0);   // one code has no spread
    QCOMPARE(double(s.drift()), 0.0);
    s.add(12);
    s.add(14);
    s.add(16);
    QVERIFY(s.full());
    QCOMPARE(double(s.mean()), 13.0);
    QCOMPARE(double(s.deviation()), std::sqrt(20.0 / 3.0));   // sample deviation, n - 1
    QCOMPARE(double(s.drift()), 4.0);                         // (14+16)/2 - (10+12)/2
    s.add(-32768);   // the oldest (10) goes
    QCOMPARE(s.count(), 4);
    QCOMPARE(double(s.mean()), (12 + 14 + 16 - 32768) / 4.0);
    QCOMPARE(double(s.drift()), (16 - 32768 - 12 - 14) / 2.0);
    // An odd count: the middle code is in neither half.
    ReadingStats odd(5);
    for (std::int16_t c : {1, 2, 100, 3, 4})
        odd.add(c);
    QCOMPARE(double(odd.drift()), 2.0);
    // A new window size starts afresh; sizes outside 4..1000 are held there.
    odd.setWindow(2);
    QCOMPARE(odd.window(), 4);
    QCOMPARE(odd.count(), 0);
    odd.setWindow(5000);
    QCOMPARE(odd.window(), 1000);
}

void TestCalibrationCore::settleTexts_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("receiving");
    QTest::addColumn<bool>("arriving");
    QTest::addColumn<QString>("pending");
    QTest::addColumn<bool>("settled");
    QTest::addColumn<QString>("text");

    const QList<int> steady = {100, 101, 99, 100, 100, 101, 99, 100};
    QTest::newRow("settled") << steady << true << true << QString() << true << QStringLiteral("Установилось");
    QTest::newRow("reception off") << steady << false << true << QString() << false
                                   << QStringLiteral("Приём выключен: включите «Принимать данные с БАВ».");
    QTest::newRow("no replies") << steady << true << false << QString() << false
                                << QStringLiteral("Ответы не приходят: включите непрерывный обмен или нажимайте "
                                                  "«Передача».");
    QTest::newRow("range pending") << steady << true << true << QStringLiteral("Диапазон…") << false
                                   << QStringLiteral("Диапазон…");
    QTest::newRow("filling") << QList<int>{100, 100, 100} << true << true << QString() << false
                             << QStringLiteral("Набираем отсчёты: 3 из 8.");
    // Deviation of {96, 104} x4 is 4.276 > 4.
    QTest::newRow("deviation over") << QList<int>{96, 104, 96, 104, 96, 104, 96, 104} << true << true << QString()
                                    << false << QStringLiteral("СКО 4.3 кода больше допустимого 4.0: ждём успокоения.");
    // {97, 103} x4 has deviation 3.207: under the limit.
    QTest::newRow("deviation under") << QList<int>{97, 103, 97, 103, 97, 103, 97, 103} << true << true << QString()
                                     << true << QStringLiteral("Установилось");
    // Halves 100 and 102.25: drift 2.25 > 2; 100 and 102: exactly 2, settled.
    QTest::newRow("drift over") << QList<int>{100, 100, 100, 100, 102, 102, 102, 103} << true << true << QString()
                                << false << QStringLiteral("Дрейф 2.3 кода за окно больше допустимого 2.0: ждём успокоения.");
    QTest::newRow("drift at limit") << QList<int>{100, 100, 100, 100, 102, 102, 102, 102} << true << true << QString()
                                    << true << QStringLiteral("Установилось");
    // Halves 100 and 103: over the limit, but the codes scatter by 4 about
    // any line with a step: noise could do that, it is settled.
    QTest::newRow("drift within the noise") << QList<int>{98, 102, 98, 102, 101, 105, 101, 105} << true << true
                                            << QString() << true << QStringLiteral("Установилось");
    // The same halves with a scatter of 0.5: a drift.
    QTest::newRow("drift beyond the noise") << QList<int>{100, 101, 100, 101, 103, 104, 103, 104} << true << true
                                            << QString() << false
                                            << QStringLiteral("Дрейф 3.0 кода за окно больше допустимого 2.0: ждём успокоения.");
}

// Two-sided quantiles of Student's t (published tables, 4 significant digits).
void TestCalibrationCore::studentCritical_data()
{
    QTest::addColumn<int>("degrees");
    QTest::addColumn<double>("chance");
    QTest::addColumn<double>("t");
    QTest::newRow("1, 0.001") << 1 << 0.001 << 636.6;
    QTest::newRow("2, 0.001") << 2 << 0.001 << 31.60;
    QTest::newRow("5, 0.001") << 5 << 0.001 << 6.869;
    QTest::newRow("10, 0.001") << 10 << 0.001 << 4.587;
    QTest::newRow("29, 0.001") << 29 << 0.001 << 3.659;
    QTest::newRow("30, 0.05") << 30 << 0.05 << 2.042;
    QTest::newRow("120, 0.001") << 120 << 0.001 << 3.373;
    QTest::newRow("997, 0.001") << 997 << 0.001 << 3.300;
}

void TestCalibrationCore::studentCritical()
{
    QFETCH(int, degrees);
    QFETCH(double, chance);
    QFETCH(double, t);
    const double got = double(StudentCritical(degrees, chance));
    QVERIFY2(std::fabs(got - t) <= t * 5e-4, qPrintable(QString::number(got, 'g', 8)));
    // A full window's own, made once.
    if (chance == double(DriftChance) && degrees + 3 >= MinWindow && degrees + 3 <= MaxWindow)
        QCOMPARE(double(ReadingStats(degrees + 3).driftCritical()), double(StudentCritical(degrees, DriftChance)));
}

void TestCalibrationCore::driftBeyondBothBounds()
{
    // Critical 3.659 standard errors of 1: the noise bound is 3.659 codes.
    const long double critical = 3.659L;
    QVERIFY(!DriftBeyond(3.659L * (1 - 1e-12L), 1.0L, critical, 2.0L));
    QVERIFY(DriftBeyond(3.659L * (1 + 1e-12L), 1.0L, critical, 2.0L));
    QVERIFY(DriftBeyond(-3.659L * (1 + 1e-12L), 1.0L, critical, 2.0L));
    // Beyond the noise, and the operator's limit still holds (exactly at it: no drift).
    QVERIFY(!DriftBeyond(2.0L, 0.1L, critical, 2.0L));
    QVERIFY(DriftBeyond(2.0L + 1e-12L, 0.1L, critical, 2.0L));
    QVERIFY(!DriftBeyond(-2.0L, 0.1L, critical, 2.0L));
    // No spread at all: the limit alone decides.
    QVERIFY(DriftBeyond(2.25L, 0.0L, critical, 2.0L));
    QVERIFY(!DriftBeyond(1.5L, 0.0L, critical, 2.0L));
}

void TestCalibrationCore::driftErrorIgnoresSlopeAndStep()
{
    // A steady slope and a jump between the halves leave no spread: the
    // noise is judged without the drift in it.
    ReadingStats ramp(8);
    for (std::int16_t c : {0, 2, 4, 6, 8, 10, 12, 14})
        ramp.add(c);
    QCOMPARE(double(ramp.drift()), 8.0);
    QCOMPARE(double(ramp.driftError()), 0.0);
    QCOMPARE(ramp.driftDegrees(), 5);
    ReadingStats step(9);
    for (std::int16_t c : {5, 6, 7, 8, 100, 19, 20, 21, 22})   // the middle code in neither half
        step.add(c);
    QCOMPARE(double(step.drift()), 14.0);
    QVERIFY2(std::fabs(double(step.driftError())) > 1.0, "the middle code is off the line: it counts as noise");
    ReadingStats steps(8);
    for (std::int16_t c : {5, 6, 7, 8, 19, 20, 21, 22})
        steps.add(c);
    QVERIFY(std::fabs(double(steps.driftError())) < 1e-9);
    // White noise: +-1 alternating about a level. The line with a step
    // explains little of it; 8 codes less 3 numbers leave 5 degrees.
    ReadingStats noise(8);
    for (std::int16_t c : {1, -1, 1, -1, 1, -1, 1, -1})
        noise.add(c);
    QCOMPARE(double(noise.drift()), 0.0);
    QVERIFY(noise.driftError() > 0.5L && noise.driftError() < 1.0L);
    // Fewer than four codes: nothing to judge.
    ReadingStats few(4);
    few.add(1);
    few.add(2);
    few.add(9);
    QCOMPARE(few.driftDegrees(), 0);
    QCOMPARE(double(few.driftError()), 0.0);
}

namespace {

// A deterministic generator of normal deviates (64-bit LCG, Box-Muller), so
// that every run of the test sees the same codes.
class SeededNoise {
public:
    explicit SeededNoise(std::uint64_t seed) : m_state(seed) {}
    double uniform()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (double(m_state >> 11) + 0.5) / 9007199254740992.0;   // (0, 1)
    }
    double normal()
    {
        const double u = uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::uint64_t m_state;
};

} // namespace

// Much the same spread made of noise and made of a drift, the window sliding
// over twenty thousand readings: the noise keeps "Установилось", the drift
// is caught by the drift test (its spread is inside the limit).
void TestCalibrationCore::settleAgainstNoise_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<double>("noise");   // standard deviation of the white noise, codes
    QTest::addColumn<double>("ramp");    // codes the input moves over one window
    QTest::addColumn<bool>("drifting");

    // Noise of 3 codes (the limit is 4) in a window of 32: the halves' means
    // lie more than 2 codes apart in 6 % of windows.
    QTest::newRow("noise 3, window 32") << 32 << 3.0 << 0.0 << false;
    QTest::newRow("ramp 8 in noise 1.2, window 32") << 32 << 1.2 << 8.0 << true;
    // 1.5 codes in a window of 8: also 6 %.
    QTest::newRow("noise 1.5, window 8") << 8 << 1.5 << 0.0 << false;
    QTest::newRow("ramp 6 in noise 0.1, window 8") << 8 << 0.1 << 6.0 << true;
    QTest::newRow("noise 3.2, window 200") << 200 << 3.2 << 0.0 << false;
    QTest::newRow("ramp 8 in noise 2, window 200") << 200 << 2.0 << 8.0 << true;
}

void TestCalibrationCore::settleAgainstNoise()
{
    QFETCH(int, window);
    QFETCH(double, noise);
    QFETCH(double, ramp);
    QFETCH(bool, drifting);
    constexpr int Windows = 20000;
    SettleLimits limits;
    limits.window = window;
    ReadingStats s(window);
    SeededNoise random(0x5EED0000u + std::uint64_t(window));
    int settled = 0, drift = 0, spread = 0;
    for (int i = 0; i < window - 1 + Windows; ++i) {
        // At most 20000 codes over the run: within 16 bits.
        s.add(std::int16_t(std::lround(ramp * i / window + noise * random.normal())));
        if (!s.full())
            continue;
        const SettleState st = Settle(s, limits, SettleInputs{}, Dot);
        settled += st.settled;
        drift += st.text.startsWith(QStringLiteral("Дрейф"));
        spread += st.text.startsWith(QStringLiteral("СКО"));
    }
    qInfo("%s: settled %d, drift %d, spread %d of %d windows", QTest::currentDataTag(), settled, drift, spread,
          Windows);
    if (drifting) {
        QCOMPARE(spread, 0);
        QVERIFY(drift >= Windows * 99 / 100);
    } else {
        // One window in a thousand by design; at most three here.
        QVERIFY(drift <= Windows * 3 / 1000);
        QVERIFY(settled >= Windows * 99 / 100);
    }
}

void TestCalibrationCore::settleTexts()
{
    QFETCH(QList<int>, codes);
    QFETCH(bool, receiving);
    QFETCH(bool, arriving);
    QFETCH(QString, pending);
    QFETCH(bool, settled);
    QFETCH(QString, text);
    ReadingStats s(8);
    for (int c : codes)
        s.add(std::int16_t(c));
    SettleLimits limits;
    limits.window = 8;
    const SettleState st = Settle(s, limits, SettleInputs{receiving, arriving, pending}, Dot);
    QCOMPARE(st.settled, settled);
    QCOMPARE(st.text, text);
}

// ---- the record's files -------------------------------------------------------------

void TestCalibrationCore::csvIsForTheLocaleSpreadsheet()
{
    const QByteArray csv = RecordCsv({SampleChannelEntry(), SampleGeneratorEntry()}, u',');
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));   // UTF-8 with its byte-order mark
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 4);   // header, two entries, and the final line end
    QVERIFY(lines.last().isEmpty());
    const QStringList header = lines[0].split(u';');
    const QStringList channel = lines[1].split(u';');
    const QStringList generator = lines[2].split(u';');
    QCOMPARE(channel.size(), header.size());
    QCOMPARE(generator.size(), header.size());
    const auto field = [&](const QStringList &row, const char *name) {
        return row.value(header.indexOf(QString::fromUtf8(name)));
    };
    QCOMPARE(field(channel, "Время"), QStringLiteral("2024-05-01 14:03:12"));
    QCOMPARE(field(channel, "Что калибровали"), QStringLiteral("Канал 5"));
    QCOMPARE(field(channel, "Диапазон"), QStringLiteral("±21.62 В"));   // text stays as it is
    QCOMPARE(field(channel, "Т1 код"), QStringLiteral("-20440,5"));     // the locale's separator
    QCOMPARE(field(channel, "Т1 эталон"), QStringLiteral("-13,19375"));
    QCOMPARE(field(channel, "Т1 СКО, кодов"), QStringLiteral("1,25"));
    QCOMPARE(field(channel, "Т1 задано"), QString());
    QCOMPARE(field(channel, "К после"), QStringLiteral("-643"));
    QCOMPARE(field(channel, "К после (hex)"), QStringLiteral("0xFD7D"));
    QCOMPARE(field(channel, "Проверка"), QStringLiteral("в допуске"));
    QCOMPARE(field(generator, "Что калибровали"), QStringLiteral("Генератор, пара 1/2"));
    QCOMPARE(field(generator, "Т2 задано"), QStringLiteral("9,8304"));
    QCOMPARE(field(generator, "Т2 СКО, кодов"), QString());   // typed: no deviation
    QCOMPARE(field(generator, "Проверка"), QString());
    QCOMPARE(field(generator, "Т1 эталон"), QStringLiteral("-9,9"));   // the output, as the instrument read it
    // Every column means the same on every row: "эталон" is what the
    // reference instrument read, a generator's set value has its own column,
    // and only a channel has a value shown.
    RecordEntry checked = SampleGeneratorEntry();
    checked.check = RecordCheck{6.144L, 6.1452L, std::nullopt, 0.0012L, 0.012L, true};
    const QStringList both = QString::fromUtf8(RecordCsv({SampleChannelEntry(), checked}, u',').mid(3))
                                 .split(QStringLiteral("\r\n"));
    const QStringList channelChecked = both[1].split(u';'), generatorChecked = both[2].split(u';');
    QCOMPARE(field(channelChecked, "Проверка: задано"), QString());
    QCOMPARE(field(channelChecked, "Проверка: эталон"), QStringLiteral("5,5"));
    QCOMPARE(field(channelChecked, "Проверка: показание"), QStringLiteral("5,5012"));
    QCOMPARE(field(generatorChecked, "Проверка: задано"), QStringLiteral("6,144"));
    QCOMPARE(field(generatorChecked, "Проверка: эталон"), QStringLiteral("6,1452"));
    QCOMPARE(field(generatorChecked, "Проверка: показание"), QString());
    QCOMPARE(field(generatorChecked, "Проверка: ошибка"), QStringLiteral("0,0012"));
    QVERIFY(!header.contains(QStringLiteral("Проверка: измерено")));
    // With '.' the numbers take '.'.
    QVERIFY(QString::fromUtf8(RecordCsv({SampleChannelEntry()}, Dot)).contains(QStringLiteral(";-20440.5;")));
    // A field with the separator in it is quoted.
    RecordEntry odd = SampleChannelEntry();
    odd.port = QStringLiteral("COM;1 \"x\"");
    QVERIFY(QString::fromUtf8(RecordCsv({odd}, Dot)).contains(QStringLiteral(";\"COM;1 \"\"x\"\"\";")));
}

void TestCalibrationCore::jsonRoundTrip()
{
    const QList<RecordEntry> entries = {SampleChannelEntry(), SampleGeneratorEntry()};
    QList<RecordEntry> back;
    QString reason;
    QVERIFY2(ParseRecordJson(RecordJson(entries), back, reason), qPrintable(reason));
    QCOMPARE(back.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const RecordEntry &a = entries[i], &b = back[i];
        QCOMPARE(b.time, a.time);
        QCOMPARE(b.port, a.port);
        QCOMPARE(b.target, a.target);
        QCOMPARE(b.channel, a.channel);
        QCOMPARE(b.range, a.range);
        QCOMPARE(b.unit, a.unit);
        QCOMPARE(b.m0Before, a.m0Before);
        QCOMPARE(b.kBefore, a.kBefore);
        QCOMPARE(b.m0After, a.m0After);
        QCOMPARE(b.kAfter, a.kAfter);
        for (int p = 0; p < 2; ++p) {
            QCOMPARE(b.points[p].setValue.has_value(), a.points[p].setValue.has_value());
            QCOMPARE(double(b.points[p].code), double(a.points[p].code));
            QCOMPARE(double(b.points[p].reference), double(a.points[p].reference));
            QCOMPARE(b.points[p].deviation.has_value(), a.points[p].deviation.has_value());
            QCOMPARE(b.points[p].count, a.points[p].count);
        }
        QCOMPARE(b.check.has_value(), a.check.has_value());
    }
    QCOMPARE(back[0].check->passed, true);
    QCOMPARE(double(back[0].check->tolerance), 0.02162);
    QVERIFY(!back[0].check->setValue);
    QCOMPARE(double(back[0].check->reference), 5.5);
    QCOMPARE(double(*back[0].check->shown), 5.5012);
    // A generator's check keeps its set value and its reading apart.
    RecordEntry checked = SampleGeneratorEntry();
    checked.check = RecordCheck{6.144L, 6.1452L, std::nullopt, 0.0012L, 0.012L, false};
    QList<RecordEntry> one;
    QVERIFY2(ParseRecordJson(RecordJson({checked}), one, reason), qPrintable(reason));
    QCOMPARE(double(*one[0].check->setValue), 6.144);
    QCOMPARE(double(one[0].check->reference), 6.1452);
    QVERIFY(!one[0].check->shown);
    QCOMPARE(one[0].check->passed, false);
    QCOMPARE(double(*back[1].points[1].setValue), 9.8304);
}

void TestCalibrationCore::jsonRefusedAsAWhole_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");

    const QJsonObject good = QJsonDocument::fromJson(RecordJson({SampleChannelEntry(), SampleGeneratorEntry()})).object();
    const auto with = [&](const std::function<void(QJsonObject &)> &change) {
        QJsonObject o = good;
        change(o);
        return QJsonDocument(o).toJson();
    };
    const auto inEntry = [&](int i, const std::function<void(QJsonObject &)> &change) {
        return with([&](QJsonObject &o) {
            QJsonArray list = o[QStringLiteral("entries")].toArray();
            QJsonObject e = list[i].toObject();
            change(e);
            list[i] = e;
            o[QStringLiteral("entries")] = list;
        });
    };
    QByteArray cut = RecordJson({SampleChannelEntry()});
    cut.chop(10);
    QTest::newRow("cut short") << cut << QStringLiteral("это не JSON");
    QTest::newRow("foreign") << QByteArray("{\"name\": \"x\"}") << QStringLiteral("это не протокол калибровки ЗЛТ");
    QTest::newRow("an array") << QByteArray("[1, 2]") << QStringLiteral("это не протокол калибровки ЗЛТ");
    QTest::newRow("version 3") << with([](QJsonObject &o) { o[QStringLiteral("version")] = 3; })
                               << QStringLiteral("версия протокола не 1 и не 2");
    QTest::newRow("version 0") << with([](QJsonObject &o) { o[QStringLiteral("version")] = 0; })
                               << QStringLiteral("версия протокола не 1 и не 2");
    QTest::newRow("no entries") << with([](QJsonObject &o) { o[QStringLiteral("entries")] = QJsonArray(); })
                                << QStringLiteral("в протоколе нет ни одной калибровки");
    // The second entry is wrong: the first, good one is not taken either.
    QTest::newRow("K beyond 16 bits") << inEntry(1, [](QJsonObject &e) {
        e[QStringLiteral("after")] = QJsonObject{{QStringLiteral("m0"), 0}, {QStringLiteral("k"), 40000}};
    }) << QStringLiteral("калибровка 2, «after»: поле «k» должно быть целым от -32768 до 32767");
    QTest::newRow("K -32769") << inEntry(1, [](QJsonObject &e) {
        e[QStringLiteral("after")] = QJsonObject{{QStringLiteral("m0"), 0}, {QStringLiteral("k"), -32769}};
    }) << QStringLiteral("калибровка 2, «after»: поле «k» должно быть целым от -32768 до 32767");
    QTest::newRow("M0 not whole") << inEntry(0, [](QJsonObject &e) {
        e[QStringLiteral("after")] = QJsonObject{{QStringLiteral("m0"), 1.5}, {QStringLiteral("k"), 0}};
    }) << QStringLiteral("калибровка 1, «after»: поле «m0» должно быть целым от -32768 до 32767");
    QTest::newRow("channel 17") << inEntry(0, [](QJsonObject &e) { e[QStringLiteral("channel")] = 17; })
                                << QStringLiteral("калибровка 1: поле «channel» должно быть целым от 1 до 16");
    QTest::newRow("pair 1/2 on channel 3") << inEntry(1, [](QJsonObject &e) { e[QStringLiteral("channel")] = 3; })
                                           << QStringLiteral("калибровка 2: поле «channel» должно быть целым от 1 до 2");
    QTest::newRow("unknown target") << inEntry(0, [](QJsonObject &e) { e[QStringLiteral("target")] = "pair56"; })
                                    << QStringLiteral("калибровка 1: неизвестное значение поля «target»");
    QTest::newRow("one point") << inEntry(0, [](QJsonObject &e) {
        QJsonArray p = e[QStringLiteral("points")].toArray();
        p.removeLast();
        e[QStringLiteral("points")] = p;
    }) << QStringLiteral("калибровка 1: в поле «points» должно быть два элемента");
    QTest::newRow("code a string") << inEntry(0, [](QJsonObject &e) {
        QJsonArray p = e[QStringLiteral("points")].toArray();
        QJsonObject p0 = p[0].toObject();
        p0[QStringLiteral("code")] = "12";
        p[0] = p0;
        e[QStringLiteral("points")] = p;
    }) << QStringLiteral("калибровка 1, точка 1: поле «code» не число");
    QTest::newRow("no time") << inEntry(0, [](QJsonObject &e) { e.remove(QStringLiteral("time")); })
                             << QStringLiteral("калибровка 1: нет поля «time»");
    QTest::newRow("bad time") << inEntry(0, [](QJsonObject &e) { e[QStringLiteral("time")] = "вчера"; })
                              << QStringLiteral("калибровка 1: поле «time» не дата и время");
    QTest::newRow("check passed not bool") << inEntry(0, [](QJsonObject &e) {
        QJsonObject c = e[QStringLiteral("check")].toObject();
        c[QStringLiteral("passed")] = 1;
        e[QStringLiteral("check")] = c;
    }) << QStringLiteral("калибровка 1, проверка: поле «passed» не true/false");
    QTest::newRow("generator without set") << inEntry(1, [](QJsonObject &e) {
        QJsonArray p = e[QStringLiteral("points")].toArray();
        QJsonObject p1 = p[1].toObject();
        p1[QStringLiteral("set")] = QJsonValue();
        p[1] = p1;
        e[QStringLiteral("points")] = p;
    }) << QStringLiteral("калибровка 2, точка 2: у генератора нет заданного значения «set»");
    QTest::newRow("channel check without shown") << inEntry(0, [](QJsonObject &e) {
        QJsonObject c = e[QStringLiteral("check")].toObject();
        c[QStringLiteral("shown")] = QJsonValue();
        e[QStringLiteral("check")] = c;
    }) << QStringLiteral("калибровка 1, проверка: у канала нет показания «shown»");
    QTest::newRow("generator check without set") << inEntry(1, [](QJsonObject &e) {
        e[QStringLiteral("check")] = QJsonObject{{QStringLiteral("set"), QJsonValue()},
                                                 {QStringLiteral("reference"), 1.0},
                                                 {QStringLiteral("shown"), QJsonValue()},
                                                 {QStringLiteral("error"), 0.0},
                                                 {QStringLiteral("tolerance"), 0.1},
                                                 {QStringLiteral("passed"), true}};
    }) << QStringLiteral("калибровка 2, проверка: у генератора нет заданного значения «set»");
}

void TestCalibrationCore::jsonRefusedAsAWhole()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    QList<RecordEntry> entries = {SampleGeneratorEntry()};
    QString why;
    QVERIFY(!ParseRecordJson(json, entries, why));
    QVERIFY2(why.startsWith(reason), qPrintable(why));
    QCOMPARE(entries.size(), 1);   // nothing taken
    QCOMPARE(entries[0].kAfter, std::int16_t(-324));
}

// Files of the first version had a generator's set value in the check's
// "reference" and the reading or the value shown in "measured".
void TestCalibrationCore::jsonOfTheFirstVersionIsRead()
{
    QJsonObject root = QJsonDocument::fromJson(RecordJson({SampleChannelEntry(), SampleGeneratorEntry()})).object();
    root[QStringLiteral("version")] = 1;
    QJsonArray list = root[QStringLiteral("entries")].toArray();
    QJsonObject channel = list[0].toObject(), generator = list[1].toObject();
    channel[QStringLiteral("check")] = QJsonObject{{QStringLiteral("reference"), 5.5}, {QStringLiteral("measured"), 5.5012},
                                                   {QStringLiteral("error"), 0.0012}, {QStringLiteral("tolerance"), 0.02},
                                                   {QStringLiteral("passed"), true}};
    generator[QStringLiteral("check")] = QJsonObject{{QStringLiteral("reference"), 6.144}, {QStringLiteral("measured"), 6.1452},
                                                     {QStringLiteral("error"), 0.0012}, {QStringLiteral("tolerance"), 0.012},
                                                     {QStringLiteral("passed"), true}};
    list[0] = channel;
    list[1] = generator;
    root[QStringLiteral("entries")] = list;
    QList<RecordEntry> back;
    QString reason;
    QVERIFY2(ParseRecordJson(QJsonDocument(root).toJson(), back, reason), qPrintable(reason));
    QCOMPARE(back.size(), 2);
    QVERIFY(!back[0].check->setValue);
    QCOMPARE(double(back[0].check->reference), 5.5);
    QCOMPARE(double(*back[0].check->shown), 5.5012);
    QCOMPARE(double(*back[1].check->setValue), 6.144);
    QCOMPARE(double(back[1].check->reference), 6.1452);
    QVERIFY(!back[1].check->shown);
    QCOMPARE(int(back[1].kAfter), -324);
    // Written again, it is of the present version.
    QVERIFY(RecordJson(back).contains("\"version\": 2"));
}

void TestCalibrationCore::finalCodesTakeTheLastCalibration()
{
    RecordEntry a = SampleChannelEntry();
    RecordEntry b = SampleChannelEntry();
    b.m0After = 7;
    b.kAfter = 8;
    RecordEntry other = SampleChannelEntry();
    other.channel = 6;
    const QList<TargetCodes> codes = FinalCodes({a, SampleGeneratorEntry(), other, b});
    QCOMPARE(codes.size(), 3);
    QCOMPARE(codes[0].channel, 5);
    QCOMPARE(int(codes[0].m0), 7);
    QCOMPARE(int(codes[0].k), 8);
    QCOMPARE(codes[1].target, Target::Pair12);
    QCOMPARE(int(codes[1].k), -324);
    QCOMPARE(codes[2].channel, 6);
}

// ---- the journal ---------------------------------------------------------------

void TestCalibrationCore::journalLinesStandAlone()
{
    RecordEntry checked = SampleChannelEntry();
    RecordEntry unchecked = SampleChannelEntry();
    unchecked.check.reset();
    const QByteArray first = JournalLine(QStringLiteral("run-a"), 0, unchecked);
    QVERIFY(first.endsWith('\n'));
    QCOMPARE(first.count('\n'), 1);   // one entry, one line
    const QByteArray text = first + JournalLine(QStringLiteral("run-a"), 1, SampleGeneratorEntry())
        + JournalLine(QStringLiteral("run-a"), 0, checked);
    int damaged = -1;
    QList<JournalItem> items = ReadJournal(text, &damaged);
    QCOMPARE(damaged, 0);
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].run, QStringLiteral("run-a"));
    QCOMPARE(items[0].index, 0);
    QVERIFY(!items[0].entry.check);
    QCOMPARE(items[1].entry.target, Target::Pair12);
    QCOMPARE(int(items[1].entry.kAfter), -324);
    // The check writes the entry again under the same index.
    QCOMPARE(items[2].index, 0);
    QCOMPARE(double(*items[2].entry.check->shown), 5.5012);
    QCOMPARE(items[2].entry.time, checked.time);

    // A last line cut short by a crash, at any byte: the lines before it are all read.
    const QByteArray last = JournalLine(QStringLiteral("run-b"), 2, checked);
    QList<int> cuts;
    for (int cut = 1; cut < last.size() - 2; cut += 37)
        cuts << cut;
    cuts << int(last.size()) - 2;   // all but its closing brace and line end
    for (const int cut : cuts) {
        items = ReadJournal(text + last.left(cut), &damaged);
        QCOMPARE(items.size(), 3);
        QCOMPARE(damaged, 1);
    }
    // Whole but for its line end, it is read.
    QCOMPARE(ReadJournal(text + last.left(last.size() - 1), &damaged).size(), 4);
    QCOMPARE(damaged, 0);
    // A damaged line between good ones costs only itself; so does a foreign one.
    QByteArray middle = text;
    middle.insert(first.size(), "{\"format\":\"zlt-calibration-journal\",\"version\":1,\"ru\n");
    items = ReadJournal(middle + "{\"format\":\"other\",\"version\":1}\n", &damaged);
    QCOMPARE(items.size(), 3);
    QCOMPARE(damaged, 2);
    // A line whose entry is wrong in one field is not taken.
    QByteArray wrongK = JournalLine(QStringLiteral("run-c"), 0, unchecked);
    wrongK.replace("\"k\":-643", "\"k\":40000");
    items = ReadJournal(wrongK, &damaged);
    QVERIFY(items.isEmpty());
    QCOMPARE(damaged, 1);
    items = ReadJournal(QByteArray(), &damaged);
    QVERIFY(items.isEmpty());
    QCOMPARE(damaged, 0);
}

void TestCalibrationCore::journalAppendsAndSurvivesACutLine()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is made when missing.
    const QString path = dir.filePath(QStringLiteral("data/moxlet/calibration-journal.jsonl"));
    const QByteArray a = JournalLine(QStringLiteral("r"), 0, SampleChannelEntry());
    const QByteArray b = JournalLine(QStringLiteral("r"), 1, SampleGeneratorEntry());
    QString reason;
    QVERIFY2(AppendJournal(path, a, &reason), qPrintable(reason));
    QVERIFY2(AppendJournal(path, b, &reason), qPrintable(reason));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), a + b);   // appended as they came, nothing else
    file.close();

    // A crash cut the next line: the one after it starts on a line of its own.
    QVERIFY(file.open(QIODevice::Append));
    file.write(a.left(a.size() / 2));
    file.close();
    QVERIFY2(AppendJournal(path, b, &reason), qPrintable(reason));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    QCOMPARE(text, a + b + a.left(a.size() / 2) + '\n' + b);
    int damaged = 0;
    QCOMPARE(ReadJournal(text, &damaged).size(), 3);
    QCOMPARE(damaged, 1);

    // A folder that cannot be made: refused with a reason, nothing thrown.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    reason.clear();
    QVERIFY(!AppendJournal(dir.filePath(QStringLiteral("file/journal.jsonl")), a, &reason));
    QVERIFY(!reason.isEmpty());
    // The path itself a folder: the same.
    reason.clear();
    QVERIFY(!AppendJournal(dir.path(), a, &reason));
    QVERIFY(!reason.isEmpty());
}

void TestCalibrationCore::journalIsInTheUsersDataFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCOMPARE(JournalPath(), data + QStringLiteral("/calibration-journal.jsonl"));
    // This test's own home (ctest gives every test one): never the user's.
    QVERIFY2(JournalPath().startsWith(QDir::homePath() + u'/'), qPrintable(JournalPath()));
}

QTEST_GUILESS_MAIN(TestCalibrationCore)
#include "tst_calibration_core.moc"
