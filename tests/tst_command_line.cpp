// The program's command line: --help and --version answer in Russian without
// a display, faults of the line and a trace file that cannot be opened stop
// the start with a message and status 2 before any window.

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include "base/AppSetup.h"
#include "shell/CommandLine.h"

namespace {

// Outcome of one child run; exitCode stays -1 when the child timed out or crashed, so no
// comparison with 0, 1 or 2 can pass in those cases.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with the environment given; never waits on a window:
// every run here ends by itself.
Run runMoxlet(const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ZLT_MOXLET_PATH), arguments);
    Run r;
    // Waits at most 30 seconds; on timeout the child is killed and reaped so it cannot outlive the
    // test, and err gets a marker that equals no expected message.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("(did not end)");
        return r;
    }
    // A crash is mapped to -1 rather than trusting exitCode, so a crashed run never passes as
    // status 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Both channels are read only after the child has ended, and decoded as UTF-8 because the
    // expected texts are Cyrillic.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A copy of the test's environment with each variable Qt could use to find a display removed, so
// the child behaves as in a session without one.
QProcessEnvironment headless()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Forces Qt's offscreen platform: a child that gets past its command line opens its window
// invisibly and keeps running until runMoxlet's timeout.
QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

// Pure checks of cli::parse and the help and version texts, followed by runs of the built program,
// each ending by itself, for help, version, a missing display and faults that must stop the start.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    // --procedure and --report: the run without a window and its report
    // folder; a report folder alone is a fault of the line.
    void procedureOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("procedure");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("error");
        QTest::newRow("procedure") << QStringList{"--procedure", "p.json"} << "p.json" << "" << "";
        QTest::newRow("with report and port") << QStringList{"--procedure=p.json", "--report", "out", "--port", "ttyUSB0"}
                                              << "p.json" << "out" << "";
        QTest::newRow("report alone") << QStringList{"--report", "out"} << "" << "out"
                                      << "параметр --report действует только вместе с --procedure";
        QTest::newRow("procedure without file") << QStringList{"--procedure"} << "" << ""
                                                << "после --procedure нужно указать ФАЙЛ";
    }
    void procedureOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, procedure);
        QFETCH(QString, report);
        QFETCH(QString, error);
        // The program name is prepended, and no row expects an error for it, so parse skips the
        // first element.
        const cli::Options o = cli::parse(QStringList{"moxlet"} + args);
        QCOMPARE(o.procedure, procedure);
        QCOMPARE(o.report, report);
        // An empty error column stands for no errors at all, not for one empty message.
        QCOMPARE(o.errors, error.isEmpty() ? QStringList() : QStringList{error});
    }
    void parse_data();
    void parse();
    void benchConnections_data();
    void benchConnections();
    void helpNamesEveryOptionInRussian();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
    void withoutDisplayTheProgramSaysSo();
    void faultsStopTheStart_data();
    void faultsStopTheStart();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QStringList>("errors");

    // A shared empty list for rows where the line is correct.
    const QStringList none;
    QTest::newRow("nothing") << QStringList{} << false << false << "" << "" << none;
    QTest::newRow("--help") << QStringList{"--help"} << true << false << "" << "" << none;
    QTest::newRow("-h") << QStringList{"-h"} << true << false << "" << "" << none;
    QTest::newRow("-?") << QStringList{"-?"} << true << false << "" << "" << none;
    QTest::newRow("--version") << QStringList{"--version"} << false << true << "" << "" << none;
    QTest::newRow("-v") << QStringList{"-v"} << false << true << "" << "" << none;
    QTest::newRow("port after a blank") << QStringList{"--port", "/dev/ttyUSB0"} << false << false << "/dev/ttyUSB0"
                                        << "" << none;
    QTest::newRow("port after =") << QStringList{"--port=COM3"} << false << false << "COM3" << "" << none;
    // One dash works like two for long names, and each value is taken from the next argument.
    QTest::newRow("one dash") << QStringList{"-port", "ttyUSB1", "-trace", "t.txt"} << false << false << "ttyUSB1"
                              << "t.txt" << none;
    // A value after a blank is consumed even when it starts with a dash, so "-x.txt" becomes the
    // trace file and is not reported as an unknown option.
    QTest::newRow("value that looks like an option") << QStringList{"--trace", "-x.txt"} << false << false << ""
                                                     << "-x.txt" << none;
    QTest::newRow("missing value") << QStringList{"--port"} << false << false << "" << ""
                                   << QStringList{"после --port нужно указать ИМЯ"};
    // Parsing goes on past an unknown option: the later --trace is still read, and only --bogus is
    // reported.
    QTest::newRow("unknown") << QStringList{"--bogus", "--trace", "t.txt"} << false << false << "" << "t.txt"
                             << QStringList{"неизвестный параметр «--bogus»"};
    QTest::newRow("stray argument") << QStringList{"COM2"} << false << false << "" << ""
                                    << QStringList{"лишний аргумент «COM2»"};
    // A switch given a value still sets help, and the value is reported as a fault.
    QTest::newRow("switch with a value") << QStringList{"--help=yes"} << true << false << "" << ""
                                         << QStringList{"параметр --help не принимает значения"};
    // Qt's own options are still there before the window system starts:
    // help is seen behind them.
    QTest::newRow("help behind Qt's options") << QStringList{"-platform", "offscreen", "--help"} << true << false
                                              << "" << ""
                                              << QStringList{"неизвестный параметр «-platform»",
                                                             "лишний аргумент «offscreen»"};
    // "-reverse" is one of Qt's options, not -r -e -v ...
    QTest::newRow("no letters packed") << QStringList{"-reverse"} << false << false << "" << ""
                                       << QStringList{"неизвестный параметр «-reverse»"};
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, help);
    QFETCH(bool, version);
    QFETCH(QString, port);
    QFETCH(QString, trace);
    QFETCH(QStringList, errors);

    // Each row is checked on all five fields, so an option must leave the fields it does not name
    // at their defaults.
    const cli::Options o = cli::parse(QStringList{"moxlet"} + arguments);
    QCOMPARE(o.help, help);
    QCOMPARE(o.version, version);
    QCOMPARE(o.port, port);
    QCOMPARE(o.trace, trace);
    QCOMPARE(o.errors, errors);
}

