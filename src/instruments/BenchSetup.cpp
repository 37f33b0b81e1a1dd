/*
 * Keeps the bench's instrument setup in the user's native settings store, in the "bench" group,
 * and finds the profiles that setup names. loadBenchSetup reads the stored connections, presence
 * flags and profile names, then lets an override set by setBenchOverride replace either
 * connection. saveBenchSetup writes the same keys back. findProfile matches a trimmed name against
 * the built-in profiles first and then against those loaded from the user's folder.
 * ConfiguredBench combines a loaded setup with its found profiles into what a run uses, or says
 * why it cannot.
 */
#include "instruments/BenchSetup.h"

#include <QSettings>
#include <memory>

#include "base/AppSetup.h"

namespace instruments {

namespace {

const QString Group = QStringLiteral("bench");

// Connections given for this run only and never stored; an empty optional leaves the stored
// connection as it is.
struct Override {
    std::optional<InstrumentConnection> meter;
    std::optional<InstrumentConnection> source;
};

// A function-local static: created on the first call and kept until the program ends, so every
// load sees the last override set.
Override &runOverride()
{
    static Override o;
    return o;
}

std::unique_ptr<QSettings> openStore()
{
    auto store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, app::SettingsOrganisation,
                                             app::SettingsApplication);
    // The user's own store only, as for the window's position.
    store->setFallbacksEnabled(false);
    // Every key below is read and written inside this group.
    store->beginGroup(Group);
    return store;
}

// A connection kept as its one-line text; one that does not read back is
// as if none were kept.
std::optional<InstrumentConnection> readConnection(const QSettings &store, const QString &key)
{
    return InstrumentConnection::fromText(store.value(key).toString());
}

void writeConnection(QSettings &store, const QString &key, const InstrumentConnection &c)
{
    const QString text = c.toText();
    // Only text that reads back is stored, so a later load never finds an unreadable connection
    // under the key.
    if (InstrumentConnection::fromText(text))
        store.setValue(key, text);
    else
        store.remove(key);  // an empty port or path: nothing worth keeping
}

QString kindWord(InstrumentProfile::Kind kind)
{
    return kind == InstrumentProfile::Kind::Meter ? QStringLiteral("мультиметра") : QStringLiteral("источника");
}

} // namespace

BenchSetup loadBenchSetup()
{
    BenchSetup s;
    {
        const auto store = openStore();
        if (const auto c = readConnection(*store, QStringLiteral("meter")))
            s.meter = *c;
        if (const auto c = readConnection(*store, QStringLiteral("source")))
            s.source = *c;
        // A flag counts only while its connection key exists: hasMeter true with the "meter" key
        // removed by writeConnection loads as false.
        s.hasMeter = store->value(QStringLiteral("hasMeter"), false).toBool()
            && store->contains(QStringLiteral("meter"));
        s.hasSource = store->value(QStringLiteral("hasSource"), false).toBool()
            && store->contains(QStringLiteral("source"));
        s.meterProfile = store->value(QStringLiteral("meterProfile")).toString();
        s.sourceProfile = store->value(QStringLiteral("sourceProfile")).toString();
    }
    // Applied after the store is closed, so an override wins over the stored connection and marks
    // it present; the profile names still come from the store.
    const Override &o = runOverride();
    if (o.meter) {
        s.hasMeter = true;
        s.meter = *o.meter;
    }
    if (o.source) {
        s.hasSource = true;
        s.source = *o.source;
    }
    return s;
}

bool saveBenchSetup(const BenchSetup &setup)
{
    const auto store = openStore();
    writeConnection(*store, QStringLiteral("meter"), setup.meter);
    writeConnection(*store, QStringLiteral("source"), setup.source);
    store->setValue(QStringLiteral("hasMeter"), setup.hasMeter);
    store->setValue(QStringLiteral("hasSource"), setup.hasSource);
    store->setValue(QStringLiteral("meterProfile"), setup.meterProfile);
    store->setValue(QStringLiteral("sourceProfile"), setup.sourceProfile);
    store->endGroup();
    // QSettings tells a failed write only through its status, after a sync.
    store->sync();
    return store->status() == QSettings::NoError;
}

void setBenchOverride(const std::optional<InstrumentConnection> &meter,
                      const std::optional<InstrumentConnection> &source)
{
    runOverride() = {meter, source};
}

std::optional<InstrumentProfile> findProfile(const QString &name, InstrumentProfile::Kind kind, QString *error)
{
    const QString wanted = name.trimmed();
    // An empty or blank name means the generic profile of the kind, never an error.
    if (wanted.isEmpty())
        return kind == InstrumentProfile::Kind::Meter ? genericMeter() : genericSource();
    bool otherKind = false;
    // Built-in profiles come first, so a user profile with the same name and kind is never
    // reached. Names must match exactly, case included.
    for (const InstrumentProfile &p : builtInProfiles()) {
        if (p.name != wanted)
            continue;
        if (p.kind == kind)
            return p;
        // The name exists but for the other kind: remembered for the message, and the search goes
        // on.
        otherKind = true;
    }
    const QString folder = userProfileFolder();
    // The user's folder is read anew on each call that no built-in profile answers.
    const LoadedProfiles loaded = loadProfiles(folder);
    for (const InstrumentProfile &p : loaded.profiles) {
        if (p.name != wanted)
            continue;
        if (p.kind == kind)
            return p;
        otherKind = true;
    }
    if (error) {
        if (otherKind)
            *error = QStringLiteral("«%1» — профиль %2, а нужен профиль %3")
                         .arg(wanted, kindWord(kind == InstrumentProfile::Kind::Meter ? InstrumentProfile::Kind::Source
                                                                                        : InstrumentProfile::Kind::Meter),
                              kindWord(kind));
        else
            *error = QStringLiteral("Нет профиля %1 «%2» (ни встроенного, ни в папке %3)").arg(kindWord(kind), wanted, folder);
        // The profile may be in a file refused for its fault: say which.
        if (!loaded.problems.isEmpty())
            *error += QStringLiteral("\nНе приняты файлы профилей:\n") + loaded.problems.join(u'\n');
    }
    return std::nullopt;
}

std::optional<BenchInstruments> ConfiguredBench(QString *why)
{
    const BenchSetup setup = loadBenchSetup();
    // The meter is required and the source is optional.
    if (!setup.hasMeter) {
        if (why)
            *why = QStringLiteral("Мультиметр стенда не задан: укажите его в «Приборы стенда…».");
        return std::nullopt;
    }
    BenchInstruments b;
    b.meter = setup.meter;
    QString error;
    const auto meter = findProfile(setup.meterProfile, InstrumentProfile::Kind::Meter, &error);
    if (!meter) {
        if (why)
            *why = QStringLiteral("Профиль мультиметра: %1").arg(error);
        return std::nullopt;
    }
    b.meterProfile = *meter;
    // Without a source, b.source and b.sourceProfile keep the values BenchInstruments starts with.
    if (setup.hasSource) {
        const auto source = findProfile(setup.sourceProfile, InstrumentProfile::Kind::Source, &error);
        if (!source) {
            if (why)
                *why = QStringLiteral("Профиль источника: %1").arg(error);
            return std::nullopt;
        }
        b.source = setup.source;
        b.sourceProfile = *source;
    }
    return b;
}

} // namespace instruments
