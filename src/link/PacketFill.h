#pragma once
// Builders of the five command packets from plain values read off the page
// controls and the form state. No widgets here: the exchange handler reads
// its controls into the input structs, calls a builder and sends the result.
// Every rounding is RoundExt (ties to even; EZltError when it cannot fit 64
// bits) and a field narrower than the rounded number keeps its low bits.
//
// Diagnostic captions written by the handler (HexUpper from
// base/NumberFormat.h, at least the given digits):
//   "БАВ": Label78 = HexUpper(Byte1, 2), Label79 = HexUpper(Byte2, 2)
//   "БФИ": Label80 = HexUpper(ID, 2), Label62 = HexUpper(ByteTuning, 2),
//          Label63 = HexUpper(Ampl, 2), Label64 = HexUpper(Freq, 8)
//   "БДС": Label59 = HexUpper(Config, 2), Label60 = HexUpper(Ctrl, 4)
//          (these two only after a correct ready answer)

#include <array>
#include <cstdint>

#include "link/WireRecords.h"
#include "base/NumberFormat.h"

// ---- "БФН": TPacked ----------------------------------------------------

struct VoltageInputs {
    bool sel1 = false;          // CheckBoxSel1: pair 1/2 selected
    int ch12Item = 0;           // RadioGroupCh12: 0 = channel "1", 1 = channel "2"
    int uRange1Item = 0;        // RadioGroupURange1 (channel 2: ±1/±10/±100 мВ)
    int uRange2Item = 0;        // RadioGroupURange2 (channel 1: ±1.2/±12/±120 В)
    bool sel2 = false;          // CheckBoxSel2: pair 3/4 selected
    int ch34Item = 0;           // RadioGroupCh34: 0 = channel "3", 1 = channel "4"
    int uRange3Item = 0;        // RadioGroupURange3 (channel 4, millivolt ranges)
    int uRange4Item = 0;        // RadioGroupURange4 (channel 3, volt ranges)
    std::int16_t codU1 = 0;     // CodU1
    std::int16_t codU2 = 0;     // CodU2
};

// Control = 0x80 sel1 | 0x40 channel 1 chosen | 0x20 sel2 | 0x10 channel 3
// chosen. UExp: volt range item 0..2 -> 0..2, millivolt item 0..2 -> -3..-1,
// the range group taken by the pair's channel item. UMant = CodU.
TPacked FillPack(const VoltageInputs &in);

// ---- "БФТ": TPackedTok -------------------------------------------------

// IExp from the item of RadioGroupRangeTok: 0 ("Отключить все") -> 0,
// item i (1..8) -> i + 2 ("±1 мА" -> 3, "±100 пА" -> 10).
std::int8_t IExpFromRangeItem(int item);

// IMant of the exponential mode for the present current expCur (amperes).
// For iExp >= 3: throws EZltError("Ток не в диапазоне") when
// expCur >= F or expCur <= -F, F = 10^(-iExp) * 10.24 / 10 (the range's full
// scale); otherwise the low 16 bits of
// round(expCur / 10^(-iExp) * 10 / 10.24 * 32767), left to right.
// For iExp below 3 (0, all ranges off) nothing applies and the result is 0.
std::int16_t ExpIMant(long double expCur, int iExp);

inline constexpr const char *TextCurrentOutOfRange = "Ток не в диапазоне";

// The whole packet. Outside the exponential mode IMant = codTok1; in it,
// IMant = ExpIMant(expCur, IExp), so the packet carries the current of the
// moment *before* this cycle's step. The caller then advances the current
// with AdvanceExpCur (only in the exponential mode, and only if this did not
// throw):
//     PackTok = FillPackTok(item, exp, CodTok1, ExpCur);   // may throw
//     if (exp) { t = tickCount(); ExpCur = AdvanceExpCur(ExpCur, t, ExpCurT, ExpT);
//                ExpCurT = t; LabelCurCur = FloatToStr4(ExpCur) }
TPackedTok FillPackTok(int rangeItem, bool expMode, std::int16_t codTok1, long double expCur);

// One step of the exponential current: expCur * e^((dt / 1000) / expT), with
// dt = now - last as an unsigned 32-bit difference in milliseconds (a wrap of
// the tick counter still gives the true interval). Throws EZltError for
// expT == 0 ("Деление на ноль"), an exponential or product that overflows,
// or NaN input. A negative expT decays the current.
long double AdvanceExpCur(long double expCur, std::uint32_t now, std::uint32_t last, long double expT);

// ---- "БАВ": TPackedTuning and the range multipliers K -------------------

struct TuningInputs {
    int channel11Item = 0;      // RadioGroupChannel11: 0 "±10 В", 1 "±100 мВ"
    int channel12Item = 0;      // RadioGroupChannel12: as channel 11
    int channel15Item = 0;      // RadioGroupChannel15: 0..3 = ±1 мA .. ±1 мкA
    int channel16Item = 0;      // RadioGroupChannel16: as channel 15
    bool adcCalibration = false; // CheckBoxTuning ("Калибровка АЦП")
};

struct TuningFill {
    TPackedTuning pack;
    // New range multipliers, entries 1..4 as the global K (entry 0 unused):
    // K[1], K[2]: 1.0 / 0.01; K[3], K[4]: 1.0 / 0.1 / 0.01 / 0.001.
    std::array<long double, 5> K{0.0L, 1.0L, 1.0L, 1.0L, 1.0L};
};

// Byte1 = item15 * 4 + item16 + Tmp12 * 16 + Tmp11 * 64 (8-bit), Tmp11 and
// Tmp12 being 0 ("±10 В") or 2 ("±100 мВ"); Byte2 = 1 when the ADC
// calibration box is checked. The caller stores the K entries into the global
// table at once: they change even when the ready exchange then fails.
TuningFill FillPackTuning(const TuningInputs &in);

// ---- "БФИ": TPackedFreq -------------------------------------------------

// ByteTuning = (paired ? 0x80 : 0) | low 8 bits of round(freqDbl) (a pair
// time of 128 us or more overlaps bit 7); Freq = low 32 bits of
// round(2^32 * 4 * (frq / 16000000)); Ampl = low 8 bits of
// round(freqAmpl). Rounding errors (NaN, beyond 64 bits) throw EZltError.
TPackedFreq FillPackFreq(bool paired, long double freqDbl, long double frq, long double freqAmpl);

// The frequency word before its rounding: 2^32 * 4 * (frq / 16000000). Only
// the quotient is inexact; the power-of-two product is exact in any order.
long double FreqWordExact(long double frq);

// ---- "БДС": TPackedDigit ------------------------------------------------

// Config bit i-1 for every input i whose "Сухой контакт" button is checked
// (dryContact[i-1]); Ctrl bit Tag for every checked relay box
// (relayOn[Tag], Tag 0..15).
TPackedDigit FillPackDigit(const std::array<bool, 8> &dryContact, const std::array<bool, 16> &relayOn);
