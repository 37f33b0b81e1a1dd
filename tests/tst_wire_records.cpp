// Byte coding of the wire records: every field at its offset, little-endian,
// signed where the device takes signed numbers.

#include <QtTest>

#include "TestSupport.h"
#include "link/WireRecords.h"

namespace {

// Selects which record type a data row holds; rows store it as an int column and coding() casts it
// back to Kind.
enum Kind { Voltage, Current, Pulse, Digital, Tuning, Reply };

QByteArray hex(const char *text)
{
    // Strips the spaces so expected bytes can be written in readable groups before fromHex turns
    // each hex pair into one byte.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

const std::uint8_t *u8(const QByteArray &b)
{
    // The record decoders take a raw byte pointer, so the pointer is only valid while the
    // QByteArray it came from is alive.
    return reinterpret_cast<const std::uint8_t *>(b.constData());
}

std::size_t sizeOf(Kind k)
{
    switch (k) {
    case Voltage: return TPacked::Size;
    case Current: return TPackedTok::Size;
    case Pulse: return TPackedFreq::Size;
    case Digital: return TPackedDigit::Size;
    case Tuning: return TPackedTuning::Size;
    case Reply: return TRcvPak::Size;
    }
    // Reached only for a value outside the enumerators; a size of 0 then fails the length check in
    // coding().
    return 0;
}

// Decodes and encodes again: what a record keeps of its bytes.
QByteArray roundTrip(Kind k, const QByteArray &b)
{
    switch (k) {
    case Voltage: return bytesOf(TPacked::fromBytes(u8(b)).bytes());
    case Current: return bytesOf(TPackedTok::fromBytes(u8(b)).bytes());
    case Pulse: return bytesOf(TPackedFreq::fromBytes(u8(b)).bytes());
    case Digital: return bytesOf(TPackedDigit::fromBytes(u8(b)).bytes());
    case Tuning: return bytesOf(TPackedTuning::fromBytes(u8(b)).bytes());
    case Reply: return bytesOf(TRcvPak::fromBytes(u8(b)).bytes());
    }
    return {};
}

} // namespace

class TestWireRecords : public QObject {
    Q_OBJECT

private slots:
    void coding_data();
    void coding();
    void voltageFields();
    void replyFields();
    void packetLength_data();
    void packetLength();
};

void TestWireRecords::coding_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("wire");

    {
        TPacked p;
        p.Control = 0x90;
        p.UMant1 = 0x1234;
        // Signed exponent -2 is written as one byte, FE, in the expected wire bytes below;
        // mantissa 0x1234 goes out low byte first as 34 12.
        p.UExp1 = -2;  // "±10 мВ"
        p.UMant2 = -1;
        p.UExp2 = 2;
        QTest::newRow("voltage 10 90 34 12 FE FF FF 02") << int(Voltage) << bytesOf(p.bytes())
                                                         << hex("10 90 34 12 FE FF FF 02");
    }
    {
        TPacked p;
        p.Control = 0xC0;
        // -32767 is 0x8001 in two's complement, so it appears on the wire as 01 80.
        p.UMant1 = -32767;
        p.UExp1 = -3;
        p.UMant2 = 32767;
        p.UExp2 = 0;
        QTest::newRow("voltage full scale") << int(Voltage) << bytesOf(p.bytes())
                                            << hex("10 C0 01 80 FD FF 7F 00");
    }
    {
        TPackedTok t;
        // 16000 is 0x3E80, giving 80 3E after the 0x30 lead byte.
        t.IMant = 16000;
        t.IExp = 0;  // "Отключить все"
        QTest::newRow("current off") << int(Current) << bytesOf(t.bytes()) << hex("30 80 3E 00");
    }
    {
        TPackedTok t;
        // -16000 is 0xC180 as a 16-bit value, hence 80 C1.
        t.IMant = -16000;
        t.IExp = 10;  // "±100 пА"
        QTest::newRow("current 100 pA range") << int(Current) << bytesOf(t.bytes())
                                              << hex("30 80 C1 0A");
    }
    {
        TPackedFreq f;
        f.ByteTuning = 0xC8;
        f.Ampl = 0x7F;
        // 1073742 is 0x10624E, written as four little-endian bytes 4E 62 10 00.
        f.Freq = 1073742;  // 1000 Hz
        QTest::newRow("pulse 1000 Hz") << int(Pulse) << bytesOf(f.bytes())
                                       << hex("20 C8 7F 4E 62 10 00");
    }
    {
        TPackedFreq f;
        // The other fields are left at their defaults, which encode as 00 00, so the row checks
        // that the highest byte FE lands last.
        f.Freq = 0xFEDCBA98;
        QTest::newRow("pulse top byte") << int(Pulse) << bytesOf(f.bytes())
                                        << hex("20 00 00 98 BA DC FE");
    }
    {
        TPackedDigit d;
        d.Config = 0xA5;
        // Bit 0 and bit 15 set; the word is sent low byte first as 01 80.
        d.Ctrl = 0x8001;  // relays 1 and 16
        QTest::newRow("relays 1 and 16") << int(Digital) << bytesOf(d.bytes()) << hex("50 A5 01 80");
    }
    {
        TPackedTuning t;
        t.Byte1 = 0x88;
        t.Byte2 = 1;
        QTest::newRow("tuning 0x88") << int(Tuning) << bytesOf(t.bytes()) << hex("40 88 01");
    }
    {
        TRcvPak r;
        // Channels are numbered 1 to 16; ch * 0x0101 puts the same value in both bytes, so byte
        // order cannot hide a wrong offset, and the last channel is then overwritten with -32768
        // to test the sign bit.
        for (int ch = 1; ch <= 16; ++ch)
            r.Data[ch] = std::int16_t(ch * 0x0101);
        r.Data[16] = -32768;
        r.Rele = 0x05;
        // The reply has no lead byte: 16 words of two bytes then the relay byte make 33 bytes.
        QTest::newRow("reply") << int(Reply) << bytesOf(r.bytes())
                               << hex("0101 0202 0303 0404 0505 0606 0707 0808"
                                      "0909 0A0A 0B0B 0C0C 0D0D 0E0E 0F0F 0080 05");
    }
}

