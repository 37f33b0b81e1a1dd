// The simulated device: its answers byte by byte, the reply's physics read
// through the host's own scale factors, and the injected faults.

#include <QtTest>

#include <cmath>

#include "DeviceModel.h"
#include "Responder.h"

using sim::Answer;
using sim::DeviceModel;

// Registers the list type with Qt's meta-type system; reply_data declares a column of this type,
// and a QTest column type must be registered or the test does not compile.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// Strips the spaces before decoding, so a readable string such as "0F 40 00" turns into the three
// bytes 0x0F, 0x40, 0x00.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Feeds bytes 0.3 ms apart from startMs; one letter per byte: '-' nothing,
// 'R' ready answer, 'P' reply.
QString feedAll(DeviceModel &m, const QByteArray &bytes, double startMs = 0)
{
    // Byte i is fed at startMs + 0.3·i, so the nine bytes of a ready request plus a voltage packet
    // span 2.4 ms. That is far below the 100 ms silence that partialPacketTimesOut shows makes the
    // model give up a packet. The result has one letter per byte fed.
    QString answers;
    for (int i = 0; i < bytes.size(); ++i) {
        switch (m.feed(std::uint8_t(bytes[i]), startMs + 0.3 * i)) {
        case Answer::None: answers += '-'; break;
        case Answer::Ready: answers += 'R'; break;
        case Answer::Reply: answers += 'P'; break;
        }
    }
    return answers;
}

// The value the host shows for a raw code, in volts or amperes: the code is
// c = code · 0.0003125 and each channel has its factor; item is the range
// item of channels 11, 12, 15 and 16 on the host's "БАВ" page.
double reading(int channel, int code, int item)
{
    // Example: code 3200 gives c = 1.0, which reads 21 V on channel 1, 5.008 V on channel 3 and −1
    // mA on channel 13. The current channels 13 and 14 invert the sign, so a positive current
    // comes back as a negative code.
    const double c = code * 0.0003125;
    // item indexes these tables directly, so it must be 0 or 1 for channels 11 and 12 and 0 to 3
    // for channels 15 and 16.
    static const double K1112[] = {1.0, 0.01};
    static const double K1516[] = {1.0, 0.1, 0.01, 0.001};
    switch (channel) {
    case 1: case 2: return c * 21;
    case 3: case 4: return c * 5.008;
    case 11: case 12: return c * K1112[item];
    case 13: return -c * 0.001;
    case 14: return -c / 10 * 0.001;
    case 15: case 16: return c * 0.0001 * K1516[item];
    // Channels 5 to 10, and any number not listed above, use the factor 2.111.
    default: return c * 2.111;
    }
}

} // namespace

// QTest runs each private slot as a test function. A slot named X_data supplies the rows that its
// namesake X reads with QFETCH.
class TestDeviceModel : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void partialPacketTimesOut();
    void reply_data();
    void reply();
    void rangeChangesTheCode();
    void wavesMoveAndRepeatWithTheSeed();
    void faults_data();
    void faults();
    void faultRatesAreSeeded();
    void exclusiveFaultsOnePerExchange();
    void replyTiming();
    void garbageComesAfterASilence();
};

