// The serial link over real pseudo-terminals: the port under test opens the
// slave, a peer thread plays the device on the master side.

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

#include "PtyPeer.h"
#include "link/ExchangeTrace.h"
#include "link/SerialPort.h"

using namespace std::chrono_literals;
using Step = PtyPeer::Step;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

QByteArray byteRange(int first, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(first + i));
    return bytes;
}

struct TimedRead {
    QByteArray bytes;
    double ms = 0;
};

TimedRead timedRead(std::int64_t n)
{
    QByteArray buffer(int(n), '\0');
    const auto start = Clock::now();
    const std::int64_t got = CommRead(buffer.data(), n);
    TimedRead result;
    result.ms = msSince(start);
    result.bytes = buffer.left(int(got));
    return result;
}

} // namespace

class TstSerialPort : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portDevicePath_data();
    void portDevicePath();
    void testsNeverReachTheMachinesPorts();

    void startFailsWithoutDevice_data();
    void startFailsWithoutDevice();
    void lineSettingsApplied();
    void refusedSettingsReleasePort_data();
    void refusedSettingsReleasePort();
    void startWhileOpenKeepsOldPort();
    void reopenAfterStop();
    void portHeldElsewhereFails();
    void failedNameOpensOnceItExists();
    void transfersWithoutPortReturnAtOnce();
    void lowLatencyIsAskedOnEveryOpen();
    void lowLatencyReadsBackOnASerialDevice();
    void lowLatencyFlagIsSetAlone_data();
    void lowLatencyFlagIsSetAlone();

    void silentReadTimesOut_data();
    void silentReadTimesOut();
    void readStopsAtGapAfterLastByte_data();
    void readStopsAtGapAfterLastByte();
    void gapRestartsWithEveryByte();
    void totalTimeOutCutsLateReply();
    void readTakesExactlyN();
    void bytesPassUnchanged();
    void writeDelivers_data();
    void writeDelivers();
    void purgeDropsEarlierBytes();
    void purgeTracesEveryByteItDrops_data();
    void purgeTracesEveryByteItDrops();

    void portGoneDuringRead();
    void portGoneBetweenTransfers_data();
    void portGoneBetweenTransfers();
};

void TstSerialPort::init()
{
    SetLineParameters(CommConfig);
    StopSystem();
}

void TstSerialPort::cleanup()
{
    StopSystem();
    QVERIFY(!CommInit);
    QVERIFY(!CommHandle);
}

void TstSerialPort::portDevicePath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
#if defined(Q_OS_LINUX)
    QTest::newRow("COM1") << "COM1" << "/dev/ttyS0";
    QTest::newRow("COM2") << "COM2" << "/dev/ttyS1";
    QTest::newRow("COM10") << "COM10" << "/dev/ttyS9";
    QTest::newRow("com3 typed lower case") << "com3" << "/dev/ttyS2";
    QTest::newRow("COM0 is no COM port") << "COM0" << "/dev/COM0";
    QTest::newRow("path as given") << "/dev/pts/7" << "/dev/pts/7";
    QTest::newRow("device name") << "ttyUSB0" << "/dev/ttyUSB0";
#elif defined(Q_OS_WIN)
    QTest::newRow("COM1") << "COM1" << "COM1";
#else
    QSKIP("no port naming rule for this system");
#endif
}

void TstSerialPort::portDevicePath()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    // The program's own folder; every test otherwise has a folder of its own.
    const QString testFolder = SetDeviceFolder(QStringLiteral("/dev/"));
    const auto restore = qScopeGuard([&testFolder] { SetDeviceFolder(testFolder); });
    QCOMPARE(PortDevicePath(name), path);
    QCOMPARE(PortDevicePath(name).startsWith(QDir::homePath()), false);
}

