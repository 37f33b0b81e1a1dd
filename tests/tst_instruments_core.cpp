// The bench instruments' pure side: connection descriptions, answer framing,
// error-queue entries, numbers, and instrument profiles good and bad.

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include "instruments/InstrumentConnection.h"
#include "instruments/InstrumentProfile.h"
#include "instruments/InstrumentSteps.h"
#include "instruments/ScpiText.h"

using namespace instruments;

namespace {

// The generic meter's JSON with one field replaced (or removed with an
// undefined value), at the top level or in "commands".
QByteArray meterWith(const QString &key, const QJsonValue &value, bool inCommands = false)
{
    // The generic meter's JSON is parsed fresh on every call, so each row edits its own copy and
    // rows cannot disturb each other.
    QJsonObject o = QJsonDocument::fromJson(genericMeterJson()).object();
    // With inCommands the edit goes to the nested "commands" object; otherwise it goes to the
    // top-level key, which may itself be "commands", as in the "no commands" and "commands array"
    // rows.
    if (inCommands) {
        // QJsonValue::toObject returns a copy, so the edited object must be written back into o at
        // the end of this branch, or the change would be lost.
        QJsonObject c = o.value(QStringLiteral("commands")).toObject();
        // An undefined QJsonValue is the marker for "remove this key"; any other value, including
        // null, an empty string or an empty array, is inserted as given.
        if (value.isUndefined())
            c.remove(key);
        else
            c.insert(key, value);
        o.insert(QStringLiteral("commands"), c);
    } else if (value.isUndefined()) {
        o.remove(key);
    } else {
        o.insert(key, value);
    }
    // The result is indented JSON text, the same kind of bytes parseProfile would get from a file
    // on disk.
    return QJsonDocument(o).toJson();
}

QByteArray sourceWith(const QString &key, const QJsonValue &value, bool inCommands = false)
{
    QJsonObject o = QJsonDocument::fromJson(genericSourceJson()).object();
    QJsonObject c = o.value(QStringLiteral("commands")).toObject();
    // A reference to either the nested copy or the top level, so one insert or remove serves both
    // cases.
    QJsonObject &target = inCommands ? c : o;
    if (value.isUndefined())
        target.remove(key);
    else
        target.insert(key, value);
    // This runs even for a top-level edit, where it puts back the unchanged commands object.
    o.insert(QStringLiteral("commands"), c);
    return QJsonDocument(o).toJson();
}

// Each row is {range, percentOfReading, percentOfRange, resolution}, in that order. For example,
// {1, -0.01, 0.01, 1e-6} gives one range of 1 with a negative reading percentage, which is the
// "percent negative" row.
QJsonArray rangeList(std::initializer_list<std::array<double, 4>> rows)
{
    QJsonArray a;
    // One JSON object per row, with exactly the four keys a range entry may hold; the "range extra
    // key" row adds a fifth by hand.
    for (const auto &r : rows)
        a.append(QJsonObject{{QStringLiteral("range"), r[0]},
                             {QStringLiteral("percentOfReading"), r[1]},
                             {QStringLiteral("percentOfRange"), r[2]},
                             {QStringLiteral("resolution"), r[3]}});
    return a;
}

} // namespace

// A Qt Test class in which every private slot is a test. A slot whose name ends in _data fills the
// table of rows for the slot of the same name without the suffix, and QTest runs that slot once
// per row.
class TestInstrumentsCore : public QObject {
    Q_OBJECT

private slots:
    // Connection descriptions: parsing, the canonical text form, errors, and a round trip through
    // an INI file.
    void connectionText_data();
    void connectionText();
    void badConnectionText_data();
    void badConnectionText();
    void connectionInSettings();

    // Pure helpers for answers: line framing, error-queue entries, SCPI numbers and message texts.
    void framing_data();
    void framing();
    void errorEntry_data();
    void errorEntry();
    void scpiNumbers_data();
    void scpiNumbers();
    void messages();

    // Profiles: the built-in ones, rejected and accepted JSON, command templates, loading a
    // folder, and request sequences.
    void builtInProfiles();
    void badProfile_data();
    void badProfile();
    void goodVariants_data();
    void goodVariants();
    void commandsFilledIn();
    void folderOfProfiles();
    void steps_data();
    void steps();

    // Readings, texts, every built-in profile in detail, output-off answers, source limits and
    // identity matching.
    void readings_data();
    void readings();
    void instrumentTexts();
    void everyBuiltInProfile();
    void outputOffAnswers_data();
    void outputOffAnswers();
    void sourceLimits();
    void realInstrumentSteps();
    void identities();
};

void TestInstrumentsCore::connectionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("canonical");
    using K = InstrumentConnection::Kind;
    // Every field is given, and each is already in canonical form, so the text comes back
    // unchanged.
    QTest::newRow("serial full") << "serial:/dev/ttyUSB0,115200,8E2,crlf" << int(K::Serial) << "/dev/ttyUSB0"
                                 << "serial:/dev/ttyUSB0,115200,8E2,crlf";
    // Only a port name: the baud rate 9600, the frame 8N1 and the line end lf are filled in, and
    // toText writes them out.
    QTest::newRow("serial defaults") << "serial:COM3" << int(K::Serial) << "COM3" << "serial:COM3,9600,8N1,lf";
    // A baud rate followed directly by a line end; the frame that was left out still defaults to
    // 8N1 in the canonical text.
    QTest::newRow("serial baud only") << "serial:COM3,19200,cr" << int(K::Serial) << "COM3" << "serial:COM3,19200,8N1,cr";
    // Without a port, 5025 is used. where() then includes the port, and the canonical text adds
    // both the port and lf.
    QTest::newRow("tcp default port") << "tcp:192.168.0.15" << int(K::Tcp) << "192.168.0.15:5025"
                                      << "tcp:192.168.0.15:5025,lf";
    QTest::newRow("tcp port") << "tcp:meter.lab:5555,crlf" << int(K::Tcp) << "meter.lab:5555" << "tcp:meter.lab:5555,crlf";
    // An IPv6 literal stays in square brackets, both in where() and in the text, so its colons are
    // not taken for the port separator.
    QTest::newRow("tcp ipv6") << "tcp:[fe80::1]:5025" << int(K::Tcp) << "[fe80::1]:5025" << "tcp:[fe80::1]:5025,lf";
    // 65535 is the highest port accepted; the bad rows reject 0 and 65536.
    QTest::newRow("tcp highest port") << "tcp:h:65535" << int(K::Tcp) << "h:65535" << "tcp:h:65535,lf";
    // A usbtmc description takes only a path, and the line end defaults to lf.
    QTest::newRow("usbtmc") << "usbtmc:/dev/usbtmc0" << int(K::UsbTmc) << "/dev/usbtmc0" << "usbtmc:/dev/usbtmc0,lf";
    // 7 data bits with parity, flow control and DTR: written only when not the default.
    QTest::newRow("serial 7E1") << "serial:/dev/ttyS0,9600,7E1,lf" << int(K::Serial) << "/dev/ttyS0"
                                << "serial:/dev/ttyS0,9600,7E1,lf";
    // A lower-case parity letter is written back in upper case (7o2 becomes 7O2). rtscts and nodtr
    // are kept because they differ from the defaults.
    QTest::newRow("serial 7O2 rtscts nodtr") << "serial:/dev/ttyS0,9600,7o2,rtscts,nodtr,crlf" << int(K::Serial)
                                             << "/dev/ttyS0" << "serial:/dev/ttyS0,9600,7O2,rtscts,nodtr,crlf";
    // When the line end is left out after the flow field, the canonical text appends lf.
    QTest::newRow("serial xonxoff, no line end") << "serial:COM2,4800,8N2,xonxoff" << int(K::Serial) << "COM2"
                                                 << "serial:COM2,4800,8N2,xonxoff,lf";
    // "none" for flow and "dtr" are the defaults, so toText drops them while keeping the
    // non-default cr.
    QTest::newRow("serial defaults written out") << "serial:COM2,4800,8N2,none,dtr,cr" << int(K::Serial) << "COM2"
                                                 << "serial:COM2,4800,8N2,cr";
}