void TestCommandLine::benchConnections_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Connections are compared through toText, which writes out the defaults parse filled in.
    QTest::addColumn<QString>("meter");   // the connection as its text; "" none
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("errors");
    const QStringList none;
    QTest::newRow("none") << QStringList{"--port", "COM2"} << "" << "" << none;
    QTest::newRow("meter on a serial port")
        << QStringList{"--meter", "serial:/dev/ttyUSB0,19200,8E2,crlf"} << "serial:/dev/ttyUSB0,19200,8E2,crlf" << ""
        << none;
    // A bare serial port gets 9600 baud, 8N1 and lf, so "serial:/dev/ttyS1" reads back as
    // "serial:/dev/ttyS1,9600,8N1,lf".
    QTest::newRow("serial port alone takes 9600 8N1 lf")
        << QStringList{"--meter=serial:/dev/ttyS1"} << "serial:/dev/ttyS1,9600,8N1,lf" << "" << none;
    QTest::newRow("network without a port takes 5025")
        << QStringList{"--meter", "tcp:192.168.0.15"} << "tcp:192.168.0.15:5025,lf" << "" << none;
#ifdef Q_OS_LINUX
    QTest::newRow("both") << QStringList{"--source", "tcp:10.0.0.2:5026,cr", "--meter", "usbtmc:/dev/usbtmc0"}
                          << "usbtmc:/dev/usbtmc0,lf" << "tcp:10.0.0.2:5026,cr" << none;
#else
    // No usbtmc driver here: refused at once, with what to use instead.
    QTest::newRow("both") << QStringList{"--source", "tcp:10.0.0.2:5026,cr", "--meter", "usbtmc:/dev/usbtmc0"}
                          << "" << "tcp:10.0.0.2:5026,cr"
                          << QStringList{"--meter: Подключение usbtmc (файл устройства USB) есть только в Linux: "
                                         "подключите прибор по сети (tcp:АДРЕС) или через последовательный порт "
                                         "(serial:COM1)"};