void TstSerialPort::testsNeverReachTheMachinesPorts()
{
    // COM1 of a test is no device of the machine, whatever /dev holds.
    const QString com1 = PortDevicePath(QStringLiteral("COM1"));
    QCOMPARE(com1, QDir::homePath() + QStringLiteral("/test-ports/ttyS0"));
    QVERIFY(!QFileInfo::exists(com1));
    QCOMPARE(PortDevicePath(QStringLiteral("ttyUSB0")), QDir::homePath() + QStringLiteral("/test-ports/ttyUSB0"));
    QCOMPARE(PortDevicePath(QStringLiteral("/dev/pts/7")), QStringLiteral("/dev/pts/7"));   // a path as given
}

void TstSerialPort::startFailsWithoutDevice_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("no such path") << "/dev/zlt-no-such-port";
    QTest::newRow("no such device") << "zlt-no-such-port";
    QTest::newRow("no such COM port") << "COM4096";
    QTest::newRow("not a serial device") << "/dev/null";
}

void TstSerialPort::startFailsWithoutDevice()
{
    QFETCH(QString, name);
    QVERIFY(!StartSystem(name));
    QVERIFY(!CommInit);
    QVERIFY(!CommHandle);
}

void TstSerialPort::lineSettingsApplied()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    // Start from settings that differ in every field that must be set.
    termios before{};
    QCOMPARE(::tcgetattr(peer.slaveFd(), &before), 0);
    before.c_cflag &= ~(CSIZE | CSTOPB);
    before.c_cflag |= CS7 | PARENB | PARODD | CRTSCTS;
    before.c_iflag |= IXON | IXOFF;
    ::cfsetispeed(&before, B9600);
    ::cfsetospeed(&before, B9600);
    QCOMPARE(::tcsetattr(peer.slaveFd(), TCSANOW, &before), 0);

    QVERIFY(StartSystem(peer.slavePath()));
    QVERIFY(CommInit);
    QVERIFY(CommHandle);

    termios t{};
    QCOMPARE(::tcgetattr(peer.slaveFd(), &t), 0);
    QCOMPARE(::cfgetispeed(&t), speed_t(B38400));
    QCOMPARE(::cfgetospeed(&t), speed_t(B38400));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(t.c_cflag & CSTOPB, tcflag_t(CSTOPB));
    QCOMPARE(t.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(0));
    QCOMPARE(t.c_lflag & (ICANON | ECHO), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));

    QCOMPARE(CommHandle->baudRate(), 38400);
    QCOMPARE(CommHandle->dataBits(), QSerialPort::Data8);
    QCOMPARE(CommHandle->parity(), QSerialPort::NoParity);
    QCOMPARE(CommHandle->stopBits(), QSerialPort::TwoStop);
    QCOMPARE(CommHandle->flowControl(), QSerialPort::NoFlowControl);
    QCOMPARE(CommHandle->readBufferSize(), qint64(CommQueueSize));
    // The modem-line failure of the pty was taken as harmless, not kept.
    QCOMPARE(CommHandle->error(), QSerialPort::NoError);
}

void TstSerialPort::refusedSettingsReleasePort_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("value");
    QTest::newRow("baud rate 0") << 0 << 0;
    QTest::newRow("9 data bits") << 1 << 9;
    QTest::newRow("parity code 5") << 2 << 5;
    QTest::newRow("stop bits code 3") << 3 << 3;
}

// A port that opened but refused its settings must be let go, or the lock
// would keep the operator from opening it again.
void TstSerialPort::refusedSettingsReleasePort()
{
    QFETCH(int, field);
    QFETCH(int, value);
    PtyPeer peer;
    QVERIFY(peer.isValid());

    switch (field) {
    case 0: CommConfig.BaudRate = std::uint32_t(value); break;
    case 1: CommConfig.ByteSize = std::uint8_t(value); break;
    case 2: CommConfig.Parity = std::uint8_t(value); break;
    case 3: CommConfig.StopBits = std::uint8_t(value); break;
    }
    QVERIFY(!StartSystem(peer.slavePath()));
    QVERIFY(!CommInit);
    QVERIFY(!CommHandle);

    SetLineParameters(CommConfig);
    QVERIFY(StartSystem(peer.slavePath()));
    QCOMPARE(CommWrite("\x0F", 1), 1);
    QVERIFY(peer.waitReceived(1, 1s));
}