// Parses the text, then checks the kind, where() and the canonical text, and finally that the
// canonical text parses back to an equal value.
void TestInstrumentsCore::connectionText()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, where);
    QFETCH(QString, canonical);
    QString error;
    // fromText reports failure through a result that tests false, and writes a message into error;
    // the message is shown if the check fails.
    const auto c = InstrumentConnection::fromText(text, &error);
    QVERIFY2(c, qPrintable(error));
    QCOMPARE(int(c->kind), kind);
    QCOMPARE(c->where(), where);
    QCOMPARE(c->toText(), canonical);
    // The canonical form reads back to the same value.
    const auto again = InstrumentConnection::fromText(c->toText());
    QVERIFY(again);
    // Equality covers every field, so a field lost or changed in the canonical text would fail
    // here even when the text comparison passes.
    QVERIFY(*again == *c);
}

// Each row pairs an invalid description with a fragment that the error message must contain, not
// the whole message.
void TestInstrumentsCore::badConnectionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no scheme") << "/dev/ttyUSB0" << "Неверное описание подключения прибора";
    QTest::newRow("unknown scheme") << "gpib:12" << "неизвестный вид «gpib»";
    QTest::newRow("serial empty") << "serial:" << "нужно имя порта";
    // A baud rate of zero is refused, and the message quotes the value. The next row shows that
    // text in place of a number is refused as well.
    QTest::newRow("serial baud zero") << "serial:COM1,0" << "неверная скорость «0»";
    QTest::newRow("serial baud text") << "serial:COM1,fast" << "неверная скорость";
    // Six data bits are refused, while 7 and 8 are accepted by the rows above.
    QTest::newRow("serial 6 bits") << "serial:COM1,9600,6N1" << "неверный формат кадра «6N1»";
    QTest::newRow("serial unknown field") << "serial:COM1,9600,8N1,dsrdtr,lf" << "неизвестное поле «dsrdtr»";
    // Two flow-control words, or DTR and nodtr together, are refused rather than letting the last
    // one win.
    QTest::newRow("serial flow twice") << "serial:COM1,9600,8N1,rtscts,xonxoff,lf" << "управление потоком указано дважды";
    QTest::newRow("serial dtr twice") << "serial:COM1,9600,8N1,dtr,nodtr,lf" << "DTR указан дважды";
    // Only 1 or 2 stop bits are accepted, so 8N3 fails as a frame.
    QTest::newRow("serial 3 stop") << "serial:COM1,9600,8N3" << "неверный формат кадра";
    QTest::newRow("bad line end") << "serial:COM1,9600,8N1,lfcr" << "неизвестный конец строки «lfcr»";
    // Together with the next two rows, the port must be plain digits from 1 to 65535; an explicit
    // plus sign is refused even though the value would be in range.
    QTest::newRow("tcp port 0") << "tcp:host:0" << "Неверный порт";
    QTest::newRow("tcp port 65536") << "tcp:host:65536" << "Неверный порт";
    QTest::newRow("tcp port sign") << "tcp:host:+80" << "Неверный порт";
    // An empty host in front of the port is refused.
    QTest::newRow("tcp empty host") << "tcp::5025" << "Неверный сетевой адрес";
    QTest::newRow("usbtmc empty") << "usbtmc:" << "нужен путь";
}

// Parsing must fail, and the fragment must appear in the message it leaves in error.
void TestInstrumentsCore::badConnectionText()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!InstrumentConnection::fromText(text, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// Stores a connection's text in an INI file through QSettings and reads it back, so the canonical
// form has to survive the file's own quoting and escaping.
void TestInstrumentsCore::connectionInSettings()
{
    // QTemporaryDir deletes the folder and the INI file when the test ends.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.ini"));
    InstrumentConnection c;
    c.kind = InstrumentConnection::Kind::Serial;
    c.portName = QStringLiteral("/dev/ttyS1");
    c.baud = 57600;
    c.parity = InstrumentConnection::Parity::Odd;
    c.stopBits = 2;
    c.dataBits = 7;
    c.flow = InstrumentConnection::Flow::XonXoff;
    c.dtr = false;
    c.lineEnd = LineEnd::Cr;
    {
        // The inner scope destroys this QSettings before the second one opens the file, and its
        // destructor writes the value to disk.
        QSettings s(file, QSettings::IniFormat);
        s.setValue(QStringLiteral("meter/connection"), c.toText());
    }
    QSettings s(file, QSettings::IniFormat);
    const auto back = InstrumentConnection::fromText(s.value(QStringLiteral("meter/connection")).toString());
    QVERIFY(back);
    QVERIFY(*back == c);
}

// takeAnswer(buffer, lineEnd, out, max) takes one answer off the front of buffer. Each row gives
// the expected result, the line it yields, and what remains in buffer afterwards.
void TestInstrumentsCore::framing_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("left");
    // The enums are passed through the table as ints and converted back in framing().
    const int lf = int(LineEnd::Lf), cr = int(LineEnd::Cr), crlf = int(LineEnd::CrLf);
    const int inc = int(Framing::Incomplete), line = int(Framing::Line), tooLong = int(Framing::TooLong);
    QTest::newRow("lf line") << QByteArray("+1.0E+00\n") << lf << 4096 << line << QByteArray("+1.0E+00") << QByteArray();
    QTest::newRow("lf line, rest kept") << QByteArray("a\nb") << lf << 4096 << line << QByteArray("a") << QByteArray("b");
    // An lf line end also accepts a CR just before the LF and drops it, so "a\r\n" yields "a".
    QTest::newRow("lf takes crlf") << QByteArray("a\r\n") << lf << 4096 << line << QByteArray("a") << QByteArray();
    QTest::newRow("no end yet") << QByteArray("+1.0") << lf << 4096 << inc << QByteArray() << QByteArray("+1.0");
    QTest::newRow("cr line") << QByteArray("x\r") << cr << 4096 << line << QByteArray("x") << QByteArray();
    // With cr as the line end, an LF ends nothing; the whole buffer stays and the answer is still
    // incomplete.
    QTest::newRow("cr ignores lf") << QByteArray("x\n") << cr << 4096 << inc << QByteArray() << QByteArray("x\n");
    QTest::newRow("crlf line") << QByteArray("x\r\n") << crlf << 4096 << line << QByteArray("x") << QByteArray();
    // A CR alone is only half of crlf, so the buffer waits for the LF that may follow.
    QTest::newRow("crlf half") << QByteArray("x\r") << crlf << 4096 << inc << QByteArray() << QByteArray("x\r");
    // The bound: exactly max bytes of text is an answer, one more is not.
    QTest::newRow("max text, lf") << QByteArray(8, 'a') + '\n' << lf << 8 << line << QByteArray(8, 'a') << QByteArray();
    // Nine bytes of text exceed the bound even though the line end has arrived. The line and left
    // columns are not checked for TooLong rows.
    QTest::newRow("max+1 text, lf") << QByteArray(9, 'a') + '\n' << lf << 8 << tooLong << QByteArray() << QByteArray();
    QTest::newRow("max, no end") << QByteArray(8, 'a') << lf << 8 << inc << QByteArray() << QByteArray(8, 'a');
    // Without any line end, buffering more than max bytes already reports TooLong instead of
    // waiting any longer.
    QTest::newRow("max+1, no end") << QByteArray(9, 'a') << lf << 8 << tooLong << QByteArray() << QByteArray(9, 'a');
    // Eight bytes followed by a CR are nine bytes in all, yet still incomplete under crlf, because
    // the CR may be the start of the terminator and does not count against the bound.
    QTest::newRow("max + cr, crlf") << QByteArray(8, 'a') + '\r' << crlf << 8 << inc << QByteArray()
                                    << QByteArray(8, 'a') + '\r';
    QTest::newRow("max+1 + cr, crlf") << QByteArray(9, 'a') + '\r' << crlf << 8 << tooLong << QByteArray()
                                      << QByteArray(9, 'a') + '\r';
    QTest::newRow("max text, crlf") << QByteArray(8, 'a') + "\r\n" << crlf << 8 << line << QByteArray(8, 'a')
                                    << QByteArray();
}

// The result is checked on every row. What the buffer holds afterwards is checked only for Line
// and Incomplete, and the extracted text only for Line.
void TestInstrumentsCore::framing()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, end);
    QFETCH(int, max);
    QFETCH(int, result);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, left);
    QByteArray got;
    QCOMPARE(int(takeAnswer(buffer, LineEnd(end), got, max)), result);
    if (result == int(Framing::Line)) {
        QCOMPARE(got, line);
        QCOMPARE(buffer, left);
    }
    // An incomplete answer must leave the buffer exactly as it was, so the next read can append to
    // it.
    if (result == int(Framing::Incomplete))
        QCOMPARE(buffer, left);
}

