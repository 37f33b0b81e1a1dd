/*
 * Builds the Russian fault reasons of the exchange cycle and the received-byte count text; each
 * function only puts its argument into a fixed phrase.
 */
#include "link/ExchangeTexts.h"

#include "base/NumberFormat.h"

QString NoAnswerReason()
{
    return QStringLiteral("Не дождались ответа");
}

QString WrongAnswerReason(std::uint8_t answer)
{
    return QStringLiteral("Неверный ответ от ЗЛТ ") + HexUpper(answer, 2);
}

QString ShortReplyReason(std::uint32_t count)
{
    return QStringLiteral("Не удалось принять данные из порта, пришло: %1 байт").arg(count);
}

QString ByteCountSuffix(std::uint32_t n)
{
    // The teen test must come before the last digit: 12 gives " байт" here, while 22 falls through
    // to " байта".
    if (n >= 11 && n <= 19)
        return QStringLiteral(" байт");
    switch (n % 10) {
    case 0:
    case 1: return QStringLiteral(" байт");
    case 2:
    case 3:
    case 4: return QStringLiteral(" байта");
    default: return QStringLiteral(" байтов");
    }
}

QString OutCountByteText(std::uint32_t n)
{
    return QStringLiteral("Пришло ") + QString::number(n) + ByteCountSuffix(n);
}
