// SCPI sessions against the simulated bench: zlt-sim's meter and source over
// a pseudo-terminal (as a serial port and as a device file) and over a
// 127.0.0.1 socket. Identification, time-out, the error queue, garbled and
// endless answers, and the instrument going away mid-reading.

#include <QtTest>

#include <QTcpSocket>
#include <QTemporaryDir>

#include "SimProcess.h"
#include "instruments/InstrumentSteps.h"
#include "instruments/ScpiSession.h"
#include "instruments/ScpiText.h"

using namespace instruments;

namespace {

// Upper bound for ask(), openSession(), the step outcomes and the QTRY waits. A wait ends as soon
// as its condition holds, so this large value only costs time when a test is already failing.
constexpr int ReplyWaitMs = 20000;  // a busy machine; every wait is on a condition

// zlt-sim with a meter, a source and a control line; the transport under
// test decides how the meter is reached.
struct Bench {
    // Holds the meter's pseudo-terminal link when the meter is not on TCP. QTemporaryDir removes
    // the directory when the bench is destroyed.
    QTemporaryDir dir;
    SimProcess sim;
    // Filled by start() from the lines the simulator prints at start-up. An empty name means that
    // line never arrived.
    QString meterName, sourceName, controlName;
    // Connection to the simulator's control line, through which tell() rewires the bench or
    // changes the meter's behaviour during a test.
    QTcpSocket control;

    // Returns false on any step that fails: launch, missing announcements, an unparsable control
    // name or no connection within 5 s. Callers print sim.errorText() as the reason. `more` is
    // appended to the fixed arguments.
    bool start(bool meterOnTcp, const QStringList &more = {})
    {
        // "tcp:0" is replaced later by the name the simulator announces. For the pseudo-terminal,
        // the link path chosen here is itself the meter's name.
        const QString meterLink = meterOnTcp ? QStringLiteral("tcp:0") : dir.filePath(QStringLiteral("meter-tty"));
        // The source settle time is passed as 0, because the tests read the meter straight after
        // switching the source's output on.
        QStringList args = {QStringLiteral("--meter"), meterLink, QStringLiteral("--source"), QStringLiteral("tcp:0"),
                            QStringLiteral("--control"), QStringLiteral("tcp:0"), QStringLiteral("--source-settle-ms"),
                            QStringLiteral("0")};
        if (!sim.start(args + more))
            return false;
        // Reads exactly three lines, each waited on for up to 5 s, in whatever order they come.
        // Lines with other prefixes are skipped, so a missing announcement leaves its name empty
        // and is caught just below.
        for (int i = 0; i < 3; ++i) {
            const QString line = sim.nextLine(5000);
            // The offsets are the prefix lengths. For example, "meter " is 6 characters, so "meter
            // tcp:…" keeps everything after the space. The source and control prefixes work the
            // same way with 7 and 8.
            if (line.startsWith(QStringLiteral("meter ")))
                meterName = meterOnTcp ? line.mid(6) : meterLink;
            else if (line.startsWith(QStringLiteral("source ")))
                sourceName = line.mid(7);
            else if (line.startsWith(QStringLiteral("control ")))
                controlName = line.mid(8);
        }
        if (meterName.isEmpty() || sourceName.isEmpty() || controlName.isEmpty())
            return false;
        // The announced control name is parsed into host and port. A name that does not parse ends
        // start() with false.
        const auto c = InstrumentConnection::fromText(controlName);
        if (!c)
            return false;
        control.connectToHost(c->host, quint16(c->tcpPort));
        return control.waitForConnected(5000);
    }

