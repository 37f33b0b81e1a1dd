// The simulated bench's instruments as pure models: SCPI headers, the
// meter's ranges, readings and errors, the source's settling, the wiring,
// and a source wired into one of the device's channels.

#include <QtTest>

#include <cmath>

#include "BenchModel.h"
#include "DeviceModel.h"

using namespace sim;

namespace {

// Joins a command's answer parts with ';' and writes "<reading>" for a part that is a pending
// reading rather than text, so one table row can compare a whole answer as a string. No parts
// gives an empty string; a text part "1" followed by a reading gives "1;<reading>".
std::string answersOf(const std::vector<AnswerPart> &parts)
{
    std::string s;
    for (const auto &p : parts)
        s += (s.empty() ? "" : ";") + (p.reading ? std::string("<reading>") : p.text);
    return s;
}

// Only an answer of exactly one reading part is turned into a number: the meter renders it for the
// given true value and strtod parses it back. Any other answer gives NaN, which makes
// meterOwnError's sum, and so its check, fail.
double readValue(SimMeter &m, const std::string &line, double trueValue)
{
    const auto parts = m.handle(line);
    if (parts.size() != 1 || !parts[0].reading)
        return std::nan("");
    return std::strtod(m.reading(parts[0], trueValue).c_str(), nullptr);
}

// All three error terms are zero, so a reading is the input rounded to the range's resolution; the
// exact strings in meterRanges_data depend on this.
MeterErrors idealMeter()
{
    MeterErrors e;
    e.gainPpm = e.offsetPpm = e.noisePpm = 0;
    return e;
}

} // namespace

class TestBenchModel : public QObject {
    Q_OBJECT

private slots:
    void headers_data();
    void headers();
    void meterCommands_data();
    void meterCommands();
    void meterRanges_data();
    void meterRanges();
    void meterOwnError();
    void errorQueueOverflow();
    void sourceSettles();
    void sourceCommands_data();
    void sourceCommands();
    void wiringNames_data();
    void wiringNames();
    void sourceIntoChannel();
};

// Each row is matched against CONFigure:VOLTage:[DC]. A node must be its whole long form or
// exactly its upper-case short form, in any case, and the bracketed node may be left out. So
// "CONFI" and "CON" fail, as do an extra node, an empty node or another function.
void TestBenchModel::headers_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("matches");
    QTest::newRow("short") << "CONF:VOLT:DC" << true;
    QTest::newRow("long") << "CONFIGURE:VOLTAGE:DC" << true;
    QTest::newRow("lower") << "conf:volt:dc" << true;
    QTest::newRow("mixed forms") << "Configure:VOLT" << true;
    QTest::newRow("optional left out") << "CONF:VOLT" << true;
    QTest::newRow("neither form") << "CONFI:VOLT" << false;
    QTest::newRow("short cut further") << "CON:VOLT" << false;
    QTest::newRow("extra node") << "CONF:VOLT:DC:X" << false;
    QTest::newRow("other function") << "CONF:CURR:DC" << false;
    QTest::newRow("empty node") << "CONF::VOLT" << false;
}

void TestBenchModel::headers()
{
    QFETCH(QString, header);
    QFETCH(bool, matches);
    QCOMPARE(scpiHeaderMatches(header.toStdString(), {"CONFigure", "VOLTage", "[DC]"}), matches);
}

