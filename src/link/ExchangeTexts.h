#pragma once
// Texts of the exchange cycle: the fault reasons of the status line and the
// received-byte count of the box shown after a reply.

#include <QString>
#include <cstdint>

// No byte answered the ready request.
QString NoAnswerReason();   // "Не дождались ответа"

// The ready answer was not 0xF0: "Неверный ответ от ЗЛТ " + the byte in two
// upper-case hex digits (an echoed 0x0F gives "... 0F").
QString WrongAnswerReason(std::uint8_t answer);

// The reply was short: "Не удалось принять данные из порта, пришло: %d байт"
// with count for %d; the unit word stays "байт" for every number.
QString ShortReplyReason(std::uint32_t count);

// The unit word after a byte count, with its leading blank: n from 11 to 19
// and a last digit 0 or 1 give " байт", a last digit 2..4 " байта", 5..9
// " байтов". Only 11..19 themselves are taken as teens: 112 gives " байта".
QString ByteCountSuffix(std::uint32_t n);

// The count box text: "Пришло " + n in decimal + ByteCountSuffix(n).
QString OutCountByteText(std::uint32_t n);
