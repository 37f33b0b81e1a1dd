#pragma once
// What the pulse generator's packet fields can carry, applied to the
// operator's entries: an entry beyond a field is clamped to the field's end
// instead of reaching the packet and wrapping there. No widgets.
//
// A negative entry gives 0; an entry whose rounded field value exceeds the
// field gives the largest value the field carries. Entries that fit are
// returned unchanged (their rounding is the packet's business).

// Amplitude in tenths of a millivolt: round() must fit the byte 0..255.
long double ClampPulseAmplitude(long double tenthsOfMilliVolt);

// Time between the pulses of a pair, microseconds: round() 0..255.
long double ClampPairTime(long double microseconds);

// Pulse frequency, hertz: the rounded frequency word must fit 32 bits.
// Above it the frequency of the word 0xFFFFFFFF (just under 4 MHz).
long double ClampPulseFrequency(long double hertz);

// The frequency of the largest word: 0xFFFFFFFF * 16000000 / 2^34 Hz, exact.
long double MaxPulseFrequency();