// Each row is an answer from the error queue, whether it must be accepted as an entry, and the
// code it must yield.
void TestInstrumentsCore::errorEntry_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    // Accepted forms: a signed code, a comma and quoted text; a bare code; blanks around the
    // parts; or the code followed by a blank and plain text.
    QTest::newRow("none") << "+0,\"No error\"" << true << 0;
    QTest::newRow("none bare") << "0" << true << 0;
    QTest::newRow("undefined header") << "-113,\"Undefined header\"" << true << -113;
    QTest::newRow("device specific") << "+201,\"Overload\"" << true << 201;
    // Blanks at either end and around the comma are tolerated; the code here is -222.
    QTest::newRow("spaces") << "  -222 , \"Data out of range\"  " << true << -222;
    QTest::newRow("text") << "No error" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    // Instruments that separate the code by a blank: "0 No Error".
    QTest::newRow("blank, no error") << "0 No Error" << true << 0;
    QTest::newRow("blank, error") << "-113 Undefined header" << true << -113;
    // A code directly followed by letters, with no comma or blank in between, is not an entry.
    QTest::newRow("number glued to text") << "-113Undefined" << false << 0;
    // A decimal reading with an exponent is not taken for an error code, so a reading that arrives
    // where an error entry was expected is refused.
    QTest::newRow("a reading") << "+1.234E+00" << false << 0;
}

// Besides the code, the entry's text must be the whole answer trimmed at both ends; for the
// "spaces" row that is "-222 , \"Data out of range\"" without the outer blanks.
void TestInstrumentsCore::errorEntry()
{
    QFETCH(QString, answer);
    QFETCH(bool, ok);
    QFETCH(int, code);
    const auto e = parseErrorEntry(answer);
    QCOMPARE(bool(e), ok);
    if (ok) {
        QCOMPARE(e->code, code);
        QCOMPARE(e->text, answer.trimmed());
    }
}

// Accepted are plain integers, decimals, a leading point, exponents in either case and surrounding
// blanks. Refused are the overload values ±9.9E37, 9.91E37, a decimal comma, a unit suffix, a
// list, stray bytes, "inf" and the empty string.
void TestInstrumentsCore::scpiNumbers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("nr3") << "+1.23456789E+00" << true << 1.23456789;
    QTest::newRow("negative") << "-6.04200000E+01" << true << -60.42;
    QTest::newRow("nr1") << "12" << true << 12.0;
    QTest::newRow("nr2") << "-0.5" << true << -0.5;
    QTest::newRow("point first") << ".25" << true << 0.25;
    QTest::newRow("lower e") << "1e-3" << true << 0.001;
    QTest::newRow("blanks") << " 2.5 " << true << 2.5;
    // Both signs of the overload value are refused as numbers, while 9.89E37 just below them is
    // accepted.
    QTest::newRow("overload") << "+9.90000000E+37" << false << 0.0;
    QTest::newRow("negative overload") << "-9.90000000E+37" << false << 0.0;
    QTest::newRow("not a number") << "9.91E37" << false << 0.0;
    QTest::newRow("just under overload") << "9.89E37" << true << 9.89e37;
    QTest::newRow("comma decimal") << "1,5" << false << 0.0;
    QTest::newRow("unit") << "1.5V" << false << 0.0;
    QTest::newRow("two numbers") << "1.5,2.5" << false << 0.0;
    QTest::newRow("garbled") << "\x15\xfe#?" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
}

// QCOMPARE on doubles uses QtTest's fuzzy comparison, so a parsed value only has to match the
// expected decimal to within rounding.
void TestInstrumentsCore::scpiNumbers()
{
    QFETCH(QString, answer);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const auto v = parseScpiNumber(answer);
    QCOMPARE(bool(v), ok);
    if (ok)
        QCOMPARE(*v, value);
}

// timeoutText turns milliseconds into seconds with a decimal comma and no trailing zeros: 2000
// gives "2 с", 500 gives "0,5 с", and 1250 gives "1,25 с".
void TestInstrumentsCore::messages()
{
    QCOMPARE(timeoutText(QStringLiteral("192.168.0.15:5025"), 2000), QStringLiteral("Прибор не отвечает: 192.168.0.15:5025, 2 с"));
    QCOMPARE(timeoutText(QStringLiteral("/dev/ttyUSB0"), 500), QStringLiteral("Прибор не отвечает: /dev/ttyUSB0, 0,5 с"));
    QCOMPARE(timeoutText(QStringLiteral("x"), 1250), QStringLiteral("Прибор не отвечает: x, 1,25 с"));
    QVERIFY(notNumberText(QStringLiteral("x"), QByteArray("\x15\xfe#", 3)).contains(QStringLiteral("«\\x15\\xfe#»")));
    // scpiNumber writes the shortest form: 0.1 as "0.1", -60 with no decimal point, and 1e-5 in
    // exponent notation as "1e-05".
    QCOMPARE(scpiNumber(0.1), QStringLiteral("0.1"));
    QCOMPARE(scpiNumber(-60), QStringLiteral("-60"));
    QCOMPARE(scpiNumber(1e-5), QStringLiteral("1e-05"));
}

// Checks the generic meter's and the generic source's fields as written in their built-in JSON:
// the command templates, the count of voltage and current ranges, and a positive settle time for
// the source.
void TestInstrumentsCore::builtInProfiles()
{
    const InstrumentProfile &m = genericMeter();
    QCOMPARE(m.kind, InstrumentProfile::Kind::Meter);
    QCOMPARE(m.name, QStringLiteral("Мультиметр SCPI"));
    QCOMPARE(m.configureVoltage, QStringLiteral("CONF:VOLT:DC {range}"));
    QCOMPARE(m.read, QStringLiteral("READ?"));
    QCOMPARE(m.errorQueue, QStringLiteral("SYST:ERR?"));
    QCOMPARE(m.voltageRanges.size(), 5);
    QCOMPARE(m.currentRanges.size(), 6);
    const InstrumentProfile &s = genericSource();
    QCOMPARE(s.kind, InstrumentProfile::Kind::Source);
    QCOMPARE(s.setVoltage, QStringLiteral("SOUR:VOLT {value}"));
    QCOMPARE(s.setCurrent, QStringLiteral("SOUR:CURR {value}"));
    QCOMPARE(s.outputOn, QStringLiteral("OUTP ON"));
    QCOMPARE(s.outputOff, QStringLiteral("OUTP OFF"));
    QVERIFY(s.settleMs > 0);

    // The range for a value: the smallest that holds it, both sides of a limit.
    QCOMPARE(m.rangeFor(false, 10.0)->range, 10.0);
    // rangeFor(isCurrent, value) picks the smallest listed range that holds |value|. Exactly 10
    // fits the 10 range, and 10.000001 moves up to 100.
    QCOMPARE(m.rangeFor(false, 10.000001)->range, 100.0);
    // The sign is ignored: -0.1 lands on the 0.1 range.
    QCOMPARE(m.rangeFor(false, -0.1)->range, 0.1);
    QCOMPARE(m.rangeFor(true, 0.0011)->range, 0.01);
    // A value above the largest voltage range yields an empty result, which the call dereferences
    // only after this check.
    QVERIFY(!m.rangeFor(false, 1000.5));
}