// Each '|'-separated line goes to its own handle() call, and ';' joins commands within one line.
// The queue column is the first SYST:ERR? answer after all lines. In "conf query", 0.002 A picks a
// range of 1.00000000E-02, the range above the value.
void TestBenchModel::meterCommands_data()
{
    QTest::addColumn<QString>("lines");  // separated by '|'
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("queue");  // what SYST:ERR? answers after
    QTest::newRow("idn") << "*IDN?" << "Morvane,zlt-sim DMM,0,1.0" << "+0,\"No error\"";
    QTest::newRow("undefined") << "VOLT:AC?" << "" << "-113,\"Undefined header\"";
    QTest::newRow("command as query") << "*RST?" << "" << "-113,\"Undefined header\"";
    QTest::newRow("bad range") << "CONF:VOLT:DC ten" << "" << "-224,\"Illegal parameter value\"";
    QTest::newRow("range too big") << "CONF:VOLT:DC 1001" << "" << "-222,\"Data out of range\"";
    QTest::newRow("read with parameter") << "READ? 5" << "" << "-108,\"Parameter not allowed\"";
    QTest::newRow("cls clears") << "FOO|*CLS" << "" << "+0,\"No error\"";
    QTest::newRow("conf query") << "CONF:CURR:DC 0.002|CONF?" << "\"CURR +1.00000000E-02\"" << "+0,\"No error\"";
    QTest::newRow("auto") << "CONF:VOLT:DC AUTO|CONF?" << "\"VOLT AUTO\"" << "+0,\"No error\"";
    QTest::newRow("two units") << "CONF:VOLT:DC 1;READ?" << "<reading>" << "+0,\"No error\"";
    QTest::newRow("meas") << "MEAS:VOLT:DC? 10" << "<reading>" << "+0,\"No error\"";
    QTest::newRow("opc") << ":*OPC?" << "1" << "+0,\"No error\"";
}

void TestBenchModel::meterCommands()
{
    QFETCH(QString, lines);
    QFETCH(QString, answers);
    QFETCH(QString, queue);
    SimMeter m;
    std::string got;
    for (const QString &line : lines.split(u'|')) {
        const std::string a = answersOf(m.handle(line.toStdString()));
        // A separator goes only between two non-empty answers, so commands that answer nothing
        // leave no trace in the joined string.
        got += (got.empty() || a.empty() ? "" : "|") + a;
    }
    QCOMPARE(QString::fromStdString(got), answers);
    QCOMPARE(QString::fromStdString(answersOf(m.handle("SYST:ERR?"))), queue);
}

// Readings are rounded to a millionth of the range. For example, 1.2345678 on the 10 V range
// rounds to a step of 1e-5 and reads 1.23457. A reading above 120 % of the range becomes ±9.9E+37,
// with the sign of the input.
void TestBenchModel::meterRanges_data()
{
    QTest::addColumn<QString>("configure");
    QTest::addColumn<double>("input");
    QTest::addColumn<QString>("reading");
    // Six and a half digits: a millionth of the range, ties to even.
    QTest::newRow("10 V") << "CONF:VOLT:DC 10" << 1.2345678 << "+1.23457000E+00";
    // Same rounding at a tenth of the scale: 0.12345678 on the 1 V range, with a step of 1e-6,
    // reads 0.123457.
    QTest::newRow("1 V") << "CONF:VOLT:DC 1" << 0.12345678 << "+1.23457000E-01";
    // A range parameter of 2 selects the 10 V range, so 5 V reads exactly.
    QTest::newRow("range from value") << "CONF:VOLT:DC 2" << 5.0 << "+5.00000000E+00";
    QTest::newRow("just inside 120 %") << "CONF:VOLT:DC 1" << 1.2 << "+1.20000000E+00";
    // 1.2000011 is just over 1.2 times the 1 V range, so it overloads, while 1.2 in the row above
    // does not.
    QTest::newRow("overload") << "CONF:VOLT:DC 1" << 1.2000011 << "+9.90000000E+37";
    QTest::newRow("negative overload") << "CONF:VOLT:DC 1" << -1.3 << "-9.90000000E+37";
    // AUTO picks 100 V for 60.4321, with a step of 1e-4, so all four decimals survive.
    QTest::newRow("auto picks 100 V") << "CONF:VOLT:DC AUTO" << 60.4321 << "+6.04321000E+01";
    QTest::newRow("auto at 10 V exactly") << "CONF:VOLT:DC" << 10.0 << "+1.00000000E+01";
    QTest::newRow("current 1 mA") << "CONF:CURR:DC 0.001" << 0.00051234567 << "+5.12346000E-04";
    QTest::newRow("min") << "CONF:VOLT:DC MIN" << 0.05 << "+5.00000000E-02";
}

// Configuring must answer nothing, and the one READ? part is rendered for the row's input.
void TestBenchModel::meterRanges()
{
    QFETCH(QString, configure);
    QFETCH(double, input);
    QFETCH(QString, reading);
    SimMeter m(1, idealMeter());
    QVERIFY(m.handle(configure.toStdString()).empty());
    const auto parts = m.handle("READ?");
    QCOMPARE(parts.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(m.reading(parts[0], input)), reading);
}

