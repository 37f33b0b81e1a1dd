// A session that stays in step with its instrument: the bound on an answer,
// a request's own time-out, getting back in step after a time-out (a late
// answer never taken for another query's) on each carrier, the system's
// queue emptied before a request, a close with a read under way, a USB
// instrument's driver (played by a fake: its blocking reads, its time-outs,
// its clear), 7 data bits with parity, the pause between lines, the opening
// lines, the exchange trace, and the one session per instrument that
// windows and runs share.

#include <QtTest>

#include <QFile>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "PtyPeer.h"
#include "SimProcess.h"
#include "instruments/InstrumentSteps.h"
#include "instruments/ScpiSession.h"
#include "instruments/ScpiText.h"
#include "instruments/ScpiTransport.h"
#include "instruments/SharedSessions.h"
#include "link/ExchangeTrace.h"

using namespace instruments;

namespace {

constexpr int ReplyWaitMs = 20000;  // a busy machine; every wait is on a condition

// zlt-sim with a meter (a socket or a pseudo-terminal) and the control line.
struct Bench {
    QTemporaryDir dir;
    SimProcess sim;
    QString meterName, controlName;
    QTcpSocket control;

    bool start(bool meterOnTcp, const QStringList &more = {})
    {
        const QString meterLink = meterOnTcp ? QStringLiteral("tcp:0") : dir.filePath(QStringLiteral("meter-tty"));
        if (!sim.start(QStringList{QStringLiteral("--meter"), meterLink, QStringLiteral("--control"), QStringLiteral("tcp:0")}
                       + more))
            return false;
        for (int i = 0; i < 2; ++i) {
            const QString line = sim.nextLine(5000);
            if (line.startsWith(QStringLiteral("meter ")))
                meterName = meterOnTcp ? line.mid(6) : meterLink;
            else if (line.startsWith(QStringLiteral("control ")))
                controlName = line.mid(8);
        }
        const auto c = InstrumentConnection::fromText(controlName);
        if (meterName.isEmpty() || !c)
            return false;
        control.connectToHost(c->host, quint16(c->tcpPort));
        return control.waitForConnected(5000);
    }

    QString tell(const QString &command)
    {
        control.write((command + QLatin1Char('\n')).toLatin1());
        QByteArray answer;
        while (!answer.endsWith('\n') && control.waitForReadyRead(5000))
            answer += control.readAll();
        return QString::fromLatin1(answer).trimmed();
    }
};

enum class Carrier { Serial, DeviceFile, Tcp };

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
        c = *InstrumentConnection::fromText(bench.meterName);
        break;
    }
    return c;
}