// Each row is a JSON text that parseProfile must refuse, together with a fragment that the error
// message must contain. gone is the removal marker understood by meterWith and sourceWith.
void TestInstrumentsCore::badProfile_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fault");
    const QJsonValue gone = QJsonValue(QJsonValue::Undefined);
    // Truncated text that is not JSON at all, followed by valid JSON that is an array rather than
    // an object.
    QTest::newRow("not json") << QByteArray("{\"name\": ") << "не JSON";
    QTest::newRow("array") << QByteArray("[1]") << "не объект JSON";
    // The "format" field must name the profile format; the calibration format is refused by name.
    QTest::newRow("foreign format") << meterWith("format", "zlt-calibration") << "не профиль прибора";
    QTest::newRow("version 2") << meterWith("version", 2) << "неподдерживаемая версия";
    QTest::newRow("no name") << meterWith("name", gone) << "нет поля «name»";
    QTest::newRow("blank name") << meterWith("name", "  ") << "пустое имя";
    QTest::newRow("name number") << meterWith("name", 5) << "поле «name» должно быть строкой";
    QTest::newRow("bad kind") << meterWith("kind", "scope") << "поле «kind»";
    // Unknown keys are refused rather than ignored. The set of allowed keys depends on the kind,
    // so settleMs, which a source accepts, is unknown in a meter.
    QTest::newRow("unknown key") << meterWith("readTimeout", 100) << "неизвестное поле «readTimeout»";
    QTest::newRow("source key in meter") << meterWith("settleMs", 100) << "неизвестное поле «settleMs»";
    QTest::newRow("no commands") << meterWith("commands", gone) << "нет поля «commands»";
    QTest::newRow("commands array") << meterWith("commands", QJsonArray()) << "«commands» должно быть объектом";
    // Keys inside "commands" are checked in the same way; "fetch" is not one of them.
    QTest::newRow("unknown command") << meterWith("fetch", "FETC?", true) << "неизвестное поле «fetch»";
    QTest::newRow("no read") << meterWith("read", gone, true) << "нет поля «read» в «commands»";
    // A query is a command ending in "?". read must be a query, and the configure commands must
    // not be.
    QTest::newRow("read not query") << meterWith("read", "READ", true) << "команда «read» должна быть запросом";
    QTest::newRow("configure is query") << meterWith("configureVoltage", "CONF:VOLT:DC? {range}", true)
                                        << "команда «configureVoltage» не должна быть запросом";
    // A configure template must hold {range} exactly once, zero or two occurrences both fail, and
    // any other braced name is refused.
    QTest::newRow("configure no range") << meterWith("configureVoltage", "CONF:VOLT:DC", true)
                                        << "должна содержать {range} ровно один раз";
    QTest::newRow("configure two ranges") << meterWith("configureCurrent", "CONF:CURR {range},{range}", true)
                                          << "должна содержать {range} ровно один раз";
    QTest::newRow("unknown placeholder") << meterWith("configureVoltage", "CONF:VOLT {range},{res}", true)
                                         << "неизвестную подстановку";
    // A line end inside a command and non-ASCII letters are both refused as invalid characters.
    QTest::newRow("line end in command") << meterWith("read", "READ?\n", true) << "недопустимый символ";
    QTest::newRow("cyrillic in command") << meterWith("read", "ЧТЕНИЕ?", true) << "недопустимый символ";
    QTest::newRow("empty command") << meterWith("identify", "", true) << "команда «identify» пуста";
    QTest::newRow("timeout zero") << meterWith("readTimeoutMs", 0) << "«readTimeoutMs» должно быть больше 0";
    QTest::newRow("timeout fraction") << meterWith("timeoutMs", 10.5) << "целым числом миллисекунд";
    QTest::newRow("timeout over limit") << meterWith("timeoutMs", 600001) << "целым числом миллисекунд";
    QTest::newRow("timeout text") << meterWith("timeoutMs", "2000") << "целым числом миллисекунд";
    // voltageRanges must be an array of objects, so a single number and an array of numbers fail
    // with different messages.
    QTest::newRow("ranges not list") << meterWith("voltageRanges", 10) << "должно быть списком диапазонов";
    QTest::newRow("range not object") << meterWith("voltageRanges", QJsonArray{10}) << "должен быть объектом";
    // The message numbers ranges from 1, so the first element is "диапазоне 1", and a range of
    // zero is refused.
    QTest::newRow("range zero") << meterWith("voltageRanges", rangeList({{0, 0.01, 0.01, 1e-6}}))
                                << "поле «range» в диапазоне 1";
    QTest::newRow("percent negative") << meterWith("voltageRanges", rangeList({{1, -0.01, 0.01, 1e-6}}))
                                      << "поле «percentOfReading» в диапазоне 1";
    // percentOfRange above 100 is refused, and the message also names the list, here
    // currentRanges.
    QTest::newRow("percent over 100") << meterWith("currentRanges", rangeList({{1, 0.01, 100.5, 1e-6}}))
                                      << "поле «percentOfRange» в диапазоне 1 списка «currentRanges»";
    // resolution must be above zero and no larger than the range itself; 1.5 on a range of 1
    // fails.
    QTest::newRow("resolution zero") << meterWith("voltageRanges", rangeList({{1, 0.01, 0.01, 0}})) << "поле «resolution»";
    QTest::newRow("resolution over range") << meterWith("voltageRanges", rangeList({{1, 0.01, 0.01, 1.5}}))
                                           << "поле «resolution»";
    // Ranges must rise strictly. The message names both values as range texts, "1 В" after "10 В",
    // and an equal pair fails in the same way.
    QTest::newRow("ranges descending") << meterWith("voltageRanges", rangeList({{10, 0, 0, 1e-5}, {1, 0, 0, 1e-6}}))
                                       << "по возрастанию без повторов (1 В после 10 В)";
    QTest::newRow("ranges repeated") << meterWith("voltageRanges", rangeList({{1, 0, 0, 1e-6}, {1, 0, 0, 1e-6}}))
                                     << "по возрастанию без повторов";
    // A range object may hold only the four keys that rangeList writes.
    QTest::newRow("range extra key") << meterWith("voltageRanges",
                                                 QJsonArray{QJsonObject{{"range", 1}, {"percentOfReading", 0},
                                                                        {"percentOfRange", 0}, {"resolution", 1e-6},
                                                                        {"digits", 6}}})
                                     << "неизвестное поле «digits» в диапазоне 1";
    // A source needs settleMs as a non-negative integer, and its set templates need {value}.
    QTest::newRow("source no settle") << sourceWith("settleMs", gone) << "нет поля «settleMs»";
    QTest::newRow("source negative settle") << sourceWith("settleMs", -1) << "целым числом миллисекунд";
    QTest::newRow("source set without value") << sourceWith("setVoltage", "SOUR:VOLT", true)
                                              << "должна содержать {value}";
    // An output command must not be a query, and meter-only keys such as read and readingField are
    // unknown in a source.
    QTest::newRow("source output on query") << sourceWith("outputOn", "OUTP?", true) << "не должна быть запросом";
    QTest::newRow("source meter command") << sourceWith("read", "READ?", true) << "неизвестное поле «read»";
    QTest::newRow("source meter field") << sourceWith("readingField", 0) << "неизвестное поле «readingField»";
    // The fields of real instruments.
    QTest::newRow("query not last") << meterWith("read", "READ?;FORM:ELEM READ", true)
                                    << "запросом (на «?») может быть только последняя команда";
    QTest::newRow("two queries") << meterWith("read", "*OPC?;READ?", true)
                                 << "запросом (на «?») может быть только последняя команда";
    // A command field fails if any of its units is a query, not only the last one.
    QTest::newRow("command with a query") << meterWith("clear", "*CLS;SYST:ERR?", true) << "не должна быть запросом";
    // Two semicolons in a row make an empty unit, which is refused.
    QTest::newRow("empty unit") << meterWith("read", "FORM:ELEM READ;;READ?", true) << "пустую команду";
    // open must be a list of strings, none of them a query, and the message numbers its entries
    // from 1.
    QTest::newRow("open not list") << meterWith("open", "SYST:REM", true) << "«open» в «commands» должно быть списком";
    QTest::newRow("open query") << meterWith("open", QJsonArray{"SYST:REM", "*IDN?"}, true)
                                << "команда «open» не должна быть запросом";
    QTest::newRow("open number") << meterWith("open", QJsonArray{5}, true) << "команда 1 списка «open» должна быть строкой";
    // waitComplete and errorQueue are read back, so both must be queries.
    QTest::newRow("wait not query") << meterWith("waitComplete", "*OPC", true) << "команда «waitComplete» должна быть запросом";
    QTest::newRow("error queue not query") << meterWith("errorQueue", "SYST:ERR", true) << "«errorQueue» должна быть запросом";
    // autoRange must be a single word given as a string.
    QTest::newRow("auto range two words") << meterWith("autoRange", "AUTO ON") << "«autoRange» должно быть одним словом";
    QTest::newRow("auto range number") << meterWith("autoRange", 0) << "«autoRange» должно быть строкой";
    // The automatic-range command takes no placeholder, so {range} in it is refused as unknown.
    QTest::newRow("auto command with range") << meterWith("configureVoltageAuto", "CONF:VOLT {range}", true)
                                             << "неизвестную подстановку";
    // readingField must be a non-negative integer; -1 and the string "1" both fail.
    QTest::newRow("reading field negative") << meterWith("readingField", -1) << "«readingField»";
    QTest::newRow("reading field text") << meterWith("readingField", "1") << "«readingField»";
    // readingPattern must compile, hold at most one capturing group and not be empty.
    QTest::newRow("reading pattern bad") << meterWith("readingPattern", "([0-9") << "не регулярное выражение";
    QTest::newRow("reading pattern two groups") << meterWith("readingPattern", "^([0-9])([0-9])") << "больше одной группы";
    QTest::newRow("reading pattern empty") << meterWith("readingPattern", "") << "непустой строкой";
    // overload must be a positive number, and expectIdentity must compile as a regular expression.
    QTest::newRow("overload zero") << meterWith("overload", 0) << "«overload» должно быть положительным числом";
    QTest::newRow("identity bad") << meterWith("expectIdentity", "34401A(") << "«expectIdentity» — не регулярное";
    // commandDelayMs may be at most 10000 and must be a whole number.
    QTest::newRow("delay over limit") << meterWith("commandDelayMs", 10001) << "«commandDelayMs»";
    QTest::newRow("delay fraction") << meterWith("commandDelayMs", 2.5) << "целым числом миллисекунд";
    // polarity accepts only "bipolar" or "unipolar", and only in a source.
    QTest::newRow("polarity unknown") << sourceWith("polarity", "negative") << "«polarity» должно быть «bipolar» или «unipolar»";
    QTest::newRow("polarity in meter") << meterWith("polarity", "unipolar") << "неизвестное поле «polarity»";
    // maxVoltage and maxCurrent must be numbers above zero, and outputQuery must end in "?".
    QTest::newRow("max voltage zero") << sourceWith("maxVoltage", 0) << "«maxVoltage» должно быть числом больше 0";
    QTest::newRow("max current text") << sourceWith("maxCurrent", "1 A") << "«maxCurrent» должно быть числом";
    QTest::newRow("output query not a query") << sourceWith("outputQuery", "OUTP", true) << "должна быть запросом";
    // The generic source waits 500 ms at the most.
    QTest::newRow("least settle over the most") << sourceWith("minSettleMs", 501) << "«minSettleMs» (501) больше «settleMs» (500)";
    QTest::newRow("least settle negative") << sourceWith("minSettleMs", -1) << "«minSettleMs»";
}

