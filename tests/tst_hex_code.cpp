// Hexadecimal forms of the 16-bit codes: shown, stepped and typed.

#include <QTest>

#include <optional>

#include "base/HexCode.h"

// Table-driven checks of the 16-bit code helpers. Each *_data slot fills rows that the slot of the
// same name fetches with QFETCH and checks.
class TstHexCode : public QObject {
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
    void parse_data();
    void parse();
    void everyCodeReadsBack();
    void stepped_data();
    void stepped();
};

void TstHexCode::forms_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("four");
    QTest::addColumn<QString>("extended");
    // Non-negative codes look the same in both forms. Negative ones are shown in two's complement,
    // with four digits in the short form and eight in the sign-extended one: -16 gives FFF0 and
    // FFFFFFF0.
    QTest::newRow("0") << 0 << "0000" << "0000";
    QTest::newRow("255") << 255 << "00FF" << "00FF";
    QTest::newRow("4096") << 4096 << "1000" << "1000";
    QTest::newRow("32767") << 32767 << "7FFF" << "7FFF";
    QTest::newRow("-1") << -1 << "FFFF" << "FFFFFFFF";
    QTest::newRow("-16") << -16 << "FFF0" << "FFFFFFF0";
    QTest::newRow("-32768") << -32768 << "8000" << "FFFF8000";
    QTest::newRow("0x2345") << 0x2345 << "2345" << "2345";
}

void TstHexCode::forms()
{
    QFETCH(int, code);
    QFETCH(QString, four);
    QFETCH(QString, extended);
    // The int column is narrowed to std::int16_t here, so every row must lie within -32768..32767.
    QCOMPARE(HexCode4(std::int16_t(code)), four);
    QCOMPARE(HexCodeSignExtended(std::int16_t(code)), extended);
}

void TstHexCode::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("code");
    // Only the low 16 bits survive parsing, read as signed. 12345 gives 0x2345, and ABCDEF12 keeps
    // EF12, which is 0xEF12 - 0x10000 = 61202 - 65536 = -4334.
    QTest::newRow("12345 keeps low 16 bits") << "12345" << true << 0x2345;
    QTest::newRow("FFFFFFF0") << "FFFFFFF0" << true << -16;
    QTest::newRow("fff0 lower case") << "fff0" << true << -16;
    QTest::newRow("FfFf mixed") << "FfFf" << true << -1;
    QTest::newRow("0") << "0" << true << 0;
    QTest::newRow("7fff") << "7fff" << true << 32767;
    QTest::newRow("8000") << "8000" << true << -32768;
    QTest::newRow("00000001 eight digits") << "00000001" << true << 1;
    QTest::newRow("ABCDEF12") << "ABCDEF12" << true << 0xEF12 - 0x10000;
    // Refused: any character other than 0-9, A-F and a-f (blanks, signs, prefixes, digits from
    // other scripts, look-alike letters), and more than eight digits, even when all of them are
    // zero.
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("G") << "G" << false << 0;
    QTest::newRow("leading blank") << " 1" << false << 0;
    QTest::newRow("trailing blank") << "1 " << false << 0;
    QTest::newRow("trailing line feed") << "8\n" << false << 0;
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("٣") << false << 0;
    QTest::newRow("minus") << "-1" << false << 0;
    QTest::newRow("plus") << "+1" << false << 0;
    QTest::newRow("dollar prefix") << "$1" << false << 0;
    QTest::newRow("0x prefix") << "0x1" << false << 0;
    QTest::newRow("nine digits") << "123456789" << false << 0;
    QTest::newRow("nine zeros") << "000000000" << false << 0;
    QTest::newRow("full-width digit") << QStringLiteral("１") << false << 0;
    QTest::newRow("Cyrillic А") << QStringLiteral("А") << false << 0;
}

void TstHexCode::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, code);
    const std::optional<std::int16_t> got = ParseHexCode(text);
    QCOMPARE(got.has_value(), valid);
    // The code column is read only for accepted texts; refused rows carry 0 and are not compared.
    if (valid)
        QCOMPARE(int(*got), code);
}

// Both shown forms of every code read back as the same code.
void TstHexCode::everyCodeReadsBack()
{
    // c is an int so the loop can pass 32767 and end. All 65536 codes are tried, and each must
    // come back from both printed forms.
    for (int c = -32768; c <= 32767; ++c) {
        const auto code = std::int16_t(c);
        const auto a = ParseHexCode(HexCode4(code));
        const auto b = ParseHexCode(HexCodeSignExtended(code));
        if (!a || *a != code || !b || *b != code)
            QFAIL(qPrintable(QStringLiteral("code %1").arg(c)));
    }
}

void TstHexCode::stepped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("result");   // "" : not a code
    // Stepping wraps within 16 bits: 0000 - 1 gives FFFF and 7FFF + 1 gives 8000. Results come
    // back as four uppercase digits, so "a" + 1 gives 000B.
    QTest::newRow("0000 down wraps") << "0000" << -1 << "FFFF";
    QTest::newRow("FFFF up wraps") << "FFFF" << 1 << "0000";
    QTest::newRow("7FFF up") << "7FFF" << 1 << "8000";
    QTest::newRow("8000 down") << "8000" << -1 << "7FFF";
    QTest::newRow("lower case, short") << "a" << 1 << "000B";
    QTest::newRow("more digits keep the low 16 bits") << "12345" << 1 << "2346";
    QTest::newRow("not a code") << "zz" << 1 << "";
    QTest::newRow("empty") << "" << -1 << "";
}

void TstHexCode::stepped()
{
    QFETCH(QString, text);
    QFETCH(int, delta);
    QFETCH(QString, result);
    // A refused text yields an empty optional, mapped to an empty string to match the empty result
    // column.
    QCOMPARE(SteppedHexCode(text, delta).value_or(QString()), result);
    // For those refused texts the message quotes the text with a dollar sign in front of it.
    if (result.isEmpty())
        QCOMPARE(InvalidHexCodeText(text), QStringLiteral("'$%1' is not a valid integer value").arg(text));
}

QTEST_GUILESS_MAIN(TstHexCode)
#include "tst_hex_code.moc"