ScpiReply ask(ScpiSession &session, const ScpiRequest &request)
{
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

bool openSession(ScpiSession &session, const InstrumentConnection &c, int timeoutMs, const SessionOptions &o = {},
                 QString *error = nullptr)
{
    QSignalSpy spy(&session, &ScpiSession::opened);
    session.open(c, timeoutMs, o);
    if (!spy.wait(ReplyWaitMs) && spy.isEmpty())
        return false;
    if (error)
        *error = spy.at(0).at(1).toString();
    return spy.at(0).at(0).toBool();
}

const QString SimIdentity = QStringLiteral("Morvane,zlt-sim DMM,0,1.0");

// The usbtmc driver, played: a query's answer is ready after its time (a
// reading's after readingMs); a read waits for it as long as the time-out
// set last, then fails with ETIMEDOUT and leaves the driver's message tag
// out of step, so that the next read ends at once with nothing, as the
// kernel's does, until the read is aborted or the device cleared (which also
// drops an answer still to come).
struct FakeDriver {
    using Clock = std::chrono::steady_clock;
    struct Answer {
        QByteArray text;
        Clock::time_point ready;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Answer> answers;
    int timeoutMs = 5000;
    QList<int> timeoutsSet;
    int readingMs = 20;
    bool tagOutOfStep = false;
    bool cancelled = false;
    bool refuseTimeout = false;
    int aborts = 0, clears = 0;
    QList<QByteArray> written;
};

class FakeUsbTmc : public UsbTmcDevice {
public:
    explicit FakeUsbTmc(std::shared_ptr<FakeDriver> d) : m_d(std::move(d)) {}
    int setTimeout(int ms) override
    {
        std::lock_guard lock(m_d->mutex);
        if (m_d->refuseTimeout)
            return -EINVAL;
        m_d->timeoutMs = ms;
        m_d->timeoutsSet << ms;
        return 0;
    }
    qint64 write(const QByteArray &message) override
    {
        std::lock_guard lock(m_d->mutex);
        m_d->written << message;
        const auto now = FakeDriver::Clock::now();
        const QByteArray m = message.trimmed().toUpper();
        if (m == "*IDN?")
            m_d->answers.push_back({"FAKE,USBTMC METER,1,1.0\n", now});
        else if (m == "READ?")
            m_d->answers.push_back({"+1.00000000E+00\n", now + std::chrono::milliseconds(m_d->readingMs)});
        else if (m.endsWith('?'))
            m_d->answers.push_back({"1\n", now});
        m_d->cv.notify_all();
        return message.size();
    }
    qint64 read(QByteArray &message, int) override
    {
        std::unique_lock lock(m_d->mutex);
        if (m_d->cancelled)
            return -ECANCELED;
        if (m_d->tagOutOfStep)
            return 0;  // "the kernel's message tag no longer matches"
        const auto end = FakeDriver::Clock::now() + std::chrono::milliseconds(m_d->timeoutMs);
        for (;;) {
            if (m_d->cancelled)
                return -ECANCELED;
            const auto now = FakeDriver::Clock::now();
            if (!m_d->answers.empty() && m_d->answers.front().ready <= now) {
                message = m_d->answers.front().text;
                m_d->answers.pop_front();
                return message.size();
            }
            if (now >= end) {
                m_d->tagOutOfStep = true;
                return -ETIMEDOUT;
            }
            auto wake = end;
            if (!m_d->answers.empty())
                wake = std::min(wake, m_d->answers.front().ready);
            m_d->cv.wait_until(lock, wake);
        }
    }
    int abortBulkIn() override
    {
        std::lock_guard lock(m_d->mutex);
        ++m_d->aborts;
        m_d->tagOutOfStep = false;
        return 0;
    }
    int clear() override
    {
        std::lock_guard lock(m_d->mutex);
        ++m_d->clears;
        m_d->answers.clear();
        m_d->tagOutOfStep = false;
        return 0;
    }
    void cancel() override
    {
        std::lock_guard lock(m_d->mutex);
        m_d->cancelled = true;
        m_d->cv.notify_all();
    }

private:
    std::shared_ptr<FakeDriver> m_d;
};

InstrumentConnection fakeUsb()
{
    InstrumentConnection c;
    c.kind = InstrumentConnection::Kind::UsbTmc;
    c.devicePath = QStringLiteral("/fake/usbtmc0");
    return c;
}

} // namespace

class TestScpiSession : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeDriver> m_driver;

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ScpiReply>();
    }
    void init()
    {
        m_driver = std::make_shared<FakeDriver>();
        setUsbTmcOpener([d = m_driver](const QString &path, QString *) -> std::unique_ptr<UsbTmcDevice> {
            if (path == QStringLiteral("/fake/usbtmc0"))
                return std::make_unique<FakeUsbTmc>(d);
            return nullptr;
        });
    }
    void cleanup()
    {
        setUsbTmcOpener({});
    }

    void answerBound_data();
    void answerBound();
    void ownTimeoutShorter_data();
    void ownTimeoutShorter();
    void identityAfterTimeout_data();
    void identityAfterTimeout();
    void lateAnswerNeverTaken_data();
    void lateAnswerNeverTaken();
    void systemQueueEmptied();
    void closeWithReadUnderWay_data();
    void closeWithReadUnderWay();
    void usbTimeoutsSetAndChecked();
    void usbInStepAfterTimeout();
    void usbCloseDoesNotWait();
    void sevenDataBits();
    void pauseBetweenLines();
    void openingLines();
    void batchStopsAtFailure();
    void traceRecordsTheLines();
    void sharedSessions();
    void portFreeWhenLetGo();

private:
    void carriers();
};

