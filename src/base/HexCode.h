#pragma once
// Hexadecimal texts of the 16-bit channel and generator codes: what the code
// fields show and what they accept. Upper-case digits, no prefix.

#include <QString>
#include <cstdint>
#include <optional>

// The 16-bit pattern in exactly four digits: -16 -> "FFF0", 0 -> "0000".
// Used for the raw received code and for a code written by a spin button.
QString HexCode4(std::int16_t code);

// The code sign-extended to 32 bits, at least four digits: 0 -> "0000",
// 255 -> "00FF", -16 -> "FFFFFFF0" (a negative code always shows eight).
// Used when a code field is filled from the stored code.
QString HexCodeSignExtended(std::int16_t code);

// Reads a typed code: 1 to 8 hexadecimal digits in either case and nothing
// else (no sign, prefix or blank). The digits spell a 32-bit number whose low
// 16 bits are the signed code: "12345" -> 0x2345, "FFFFFFF0" -> -16,
// "fff0" -> -16. Anything else gives nullopt.
std::optional<std::int16_t> ParseHexCode(const QString &text);

// A code field stepped by its spin button: the typed code plus delta, its
// low 16 bits in exactly four digits ("0000" down gives "FFFF", "FFFF" up
// gives "0000"); nullopt when the text is not a code.
std::optional<QString> SteppedHexCode(const QString &text, int delta);

// The platform's message for a code text that does not read as a
// hexadecimal integer: "'$zz' is not a valid integer value".
QString InvalidHexCodeText(const QString &text);
