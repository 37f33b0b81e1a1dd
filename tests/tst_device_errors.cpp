// The simulated device's errors that a calibration corrects: the gain and
// offset of every analog channel and generator output, the noise in codes,
// the bow a two-point calibration cannot remove, the true values it reports
// on its side channel, and their options.

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "DeviceModel.h"
#include "adjustment/CalibrationMath.h"
#include "display/ReplyConversion.h"
#include "SimOptions.h"
#include "TruthFile.h"

using sim::DeviceErrors;
using sim::DeviceModel;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// One exchange: the ready request and the packet; returns the reply.
TRcvPak exchange(DeviceModel &m, const QByteArray &packet, double &t)
{
    m.feed(0x0F, t);
    for (char b : packet)
        m.feed(std::uint8_t(b), t += 0.3);
    t += 30;
    return m.lastReply();
}

// Pair 1/2 on channel 1, range "±12 В" (UExp 1), code mant; pair 3/4 off.
QByteArray voltagePacket(std::int16_t mant)
{
    const auto u = std::uint16_t(mant);
    QByteArray p = hex("10 C0");
    p += char(u & 0xFF);
    p += char(u >> 8);
    p += hex("01 00 00 00");
    return p;
}

// Channel 3 (shown as code · 0.0003125 · 5.008 V) fed share · 32767 codes'
// worth of volts, measured once.
int channel3Code(DeviceModel &m, double share)
{
    m.setExternalInput(3, share * 32767 * 0.0003125 * 5.008);
    return m.measure(0).Data[3];
}

} // namespace

class TestDeviceErrors : public QObject {
    Q_OBJECT

private slots:
    void idealByDefault();
    void outputAndChannelErrors();
    void noiseHasItsSpread();
    void currentOutputError();
    void channelBow_data();
    void channelBow();
    void bowOutlivesATwoPointCalibration();
    void options_data();
    void options();
    void truthFileAfterEveryReply();
};

void TestDeviceErrors::idealByDefault()
{
    // No errors: the replies are those of the device without them, code for code.
    DeviceModel a(3), b(3, DeviceErrors());
    double ta = 0, tb = 0;
    for (std::int16_t mant : {std::int16_t(26666), std::int16_t(-1000)}) {
        const TRcvPak ra = exchange(a, voltagePacket(mant), ta);
        const TRcvPak rb = exchange(b, voltagePacket(mant), tb);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(ra.bytes().data()), 33),
                 QByteArray(reinterpret_cast<const char *>(rb.bytes().data()), 33));
        QCOMPARE(a.truth().volts[1], mant / 32767.0 * 12.288);
    }
}

void TestDeviceErrors::outputAndChannelErrors()
{
    DeviceErrors e;
    e.outputGain[1] = 1.01;
    e.outputOffset[1] = 25;
    e.channelGain[1] = 1.02;
    e.channelOffset[1] = -40;
    DeviceModel m(1, e);
    double t = 0;
    const TRcvPak r = exchange(m, voltagePacket(20000), t);
    // The output: (1.01 * 20000 + 25) codes of 12.288 V / 32767.
    const double volts = (1.01 * 20000 + 25) / 32767.0 * 12.288;
    QCOMPARE(m.truth().volts[1], volts);
    QCOMPARE(m.truth().input[1], volts);
    // The channel reading it: 1.02 * its ideal code - 40.
    const double ideal = volts / 21 / 0.0003125;
    QCOMPARE(int(r.Data[1]), int(std::nearbyint(ideal * 1.02 - 40)));
    // Other channels and outputs stay ideal.
    QCOMPARE(m.truth().volts[2], 0.0);
    QCOMPARE(int(r.Data[2]), 0);
    // Clamped at the end of the code range.
    e.channelGain[1] = 1.5;
    e.channelOffset[1] = 32767;
    DeviceModel big(1, e);
    QCOMPARE(int(exchange(big, voltagePacket(20000), t).Data[1]), 32767);
}

void TestDeviceErrors::noiseHasItsSpread()
{
    DeviceErrors e;
    e.noise = 2;
    DeviceModel m(9, e), again(9, e);
    double t = 0, t2 = 0;
    const QByteArray p = voltagePacket(10000);
    const double ideal = 10000 / 32767.0 * 12.288 / 21 / 0.0003125;   // 1872.4 codes
    double sum = 0, squares = 0;
    const int n = 2000;
    for (int i = 0; i < n; ++i) {
        const int code = exchange(m, p, t).Data[1];
        QCOMPARE(code, int(exchange(again, p, t2).Data[1]));   // the same seed, the same noise
        sum += code - ideal;
        squares += double(code - ideal) * (code - ideal);
    }
    const double mean = sum / n, sd = std::sqrt(squares / n - mean * mean);
    // Normal noise of 2 codes, rounded to whole codes (which adds 1/12 to
    // the variance); its mean is the unrounded ideal code.
    QVERIFY2(std::fabs(mean) < 0.2, qPrintable(QString::number(mean)));
    QVERIFY2(sd > 1.8 && sd < 2.3, qPrintable(QString::number(sd)));
    // The waves keep their own noise: channels 5..12 read as without it.
    DeviceModel plain(9), noisy(9, e);
    double t3 = 0, t4 = 0;
    for (int i = 0; i < 20; ++i) {
        const TRcvPak a = exchange(plain, p, t3), b = exchange(noisy, p, t4);
        for (int ch = 5; ch <= 12; ++ch)
            QCOMPARE(int(a.Data[ch]), int(b.Data[ch]));
    }
}