// Each row gives the bytes fed, one answer letter per byte, and the dropped and packet counters
// afterwards. It also gives the state that is left and the last complete packet. As the rows show,
// packet length follows the first byte: 0x10 takes 8 bytes, 0x20 takes 7, 0x30 and 0x50 take 4,
// and 0x40 takes 3.
void TestDeviceModel::answers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("lastPacket");

    // The states are stored as ints so that they fit a plain int column; answers casts m.state()
    // the same way before comparing.
    const int idle = int(DeviceModel::State::Idle);
    const int await = int(DeviceModel::State::AwaitPacket);
    const int inPacket = int(DeviceModel::State::InPacket);

    QTest::newRow("ready") << hex("0F") << "R" << 0 << 0 << await << QByteArray();
    // The reply comes on the packet's last byte, not on the request: here that is byte 9, so the
    // string ends in 'P'.
    QTest::newRow("voltage") << hex("0F 10 90 34 12 FE FF FF 02") << "R-------P" << 0 << 1 << idle << hex("10 90 34 12 FE FF FF 02");
    QTest::newRow("pulse") << hex("0F 20 C8 7F 4E 62 10 00") << "R------P" << 0 << 1 << idle << hex("20 C8 7F 4E 62 10 00");
    QTest::newRow("current") << hex("0F 30 80 3E 03") << "R---P" << 0 << 1 << idle << hex("30 80 3E 03");
    QTest::newRow("tuning") << hex("0F 40 88 01") << "R--P" << 0 << 1 << idle << hex("40 88 01");
    QTest::newRow("digital") << hex("0F 50 00 05 00") << "R---P" << 0 << 1 << idle << hex("50 00 05 00");
    QTest::newRow("two exchanges") << hex("0F 40 00 00 0F 30 00 00 00") << "R--PR---P" << 0 << 2 << idle << hex("30 00 00 00");
    // Without a ready request first, every packet byte is dropped and nothing is answered.
    QTest::newRow("packet without ready") << hex("10 90 34 12") << "----" << 4 << 0 << idle << QByteArray();
    QTest::newRow("stray byte while idle") << hex("F0 0F 40 00 00") << "-R--P" << 1 << 1 << idle << hex("40 00 00");
    // An unknown start byte after a ready request is dropped, but the model keeps waiting, so the
    // following 0x50 still starts a packet.
    QTest::newRow("unknown start after ready") << hex("0F 77 50 00 05 00") << "R----P" << 1 << 1 << idle << hex("50 00 05 00");
    // Once a packet has started, 0x0F is taken as data and is not treated as a new ready request.
    QTest::newRow("0x0F inside a packet is data") << hex("0F 10 0F 0F 0F 0F 0F 0F 0F") << "R-------P" << 0 << 1
                                                  << idle << hex("10 0F 0F 0F 0F 0F 0F 0F");
    // A second request while the model is waiting is answered again and is not counted as dropped.
    QTest::newRow("request repeated") << hex("0F 0F 40 00 00") << "RR--P" << 0 << 1 << idle << hex("40 00 00");
    // The packet is incomplete here, so the state stays InPacket and lastPacket is still empty.
    QTest::newRow("packet under way") << hex("0F 10 90 34") << "R---" << 0 << 0 << inPacket << QByteArray();
    // Bytes that follow a complete packet without a new request are dropped, two in this row.
    QTest::newRow("reply bytes after the packet") << hex("0F 40 00 00 00 00") << "R--P--" << 2 << 1 << idle << hex("40 00 00");
}

void TestDeviceModel::answers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QFETCH(int, dropped);
    QFETCH(int, packets);
    QFETCH(int, state);

    DeviceModel m;
    QCOMPARE(feedAll(m, bytes), expected);
    QCOMPARE(int(m.droppedBytes()), dropped);
    QCOMPARE(int(m.packets()), packets);
    QCOMPARE(int(m.state()), state);
    QFETCH(QByteArray, lastPacket);
    const auto &got = m.lastPacket();
    // Both sides are compared as spaced hex text, so a failure prints readable bytes instead of
    // raw characters.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.data()), int(got.size())).toHex(' '),
             lastPacket.toHex(' '));
}

// The bytes 0F, 10 and 90 are fed at 0, 0.3 and 0.6 ms.
void TestDeviceModel::partialPacketTimesOut()
{
    DeviceModel m;
    QCOMPARE(feedAll(m, hex("0F 10 90")), QString("R--"));
    // 40 ms later the packet goes on: the host may be slow.
    QCOMPARE(m.feed(0x34, 40.6), Answer::None);
    QCOMPARE(m.state(), DeviceModel::State::InPacket);
    // 100 ms of silence: the three packet bytes are given up, and the new
    // byte is a ready request again.
    QCOMPARE(m.feed(0x0F, 140.6), Answer::Ready);
    QCOMPARE(int(m.droppedBytes()), 3);
    // The request accepted at 140.6 lets a three-byte tuning packet complete at 141.6.
    QCOMPARE(feedAll(m, hex("40 00 00"), 141), QString("--P"));
}