    // One control command, answered "ok" (or the error it got).
    QString tell(const QString &command)
    {
        // Sends one newline-terminated Latin-1 command. It then collects data until the answer
        // ends in a newline or 5 s pass with nothing new. On silence the trimmed result is empty,
        // which the callers' comparisons against "ok" then reject.
        control.write((command + QLatin1Char('\n')).toLatin1());
        QByteArray answer;
        while (!answer.endsWith('\n') && control.waitForReadyRead(5000))
            answer += control.readAll();
        return QString::fromLatin1(answer).trimmed();
    }
};

// Precondition: the name must parse. The optional is dereferenced unchecked, so this is only
// called on names the bench announced.
InstrumentConnection tcpOf(const QString &name)
{
    return *InstrumentConnection::fromText(name);
}

// The three ways the meter is reached in these tests. Only Tcp needs the meter to be started with
// a TCP listener.
enum class Carrier { Serial, DeviceFile, Tcp };

// Serial and DeviceFile both open the same pseudo-terminal path: once as a serial port at 115200
// baud, and once as a UsbTmc device file. Tcp parses the announced socket name.
InstrumentConnection meterConnection(Carrier carrier, const Bench &bench)
{
    InstrumentConnection c;
    switch (carrier) {
    case Carrier::Serial:
        c.kind = InstrumentConnection::Kind::Serial;
        c.portName = bench.meterName;
        c.baud = 115200;
        break;
    case Carrier::DeviceFile:
        c.kind = InstrumentConnection::Kind::UsbTmc;
        c.devicePath = bench.meterName;
        break;
    case Carrier::Tcp:
        c = tcpOf(bench.meterName);
        break;
    }
    return c;
}

// Sends and waits for the reply to this request.
ScpiReply ask(ScpiSession &session, const ScpiRequest &request)
{
    // The spy is attached before send(), so a reply emitted early is still recorded. Every
    // recorded reply is scanned for this id, because replies to other requests may also be
    // present. The loop checks in 50 ms steps until ReplyWaitMs runs out, and then returns a reply
    // whose error says so.
    QSignalSpy spy(&session, &ScpiSession::finished);
    const quint64 id = session.send(request);
    for (QDeadlineTimer deadline(ReplyWaitMs); !deadline.hasExpired();) {
        for (const auto &args : std::as_const(spy)) {
            const auto r = args.at(0).value<ScpiReply>();
            if (r.id == id)
                return r;
        }
        spy.wait(50);
    }
    ScpiReply none;
    none.error = QStringLiteral("(no reply in the test's wait)");
    return none;
}

// Returns the success flag carried by the first `opened` signal. When asked, its second argument,
// the error text, is stored in `error`.
bool openSession(ScpiSession &session, const InstrumentConnection &c, int timeoutMs, QString *error = nullptr)
{
    QSignalSpy spy(&session, &ScpiSession::opened);
    session.open(c, timeoutMs);
    // spy.wait() returns false if the signal was emitted before it started waiting. For that
    // reason a non-empty spy still counts as opened.
    if (!spy.wait(ReplyWaitMs) && spy.isEmpty())
        return false;
    if (error)
        *error = spy.at(0).at(1).toString();
    return spy.at(0).at(0).toBool();
}

} // namespace

// Each slot is one test. The _data slots supply rows, and every row starts a fresh bench, so no
// state carries from one row to the next.
class TestInstrumentsSim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void identifyAndRead_data();
    void identifyAndRead();
    void timeout_data();
    void timeout();
    void errorQueue_data();
    void errorQueue();
    void garbledAnswer_data();
    void garbledAnswer();
    void endlessAnswer_data();
    void endlessAnswer();
    void goneMidReading_data();
    void goneMidReading();
    void callerKeepsRunning();
    void refusedConnection();
    void notOpen();
    void sourceDrivesChannel();
    void profileSteps();
    void lineEnds_data();
    void lineEnds();

private:
    // Shared rows for the three carriers. The enum is stored as int and cast back with
    // Carrier(carrier) in each test.
    void carriers();
};

void TestInstrumentsSim::initTestCase()
{
    // Registered so that ScpiReply can be carried in the signal arguments QSignalSpy records and
    // read back with value<ScpiReply>().
    qRegisterMetaType<ScpiReply>();
}