void TestDeviceErrors::currentOutputError()
{
    DeviceErrors e;
    e.outputGain[0] = 0.99;
    e.outputOffset[0] = -9;
    DeviceModel m(1, e);
    double t = 0;
    // 0x3E80 on "±1 мА" (IExp 3).
    const TRcvPak r = exchange(m, hex("30 80 3E 03"), t);
    const double amps = (0.99 * 16000 - 9) / 32767.0 * 1.024e-3;
    QCOMPARE(m.truth().amps, amps);
    QCOMPARE(m.truth().input[13], amps);
    QCOMPARE(int(r.Data[13]), int(std::nearbyint(-amps * 1000 / 0.0003125)));
}

void TestDeviceErrors::channelBow_data()
{
    QTest::addColumn<double>("share");
    QTest::addColumn<int>("plain");
    QTest::addColumn<int>("bowed");
    // Bow 0.002 zero at ±0.9: x + 0.002 · 32767 · ((x / 32767)² − 0.81).
    //   ±90 %: ±29490.3 + 0                          -> ±29490
    //     0 %: 0 − 0.002 · 32767 · 0.81 = −53.08254  -> −53
    //   +50 %: 16383.5 − 0.002 · 32767 · 0.56 = 16383.5 − 36.69904 = 16346.80096 -> 16347
    //   −50 %: −16383.5 − 36.69904 = −16420.19904    -> −16420
    QTest::newRow("+90 %") << 0.9 << 29490 << 29490;
    QTest::newRow("-90 %") << -0.9 << -29490 << -29490;
    QTest::newRow("0 %") << 0.0 << 0 << -53;
    QTest::newRow("+50 %") << 0.5 << 16384 << 16347;
    QTest::newRow("-50 %") << -0.5 << -16384 << -16420;
}

void TestDeviceErrors::channelBow()
{
    QFETCH(double, share);
    QFETCH(int, plain);
    QFETCH(int, bowed);
    DeviceErrors e;
    e.channelBow[3] = 0.002;
    DeviceModel ideal(1), bent(1, e);
    // 16383.5 is a tie, and the volts' round trip lands it on either side.
    QVERIFY(std::abs(channel3Code(ideal, share) - plain) <= (std::fabs(share) == 0.5 ? 1 : 0));
    QCOMPARE(channel3Code(bent, share), bowed);
    // Other channels are not bent.
    bent.setExternalInput(4, share * 32767 * 0.0003125 * 5.008);
    QVERIFY(std::abs(bent.measure(0).Data[4] - plain) <= 1);
    // Where the bow vanishes can be moved: at ±50 % it is then zero there.
    e.channelBowAt[3] = 0.5;
    DeviceModel atHalf(1, e);
    if (std::fabs(share) == 0.5)
        QVERIFY(std::abs(channel3Code(atHalf, share) - plain) <= 1);
    else if (share == 0)   // −0.002 · 32767 · 0.25 = −16.38
        QCOMPARE(channel3Code(atHalf, share), -16);
}

void TestDeviceErrors::bowOutlivesATwoPointCalibration()
{
    // A channel with gain, offset and a bow, calibrated through ±90 % by the
    // assistant's own arithmetic: the gain and offset go, the bow stays.
    DeviceErrors e;
    e.channelGain[3] = 1.01;
    e.channelOffset[3] = 20;
    e.channelBow[3] = 0.002;
    DeviceModel m(1, e);
    const long double at = 0.9L * 32767;
    const std::array<long double, 2> x = {static_cast<long double>(channel3Code(m, -0.9)),
                                          static_cast<long double>(channel3Code(m, 0.9))};
    const calib::LineFit fit = calib::FitCodes(x, {-at, at}, u'.');
    QVERIFY2(fit.ok, qPrintable(fit.refusal));
    // Left after the calibration, in codes of full scale 32767: the bow
    // (0, −53.08, −36.70) within a code for the rounding of the codes, K and M0.
    const struct { double share, left; } rows[] = {
        {-0.9, 0}, {0.9, 0}, {0.0, -53.08254}, {0.5, -36.69904}, {-0.5, -36.69904}};
    for (const auto &r : rows) {
        // In codes: the calibrated reading over the volts of one code.
        const long double shown = CalibratedReadingAt(channel3Code(m, r.share), fit.m0, fit.k) / CodeVolts;
        const long double left = shown - r.share * 32767;
        QVERIFY2(fabsl(left - r.left) <= 1, qPrintable(QStringLiteral("%1: %2").arg(r.share).arg(double(left))));
    }
}