// Each row is a list of packets, each sent after its own ready request. It names the channel read
// from the last reply and its range item, the expected physical value, and a tolerance of half a
// code step.
void TestDeviceModel::reply_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("item");
    QTest::addColumn<double>("expected");   // volts or amperes
    QTest::addColumn<double>("tolerance");  // half a code step of the channel

    // Half a code step: 21 · 0.0003125 / 2 = 0.00328125 V on channels 1 and 2, and 5.008 ·
    // 0.0003125 / 2 = 0.0007825 V on channels 3 and 4.
    const double v12 = 21 * 0.0003125 / 2;
    const double v34 = 5.008 * 0.0003125 / 2;

    // 26666 is 1 V on "±1.2 В", 31999 is 12 V on "±12 В" or 0.1 V on "±100 мВ".
    QTest::newRow("ch1 1 V on ±1.2 В") << QList<QByteArray>{hex("10 C0 2A 68 00 00 00 00")} << 1 << 0 << 1.0
                                      << v12;
    // The code bytes are little-endian int16: 2A 68 is 26666 and D6 97 is −26666.
    QTest::newRow("ch1 -1 V") << QList<QByteArray>{hex("10 C0 D6 97 00 00 00 00")} << 1 << 0 << -1.0 << v12;
    // A tolerance of zero here means the idle channel must read exactly 0.
    QTest::newRow("ch2 idle while ch1 is chosen") << QList<QByteArray>{hex("10 C0 2A 68 00 00 00 00")} << 2 << 0
                                                  << 0.0 << 0.0;
    // FF 7C is 31999 in little-endian order.
    QTest::newRow("ch2 0.1 V on ±100 мВ") << QList<QByteArray>{hex("10 80 FF 7C FF 00 00 00")} << 2 << 0 << 0.1
                                          << v12;
    QTest::newRow("ch1 off when the pair is not selected") << QList<QByteArray>{hex("10 40 2A 68 00 00 00 00")}
                                                           << 1 << 0 << 0.0 << 0.0;
    QTest::newRow("ch3 12 V on ±12 В") << QList<QByteArray>{hex("10 30 00 00 00 FF 7C 01")} << 3 << 0 << 12.0
                                       << v34;
    QTest::newRow("ch4 0.1 V on ±100 мВ") << QList<QByteArray>{hex("10 20 00 00 00 FF 7C FF")} << 4 << 0 << 0.1
                                          << v34;
    // 120 V is beyond what the channel-3 input can code: clamped to 32767.
    QTest::newRow("ch3 120 V clamps") << QList<QByteArray>{hex("10 30 00 00 00 FF 7C 02")} << 3 << 0
                                      << 32767 * 0.0003125 * 5.008 << 1e-9;
    // The second voltage packet, with code 0, replaces the first one; earlier settings do not
    // linger.
    QTest::newRow("last voltage packet wins")
        << QList<QByteArray>{hex("10 C0 2A 68 00 00 00 00"), hex("10 C0 00 00 00 00 00 00")} << 1 << 0 << 0.0
        << 0.0;

    // 16000 is 0.5 mA on "±1 мА" (exponent 3) and 5 µA on "±10 мкА" (5).
    const QByteArray halfMilliamp = hex("30 80 3E 03");
    // 80 3E is 16000. Since channel 13 reads −c · 0.001, 0.5 mA needs a code of −1600; channel 15
    // reads c · 0.0001, so it needs 16000.
    QTest::newRow("ch13 0.5 mA") << QList<QByteArray>{halfMilliamp} << 13 << 0 << 0.5e-3 << 0.0003125e-3 / 2;
    QTest::newRow("ch14 0.5 mA") << QList<QByteArray>{halfMilliamp} << 14 << 0 << 0.5e-3 << 0.0003125e-4 / 2;
    QTest::newRow("ch15 0.5 mA on ±1 мA") << QList<QByteArray>{halfMilliamp} << 15 << 0 << 0.5e-3
                                          << 0.0003125e-4 / 2;
    // C1 80 in little-endian order (80 C1) is −16000.
    QTest::newRow("ch16 -0.5 mA") << QList<QByteArray>{hex("30 80 C1 03")} << 16 << 0 << -0.5e-3
                                  << 0.0003125e-4 / 2;
    // The tuning packet comes first and selects range item 2 for channel 15. There 5 µA = 16000 ·
    // 0.0003125 · 0.0001 · 0.01, while channel 16 stays on item 0 and reads a code of 160.
    QTest::newRow("ch15 5 µA on ±10 мкA") << QList<QByteArray>{hex("40 08 00"), hex("30 80 3E 05")} << 15 << 2
                                          << 5e-6 << 0.0003125e-6 / 2;
    QTest::newRow("ch16 5 µA on ±1 мA") << QList<QByteArray>{hex("40 08 00"), hex("30 80 3E 05")} << 16 << 0
                                        << 5e-6 << 0.0003125e-4 / 2;
    // Exponent byte 0 switches the current output off, so the reading is exactly zero.
    QTest::newRow("current off") << QList<QByteArray>{hex("30 80 3E 00")} << 13 << 0 << 0.0 << 0.0;
}

