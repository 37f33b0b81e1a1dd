// Hexadecimal code texts: what a code field accepts, the code it keeps, and
// that what the program writes into a code field reads back as the same code.

#include <QRegularExpression>

#include "FuzzSupport.h"
#include "base/HexCode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const int delta = in.ConsumeIntegralInRange(-2, 2);
    const QString text = fuzz::Text(in);

    // Anchored to the whole text: "$" alone would also match before a final line feed.
    static const QRegularExpression code(QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f]{1,8}")));
    const std::optional<std::int16_t> parsed = ParseHexCode(text);
    const bool isCode = code.match(text).hasMatch();
    FUZZ_CHECK(parsed.has_value() == isCode, "text \"%s\"", qPrintable(text));
    const std::optional<QString> stepped = SteppedHexCode(text, delta);
    FUZZ_CHECK(stepped.has_value() == isCode, "stepped \"%s\"", qPrintable(text));
    (void)InvalidHexCodeText(text);
    if (!parsed)
        return 0;

    // The low 16 bits of the number the digits spell.
    bool ok = false;
    const std::uint32_t value = text.toUInt(&ok, 16);
    FUZZ_CHECK(ok, "toUInt \"%s\"", qPrintable(text));
    FUZZ_CHECK(*parsed == std::int16_t(std::uint16_t(value)), "\"%s\" gave %d", qPrintable(text), int(*parsed));

    const QString four = HexCode4(*parsed);
    FUZZ_CHECK(four.size() == 4 && ParseHexCode(four) == parsed, "HexCode4 %s", qPrintable(four));
    const QString wide = HexCodeSignExtended(*parsed);
    FUZZ_CHECK((wide.size() == 4 || wide.size() == 8) && ParseHexCode(wide) == parsed, "sign-extended %s",
               qPrintable(wide));
    FUZZ_CHECK(wide == wide.toUpper() && four == four.toUpper(), "upper case %s", qPrintable(wide));
    const std::int16_t next = std::int16_t(std::uint16_t(*parsed + delta));
    FUZZ_CHECK(*stepped == HexCode4(next) && ParseHexCode(*stepped) == next, "step %d of \"%s\" gave %s", delta,
               qPrintable(text), qPrintable(*stepped));
    return 0;
}
