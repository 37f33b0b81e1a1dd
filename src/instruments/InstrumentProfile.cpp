#include "instruments/InstrumentProfile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <cmath>

#include "base/StrictJson.h"
#include "instruments/ScpiText.h"

namespace instruments {

namespace {

const QString FormatTag = QStringLiteral("zlt-instrument");
constexpr int FormatVersion = 1;
constexpr int MaxTimeMs = 600000;  // ten minutes: more is a typing error

using strictjson::Fail;
using strictjson::OnlyKeys;
using strictjson::Quoted;
using strictjson::Text;

int milliseconds(const QJsonObject &o, const QString &key, int fallback, bool required)
{
    return strictjson::Integer(o, key, 0, MaxTimeMs, fallback, QString(), required, QStringLiteral(" миллисекунд"));
}

// A command line: one line of printable text; a query ends in '?', a
// command does not; a pattern holds its placeholder once, and no other.
void checkCommand(const QString &key, const QString &command, bool query, const QString &placeholder)
{
    const QString where = QStringLiteral("команда %1").arg(Quoted(key));
    if (command.trimmed().isEmpty())
        Fail(where + QStringLiteral(" пуста"));
    for (const QChar c : command)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F)
            Fail(where + QStringLiteral(" содержит недопустимый символ (только печатные символы ASCII)"));
    // A query's header, its first word, ends in '?'.
    const QString header = command.trimmed().section(u' ', 0, 0);
    if (query != header.endsWith(u'?'))
        Fail(where + (query ? QStringLiteral(" должна быть запросом (кончаться на «?»)")
                            : QStringLiteral(" не должна быть запросом (кончаться на «?»)")));
    QString rest = command;
    if (!placeholder.isEmpty()) {
        if (command.count(placeholder) != 1)
            Fail(where + QStringLiteral(" должна содержать %1 ровно один раз").arg(placeholder));
        rest.remove(placeholder);
    }
    if (rest.contains(u'{') || rest.contains(u'}'))
        Fail(where + QStringLiteral(" содержит неизвестную подстановку в фигурных скобках"));
}

QList<RangeSpec> ranges(const QJsonObject &o, const QString &key, const QString &unit)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return {};
    if (!v.isArray())
        Fail(QStringLiteral("поле %1 должно быть списком диапазонов").arg(Quoted(key)));
    QList<RangeSpec> list;
    const QJsonArray a = v.toArray();
    for (int i = 0; i < a.size(); ++i) {
        const QString where = QStringLiteral(" в диапазоне %1 списка %2").arg(i + 1).arg(Quoted(key));
        if (!a[i].isObject())
            Fail(QStringLiteral("диапазон %1 списка %2 должен быть объектом").arg(i + 1).arg(Quoted(key)));
        const QJsonObject r = a[i].toObject();
        OnlyKeys(r, {QStringLiteral("range"), QStringLiteral("percentOfReading"), QStringLiteral("percentOfRange"),
                     QStringLiteral("resolution")},
                 where);
        auto number = [&](const QString &field, double lo, double hi, bool openLow) {
            const QJsonValue f = r.value(field);
            if (f.isUndefined())
                Fail(QStringLiteral("нет поля %1%2").arg(Quoted(field), where));
            const double d = f.toDouble(std::nan(""));
            if (!f.isDouble() || !std::isfinite(d) || d > hi || (openLow ? d <= lo : d < lo))
                Fail(QStringLiteral("поле %1%2 вне пределов").arg(Quoted(field), where));
            return d;
        };
        RangeSpec s;
        s.range = number(QStringLiteral("range"), 0, 1e6, true);
        s.percentOfReading = number(QStringLiteral("percentOfReading"), 0, 100, false);
        s.percentOfRange = number(QStringLiteral("percentOfRange"), 0, 100, false);
        s.resolution = number(QStringLiteral("resolution"), 0, s.range, true);
        if (!list.isEmpty() && s.range <= list.last().range)
            Fail(QStringLiteral("диапазоны списка %1 должны идти по возрастанию без повторов (%2 %3 после %4 %3)")
                     .arg(Quoted(key), scpiNumber(s.range), unit, scpiNumber(list.last().range)));
        list.append(s);
    }
    return list;
}

