#pragma once
// What an instrument is told, as data: the commands a reference meter or a
// source takes, how it answers, the time its output needs to settle, and
// its accuracy per range. Built-in profiles and the operator's own JSON
// files go through the same parser; a file with any fault is refused as a
// whole, naming the first fault. Every field marked optional below may be
// left out, and then behaves as the generic profiles always did.
//
// {
//   "format": "zlt-instrument", "version": 1,
//   "name": "Мультиметр SCPI", "kind": "meter",
//   "expectIdentity": ",34401A,",            optional: a pattern *IDN? must match
//   "commands": {
//     "open": ["SYST:REM"],                  optional: sent each time the line opens
//     "identify": "*IDN?", "reset": "*RST",  reset optional: sent once when a run starts
//     "clear": "*CLS",                       optional
//     "errorQueue": "SYST:ERR?",             optional: an instrument without one
//     "waitComplete": "*OPC?",               optional: asked after configuring and setting
//     "configureVoltage": "CONF:VOLT:DC {range}",
//     "configureCurrent": "CONF:CURR:DC {range}",
//     "configureVoltageAuto": "...",         optional: automatic range by a command of its own
//     "configureCurrentAuto": "...",
//     "read": "READ?"                        a query: the last command of the line ends in '?'
//   },
//   "autoRange": "AUTO",                     optional: {range} for automatic range ("" leaves it out)
//   "readingField": 0, "readingPattern": "^([-+0-9.Ee]+)", "overload": 9.9e37,   optional
//   "commandDelayMs": 0, "timeoutMs": 2000, "readTimeoutMs": 5000,
//   "voltageRanges": [ { "range": 10, "percentOfReading": 0.0035,
//                        "percentOfRange": 0.0005, "resolution": 1e-5 }, ... ],
//   "currentRanges": [ ... ]
// }
//
// A source has "setVoltage" ("SOUR:VOLT {value}"), "setCurrent",
// "outputOn", "outputOff" among its commands and "settleMs"; its ranges,
// when given, state its own accuracy (for the protocol's reader). Optional:
// "outputQuery" ("OUTP?" when left out), the query whose answer ("0" or
// "OFF") confirms the output is off; "polarity": "bipolar" (the default) or
// "unipolar" (a bench supply that gives values from 0 up: a negative point
// is taken with its leads swapped); "maxVoltage", "maxCurrent": the largest
// it gives (volts, amperes; left out: not stated, any point is tried);
// "minSettleMs": the least its output needs after a change, when it settles
// sooner than "settleMs" (the most it needs): the wait then ends once two
// successive readings of the meter agree within its resolution, never
// before this (left out: always the whole "settleMs").

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "instruments/ScpiText.h"

namespace instruments {

// The meter's accuracy on one range: ± (percentOfReading % of the reading
// + percentOfRange % of the range), and its resolution (one digit).
struct RangeSpec {
    double range = 0;
    double percentOfReading = 0;
    double percentOfRange = 0;
    double resolution = 0;
    bool operator==(const RangeSpec &) const = default;
};

struct InstrumentProfile {
    enum class Kind { Meter, Source };

    QString name;
    Kind kind = Kind::Meter;
    // Every instrument.
    QString identify;
    QString expectIdentity;  // a pattern the identification must match (any case); empty: any answer
    QStringList open;        // commands sent each time the line opens (remote mode), in order
    QString reset;           // may be empty: not sent; else sent once at the start of a run
    QString clear;           // may be empty: not sent
    QString errorQueue;      // may be empty: the instrument has none, nothing is read
    QString waitComplete;    // a query answered once the commands before it are done; empty: none
    int commandDelayMs = 0;  // the pause an instrument needs between two lines
    int timeoutMs = 2000;    // an ordinary query
    // Meter: {range} is the range in volts or amperes, or autoRange.
    QString configureVoltage;
    QString configureCurrent;
    QString configureVoltageAuto;  // automatic range by a command of its own; empty: the pattern
    QString configureCurrentAuto;
    QString autoRange = QStringLiteral("AUTO");  // "": {range} and the blank or comma before it left out
    QString read;
    ReadingFormat reading;     // where the number is in the answer; the overload value
    int readTimeoutMs = 5000;  // one reading
    QList<RangeSpec> voltageRanges;  // ascending; a source's too, when stated
    QList<RangeSpec> currentRanges;
    // Source: {value} in volts or amperes.
    QString setVoltage;
    QString setCurrent;
    QString outputOn;
    QString outputOff;
    QString outputQuery = QStringLiteral("OUTP?");
    int settleMs = 0;
    int minSettleMs = -1;  // -1: not stated (settleMs, always)
    bool unipolar = false;
    double maxVoltage = 0;  // 0: not stated
    double maxCurrent = 0;

    // The range's accuracy: the smallest range holding |value|;
    // nullopt when none does or the profile has none.
    std::optional<RangeSpec> rangeFor(bool current, double value) const;

    bool operator==(const InstrumentProfile &) const = default;
};

// The command with its {range} or {value} filled in; a range <= 0 is
// automatic: autoText in the placeholder, or with autoText empty the
// placeholder left out with the blank or comma before it.
QString configureCommand(const QString &pattern, double range, const QString &autoText = QStringLiteral("AUTO"));
// The meter's command for a range (the profile's own automatic command for range <= 0).
QString configureCommand(const InstrumentProfile &meter, bool current, double range);
QString setCommand(const QString &pattern, double value);

// Whether a source's answer to its output query says the output is off:
// "0", "+0", "OFF" (any case), or a number equal to 0. Anything else,
// "1", "ON", or an answer it cannot read, is not a confirmation.
bool outputIsOff(const QString &answer);

// Whether the source can give value (volts or amperes, the sign as the
// channel needs it): within its stated maximum; a one-polarity source gives
// a negative value with its leads swapped, so only the magnitude counts.
bool sourceReaches(const InstrumentProfile &source, bool current, double value);

// Whether an identification answer is the profile's instrument (always,
// when the profile expects none).
bool identityMatches(const InstrumentProfile &profile, const QString &answer);

// Parses a profile; nullopt with the first fault (Russian) in error.
std::optional<InstrumentProfile> parseProfile(const QByteArray &json, QString *error = nullptr);

// The built-in "Мультиметр SCPI" and "Источник SCPI".
const InstrumentProfile &genericMeter();
const InstrumentProfile &genericSource();
// Their JSON text (what a user copies to start a profile of their own).
QByteArray genericMeterJson();
QByteArray genericSourceJson();

// Every built-in profile, the generic two first, then those of instruments
// labs commonly own, each written from its public programming manual and
// data sheet: a 34401A-class meter on RS-232, a 34461A-class meter on LAN
// or USB, a 2000-class meter, a 2400-class source-measure unit and a
// 5520A-class multifunction calibrator as the source.
const QList<InstrumentProfile> &builtInProfiles();
// Their JSON texts, in the same order.
QList<QByteArray> builtInProfileJsons();

// The folder of the operator's own profiles: "instruments" in the user's
// data folder.
QString userProfileFolder();

// Every *.json in folder, parsed; a bad file goes into problems as
// "file: reason" and none of it is taken.
struct LoadedProfiles {
    QList<InstrumentProfile> profiles;
    QStringList problems;
};
LoadedProfiles loadProfiles(const QString &folder);

} // namespace instruments