void TestDeviceModel::reply()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(int, channel);
    QFETCH(int, item);
    QFETCH(double, expected);
    QFETCH(double, tolerance);

    DeviceModel m;
    double t = 0;
    for (const QByteArray &p : packets) {
        // The last letter must be 'P', which proves that each packet was complete and was
        // answered.
        QCOMPARE(feedAll(m, QByteArray(1, char(0x0F)) + p, t).back(), QChar('P'));
        t += 30;
    }
    const double shown = reading(channel, m.lastReply().Data[channel], item);
    // The 1e-15 absorbs floating-point rounding in rows whose tolerance is 0.
    QVERIFY2(std::abs(shown - expected) <= tolerance + 1e-15,
             qPrintable(QString("channel %1 reads %2, set %3").arg(channel).arg(shown, 0, 'g', 10).arg(expected)));
}

void TestDeviceModel::rangeChangesTheCode()
{
    // Channel 12 sees about 1.5 V: a fair code on "±10 В", saturated on
    // "±100 мВ". Channel 15 with 0.5 mA: 100 times the code on "±10 мкA".
    DeviceModel wide, narrow;
    // Both models are fed the same bytes at the same time, except for the tuning byte (00 or 28),
    // so any difference in the codes comes from the range.
    feedAll(wide, hex("0F 40 00 00 0F 30 80 3E 03"), 1000);
    feedAll(narrow, hex("0F 40 28 00 0F 30 80 3E 03"), 1000);  // 12: "±100 мВ", 15: "±10 мкA"
    const TRcvPak &w = wide.lastReply();
    const TRcvPak &n = narrow.lastReply();
    QVERIFY2(w.Data[12] > 3000 && w.Data[12] < 6500, qPrintable(QString::number(w.Data[12])));
    QVERIFY2(n.Data[12] >= 32765, qPrintable(QString::number(n.Data[12])));
    // 16000 · 0.0003125 · 0.0001 = 0.5e-3 A, which is the current that was set.
    QCOMPARE(int(w.Data[15]), 16000);  // 0.5 mA = 16000 · 0.0003125 · 0.0001 A
    QCOMPARE(int(n.Data[15]), 32767);  // far over "±10 мкA"
    // Relays: 1 and 3 on light inputs 1 and 3; relays 9..16 have no input.
    DeviceModel relays;
    // The relay bits in the reply equal the packet's third byte, 0x05, even though the fourth byte
    // is FF.
    feedAll(relays, hex("0F 50 00 05 FF"));
    QCOMPARE(int(relays.lastReply().Rele), 0x05);
}

