// The procedure file read for a run without a window: a good file gives its
// items, options, instruments and header; a bad one is refused as a whole
// with its first fault named. And the protocol's data filled from a
// procedure's results.

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include "procedure/ProcedureFile.h"
#include "procedure/ProcedureRunner.h"
#include "procedure/HeadlessProcedure.h"
#include "procedure/ProtocolFill.h"

using namespace calib;

namespace {

// A good file; each refused row changes one part of it.
QByteArray goodFile()
{
    // The items' order fixes the 1-based item numbers quoted in refusals: pair12 is item 1, pair34
    // item 2, current item 3, channel 5 item 4 and channel 15 item 5. The points are in percent of
    // full scale and come back as shares, so -80 reads as -0.8.
    return R"({
  "format": "zlt-procedure", "version": 1,
  "items": [ {"target": "pair12", "range": 1}, {"target": "pair34"}, {"target": "current", "range": 2},
             {"target": "channel", "channel": 5}, {"target": "channel", "channel": 15, "range": 3} ],
  "points": [-80, 0, 25.5, 80],
  "tolerances": { "channel": {"percentOfReading": 0.05, "percentOfFullScale": 0.1},
                  "current": {"percentOfFullScale": 0.2} },
  "rule": "guarded",
  "readings": 7, "deviceReadings": 20, "outputSettleMs": 250,
  "wiringFixed": true,
  "instruments": { "meter": {"connection": "tcp:192.168.0.15", "profile": "Мой мультиметр"},
                   "source": {"connection": "serial:/dev/ttyUSB1,9600,8N1,lf"} },
  "protocol": { "device": "ЗЛТ-2", "serialNumber": "0042", "operator": "Петров П. П.",
                "temperature": "22 °C", "humidity": "40 %",
                "meterCalibrationDue": "01.03.2027", "sourceCalibrationDue": "02.04.2027" }
})";
}

// Builds a refused file by editing the good one. QByteArray::replace changes every occurrence of
// from, so each from used below must appear only once in the good file or several places would
// change together.
QByteArray replaced(const QByteArray &from, const QByteArray &to)
{
    // A fresh copy on each call, so one row's edit never carries into another row.
    QByteArray b = goodFile();
    // In debug builds a from that no longer matches the good file stops the run here, instead of
    // quietly testing the unchanged good file.
    Q_ASSERT(b.contains(from));
    return b.replace(from, to);
}

} // namespace

// Each private slot runs as one test. A slot with a _data suffix supplies rows to the slot of the
// same name, which runs once per row and reads that row's columns with QFETCH.
class TestProcedureFile : public QObject {
    Q_OBJECT

private slots:
    // Reads the good file and checks that every part of it lands in the matching field of the
    // result.
    void goodFileRead()
    {
        QString error;
        const auto f = ParseProcedureFile(goodFile(), &error);
        // On a refusal the parser's own message is printed, so a failure shows which fault was
        // found.
        QVERIFY2(f, qPrintable(error));
        // Each item is target, channel and range. The channel is 0 for anything but a channel, and
        // a range left out of the file reads as -1.
        const QList<ProcedureItem> items{{Target::Pair12, 0, 1},
                                         {Target::Pair34, 0, -1},
                                         {Target::Current, 0, 2},
                                         {Target::Channel, 5, -1},
                                         {Target::Channel, 15, 3}};
        QCOMPARE(f->items, items);
        // 25.5 % becomes the share 0.255, and likewise for the other points.
        const std::vector<long double> shares{-0.8L, 0.0L, 0.255L, 0.8L};
        QCOMPARE(f->options.verificationShares.size(), shares.size());
        // The points pass through double, so the long double literal is not matched exactly. A
        // margin of 1e-15 covers the difference between the two types.
        for (std::size_t i = 0; i < shares.size(); ++i)
            QVERIFY(std::fabs(f->options.verificationShares[i] - shares[i]) < 1e-15L);
        // JSON numbers are doubles.
        QCOMPARE(f->options.channelTolerance, (Tolerance{0.05, 0.1}));
        // A tolerance that gives only percentOfFullScale gets 0 for the percent of reading.
        QCOMPARE(f->options.currentTolerance, (Tolerance{0, 0.2}));
        // The file gives no voltage tolerance, so the voltage-output kind keeps its default.
        QCOMPARE(f->options.voltageTolerance, DefaultTolerance(ItemKind::VoltageOutput));
        QCOMPARE(f->options.rule, DecisionRule::Guarded);
        QCOMPARE(f->options.readings, 7);
        // deviceReadings in the file sets deviceWindow in the options.
        QCOMPARE(f->options.deviceWindow, 20);
        QCOMPARE(f->options.outputSettleMs, 250);
        // The flag is inverted: wiringFixed true means the operator is not asked about the wiring.
        QCOMPARE(f->options.promptWiring, false);
        QVERIFY(f->meter && f->source);
        // A tcp connection given with only a host comes back in text form with port 5025 and the
        // lf terminator filled in.
        QCOMPARE(f->meter->connection.toText(), QStringLiteral("tcp:192.168.0.15:5025,lf"));
        QCOMPARE(f->meter->profile, QStringLiteral("Мой мультиметр"));
        // For a serial connection the port name is the part before the first comma; the speed,
        // framing and terminator follow it.
        QCOMPARE(f->source->connection.portName, QStringLiteral("/dev/ttyUSB1"));
        // The source gives no profile, and it reads as an empty string.
        QCOMPARE(f->source->profile, QString());
        QCOMPARE(f->header.device, QStringLiteral("ЗЛТ-2"));
        QCOMPARE(f->header.serialNumber, QStringLiteral("0042"));
        QCOMPARE(f->header.operatorName, QStringLiteral("Петров П. П."));
        QCOMPARE(f->header.temperature, QStringLiteral("22 °C"));
        QCOMPARE(f->header.humidity, QStringLiteral("40 %"));
        // The due dates stay text as written. DueWarning below is where such text is read as a
        // date.
        QCOMPARE(f->meterCalibrationDue, QStringLiteral("01.03.2027"));
        QCOMPARE(f->sourceCalibrationDue, QStringLiteral("02.04.2027"));
    }