void TestScpiSession::carriers()
{
    QTest::addColumn<int>("carrier");
    QTest::newRow("serial") << int(Carrier::Serial);
    QTest::newRow("device file") << int(Carrier::DeviceFile);
    QTest::newRow("tcp") << int(Carrier::Tcp);
}

void TestScpiSession::answerBound_data()
{
    QTest::addColumn<int>("carrier");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("taken");
    for (const auto &[name, carrier] : {std::pair{"serial", Carrier::Serial}, std::pair{"tcp", Carrier::Tcp}}) {
        QTest::addRow("%s, at the bound", name) << int(carrier) << MaxAnswerBytes << true;
        QTest::addRow("%s, one byte over", name) << int(carrier) << MaxAnswerBytes + 1 << false;
    }
}

void TestScpiSession::answerBound()
{
    // An answer of exactly the bound (4096 bytes before its line end) is an
    // answer; one byte more is refused, whatever comes after it.
    QFETCH(int, carrier);
    QFETCH(int, bytes);
    QFETCH(bool, taken);
    QCOMPARE(MaxAnswerBytes, 4096);
    Bench bench;
    QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp), qPrintable(bench.sim.errorText()));
    QCOMPARE(bench.tell(QStringLiteral("meter-answer-bytes %1").arg(bytes)), QStringLiteral("ok"));
    ScpiSession meter;
    const InstrumentConnection c = meterConnection(Carrier(carrier), bench);
    QVERIFY(openSession(meter, c, 5000));
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("MEAS:VOLT:DC? 10")));
    QCOMPARE(r.ok, taken);
    if (taken) {
        QCOMPARE(r.answer.size(), bytes);
        QVERIFY2(qAbs(r.value) < 1e-4, qPrintable(r.answer.left(40)));
    } else {
        QCOMPARE(r.error, tooLongText(c.where(), MaxAnswerBytes));
    }
    // The line is in step after it: the next query gets its own answer.
    QCOMPARE(bench.tell(QStringLiteral("meter-answer-bytes 0")), QStringLiteral("ok"));
    const ScpiReply idn = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?")));
    QVERIFY2(idn.ok, qPrintable(idn.error));
    QCOMPARE(idn.answer, SimIdentity);
}

void TestScpiSession::ownTimeoutShorter_data()
{
    carriers();
}

void TestScpiSession::ownTimeoutShorter()
{
    // A 500 ms query against a 3 s reading fails at about 500 ms, though the
    // session's own time-out is 5 s.
    QFETCH(int, carrier);
    Bench bench;
    QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp), qPrintable(bench.sim.errorText()));
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 3000")), QStringLiteral("ok"));
    ScpiSession meter;
    const InstrumentConnection c = meterConnection(Carrier(carrier), bench);
    QVERIFY(openSession(meter, c, 5000));
    QElapsedTimer t;
    t.start();
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("READ?"), 500));
    QVERIFY(!r.ok);
    QCOMPARE(r.error, timeoutText(c.where(), 500));
    QVERIFY2(r.elapsedMs >= 500 && r.elapsedMs < 1500, qPrintable(QString::number(r.elapsedMs)));
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
}

void TestScpiSession::identityAfterTimeout_data()
{
    carriers();
}

void TestScpiSession::identityAfterTimeout()
{
    // A reading given up at its time-out, then *IDN?: the identity, not the
    // reading that came late.
    QFETCH(int, carrier);
    Bench bench;
    QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp), qPrintable(bench.sim.errorText()));
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 1500")), QStringLiteral("ok"));
    ScpiSession meter;
    const InstrumentConnection c = meterConnection(Carrier(carrier), bench);
    QVERIFY(openSession(meter, c, 1000));
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("READ?")));
    QCOMPARE(r.error, timeoutText(c.where(), 1000));
    const ScpiReply idn = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?"), 5000));
    QVERIFY2(idn.ok, qPrintable(idn.error));
    QCOMPARE(idn.answer, SimIdentity);
}

void TestScpiSession::lateAnswerNeverTaken_data()
{
    carriers();
}

