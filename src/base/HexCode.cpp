#include "base/HexCode.h"

#include "base/NumberFormat.h"

QString HexCode4(std::int16_t code)
{
    return HexUpper(std::uint16_t(code), 4);
}

QString HexCodeSignExtended(std::int16_t code)
{
    return HexUpper(std::uint32_t(std::int32_t(code)), 4);
}

std::optional<std::int16_t> ParseHexCode(const QString &text)
{
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        std::uint32_t digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else
            return std::nullopt;   // ASCII only: no full-width or other digits
        value = (value << 4) | digit;
    }
    // The code field keeps the low 16 bits of whatever was typed.
    return std::int16_t(std::uint16_t(value));
}

std::optional<QString> SteppedHexCode(const QString &text, int delta)
{
    const std::optional<std::int16_t> code = ParseHexCode(text);
    if (!code)
        return std::nullopt;
    // The low 16 bits wrap: FFFF up gives 0000, 0000 down gives FFFF.
    return HexCode4(std::int16_t(std::uint16_t(*code + delta)));
}

QString InvalidHexCodeText(const QString &text)
{
    return QStringLiteral("'$%1' is not a valid integer value").arg(text);
}