void TestWireRecords::coding()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, wire);

    // A row whose expected bytes have the wrong length fails here, before any byte is compared.
    QCOMPARE(std::size_t(wire.size()), sizeOf(Kind(kind)));
    // Comparing hex text spaced by bytes makes a failure print readable byte lists.
    QCOMPARE(encoded.toHex(' '), wire.toHex(' '));
    // Decoding then encoding must give back the same bytes, which catches a field that decoding
    // drops or misplaces.
    QCOMPARE(roundTrip(Kind(kind), wire).toHex(' '), wire.toHex(' '));
}

void TestWireRecords::voltageFields()
{
    const QByteArray b = hex("10 90 34 12 FE FF FF 02");
    const TPacked p = TPacked::fromBytes(u8(b));
    QCOMPARE(p.ID, std::uint8_t(0x10));
    QCOMPARE(p.Control, std::uint8_t(0x90));
    QCOMPARE(p.UMant1, std::int16_t(0x1234));
    QCOMPARE(int(p.UExp1), -2);
    QCOMPARE(p.UMant2, std::int16_t(-1));
    QCOMPARE(int(p.UExp2), 2);

    // The temporary from hex() lives until the end of this full expression, so fromBytes finishes
    // reading before the buffer is freed.
    const TPackedTok t = TPackedTok::fromBytes(u8(hex("30 01 80 F6")));
    QCOMPARE(t.IMant, std::int16_t(-32767));
    QCOMPARE(int(t.IExp), -10);

    const TPackedDigit d = TPackedDigit::fromBytes(u8(hex("50 00 01 80")));
    QCOMPARE(d.Ctrl, std::uint16_t(0x8001));
    const TPackedFreq f = TPackedFreq::fromBytes(u8(hex("20 80 FF 4E 62 10 00")));
    QCOMPARE(f.Freq, std::uint32_t(1073742));
    QCOMPARE(f.Ampl, std::uint8_t(0xFF));
}

void TestWireRecords::replyFields()
{
    // Starts from 33 zero bytes, so every channel not set below must decode as 0.
    QByteArray b(33, '\0');
    b[0] = char(0x34);  // Data[1], low byte first
    b[1] = char(0x12);
    b[2] = char(0xFF);  // Data[2] = -1
    b[3] = char(0xFF);
    b[30] = char(0x00);  // Data[16] = 0x8000
    b[31] = char(0x80);
    b[32] = char(0xA5);
    const TRcvPak r = TRcvPak::fromBytes(u8(b));
    QCOMPARE(r.Data[1], std::int16_t(0x1234));
    QCOMPARE(r.Data[2], std::int16_t(-1));
    QCOMPARE(r.Data[16], std::int16_t(-32768));
    for (int ch = 3; ch <= 15; ++ch)
        QCOMPARE(r.Data[ch], std::int16_t(0));
    QCOMPARE(r.Rele, std::uint8_t(0xA5));

    // Channel i at offset 2·(i-1), nothing else touched.
    for (int ch = 1; ch <= 16; ++ch) {
        TRcvPak one;
        one.Data[ch] = 0x7F01;
        const auto bytes = one.bytes();
        for (int i = 0; i < 33; ++i) {
            const int expected = i == 2 * (ch - 1) ? 0x01 : i == 2 * (ch - 1) + 1 ? 0x7F : 0;
            QCOMPARE(int(bytes[i]), expected);
        }
    }
}

void TestWireRecords::packetLength_data()
{
    // Each row pairs a first byte with the length packetLength must report; 0 stands for an
    // unknown first byte.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("length");
    QTest::newRow("0x10 voltage") << 0x10 << 8;
    QTest::newRow("0x20 pulse") << 0x20 << 7;
    QTest::newRow("0x30 current") << 0x30 << 4;
    QTest::newRow("0x40 tuning") << 0x40 << 3;
    QTest::newRow("0x50 digital") << 0x50 << 4;
    // Neither ready byte is given a record length, so both must report 0.
    QTest::newRow("0x0F ready request") << 0x0F << 0;
    QTest::newRow("0xF0 ready answer") << 0xF0 << 0;
    QTest::newRow("0x00") << 0x00 << 0;
    QTest::newRow("0x11") << 0x11 << 0;
    QTest::newRow("0x60") << 0x60 << 0;
    QTest::newRow("0xFF") << 0xFF << 0;
}

void TestWireRecords::packetLength()
{
    QFETCH(int, first);
    QFETCH(int, length);
    QCOMPARE(int(wire::packetLength(std::uint8_t(first))), length);
}

// Runs the tests without creating a Qt application object.
QTEST_APPLESS_MAIN(TestWireRecords)
#include "tst_wire_records.moc"
