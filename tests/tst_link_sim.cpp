// The program's serial link against the running simulator: full transfers
// of every packet kind, and what the host sees of every injected fault.

#include <QtTest>

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "SimProcess.h"
#include "link/SerialPort.h"
#include "link/WireRecords.h"

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Purge, ready request, and the one answer byte; the count read is returned.
int askReady(std::uint8_t &answer)
{
    CommPurge();
    const std::uint8_t request = wire::ReadyRequest;
    CommWrite(&request, 1);
    answer = 0;
    return int(CommRead(&answer, 1));
}

QByteArray readBytes(int n)
{
    QByteArray b(n, '\0');
    b.resize(int(CommRead(b.data(), n)));
    return b;
}

// Reads until n bytes have come, however many reads that takes, or until
// the port is gone or timeoutMs have passed. What is checked with it is the
// transfer; a busy machine may hold the simulator past the 15 ms between
// bytes (or the 30 ms of a ready answer) that a single read allows.
QByteArray awaitBytes(int n, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    QByteArray b;
    while (b.size() < n && CommInit && t.elapsed() < timeoutMs)
        b += readBytes(n - int(b.size()));
    return b;
}

// Purge, ready request, and its answer, waited for as long as it takes.
QByteArray awaitReady()
{
    CommPurge();
    const std::uint8_t request = wire::ReadyRequest;
    CommWrite(&request, 1);
    return awaitBytes(1);
}

// Bytes waiting for the host: in Qt's buffer and in the driver's queue.
qint64 waiting()
{
    if (!CommInit)
        return -1;
    int queued = 0;
    ::ioctl(int(CommHandle->handle()), FIONREAD, &queued);
    return CommHandle->bytesAvailable() + queued;
}

QString logLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "(no log)";
    return QString::fromLatin1(f.readAll());
}

} // namespace

class TestLinkSim : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void transfer_data();
    void transfer();
    void noPacketNoReply();
    void hostReopensThePort();
    void pacedExchanges();
    void readyFaults_data();
    void readyFaults();
    void replyFaults_data();
    void replyFaults();
    void longReplyWaitsForThePurge();
    void garbageWaitsForThePurge();
    void dropAndReopen();
    void dropWithoutReopenEnds();
    void latencyTimerHandsOverInBursts();
    void deviceMode();
    void commandLine_data();
    void commandLine();

private:
    QTemporaryDir m_dir;
};

void TestLinkSim::initTestCase()
{
    QVERIFY(m_dir.isValid());
    SetLineParameters(CommConfig);
}

void TestLinkSim::cleanup()
{
    StopSystem();
}

void TestLinkSim::transfer_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("field");  // channel 1..16, or 0 for the inputs byte
    QTest::addColumn<int>("low");    // range of the field's value
    QTest::addColumn<int>("high");

    // 1 V on channel 1: the host shows code · 0.0003125 · 21, so 152 reads 0.998.
    QTest::newRow("voltage") << hex("10 C0 2A 68 00 00 00 00") << 1 << 152 << 153;
    // 0.5 mA: channel 13 shows -c mA.
    QTest::newRow("current") << hex("30 80 3E 03") << 13 << -1600 << -1600;
    QTest::newRow("pulse") << hex("20 C8 7F 4E 62 10 00") << 1 << 0 << 0;
    QTest::newRow("digital") << hex("50 00 05 00") << 0 << 0x05 << 0x05;
    // Channel 12 (about 1.5 V) on "±100 мВ" saturates.
    QTest::newRow("tuning") << hex("40 20 00") << 12 << 32765 << 32767;
}