void TestBenchModel::meterOwnError()
{
    // 10 ppm of the reading and 2 ppm of the range, noise 0.5 ppm of the range:
    // the mean of many readings of 5 V on 10 V shows the error, not the noise.
    SimMeter m;
    double sum = 0;
    constexpr int N = 400;
    for (int i = 0; i < N; ++i)
        sum += readValue(m, "MEAS:VOLT:DC? 10", 5.0);
    const double mean = sum / N;
    // The expected mean is 5 × 1.00001 + 2e-6 × 10 = 5.00007 V. The 2 µV tolerance sits below the
    // 5 µV single-reading noise, so only an average shows the error.
    QVERIFY2(std::fabs(mean - (5.0 * (1 + 10e-6) + 2e-6 * 10)) < 2e-6, qPrintable(QString::number(mean, 'g', 10)));
    // Same seed, same readings.
    SimMeter a(7), b(7);
    // Two meters built with the same seed must give identical readings for the same input.
    QCOMPARE(readValue(a, "READ?", 1.0), readValue(b, "READ?", 1.0));
}

// Twenty-five bad commands leave 20 entries. The first 19 are the original -113 errors, and the
// last slot holds -350 in place of the rest. SYST:ERR:NEXT? reads the same queue, which is then
// empty.
void TestBenchModel::errorQueueOverflow()
{
    SimMeter m;
    for (int i = 0; i < 25; ++i)
        m.handle("NOPE");
    QCOMPARE(m.errors().size(), std::size_t(20));
    for (int i = 0; i < 19; ++i)
        QCOMPARE(QString::fromStdString(answersOf(m.handle("SYST:ERR?"))), QStringLiteral("-113,\"Undefined header\""));
    QCOMPARE(QString::fromStdString(answersOf(m.handle("SYST:ERR:NEXT?"))), QStringLiteral("-350,\"Queue overflow\""));
    QCOMPARE(QString::fromStdString(answersOf(m.handle("SYST:ERR?"))), QStringLiteral("+0,\"No error\""));
}

// With a settle time of 300 and no errors, the output ramps linearly from where it was when a
// command came. After OUTP ON at 1000 toward 10 V, it reads 5 V at 1150 and 10 V at 1300. Going
// from 10 toward -10 from 2000, it passes 0 at 2150.
void TestBenchModel::sourceSettles()
{
    SourceErrors ideal;
    ideal.gainPpm = ideal.offsetVolts = ideal.offsetAmps = 0;
    SimSource s(300, ideal);
    QVERIFY(s.handle("SOUR:VOLT 10", 0).empty());
    QCOMPARE(s.output(100), 0.0);  // off
    s.handle("OUTP ON", 1000);
    QCOMPARE(s.output(1000), 0.0);
    QCOMPARE(s.output(1150), 5.0);  // half way
    QVERIFY(s.output(1299.9) < 10.0);
    QCOMPARE(s.output(1300), 10.0);
    s.handle("SOUR:VOLT -10", 2000);
    QCOMPARE(s.output(2150), 0.0);
    s.handle("OUTP OFF", 2150);  // from where it was, down to 0
    QCOMPARE(s.output(2150), 0.0);
    QCOMPARE(s.output(3000), 0.0);

    SimSource e;  // its own error: 100 ppm and 0.1 mV
    e.handle("SOUR:VOLT 10;:OUTP ON", 0);
    // The default errors are 100 ppm and 0.1 mV, so 10 V reads 10.001 + 0.0001 = 10.0011 once it
    // has long settled.
    QCOMPARE(e.output(1e6), 10.0 * (1 + 100e-6) + 1e-4);
}