// Every bad row must fail to parse and must leave a message containing its fragment.
void TestInstrumentsCore::badProfile()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, fault);
    QString error;
    QVERIFY(!parseProfile(json, &error));
    QVERIFY2(error.contains(fault), qPrintable(error));
    // Said in Russian: a Latin word only as a field's name or the file's text.
    if (fault == QStringLiteral("не JSON"))
        QVERIFY2(!QString(error).remove(QStringLiteral("JSON")).contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}"))),
                 qPrintable(error));
}

// Each row is JSON that parseProfile must accept, with a single field changed from one of the two
// generic profiles.
void TestInstrumentsCore::goodVariants_data()
{
    QTest::addColumn<QByteArray>("json");
    const QJsonValue gone = QJsonValue(QJsonValue::Undefined);
    QTest::newRow("meter") << genericMeterJson();
    QTest::newRow("source") << genericSourceJson();
    // The reset command and both range lists may be left out, and an empty range list is accepted
    // as well.
    QTest::newRow("no reset") << meterWith("reset", gone, true);
    QTest::newRow("no ranges") << meterWith("voltageRanges", gone);
    QTest::newRow("empty ranges") << meterWith("currentRanges", QJsonArray());
    // Long mixed-case headers with a leading colon, and a further argument after {range}, are
    // accepted.
    QTest::newRow("long forms") << meterWith("configureVoltage", ":CONFigure:VOLTage:DC {range},MIN", true);
    {
        // minSettleMs is removed before settleMs is set to 0, so no stated minimum can exceed the
        // zero settle time.
        QJsonObject noSettle = QJsonDocument::fromJson(sourceWith("settleMs", 0)).object();
        noSettle.remove(QStringLiteral("minSettleMs"));
        QTest::newRow("settle zero") << QJsonDocument(noSettle).toJson();
    }
    QTest::newRow("least settle at the most") << sourceWith("minSettleMs", 500);
    QTest::newRow("least settle zero") << sourceWith("minSettleMs", 0);
    QTest::newRow("timeout at limit") << meterWith("readTimeoutMs", 600000);
    // The fields of real instruments, each on its own.
    QTest::newRow("query last of a line") << meterWith("read", "FORM:ELEM READ;:READ?", true);
    // A semicolon inside single quotes does not split units, so only READ? counts as a query here.
    QTest::newRow("query quoted semicolon") << meterWith("read", "FORM:ELEM 'A;B';READ?", true);
    QTest::newRow("no error queue") << meterWith("errorQueue", gone, true);
    QTest::newRow("open sequence") << meterWith("open", QJsonArray{"SYST:REM", ":INIT:CONT OFF"}, true);
    QTest::newRow("wait complete") << meterWith("waitComplete", "*OPC?", true);
    QTest::newRow("auto range DEF") << meterWith("autoRange", "DEF");
    QTest::newRow("auto range left out") << meterWith("autoRange", "");
    QTest::newRow("auto command") << meterWith("configureVoltageAuto", ":SENS:VOLT:DC:RANG:AUTO ON", true);
    // Field 0 is the lowest accepted readingField.
    QTest::newRow("reading field") << meterWith("readingField", 0);
    QTest::newRow("reading pattern") << meterWith("readingPattern", "^([-+0-9.Ee]+)VDC$");
    QTest::newRow("overload") << meterWith("overload", 1e9);
    QTest::newRow("identity") << meterWith("expectIdentity", ",34401A,");
    QTest::newRow("delay") << meterWith("commandDelayMs", 50);
    QTest::newRow("source ranges") << sourceWith("voltageRanges", rangeList({{20, 0.02, 0.012, 5e-4}}));
    QTest::newRow("source wait, open") << sourceWith("open", QJsonArray{"REMOTE"}, true);
    QTest::newRow("unipolar") << sourceWith("polarity", "unipolar");
    QTest::newRow("max voltage") << sourceWith("maxVoltage", 60);
    QTest::newRow("output query") << sourceWith("outputQuery", "OPER?", true);
}

// The message from parseProfile is shown if an accepted variant fails.
void TestInstrumentsCore::goodVariants()
{
    QFETCH(QByteArray, json);
    QString error;
    QVERIFY2(parseProfile(json, &error), qPrintable(error));
}

// configureCommand replaces {range} with the range in scpiNumber's form. A range of 0 means
// automatic, and the generic meter's templates then receive the word AUTO.
void TestInstrumentsCore::commandsFilledIn()
{
    QCOMPARE(configureCommand(genericMeter().configureVoltage, 10), QStringLiteral("CONF:VOLT:DC 10"));
    QCOMPARE(configureCommand(genericMeter().configureCurrent, 0.001), QStringLiteral("CONF:CURR:DC 0.001"));
    QCOMPARE(configureCommand(genericMeter().configureVoltage, 0), QStringLiteral("CONF:VOLT:DC AUTO"));
    // setCommand fills {value} in the same way: -60.5 stays as it is, and 2.5e-4 is written out as
    // 0.00025.
    QCOMPARE(setCommand(genericSource().setVoltage, -60.5), QStringLiteral("SOUR:VOLT -60.5"));
    QCOMPARE(setCommand(genericSource().setCurrent, 2.5e-4), QStringLiteral("SOUR:CURR 0.00025"));
    // Automatic range as the instrument knows it: a word, nothing, or a command of its own.
    QCOMPARE(configureCommand(QStringLiteral("CONF:VOLT:DC {range}"), 0, QStringLiteral("DEF")),
             QStringLiteral("CONF:VOLT:DC DEF"));
    // An empty word removes {range} together with the separator before it: a blank in this row, so
    // no trailing blank remains.
    QCOMPARE(configureCommand(QStringLiteral("CONF:VOLT:DC {range}"), 0, QString()), QStringLiteral("CONF:VOLT:DC"));
    // With an argument after {range}, only the blank before it goes and the comma stays; with one
    // before it (next line), the comma before {range} goes instead.
    QCOMPARE(configureCommand(QStringLiteral("CONF:VOLT:DC {range},MIN"), 0, QString()),
             QStringLiteral("CONF:VOLT:DC,MIN"));
    QCOMPARE(configureCommand(QStringLiteral("CONF:VOLT:DC MIN,{range}"), 0, QString()),
             QStringLiteral("CONF:VOLT:DC MIN"));
    // The overload that takes a profile uses its own automatic command, when set, for a range of
    // 0. A non-zero range still uses the template, and voltage without an automatic command falls
    // back to AUTO.
    InstrumentProfile k = genericMeter();
    k.configureCurrentAuto = QStringLiteral(":SENS:CURR:DC:RANG:AUTO ON");
    QCOMPARE(configureCommand(k, true, 0), k.configureCurrentAuto);
    QCOMPARE(configureCommand(k, true, 0.01), QStringLiteral("CONF:CURR:DC 0.01"));
    QCOMPARE(configureCommand(k, false, 0), QStringLiteral("CONF:VOLT:DC AUTO"));
}