void TestLinkSim::transfer()
{
    QFETCH(QByteArray, packet);
    QFETCH(int, field);
    QFETCH(int, low);
    QFETCH(int, high);

    const QString log = m_dir.filePath(QTest::currentDataTag() + QString(".log"));
    SimProcess sim;
    QVERIFY2(sim.start({"--log", log}), qPrintable(sim.errorText()));
    QVERIFY(StartSystem(sim.path()));

    QCOMPARE(awaitReady(), QByteArray("\xF0"));
    QCOMPARE(int(CommWrite(packet.constData(), packet.size())), int(packet.size()));
    const QByteArray reply = awaitBytes(33);
    QCOMPARE(reply.size(), 33);
    const TRcvPak r = TRcvPak::fromBytes(reinterpret_cast<const std::uint8_t *>(reply.constData()));
    const int value = field == 0 ? r.Rele : r.Data[field];
    QVERIFY2(value >= low && value <= high, qPrintable(QString::number(value)));

    QCOMPARE(logLines(log), QString::fromLatin1(packet.toHex(' ').toUpper() + '\n'));
    sim.stop();
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(sim.countLine(), QString("requests=1 ready=1 packets=1 replies=1 dropped=0 no-ready=0 wrong-ready=0 "
                                      "short=0 long=0 pause=0 garbage=0 drop=0"));
}

void TestLinkSim::noPacketNoReply()
{
    // The device answers only after a packet: a host that only reads (the
    // page without a packet) gets nothing, after the full read time-out.
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    QVERIFY(StartSystem(sim.path()));
    QElapsedTimer t;
    t.start();
    QCOMPARE(readBytes(33).size(), 0);
    QVERIFY2(t.elapsed() >= 480 && t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
}

void TestLinkSim::hostReopensThePort()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    const QByteArray packet = hex("50 00 03 00");
    for (int round = 0; round < 3; ++round) {
        QVERIFY(StartSystem(sim.path()));
        QCOMPARE(awaitReady(), QByteArray("\xF0"));
        CommWrite(packet.constData(), packet.size());
        const QByteArray reply = awaitBytes(33);
        QCOMPARE(reply.size(), 33);
        QCOMPARE(int(std::uint8_t(reply[32])), 0x03);
        StopSystem();
    }
    sim.stop();
    QCOMPARE(sim.count("replies"), 3);
    QCOMPARE(sim.count("dropped"), 0);
}

void TestLinkSim::pacedExchanges()
{
    // Every exchange takes at least the wire time of its 43 bytes plus the
    // two latencies: the simulator never sends faster than the line.
    SimProcess sim;
    QVERIFY2(sim.start({"--latency-ms", "1"}), qPrintable(sim.errorText()));
    QVERIFY(StartSystem(sim.path()));
    const double floorMs = 43 * 11 * 1000.0 / 38400 + 2;
    const QByteArray packet = hex("10 C0 2A 68 00 00 00 00");
    QElapsedTimer t;
    QList<double> times;
    for (int i = 0; i < 30; ++i) {
        t.start();
        const QByteArray answer = awaitReady();
        QVERIFY2(answer == QByteArray("\xF0"), qPrintable(QStringLiteral("exchange %1: answer \"%2\" after %3 ms, port %4")
                                                              .arg(i)
                                                              .arg(QString::fromLatin1(answer.toHex()))
                                                              .arg(t.elapsed())
                                                              .arg(CommInit ? "open" : "closed")));
        CommWrite(packet.constData(), packet.size());
        QCOMPARE(awaitBytes(33).size(), 33);
        const double ms = t.nsecsElapsed() / 1e6;
        times << ms;
        // However busy the machine, never sooner than the line allows.
        QVERIFY2(ms >= floorMs - 0.05, qPrintable(QString::number(ms)));
    }
    // And not slow in general: a busy machine delays some exchanges, not most.
    std::sort(times.begin(), times.end());
    qInfo("exchanges of 43 bytes: least %.2f ms (floor %.2f), median %.2f ms, most %.2f ms", times.first(), floorMs,
          times[times.size() / 2], times.last());
    QVERIFY2(times[times.size() / 2] < 250, qPrintable(QString::number(times[times.size() / 2])));
    sim.stop();
    QCOMPARE(sim.count("requests"), 30);
    QCOMPARE(sim.count("packets"), 30);
    QCOMPARE(sim.count("replies"), 30);
}

void TestLinkSim::readyFaults_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("key");

    QTest::newRow("no-ready") << QStringList{"--fault", "no-ready=1"} << 0 << 0 << "no-ready";
    QTest::newRow("wrong-ready echo") << QStringList{"--fault", "wrong-ready=1"} << 1 << 0x0F << "wrong-ready";
    QTest::newRow("wrong-ready 0x55") << QStringList{"--fault=wrong-ready=1", "--wrong-byte", "0x55"} << 1 << 0x55
                                      << "wrong-ready";
}

