#pragma once
// Which instruments stand on the bench: the reference meter and, when there
// is one, the source, each with its connection and the name of its profile.
// Kept in the user's settings store (group "bench"); a run started with
// --meter or --source uses those connections on top of what is kept,
// without writing them.

#include <QString>
#include <optional>

#include "instruments/InstrumentConnection.h"
#include "instruments/InstrumentProfile.h"

namespace instruments {

struct BenchSetup {
    bool hasMeter = false;
    InstrumentConnection meter;
    QString meterProfile;   // a profile's name; empty: the built-in meter
    bool hasSource = false;
    InstrumentConnection source;
    QString sourceProfile;  // empty: the built-in source
    bool operator==(const BenchSetup &) const = default;
};

// What the settings store keeps, then this run's override on top.
BenchSetup loadBenchSetup();
// Writes the setup to the store; false when the store could not be written.
bool saveBenchSetup(const BenchSetup &setup);
// This run's connections from the command line (nullopt: none); never
// written to the store by themselves.
void setBenchOverride(const std::optional<InstrumentConnection> &meter,
                      const std::optional<InstrumentConnection> &source);

// A profile by its name and kind: the built-ins first, then the user's
// folder; an empty name is the built-in of that kind. nullopt with the
// reason (Russian) in error.
std::optional<InstrumentProfile> findProfile(const QString &name, InstrumentProfile::Kind kind, QString *error);

// The bench's instruments as the procedure uses them.
struct BenchInstruments {
    InstrumentConnection meter;
    InstrumentProfile meterProfile;
    std::optional<InstrumentConnection> source;
    InstrumentProfile sourceProfile;
};

// The instruments kept in "Приборы стенда" (and this run's --meter,
// --source), with their profiles; nullopt with the reason (Russian) when
// there is no meter or a profile is not found.
std::optional<BenchInstruments> ConfiguredBench(QString *why);

} // namespace instruments