void TstSerialPort::startWhileOpenKeepsOldPort()
{
    PtyPeer first;
    PtyPeer second;
    QVERIFY(first.isValid() && second.isValid());

    QVERIFY(StartSystem(first.slavePath()));
    QSerialPort *const handle = CommHandle;
    QVERIFY(StartSystem(second.slavePath()));
    QCOMPARE(CommHandle, handle);
    QVERIFY(CommInit);

    QCOMPARE(CommWrite("A", 1), 1);
    QVERIFY(first.waitReceived(1, 1s));
    QCOMPARE(first.received(), QByteArray("A"));

    StopSystem();
    QVERIFY(StartSystem(second.slavePath()));
    QCOMPARE(CommWrite("B", 1), 1);
    QVERIFY(second.waitReceived(1, 1s));
    QCOMPARE(second.received(), QByteArray("B"));
    QCOMPARE(first.received(), QByteArray("A"));
}

void TstSerialPort::reopenAfterStop()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QVERIFY(StartSystem(peer.slavePath()));
    StopSystem();
    QVERIFY(!CommInit);
    QVERIFY(!CommHandle);
    StopSystem();   // closed already: nothing to do
    QVERIFY(!CommInit);
    QCOMPARE(LostPortName(), QString());   // closed, not lost

    QVERIFY(StartSystem(peer.slavePath()));
    QVERIFY(CommInit);
    peer.play({Step::send("xy")});
    const TimedRead read = timedRead(2);
    QCOMPARE(read.bytes, QByteArray("xy"));
}

void TstSerialPort::portHeldElsewhereFails()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    {
        QSerialPort other;
        other.setPortName(peer.slavePath());
        QVERIFY(other.open(QIODevice::ReadWrite));
        QVERIFY(!StartSystem(peer.slavePath()));
        QVERIFY(!CommInit);
        QVERIFY(!CommHandle);
    }
    QVERIFY(StartSystem(peer.slavePath()));

    QSerialPort other;
    other.setPortName(peer.slavePath());
    QVERIFY(!other.open(QIODevice::ReadWrite));
    QVERIFY(CommInit);
}

void TstSerialPort::failedNameOpensOnceItExists()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("zlt-port"));

    QVERIFY(!StartSystem(link));
    QVERIFY(!CommInit);
    QVERIFY(QFile::link(peer.slavePath(), link));
    QVERIFY(StartSystem(link));
    QCOMPARE(CommWrite("\x0F", 1), 1);
    QVERIFY(peer.waitReceived(1, 1s));
    QCOMPARE(peer.received(), QByteArray("\x0F"));
}

void TstSerialPort::transfersWithoutPortReturnAtOnce()
{
    StopSystem();
    StopSystem();
    QVERIFY(!CommInit);
    CommPurge();
    QCOMPARE(CommWrite("\x0F", 1), 0);
    const TimedRead read = timedRead(33);
    QCOMPARE(read.bytes.size(), 0);
    QVERIFY2(read.ms < 10, qPrintable(QString::number(read.ms)));
}