void TestLinkSim::readyFaults()
{
    QFETCH(QStringList, options);
    QFETCH(int, count);
    QFETCH(int, answer);
    QFETCH(QString, key);

    SimProcess sim;
    QVERIFY2(sim.start(options), qPrintable(sim.errorText()));
    QVERIFY(StartSystem(sim.path()));
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        std::uint8_t got = 0;
        QCOMPARE(askReady(got), count);
        QCOMPARE(int(got), answer);
        if (count == 0)  // a silent 1-byte read ends after 30 ms
            QVERIFY2(t.elapsed() >= 25 && t.elapsed() < 200, qPrintable(QString::number(t.elapsed())));
    }
    sim.stop();
    QCOMPARE(sim.count("requests"), 3);
    QCOMPARE(sim.count(key), 3);
    QCOMPARE(sim.count("ready"), 0);
    QCOMPARE(sim.count("replies"), 0);
}

void TestLinkSim::replyFaults_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("key");

    QTest::newRow("short default") << QStringList{"--fault", "short=1"} << 20 << "short";
    QTest::newRow("short 32") << QStringList{"--fault", "short=1", "--short-len", "32"} << 32 << "short";
    QTest::newRow("long") << QStringList{"--fault", "long=1"} << 33 << "long";
    QTest::newRow("pause") << QStringList{"--fault", "pause=1"} << 20 << "pause";
    QTest::newRow("pause at 5") << QStringList{"--fault", "pause=1", "--pause-at", "5", "--pause-ms", "60"} << 5 << "pause";
}

void TestLinkSim::replyFaults()
{
    QFETCH(QStringList, options);
    QFETCH(int, count);
    QFETCH(QString, key);

    SimProcess sim;
    QVERIFY2(sim.start(options), qPrintable(sim.errorText()));
    QVERIFY(StartSystem(sim.path()));
    const QByteArray packet = hex("40 00 00");
    QCOMPARE(awaitReady(), QByteArray("\xF0"));
    CommWrite(packet.constData(), packet.size());
    QElapsedTimer t;
    t.start();
    QCOMPARE(readBytes(33).size(), count);
    // It ends at the fault (15 ms after the last byte), not at its 510 ms
    // time-out; the bound allows for a busy machine.
    QVERIFY2(t.elapsed() < 400, qPrintable(QString::number(t.elapsed())));
    sim.stop();
    QCOMPARE(sim.count("replies"), 1);
    QCOMPARE(sim.count(key), 1);
}

void TestLinkSim::longReplyWaitsForThePurge()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--fault", "long=1", "--long-len", "40"}), qPrintable(sim.errorText()));
    QVERIFY(StartSystem(sim.path()));
    const QByteArray packet = hex("50 00 05 00");
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(awaitReady(), QByteArray("\xF0"));
        CommWrite(packet.constData(), packet.size());
        const QByteArray reply = readBytes(33);
        QCOMPARE(reply.size(), 33);
        QCOMPARE(int(std::uint8_t(reply[32])), 0x05);
        // The 7 extra bytes stay queued.
        QTRY_COMPARE_WITH_TIMEOUT(waiting(), qint64(7), 2000);
        if (round == 0)
            QCOMPARE(readBytes(7).size(), 7);
        else
            CommPurge();
        QCOMPARE(waiting(), qint64(0));
        QCOMPARE(readBytes(1).size(), 0);
    }
    sim.stop();
    QCOMPARE(sim.count("long"), 2);
}

