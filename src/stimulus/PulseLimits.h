#pragma once
// The pulse generator's entries as its packet fields carry them. Each
// function takes what the operator entered and gives the value the field
// will carry, which the page stores and shows: the entry is rounded as the
// packet rounds it (ties to even) and then held to the field's range, so it
// never reaches the packet beyond the field and wraps there. No widgets.

// Amplitude in tenths of a millivolt: the byte round(entry), held to 0..255.
// 1.1 (0.11 mV) -> 1, 255.4 -> 255, 255.5 -> 256 -> 255, -0.4 -> 0.
long double CarriedPulseAmplitude(long double tenthsOfMilliVolt);

// Time between the pulses of a pair, microseconds: round(entry), 0..255.
long double CarriedPairTime(long double microseconds);

// The frequency word round(FreqWordExact(hertz)), held to 0..0xFFFFFFFF.
// Ties go to the even word, as in the packet.
long double PulseFrequencyWord(long double hertz);

// Pulse frequency, hertz. One word step is 16000000 / 2^34 Hz (0.93 mHz),
// so the word of a frequency is shown by the shortest decimal whose word it
// is (never more than four decimals): 1000 stays 1000 (word 1073742, exactly
// 1000.000164 Hz), 1000.00001 gives 1000, 5 MHz gives 3999999.999 (the
// largest word). The result's word is the entry's, held.
long double CarriedPulseFrequency(long double hertz);

// The frequency of the largest word: 0xFFFFFFFF * 16000000 / 2^34 Hz, exact.
long double MaxPulseFrequency();

// A step of the value keys or spin buttons on a field that carries whole
// units of resolution: a finer step would be rounded away and never move
// the field, so it moves by one unit in the step's direction instead.
// StepAtLeast(0.01, 1) == 1, StepAtLeast(-0.1, 1) == -1, StepAtLeast(1, 0.1) == 1.
long double StepAtLeast(long double step, long double resolution);

// The resolutions of the pulse entries, in the units they are typed in.
inline constexpr long double PairTimeResolution = 1.0L;    // microseconds
inline constexpr long double AmplitudeResolution = 0.1L;   // millivolts