// Every open asks for low-latency mode; a pseudo-terminal refuses it (it
// knows no serial flags) and the port works all the same.
void TstSerialPort::lowLatencyIsAskedOnEveryOpen()
{
    QList<PortOpenReport> reports;
    const PortOpenObserver old = SetPortOpenObserver([&](const PortOpenReport &r) {
        reports.append(r);
        // Told once the port is in place: the request went to this handle.
        if (r.opened)
            QVERIFY(CommInit && CommHandle);
    });
    PtyPeer peer;
    QVERIFY(peer.isValid());
    for (int open = 0; open < 2; ++open) {
        QVERIFY(StartSystem(peer.slavePath()));
        StopSystem();
    }
    QVERIFY(!StartSystem(QStringLiteral("/dev/zlt-no-such-port")));
    QVERIFY(StartSystem(peer.slavePath()));
    QVERIFY(StartSystem(peer.slavePath()));   // open already: no new attempt
    SetPortOpenObserver(old);

    QCOMPARE(reports.size(), 4);
    for (int i : {0, 1, 3}) {
        QCOMPARE(reports[i].device, peer.slavePath());
        QVERIFY(reports[i].opened);
#ifdef Q_OS_LINUX
        QCOMPARE(reports[i].lowLatency, LowLatency::Refused);
        QCOMPARE(reports[i].lowLatencyErrno, ENOTTY);
#else
        QCOMPARE(reports[i].lowLatency, LowLatency::NotAsked);
#endif
    }
    QCOMPARE(reports[2].device, QStringLiteral("/dev/zlt-no-such-port"));
    QVERIFY(!reports[2].opened);
    QCOMPARE(reports[2].lowLatency, LowLatency::NotAsked);

    // The refusal left nothing behind: the line works as before.
    QCOMPARE(CommHandle->error(), QSerialPort::NoError);
    peer.play({Step::send("ok")});
    QCOMPARE(timedRead(2).bytes, QByteArray("ok"));
}

// On a real serial device (a USB adapter) the flag can be read back. Such a
// device is named by ZLT_TEST_SERIAL_DEVICE; the test clears the flag first
// and puts the device's flags back at the end.
void TstSerialPort::lowLatencyReadsBackOnASerialDevice()
{
#ifdef Q_OS_LINUX
    const QByteArray device = qgetenv("ZLT_TEST_SERIAL_DEVICE");
    if (device.isEmpty())
        QSKIP("no serial device named in ZLT_TEST_SERIAL_DEVICE");
    const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY2(fd >= 0, qPrintable(QString::fromLocal8Bit(device) + ": " + QString::fromLocal8Bit(strerror(errno))));
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    serial_struct original{};
    QVERIFY2(::ioctl(fd, TIOCGSERIAL, &original) == 0, "the device knows no serial flags");
    serial_struct cleared = original;
    cleared.flags &= ~ASYNC_LOW_LATENCY;
    QCOMPARE(::ioctl(fd, TIOCSSERIAL, &cleared), 0);
    const auto restore = qScopeGuard([fd, original] {
        serial_struct s = original;
        ::ioctl(fd, TIOCSSERIAL, &s);
    });

    PortOpenReport report;
    const PortOpenObserver old = SetPortOpenObserver([&](const PortOpenReport &r) { report = r; });
    const bool opened = StartSystem(QString::fromLocal8Bit(device));
    SetPortOpenObserver(old);
    QVERIFY(opened);
    serial_struct now{};
    QCOMPARE(::ioctl(int(CommHandle->handle()), TIOCGSERIAL, &now), 0);
    QVERIFY(now.flags & ASYNC_LOW_LATENCY);
    QCOMPARE(report.lowLatency, LowLatency::Granted);
    StopSystem();
#else
    QSKIP("the low-latency request exists on Linux only");
#endif
}

void TstSerialPort::lowLatencyFlagIsSetAlone_data()
{
    QTest::addColumn<int>("flags");       // the driver's flags before
    QTest::addColumn<bool>("keeps");      // the driver keeps the bit it is given
    QTest::addColumn<int>("failAt");      // the call the driver refuses (1-based), 0: none
    QTest::addColumn<int>("result");      // LowLatency
    QTest::addColumn<int>("error");
    QTest::addColumn<QList<int>>("writes");   // flags written, in order
    QTest::addColumn<int>("after");       // the driver's flags after

    constexpr int other = 0x0040 | 0x10000000;   // bits that are not ours to touch
    constexpr int ll = LowLatencyFlag;
    const int granted = int(LowLatency::Granted);
    const int refused = int(LowLatency::Refused);
    QTest::newRow("set, the rest kept") << other << true << 0 << granted << 0 << QList<int>{other | ll} << (other | ll);
    QTest::newRow("set already: nothing written") << (other | ll) << true << 0 << granted << 0 << QList<int>{}
                                                  << (other | ll);
    QTest::newRow("taken, bit dropped") << other << false << 0 << refused << 0 << QList<int>{other | ll} << other;
    // A pseudo-terminal knows no serial flags.
    QTest::newRow("flags refused") << other << true << 1 << refused << ENOTTY << QList<int>{} << other;
    QTest::newRow("setting refused") << other << true << 2 << refused << EPERM << QList<int>{} << other;
    QTest::newRow("read-back refused") << other << true << 3 << refused << EIO << QList<int>{other | ll}
                                       << (other | ll);
}