void TestDeviceModel::wavesMoveAndRepeatWithTheSeed()
{
    // Each call builds a fresh model, so the reply depends only on the seed and the time of the
    // exchange.
    auto run = [](std::uint64_t seed, double atMs) {
        DeviceModel m(seed);
        feedAll(m, hex("0F 40 00 00"), atMs);
        return m.lastReply();
    };
    // Runs a and b share the seed and the time, c comes 1.5 s later, and d uses another seed.
    const TRcvPak a = run(7, 1000), b = run(7, 1000), c = run(7, 2500), d = run(8, 1000);
    QCOMPARE(a.bytes(), b.bytes());
    int moved = 0, noisy = 0;
    for (int ch = 5; ch <= 12; ++ch) {
        moved += std::abs(a.Data[ch] - c.Data[ch]) > 10;
        noisy += a.Data[ch] != d.Data[ch];
        // Another seed changes only the noise, so each wave channel stays within 4 codes and at
        // least one channel differs.
        QVERIFY(std::abs(a.Data[ch] - d.Data[ch]) <= 4);  // noise is a couple of codes
    }
    // After 1.5 s, at least six of the eight wave channels must have moved by more than 10 codes.
    QVERIFY2(moved >= 6, qPrintable(QString::number(moved)));
    QVERIFY(noisy >= 1);
    // The generator channels carry no noise.
    for (int ch : {1, 2, 3, 4, 13, 14, 15, 16})
        QCOMPARE(a.Data[ch], d.Data[ch]);
}

// Each row gives the fault that is forced, the bytes answering the request, and the number of
// reply bytes. It also gives the index of the byte that follows a pause and of the first garbage
// byte (−1 for none), and the counters line expected afterwards.
void TestDeviceModel::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("readyAnswer");  // what the ready request gets
    QTest::addColumn<int>("replyLength");         // bytes sent after the packet
    QTest::addColumn<int>("pauseAt");             // index of the byte after a pause, -1 none
    QTest::addColumn<int>("garbageAt");           // index of the first unasked byte, -1 none
    QTest::addColumn<QString>("counts");

    QTest::newRow("none") << "" << hex("F0") << 33 << -1 << -1
                          << "requests=1 ready=1 packets=1 replies=1 dropped=0 no-ready=0 wrong-ready=0 short=0 "
                             "long=0 pause=0 garbage=0 drop=0";
    // With no-ready or drop nothing answers the request, so the four packet bytes that follow are
    // counted as dropped.
    QTest::newRow("no-ready") << "no-ready" << QByteArray() << 0 << -1 << -1
                              << "requests=1 ready=0 packets=0 replies=0 dropped=4 no-ready=1 wrong-ready=0 "
                                 "short=0 long=0 pause=0 garbage=0 drop=0";
    QTest::newRow("wrong-ready") << "wrong-ready" << hex("0F") << 0 << -1 << -1
                                 << "requests=1 ready=0 packets=0 replies=0 dropped=4 no-ready=0 wrong-ready=1 "
                                    "short=0 long=0 pause=0 garbage=0 drop=0";
    QTest::newRow("short") << "short" << hex("F0") << 20 << -1 << -1
                           << "requests=1 ready=1 packets=1 replies=1 dropped=0 no-ready=0 wrong-ready=0 short=1 "
                              "long=0 pause=0 garbage=0 drop=0";
    QTest::newRow("long") << "long" << hex("F0") << 40 << -1 << -1
                          << "requests=1 ready=1 packets=1 replies=1 dropped=0 no-ready=0 wrong-ready=0 short=0 "
                             "long=1 pause=0 garbage=0 drop=0";
    QTest::newRow("pause") << "pause" << hex("F0") << 33 << 20 << -1
                           << "requests=1 ready=1 packets=1 replies=1 dropped=0 no-ready=0 wrong-ready=0 short=0 "
                              "long=0 pause=1 garbage=0 drop=0";
    // 38 bytes are the 33 of the reply plus 5 of garbage, the first of them at index 33.
    QTest::newRow("garbage") << "garbage" << hex("F0") << 38 << -1 << 33
                             << "requests=1 ready=1 packets=1 replies=1 dropped=0 no-ready=0 wrong-ready=0 short=0 "
                                "long=0 pause=0 garbage=1 drop=0";
    QTest::newRow("drop") << "drop" << QByteArray() << 0 << -1 << -1
                          << "requests=1 ready=0 packets=0 replies=0 dropped=4 no-ready=0 wrong-ready=0 short=0 "
                             "long=0 pause=0 garbage=0 drop=1";
}

