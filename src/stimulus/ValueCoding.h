#pragma once
// Value coding of the voltage and current generators: the full scale, unit
// factor and unit label of every range, the forward conversion (value in
// base units -> raw code -> calibrated code) and the reverse one (code ->
// value). No widgets: the page handlers read their radio groups, call these
// and write the results back.
//
// All arithmetic is long double (80-bit extended); every rounding is to the
// nearest integer, ties to even. A code that does not fit 16 bits saturates
// at -32768 or 32767: a real generator must never get a code of the wrong
// sign for a value beyond its range.

#include <QString>
#include <cstdint>

namespace coding {

// 32767, not 32768, is the code of plus full scale (and -32767 of minus).
inline constexpr long double FullScaleCode = 32767.0L;
// The gain code K gives the factor 1 + K / 32768.
inline constexpr long double GainDenominator = 32768.0L;

// One range of an output as the page shows it.
struct Scale {
    bool defined = true;          // false: "Отключить все" has no full scale
    long double fullScale = 0;    // volts or amperes
    double unitFactor = 1.0;      // base units per displayed unit
    QString unitLabel;            // "В", "мВ", "мА", "мкА", "нА", "пА"
};

// A voltage pair: channel item 0 ("1" or "3") takes the volt range group
// ("±1.2 В", "±12 В", "±120 В": 1.2288, 12.288, 122.88 V, unit "В"), item 1
// ("2" or "4") the millivolt group ("±1 мВ", "±10 мВ", "±100 мВ": 0.001024,
// 0.01024, 0.1024 V, unit "мВ").
Scale VoltageScale(int channelItem, int voltRangeItem, int milliVoltRangeItem);

// The current range group: item 0 "Отключить все" (no full scale, "мА"),
// items 1..8 "±1 мА" .. "±100 пА" with full scale 10^-(item+2) * 1.024 A.
Scale CurrentScale(int rangeItem);

// round(q), saturated to the 16-bit code range.
std::int16_t SaturatedCode(long double q);

// raw = round(value / fullScale * 32767), saturated.
std::int16_t RawCode(long double value, long double fullScale);

// G = 1 + k / 32768 (0 <= G < 2).
long double GainFactor(std::int16_t k);

// code = round(G * (raw + m0)), the sum in 32 bits, saturated.
std::int16_t CalibratedCode(std::int16_t raw, std::int16_t m0, std::int16_t k);

// The code an output sends for a stored value: the calibrated raw code, or
// 0 for a range without full scale.
std::int16_t ForwardCode(long double value, const Scale &scale, std::int16_t m0, std::int16_t k);

// x = code / G - m0, rounded to an integer when roundX is set. Throws
// EZltError ("Деление на ноль") for a gain code of -32768 (G = 0).
long double ReverseX(std::int16_t code, std::int16_t m0, std::int16_t k, bool roundX);

// The stored value a code stands for: x * fullScale / 32767. The scale must
// be defined. Throws like ReverseX.
long double ReverseValue(std::int16_t code, const Scale &scale, std::int16_t m0, std::int16_t k,
                         bool roundX);

} // namespace coding