// loadProfiles reads a folder, keeping the profiles that parse and turning each refused file into
// a problem line. The .txt file appears in neither list.
void TestInstrumentsCore::folderOfProfiles()
{
    QTemporaryDir dir;
    // QVERIFY returns from the lambda only, so a file that fails to open records a failure while
    // the test goes on.
    auto write = [&](const QString &name, const QByteArray &bytes) {
        // The QFile is closed when it leaves scope, so the bytes are on disk before loadProfiles
        // runs.
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral("a-meter.json"), meterWith("name", "Мой мультиметр"));
    write(QStringLiteral("b-broken.json"), meterWith("read", "READ", true));
    write(QStringLiteral("c-source.json"), genericSourceJson());
    write(QStringLiteral("notes.txt"), "not a profile");
    // Profiles come back in file-name order: the a- meter first, then the c- source.
    const LoadedProfiles loaded = loadProfiles(dir.path());
    QCOMPARE(loaded.profiles.size(), 2);
    QCOMPARE(loaded.profiles[0].name, QStringLiteral("Мой мультиметр"));
    QCOMPARE(loaded.profiles[1].kind, InstrumentProfile::Kind::Source);
    QCOMPARE(loaded.problems.size(), 1);
    // A problem line starts with the file name, a colon and the parser's message.
    QVERIFY2(loaded.problems[0].startsWith(QStringLiteral("b-broken.json: команда «read»")), qPrintable(loaded.problems[0]));
}

// which indexes the request lists built in steps(). lines is the expected sequence, each request
// written as its kind letter followed by its text.
void TestInstrumentsCore::steps_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("lines");  // kind letter and text, '|' between
    // C command, Q query, N number, E error queue
    QTest::newRow("identify") << 0 << "Q*IDN?";
    // 10 V is a listed range and is sent as 10, while 60.5 V (the next row) moves up to the 100
    // range.
    QTest::newRow("volts on a listed range") << 1 << "C*CLS|CCONF:VOLT:DC 10|ESYST:ERR?";
    QTest::newRow("volts between ranges") << 2 << "C*CLS|CCONF:VOLT:DC 100|ESYST:ERR?";
    // A range of 0 becomes AUTO, and 0.0005 A rounds up to the 0.001 range.
    QTest::newRow("volts automatic") << 3 << "C*CLS|CCONF:VOLT:DC AUTO|ESYST:ERR?";
    QTest::newRow("current") << 4 << "C*CLS|CCONF:CURR:DC 0.001|ESYST:ERR?";
    // 5000 V is beyond every range, so the value is sent unchanged.
    QTest::newRow("beyond every range") << 5 << "C*CLS|CCONF:VOLT:DC 5000|ESYST:ERR?";
    QTest::newRow("read") << 6 << "NREAD?";
    // A source setting clears errors, sets the value, turns the output on and reads the error
    // queue.
    QTest::newRow("source volts") << 7 << "C*CLS|CSOUR:VOLT -60|COUTP ON|ESYST:ERR?";
    QTest::newRow("source current") << 8 << "C*CLS|CSOUR:CURR 0.0005|COUTP ON|ESYST:ERR?";
    // Switching off reads the error queue and then asks for the output state.
    QTest::newRow("source off, read back") << 9 << "COUTP OFF|ESYST:ERR?|QOUTP?";
}

// Builds the ten request lists for the rows from the generic profiles, then compares the encoded
// text and each non-command request's time-out.
void TestInstrumentsCore::steps()
{
    QFETCH(int, which);
    QFETCH(QString, lines);
    const InstrumentProfile &m = genericMeter();
    const InstrumentProfile &s = genericSource();
    const QList<QList<ScpiRequest>> all = {
        identifySteps(m),
        configureMeterSteps(m, false, 10),
        configureMeterSteps(m, false, 60.5),
        configureMeterSteps(m, false, 0),
        configureMeterSteps(m, true, 0.0005),
        configureMeterSteps(m, false, 5000),
        readMeterSteps(m),
        setSourceSteps(s, false, -60),
        setSourceSteps(s, true, 0.0005),
        sourceOffSteps(s),
    };
    QStringList got;
    for (const ScpiRequest &r : all[which]) {
        // Indexing the string "CQNE" with the enum's value ties the letters to the order Command,
        // Query, Number, Error.
        const char kind = "CQNE"[int(r.kind)];
        got << QLatin1Char(kind) + r.text;
    }
    QCOMPARE(got.join(u'|'), lines);
    // Readings wait as long as the profile says, everything else its query time-out.
    for (const ScpiRequest &r : all[which])
        if (r.kind != ScpiRequest::Kind::Command)
            QCOMPARE(r.timeoutMs, r.kind == ScpiRequest::Kind::Number ? m.readTimeoutMs : m.timeoutMs);
}

// field -1 reads the whole answer; any other value picks that comma-separated element, counted
// from 0. An empty pattern means none. units captures the leading number and drops any unit
// suffix.
void TestInstrumentsCore::readings_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("value");
    const int value = int(Reading::Kind::Value), over = int(Reading::Kind::Overload),
              nan = int(Reading::Kind::NotANumber), bad = int(Reading::Kind::Garbled);
    const QString units = QStringLiteral("^([-+]?[0-9]*\\.?[0-9]+(?:[Ee][-+]?[0-9]+)?)");
    QTest::newRow("plain") << "+1.23456789E+00" << -1 << "" << value << 1.23456789;
    // Without a pattern, a unit suffix makes the answer garbled; with units, the same answer
    // yields 1.234.
    QTest::newRow("plain, unit refused") << "+1.234E+00VDC" << -1 << "" << bad << 0.0;
    QTest::newRow("unit by pattern") << "+1.234E+00VDC" << -1 << units << value << 1.234;
    // The field is picked first and the pattern applied to it after: element 0 is "-1.5E-03NADC",
    // which yields -1.5e-3.
    QTest::newRow("element list, field 0") << "-1.5E-03NADC,+0001.5678SECS,+00012RDNG#" << 0 << units << value << -1.5e-3;
    QTest::newRow("element list, field 2") << "+1,+2,+3.5,+4" << 2 << "" << value << 3.5;
    // Field 2 of a two-element list does not exist, so the answer is garbled.
    QTest::newRow("field beyond the list") << "+1,+2" << 2 << "" << bad << 0.0;
    // A pattern that does not match is garbled, not an overload.
    QTest::newRow("pattern does not match") << "OVLD" << -1 << units << bad << 0.0;
    // An overload keeps its value and sign, so -9.9E37 reads as -9.9e37 of kind Overload.
    QTest::newRow("overload") << "+9.90000000E+37" << -1 << "" << over << 9.9e37;
    QTest::newRow("negative overload") << "-9.9E37" << -1 << "" << over << -9.9e37;
    // The unit is stripped before the overload test, so "+9.9E+37VDC" still counts as an overload.
    QTest::newRow("overload with unit") << "+9.9E+37VDC,+1SECS" << 0 << units << over << 9.9e37;
    // 9.91E37 is its own kind, NotANumber, while 9.89E37 is an ordinary value.
    QTest::newRow("not a number") << "+9.91000000E+37" << -1 << "" << nan << 0.0;
    QTest::newRow("just under overload") << "9.89E37" << -1 << "" << value << 9.89e37;
}

// The value is checked only for the Value and Overload kinds, since the other kinds carry no
// meaningful number.
void TestInstrumentsCore::readings()
{
    QFETCH(QString, answer);
    QFETCH(int, field);
    QFETCH(QString, pattern);
    QFETCH(int, kind);
    QFETCH(double, value);
    ReadingFormat f;
    f.field = field;
    f.pattern = pattern;
    const Reading r = parseReading(answer, f);
    QCOMPARE(int(r.kind), kind);
    if (r.kind == Reading::Kind::Value || r.kind == Reading::Kind::Overload)
        QCOMPARE(r.value, value);
    // A profile's own overload value.
    ReadingFormat own;
    // With a profile's own overload of 1000, 1200 counts as an overload and 999 as a value. These
    // two checks run once for every row.
    own.overload = 1000;
    QCOMPARE(int(parseReading(QStringLiteral("1200"), own).kind), int(Reading::Kind::Overload));
    QCOMPARE(int(parseReading(QStringLiteral("999"), own).kind), int(Reading::Kind::Value));
}