void TestScpiSession::lateAnswerNeverTaken()
{
    // Reading time 3 s, time-out 2 s: the reading that comes at 3 s is never
    // the answer of a request after it; each later request gets its own.
    QFETCH(int, carrier);
    Bench bench;
    QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp), qPrintable(bench.sim.errorText()));
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 3000")), QStringLiteral("ok"));
    ScpiSession meter;
    const InstrumentConnection c = meterConnection(Carrier(carrier), bench);
    QVERIFY(openSession(meter, c, 2000));
    QSignalSpy finished(&meter, &ScpiSession::finished);
    const quint64 late = meter.send(ScpiRequest::number(QStringLiteral("MEAS:VOLT:DC? 10")));
    // Sent while the reading is under way: they queue behind it.
    const quint64 idn = meter.send(ScpiRequest::query(QStringLiteral("*IDN?"), 6000));
    const quint64 conf = meter.send(ScpiRequest::query(QStringLiteral("CONF?"), 6000));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, ReplyWaitMs);
    QMap<quint64, ScpiReply> replies;
    for (const auto &args : std::as_const(finished)) {
        const auto r = args.at(0).value<ScpiReply>();
        replies[r.id] = r;
    }
    QCOMPARE(replies[late].error, timeoutText(c.where(), 2000));
    QVERIFY2(replies[idn].ok, qPrintable(replies[idn].error));
    QCOMPARE(replies[idn].answer, SimIdentity);
    QVERIFY2(replies[conf].ok, qPrintable(replies[conf].error));
    QCOMPARE(replies[conf].answer, QStringLiteral("\"VOLT +1.00000000E+01\""));
    // And a quick reading after all that is a reading.
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 20")), QStringLiteral("ok"));
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("READ?")));
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY2(qAbs(r.value) < 1e-4, qPrintable(r.answer));
}

void TestScpiSession::systemQueueEmptied()
{
    // Bytes that wait in the system's queue, not yet taken in (a USB
    // adapter's), are thrown away before a request with the ones taken in.
    PtyPeer peer;
    QVERIFY(peer.isValid());
    InstrumentConnection c;
    c.kind = InstrumentConnection::Kind::Serial;
    c.portName = peer.slavePath();
    auto t = ScpiTransport::create(c);
    QSignalSpy opened(t.get(), &ScpiTransport::opened);
    QSignalSpy received(t.get(), &ScpiTransport::received);
    t->open(1000);
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened.at(0).at(0).toBool());
    peer.play({PtyPeer::Step::send("+1.0E+00\r\nlate\r\n")});
    // No event loop meanwhile: the bytes stay in the slave's queue.
    QVERIFY(peer.waitSlaveQueued(16, std::chrono::seconds(5)));
    const QByteArray dropped = t->discardInput();
    QCOMPARE(dropped, QByteArray("+1.0E+00\r\nlate\r\n"));
    QCOMPARE(peer.slaveQueued(), 0);
    QTest::qWait(100);
    QCOMPARE(received.size(), 0);

    // The same for a device file that polls (a terminal).
    PtyPeer peer2;
    QVERIFY(peer2.isValid());
    InstrumentConnection d;
    d.kind = InstrumentConnection::Kind::UsbTmc;
    d.devicePath = peer2.slavePath();
    auto f = ScpiTransport::create(d);
    QSignalSpy received2(f.get(), &ScpiTransport::received);
    f->open(1000);
    peer2.play({PtyPeer::Step::send("noise\n")});
    QVERIFY(peer2.waitSlaveQueued(6, std::chrono::seconds(5)));
    QCOMPARE(f->discardInput(), QByteArray("noise\n"));
    QTest::qWait(100);
    QCOMPARE(received2.size(), 0);
}

void TestScpiSession::closeWithReadUnderWay_data()
{
    QTest::addColumn<int>("carrier");
    QTest::newRow("serial") << int(Carrier::Serial);
    QTest::newRow("device file") << int(Carrier::DeviceFile);
    QTest::newRow("tcp") << int(Carrier::Tcp);
    QTest::newRow("usbtmc") << -1;
}