void TestInstrumentsSim::carriers()
{
    QTest::addColumn<int>("carrier");
    QTest::newRow("serial") << int(Carrier::Serial);
    QTest::newRow("device file") << int(Carrier::DeviceFile);
    QTest::newRow("tcp") << int(Carrier::Tcp);
}

void TestInstrumentsSim::identifyAndRead_data()
{
    carriers();
}

// The meter is wired to the source's output with --meter-wire source, so its reading follows what
// the source is set to.
void TestInstrumentsSim::identifyAndRead()
{
    QFETCH(int, carrier);
    Bench bench;
    QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp, {QStringLiteral("--meter-wire"), QStringLiteral("source")}),
             qPrintable(bench.sim.errorText()));
    ScpiSession meter, source;
    QString error;
    QVERIFY2(openSession(meter, meterConnection(Carrier(carrier), bench), 2000, &error), qPrintable(error));
    QVERIFY2(openSession(source, tcpOf(bench.sourceName), 2000, &error), qPrintable(error));

    const ScpiReply idn = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?")));
    QVERIFY2(idn.ok, qPrintable(idn.error));
    QCOMPARE(idn.answer, QStringLiteral("Morvane,zlt-sim DMM,0,1.0"));

    // The meter reads the true value of what it is wired to: the source's output.
    QVERIFY(ask(source, ScpiRequest::command(QStringLiteral("SOUR:VOLT 5"))).ok);
    QVERIFY(ask(source, ScpiRequest::command(QStringLiteral("OUTP ON"))).ok);
    QVERIFY(ask(meter, ScpiRequest::command(QStringLiteral("CONF:VOLT:DC 10"))).ok);
    // Worked tolerance: 5 V × 100 ppm = 0.5 mV, plus 0.1 mV, gives 5.0006 V. The meter adds at
    // most 50 µV + 20 µV = 70 µV, which is well inside the 0.2 mV window checked next.
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("READ?")));
    QVERIFY2(r.ok, qPrintable(r.error));
    // 5 V with the source's 100 ppm + 0.1 mV and the meter's 10 ppm + 2 ppm of 10 V.
    QVERIFY2(qAbs(r.value - 5.0006) < 0.0002, qPrintable(r.answer));

    // Rewired by the operator: the input now open.
    QCOMPARE(bench.tell(QStringLiteral("meter none")), QStringLiteral("ok"));
    // With the input left open, a 1 V range measurement must read within 10 µV of zero.
    const ScpiReply open = ask(meter, ScpiRequest::number(QStringLiteral("MEAS:VOLT:DC? 1")));
    QVERIFY2(open.ok, qPrintable(open.error));
    QVERIFY2(qAbs(open.value) < 1e-5, qPrintable(open.answer));
}

void TestInstrumentsSim::timeout_data()
{
    QTest::addColumn<int>("carrier");
    QTest::addColumn<int>("readingMs");
    QTest::addColumn<bool>("answered");
    // The session waits 1 s for an answer: a reading well inside it is taken,
    // one well beyond it is given up at the time-out.
    for (const auto &[name, carrier] : {std::pair{"serial", Carrier::Serial}, std::pair{"device file", Carrier::DeviceFile},
                                        std::pair{"tcp", Carrier::Tcp}}) {
        // 400 ms is well inside the 1 s session time-out, and 3000 ms is well beyond it. That
        // gives each case a clear margin on both sides of the bound.
        QTest::addRow("%s, reading 400 ms", name) << int(carrier) << 400 << true;
        QTest::addRow("%s, reading 3000 ms", name) << int(carrier) << 3000 << false;
    }
}