InstrumentProfile parseOrThrow(const QByteArray &json)
{
    const QJsonObject o = strictjson::Document(json, FormatTag, FormatVersion, QStringLiteral("профиль прибора"));

    InstrumentProfile p;
    p.name = Text(o, QStringLiteral("name"), {}, true).trimmed();
    if (p.name.isEmpty())
        Fail(QStringLiteral("пустое имя (поле «name»)"));
    const QString kind = Text(o, QStringLiteral("kind"), {}, true);
    if (kind == u"meter")
        p.kind = InstrumentProfile::Kind::Meter;
    else if (kind == u"source")
        p.kind = InstrumentProfile::Kind::Source;
    else
        Fail(QStringLiteral("поле «kind» должно быть «meter» или «source»"));
    const bool meter = p.kind == InstrumentProfile::Kind::Meter;

    const QStringList common = {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("name"),
                                QStringLiteral("kind"), QStringLiteral("commands"), QStringLiteral("timeoutMs")};
    OnlyKeys(o,
             common
                 + (meter ? QStringList{QStringLiteral("readTimeoutMs"), QStringLiteral("voltageRanges"),
                                        QStringLiteral("currentRanges")}
                          : QStringList{QStringLiteral("settleMs")}),
             meter ? QStringLiteral(" профиля мультиметра") : QStringLiteral(" профиля источника"));

    const QJsonValue cv = o.value(QStringLiteral("commands"));
    if (!cv.isObject())
        Fail(cv.isUndefined() ? QStringLiteral("нет поля «commands»") : QStringLiteral("поле «commands» должно быть объектом"));
    const QJsonObject c = cv.toObject();
    const QString in = QStringLiteral(" в «commands»");
    QStringList keys = {QStringLiteral("identify"), QStringLiteral("reset"), QStringLiteral("clear"),
                        QStringLiteral("errorQueue")};
    keys += meter ? QStringList{QStringLiteral("configureVoltage"), QStringLiteral("configureCurrent"), QStringLiteral("read")}
                  : QStringList{QStringLiteral("setVoltage"), QStringLiteral("setCurrent"), QStringLiteral("outputOn"),
                                QStringLiteral("outputOff")};
    OnlyKeys(c, keys, in);

    auto command = [&](const QString &key, bool required, bool query, const QString &placeholder) {
        const QString v = Text(c, key, in, required);
        if (!v.isEmpty() || required)
            checkCommand(key, v, query, placeholder);
        return v.trimmed();
    };
    p.identify = command(QStringLiteral("identify"), true, true, {});
    p.reset = command(QStringLiteral("reset"), false, false, {});
    p.clear = command(QStringLiteral("clear"), false, false, {});
    p.errorQueue = command(QStringLiteral("errorQueue"), true, true, {});
    p.timeoutMs = milliseconds(o, QStringLiteral("timeoutMs"), p.timeoutMs, false);
    if (p.timeoutMs == 0)
        Fail(QStringLiteral("поле «timeoutMs» должно быть больше 0"));
    if (meter) {
        p.configureVoltage = command(QStringLiteral("configureVoltage"), true, false, QStringLiteral("{range}"));
        p.configureCurrent = command(QStringLiteral("configureCurrent"), true, false, QStringLiteral("{range}"));
        p.read = command(QStringLiteral("read"), true, true, {});
        p.readTimeoutMs = milliseconds(o, QStringLiteral("readTimeoutMs"), p.readTimeoutMs, false);
        if (p.readTimeoutMs == 0)
            Fail(QStringLiteral("поле «readTimeoutMs» должно быть больше 0"));
        p.voltageRanges = ranges(o, QStringLiteral("voltageRanges"), QStringLiteral("В"));
        p.currentRanges = ranges(o, QStringLiteral("currentRanges"), QStringLiteral("А"));
    } else {
        p.setVoltage = command(QStringLiteral("setVoltage"), true, false, QStringLiteral("{value}"));
        p.setCurrent = command(QStringLiteral("setCurrent"), true, false, QStringLiteral("{value}"));
        p.outputOn = command(QStringLiteral("outputOn"), true, false, {});
        p.outputOff = command(QStringLiteral("outputOff"), true, false, {});
        p.settleMs = milliseconds(o, QStringLiteral("settleMs"), 0, true);
    }
    return p;
}

} // namespace

std::optional<RangeSpec> InstrumentProfile::rangeFor(bool current, double value) const
{
    for (const RangeSpec &r : current ? currentRanges : voltageRanges)
        if (std::fabs(value) <= r.range)
            return r;
    return std::nullopt;
}