    // What is left out takes the defaults: the five points, the simple
    // rule, the wiring asked for, the kept instruments.
    void smallestFile()
    {
        QString error;
        const auto f = ParseProcedureFile(R"({"format":"zlt-procedure","version":1,"items":[{"target":"current"}]})", &error);
        QVERIFY2(f, qPrintable(error));
        // With no range in the item, the range is -1, the same as in the good file.
        QCOMPARE(f->items, (QList<ProcedureItem>{{Target::Current, 0, -1}}));
        QCOMPARE(f->options.verificationShares, DefaultVerificationPoints());
        QCOMPARE(f->options.rule, DecisionRule::Simple);
        QCOMPARE(f->options.promptWiring, true);
        // Compared with the default-built options rather than a number, so the test follows any
        // change to that default.
        QCOMPARE(f->options.readings, ProcedureOptions().readings);
        // With no instruments block, neither instrument is present.
        QVERIFY(!f->meter && !f->source);
        QCOMPARE(f->header.device, QString());
    }

    // The example in the repository is a good file: the whole device, on
    // the simulated bench's meter and source.
    void exampleFile()
    {
        // QFINDTESTDATA searches near the test's source and build folders and gives an empty
        // string when it finds nothing. The check right after turns a missing example into a clear
        // failure.
        const QString path = QFINDTESTDATA("../examples/procedure-whole-device.json");
        QVERIFY(!path.isEmpty());
        QString error;
        // Unlike ParseProcedureFile, this reads from a path on disk.
        const auto f = LoadProcedureFile(path, &error);
        QVERIFY2(f, qPrintable(error));
        // 19 = 16 channels + two generator pairs + the current generator. The loops below check
        // that each one appears at least once.
        QCOMPARE(f->items.size(), 19);
        for (int ch = 1; ch <= 16; ++ch)
            QVERIFY(std::any_of(f->items.begin(), f->items.end(),
                                [ch](const ProcedureItem &i) { return i.target == Target::Channel && i.channel == ch; }));
        for (Target t : {Target::Pair12, Target::Pair34, Target::Current})
            QVERIFY(std::any_of(f->items.begin(), f->items.end(), [t](const ProcedureItem &i) { return i.target == t; }));
        QVERIFY(f->options.promptWiring);
        QVERIFY(f->meter && f->source);
        // Port names stay relative as written. The path is resolved only by BenchOfFile, as
        // instrumentsOfTheFile shows.
        QCOMPARE(f->meter->connection.portName, QStringLiteral("run/zlt-meter"));
        QCOMPARE(f->source->connection.portName, QStringLiteral("run/zlt-source"));
    }