#endif
    // Port bounds: 65535 is the largest accepted value; 65536 and 0 are refused with the range in
    // the message, prefixed by the option that carried it.
    QTest::newRow("port 65535") << QStringList{"--source", "tcp:h:65535"} << "" << "tcp:h:65535,lf" << none;
    QTest::newRow("port 65536")
        << QStringList{"--source", "tcp:h:65536"} << "" << ""
        << QStringList{"--source: Неверный порт в адресе прибора: «h:65536» (от 1 до 65535)"};
    QTest::newRow("port 0") << QStringList{"--meter", "tcp:h:0"} << "" << ""
                            << QStringList{"--meter: Неверный порт в адресе прибора: «h:0» (от 1 до 65535)"};
    // An empty host is refused even though the port is valid.
    QTest::newRow("empty host") << QStringList{"--meter", "tcp::5025"} << "" << ""
                                << QStringList{"--meter: Неверный сетевой адрес прибора: «:5025»"};
    QTest::newRow("unknown kind")
        << QStringList{"--meter", "gpib:22"} << "" << ""
        << QStringList{"--meter: Неверное описание подключения прибора: «gpib:22»: неизвестный вид «gpib» (serial, "
                       "tcp, usbtmc)"};
    QTest::newRow("missing value") << QStringList{"--source"} << "" << ""
                                   << QStringList{"после --source нужно указать ПОДКЛЮЧЕНИЕ"};
}

void TestCommandLine::benchConnections()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, meter);
    QFETCH(QString, source);
    QFETCH(QStringList, errors);
    const cli::Options o = cli::parse(QStringList{"moxlet"} + arguments);
    // An absent or refused connection compares as the empty string, matching "" in the column.
    QCOMPARE(o.meter ? o.meter->toText() : QString(), meter);
    QCOMPARE(o.source ? o.source->toText() : QString(), source);
    QCOMPARE(o.errors, errors);
}

// Checks the help text's first line, and that each option appears with its argument name followed
// by a Cyrillic description.
void TestCommandLine::helpNamesEveryOptionInRussian()
{
    const QString help = cli::helpText();
    QVERIFY(help.startsWith(QStringLiteral("Использование: moxlet [параметры]\n")));
    for (const char *option : {"  -h, --help ", "  -v, --version ", "  --port ИМЯ ", "  --trace ФАЙЛ ",
                               "  --meter ПОДКЛЮЧЕНИЕ ", "  --source ПОДКЛЮЧЕНИЕ "}) {
        const qsizetype at = help.indexOf(QString::fromUtf8(option));
        QVERIFY2(at >= 0, option);
        // Its description, in Cyrillic, on the same line.
        const QString line = help.mid(at, help.indexOf(u'\n', at) - at);
        // Four lowercase Cyrillic letters in a row count as a Russian description.
        QVERIFY2(line.contains(QRegularExpression(QStringLiteral("[а-я]{4}"))), qPrintable(line));
    }
    // The version text is a fixed name, app::version() and a newline; the next check requires the
    // version to begin with digits, a dot and digits, such as "1.4".
    QCOMPARE(cli::versionText(), QStringLiteral("Калибровка ЗЛТ (moxlet) ") + app::version() + u'\n');
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+")).match(app::version()).hasMatch());
}

void TestCommandLine::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    // Expected texts come from the same functions in this process, so the child's output must
    // match byte for byte.
    QTest::newRow("--help") << QStringList{"--help"} << cli::helpText();
    QTest::newRow("-h") << QStringList{"-h"} << cli::helpText();
    // Help wins over other valid options on the same line.
    QTest::newRow("help with a port") << QStringList{"--port", "COM2", "--help"} << cli::helpText();
    QTest::newRow("--version") << QStringList{"--version"} << cli::versionText();
    QTest::newRow("-v") << QStringList{"-v"} << cli::versionText();
}