// The request through a driver that accepts it (a pseudo-terminal refuses
// it whatever the program does): the bit is set, alone, and read back.
void TstSerialPort::lowLatencyFlagIsSetAlone()
{
    QFETCH(int, flags);
    QFETCH(bool, keeps);
    QFETCH(int, failAt);
    QFETCH(int, result);
    QFETCH(int, error);
    QFETCH(QList<int>, writes);
    QFETCH(int, after);

    int driver = flags;
    int calls = 0;
    QList<int> written;
    const SerialFlagsAccess access{
        [&](int &out) {
            if (++calls == failAt)
                return calls == 1 ? ENOTTY : EIO;
            out = driver;
            return 0;
        },
        [&](int in) {
            if (++calls == failAt)
                return EPERM;
            written << in;
            driver = keeps ? in : (in & ~LowLatencyFlag);
            return 0;
        }};
    int errorSeen = -1;
    const LowLatency got = SetLowLatencyFlag(access, errorSeen);
    QCOMPARE(int(got), result);
    QCOMPARE(errorSeen, error);
    QCOMPARE(written, writes);
    QCOMPARE(driver, after);
}

void TstSerialPort::silentReadTimesOut_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("minMs");
    QTest::addColumn<double>("maxMs");
    // Due: 15 + 15 * count ms.
    QTest::newRow("1 byte, 30 ms") << 1 << 25.0 << 80.0;
    QTest::newRow("8 bytes, 135 ms") << 8 << 125.0 << 200.0;
    QTest::newRow("33 bytes, 510 ms") << 33 << 490.0 << 650.0;
}

void TstSerialPort::silentReadTimesOut()
{
    QFETCH(int, count);
    QFETCH(double, minMs);
    QFETCH(double, maxMs);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QVERIFY(StartSystem(peer.slavePath()));

    const TimedRead read = timedRead(count);
    qInfo("silent read of %d: %.1f ms", count, read.ms);
    QCOMPARE(read.bytes.size(), 0);
    QVERIFY2(read.ms >= minMs && read.ms <= maxMs, qPrintable(QString::number(read.ms)));
    QVERIFY(CommInit);
}

void TstSerialPort::readStopsAtGapAfterLastByte_data()
{
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("expected");   // bytes the read returns
    QTest::newRow("pause of 100 ms") << 100 << 20;
    // The limit itself: a little over 15 ms ends the read, a little under
    // does not (a limit of 10 or 20 ms fails one of the two).
    QTest::newRow("pause of 18 ms, just over") << 18 << 20;
    QTest::newRow("pause of 12 ms, just under") << 12 << 33;
}