QString configureCommand(const QString &pattern, double range)
{
    QString c = pattern;
    return c.replace(QStringLiteral("{range}"), range > 0 ? scpiNumber(range) : QStringLiteral("AUTO"));
}

QString setCommand(const QString &pattern, double value)
{
    QString c = pattern;
    return c.replace(QStringLiteral("{value}"), scpiNumber(value));
}

std::optional<InstrumentProfile> parseProfile(const QByteArray &json, QString *error)
{
    return strictjson::Read([&] { return parseOrThrow(json); }, error);
}

QByteArray genericMeterJson()
{
    // Ranges and accuracy of a common 6½-digit bench meter, one year.
    return QByteArrayLiteral(R"({
  "format": "zlt-instrument", "version": 1,
  "name": "Мультиметр SCPI", "kind": "meter",
  "commands": {
    "identify": "*IDN?", "reset": "*RST", "clear": "*CLS", "errorQueue": "SYST:ERR?",
    "configureVoltage": "CONF:VOLT:DC {range}", "configureCurrent": "CONF:CURR:DC {range}",
    "read": "READ?"
  },
  "timeoutMs": 2000, "readTimeoutMs": 5000,
  "voltageRanges": [
    { "range": 0.1,  "percentOfReading": 0.005,  "percentOfRange": 0.0035, "resolution": 1e-7 },
    { "range": 1,    "percentOfReading": 0.004,  "percentOfRange": 0.0007, "resolution": 1e-6 },
    { "range": 10,   "percentOfReading": 0.0035, "percentOfRange": 0.0005, "resolution": 1e-5 },
    { "range": 100,  "percentOfReading": 0.0045, "percentOfRange": 0.0006, "resolution": 1e-4 },
    { "range": 1000, "percentOfReading": 0.0045, "percentOfRange": 0.001,  "resolution": 1e-3 }
  ],
  "currentRanges": [
    { "range": 0.0001, "percentOfReading": 0.05,  "percentOfRange": 0.025, "resolution": 1e-10 },
    { "range": 0.001,  "percentOfReading": 0.05,  "percentOfRange": 0.006, "resolution": 1e-9 },
    { "range": 0.01,   "percentOfReading": 0.05,  "percentOfRange": 0.02,  "resolution": 1e-8 },
    { "range": 0.1,    "percentOfReading": 0.05,  "percentOfRange": 0.005, "resolution": 1e-7 },
    { "range": 1,      "percentOfReading": 0.1,   "percentOfRange": 0.01,  "resolution": 1e-6 },
    { "range": 3,      "percentOfReading": 0.12,  "percentOfRange": 0.02,  "resolution": 1e-5 }
  ]
})");
}

QByteArray genericSourceJson()
{
    return QByteArrayLiteral(R"({
  "format": "zlt-instrument", "version": 1,
  "name": "Источник SCPI", "kind": "source",
  "commands": {
    "identify": "*IDN?", "reset": "*RST", "clear": "*CLS", "errorQueue": "SYST:ERR?",
    "setVoltage": "SOUR:VOLT {value}", "setCurrent": "SOUR:CURR {value}",
    "outputOn": "OUTP ON", "outputOff": "OUTP OFF"
  },
  "timeoutMs": 2000, "settleMs": 500
})");
}

namespace {

InstrumentProfile builtIn(const QByteArray &json)
{
    QString error;
    const auto p = parseProfile(json, &error);
    // A built-in profile that does not parse is a build that must not ship.
    Q_ASSERT_X(p, "builtIn", qPrintable(error));
    return p.value_or(InstrumentProfile{});
}

} // namespace

const InstrumentProfile &genericMeter()
{
    static const InstrumentProfile p = builtIn(genericMeterJson());
    return p;
}

const InstrumentProfile &genericSource()
{
    static const InstrumentProfile p = builtIn(genericSourceJson());
    return p;
}

QString userProfileFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/instruments");
}

LoadedProfiles loadProfiles(const QString &folder)
{
    LoadedProfiles out;
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &name : files) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) {
            out.problems << QStringLiteral("%1: %2").arg(name, f.errorString());
            continue;
        }
        QString error;
        if (const auto p = parseProfile(f.readAll(), &error))
            out.profiles << *p;
        else
            out.problems << QStringLiteral("%1: %2").arg(name, error);
    }
    return out;
}

} // namespace instruments