void TestLinkSim::garbageWaitsForThePurge()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--fault", "garbage=1", "--garbage-len", "6"}), qPrintable(sim.errorText()));
    QVERIFY(StartSystem(sim.path()));
    const QByteArray packet = hex("40 00 00");
    QCOMPARE(awaitReady(), QByteArray("\xF0"));
    CommWrite(packet.constData(), packet.size());
    // The reply is whole, and ends before the unasked bytes come.
    QCOMPARE(readBytes(33).size(), 33);
    QCOMPARE(waiting(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(waiting(), qint64(6), 2000);
    CommPurge();
    QCOMPARE(readBytes(1).size(), 0);
    sim.stop();
    QCOMPARE(sim.count("garbage"), 1);
    QCOMPARE(sim.count("replies"), 1);
}

void TestLinkSim::dropAndReopen()
{
    const QString link = m_dir.filePath("drop-tty");
    SimProcess sim;
    QVERIFY2(sim.start({"--link", link, "--fault", "drop=1", "--reopen-after-ms", "300"}),
             qPrintable(sim.errorText()));
    for (int round = 0; round < 2; ++round) {
        QVERIFY(StartSystem(link));
        std::uint8_t answer = 0;
        QElapsedTimer t;
        t.start();
        QCOMPARE(askReady(answer), 0);
        // The port is seen gone at once; the bound only allows for a busy machine.
        QVERIFY2(t.elapsed() < 200, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!CommInit);
        t.start();
        QCOMPARE(readBytes(33).size(), 0);
        QVERIFY2(t.elapsed() < 100, qPrintable(QString::number(t.elapsed())));  // not the 510 ms time-out
        // Gone like an unplugged adapter, until it comes back.
        QVERIFY(!QFileInfo::exists(link));
        QVERIFY(!StartSystem(link));
        QVERIFY(!sim.nextLine(5000).isEmpty());
        QVERIFY(QFileInfo::exists(link));
    }
    QVERIFY(StartSystem(link));
    StopSystem();
    sim.stop();
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(sim.count("drop"), 2);
    QCOMPARE(sim.count("requests"), 2);
    QVERIFY(!QFileInfo::exists(link));  // removed at exit
}

void TestLinkSim::dropWithoutReopenEnds()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--fault", "drop=1"}), qPrintable(sim.errorText()));
    QVERIFY(StartSystem(sim.path()));
    std::uint8_t answer = 0;
    QCOMPARE(askReady(answer), 0);
    QVERIFY(!CommInit);
    QVERIFY(sim.waitForExit(5000));
    QVERIFY(sim.exitedNormally());
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(sim.count("drop"), 1);
}

// --burst-ms plays a USB adapter's latency timer: what the device sends
// reaches the host only at the timer's ticks, every 16 ms from the start.
void TestLinkSim::latencyTimerHandsOverInBursts()
{
    const QString events = m_dir.filePath("burst-events.log");
    SimProcess sim;
    QVERIFY2(sim.start({"--burst-ms", "16", "--events", events}), qPrintable(sim.errorText()));
    QVERIFY(StartSystem(sim.path()));
    const QByteArray packet = hex("10 C0 2A 68 00 00 00 00");
    for (int i = 0; i < 5; ++i) {
        std::uint8_t answer = 0;
        // The answer waits for a tick too: up to 16 ms of the read's 30, so
        // on a busy machine it may come just after the read gave up.
        int got = askReady(answer);
        if (got == 0) {
            const QByteArray late = readBytes(1);
            got = int(late.size());
            answer = got ? std::uint8_t(late[0]) : 0;
        }
        QCOMPARE(got, 1);
        QCOMPARE(int(answer), 0xF0);
        CommWrite(packet.constData(), packet.size());
        QByteArray reply = readBytes(33);
        if (reply.size() < 33)   // cut at a tick: the rest comes with the next one
            reply += readBytes(33 - int(reply.size()));
        QCOMPARE(reply.size(), 33);
    }
    sim.stop();
    QCOMPARE(sim.count("replies"), 5);

    int requests = 0;
    int burstBytes = 0;
    QStringList packets;
    QList<double> lateness;   // after the tick, ms
    for (const SimProcess::Event &e : SimProcess::readEvents(events)) {
        if (e.kind == QLatin1String("request")) {
            ++requests;
        } else if (e.kind == QLatin1String("packet")) {
            packets << e.rest;
        } else if (e.kind != QLatin1String("late")) {   // a busy machine's note, no bytes of its own
            QCOMPARE(e.kind, QStringLiteral("burst"));
            burstBytes += e.rest.toInt();
            lateness << std::fmod(e.ms, 16.0);
        }
    }
    // At the ticks of the timer: a busy machine may wake the simulator late
    // now and then, not most of the time (released at random moments, half
    // of the bursts would come 8 ms or more after a tick).
    std::sort(lateness.begin(), lateness.end());
    QVERIFY(!lateness.isEmpty());
    QVERIFY2(lateness[lateness.size() / 2] < 3.0, qPrintable(QString::number(lateness[lateness.size() / 2])));
    QCOMPARE(requests, 5);
    QCOMPARE(packets, QStringList(5, QStringLiteral("10 C0 2A 68 00 00 00 00")));
    QCOMPARE(burstBytes, 5 * (1 + 33));
}