void TstSerialPort::readStopsAtGapAfterLastByte()
{
    QFETCH(int, pauseMs);
    QFETCH(int, expected);
    const QByteArray reply = byteRange(0x40, 20);
    const QByteArray rest = byteRange(0x60, 13);
    // The pause is what the peer thread made of it; on a busy machine it can
    // come out longer than asked, and the reader can wake late. Such a run
    // says nothing about the limit and is played again; a wrong limit fails
    // every run.
    for (int attempt = 1;; ++attempt) {
        PtyPeer peer;
        QVERIFY(peer.isValid());
        QVERIFY(StartSystem(peer.slavePath()));
        // Each part in one write, so that only the pause is timed.
        peer.play({Step::send(reply), Step::pause(std::chrono::milliseconds(pauseMs)), Step::send(rest)});
        const TimedRead read = timedRead(33);
        QVERIFY(peer.waitPlayed(1s));
        const auto done = peer.stepsDone();
        QCOMPARE(int(done.size()), 3);
        const double pause = msSince(done[0], done[2]);
        qInfo("pause of %.2f ms (asked %d): read %d bytes in %.1f ms", pause, pauseMs, int(read.bytes.size()),
              read.ms);
        StopSystem();
        if ((std::abs(pause - pauseMs) > 1.5 || read.bytes.size() != expected) && attempt < 5)
            continue;
        QVERIFY2(std::abs(pause - pauseMs) <= 1.5, "the machine is too busy to pace the bytes");
        QCOMPARE(read.bytes, (reply + rest).left(expected));
        // The read ends 15 ms after the last byte it got.
        if (expected == 20)
            QVERIFY2(read.ms >= 15 && read.ms < 150, qPrintable(QString::number(read.ms)));
        break;
    }
}

// The 15 ms limit runs between bytes, not from the first one.
void TstSerialPort::gapRestartsWithEveryByte()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QVERIFY(StartSystem(peer.slavePath()));

    const QByteArray reply = byteRange(0x30, 10);
    peer.play({Step::send(reply, 3ms)});
    const TimedRead read = timedRead(33);
    qInfo("10 bytes 3 ms apart: %.1f ms", read.ms);
    QCOMPARE(read.bytes, reply);
    QVERIFY2(read.ms >= 27 + 15 && read.ms < 300, qPrintable(QString::number(read.ms)));
}

// The total limit counts from the call, also while bytes are still coming.
void TstSerialPort::totalTimeOutCutsLateReply()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QVERIFY(StartSystem(peer.slavePath()));

    const QByteArray reply = byteRange(0x01, 60);
    peer.play({Step::pause(440ms), Step::send(reply, 4ms)});
    const TimedRead read = timedRead(33);
    qInfo("late reply cut after %.1f ms with %d bytes", read.ms, int(read.bytes.size()));
    QVERIFY2(read.ms >= 490 && read.ms <= 650, qPrintable(QString::number(read.ms)));
    QVERIFY(read.bytes.size() > 0);
    QVERIFY(read.bytes.size() < 33);
    QCOMPARE(read.bytes, reply.left(read.bytes.size()));
}

void TstSerialPort::readTakesExactlyN()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QVERIFY(StartSystem(peer.slavePath()));

    const QByteArray waiting = byteRange(0x00, 40);
    peer.play({Step::send(waiting)});
    QVERIFY(peer.waitSlaveQueued(40, 1s));

    const TimedRead first = timedRead(33);
    QCOMPARE(first.bytes, waiting.left(33));
    QVERIFY2(first.ms < 50, qPrintable(QString::number(first.ms)));
    const TimedRead rest = timedRead(33);
    qInfo("33 of 40 waiting: %.1f ms; the other 7: %.1f ms", first.ms, rest.ms);
    QCOMPARE(rest.bytes, waiting.mid(33));
    QVERIFY2(rest.ms >= 10 && rest.ms < 100, qPrintable(QString::number(rest.ms)));

    // Leftovers of a long reply stay queued until the next purge.
    peer.play({Step::send(byteRange(0x50, 40))});
    QVERIFY(peer.waitSlaveQueued(40, 1s));
    QCOMPARE(timedRead(33).bytes, byteRange(0x50, 33));
    CommPurge();
    QCOMPARE(timedRead(33).bytes.size(), 0);
}

// Raw 8-bit line: nothing translated, swallowed or echoed in either direction.
void TstSerialPort::bytesPassUnchanged()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QVERIFY(StartSystem(peer.slavePath()));

    const QByteArray all = byteRange(0, 256);
    peer.play({Step::send(all)});
    const TimedRead read = timedRead(256);
    QCOMPARE(read.bytes, all);
    QVERIFY2(!peer.waitReceived(1, 50ms), "the port echoed what it received");
}