// rangeText picks the unit prefix: 0.1 V gives "100 мВ", 1e-4 A gives "100 мкА", 1e-6 A gives "1
// мкА", and 1000 V stays in volts. 0 gives the word used for automatic range.
void TestInstrumentsCore::instrumentTexts()
{
    QCOMPARE(rangeText(10, false), QStringLiteral("10 В"));
    QCOMPARE(rangeText(0.1, false), QStringLiteral("100 мВ"));
    QCOMPARE(rangeText(1000, false), QStringLiteral("1000 В"));
    QCOMPARE(rangeText(0.0001, true), QStringLiteral("100 мкА"));
    QCOMPARE(rangeText(1e-6, true), QStringLiteral("1 мкА"));
    QCOMPARE(rangeText(3, true), QStringLiteral("3 А"));
    QCOMPARE(rangeText(0.33, false), QStringLiteral("330 мВ"));
    QCOMPARE(rangeText(0, false), QStringLiteral("автоматическом"));
    // overloadText joins the instrument name, the range text and the raw answer in parentheses;
    // with rangeText(0) it reads as the automatic range.
    QCOMPARE(overloadText(QStringLiteral("Мультиметр"), QStringLiteral("x"), rangeText(10, false)),
             QStringLiteral("Мультиметр: перегрузка на пределе 10 В (x)"));
    QCOMPARE(overloadText(QStringLiteral("Мультиметр"), QStringLiteral("x"), rangeText(0, false)),
             QStringLiteral("Мультиметр: перегрузка на автоматическом пределе (x)"));
    // The trace's text: printable as it is, the rest escaped.
    QCOMPARE(escapedTraffic("READ?\n"), QByteArray("READ?\\n"));
    QCOMPARE(escapedTraffic("+1.0E+00\r\n"), QByteArray("+1.0E+00\\r\\n"));
    QCOMPARE(escapedTraffic(QByteArray("a\\b\x15\xfe\t", 6)), QByteArray("a\\\\b\\x15\\xFE\\t"));
    // An identification, for getting a serial line back in step.
    QVERIFY(looksLikeIdentity(QStringLiteral("HEWLETT-PACKARD,34401A,0,11-5-2")));
    QVERIFY(looksLikeIdentity(QStringLiteral("KEITHLEY INSTRUMENTS INC.,MODEL 2000,1234567,A20 /A02")));
    QVERIFY(!looksLikeIdentity(QStringLiteral("+1.0E+00,+1.0E-03,+9.9E+37,+1.2E+03,+2.1E+04")));
    QVERIFY(!looksLikeIdentity(QStringLiteral("+1.23456789E+00")));
    QVERIFY(!looksLikeIdentity(QStringLiteral("-113,\"Undefined header\"")));
    // A serial line read with the wrong frame says so.
    QVERIFY(garbledText(QStringLiteral("x"), QByteArray("\xc8\xc5LLO", 5)).contains(QStringLiteral("число битов данных и чётность")));
    QVERIFY(!garbledText(QStringLiteral("x"), QByteArray("HELLO")).contains(QStringLiteral("чётность")));
}

// An answer counts as off when it is a number equal to zero or the word OFF in any case, with a
// trailing line end trimmed first.
void TestInstrumentsCore::outputOffAnswers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("off");
    QTest::newRow("0") << "0" << true;
    QTest::newRow("+0 with line end") << "+0\r" << true;
    QTest::newRow("OFF") << "OFF" << true;
    QTest::newRow("off lower") << "off" << true;
    QTest::newRow("0.0E+00") << "0.0E+00" << true;
    QTest::newRow("1") << "1" << false;
    QTest::newRow("ON") << "ON" << false;
    // 1E-300 is not zero, so the output counts as on; an empty answer, an error text and "OFF,1"
    // are not off either.
    QTest::newRow("smallest above 0") << "1E-300" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("an error text") << "-113,\"Undefined header\"" << false;
    QTest::newRow("OFF with more") << "OFF,1" << false;
}

// outputIsOff and sourceOffFault must agree: the fault is empty exactly when the answer reads as
// off, and otherwise it names the query the source profile read back with.
void TestInstrumentsCore::outputOffAnswers()
{
    QFETCH(QString, answer);
    QFETCH(bool, off);
    QCOMPARE(outputIsOff(answer), off);
    ScpiReply last;
    last.answer = answer;
    const QString fault = sourceOffFault(genericSource(), last);
    QCOMPARE(fault.isEmpty(), off);
    if (!off)
        QVERIFY2(fault.contains(QStringLiteral("«OUTP?»")), qPrintable(fault));
}

void TestInstrumentsCore::sourceLimits()
{
    // The parse result is dereferenced at once, so sourceWith("maxVoltage", 60) must be accepted.
    InstrumentProfile s = *parseProfile(sourceWith("maxVoltage", 60));
    QCOMPARE(s.maxVoltage, 60.0);
    // maxCurrent is 0 when not stated, and polarity defaults to bipolar.
    QCOMPARE(s.maxCurrent, 0.0);
    QVERIFY(!s.unipolar);
    // At the limit and one step over it, either sign; a current unlimited when not stated.
    QVERIFY(sourceReaches(s, false, 60));
    QVERIFY(sourceReaches(s, false, -60));
    QVERIFY(!sourceReaches(s, false, std::nextafter(60.0, 100.0)));
    QVERIFY(!sourceReaches(s, false, -60.001));
    // With maxCurrent 0 any current is reachable, here 5.
    QVERIFY(sourceReaches(s, true, 5));
    QVERIFY(parseProfile(sourceWith("polarity", "unipolar"))->unipolar);
    QVERIFY(!parseProfile(sourceWith("polarity", "bipolar"))->unipolar);
    // Left out: read back with OUTP?; the built-in source-measure unit and calibrator state theirs.
    QCOMPARE(parseProfile(sourceWith("polarity", "bipolar"))->outputQuery, QStringLiteral("OUTP?"));
    // The least settling: as stated; left out, none (the whole wait, always).
    QCOMPARE(parseProfile(sourceWith("minSettleMs", 40))->minSettleMs, 40);
    // A minSettleMs that is left out reads back as -1.
    QCOMPARE(parseProfile(sourceWith("minSettleMs", QJsonValue(QJsonValue::Undefined)))->minSettleMs, -1);
    const QList<InstrumentProfile> &all = instruments::builtInProfiles();
    // The profiles at indexes 5 and 6 state their own output queries and limits.
    QCOMPARE(all[5].outputQuery, QStringLiteral(":OUTP?"));
    QCOMPARE(all[5].maxVoltage, 210.0);
    QCOMPARE(all[6].outputQuery, QStringLiteral("OPER?"));
    QCOMPARE(all[6].maxCurrent, 3.0);
}