void TestScpiSession::closeWithReadUnderWay()
{
    // A window or the program closed while the meter takes a long reading:
    // close() and the session's end return within 200 ms.
    QFETCH(int, carrier);
    Bench bench;
    InstrumentConnection c;
    if (carrier < 0) {
        m_driver->readingMs = 60000;
        c = fakeUsb();
    } else {
        QVERIFY2(bench.start(Carrier(carrier) == Carrier::Tcp), qPrintable(bench.sim.errorText()));
        QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 60000")), QStringLiteral("ok"));
        c = meterConnection(Carrier(carrier), bench);
    }
    for (const bool destroy : {false, true}) {
        auto meter = std::make_unique<ScpiSession>();
        QVERIFY(openSession(*meter, c, 30000));
        QSignalSpy finished(meter.get(), &ScpiSession::finished);
        meter->send(ScpiRequest::number(QStringLiteral("READ?")));
        QTest::qWait(150);
        QCOMPARE(finished.size(), 0);
        QElapsedTimer t;
        t.start();
        if (destroy)
            meter.reset();
        else
            meter->close();
        QVERIFY2(t.elapsed() < 200, qPrintable(QString::number(t.elapsed())));
        if (!destroy) {
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 2000);
            QCOMPARE(finished.at(0).at(0).value<ScpiReply>().error, notOpenText());
        }
        QTest::qWait(50);  // the driver's read, told to stop, has returned
        m_driver->cancelled = false;
    }
}

void TestScpiSession::usbTimeoutsSetAndChecked()
{
    ScpiSession meter;
    QVERIFY(openSession(meter, fakeUsb(), 2000));
    // Each read waits as long as its request's time-out, set before it.
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("READ?"), 700));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.value, 1.0);
    const ScpiReply idn = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?")));
    QVERIFY2(idn.ok, qPrintable(idn.error));
    {
        std::lock_guard lock(m_driver->mutex);
        QCOMPARE(m_driver->timeoutsSet, (QList<int>{700, 2000}));
    }
    // A driver that refuses the time-out: the request fails, saying so, and
    // nothing waits on the driver's own.
    m_driver->refuseTimeout = true;
    const ScpiReply refused = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?")));
    QVERIFY(!refused.ok);
    QVERIFY2(refused.error.startsWith(QStringLiteral("Не удалось задать время ожидания прибору /fake/usbtmc0")),
             qPrintable(refused.error));
}

void TestScpiSession::usbInStepAfterTimeout()
{
    // After a reading given up, the read is aborted and the device cleared
    // before anything else: the next query is answered (not "0 bytes", as a
    // driver whose message tag is out of step gives) with its own answer.
    m_driver->readingMs = 3000;
    ScpiSession meter;
    QVERIFY(openSession(meter, fakeUsb(), 2000));
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("READ?")));
    QCOMPARE(r.error, timeoutText(fakeUsb().where(), 2000));
    const ScpiReply idn = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?")));
    QVERIFY2(idn.ok, qPrintable(idn.error));
    QCOMPARE(idn.answer, QStringLiteral("FAKE,USBTMC METER,1,1.0"));
    std::lock_guard lock(m_driver->mutex);
    QCOMPARE(m_driver->aborts, 1);
    QCOMPARE(m_driver->clears, 1);
}

void TestScpiSession::usbCloseDoesNotWait()
{
    // The driver's read blocks its thread; the session's never does: the
    // window thread's other requests are answered by the session's thread
    // at once when they fail, and closing is immediate (see above).
    m_driver->readingMs = 60000;
    auto meter = std::make_unique<ScpiSession>();
    QVERIFY(openSession(*meter, fakeUsb(), 30000));
    meter->send(ScpiRequest::number(QStringLiteral("READ?")));
    QTest::qWait(100);
    QElapsedTimer t;
    t.start();
    meter->close();
    const ScpiReply after = ask(*meter, ScpiRequest::query(QStringLiteral("*IDN?")));
    QCOMPARE(after.error, notOpenText());
    QVERIFY2(t.elapsed() < 200, qPrintable(QString::number(t.elapsed())));
}