// The reading delay is set through the control line before the session opens. The session waits
// TimeoutMs for each answer.
void TestInstrumentsSim::timeout()
{
    QFETCH(int, carrier);
    QFETCH(int, readingMs);
    QFETCH(bool, answered);
    constexpr int TimeoutMs = 1000;
    Bench bench;
    QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp), qPrintable(bench.sim.errorText()));
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms %1").arg(readingMs)), QStringLiteral("ok"));
    ScpiSession meter;
    const InstrumentConnection c = meterConnection(Carrier(carrier), bench);
    QVERIFY(openSession(meter, c, TimeoutMs));
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("READ?")));
    QCOMPARE(r.ok, answered);
    if (answered) {
        // An answered read must take at least the reading delay and stay under the time-out. For
        // example, a 400 ms reading must report between 400 and 999 ms.
        QVERIFY2(r.elapsedMs >= readingMs && r.elapsedMs < TimeoutMs, qPrintable(QString::number(r.elapsedMs)));
        QVERIFY2(qAbs(r.value) < 1e-4, qPrintable(r.answer));
    } else {
        QCOMPARE(r.error, timeoutText(c.where(), TimeoutMs));
        // An unanswered read must end near the time-out, not when the late answer arrives. With
        // these rows that means between 1000 and 2999 ms.
        QVERIFY2(r.elapsedMs >= TimeoutMs && r.elapsedMs < readingMs, qPrintable(QString::number(r.elapsedMs)));
    }
}

void TestInstrumentsSim::errorQueue_data()
{
    carriers();
}

void TestInstrumentsSim::errorQueue()
{
    QFETCH(int, carrier);
    Bench bench;
    QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp), qPrintable(bench.sim.errorText()));
    ScpiSession meter;
    QVERIFY(openSession(meter, meterConnection(Carrier(carrier), bench), 2000));
    const ScpiReply empty = ask(meter, ScpiRequest::errorQueue());
    QVERIFY2(empty.ok, qPrintable(empty.error));
    QVERIFY(empty.errors.isEmpty());

    // Both commands return ok, because a plain command does not read the queue. The meter queues
    // one error for each, and the queue read returns them in the order they were sent.
    QVERIFY(ask(meter, ScpiRequest::command(QStringLiteral("CONF:VOLT:DC 5000"))).ok);
    QVERIFY(ask(meter, ScpiRequest::command(QStringLiteral("CONF:RES 100"))).ok);
    const ScpiReply two = ask(meter, ScpiRequest::errorQueue());
    QVERIFY2(two.ok, qPrintable(two.error));
    QCOMPARE(two.errors, (QStringList{QStringLiteral("-222,\"Data out of range\""), QStringLiteral("-113,\"Undefined header\"")}));
    // Read out: empty again.
    const ScpiReply after = ask(meter, ScpiRequest::errorQueue());
    QVERIFY(after.ok);
    QVERIFY(after.errors.isEmpty());
}

void TestInstrumentsSim::garbledAnswer_data()
{
    carriers();
}

void TestInstrumentsSim::garbledAnswer()
{
    QFETCH(int, carrier);
    Bench bench;
    QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp), qPrintable(bench.sim.errorText()));
    // From here on the meter answers with garbled bytes instead of its reading.
    QCOMPARE(bench.tell(QStringLiteral("meter-answer garbled")), QStringLiteral("ok"));
    ScpiSession meter;
    const InstrumentConnection c = meterConnection(Carrier(carrier), bench);
    QVERIFY(openSession(meter, c, 2000));
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("READ?")));
    QVERIFY(!r.ok);
    // The expected text is built from the same helper the session uses, applied to the exact eight
    // bytes the simulator sends.
    QCOMPARE(r.error, notNumberText(c.where(), QByteArray("\x15\xfe#?!@\x7f\x01", 8)));
    const ScpiReply e = ask(meter, ScpiRequest::errorQueue());
    // The queue read is garbled too, so it fails with an error that begins with the same bytes
    // written as escapes.
    QVERIFY(!e.ok);
    QVERIFY2(e.error.startsWith(QStringLiteral("Прибор прислал непонятный ответ: «\\x15\\xfe#?!@\\x7f\\x01»")),
             qPrintable(e.error));
}