void TestCommandLine::helpAndVersionNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    // Without any display help and version must still succeed: nothing on stderr, status 0, only
    // the text on stdout.
    const Run r = runMoxlet(arguments, headless());
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, expected);
}

void TestCommandLine::withoutDisplayTheProgramSaysSo()
{
    // The same environment without --help: the program itself needs a display.
#ifndef Q_OS_LINUX
    QSKIP("Windows always has its display; only a Linux session may lack one");
#endif
    // With no arguments and no display the run ends with status 1 and says on stderr that no
    // display was found, writing nothing to stdout.
    const Run r = runMoxlet({}, headless());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("moxlet: не найден дисплей")), qPrintable(r.err));
    QCOMPARE(r.out, QString());
}

void TestCommandLine::faultsStopTheStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("display");
    // A fault of the line itself is told before anything needs a display.
    for (const bool display : {true, false}) {
        const char *where = display ? "" : ", no display";
        QTest::newRow(qPrintable(QStringLiteral("unknown option%1").arg(where)))
            << QStringList{"--bogus"} << "moxlet: неизвестный параметр «--bogus»\nСправка: moxlet --help\n"
            << display;
        QTest::newRow(qPrintable(QStringLiteral("missing value%1").arg(where)))
            << QStringList{"--trace"} << "moxlet: после --trace нужно указать ФАЙЛ\nСправка: moxlet --help\n"
            << display;
        QTest::newRow(qPrintable(QStringLiteral("bad meter%1").arg(where)))
            << QStringList{"--meter", "tcp:host:99999"}
            << "moxlet: --meter: Неверный порт в адресе прибора: «host:99999» (от 1 до 65535)\nСправка: moxlet --help\n"
            << display;
        QTest::newRow(qPrintable(QStringLiteral("bad source%1").arg(where)))
            << QStringList{"--source", "serial:"}
            << "moxlet: --source: Неверное описание подключения прибора: «serial:»: нужно имя порта\n"
               "Справка: moxlet --help\n"
            << display;
    }
    // Trace rows run only with a display, and each message ends with ": " so that the system's
    // reason follows.
    QTest::newRow("trace in a missing folder")
        << QStringList{"--trace", "/nonexistent-zlt/trace.txt"}
        << "moxlet: не удалось открыть файл журнала обмена «/nonexistent-zlt/trace.txt»: " << true;
    // This row and the folder row reach a path that exists, yet the trace file still has to fail
    // and stop the start.
    QTest::newRow("trace on a full disk") << QStringList{"--trace", "/dev/full"}
                                          << "moxlet: не удалось открыть файл журнала обмена «/dev/full»: " << true;
    QTest::newRow("trace into a folder") << QStringList{"--trace", "/tmp"}
                                         << "moxlet: не удалось открыть файл журнала обмена «/tmp»: " << true;
}

void TestCommandLine::faultsStopTheStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(bool, display);
    // With a display (offscreen) the program would otherwise start its
    // window and run; it must stop before. Without one, the fault is told
    // rather than the missing display.
    QTemporaryDir home;
    // XDG_CONFIG_HOME points into an empty temporary folder, so anything the child writes there
    // shows up in the final check.
    QProcessEnvironment env = display ? offscreen() : headless();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    // A valid --port is put before every fault, so the fault must be reported even after correct
    // options.
    const Run r = runMoxlet(QStringList{"--port", "/nonexistent-zlt/tty"} + arguments, env);
    // Status 2 separates these stops from the missing display's status 1.
    QCOMPARE(r.exitCode, 2);
    // The message, and for a file the system's reason after it.
    const qsizetype at = r.err.indexOf(message);
    QVERIFY2(at >= 0, qPrintable(r.err));
    // For file messages the line must go on past the ": ", so the system's reason is not empty; a
    // missing newline gives -1 and fails too.
    if (message.endsWith(QStringLiteral(": ")))
        QVERIFY2(r.err.indexOf(u'\n', at) > at + message.size(), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    // The position store is written only by a window that came up.
    QVERIFY(QDir(home.path()).isEmpty());
}

// Runs every private slot of TestCommandLine, each data table before its test.
QTEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"