void TestScpiSession::sevenDataBits()
{
    // A 34401A's serial line: 7 data bits with even parity. The session
    // set so talks to it; one set to 8 bits gets bytes with the eighth bit
    // set and says what to check, never a wrong text.
    Bench bench;
    QVERIFY2(bench.start(false, {QStringLiteral("--meter-dialect"), QStringLiteral("34401a")}),
             qPrintable(bench.sim.errorText()));
    InstrumentConnection c = meterConnection(Carrier::Serial, bench);
    c.baud = 9600;
    c.dataBits = 7;
    c.parity = InstrumentConnection::Parity::Even;
    {
        ScpiSession meter;
        QVERIFY(openSession(meter, c, 2000));
        const ScpiReply idn = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?")));
        QVERIFY2(idn.ok, qPrintable(idn.error));
        QCOMPARE(idn.answer, QStringLiteral("HEWLETT-PACKARD,34401A,0,11-5-2"));
    }
    c.dataBits = 8;
    c.parity = InstrumentConnection::Parity::None;
    ScpiSession meter;
    QVERIFY(openSession(meter, c, 2000));
    const ScpiReply idn = ask(meter, ScpiRequest::query(QStringLiteral("*IDN?")));
    QVERIFY(!idn.ok);
    QVERIFY2(idn.error.contains(QStringLiteral("проверьте у порта число битов данных и чётность")), qPrintable(idn.error));
}

void TestScpiSession::pauseBetweenLines()
{
    // The 34401a dialect loses a command line that comes within 30 ms of the
    // last one (-363); with the profile's pause between lines none is lost.
    for (const int pauseMs : {0, 60}) {
        Bench bench;
        QVERIFY2(bench.start(true, {QStringLiteral("--meter-dialect"), QStringLiteral("34401a")}),
                 qPrintable(bench.sim.errorText()));
        SessionOptions o;
        o.commandDelayMs = pauseMs;
        o.openCommands = {QStringLiteral("SYST:REM")};
        ScpiSession meter;
        QVERIFY(openSession(meter, meterConnection(Carrier::Tcp, bench), 2000, o));
        QElapsedTimer t;
        t.start();
        meter.sendBatch({ScpiRequest::command(QStringLiteral("*CLS")), ScpiRequest::command(QStringLiteral("CONF:VOLT:DC 10")),
                         ScpiRequest::command(QStringLiteral("CONF:VOLT:DC 1"))});
        const ScpiReply errors = ask(meter, ScpiRequest::errorQueue());
        QVERIFY2(errors.ok, qPrintable(errors.error));
        if (pauseMs == 0) {
            QVERIFY2(errors.errors.contains(QStringLiteral("-363,\"Input buffer overrun\"")),
                     qPrintable(errors.errors.join(u' ')));
        } else {
            QVERIFY2(errors.errors.isEmpty(), qPrintable(errors.errors.join(u' ')));
            // Four lines, three pauses (SYST:REM, *CLS, two CONF, then the query).
            QVERIFY2(t.elapsed() >= 3 * pauseMs, qPrintable(QString::number(t.elapsed())));
            const ScpiReply conf = ask(meter, ScpiRequest::query(QStringLiteral("CONF?")));
            QCOMPARE(conf.answer, QStringLiteral("\"VOLT +1.00000000E+00\""));
        }
    }
}

void TestScpiSession::openingLines()
{
    // A meter that wants remote mode: the profile's opening lines go first
    // each time the line opens, and again after a reconnect.
    Bench bench;
    QVERIFY2(bench.start(true, {QStringLiteral("--meter-dialect"), QStringLiteral("34401a")}),
             qPrintable(bench.sim.errorText()));
    const InstrumentConnection c = meterConnection(Carrier::Tcp, bench);
    {
        ScpiSession plain;
        QVERIFY(openSession(plain, c, 2000));
        QVERIFY(ask(plain, ScpiRequest::command(QStringLiteral("CONF:VOLT:DC 10"))).ok);
        const ScpiReply e = ask(plain, ScpiRequest::errorQueue());
        QVERIFY2(!e.errors.isEmpty() && e.errors[0].startsWith(QStringLiteral("-200,")), qPrintable(e.errors.join(u' ')));
    }
    SessionOptions o = sessionOptions(builtInProfiles()[2]);
    ScpiSession meter;
    QVERIFY(openSession(meter, c, 1000, o));
    QVERIFY(ask(meter, ScpiRequest::command(QStringLiteral("CONF:VOLT:DC 10"))).ok);
    QVERIFY(ask(meter, ScpiRequest::errorQueue()).errors.isEmpty());
    // A time-out, a reconnect: still in remote mode (sent again).
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 1500")), QStringLiteral("ok"));
    QVERIFY(!ask(meter, ScpiRequest::number(QStringLiteral("READ?"))).ok);
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 20")), QStringLiteral("ok"));
    const ScpiReply r = ask(meter, ScpiRequest::number(QStringLiteral("READ?")));
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(ask(meter, ScpiRequest::errorQueue()).errors.isEmpty());
    QCOMPARE(bench.tell(QStringLiteral("meter-clients?")), QStringLiteral("3"));
}