void TestInstrumentsSim::endlessAnswer_data()
{
    carriers();
}

void TestInstrumentsSim::endlessAnswer()
{
    QFETCH(int, carrier);
    Bench bench;
    QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp), qPrintable(bench.sim.errorText()));
    // From here on the meter's answer never ends, so only the session's size limit can stop the
    // read.
    QCOMPARE(bench.tell(QStringLiteral("meter-answer endless")), QStringLiteral("ok"));
    ScpiSession meter;
    const InstrumentConnection c = meterConnection(Carrier(carrier), bench);
    // A long time-out: the answer must end at its bound, not at the clock.
    QVERIFY(openSession(meter, c, 15000));
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("READ?")));
    QVERIFY(!r.ok);
    // The error must name MaxAnswerBytes, and the read must end before the 15 s time-out. That
    // shows the size bound, not the clock, ended it.
    QCOMPARE(r.error, tooLongText(c.where(), MaxAnswerBytes));
    QVERIFY2(r.elapsedMs < 15000, qPrintable(QString::number(r.elapsedMs)));
}

void TestInstrumentsSim::goneMidReading_data()
{
    carriers();
}

void TestInstrumentsSim::goneMidReading()
{
    QFETCH(int, carrier);
    Bench bench;
    QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp), qPrintable(bench.sim.errorText()));
    // A 60 s reading against a 30 s session time-out means neither the answer nor the time-out can
    // end the first request before the simulator is stopped.
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 60000")), QStringLiteral("ok"));
    ScpiSession meter;
    const InstrumentConnection c = meterConnection(Carrier(carrier), bench);
    QVERIFY(openSession(meter, c, 30000));
    QSignalSpy lost(&meter, &ScpiSession::lost);
    QSignalSpy finished(&meter, &ScpiSession::finished);
    const quint64 reading = meter.send(ScpiRequest::number(QStringLiteral("READ?")));
    // This second request is still queued behind the reading when the simulator stops.
    const quint64 queued = meter.send(ScpiRequest::query(QStringLiteral("*IDN?")));
    // The bench is switched off while it reads.
    bench.sim.stop();
    // Both requests must finish, in the order they were sent, each with the "gone" error.
    // Meanwhile `lost` is emitted exactly once and the session ends up closed.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, ReplyWaitMs);
    const auto first = finished.at(0).at(0).value<ScpiReply>();
    const auto second = finished.at(1).at(0).value<ScpiReply>();
    QCOMPARE(first.id, reading);
    QCOMPARE(second.id, queued);
    QCOMPARE(first.error, goneText(c.where()));
    QCOMPARE(second.error, goneText(c.where()));
    QVERIFY2(first.elapsedMs < 30000, qPrintable(QString::number(first.elapsedMs)));
    QCOMPARE(lost.size(), 1);
    QVERIFY(!meter.isOpen());
    // Later requests fail at once with the same reason, until it is opened again.
    const ScpiReply later = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?")));
    QCOMPARE(later.error, goneText(c.where()));
}

void TestInstrumentsSim::callerKeepsRunning()
{
    // While the meter takes a long reading, the caller's thread goes on with
    // its own events: nothing of the session runs on it.
    Bench bench;
    // TCP only: the test is about where the session's work runs, not about the transport.
    QVERIFY2(bench.start(true), qPrintable(bench.sim.errorText()));
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 1500")), QStringLiteral("ok"));
    ScpiSession meter;
    QVERIFY(openSession(meter, tcpOf(bench.meterName), 5000));
    QSignalSpy finished(&meter, &ScpiSession::finished);
    meter.send(ScpiRequest::number(QStringLiteral("READ?")));
    int ticks = 0;
    QTimer timer;
    // A 10 ms timer on the test's thread. Its ticks can only be counted if that thread's event
    // loop keeps running while the 1.5 s reading is under way.
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(10);
    // Five ticks take about 50 ms, well under the 1500 ms reading, so the reply must still be
    // pending when the count is checked next.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, ReplyWaitMs);
    QCOMPARE(finished.size(), 0);  // the reading is still under way
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, ReplyWaitMs);
    QVERIFY(finished.at(0).at(0).value<ScpiReply>().ok);
}