void TstSerialPort::writeDelivers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ready request") << QByteArray("\x0F", 1);
    QTest::newRow("control bytes")
        << QByteArray("\x00\x0A\x0D\x11\x13\x7F\x80\xFF", 8);
    QTest::newRow("every byte value") << byteRange(0, 256);
}

void TstSerialPort::writeDelivers()
{
    QFETCH(QByteArray, bytes);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QVERIFY(StartSystem(peer.slavePath()));

    QCOMPARE(CommWrite(bytes.constData(), bytes.size()), std::int64_t(bytes.size()));
    QVERIFY(peer.waitReceived(bytes.size(), 1s));
    QCOMPARE(peer.received(), bytes);
}

void TstSerialPort::purgeDropsEarlierBytes()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QVERIFY(StartSystem(peer.slavePath()));

    // Some bytes end up in the port's own buffer, some still in the driver.
    peer.play({Step::send("ABCDEFGHIJ")});
    QVERIFY(peer.waitSlaveQueued(10, 1s));
    QCOMPARE(timedRead(2).bytes, QByteArray("AB"));
    peer.play({Step::send("KLMNOP")});
    QVERIFY(peer.waitSlaveQueued(6, 1s));

    CommPurge();
    QCOMPARE(peer.slaveQueued(), 0);
    peer.play({Step::send("Z")});
    QCOMPARE(timedRead(33).bytes, QByteArray("Z"));
}

void TstSerialPort::purgeTracesEveryByteItDrops_data()
{
    QTest::addColumn<QByteArray>("taken");     // in the port's own buffer at the purge
    QTest::addColumn<QByteArray>("queued");    // still in the driver's queue at the purge
    QTest::newRow("nothing") << QByteArray() << QByteArray();
    QTest::newRow("in the port's buffer only") << byteRange(0x41, 7) << QByteArray();
    // The window thread came late: nothing was taken in yet.
    QTest::newRow("in the driver's queue only") << QByteArray() << byteRange(0x61, 7);
    QTest::newRow("in both") << byteRange(0x41, 5) << byteRange(0x61, 2);
    // More than the port takes in one pass (its buffer holds 1024).
    QTest::newRow("3000 bytes in the driver's queue") << byteRange(0x10, 40) << QByteArray(3000, '\x5A');
}

// The purge line of the exchange trace shows every byte the purge throws
// away, wherever it waited, in the order it came.
void TstSerialPort::purgeTracesEveryByteItDrops()
{
    QFETCH(QByteArray, taken);
    QFETCH(QByteArray, queued);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QVERIFY(StartSystem(peer.slavePath()));
    const QString file = dir.filePath(QStringLiteral("trace.txt"));
    QString why;
    QVERIFY2(trace::start(file, &why), qPrintable(why));
    const auto stopTrace = qScopeGuard([] { trace::stop(); });

    // One byte more than taken, read: the port takes in all that waits.
    const QByteArray first = QByteArray("\x01") + taken;
    peer.play({Step::send(first)});
    QVERIFY(peer.waitSlaveQueued(int(first.size()), 1s));
    QCOMPARE(timedRead(1).bytes, QByteArray("\x01"));
    QCOMPARE(CommHandle->bytesAvailable(), qint64(taken.size()));
    QCOMPARE(peer.slaveQueued(), 0);
    if (!queued.isEmpty()) {
        peer.play({Step::send(queued)});
        QVERIFY(peer.waitSlaveQueued(int(queued.size()), 2s));
    }
    QCOMPARE(CommHandle->bytesAvailable(), qint64(taken.size()));

    CommPurge();
    QCOMPARE(peer.slaveQueued(), 0);
    QCOMPARE(CommHandle->bytesAvailable(), qint64(0));
    trace::stop();

    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray purgeLine;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QByteArray event = line.simplified().mid(line.simplified().indexOf(' ') + 1);
        if (event.startsWith("purge"))
            purgeLine = event;
    }
    const QByteArray dropped = taken + queued;
    const QByteArray expected = dropped.isEmpty() ? QByteArray("purge") : "purge " + dropped.toHex(' ').toUpper();
    QCOMPARE(purgeLine, expected);

    // Nothing of it is left for the next read.
    peer.play({Step::send("Z")});
    QCOMPARE(timedRead(33).bytes, QByteArray("Z"));
}