void TestScpiSession::batchStopsAtFailure()
{
    // A batch whose request fails: the rest of it is not sent and fails
    // alike; the next batch goes on.
    Bench bench;
    QVERIFY2(bench.start(true), qPrintable(bench.sim.errorText()));
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 1500")), QStringLiteral("ok"));
    ScpiSession meter;
    const InstrumentConnection c = meterConnection(Carrier::Tcp, bench);
    QVERIFY(openSession(meter, c, 800));
    QSignalSpy finished(&meter, &ScpiSession::finished);
    const QList<quint64> ids = meter.sendBatch({ScpiRequest::number(QStringLiteral("READ?")),
                                                ScpiRequest::command(QStringLiteral("CONF:VOLT:DC 1")),
                                                ScpiRequest::query(QStringLiteral("*IDN?"))});
    const quint64 after = meter.send(ScpiRequest::query(QStringLiteral("CONF?"), 5000));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, ReplyWaitMs);
    for (int i = 0; i < 3; ++i) {
        const auto r = finished.at(i).at(0).value<ScpiReply>();
        QCOMPARE(r.id, ids[i]);
        QCOMPARE(r.error, timeoutText(c.where(), 800));
    }
    const auto last = finished.at(3).at(0).value<ScpiReply>();
    QCOMPARE(last.id, after);
    QVERIFY2(last.ok, qPrintable(last.error));
    QCOMPARE(last.answer, QStringLiteral("\"VOLT AUTO\""));  // the CONF of the batch never went
}

void TestScpiSession::traceRecordsTheLines()
{
    // --trace FILE: every instrument line, with the time, the instrument,
    // the way and the bytes as text, control characters escaped.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.txt"));
    QString error;
    QVERIFY2(trace::start(path, &error), qPrintable(error));
    {
        Bench bench;
        QVERIFY2(bench.start(true), qPrintable(bench.sim.errorText()));
        InstrumentConnection c = meterConnection(Carrier::Tcp, bench);
        c.lineEnd = LineEnd::CrLf;
        ScpiSession meter;
        SessionOptions o;
        o.traceName = "meter";
        QVERIFY(openSession(meter, c, 2000, o));
        QVERIFY(ask(meter, ScpiRequest::query(QStringLiteral("*IDN?"))).ok);
        QCOMPARE(bench.tell(QStringLiteral("meter-answer garbled")), QStringLiteral("ok"));
        QVERIFY(!ask(meter, ScpiRequest::number(QStringLiteral("READ?"))).ok);
    }
    trace::stop();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    static const QRegularExpression sent(QStringLiteral(R"(\n +\d+\.\d{3} meter > \*IDN\?\\r\\n\n)"));
    static const QRegularExpression got(QStringLiteral(R"(\n +\d+\.\d{3} meter < Morvane,zlt-sim DMM,0,1\.0\\r\\n\n)"));
    static const QRegularExpression noise(QStringLiteral(R"(\n +\d+\.\d{3} meter < \\x15\\xFE#\?!@\\x7F\\x01\\r\\n\n)"));
    QVERIFY2(sent.match(text).hasMatch(), qPrintable(text));
    QVERIFY2(got.match(text).hasMatch(), qPrintable(text));
    QVERIFY2(noise.match(text).hasMatch(), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(" meter open tcp:127.0.0.1:")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(" meter close 127.0.0.1:")), qPrintable(text));
}