void TestInstrumentsSim::refusedConnection()
{
    // A port nobody listens on: the listener of a bench that has ended.
    QString name;
    {
        // When this scope ends, the bench and its simulator are destroyed, leaving the announced
        // port with no listener.
        Bench bench;
        QVERIFY2(bench.start(true), qPrintable(bench.sim.errorText()));
        name = bench.meterName;
    }
    ScpiSession meter;
    QString error;
    const InstrumentConnection c = tcpOf(name);
    // The open must fail. Its error starts with the connection-failure prefix and the connection's
    // where() text.
    QVERIFY(!openSession(meter, c, 2000, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось подключиться к прибору %1: ").arg(c.where())), qPrintable(error));
    // A request after it learns why, until the line is opened again.
    QCOMPARE(ask(meter, ScpiRequest::query(QStringLiteral("*IDN?"))).error, error);

    // Only portName is set. Opening a path that does not exist must fail with the port-open
    // message for that path.
    InstrumentConnection serial;
    serial.portName = QStringLiteral("/nonexistent/tty");
    QVERIFY(!openSession(meter, serial, 2000, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось открыть порт прибора /nonexistent/tty")), qPrintable(error));
}

void TestInstrumentsSim::notOpen()
{
    // The session is never opened, so any request fails with notOpenText().
    ScpiSession meter;
    const ScpiReply r = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?")));
    QVERIFY(!r.ok);
    QCOMPARE(r.error, notOpenText());
}

void TestInstrumentsSim::sourceDrivesChannel()
{
    // The source wired to channel 7 takes the place of its input, and the
    // meter on the channel's input reads it.
    Bench bench;
    QVERIFY2(bench.start(true, {QStringLiteral("--source-wire"), QStringLiteral("ch7"), QStringLiteral("--meter-wire"),
                                QStringLiteral("ch7")}),
             qPrintable(bench.sim.errorText()));
    ScpiSession meter, source;
    QVERIFY(openSession(meter, tcpOf(bench.meterName), 2000));
    QVERIFY(openSession(source, tcpOf(bench.sourceName), 2000));
    // Two commands in one line, joined by ";:". The empty error queue read below shows the source
    // accepted both.
    QVERIFY(ask(source, ScpiRequest::command(QStringLiteral("SOUR:VOLT -2.5;:OUTP ON"))).ok);
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("MEAS:VOLT:DC? 10")));
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY2(qAbs(r.value + 2.5) < 0.001, qPrintable(r.answer));
    const ScpiReply errors = ask(source, ScpiRequest::errorQueue());
    QVERIFY(errors.ok);
    QVERIFY2(errors.errors.isEmpty(), qPrintable(errors.errors.join(u' ')));
    QCOMPARE(bench.tell(QStringLiteral("wiring?")), QStringLiteral("meter ch7 source ch7"));
    // "wiring?" reports the current wiring. A control command naming an unknown point is answered
    // with a line starting "error:".
    QCOMPARE(bench.tell(QStringLiteral("meter u9")).left(6), QStringLiteral("error:"));
}

void TestInstrumentsSim::profileSteps()
{
    // The built-in profiles against the simulated bench: each operation one
    // result, and the instrument's own error text when its queue has one.
    Bench bench;
    QVERIFY2(bench.start(true, {QStringLiteral("--meter-wire"), QStringLiteral("source")}), qPrintable(bench.sim.errorText()));
    ScpiSession meter, source;
    QVERIFY(openSession(meter, tcpOf(bench.meterName), 2000));
    QVERIFY(openSession(source, tcpOf(bench.sourceName), 2000));
    ScpiSequence meterSteps(meter), sourceSteps(source);
    QSignalSpy meterDone(&meterSteps, &ScpiSequence::finished);
    QSignalSpy sourceDone(&sourceSteps, &ScpiSequence::finished);
    // Waits for a sequence result and takes it off the spy, so each call consumes exactly one
    // result. It returns (ok, error text, last reply), or a failure tuple if nothing arrives.
    const auto outcome = [](QSignalSpy &spy) {
        if (!spy.wait(ReplyWaitMs) && spy.isEmpty())
            return std::tuple{false, QStringLiteral("(no result)"), ScpiReply{}};
        const auto args = spy.takeFirst();
        return std::tuple{args.at(0).toBool(), args.at(1).toString(), args.at(2).value<ScpiReply>()};
    };

    // These sequences drive the built-in profile. The meter is wired to the source, so configuring
    // the source to −60 and reading the meter should give about −60.
    meterSteps.start(identifySteps(genericMeter()));
    auto [ok, error, last] = outcome(meterDone);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(last.answer, QStringLiteral("Morvane,zlt-sim DMM,0,1.0"));

    sourceSteps.start(setSourceSteps(genericSource(), false, -60));
    std::tie(ok, error, last) = outcome(sourceDone);
    QVERIFY2(ok, qPrintable(error));
    meterSteps.start(configureMeterSteps(genericMeter(), false, 60));
    std::tie(ok, error, last) = outcome(meterDone);
    QVERIFY2(ok, qPrintable(error));
    meterSteps.start(readMeterSteps(genericMeter()));
    std::tie(ok, error, last) = outcome(meterDone);
    QVERIFY2(ok, qPrintable(error));
    QVERIFY2(qAbs(last.value + 60.0) < 0.01, qPrintable(last.answer));

    // Beyond the meter's ranges: the meter refuses it, and says why.
    meterSteps.start(configureMeterSteps(genericMeter(), false, 5000));
    std::tie(ok, error, last) = outcome(meterDone);
    QVERIFY(!ok);
    QCOMPARE(error, instrumentErrorText(tcpOf(bench.meterName).where(), QStringLiteral("-222,\"Data out of range\"")));
    // Beyond the source's limit: likewise, and the output stays where it was.
    sourceSteps.start(setSourceSteps(genericSource(), false, 500));
    std::tie(ok, error, last) = outcome(sourceDone);
    QVERIFY(!ok);
    QVERIFY2(error.startsWith(QStringLiteral("Прибор сообщил об ошибке: -222,\"Data out of range\"")), qPrintable(error));
    meterSteps.start(readMeterSteps(genericMeter()));
    std::tie(ok, error, last) = outcome(meterDone);
    QVERIFY2(ok, qPrintable(error));
    QVERIFY2(qAbs(last.value + 60.0) < 0.01, qPrintable(last.answer));
}

void TestInstrumentsSim::lineEnds_data()
{
    QTest::addColumn<int>("end");
    QTest::newRow("lf") << int(LineEnd::Lf);
    QTest::newRow("cr") << int(LineEnd::Cr);
    QTest::newRow("crlf") << int(LineEnd::CrLf);
}

// Three queries in a row: a line end left unread after one answer would show up at the start of
// the next.
void TestInstrumentsSim::lineEnds()
{
    // The instrument answers with the line end it was sent; the session
    // takes its answer by the one it is set to.
    QFETCH(int, end);
    Bench bench;
    QVERIFY2(bench.start(false), qPrintable(bench.sim.errorText()));
    ScpiSession meter;
    InstrumentConnection c = meterConnection(Carrier::Serial, bench);
    c.lineEnd = LineEnd(end);
    QVERIFY(openSession(meter, c, 2000));
    for (int i = 0; i < 3; ++i) {
        const ScpiReply r = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?")));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.answer, QStringLiteral("Morvane,zlt-sim DMM,0,1.0"));
    }
}

// Runs the tests under QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestInstrumentsSim)
#include "tst_instruments_sim.moc"
