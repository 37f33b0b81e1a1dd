#include "base/Arith.h"

#include <cmath>

#include "base/Seams.h"

namespace {

[[noreturn]] void fail(const char *text)
{
    throw EZltError(QString::fromUtf8(text));
}

} // namespace

std::int64_t RoundExt(long double x)
{
    if (std::isnan(x))
        fail(arith::TextInvalidOp);
    // Default mode is round-to-nearest, ties to even: the device fields were
    // always coded that way, so never replace this with roundl (ties away).
    const long double r = nearbyintl(x);
    // -2^63 is representable, 2^63 is not; inf fails the same test.
    if (!(r >= -0x1p63L && r < 0x1p63L))
        fail(arith::TextRoundOverflow);
    return static_cast<std::int64_t>(r);
}

long double Pow10Int(int n)
{
    // Unsigned magnitude: -INT_MIN must not overflow.
    unsigned int e = n < 0 ? 0u - unsigned(n) : unsigned(n);
    long double base = 10.0L;
    long double result = 1.0L;
    while (e != 0) {
        if (e & 1u)
            result *= base;
        e >>= 1;
        if (e != 0)
            base *= base;
    }
    return n < 0 ? 1.0L / result : result;
}

long double CheckedExp(long double x)
{
    if (std::isnan(x))
        fail(arith::TextInvalidOp);
    const long double r = expl(x);
    if (std::isinf(r))
        fail(arith::TextOverflow);
    return r;
}

long double CheckedDiv(long double a, long double b)
{
    if (b == 0.0L)
        fail(arith::TextZeroDivide);
    const long double r = a / b;
    if (std::isnan(r))
        fail(arith::TextInvalidOp);
    if (std::isinf(r) && std::isfinite(a) && std::isfinite(b))
        fail(arith::TextOverflow);
    return r;
}