    // Each row breaks one thing; the file is refused and the fault named.
    void refused_data()
    {
        // Each row pairs a bad file with a part of the message the refusal must contain. The match
        // is by contains, so a row may give only the part that names the fault.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fault");
        // A file cut off in the middle is not valid JSON.
        QTest::newRow("not json") << QByteArray("{\"format\": ") << "не JSON";
        // Valid JSON that is not an object is refused as well.
        QTest::newRow("array") << QByteArray("[]") << "не объект JSON";
        QTest::newRow("format") << replaced("zlt-procedure", "zlt-instrument") << "поле «format» должно быть «zlt-procedure»";
        QTest::newRow("version") << replaced("\"version\": 1", "\"version\": 2") << "поле «version» должно быть 1";
        // Unknown top-level fields are refused rather than ignored, so a misspelled key cannot
        // silently drop a setting.
        QTest::newRow("unknown field") << replaced("\"rule\"", "\"rules\"") << "неизвестное поле «rules»";
        // A misspelled items key is reported as an unknown field, not as missing items.
        QTest::newRow("no items") << replaced("\"items\"", "\"itemz\"") << "неизвестное поле «itemz»";
        QTest::newRow("empty items")
            << QByteArray(R"({"format":"zlt-procedure","version":1,"items":[]})") << "поле «items» должно быть непустым списком";
        QTest::newRow("items missing") << QByteArray(R"({"format":"zlt-procedure","version":1})") << "нет поля «items»";
        // Items are counted from 1 in messages; pair34 is the second item.
        QTest::newRow("target") << replaced("\"pair34\"", "\"pair56\"")
                                << "поле «target» в пункте 2 списка «items» должно быть «pair12», «pair34», «current» или «channel»";
        // A bare string in place of an item object is refused.
        QTest::newRow("item not object") << replaced("{\"target\": \"pair34\"}", "\"pair34\"")
                                         << "пункт 2 списка «items» должен быть объектом";
        // Channels run from 1 to 16; 0 and 17 fall just outside each end.
        QTest::newRow("channel 0") << replaced("\"channel\": 5", "\"channel\": 0")
                                   << "поле «channel» в пункте 4 списка «items» должно быть целым числом от 1 до 16";
        QTest::newRow("channel 17") << replaced("\"channel\": 5", "\"channel\": 17")
                                    << "поле «channel» в пункте 4 списка «items» должно быть целым числом от 1 до 16";
        QTest::newRow("channel missing") << replaced("\"target\": \"channel\", \"channel\": 5", "\"target\": \"channel\"")
                                         << "нет поля «channel» в пункте 4";
        // The channel field is allowed only on a channel item, even when its value is in range.
        QTest::newRow("channel of an output") << replaced("{\"target\": \"pair34\"}", "{\"target\": \"pair34\", \"channel\": 2}")
                                              << "поле «channel» в пункте 2 списка «items» бывает только у канала";
        // Channel 5 has no range choice, so even range 0 is refused; channel 15 is the one that
        // takes a range.
        QTest::newRow("range of a plain channel") << replaced("\"channel\": 5}", "\"channel\": 5, \"range\": 0}")
                                                  << "у канала 5 нет выбора диапазона";
        // The range items: a pair has 3 (0..2), the current 1..8 (0 switches
        // it off), channel 15 has 4 (0..3).
        QTest::newRow("pair range 3") << replaced("\"pair12\", \"range\": 1", "\"pair12\", \"range\": 3")
                                      << "поле «range» в пункте 1 списка «items» должно быть целым числом от 0 до 2";
        // Range 0 turns the current generator off, so its allowed ranges start at 1.
        QTest::newRow("current range 0") << replaced("\"current\", \"range\": 2", "\"current\", \"range\": 0")
                                         << "поле «range» в пункте 3 списка «items» должно быть целым числом от 1 до 8";
        // Only the end of the message is matched here.
        QTest::newRow("channel 15 range 4") << replaced("\"channel\": 15, \"range\": 3", "\"channel\": 15, \"range\": 4")
                                            << "должно быть целым числом от 0 до 3";
        // A range must be a whole number even when it lies between the bounds.
        QTest::newRow("range fraction") << replaced("\"pair12\", \"range\": 1", "\"pair12\", \"range\": 1.5")
                                        << "поле «range» в пункте 1 списка «items» должно быть целым числом";
        // pair34 becomes a second pair12, and the repeat is named by the item title it repeats.
        QTest::newRow("same item twice") << replaced("{\"target\": \"pair34\"}", "{\"target\": \"pair12\"}")
                                         << "пункт 2 списка «items» повторяет «Генератор, пара 1/2»";
        // A pair's outputs by their channel numbers; one item adjusts, the
        // others verify, each on its own output or range.
        QTest::newRow("output of another pair") << replaced("\"pair12\", \"range\": 1", "\"pair12\", \"range\": 1, \"output\": 3")
                                                << "поле «output» в пункте 1 списка «items» должно быть целым числом от 1 до 2";
        // pair34's outputs carry channel numbers 3 and 4, so output 2 belongs to the other pair.
        QTest::newRow("output below the pair") << replaced("{\"target\": \"pair34\"}", "{\"target\": \"pair34\", \"output\": 2}")
                                               << "поле «output» в пункте 2 списка «items» должно быть целым числом от 3 до 4";
        // The output field belongs only to voltage-generator pairs.
        QTest::newRow("output of a channel") << replaced("\"channel\": 5}", "\"channel\": 5, \"output\": 1}")
                                             << "поле «output» в пункте 4 списка «items» бывает только у пары генератора напряжения";
        // adjust must be a JSON boolean; the number 0 is not taken as false.
        QTest::newRow("adjust not a flag") << replaced("{\"target\": \"pair34\"}", "{\"target\": \"pair34\", \"adjust\": 0}")
                                           << "поле «adjust» в пункте 2 списка «items» должно быть true или false";
        // Item 1 already adjusts pair12, so a second adjusting pair12 item is a repeat even though
        // it names another output.
        QTest::newRow("two adjust one pair") << replaced("{\"target\": \"pair34\"}", "{\"target\": \"pair12\", \"output\": 2}")
                                             << "пункт 2 списка «items» повторяет «Генератор, пара 1/2, выход 2»";
        // Two verify-only items with the same pair and range repeat each other, and the later one,
        // item 3, is the one reported.
        QTest::newRow("same verification twice")
            << replaced("{\"target\": \"pair34\"}",
                        "{\"target\": \"pair12\", \"range\": 2, \"adjust\": false}, "
                        "{\"target\": \"pair12\", \"range\": 2, \"adjust\": false}")
            << "пункт 3 списка «items» повторяет «Генератор, пара 1/2 (только поверка)»";
        // Points are limited to -100..100 percent; points are counted from 1.
        QTest::newRow("point over 100") << replaced("[-80, 0, 25.5, 80]", "[-80, 0, 100.5]")
                                        << "точка 3 списка «points» должна быть числом от -100 до 100";
        // The string "0" is refused: a point must be a JSON number.
        QTest::newRow("point text") << replaced("[-80, 0, 25.5, 80]", "[-80, \"0\"]")
                                    << "точка 2 списка «points» должна быть числом";
        // A repeated point is named by its value in percent, not by its position.
        QTest::newRow("point twice") << replaced("[-80, 0, 25.5, 80]", "[-80, 0, -80]") << "точка -80 % списка «points» указана дважды";
        // A single string in place of the list is refused, even if it looks like points.
        QTest::newRow("points not list") << replaced("[-80, 0, 25.5, 80]", "\"-80; 80\"")
                                         << "поле «points» должно быть списком";
        // Each tolerance term must be a percentage between 0 and 100.
        QTest::newRow("tolerance negative") << replaced("\"percentOfReading\": 0.05", "\"percentOfReading\": -0.05")
                                            << "поле «percentOfReading» допуска «channel» должно быть числом процентов от 0 до 100";
        // percentOfReading is set to 0 and percentOfFullScale is dropped, which leaves a tolerance
        // of nothing. The rest of the message comes from the tolerance check, so only its prefix
        // is matched.
        QTest::newRow("tolerance zero") << replaced("\"percentOfReading\": 0.05, \"percentOfFullScale\": 0.1", "\"percentOfReading\": 0")
                                        << "допуск «channel»: ";
        // Keys inside tolerances are checked against the item kinds, so a typo is refused.
        QTest::newRow("tolerance kind") << replaced("\"current\": {\"percentOfFullScale\"", "\"curent\": {\"percentOfFullScale\"")
                                        << "неизвестное поле «curent» в «tolerances»";
        QTest::newRow("rule") << replaced("\"guarded\"", "\"strict\"") << "поле «rule» должно быть «simple» или «guarded»";
        // Fewer meter readings than a point takes before it may stop early
        // are refused: one short of them, and one (no spread at all).
        const int fewest = ProcedureOptions{}.fewestReadings;
        const QString readingsFault = QStringLiteral("поле «readings» должно быть целым числом от %1 до 1000").arg(fewest);
        QTest::newRow("readings one short of the fewest")
            << replaced("\"readings\": 7", "\"readings\": " + QByteArray::number(fewest - 1)) << readingsFault;
        // A single reading is refused at any fewest count, since it has no spread.
        QTest::newRow("readings 1") << replaced("\"readings\": 7", "\"readings\": 1") << readingsFault;
        // 1000 is the upper bound; readingsAccepted checks that it is allowed.
        QTest::newRow("readings 1001") << replaced("\"readings\": 7", "\"readings\": 1001") << readingsFault;
        // The device's own readings have a fixed floor of 2, separate from the meter's fewest.
        QTest::newRow("device readings 1") << replaced("\"deviceReadings\": 20", "\"deviceReadings\": 1")
                                           << "поле «deviceReadings» должно быть целым числом от 2 до 1000";
        // A string is refused even when it means yes.
        QTest::newRow("wiring text") << replaced("\"wiringFixed\": true", "\"wiringFixed\": \"да\"")
                                     << "поле «wiringFixed» должно быть true или false";
        // A tcp connection with no host is refused. The connection parser writes the rest of the
        // message, so only the prefix naming the meter is matched.
        QTest::newRow("connection") << replaced("tcp:192.168.0.15", "tcp:") << "подключение мультиметра: ";
        // 8X1 is not a valid framing, and the fault is attributed to the source.
        QTest::newRow("source connection") << replaced("serial:/dev/ttyUSB1,9600,8N1,lf", "serial:/dev/ttyUSB1,9600,8X1")
                                           << "подключение источника: ";
        // With only the source left in instruments, the file is refused: a meter is required when
        // instruments are given.
        QTest::newRow("no meter") << replaced("\"meter\": {\"connection\": \"tcp:192.168.0.15\", \"profile\": \"Мой мультиметр\"},", "")
                                  << "в «instruments» нет мультиметра";
        // A meter entry without connection is refused, even with a profile.
        QTest::newRow("meter without connection") << replaced("\"connection\": \"tcp:192.168.0.15\", ", "")
                                                  << "нет поля «connection» у прибора «meter»";
        // Protocol fields must be strings, so the serial number as a number is refused.
        QTest::newRow("protocol number") << replaced("\"serialNumber\": \"0042\"", "\"serialNumber\": 42")
                                         << "поле «serialNumber» в «protocol» должно быть строкой";
        // Keys inside protocol are checked against a fixed set, so a misspelled field is refused.
        QTest::newRow("protocol field") << replaced("\"humidity\"", "\"humidty\"") << "неизвестное поле «humidty» в «protocol»";
    }
    // A refusal must give no result, and its message must contain the row's fault.
    void refused()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, fault);
        QString error;
        QVERIFY(!ParseProcedureFile(json, &error));
        QVERIFY2(error.contains(fault), qPrintable(error));
    }

    // The other side of the readings' bounds: the fewest a point takes, and the most.
    void readingsAccepted_data()
    {
        QTest::addColumn<int>("readings");
        // The fewest allowed readings must itself be accepted; refused_data checks one below it.
        QTest::newRow("the fewest") << ProcedureOptions{}.fewestReadings;
        QTest::newRow("the most") << 1000;
    }
    void readingsAccepted()
    {
        QFETCH(int, readings);
        QString error;
        // Only the readings value is changed, so any refusal here comes from the readings bound.
        const auto f = ParseProcedureFile(replaced("\"readings\": 7", "\"readings\": " + QByteArray::number(readings)), &error);
        QVERIFY2(f, qPrintable(error));
        QCOMPARE(f->options.readings, readings);
    }
    // Loading from a path: each message starts by naming the file. A file that cannot be opened
    // and one that opens but is refused get different wording.
    void fileNamedInItsFault()
    {
        // The temporary folder and the file written in it are removed when dir goes out of scope.
        QTemporaryDir dir;
        // A Cyrillic file name, so the path must come through into the message as written.
        const QString path = dir.filePath(QStringLiteral("процедура.json"));
        QString error;
        // Nothing has been written yet, so opening fails.
        QVERIFY(!LoadProcedureFile(path, &error));
        QVERIFY2(error.startsWith(QStringLiteral("не удалось открыть файл процедуры «%1»").arg(path)), qPrintable(error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The good file with a bad rule: it opens, then is refused.
        f.write(replaced("\"guarded\"", "\"strict\""));
        f.close();
        QVERIFY(!LoadProcedureFile(path, &error));
        // Compared exactly: the file's prefix followed by the parser's own message.
        QCOMPARE(error, QStringLiteral("файл процедуры «%1» не принят: поле «rule» должно быть «simple» или «guarded»").arg(path));
        QFile g(path);
        // Truncate clears the earlier contents before the good file is written.
        QVERIFY(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
        g.write(goodFile());
        g.close();
        // The same path is now accepted, so the earlier refusals came from the contents and not
        // from the path.
        QVERIFY2(LoadProcedureFile(path, &error), qPrintable(error));
    }

    // The file's instruments with the built-in profiles; an unknown
    // profile is refused with its name.
    void instrumentsOfTheFile()
    {
        // Switches QStandardPaths to its test locations, so the run does not look in the user's
        // ordinary folders.
        QStandardPaths::setTestModeEnabled(true);
        // The error argument is left out here; the failure message is read from the later calls.
        auto f = ParseProcedureFile(goodFile());
        QVERIFY(f);
        QString error;
        // The meter's named profile is not found, so the bench is refused. The message starts with
        // the instrument and names the missing profile.
        QVERIFY(!BenchOfFile(*f, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Профиль мультиметра: ")) && error.contains(QStringLiteral("Мой мультиметр")),
                 qPrintable(error));
        // With the profile cleared, the meter gets the generic profile; the source has no profile
        // at all and gets the generic source profile.
        f->meter->profile.clear();
        const auto b = BenchOfFile(*f, &error);
        QVERIFY2(b, qPrintable(error));
        QCOMPARE(b->meter, f->meter->connection);
        QCOMPARE(b->meterProfile, instruments::genericMeter());
        QVERIFY(b->source);
        QCOMPARE(*b->source, f->source->connection);
        QCOMPARE(b->sourceProfile, instruments::genericSource());

        // A relative path from the current folder; a bare name stays for /dev.
        f->source->connection.portName = QStringLiteral("run/zlt-source");
        // A port name that contains a folder part is resolved against the current folder.
        QCOMPARE(BenchOfFile(*f, &error)->source->portName, QDir::current().absoluteFilePath(QStringLiteral("run/zlt-source")));
        f->source->connection.portName = QStringLiteral("ttyUSB1");
        // A bare name is left as it is rather than made into a path.
        QCOMPARE(BenchOfFile(*f, &error)->source->portName, QStringLiteral("ttyUSB1"));
    }

    // The protocol's item from a result: points as measured, codes in hex,
    // the verdict from the item's status and its word as the terminal and
    // the window say it, the skipped with their reason; an item stopped
    // half-way keeps its table of what it measured.
    void protocolItem_data()
    {
        // status holds ItemResult::Status as an int and verdict holds Verdict as an int, so both
        // fit QFETCH columns.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("measured");
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("word");
        using S = ItemResult::Status;
        // Only a passed item has codes after, so only this row expects codesAfter.
        QTest::newRow("passed") << int(S::Passed) << true << false << int(Verdict::Pass) << QString() << "годен";
        QTest::newRow("failed") << int(S::Failed) << true << false << int(Verdict::Fail)
                                << QStringLiteral("вне допуска после") << "не годен";
        QTest::newRow("undetermined") << int(S::Undetermined) << true << false << int(Verdict::Undetermined)
                                      << QString() << "не определено";
        QTest::newRow("skipped") << int(S::Skipped) << false << true << int(Verdict::Undetermined)
                                 << QStringLiteral("нет источника") << "пропущен";
        // Stopped before any point: no tables are filled, so the protocol marks the item skipped.
        QTest::newRow("not done, before any point") << int(S::NotDone) << false << true << int(Verdict::Undetermined)
                                                    << QString() << "не выполнен";
        // Stopped after the as-found points: its table stays and the item is not marked skipped,
        // even though its status is not done.
        QTest::newRow("not done, stopped after its points as found")
            << int(S::NotDone) << true << false << int(Verdict::Undetermined) << QString() << "не выполнен";
    }
    void protocolItem()
    {
        QFETCH(int, status);
        QFETCH(bool, measured);
        QFETCH(bool, skipped);
        QFETCH(int, verdict);
        QFETCH(QString, note);
        QFETCH(QString, word);
        ItemResult r;
        r.status = ItemResult::Status(status);
        // A not-done item has no reason, so these rows expect an empty note.
        r.reason = status == int(ItemResult::Status::NotDone) ? QString() : note;
        r.context.range = QStringLiteral("±12 В");
        r.context.unit = QStringLiteral("В");
        // Stored as long double, it should appear in the protocol as the double 12.288.
        r.context.fullScale = 12.288L;
        // The codes appear in 16-bit hex with four upper-case digits: 0x12 gives 0012 and -2 gives
        // FFFE.
        r.context.before = Codes{std::int16_t(0x12), std::int16_t(-2)};
        if (status == int(ItemResult::Status::Passed))
            r.after = Codes{std::int16_t(0x7fff), std::int16_t(0x0abc)};
        VerificationPoint v;
        // A point at -50 % of the 12.288 full scale: reading -6.1452 against a reference of -6.144
        // gives an error of -0.0012.
        v.nominal = -6.144L;
        v.reference = -6.144L;
        v.reading = -6.1452L;
        v.error = -0.0012L;
        v.tolerance = 0.012288L;
        v.budget.expanded = 0.00034L;
        v.verdict = Verdict::Pass;
        // The point is copied into as-found here, so the changes below reach only the two as-left
        // copies.
        r.asFound << v;
        v.error = 0.0001L;
        v.verdict = Verdict::Undetermined;
        r.asLeft << v << v;
        // The rows with nothing measured clear both tables after they are built.
        if (!measured) {
            r.asFound.clear();
            r.asLeft.clear();
        }
        const ProtocolItem q = ProtocolItemOf(ProcedureItem{Target::Pair12, 0, 1}, r);
        QCOMPARE(q.status, word);
        // The protocol's status word matches StatusText, the text used for the same status
        // elsewhere.
        QCOMPARE(q.status, StatusText(r.status));
        QCOMPARE(q.title, QStringLiteral("Генератор, пара 1/2"));
        QCOMPARE(q.range, QStringLiteral("±12 В"));
        QCOMPARE(q.unit, QStringLiteral("В"));
        QCOMPARE(q.fullScale, 12.288);
        QCOMPARE(q.asFound.size(), measured ? 1 : 0);
        QCOMPARE(q.asLeft.size(), measured ? 2 : 0);
        if (measured) {
            QCOMPARE(q.asFound[0].reading, double(-6.1452L));
            QCOMPARE(q.asFound[0].error, double(-0.0012L));
            // The protocol's uncertainty is the budget's expanded uncertainty.
            QCOMPARE(q.asFound[0].uncertainty, double(0.00034L));
            QCOMPARE(q.asFound[0].tolerance, double(0.012288L));
            QCOMPARE(q.asFound[0].verdict, Verdict::Pass);
            QCOMPARE(q.asLeft[1].error, double(0.0001L));
            QCOMPARE(q.asLeft[1].verdict, Verdict::Undetermined);
        }
        QCOMPARE(q.skipped, skipped);
        QCOMPARE(int(q.verdict), verdict);
        QCOMPARE(q.note, note);
        // Only a skipped item loses its codes before. An item not done before any point still
        // shows them, because its context keeps them.
        QCOMPARE(q.codesBefore, skipped && status == int(ItemResult::Status::Skipped) ? QString()
                                                                                       : QStringLiteral("М0 0012, К FFFE"));
        QCOMPARE(q.codesAfter, status == int(ItemResult::Status::Passed) ? QStringLiteral("М0 7FFF, К 0ABC") : QString());
    }

    // An instrument is named by maker, model and serial from its
    // identification answer; a serial of "0" is said to be missing.
    void instrumentIdentity_data()
    {
        // The identification answer is split on commas into maker, model, serial and version, and
        // each part is trimmed.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("identity");
        QTest::newRow("full") << "ACME,DMM-65,100200,1.02" << "ACME DMM-65, зав. № 100200";
        // Spaces around the fields and the trailing newline are trimmed away.
        QTest::newRow("blanks") << " ZLT , SIM-METER , 42 , 1.0\n" << "ZLT SIM-METER, зав. № 42";
        // 0, 000 or an empty serial all count as missing.
        QTest::newRow("serial 0") << "ZLT,sim-meter,0,1.0" << "ZLT sim-meter, заводской номер прибором не сообщён";
        QTest::newRow("serial 000") << "ZLT,sim-meter,000,1.0" << "ZLT sim-meter, заводской номер прибором не сообщён";
        QTest::newRow("serial empty") << "ZLT,sim-meter,,1.0" << "ZLT sim-meter, заводской номер прибором не сообщён";
        // Fewer than three fields: the answer is given back as it stands.
        QTest::newRow("two fields") << "ACME,DMM" << "ACME,DMM";
        // An empty answer means the instrument did not reply.
        QTest::newRow("nothing") << "" << "не ответил на запрос идентификации";
    }
    void instrumentIdentity()
    {
        QFETCH(QString, answer);
        QFETCH(QString, identity);
        QCOMPARE(InstrumentIdentity(answer), identity);
    }

    // A due date against the calibration's date, from both sides of it.
    void dueWarning_data()
    {
        // Each due date is compared with a fixed calibration date and gives a warning text, or an
        // empty string when there is nothing to warn about.
        QTest::addColumn<QString>("due");
        QTest::addColumn<QString>("warning");
        const QString past = "Источник: срок действия калибровки истёк 15.11.2026, калибровка выполнена 17.12.2026";
        // ISO and dotted day.month.year forms are both read.
        QTest::newRow("past, ISO") << "2026-11-15" << past;
        QTest::newRow("past, dotted") << "15.11.2026" << past;
        QTest::newRow("the day before") << "16.12.2026"
                                        << "Источник: срок действия калибровки истёк 16.12.2026, калибровка выполнена 17.12.2026";
        // A due date equal to the calibration date has not expired; only an earlier date warns.
        QTest::newRow("the day itself") << "17.12.2026" << "";
        QTest::newRow("later") << "2027-03-31" << "";
        // An empty due date gives no warning at all.
        QTest::newRow("none") << "" << "";
        // Text that is not a date gets its own warning, quoting the text.
        QTest::newRow("not a date") << "через год" << "Источник: срок действия калибровки «через год» не читается как дата";
    }
    void dueWarning()
    {
        QFETCH(QString, due);
        QFETCH(QString, warning);
        QCOMPARE(DueWarning(QStringLiteral("Источник"), due, QDate(2026, 12, 17)), warning);
    }

    // A protocol number is built from the serial number and the run's date and time.
    void protocolNumberAndSpan()
    {
        // The space in the serial becomes an underscore, and the date and time follow as
        // yyyyMMdd-HHmmss.
        QCOMPARE(RunProtocolNumber(QStringLiteral("0421 117"), QDateTime(QDate(2026, 12, 17), QTime(16, 52, 18))),
                 QStringLiteral("ЗЛТ-0421_117-20261217-165218"));
        // Without a serial number, a fixed marker stands in its place.
        QCOMPARE(RunProtocolNumber(QString(), QDateTime(QDate(2026, 12, 17), QTime(16, 52, 19))),
                 QStringLiteral("ЗЛТ-бн-20261217-165219"));
        ProtocolItem item;
        item.unit = QStringLiteral("В");
        item.fullScale = 21.6;
        // With no as-left points there is no span, and the result is empty.
        QCOMPARE(VerifiedSpan(item), QString());
        ProtocolPoint p;
        // ±19.44 against the 21.6 full scale is ±90 %. The span runs from the smallest to the
        // largest nominal, and a negative bound is written with the minus sign U+2212.
        for (double v : {-19.44, 0.0, 19.44}) {
            p.nominal = v;
            item.asLeft << p;
        }
        QCOMPARE(VerifiedSpan(item), QStringLiteral("от −19.44 до 19.44 В (от −90 до 90 % шкалы)"));
    }

    // What a verify-only item and a pair's second output read as: the
    // first output and the adjusting item by default.
    void outputsAndVerifyOnlyItems()
    {
        QString error;
        // pair34 is replaced by two verify-only pair12 items and a pair34 that names output 3. The
        // file then has 5 - 1 + 3 = 7 items.
        const auto f = ParseProcedureFile(replaced("{\"target\": \"pair34\"}",
                                                   "{\"target\": \"pair12\", \"output\": 2, \"range\": 2, \"adjust\": false}, "
                                                   "{\"target\": \"pair12\", \"output\": 1, \"range\": 2, \"adjust\": false}, "
                                                   "{\"target\": \"pair34\", \"output\": 3}"),
                                          &error);
        QVERIFY2(f, qPrintable(error));
        QCOMPARE(f->items.size(), 7);
        // The fourth value is the output's place within its pair: 0 for output 1 or 3, 1 for
        // output 2 or 4. The fifth is whether the item adjusts, which is true when the file does
        // not say.
        QCOMPARE(f->items[0], (ProcedureItem{Target::Pair12, 0, 1, 0, true}));
        QCOMPARE(f->items[1], (ProcedureItem{Target::Pair12, 0, 2, 1, false}));
        QCOMPARE(f->items[2], (ProcedureItem{Target::Pair12, 0, 2, 0, false}));
        // Naming output 3 of pair34 gives the same item as naming no output.
        QCOMPARE(f->items[3], (ProcedureItem{Target::Pair34, 0, -1, 0, true}));
        QCOMPARE(ItemTitle(f->items[1]), QStringLiteral("Генератор, пара 1/2, выход 2 (только поверка)"));
        // The first output and an adjusting item add nothing to the title.
        QCOMPARE(ItemTitle(f->items[3]), QStringLiteral("Генератор, пара 3/4"));
    }

    // A certificate's U and k as the operator types them, both bounds of each.
    void certificateUncertaintyTyped_data()
    {
        QTest::addColumn<QString>("u");
        QTest::addColumn<QString>("k");
        QTest::addColumn<double>("percent");   // NaN: no term
        QTest::addColumn<double>("coverage");
        QTest::addColumn<QString>("refusal");
        const double none = qQNaN();
        // A blank U means there is no certificate term, and the k typed beside it is not checked.
        QTest::newRow("blank") << "" << "3" << none << 0.0 << "";
        // Both comma and period are read as the decimal mark, and a blank k reads as 2.
        QTest::newRow("comma, k blank") << "0,002" << "" << 0.002 << 2.0 << "";
        QTest::newRow("period, percent sign") << "0.002 %" << "2,5" << 0.002 << 2.5 << "";
        // The bounds are inclusive: U of exactly 100 % and k of exactly 1 or 10 are accepted.
        QTest::newRow("100 %") << "100" << "1" << 100.0 << 1.0 << "";
        // A hair over 100 % is refused.
        QTest::newRow("over 100 %") << "100,0001" << "2" << none << 0.0 << "U должна быть больше 0 и не больше 100 % показания";
        QTest::newRow("zero") << "0" << "2" << none << 0.0 << "U должна быть больше 0 и не больше 100 % показания";
        QTest::newRow("k 10") << "0,01" << "10" << 0.01 << 10.0 << "";
        QTest::newRow("k over 10") << "0,01" << "10,01" << none << 0.0 << "k должен быть от 1 до 10";
        QTest::newRow("k under 1") << "0,01" << "0,99" << none << 0.0 << "k должен быть от 1 до 10";
        // Each text that is not a number is quoted in its refusal, with what the field expects.
        QTest::newRow("not a number") << "abc" << "2" << none << 0.0 << "«abc» — не число: U вводится в процентах показания";
        QTest::newRow("k not a number") << "0,01" << "два" << none << 0.0 << "«два» — не число: k вводится числом от 1 до 10";
    }
    void certificateUncertaintyTyped()
    {
        QFETCH(QString, u);
        QFETCH(QString, k);
        QFETCH(double, percent);
        QFETCH(double, coverage);
        QFETCH(QString, refusal);
        // why starts out non-empty, so the rows that expect an empty refusal prove it is cleared
        // on success.
        QString why = QStringLiteral("not cleared");
        // The comma is passed in as the decimal mark, which the rows' comma inputs need.
        const auto c = CertificateUncertaintyOf(u, k, u',', &why);
        QCOMPARE(why, refusal);
        QCOMPARE(c.has_value(), !qIsNaN(percent));
        if (c) {
            QCOMPARE(double(c->percentOfReading), percent);
            QCOMPARE(double(c->coverage), coverage);
        }
    }

    // The output channel and the range text are taken from the context. For channel items the
    // channel comes from the item itself.
    void itemCoverage()
    {
        ItemContext c;
        c.range = QStringLiteral("±12 В");
        c.generatorChannel = 1;
        QCOMPARE(ItemCoverage({Target::Pair12, 0, 1}, c), QStringLiteral("пара 1/2: выход канала 1, предел ±12 В"));
        c.generatorChannel = 3;
        // The pair's name comes from the target, and the output channel from the context.
        QCOMPARE(ItemCoverage({Target::Pair34, 0, 1}, c), QStringLiteral("пара 3/4: выход канала 3, предел ±12 В"));
        c.range = QStringLiteral("±1 мА");
        // The current generator names only its range, with no channel.
        QCOMPARE(ItemCoverage({Target::Current, 0, 1}, c), QStringLiteral("генератор тока, предел ±1 мА"));
        c.range = QStringLiteral("±10 В");
        // A channel gets its number from the item, and its range is called a диапазон rather than
        // a предел.
        QCOMPARE(ItemCoverage({Target::Channel, 5, -1}, c), QStringLiteral("канал 5, диапазон ±10 В"));
    }

    // One point out and another undetermined: "не годен" in the terminal's
    // verdict line, the record and the protocol alike, whatever their order.
    void outAndUndeterminedIsFailedEverywhere_data()
    {
        QTest::addColumn<bool>("outFirst");
        QTest::newRow("out first") << true;
        QTest::newRow("undetermined first") << false;
    }
    void outAndUndeterminedIsFailedEverywhere()
    {
        QFETCH(bool, outFirst);
        ItemResult r;
        r.context.unit = QStringLiteral("В");
        r.context.fullScale = 10;
        VerificationPoint out, open;
        out.verdict = Verdict::Fail;
        open.verdict = Verdict::Undetermined;
        open.note = QStringLiteral("условно в допуске: |Δ| ≤ T, но |Δ| + U > T");
        // Both orders are run, so the result cannot depend on which point comes first.
        r.asLeft = outFirst ? QList<VerificationPoint>{out, open} : QList<VerificationPoint>{open, out};
        // ItemStatusOf gives the item's status from its as-left points and writes the reason
        // through the pointer. A failed point should make the item fail even beside an
        // undetermined one.
        r.status = ItemStatusOf(r.asLeft, &r.reason);
        const QString word = QStringLiteral("не годен");
        QCOMPARE(StatusText(r.status), word);
        const ProtocolItem q = ProtocolItemOf({Target::Channel, 5, -1}, r);
        QCOMPARE(q.verdict, Verdict::Fail);
        QCOMPARE(q.status, word);
        // A fresh record of what has been printed, so every line of the item counts as new.
        headless::PrintedSoFar printed;
        const QString lines = headless::NewPointLines({Target::Channel, 5, -1}, r, printed, true);
        // In the tab-separated verdict line, the word sits in its own column, closed by a tab.
        QVERIFY2(lines.contains(QStringLiteral("\tитог\t\t\t\t\t\t\t") + word + u'\t'), qPrintable(lines));
    }

    void protocolOfProcedure()
    {
        ProcedureOptions o;
        o.rule = DecisionRule::Guarded;
        // The channel is listed before the pair, so the check below shows that the order of
        // execution is not the order given.
        const Procedure p({{Target::Channel, 3, -1}, {Target::Pair12, 0, 1}}, o);
        // Header in order: device, serial number, operator, date, temperature, humidity.
        const ProtocolHeader h{QStringLiteral("ЗЛТ"), QStringLiteral("7"), QStringLiteral("Оператор"),
                               QStringLiteral("15.12.2026"), QStringLiteral("23 °C"), QStringLiteral("45 %")};
        const QList<ProtocolInstrument> in{{QStringLiteral("Мультиметр"), QStringLiteral("ACME,DMM"), QStringLiteral("p"),
                                            QStringLiteral("2027")}};
        // Built before anything has run, so it holds only the plan and no results.
        const ProtocolData d = ProtocolOf(p, h, in);
        QCOMPARE(d.header.serialNumber, QStringLiteral("7"));
        QCOMPARE(d.instruments.size(), 1);
        QCOMPARE(d.instruments[0].identity, QStringLiteral("ACME,DMM"));
        QCOMPARE(d.decisionRule, DecisionRuleText(DecisionRule::Guarded));
        // Under the guarded rule the coverage text starts with Student's t at 95.45 % and the
        // effective degrees of freedom.
        QVERIFY2(d.coverage.startsWith(QStringLiteral("k = t(95,45 %, ν_eff) по распределению Стьюдента")),
                 qPrintable(d.coverage));
        QCOMPARE(d.requirements.size(), 3);
        QVERIFY(d.warnings.isEmpty());
        // In the order carried out: the outputs before the channels.
        QCOMPARE(d.items.size(), 2);
        QCOMPARE(d.items[0].title, QStringLiteral("Генератор, пара 1/2"));
        QCOMPARE(d.items[1].title, QStringLiteral("Канал 3"));
        // With no results yet, each item is marked skipped.
        QVERIFY(d.items[0].skipped);   // not yet carried out
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestProcedureFile)
#include "tst_procedure_file.moc"
