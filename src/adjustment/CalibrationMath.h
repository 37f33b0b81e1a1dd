#pragma once
// The calibration assistant's arithmetic: the offset (М0) and gain (К) codes
// of an analog channel or a generator output from two reference points.
// Pure functions: the windows read the state, call these, and show either
// the codes with the error left after rounding or the refusal's reason.
//
// Both cases come down to one line t = G * (x + M0), G = 1 + K / 32768:
//  - a channel: x is the mean raw code of a point, t the calibrated code
//    that makes the indicator show the reference;
//  - a generator: x is the raw code of the set value, t the code the
//    device's own line (through the two sent codes and measured outputs)
//    needs for its output to equal the set value.
// Arithmetic is long double; roundings are to the nearest, ties to even.

#include <QChar>
#include <QString>
#include <array>
#include <cstdint>

#include "display/ReplyConversion.h"
#include "stimulus/ValueCoding.h"

namespace calib {

// The two points must lie at least 5 % of full scale apart (in codes):
// closer, the noise of the means swamps the gain. Not more: a channel
// whose scale is far wider than the source on the bench (channel 1 reads
// ±215 V, a generator range gives ±12 V) must still be calibrated.
inline constexpr long double MinSpanCodes = 1638.0L;
// A gain code of -32768 would make the factor 0: every reading 0.
inline constexpr long double MinGainCode = -32767.0L;
inline constexpr long double MaxGainCode = 32767.0L;

// The codes through two points, or why there are none.
struct LineFit {
    bool ok = false;
    QString refusal;             // the reason for the operator when !ok
    long double kExact = 0;      // (G - 1) * 32768 before rounding
    long double m0Exact = 0;     // with the rounded gain, before rounding
    std::int16_t k = 0;
    std::int16_t m0 = 0;
};

// t = G * (x + M0) through (x[0], t[0]) and (x[1], t[1]): G from the slope,
// K = round((G - 1) * 32768), then M0 = round of the mean of t/G - x over
// both points with the rounded G, so the rounding of K is shared by the two
// points instead of falling on one. Refuses points closer than MinSpanCodes,
// a K outside -32767..32767 and an M0 outside 16 bits.
LineFit FitCodes(const std::array<long double, 2> &x, const std::array<long double, 2> &t,
                 QChar decimalSeparator);

// ---- channels ----------------------------------------------------------

struct ChannelPoint {
    long double meanCode = 0;    // mean raw code of the settled readings
    long double reference = 0;   // what the reference shows, in the channel's unit
};

struct ChannelSolution {
    LineFit fit;
    // The shown value with the rounded codes at each point's mean code, less
    // the reference: in the channel's unit and in codes of the reading.
    std::array<long double, 2> error{};
    std::array<long double, 2> errorCodes{};
};

// The shown value of one code on this channel with its range in force.
long double ChannelUnitPerCode(int channel, const ChannelRanges &ranges);

// The shown value of a mean raw code with the given codes, as the
// indicator would show it (before its rounding to the format).
long double ChannelShownAt(int channel, const ChannelRanges &ranges, long double meanCode,
                           std::int16_t m0, std::int16_t k);

ChannelSolution SolveChannel(int channel, const ChannelRanges &ranges,
                             const std::array<ChannelPoint, 2> &points, QChar decimalSeparator);

// The full scale of a channel in its shown unit (the value of code 32767).
long double ChannelFullScale(int channel, const ChannelRanges &ranges);

// ---- generators --------------------------------------------------------

struct GeneratorPoint {
    long double setValue = 0;    // base units (volts, amperes)
    std::int16_t sentCode = 0;   // the code that went out for it
    long double measured = 0;    // the output measured, base units
};

struct GeneratorSolution {
    LineFit fit;
    // The set value less the output with the new codes (on the measured
    // line): an output's indication is its set value, the meter the reference;
    // in base units and in codes of the range.
    std::array<long double, 2> error{};
    std::array<long double, 2> errorCodes{};
};

// Generator codes are judged over the set values within this share of full
// scale whose codes on the measured line lie within the same share of the
// code range: there no candidate's code saturates, and beyond it a device
// a few per cent off could not follow whatever the codes.
inline constexpr long double JudgedShare = 0.9L;
// Worst errors closer than this (in codes) are a tie.
inline constexpr long double SameErrorCodes = 1e-9L;

// Raw codes first..last (empty when first > last).
struct GeneratorSpan {
    int first = 1;
    int last = 0;
};
// The raw codes judged on the device's line output = a * code + b (base
// units), perCode base units per code of the range.
GeneratorSpan JudgedSpan(long double a, long double b, long double perCode);

// The codes through the two points (FitCodes on the line the two measured
// outputs give), then of those and their neighbours (K +-1, M0 +-2) the
// pair whose worst output error over JudgedSpan is least; the rounded fit
// wins a tie, then the nearer neighbour. scale must be defined (a range with
// a full scale).
GeneratorSolution SolveGenerator(const coding::Scale &scale, const std::array<GeneratorPoint, 2> &points,
                                 QChar decimalSeparator);

// ---- the check ---------------------------------------------------------

// |error| within tolerance (inclusive): "в допуске", else "вне допуска".
bool WithinTolerance(long double error, long double tolerance);

} // namespace calib