void TstSerialPort::portGoneDuringRead()
{
    {
        PtyPeer peer;
        QVERIFY(peer.isValid());
        QVERIFY(StartSystem(peer.slavePath()));

        peer.play({Step::pause(100ms), Step::closeMaster()});
        const TimedRead read = timedRead(33);
        const auto end = Clock::now();
        QVERIFY(peer.waitPlayed(1s));
        const double afterClose = msSince(peer.lastStepDone(), end);
        qInfo("read ended %.1f ms after the other end went away (%.1f ms in all)", afterClose,
              read.ms);
        QCOMPARE(read.bytes.size(), 0);
        QVERIFY2(afterClose < 100, qPrintable(QString::number(afterClose)));
        QVERIFY(!CommInit);
        QVERIFY(!CommHandle);

        const TimedRead again = timedRead(33);
        QCOMPARE(again.bytes.size(), 0);
        QVERIFY2(again.ms < 10, qPrintable(QString::number(again.ms)));
        QCOMPARE(CommWrite("\x0F", 1), 0);
        CommPurge();
        QVERIFY(!CommInit);
    }
    PtyPeer fresh;
    QVERIFY(fresh.isValid());
    QVERIFY(!LostPortName().isEmpty());
    QVERIFY(StartSystem(fresh.slavePath()));
    QCOMPARE(LostPortName(), QString());   // a port is open again
    QCOMPARE(CommWrite("\x0F", 1), 1);
    QVERIFY(fresh.waitReceived(1, 1s));
}

void TstSerialPort::portGoneBetweenTransfers_data()
{
    QTest::addColumn<QString>("firstAfter");
    QTest::newRow("read") << "read";
    QTest::newRow("write") << "write";
    QTest::newRow("purge") << "purge";
    QTest::newRow("event loop") << "event loop";
}

// Whatever meets the dead port first releases it; the event loop must not
// spin on it while nothing is being transferred.
void TstSerialPort::portGoneBetweenTransfers()
{
    QFETCH(QString, firstAfter);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    QVERIFY(StartSystem(peer.slavePath()));
    QSignalSpy errors(CommHandle, &QSerialPort::errorOccurred);

    peer.play({Step::closeMaster()});
    QVERIFY(peer.waitPlayed(1s));

    const auto start = Clock::now();
    if (firstAfter == QLatin1String("read")) {
        QCOMPARE(timedRead(33).bytes.size(), 0);
    } else if (firstAfter == QLatin1String("write")) {
        CommWrite("\x0F", 1);
    } else if (firstAfter == QLatin1String("purge")) {
        CommPurge();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!CommInit, 1000);
        qInfo("port released by the event loop after %d error reports", int(errors.count()));
        QVERIFY2(errors.count() < 10, qPrintable(QString::number(errors.count())));
    }
    const double ms = msSince(start);
    QVERIFY(!CommInit);
    QVERIFY(!CommHandle);
    QCOMPARE(LostPortName(), peer.slavePath());   // kept for a quiet reopen
    if (firstAfter != QLatin1String("event loop"))   // there the wait is the macro's own step
        QVERIFY2(ms < 100, qPrintable(QString::number(ms)));

    const TimedRead again = timedRead(33);
    QCOMPARE(again.bytes.size(), 0);
    QVERIFY2(again.ms < 10, qPrintable(QString::number(again.ms)));
    QCOMPARE(CommWrite("\x0F", 1), 0);
    // The operator's own close forgets it.
    StopSystem();
    QCOMPARE(LostPortName(), QString());
}

QTEST_GUILESS_MAIN(TstSerialPort)
#include "tst_serial_port.moc"