void TestScpiSession::sharedSessions()
{
    // One session per instrument: a second window shares it, a second run
    // may not, another window's other settings are refused by name.
    Bench bench;
    QVERIFY2(bench.start(true), qPrintable(bench.sim.errorText()));
    const InstrumentConnection c = meterConnection(Carrier::Tcp, bench);
    const InstrumentProfile &p = genericMeter();
    using Role = InstrumentLease::Role;
    QString why;
    {
        InstrumentLease run, assistant, secondRun, identify;
        QVERIFY2(run.take(Role::Meter, c, p, QStringLiteral("Калибровать всё"), true, &why), qPrintable(why));
        QVERIFY2(assistant.take(Role::Meter, c, p, QStringLiteral("Калибровка канала 1"), false, &why), qPrintable(why));
        QCOMPARE(assistant.session(), run.session());
        QVERIFY(!secondRun.take(Role::Meter, c, p, QStringLiteral("Калибровка канала 2"), true, &why));
        QCOMPARE(why, QStringLiteral("Мультиметр занят окном «Калибровать всё»"));
        InstrumentConnection other = c;
        other.lineEnd = LineEnd::CrLf;
        QVERIFY(!identify.take(Role::Meter, other, p, QStringLiteral("Приборы стенда"), false, &why));
        QVERIFY2(why.startsWith(QStringLiteral("Мультиметр занят окном «Калибровать всё» с другими настройками")),
                 qPrintable(why));
        QVERIFY(!identify.take(Role::Source, c, genericSource(), QStringLiteral("Приборы стенда"), false, &why));
        QVERIFY2(why.contains(QStringLiteral("там мультиметр окна «Калибровать всё»")), qPrintable(why));
        QCOMPARE(holdersOf(c), (QStringList{QStringLiteral("Калибровать всё"), QStringLiteral("Калибровка канала 1")}));
        QCOMPARE(ask(*run.session(), ScpiRequest::query(QStringLiteral("*IDN?"))).answer, SimIdentity);
        // A run that ended but still switches its output off keeps no other run out.
        run.setExclusive(false);
        QVERIFY2(secondRun.take(Role::Meter, c, p, QStringLiteral("Калибровка канала 2"), true, &why), qPrintable(why));
        QCOMPARE(openSharedSessions(), 1);
    }
    QCOMPARE(openSharedSessions(), 0);
    QVERIFY(holdersOf(c).isEmpty());
    QCOMPARE(bench.tell(QStringLiteral("meter-clients?")), QStringLiteral("1"));
}

void TestScpiSession::portFreeWhenLetGo()
{
    // The last lease let go closes the line at once: the serial port is free
    // for another opener the moment release() returns, a read under way or not.
    Bench bench;
    QVERIFY2(bench.start(false), qPrintable(bench.sim.errorText()));
    QCOMPARE(bench.tell(QStringLiteral("meter-reading-ms 60000")), QStringLiteral("ok"));
    const InstrumentConnection c = meterConnection(Carrier::Serial, bench);
    QString why;
    for (int round = 0; round < 3; ++round) {
        InstrumentLease lease;
        QVERIFY2(lease.take(InstrumentLease::Role::Meter, c, genericMeter(), QStringLiteral("Калибровать всё"), true, &why),
                 qPrintable(why));
        QVERIFY(lease.session()->isOpening() || lease.session()->isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(lease.session()->isOpen(), 5000);
        lease.session()->send(ScpiRequest::number(QStringLiteral("READ?")));
        QTest::qWait(50);
        lease.release();
        QSerialPort port(c.portName);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        port.close();
    }
    // A port another program holds: said in Russian, naming the instrument.
    QSerialPort holder(c.portName);
    QVERIFY(holder.open(QIODevice::ReadWrite));
    ScpiSession meter;
    SessionOptions o;
    o.whose = QStringLiteral("мультиметра");
    QString error;
    QVERIFY(!openSession(meter, c, 2000, o, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось открыть порт мультиметра %1: ").arg(c.portName)), qPrintable(error));
    // The reason itself in Russian (the group's name aside).
    QString reason = error.mid(error.indexOf(c.portName) + c.portName.size());
    reason.remove(QStringLiteral("dialout"));
    QVERIFY2(!reason.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("занят другой программой")), qPrintable(error));
}

QTEST_MAIN(TestScpiSession)
#include "tst_scpi_session.moc"