// Reads up to n bytes from fd, giving up after ms without a byte.
QByteArray readFd(int fd, int n, int ms)
{
    QByteArray b;
    while (b.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            break;
        char c[64];
        const ssize_t got = ::read(fd, c, size_t(std::min<int>(n - int(b.size()), int(sizeof c))));
        if (got <= 0)
            break;
        b.append(c, int(got));
    }
    return b;
}

void TestLinkSim::deviceMode()
{
    // A pseudo-terminal's slave stands for the serial device; this test
    // is the host on its master side.
    int master = -1, slave = -1;
    char name[256] = {};
    QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Not inherited by the simulator: a master it held would keep the line up.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    SimProcess sim;
    QVERIFY2(sim.start({"--device", name}), qPrintable(sim.errorText()));
    QCOMPARE(sim.path(), QString::fromLocal8Bit(name));

    const QByteArray packet = hex("50 00 05 00");
    QCOMPARE(::write(master, "\x0F", 1), ssize_t(1));
    QCOMPARE(readFd(master, 1, 500).toHex(), QByteArray("f0"));
    QCOMPARE(::write(master, packet.constData(), size_t(packet.size())), ssize_t(packet.size()));
    const QByteArray reply = readFd(master, 40, 200);
    QCOMPARE(reply.size(), 33);
    QCOMPARE(int(std::uint8_t(reply[32])), 0x05);

    // The device goes away: the simulator says so and keeps waiting for it.
    // The slave stays open here until the end, so that the terminal's number
    // is not handed to somebody else while the simulator tries to reopen it.
    ::close(master);
    QVERIFY2(sim.waitForError(QString("lost ") + name, 5000), qPrintable(sim.errorText()));
    QVERIFY(sim.isRunning());
    sim.stop();
    ::close(slave);
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(sim.count("replies"), 1);
}

void TestLinkSim::commandLine_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "unknown option '--bogus'";
    QTest::newRow("unknown fault") << QStringList{"--fault", "late=1"} << 2 << "bad value 'late=1' for --fault";
    QTest::newRow("rate over 1") << QStringList{"--fault", "short=1.5"} << 2 << "bad value";
    QTest::newRow("short of 33") << QStringList{"--short-len", "33"} << 2 << "bad value '33' for --short-len";
    // One draw per exchange picks at most one kind: the rates cannot add up past 1.
    QTest::newRow("exclusive rates over 1")
        << QStringList{"--fault", "short=0.5", "--fault-exclusive", "--fault", "long=0.5000001"} << 2
        << "--fault-exclusive: the fault rates add up to more than 1";
    QTest::newRow("missing value") << QStringList{"--latency-ms"} << 2 << "needs a value";
    QTest::newRow("negative latency timer") << QStringList{"--burst-ms", "-1"} << 2
                                            << "bad value '-1' for --burst-ms";
    QTest::newRow("no such device") << QStringList{"--device", "/nonexistent/ttyZ"} << 1
                                    << "cannot open /nonexistent/ttyZ";
    QTest::newRow("not a serial device") << QStringList{"--device", "/dev/null"} << 1 << "not a serial device";
}

void TestLinkSim::commandLine()
{
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QString, message);

    SimProcess sim;
    QVERIFY(!sim.start(options));
    QVERIFY(sim.waitForExit(5000));
    QCOMPARE(sim.exitCode(), status);
    QVERIFY2(sim.errorText().contains(message), qPrintable(sim.errorText()));
    if (status == 2)
        QVERIFY(sim.errorText().contains("Usage: zlt-sim"));
}

QTEST_GUILESS_MAIN(TestLinkSim)
#include "tst_link_sim.moc"