// The voltage limit is ±130 V inclusive: -130 is accepted and 131 is refused with -222.
void TestBenchModel::sourceCommands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("queue");
    QTest::newRow("idn") << "*IDN?" << "Morvane,zlt-sim source,0,1.0" << "+0,\"No error\"";
    QTest::newRow("volt query") << "SOUR:VOLT 1.5;SOUR:VOLT?" << "+1.50000000E+00" << "+0,\"No error\"";
    QTest::newRow("long form") << "SOURce:VOLTage:LEVel:IMMediate:AMPLitude 2;VOLT?" << "+2.00000000E+00"
                               << "+0,\"No error\"";
    QTest::newRow("current") << "CURR 0.001;CURR?" << "+1.00000000E-03" << "+0,\"No error\"";
    QTest::newRow("output query") << "OUTP 1;OUTP?" << "1" << "+0,\"No error\"";
    QTest::newRow("too high") << "SOUR:VOLT 131" << "" << "-222,\"Data out of range\"";
    QTest::newRow("at the limit") << "SOUR:VOLT -130" << "" << "+0,\"No error\"";
    QTest::newRow("no value") << "SOUR:VOLT" << "" << "-109,\"Missing parameter\"";
    QTest::newRow("bad output") << "OUTP MAYBE" << "" << "-224,\"Illegal parameter value\"";
    QTest::newRow("undefined") << "APPL 5" << "" << "-113,\"Undefined header\"";
}

void TestBenchModel::sourceCommands()
{
    QFETCH(QString, line);
    QFETCH(QString, answer);
    QFETCH(QString, queue);
    SimSource s;
    std::string got;
    // Answers are concatenated with no separator, and each row yields at most one answer.
    for (const auto &a : s.handle(line.toStdString(), 0))
        got += a;
    QCOMPARE(QString::fromStdString(got), answer);
    QCOMPARE(QString::fromStdString(s.handle("SYST:ERR?", 0).at(0)), queue);
}

// Accepted names are lower case: u1 to u4 and ch1 to ch16 without leading zeros. The empty name
// gets the tag "empty" so its row has a readable name.
void TestBenchModel::wiringNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ok");
    for (const char *good : {"none", "u1", "u4", "i", "ch1", "ch16", "source"})
        QTest::newRow(good) << good << true;
    for (const char *bad : {"u0", "u5", "ch0", "ch17", "ch01", "CH1", "", "ch", "src"})
        QTest::newRow(bad[0] ? bad : "empty") << bad << false;
}

void TestBenchModel::wiringNames()
{
    QFETCH(QString, name);
    QFETCH(bool, ok);
    // A valid name must come back unchanged from meterName().
    const auto w = Wiring::meterFromName(name.toStdString());
    QCOMPARE(bool(w), ok);
    if (ok)
        QCOMPARE(QString::fromStdString(w->meterName()), name);
}

void TestBenchModel::sourceIntoChannel()
{
    // A source on channel 7 (behind 2.111 V a unit) and one on channel 13
    // (-c mA) replaces what the channel measured, in the truth and the code.
    DeviceModel d;
    d.setExternalInput(7, 4.222);
    TRcvPak r = d.measure(0);
    QCOMPARE(d.truth().input[7], 4.222);
    QVERIFY2(std::abs(r.Data[7] - 6400) <= 2, qPrintable(QString::number(r.Data[7])));  // 4.222 / 2.111 / 0.0003125, ±2 noise
    QCOMPARE(d.trueInput(7, 12345), 4.222);

    d.setExternalInput(13, 0.0005);
    r = d.measure(0);
    QCOMPARE(d.truth().input[13], 0.0005);
    QCOMPARE(int(r.Data[13]), -1600);
    QCOMPARE(d.truth().input[14], 0.0);  // the other current channels still see the generator
    QVERIFY(d.truth().input[7] != 4.222);  // channel 7 is its wave again

    // Only one external input is held at a time: setting channel 13 returned channel 7 to its
    // wave. After channel 0 is set, channel 13 reads 0 at time 0.
    d.setExternalInput(0, 1.0);
    QCOMPARE(d.trueInput(13, 0), 0.0);

    // The meter wired to a channel reads its true input.
    SimSource s;
    Wiring w = *Wiring::meterFromName("ch7");
    d.setExternalInput(7, -1.5);
    QCOMPARE(meterInput(w, d, s, 0), -1.5);
    w = *Wiring::meterFromName("source", w);
    s.handle("SOUR:VOLT 2;:OUTP ON", 0);
    // Rewired to the source, the meter sees exactly the source's output at that time.
    QCOMPARE(meterInput(w, d, s, 1e6), s.output(1e6));
}

// Only models are exercised, with no widgets, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestBenchModel)
#include "tst_bench_model.moc"