void TestDeviceErrors::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::newRow("channel") << QStringList{"--channel-error", "16=1.5,-32768"} << true;
    QTest::newRow("output current") << QStringList{"--output-error", "current=0.5,32767"} << true;
    QTest::newRow("output 4") << QStringList{"--output-error=4=1.01,2.5"} << true;
    QTest::newRow("noise") << QStringList{"--noise", "0.5", "--truth", "/tmp/x"} << true;
    QTest::newRow("channel 17") << QStringList{"--channel-error", "17=1,0"} << false;
    QTest::newRow("channel 0") << QStringList{"--channel-error", "0=1,0"} << false;
    QTest::newRow("gain just over") << QStringList{"--channel-error", "1=1.5000001,0"} << false;
    QTest::newRow("gain just under") << QStringList{"--channel-error", "1=0.4999999,0"} << false;
    QTest::newRow("offset over") << QStringList{"--output-error", "1=1,32768"} << false;
    QTest::newRow("no comma") << QStringList{"--output-error", "1=1"} << false;
    QTest::newRow("output 5") << QStringList{"--output-error", "5=1,0"} << false;
    QTest::newRow("negative noise") << QStringList{"--noise", "-1"} << false;
    QTest::newRow("bow") << QStringList{"--channel-bow", "3=-0.1"} << true;
    QTest::newRow("bow with its zero") << QStringList{"--channel-bow=16=0.1,0.01"} << true;
    QTest::newRow("bow just over") << QStringList{"--channel-bow", "3=0.1000001"} << false;
    QTest::newRow("bow just under") << QStringList{"--channel-bow", "3=-0.1000001"} << false;
    QTest::newRow("bow zero at 0") << QStringList{"--channel-bow", "3=0.01,0.0099999"} << false;
    QTest::newRow("bow zero beyond the scale") << QStringList{"--channel-bow", "3=0.01,1.0000001"} << false;
    QTest::newRow("bow channel 17") << QStringList{"--channel-bow", "17=0.01"} << false;
    QTest::newRow("bow channel 03") << QStringList{"--channel-bow", "03=0.01"} << false;
    QTest::newRow("bow no value") << QStringList{"--channel-bow", "3="} << false;
    QTest::newRow("bow empty zero") << QStringList{"--channel-bow", "3=0.01,"} << false;
    QTest::newRow("empty truth") << QStringList{"--truth", ""} << false;
}

void TestDeviceErrors::options()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    std::vector<std::string> v;
    for (const QString &a : args)
        v.push_back(a.toStdString());
    sim::SimOptions o;
    std::string error;
    QCOMPARE(sim::parseOptions(v, o, error), ok);
    if (!ok)
        return;
    const DeviceErrors &e = o.responder.errors;
    if (args[0] == "--channel-error") {
        QCOMPARE(e.channelGain[16], 1.5);
        QCOMPARE(e.channelOffset[16], -32768.0);
        QCOMPARE(e.channelGain[1], 1.0);
    } else if (args[0] == "--channel-bow") {
        QCOMPARE(e.channelBow[3], -0.1);
        QCOMPARE(e.channelBowAt[3], 0.9);
        QCOMPARE(e.channelBow[4], 0.0);
    } else if (args[0].startsWith("--channel-bow=")) {
        QCOMPARE(e.channelBow[16], 0.1);
        QCOMPARE(e.channelBowAt[16], 0.01);
        QCOMPARE(e.channelBowAt[15], 0.9);
    } else if (args[0].startsWith("--output-error=")) {
        QCOMPARE(e.outputGain[4], 1.01);
        QCOMPARE(e.outputOffset[4], 2.5);
    } else if (args[0] == "--output-error") {
        QCOMPARE(e.outputGain[0], 0.5);
        QCOMPARE(e.outputOffset[0], 32767.0);
    } else {
        QCOMPARE(e.noise, 0.5);
        QCOMPARE(o.truth, std::string("/tmp/x"));
    }
}

void TestDeviceErrors::truthFileAfterEveryReply()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("truth");
    DeviceErrors e;
    e.outputGain[1] = 1.01;
    DeviceModel m(1, e);
    double t = 0;
    exchange(m, voltagePacket(1000), t);
    sim::writeTruth(path.toStdString(), m);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + 4 + 1 + 16);
    QCOMPARE(lines[0], QStringLiteral("packets 1"));
    QVERIFY(lines[1].startsWith("u1 "));
    QCOMPARE(lines[1].mid(3).toDouble(), 1010 / 32767.0 * 12.288);   // 17 digits: exact
    QCOMPARE(lines[5], QStringLiteral("i 0"));
    QVERIFY(lines[6].startsWith("ch1 "));
    QVERIFY(lines[21].startsWith("ch16 "));
    QVERIFY(!QFile::exists(path + ".new"));
    // The next reply replaces it.
    exchange(m, voltagePacket(-1000), t);
    sim::writeTruth(path.toStdString(), m);
    f.close();
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith("packets 2\nu1 -0.3"));
}

QTEST_MAIN(TestDeviceErrors)
#include "tst_device_errors.moc"
