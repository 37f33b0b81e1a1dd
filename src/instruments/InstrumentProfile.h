#pragma once
// What an instrument is told, as data: the commands a reference meter or a
// source takes, the time its output needs to settle, and the meter's
// accuracy per range. Built-in profiles and the operator's own JSON
// files go through the same parser; a file with any fault is refused as a
// whole, naming the first fault.
//
// {
//   "format": "zlt-instrument", "version": 1,
//   "name": "Мультиметр SCPI", "kind": "meter",
//   "commands": { "identify": "*IDN?", "reset": "*RST", "clear": "*CLS",
//                 "errorQueue": "SYST:ERR?",
//                 "configureVoltage": "CONF:VOLT:DC {range}",
//                 "configureCurrent": "CONF:CURR:DC {range}", "read": "READ?" },
//   "readTimeoutMs": 5000,
//   "voltageRanges": [ { "range": 10, "percentOfReading": 0.0035,
//                        "percentOfRange": 0.0005, "resolution": 1e-5 }, ... ],
//   "currentRanges": [ ... ]
// }
//
// A source has "setVoltage" ("SOUR:VOLT {value}"), "setCurrent",
// "outputOn", "outputOff" among its commands and "settleMs".

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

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
    QString reset;       // may be empty: not sent
    QString clear;       // may be empty: not sent
    QString errorQueue;
    int timeoutMs = 2000;  // an ordinary query
    // Meter: {range} is the range in volts or amperes, or AUTO.
    QString configureVoltage;
    QString configureCurrent;
    QString read;
    int readTimeoutMs = 5000;  // one reading
    QList<RangeSpec> voltageRanges;  // ascending
    QList<RangeSpec> currentRanges;
    // Source: {value} in volts or amperes.
    QString setVoltage;
    QString setCurrent;
    QString outputOn;
    QString outputOff;
    int settleMs = 0;

    // The range's accuracy: the smallest range holding |value|;
    // nullopt when none does or the profile has none.
    std::optional<RangeSpec> rangeFor(bool current, double value) const;

    bool operator==(const InstrumentProfile &) const = default;
};

// The command with its {range} or {value} filled in; a range <= 0 is AUTO.
QString configureCommand(const QString &pattern, double range);
QString setCommand(const QString &pattern, double value);

// Parses a profile; nullopt with the first fault (Russian) in error.
std::optional<InstrumentProfile> parseProfile(const QByteArray &json, QString *error = nullptr);

// The built-in "Мультиметр SCPI" and "Источник SCPI".
const InstrumentProfile &genericMeter();
const InstrumentProfile &genericSource();
// Their JSON text (what a user copies to start a profile of their own).
QByteArray genericMeterJson();
QByteArray genericSourceJson();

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