void TestDeviceModel::faults()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, readyAnswer);
    QFETCH(int, replyLength);
    QFETCH(int, pauseAt);
    QFETCH(int, garbageAt);
    QFETCH(QString, counts);

    sim::ResponderOptions opt;
    if (!fault.isEmpty())
        opt.rate[int(*sim::faultFromName(fault.toStdString()))] = 1.0;
    sim::Responder r(opt);
    std::deque<sim::OutByte> out;

    // The request comes at t = 0 and the packet bytes at t = 5.
    const auto ev = r.receive(0x0F, 0, out);
    QCOMPARE(ev.dropLine, fault == "drop");
    QByteArray answer;
    for (const auto &b : out)
        answer += char(b.byte);
    QCOMPARE(answer.toHex(' '), readyAnswer.toHex(' '));
    out.clear();

    const QByteArray packet = hex("50 00 05 00");
    for (int i = 0; i < packet.size(); ++i) {
        const auto e = r.receive(std::uint8_t(packet[i]), 5, out);
        // The packet event fires only on the last byte, and only in rows that send a reply.
        QCOMPARE(e.packet, replyLength > 0 && i == packet.size() - 1);
    }
    QCOMPARE(int(out.size()), replyLength);
    if (replyLength > 0) {
        const auto full = r.model().lastReply().bytes();
        // Short, long and garbage replies all begin with the true reply, so up to 33 bytes are
        // checked against the model's own reply.
        for (int i = 0; i < std::min(replyLength, 33); ++i)
            QCOMPARE(int(out[i].byte), int(full[i]));
        // Byte 32 of the reply holds the relays, 0x05 from the packet.
        QCOMPARE(int(full[32]), 0x05);  // the relays of the packet
    }
    // Only the byte that follows a pause waits 40 ms, and only the first garbage byte waits 20 ms;
    // every other byte goes out with no gap.
    for (int i = 0; i < int(out.size()); ++i) {
        const double gap = out[i].gapMs;
        if (i == pauseAt)
            QCOMPARE(gap, 40.0);
        else if (i == garbageAt)
            QCOMPARE(gap, 20.0);
        else
            QCOMPARE(gap, 0.0);
    }
    QCOMPARE(QString::fromStdString(r.counts().line()), counts);
}

void TestDeviceModel::faultRatesAreSeeded()
{
    auto run = [](std::uint64_t seed) {
        sim::ResponderOptions opt;
        opt.seed = seed;
        opt.rate[int(sim::Fault::NoReady)] = 0.5;
        sim::Responder r(opt);
        std::deque<sim::OutByte> out;
        QString pattern;
        for (int i = 0; i < 1000; ++i) {
            out.clear();
            // One exchange every 30 ms: the request, then a three-byte tuning packet 2 ms later.
            // An exchange with no output at all is marked 'x'.
            r.receive(0x0F, i * 30.0, out);
            r.receive(0x40, i * 30.0 + 2, out);
            r.receive(0x00, i * 30.0 + 2, out);
            r.receive(0x00, i * 30.0 + 2, out);
            pattern += out.empty() ? 'x' : '.';
        }
        return std::make_pair(pattern, r.counts());
    };
    const auto [a, ca] = run(11);
    const auto [b, cb] = run(11);
    const auto [c, cc] = run(12);
    // The same seed must repeat the same pattern, and another seed must change it.
    QCOMPARE(a, b);
    QVERIFY(a != c);
    QCOMPARE(int(ca.faults[int(sim::Fault::NoReady)]), int(a.count('x')));
    QVERIFY2(a.count('x') > 400 && a.count('x') < 600, qPrintable(QString::number(a.count('x'))));
    // Every request either gets a ready answer or suffers the no-ready fault, and every ready
    // answer leads to a reply.
    QCOMPARE(int(ca.ready + ca.faults[int(sim::Fault::NoReady)]), 1000);
    QCOMPARE(int(ca.replies), int(ca.ready));
}

