#pragma once
// Shared bits of the fuzz targets: a property check that stops the run with
// a message (libFuzzer then keeps the input as a crash), and texts of every
// kind from the fuzzer's bytes.

#include <QChar>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>

#define FUZZ_CHECK(cond, ...)                                                                       \
    do {                                                                                            \
        if (!(cond)) {                                                                              \
            std::fprintf(stderr, "property failed: %s\n  ", #cond);                                 \
            std::fprintf(stderr, __VA_ARGS__);                                                      \
            std::fprintf(stderr, "\n");                                                             \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)

namespace fuzz {

// A text made of the rest of the bytes: UTF-8, UTF-16 code units (also lone
// surrogates) or Latin-1, as the first byte says.
inline QString Text(FuzzedDataProvider &in)
{
    const int kind = in.ConsumeIntegralInRange(0, 2);
    const std::string bytes = in.ConsumeRemainingBytesAsString();
    switch (kind) {
    case 0:
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    case 1: {
        QString s;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            s.append(QChar(char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8)));
        return s;
    }
    default:
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    }
}

// The decimal separator of a Russian or an English system.
inline QChar Separator(FuzzedDataProvider &in)
{
    return in.ConsumeBool() ? QChar(u',') : QChar(u'.');
}

} // namespace fuzz