// Checks the whole built-in list: seven profiles matching the seven JSON texts, the generic pair
// first, and each JSON parsing back to an equal profile with a unique name.
void TestInstrumentsCore::everyBuiltInProfile()
{
    const QList<InstrumentProfile> &all = instruments::builtInProfiles();
    QCOMPARE(all.size(), 7);
    QCOMPARE(all.size(), builtInProfileJsons().size());
    QCOMPARE(all[0], genericMeter());
    QCOMPARE(all[1], genericSource());
    QSet<QString> names;
    int meters = 0, sources = 0;
    for (int i = 0; i < all.size(); ++i) {
        const InstrumentProfile &p = all[i];
        QString error;
        const auto again = parseProfile(builtInProfileJsons()[i], &error);
        QVERIFY2(again, qPrintable(p.name + QStringLiteral(": ") + error));
        QCOMPARE(*again, p);
        QVERIFY2(!names.contains(p.name), qPrintable(p.name));
        names << p.name;
        (p.kind == InstrumentProfile::Kind::Meter ? meters : sources)++;
        // Each states its ranges and their accuracy (the generic source none).
        if (i != 1)
            QVERIFY2(!p.voltageRanges.isEmpty() && !p.currentRanges.isEmpty(), qPrintable(p.name));
        // Every listed range, voltage and current alike, must have both accuracy percentages above
        // zero.
        for (const RangeSpec &r : p.voltageRanges + p.currentRanges)
            QVERIFY2(r.percentOfReading > 0 && r.percentOfRange > 0, qPrintable(p.name));
        // The five instruments say who they must be.
        if (i >= 2)
            QVERIFY2(!p.expectIdentity.isEmpty(), qPrintable(p.name));
    }
    // Four meters and three sources; with the generic pair that means three named meters and two
    // named sources.
    QCOMPARE(meters, 4);
    QCOMPARE(sources, 3);

    // The profile at index 2 opens with one command, uses DEF for automatic range and waits
    // between commands.
    const InstrumentProfile &m34401 = all[2];
    QCOMPARE(m34401.open, QStringList{QStringLiteral("SYST:REM")});
    QCOMPARE(m34401.autoRange, QStringLiteral("DEF"));
    QVERIFY(m34401.commandDelayMs > 0);
    QCOMPARE(m34401.voltageRanges[2].percentOfReading, 0.0035);  // 10 V: 0.0035 + 0.0005
    QCOMPARE(m34401.voltageRanges[2].percentOfRange, 0.0005);
    const InstrumentProfile &m34461 = all[3];
    QCOMPARE(m34461.waitComplete, QStringLiteral("*OPC?"));
    // The profile at index 3's smallest current range is 100 µA, and it waits with *OPC?.
    QCOMPARE(m34461.currentRanges.first().range, 0.0001);  // µA ranges
    const InstrumentProfile &m2000 = all[4];
    QCOMPARE(m2000.reading.field, 0);
    QVERIFY(!m2000.reading.pattern.isEmpty());
    QVERIFY(!m2000.configureVoltageAuto.isEmpty());
    // The profile at index 4 reads field 0 through its pattern, so a full element list with unit
    // suffixes yields a Value.
    QCOMPARE(int(parseReading(QStringLiteral("+1.23456789E+00VDC,+0000000.020SECS,+00001RDNG#"), m2000.reading).kind),
             int(Reading::Kind::Value));
    const InstrumentProfile &s2400 = all[5];
    QCOMPARE(s2400.kind, InstrumentProfile::Kind::Source);
    QCOMPARE(s2400.currentRanges.first().range, 1e-6);
    QVERIFY(s2400.setVoltage.endsWith(QStringLiteral("{value}")));
    const InstrumentProfile &s5520 = all[6];
    // The profile at index 6 puts the unit after the value and uses STBY to switch the output off.
    QCOMPARE(s5520.setVoltage, QStringLiteral("OUT {value} V"));
    QCOMPARE(s5520.outputOff, QStringLiteral("STBY"));
    QCOMPARE(s5520.open, QStringList{QStringLiteral("REMOTE")});

    // The ranges decide the meter's range of a point, µA ones too.
    QCOMPARE(meterRangeFor(m34461, true, 0.8e-4), 0.0001);
    QCOMPARE(meterRangeFor(m34461, true, 0.8e-3), 0.001);
    QCOMPARE(meterRangeFor(m34401, true, 0.8e-3), 0.01);  // its least
    QCOMPARE(meterRangeFor(m34401, false, 98), 100.0);
    QCOMPARE(meterRangeFor(m34401, false, 0), 0.0);
}

void TestInstrumentsCore::realInstrumentSteps()
{
    // Encodes requests the same way as steps(): kind letter, text, and "|" between requests.
    const auto text = [](const QList<ScpiRequest> &steps) {
        QStringList got;
        for (const ScpiRequest &r : steps)
            got << QLatin1Char("CQNE"[int(r.kind)]) + r.text;
        return got.join(u'|');
    };
    const QList<InstrumentProfile> &all = instruments::builtInProfiles();
    // 34401A: DEF for automatic range.
    QCOMPARE(text(configureMeterSteps(all[2], false, 0)), QStringLiteral("C*CLS|CCONF:VOLT:DC DEF|ESYST:ERR?"));
    QCOMPARE(text(configureMeterSteps(all[2], false, 60)), QStringLiteral("C*CLS|CCONF:VOLT:DC 100|ESYST:ERR?"));
    // 34461A: waits for the configuration.
    QCOMPARE(text(configureMeterSteps(all[3], true, 5e-5)),
             QStringLiteral("C*CLS|CCONF:CURR:DC 0.0001|Q*OPC?|ESYST:ERR?"));
    // 2000: its own commands, automatic range by a command of its own.
    QCOMPARE(text(configureMeterSteps(all[4], false, 0)),
             QStringLiteral("C*CLS|C:SENS:FUNC 'VOLT:DC';:SENS:VOLT:DC:RANG:AUTO ON|E:SYST:ERR?"));
    // 0.05 A rounds up to the 0.1 range inside that profile's own current template.
    QCOMPARE(text(configureMeterSteps(all[4], true, 0.05)),
             QStringLiteral("C*CLS|C:SENS:FUNC 'CURR:DC';:SENS:CURR:DC:RANG 0.1|E:SYST:ERR?"));
    // A reading knows its range and format.
    const auto read = readMeterSteps(all[4], false, 60);
    QCOMPARE(read.size(), 1);
    QCOMPARE(read[0].range, QStringLiteral("100 В"));
    QCOMPARE(read[0].reading, all[4].reading);
    // 5520A: OUT, OPER, *OPC? for settling; STBY.
    QCOMPARE(text(setSourceSteps(all[6], false, -98)), QStringLiteral("C*CLS|COUT -98 V|COPER|Q*OPC?|EERR?"));
    // Switching off sends STBY, waits, reads errors and then asks OPER? for the state.
    QCOMPARE(text(sourceOffSteps(all[6])), QStringLiteral("CSTBY|Q*OPC?|EERR?|QOPER?"));
    // Reset once at a run's start: with a wait for it where the profile has one.
    QCOMPARE(text(resetSteps(all[3])), QStringLiteral("C*RST|Q*OPC?|C*CLS|ESYST:ERR?"));
    QCOMPARE(text(resetSteps(genericMeter())), QStringLiteral("C*RST|C*CLS|ESYST:ERR?"));
    InstrumentProfile none = genericMeter();
    none.reset.clear();
    none.errorQueue.clear();
    // With both reset and errorQueue cleared, no reset requests are produced at all, not even
    // *CLS.
    QVERIFY(resetSteps(none).isEmpty());
    // No error queue: none read.
    QCOMPARE(text(configureMeterSteps(none, false, 10)), QStringLiteral("C*CLS|CCONF:VOLT:DC 10"));
    QVERIFY(errorQueueSteps(none).isEmpty());
    // The session's options from a profile.
    const SessionOptions o = sessionOptions(all[2]);
    QCOMPARE(o.openCommands, QStringList{QStringLiteral("SYST:REM")});
    QCOMPARE(o.commandDelayMs, all[2].commandDelayMs);
    QCOMPARE(o.syncQuery, QStringLiteral("*IDN?"));
    QCOMPARE(o.name, QStringLiteral("Мультиметр"));
    QCOMPARE(sessionOptions(all[5]).whose, QStringLiteral("источника"));
}

// An empty expectIdentity, as in the generic meter, matches any answer. The other profiles match
// by pattern, which tells their models apart and ignores letter case.
void TestInstrumentsCore::identities()
{
    const QList<InstrumentProfile> &all = instruments::builtInProfiles();
    QVERIFY(identityMatches(genericMeter(), QStringLiteral("anything at all")));
    QVERIFY(identityMatches(all[2], QStringLiteral("HEWLETT-PACKARD,34401A,0,11-5-2")));
    QVERIFY(identityMatches(all[2], QStringLiteral("Agilent Technologies,34401A,0,11-5-2")));
    QVERIFY(!identityMatches(all[2], QStringLiteral("Keysight Technologies,34461A,MY1,A.02")));
    QVERIFY(identityMatches(all[3], QStringLiteral("Keysight Technologies,34461A,MY1,A.02")));
    QVERIFY(identityMatches(all[4], QStringLiteral("KEITHLEY INSTRUMENTS INC.,MODEL 2000,1,A20")));
    QVERIFY(identityMatches(all[5], QStringLiteral("KEITHLEY INSTRUMENTS INC.,MODEL 2400,1,C30")));
    QVERIFY(!identityMatches(all[5], QStringLiteral("KEITHLEY INSTRUMENTS INC.,MODEL 2000,1,A20")));
    QVERIFY(identityMatches(all[6], QStringLiteral("FLUKE,5520A,1234,2.5")));
    QVERIFY(identityMatches(all[6], QStringLiteral("fluke,5522a,1,1")));  // any case
}

// Generates main() with a QCoreApplication, so no GUI is needed. The .moc include is required
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestInstrumentsCore)
#include "tst_instruments_core.moc"