// With --fault-exclusive one draw per exchange picks at most one kind, each
// with its own rate, so every injected fault is alone in its exchange.
void TestDeviceModel::exclusiveFaultsOnePerExchange()
{
    sim::ResponderOptions opt;
    opt.seed = 5;
    opt.exclusive = true;
    opt.rate[int(sim::Fault::NoReady)] = 0.2;
    opt.rate[int(sim::Fault::Short)] = 0.3;
    // The rates sum to 1.0, so exactly one of the three faults hits each exchange.
    opt.rate[int(sim::Fault::Garbage)] = 0.5;   // together: every exchange
    sim::Responder r(opt);
    std::deque<sim::OutByte> out;
    constexpr int Exchanges = 2000;
    int shortReplies = 0, withGarbage = 0, unanswered = 0;
    for (int i = 0; i < Exchanges; ++i) {
        const double t = i * 30.0;
        out.clear();
        r.receive(0x0F, t, out);
        if (out.empty()) {
            ++unanswered;
            continue;
        }
        // Even when a short or garbage fault was drawn, the request gets only the one-byte ready
        // answer.
        QCOMPARE(int(out.size()), 1);   // F0 only: the kinds after it come with the reply
        out.clear();
        for (const char b : hex("40 00 00"))
            r.receive(std::uint8_t(b), t + 2, out);
        // A short reply is 20 bytes, and a reply with garbage is 33 plus the 5 garbage bytes seen
        // in faults_data.
        if (out.size() == 20)
            ++shortReplies;
        else if (out.size() == 33 + 5)
            ++withGarbage;
        else
            QFAIL(qPrintable(QStringLiteral("exchange %1: %2 bytes").arg(i).arg(out.size())));
    }
    const sim::Counts c = r.counts();
    QCOMPARE(int(c.requests), Exchanges);
    QCOMPARE(int(c.faults[int(sim::Fault::NoReady)]), unanswered);
    QCOMPARE(int(c.faults[int(sim::Fault::Short)]), shortReplies);
    QCOMPARE(int(c.faults[int(sim::Fault::Garbage)]), withGarbage);
    QCOMPARE(unanswered + shortReplies + withGarbage, Exchanges);
    // Each near its rate (three standard deviations and a little more).
    QVERIFY2(std::abs(unanswered - 400) < 60, qPrintable(QString::number(unanswered)));
    QVERIFY2(std::abs(shortReplies - 600) < 70, qPrintable(QString::number(shortReplies)));

    // Rates below 1 in all: the rest of the exchanges are clean.
    opt.rate = {};
    opt.rate[int(sim::Fault::WrongReady)] = 0.25;
    sim::Responder partial(opt);
    int wrong = 0;
    for (int i = 0; i < Exchanges; ++i) {
        out.clear();
        partial.receive(0x0F, i * 30.0, out);
        QCOMPARE(int(out.size()), 1);
        // A wrong ready answer echoes 0x0F back instead of sending F0.
        wrong += out.front().byte == 0x0F;
        // Each request is followed by lineLost() instead of a packet.
        partial.lineLost();
    }
    QCOMPARE(int(partial.counts().faults[int(sim::Fault::WrongReady)]), wrong);
    // Expected 500, standard deviation about 19.4.
    QVERIFY2(std::abs(wrong - 500) < 70, qPrintable(QString::number(wrong)));
}

