#pragma once
// Extended-precision arithmetic shared by the packet builders, the value
// coding and the formatters. Every computation runs in long double (80-bit
// extended on x86-64). Arithmetic faults never become undefined behaviour or
// a silent inf/NaN: they throw EZltError with a text for the operator, which
// the exchange cycle's error trap (or the application's handler) shows.

#include <cfloat>
#include <cstdint>

// The codes the device gets are rounded from 80-bit extended values (64-bit
// mantissa), as the device's original software computed them; a wider or
// narrower long double rounds some ties and large values differently, a
// code off on the line. See README, "Precision", for what a port needs.
static_assert(LDBL_MANT_DIG == 64,
              "long double must be the 80-bit extended type (64-bit mantissa): build with g++ or "
              "clang on x86-64, or MinGW; MSVC (53 bits) and AArch64 (113 bits) would change codes "
              "on the line");

// Error texts raised by the helpers below.
namespace arith {
inline constexpr const char *TextRoundOverflow = "Переполнение при округлении";
inline constexpr const char *TextInvalidOp = "Недопустимая операция с плавающей точкой";
inline constexpr const char *TextOverflow = "Переполнение с плавающей точкой";
inline constexpr const char *TextZeroDivide = "Деление на ноль";
} // namespace arith

// Rounds to the nearest integer, ties to the even neighbour (nearbyintl under
// the default rounding mode: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// Throws EZltError: NaN -> arith::TextInvalidOp; +-inf or a result outside
// the signed 64-bit range -> arith::TextRoundOverflow.
std::int64_t RoundExt(long double x);

// The low bits of an integer, two's complement, as a narrower field keeps
// them (no saturation): LowS16(40000) == -25536, LowU8(300) == 44.
constexpr std::int8_t LowS8(std::int64_t v) { return std::int8_t(std::uint8_t(std::uint64_t(v))); }
constexpr std::uint8_t LowU8(std::int64_t v) { return std::uint8_t(std::uint64_t(v)); }
constexpr std::int16_t LowS16(std::int64_t v) { return std::int16_t(std::uint16_t(std::uint64_t(v))); }
constexpr std::uint16_t LowU16(std::int64_t v) { return std::uint16_t(std::uint64_t(v)); }
constexpr std::uint32_t LowU32(std::int64_t v) { return std::uint32_t(std::uint64_t(v)); }
constexpr std::int32_t LowS32(std::int64_t v) { return std::int32_t(std::uint32_t(std::uint64_t(v))); }

// 10 raised to an integer power: a positive power by repeated squaring and
// multiplication (exact up to 10^27), a negative power as the reciprocal of
// the positive one. Pow10Int(0) == 1.
long double Pow10Int(int n);

// e^x. Throws EZltError: NaN argument -> TextInvalidOp; a result too large
// for long double -> TextOverflow. A result too small becomes 0.
long double CheckedExp(long double x);

// a / b. Throws EZltError: b == 0 -> TextZeroDivide; a NaN result ->
// TextInvalidOp; an infinite result from finite operands -> TextOverflow.
long double CheckedDiv(long double a, long double b);