void TestDeviceModel::replyTiming()
{
    sim::ResponderOptions opt;
    opt.latencyMs = 1;
    sim::Responder r(opt);
    std::deque<sim::OutByte> out;

    // The request is complete one byte time after the host wrote it; the
    // answer starts a latency later and is on the host's side one byte time
    // after that.
    r.receive(0x0F, 100, out);
    QCOMPARE(int(out.size()), 1);
    const double readyDue = sim::Responder::dueMs(out[0], 0);
    // One byte time for the request to arrive, the 1 ms latency, then one byte time for the answer
    // to reach the host: 100 + 2·ByteMs + 1.
    QVERIFY(std::abs(readyDue - (100 + 2 * sim::ByteMs + 1)) < 1e-9);
    out.clear();

    // Eight bytes written at once arrive one byte time apart.
    for (char b : hex("10 00 00 00 00 00 00 00"))
        r.receive(std::uint8_t(b), 102, out);
    QCOMPARE(int(out.size()), 33);
    double last = 0;
    std::vector<double> due;
    for (const auto &b : out) {
        // dueMs takes the previous byte's due time, so the due times are chained from byte to
        // byte.
        last = sim::Responder::dueMs(b, last);
        due.push_back(last);
    }
    QVERIFY(std::abs(due.front() - (102 + 8 * sim::ByteMs + 1 + sim::ByteMs)) < 1e-9);
    for (std::size_t i = 1; i < due.size(); ++i)
        QVERIFY(due[i] - due[i - 1] >= sim::ByteMs - 1e-9);
    // The 33 bytes are spaced back to back, so the first and the last are exactly 32 byte times
    // apart.
    QVERIFY(std::abs(due.back() - due.front() - 32 * sim::ByteMs) < 1e-9);
}

void TestDeviceModel::garbageComesAfterASilence()
{
    sim::ResponderOptions opt;
    opt.rate[int(sim::Fault::Garbage)] = 1.0;
    opt.garbageGapMs = 20;
    opt.garbageLen = 3;

    // Chains dueMs from lastWrite through the whole queue and returns each byte's due time.
    auto dueTimes = [](const std::deque<sim::OutByte> &out, double lastWrite) {
        std::vector<double> due;
        for (const auto &b : out)
            due.push_back(lastWrite = sim::Responder::dueMs(b, lastWrite));
        return due;
    };

    // After a reply: 20 ms after its last byte.
    sim::Responder r(opt);
    std::deque<sim::OutByte> out;
    r.receive(0x0F, 0, out);
    out.clear();
    for (char b : hex("40 00 00"))
        r.receive(std::uint8_t(b), 10, out);
    QCOMPARE(int(out.size()), 33 + 3);
    // Starting from 5 ms, well before the reply, leaves the times set by the reply itself.
    auto due = dueTimes(out, 5);
    // The first garbage byte comes 20 ms of silence plus its own byte time after the last reply
    // byte.
    QVERIFY(due[33] - due[32] >= 20 + sim::ByteMs - 1e-9);
    QVERIFY(due[33] - due[32] < 20 + sim::ByteMs + 1e-9);

    // With no answer at all: 20 ms after the request, whatever went out
    // long before.
    opt.rate[int(sim::Fault::NoReady)] = 1.0;
    sim::Responder silent(opt);
    out.clear();
    silent.receive(0x0F, 1000, out);
    QCOMPARE(int(out.size()), 3);
    // A previous write at 0, long before the request at 1000, must not pull the garbage earlier.
    due = dueTimes(out, 0);
    // The garbage is timed from the request: at least 1020 and less than 1021.
    QVERIFY(due[0] >= 1000 + 20 - 1e-9);
    QVERIFY(due[0] < 1000 + 21);
    QCOMPARE(int(silent.counts().faults[int(sim::Fault::Garbage)]), 1);
}

// Runs the test functions without creating an application object; these tests build none of the
// objects that would need one.
QTEST_APPLESS_MAIN(TestDeviceModel)
#include "tst_device_model.moc"
