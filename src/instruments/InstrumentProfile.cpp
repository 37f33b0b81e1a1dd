/*
 * Reads instrument profiles, JSON documents that describe a meter or a source, into
 * InstrumentProfile values, and builds from them the command lines a run sends. parseProfile runs
 * parseOrThrow under strictjson::Read. parseOrThrow checks the format tag and version, the keys
 * allowed for the profile's kind, each command line through checkCommand and each range list
 * through ranges, and ends at the first problem through Fail with a Russian reason. The built-in
 * profiles are kept as JSON text and parsed once by builtInProfiles, so they pass the same checks
 * as the files loadProfiles reads from the user's folder. The free helpers after the parser read a
 * parsed profile's fields to fill command patterns, pick a range and judge an instrument's
 * answers.
 */
#include "instruments/InstrumentProfile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <cmath>

#include "base/StrictJson.h"
#include "instruments/ScpiText.h"

namespace instruments {

namespace {

// Every profile document must carry this tag and this version, including the built-in ones.
const QString FormatTag = QStringLiteral("zlt-instrument");
constexpr int FormatVersion = 1;
constexpr int MaxTimeMs = 600000;  // ten minutes: more is a typing error

using strictjson::Fail;
using strictjson::OnlyKeys;
using strictjson::Quoted;
using strictjson::Text;

// A time field bounded by 0 and MaxTimeMs and reported in milliseconds; fallback stands for an
// absent field that is not required.
int milliseconds(const QJsonObject &o, const QString &key, int fallback, bool required)
{
    return strictjson::Integer(o, key, 0, MaxTimeMs, fallback, QString(), required, QStringLiteral(" миллисекунд"));
}

// The units of a line ("FORM:ELEM READ;:READ?" has two), split at ';'
// outside quotes.
QStringList units(const QString &line)
{
    QStringList list;
    QString cur;
    bool quoted = false;
    for (const QChar c : line) {
        // Either quote character toggles the state, so a ';' inside a quoted parameter does not
        // split the line.
        if (c == u'"' || c == u'\'')
            quoted = !quoted;
        if (c == u';' && !quoted) {
            list << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last unit is always appended, so a line without ';' gives one unit and a trailing ';'
    // gives an empty last unit, which checkCommand refuses.
    list << cur;
    return list;
}

// A command line: one line of printable text. A query's last command ends
// in '?' (its header, the first word) and no command before it does, so
// that it has one answer ("FORM:ELEM READ;:READ?"); a command has no query
// at all. A pattern holds its placeholder once, and no other.
void checkCommand(const QString &key, const QString &command, bool query, const QString &placeholder)
{
    const QString where = QStringLiteral("команда %1").arg(Quoted(key));
    // A command of only spaces counts as empty, and a required command that is empty fails here.
    if (command.trimmed().isEmpty())
        Fail(where + QStringLiteral(" пуста"));
    // Only characters 0x20 to 0x7E pass, so tabs, line ends and non-ASCII letters are refused and
    // the command stays one printable line.
    for (const QChar c : command)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F)
            Fail(where + QStringLiteral(" содержит недопустимый символ (только печатные символы ASCII)"));
    const QStringList parts = units(command);
    for (int i = 0; i < parts.size(); ++i) {
        // The header is the unit's first space-separated word; in "FORM:ELEM READ" it is
        // "FORM:ELEM", and only headers are tested for '?'.
        const QString header = parts[i].trimmed().section(u' ', 0, 0);
        if (header.isEmpty())
            Fail(where + QStringLiteral(" содержит пустую команду между «;»"));
        const bool last = i == parts.size() - 1;
        // For a query only the last unit may end in '?', so "FORM:ELEM READ;:READ?" passes and
        // "*IDN?;READ?" fails on its first unit; a plain command may end no unit in '?'.
        if (header.endsWith(u'?') && !(query && last))
            Fail(where + (query ? QStringLiteral(": запросом (на «?») может быть только последняя команда строки")
                                : QStringLiteral(" не должна быть запросом (кончаться на «?»)")));
        if (last && query && !header.endsWith(u'?'))
            Fail(where + QStringLiteral(" должна быть запросом (её последняя команда кончается на «?»)"));
    }
    // With its one placeholder removed, any brace left is an unknown substitution, so "{value}" in
    // a meter's configure pattern is refused.
    QString rest = command;
    if (!placeholder.isEmpty()) {
        if (command.count(placeholder) != 1)
            Fail(where + QStringLiteral(" должна содержать %1 ровно один раз").arg(placeholder));
        rest.remove(placeholder);
    }
    if (rest.contains(u'{') || rest.contains(u'}'))
        Fail(where + QStringLiteral(" содержит неизвестную подстановку в фигурных скобках"));
}

// An absent list is empty. Each entry needs exactly four fields: range in (0, 1e6], both
// percentages in [0, 100] and resolution in (0, range]. The ranges must rise strictly, which
// rangeFor relies on when it picks the smallest range that holds a value.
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
            // A value that is not a number reads as NaN; isDouble is tested as well, so a string
            // or null field fails.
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
        // Example: ranges 1 then 0.1, or 1 then 1, are refused; unit only labels the message.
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
    // The name is trimmed before the empty test, so a name of spaces is refused.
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
    // The kind decides which keys and commands are allowed below; a meter key in a source profile
    // is refused by OnlyKeys, not ignored.
    const bool meter = p.kind == InstrumentProfile::Kind::Meter;

    const QStringList common = {QStringLiteral("format"),        QStringLiteral("version"),
                                QStringLiteral("name"),          QStringLiteral("kind"),
                                QStringLiteral("commands"),      QStringLiteral("timeoutMs"),
                                QStringLiteral("expectIdentity"), QStringLiteral("commandDelayMs"),
                                QStringLiteral("voltageRanges"), QStringLiteral("currentRanges")};
    const QStringList meterKeys = {QStringLiteral("readTimeoutMs"), QStringLiteral("autoRange"),
                                   QStringLiteral("readingField"),  QStringLiteral("readingPattern"),
                                   QStringLiteral("overload")};
    const QStringList sourceKeys = {QStringLiteral("settleMs"), QStringLiteral("polarity"),
                                    QStringLiteral("maxVoltage"), QStringLiteral("maxCurrent"),
                                    QStringLiteral("minSettleMs")};
    OnlyKeys(o, common + (meter ? meterKeys : sourceKeys),
             meter ? QStringLiteral(" профиля мультиметра") : QStringLiteral(" профиля источника"));

    const QJsonValue cv = o.value(QStringLiteral("commands"));
    if (!cv.isObject())
        Fail(cv.isUndefined() ? QStringLiteral("нет поля «commands»") : QStringLiteral("поле «commands» должно быть объектом"));
    const QJsonObject c = cv.toObject();
    const QString in = QStringLiteral(" в «commands»");
    QStringList keys = {QStringLiteral("identify"), QStringLiteral("reset"),      QStringLiteral("clear"),
                        QStringLiteral("errorQueue"), QStringLiteral("open"),     QStringLiteral("waitComplete")};
    keys += meter ? QStringList{QStringLiteral("configureVoltage"), QStringLiteral("configureCurrent"),
                                QStringLiteral("configureVoltageAuto"), QStringLiteral("configureCurrentAuto"),
                                QStringLiteral("read")}
                  : QStringList{QStringLiteral("setVoltage"), QStringLiteral("setCurrent"), QStringLiteral("outputOn"),
                                QStringLiteral("outputOff"), QStringLiteral("outputQuery")};
    OnlyKeys(c, keys, in);

    // An optional command left empty is not checked and stays empty; a present one, and a required
    // one even when empty, goes through checkCommand. The result is trimmed after the check.
    auto command = [&](const QString &key, bool required, bool query, const QString &placeholder) {
        const QString v = Text(c, key, in, required);
        if (!v.isEmpty() || required)
            checkCommand(key, v, query, placeholder);
        return v.trimmed();
    };
    p.identify = command(QStringLiteral("identify"), true, true, {});
    p.reset = command(QStringLiteral("reset"), false, false, {});
    p.clear = command(QStringLiteral("clear"), false, false, {});
    p.errorQueue = command(QStringLiteral("errorQueue"), false, true, {});
    p.waitComplete = command(QStringLiteral("waitComplete"), false, true, {});
    // open is a list of plain commands, kept in the list's order; each line is checked as a
    // command that is not a query.
    const QJsonValue open = c.value(QStringLiteral("open"));
    if (!open.isUndefined()) {
        if (!open.isArray())
            Fail(QStringLiteral("поле «open» в «commands» должно быть списком команд"));
        const QJsonArray a = open.toArray();
        for (int i = 0; i < a.size(); ++i) {
            if (!a[i].isString())
                Fail(QStringLiteral("команда %1 списка «open» должна быть строкой").arg(i + 1));
            const QString line = a[i].toString();
            checkCommand(QStringLiteral("open"), line, false, {});
            p.open << line.trimmed();
        }
    }
    // An absent timeoutMs keeps the struct's default; 0 lies within the time bounds but is refused
    // here.
    p.timeoutMs = milliseconds(o, QStringLiteral("timeoutMs"), p.timeoutMs, false);
    if (p.timeoutMs == 0)
        Fail(QStringLiteral("поле «timeoutMs» должно быть больше 0"));
    // The delay may be 0 but is capped at 10000, well below the MaxTimeMs cap of the other time
    // fields.
    p.commandDelayMs = milliseconds(o, QStringLiteral("commandDelayMs"), 0, false);
    if (p.commandDelayMs > 10000)
        Fail(QStringLiteral("поле «commandDelayMs» должно быть не больше 10000 миллисекунд"));
    p.expectIdentity = Text(o, QStringLiteral("expectIdentity"), {}, false);
    // The expression is compiled now only to refuse a bad one when the profile loads;
    // identityMatches compiles it again with the same option.
    if (!p.expectIdentity.isEmpty()) {
        const QRegularExpression re(p.expectIdentity, QRegularExpression::CaseInsensitiveOption);
        if (!re.isValid())
            Fail(QStringLiteral("поле «expectIdentity» — не регулярное выражение (%1)").arg(re.errorString()));
    }
    p.voltageRanges = ranges(o, QStringLiteral("voltageRanges"), QStringLiteral("В"));
    p.currentRanges = ranges(o, QStringLiteral("currentRanges"), QStringLiteral("А"));
    if (meter) {
        // A meter's configure patterns must hold {range} exactly once; the Auto variants take no
        // placeholder and are used whole.
        p.configureVoltage = command(QStringLiteral("configureVoltage"), true, false, QStringLiteral("{range}"));
        p.configureCurrent = command(QStringLiteral("configureCurrent"), true, false, QStringLiteral("{range}"));
        p.configureVoltageAuto = command(QStringLiteral("configureVoltageAuto"), false, false, {});
        p.configureCurrentAuto = command(QStringLiteral("configureCurrentAuto"), false, false, {});
        p.read = command(QStringLiteral("read"), true, true, {});
        p.readTimeoutMs = milliseconds(o, QStringLiteral("readTimeoutMs"), p.readTimeoutMs, false);
        if (p.readTimeoutMs == 0)
            Fail(QStringLiteral("поле «readTimeoutMs» должно быть больше 0"));
        const QJsonValue autoRange = o.value(QStringLiteral("autoRange"));
        // autoRange is put where {range} stands, so it must be one word without spaces, ';' or
        // braces, which would add a command or a placeholder.
        if (!autoRange.isUndefined()) {
            if (!autoRange.isString())
                Fail(QStringLiteral("поле «autoRange» должно быть строкой"));
            p.autoRange = autoRange.toString().trimmed();
            for (const QChar ch : p.autoRange)
                if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7F || ch == u';' || ch == u'{' || ch == u'}')
                    Fail(QStringLiteral("поле «autoRange» должно быть одним словом из печатных символов ASCII"));
        }
        // A field index from 0 to 63, or -1 when the key is absent.
        p.reading.field = strictjson::Integer(o, QStringLiteral("readingField"), 0, 63, -1, QString());
        const QJsonValue pattern = o.value(QStringLiteral("readingPattern"));
        if (!pattern.isUndefined()) {
            if (!pattern.isString() || pattern.toString().isEmpty())
                Fail(QStringLiteral("поле «readingPattern» должно быть непустой строкой"));
            p.reading.pattern = pattern.toString();
            const QString fault = readingPatternFault(p.reading.pattern);
            if (!fault.isEmpty())
                Fail(QStringLiteral("поле «readingPattern»: %1").arg(fault));
        }
        const QJsonValue overload = o.value(QStringLiteral("overload"));
        if (!overload.isUndefined()) {
            const double d = overload.toDouble(std::nan(""));
            if (!overload.isDouble() || !std::isfinite(d) || d <= 0)
                Fail(QStringLiteral("поле «overload» должно быть положительным числом"));
            p.reading.overload = d;
        }
    } else {
        p.setVoltage = command(QStringLiteral("setVoltage"), true, false, QStringLiteral("{value}"));
        p.setCurrent = command(QStringLiteral("setCurrent"), true, false, QStringLiteral("{value}"));
        p.outputOn = command(QStringLiteral("outputOn"), true, false, {});
        p.outputOff = command(QStringLiteral("outputOff"), true, false, {});
        // outputQuery is optional, but once its key is there it is read as required, so an empty
        // string is refused instead of meaning none.
        if (c.contains(QStringLiteral("outputQuery")))
            p.outputQuery = command(QStringLiteral("outputQuery"), true, true, {});
        // settleMs must be given. minSettleMs is -1 when absent, which always passes the test
        // below, and otherwise may not exceed settleMs: 100 with 500 passes, 600 with 500 fails.
        p.settleMs = milliseconds(o, QStringLiteral("settleMs"), 0, true);
        p.minSettleMs = milliseconds(o, QStringLiteral("minSettleMs"), -1, false);
        if (p.minSettleMs > p.settleMs)
            Fail(QStringLiteral("поле «minSettleMs» (%1) больше «settleMs» (%2)").arg(p.minSettleMs).arg(p.settleMs));
        // An absent polarity or "bipolar" leaves unipolar as the struct has it, "unipolar" sets
        // it, and any other text fails.
        const QString polarity = Text(o, QStringLiteral("polarity"), {}, false);
        if (polarity == u"unipolar")
            p.unipolar = true;
        else if (!polarity.isEmpty() && polarity != u"bipolar")
            Fail(QStringLiteral("поле «polarity» должно быть «bipolar» или «unipolar»"));
        // An absent maximum is 0, which sourceReaches reads as no limit; a given one must lie in
        // (0, hi], with hi 1e4 for volts and 1e3 for amps.
        auto maximum = [&](const QString &key, double hi) {
            const QJsonValue v = o.value(key);
            if (v.isUndefined())
                return 0.0;
            const double d = v.toDouble(std::nan(""));
            if (!v.isDouble() || !std::isfinite(d) || d <= 0 || d > hi)
                Fail(QStringLiteral("поле %1 должно быть числом больше 0 и не больше %2").arg(Quoted(key), scpiNumber(hi)));
            return d;
        };
        p.maxVoltage = maximum(QStringLiteral("maxVoltage"), 1e4);
        p.maxCurrent = maximum(QStringLiteral("maxCurrent"), 1e3);
    }
    return p;
}

} // namespace

// The ranges ascend, so the first range that covers |value| is the smallest that holds it. With
// voltage ranges 0.1, 1 and 10, a value of -0.5 gives the 1 range; 20 gives nullopt, as does any
// value when the list is empty.
std::optional<RangeSpec> InstrumentProfile::rangeFor(bool current, double value) const
{
    for (const RangeSpec &r : current ? currentRanges : voltageRanges)
        if (std::fabs(value) <= r.range)
            return r;
    return std::nullopt;
}

// A positive range fills {range} with the number as scpiNumber writes it; otherwise autoText fills
// it. With neither, the placeholder is dropped together with its leading spaces and one comma, so
// "CONF:VOLT:DC {range}" becomes "CONF:VOLT:DC".
QString configureCommand(const QString &pattern, double range, const QString &autoText)
{
    // A copy, because replace changes the string it is called on.
    QString c = pattern;
    if (range > 0)
        return c.replace(QStringLiteral("{range}"), scpiNumber(range));
    if (!autoText.isEmpty())
        return c.replace(QStringLiteral("{range}"), autoText);
    // Left out, with what separated it from the command before.
    static const QRegularExpression placeholder(QStringLiteral(R"([ \t]*,?[ \t]*\{range\})"));
    return c.replace(placeholder, QString()).trimmed();
}

// A range of 0 or less means automatic: the profile's own auto command is sent whole if it has
// one; otherwise the pattern is filled with autoRange or stripped. With autoRange "DEF" and no
// auto commands, range 0 gives "CONF:VOLT:DC DEF".
QString configureCommand(const InstrumentProfile &meter, bool current, double range)
{
    const QString &automatic = current ? meter.configureCurrentAuto : meter.configureVoltageAuto;
    if (range <= 0 && !automatic.isEmpty())
        return automatic;
    return configureCommand(current ? meter.configureCurrent : meter.configureVoltage, range, meter.autoRange);
}

// "OFF" in any case, or any number equal to zero ("0", "+0.0E+00"), counts as off; "ON", "1" and
// an empty or unreadable answer do not.
bool outputIsOff(const QString &answer)
{
    const QString a = answer.trimmed();
    if (a.compare(QStringLiteral("OFF"), Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const double d = a.toDouble(&ok);
    return ok && d == 0;
}

// A limit of 0, from a profile without maxVoltage or maxCurrent, allows any value. Otherwise the
// magnitude is compared, so with maxVoltage 210 a value of -250 V is refused and -200 V allowed.
bool sourceReaches(const InstrumentProfile &source, bool current, double value)
{
    const double limit = current ? source.maxCurrent : source.maxVoltage;
    return limit <= 0 || std::fabs(value) <= limit;
}

// An empty pattern accepts every answer; a set pattern is searched for anywhere in the answer,
// case-insensitively, and need not match it whole.
bool identityMatches(const InstrumentProfile &profile, const QString &answer)
{
    if (profile.expectIdentity.isEmpty())
        return true;
    const QRegularExpression re(profile.expectIdentity, QRegularExpression::CaseInsensitiveOption);
    return re.match(answer).hasMatch();
}

// Replaces every {value}; checkCommand has ensured that a source's set patterns hold exactly one.
QString setCommand(const QString &pattern, double value)
{
    QString c = pattern;
    return c.replace(QStringLiteral("{value}"), scpiNumber(value));
}

// Read runs parseOrThrow and turns its result, or its first failure, into the optional and the
// error text.
std::optional<InstrumentProfile> parseProfile(const QByteArray &json, QString *error)
{
    return strictjson::Read([&] { return parseOrThrow(json); }, error);
}

// The built-ins are JSON text run through the same parser, so each is held to every check above.
// This meter has no autoRange and no auto commands, so an automatic range leaves {range} out of
// its configure command.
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

// Without maxVoltage, maxCurrent or polarity, sourceReaches sets no limit; settleMs 500 with
// minSettleMs 100 satisfies the minSettleMs test.
QByteArray genericSourceJson()
{
    return QByteArrayLiteral(R"({
  "format": "zlt-instrument", "version": 1,
  "name": "Источник SCPI", "kind": "source",
  "commands": {
    "identify": "*IDN?", "reset": "*RST", "clear": "*CLS", "errorQueue": "SYST:ERR?",
    "setVoltage": "SOUR:VOLT {value}", "setCurrent": "SOUR:CURR {value}",
    "outputOn": "OUTP ON", "outputOff": "OUTP OFF", "outputQuery": "OUTP?"
  },
  "timeoutMs": 2000, "settleMs": 500, "minSettleMs": 100
})");
}

namespace {

// The instruments labs commonly own, written from their public manuals and
// data sheets: the commands as the programming chapters give them, the
// ranges and the 1-year accuracy (23 °C ± 5 °C) as the accuracy tables
// give them, ± (% of reading + % of range); a stated "+ volts" or "ppm + µA"
// is turned into % of range. The resolution is one digit at 6½ digits (a
// source's: its programming resolution).

// 34401A (HP/Agilent/Keysight) on its RS-232 port. The User's Guide: RS-232
// needs SYSTem:REMote before other commands; 9600 baud by default, "None, 8
// data bits" or "Even/Odd, 7 data bits", 2 stop bits, DTR/DSR handshake
// (connection: serial:PORT,9600,8N2,lf or 7E2; DTR on). CONFigure takes a
// range, MIN, MAX or DEF (autorange), not AUTO. A pause between lines
// spares its small input buffer. Accuracy: "Gain verification" table, 1
// year (100 mV: ±8.5 µV at full scale = 0.0050 % + 0.0035 %, ...).
QByteArray meter34401aJson()
{
    // The open list holds one command that is not a query; autoRange fills {range} when no range
    // is chosen, and commandDelayMs 50 is within the 10000 cap.
    return QByteArrayLiteral(R"json({
  "format": "zlt-instrument", "version": 1,
  "name": "Мультиметр 34401A (RS-232)", "kind": "meter",
  "expectIdentity": ",\\s*34401A\\s*,",
  "commands": {
    "open": ["SYST:REM"],
    "identify": "*IDN?", "reset": "*RST", "clear": "*CLS", "errorQueue": "SYST:ERR?",
    "configureVoltage": "CONF:VOLT:DC {range}", "configureCurrent": "CONF:CURR:DC {range}",
    "read": "READ?"
  },
  "autoRange": "DEF", "commandDelayMs": 50,
  "timeoutMs": 3000, "readTimeoutMs": 10000,
  "voltageRanges": [
    { "range": 0.1,  "percentOfReading": 0.005,  "percentOfRange": 0.0035, "resolution": 1e-7 },
    { "range": 1,    "percentOfReading": 0.004,  "percentOfRange": 0.0007, "resolution": 1e-6 },
    { "range": 10,   "percentOfReading": 0.0035, "percentOfRange": 0.0005, "resolution": 1e-5 },
    { "range": 100,  "percentOfReading": 0.0045, "percentOfRange": 0.0006, "resolution": 1e-4 },
    { "range": 1000, "percentOfReading": 0.0045, "percentOfRange": 0.001,  "resolution": 1e-3 }
  ],
  "currentRanges": [
    { "range": 0.01, "percentOfReading": 0.05,  "percentOfRange": 0.02,  "resolution": 1e-8 },
    { "range": 0.1,  "percentOfReading": 0.05,  "percentOfRange": 0.005, "resolution": 1e-7 },
    { "range": 1,    "percentOfReading": 0.1,   "percentOfRange": 0.01,  "resolution": 1e-6 },
    { "range": 3,    "percentOfReading": 0.12,  "percentOfRange": 0.02,  "resolution": 1e-6 }
  ]
})json");
}

// 34461A (Keysight Truevolt) on LAN (port 5025) or USB (usbtmc). The
// Operating and Service Guide: CONFigure:{VOLTage|CURRent}:DC {range|AUTO|MIN|
// MAX|DEF}, current ranges 100 µA to 3 A on the 3 A terminals (the 10 A
// range moves the input to the 10 A terminals and is left out here). The
// 1-year figures are those of the 34460A/34461A data sheet; DC voltage as the
// 34401A's, DC current 100 µA 0.050 + 0.025 ... 3 A 0.200 + 0.020.
QByteArray meter34461aJson()
{
    // Neither autoRange nor auto commands are given, so an automatic range strips {range} from the
    // pattern; waitComplete is a query, as checkCommand requires.
    return QByteArrayLiteral(R"json({
  "format": "zlt-instrument", "version": 1,
  "name": "Мультиметр 34461A (LAN/USB)", "kind": "meter",
  "expectIdentity": ",\\s*3446[01]A\\s*,",
  "commands": {
    "identify": "*IDN?", "reset": "*RST", "clear": "*CLS", "errorQueue": "SYST:ERR?",
    "waitComplete": "*OPC?",
    "configureVoltage": "CONF:VOLT:DC {range}", "configureCurrent": "CONF:CURR:DC {range}",
    "read": "READ?"
  },
  "timeoutMs": 3000, "readTimeoutMs": 10000,
  "voltageRanges": [
    { "range": 0.1,  "percentOfReading": 0.005,  "percentOfRange": 0.0035, "resolution": 1e-7 },
    { "range": 1,    "percentOfReading": 0.004,  "percentOfRange": 0.0007, "resolution": 1e-6 },
    { "range": 10,   "percentOfReading": 0.0035, "percentOfRange": 0.0005, "resolution": 1e-5 },
    { "range": 100,  "percentOfReading": 0.0045, "percentOfRange": 0.0006, "resolution": 1e-4 },
    { "range": 1000, "percentOfReading": 0.0045, "percentOfRange": 0.001,  "resolution": 1e-3 }
  ],
  "currentRanges": [
    { "range": 0.0001, "percentOfReading": 0.05, "percentOfRange": 0.025, "resolution": 1e-10 },
    { "range": 0.001,  "percentOfReading": 0.05, "percentOfRange": 0.006, "resolution": 1e-9 },
    { "range": 0.01,   "percentOfReading": 0.05, "percentOfRange": 0.02,  "resolution": 1e-8 },
    { "range": 0.1,    "percentOfReading": 0.05, "percentOfRange": 0.005, "resolution": 1e-7 },
    { "range": 1,      "percentOfReading": 0.1,  "percentOfRange": 0.01,  "resolution": 1e-6 },
    { "range": 3,      "percentOfReading": 0.2,  "percentOfRange": 0.02,  "resolution": 1e-6 }
  ]
})json");
}

// Model 2000 (Keithley) on RS-232 or GPIB. Its manual: the function and
// range by :SENSe:FUNCtion and :SENSe:<function>:RANGe (:AUTO ON for
// automatic); :READ? is refused while continuous initiation is on, so the
// line's opening turns it off; an element list (:FORMat:ELEMents READing,
// UNITs, ...) may follow the number, so the reading is its first field
// and the number at the front of it ("+1.23456789E+00VDC"). Overflow
// +9.9E37. Accuracy: the data sheet's DC characteristics, 1 year, ppm of
// reading + ppm of range (100 mV 50 + 35, 1 V 30 + 7, 10 V 30 + 5, 100 V and
// 1000 V 45 + 6; 10 mA 500 + 80, 100 mA 500 + 800, 1 A 800 + 80,
// 3 A 1200 + 40, as the family's DC table states them).
QByteArray meter2000Json()
{
    // Its auto commands are used whole for an automatic range. Each configure pattern holds two
    // units split at ';', and {range} stands only in the second.
    return QByteArrayLiteral(R"json({
  "format": "zlt-instrument", "version": 1,
  "name": "Мультиметр 2000 (Keithley)", "kind": "meter",
  "expectIdentity": "MODEL 20(00|10|15|16)",
  "commands": {
    "open": [":INIT:CONT OFF"],
    "identify": "*IDN?", "reset": "*RST", "clear": "*CLS", "errorQueue": ":SYST:ERR?",
    "configureVoltage": ":SENS:FUNC 'VOLT:DC';:SENS:VOLT:DC:RANG {range}",
    "configureCurrent": ":SENS:FUNC 'CURR:DC';:SENS:CURR:DC:RANG {range}",
    "configureVoltageAuto": ":SENS:FUNC 'VOLT:DC';:SENS:VOLT:DC:RANG:AUTO ON",
    "configureCurrentAuto": ":SENS:FUNC 'CURR:DC';:SENS:CURR:DC:RANG:AUTO ON",
    "read": ":READ?"
  },
  "readingField": 0, "readingPattern": "^([-+]?[0-9]*\\.?[0-9]+(?:[Ee][-+]?[0-9]+)?)",
  "timeoutMs": 3000, "readTimeoutMs": 10000,
  "voltageRanges": [
    { "range": 0.1,  "percentOfReading": 0.005,  "percentOfRange": 0.0035, "resolution": 1e-7 },
    { "range": 1,    "percentOfReading": 0.003,  "percentOfRange": 0.0007, "resolution": 1e-6 },
    { "range": 10,   "percentOfReading": 0.003,  "percentOfRange": 0.0005, "resolution": 1e-5 },
    { "range": 100,  "percentOfReading": 0.0045, "percentOfRange": 0.0006, "resolution": 1e-4 },
    { "range": 1000, "percentOfReading": 0.0045, "percentOfRange": 0.0006, "resolution": 1e-3 }
  ],
  "currentRanges": [
    { "range": 0.01, "percentOfReading": 0.05, "percentOfRange": 0.008, "resolution": 1e-8 },
    { "range": 0.1,  "percentOfReading": 0.05, "percentOfRange": 0.08,  "resolution": 1e-7 },
    { "range": 1,    "percentOfReading": 0.08, "percentOfRange": 0.008, "resolution": 1e-6 },
    { "range": 3,    "percentOfReading": 0.12, "percentOfRange": 0.004, "resolution": 1e-5 }
  ]
})json");
}

// Model 2400 SourceMeter (Keithley) as the source. Its manual: the source
// function, a fixed level with automatic range, the compliance of the other
// quantity (:SENSe:CURRent:PROTection for a voltage source), :OUTPut
// ON|OFF, *OPC? when the level is in force. Accuracy of the source,
// 1 year, ± (% rdg. + volts or amps): 200 mV 0.02 % +
// 600 µV, 2 V 0.02 % + 600 µV, 20 V 0.02 % + 2.4 mV, 200 V 0.02 % + 24 mV;
// 1 µA 0.035 % + 600 pA ... 1 A 0.27 % + 900 µA.
// Four-quadrant, so bipolar: ±21 V at ±1.05 A, ±210 V at ±105 mA; its
// output state answers :OUTP?.
QByteArray source2400Json()
{
    // setVoltage and setCurrent are five-unit commands with {value} only in the last unit;
    // maxVoltage 210 and maxCurrent 1.05 lie within the caps of 1e4 and 1e3.
    return QByteArrayLiteral(R"json({
  "format": "zlt-instrument", "version": 1,
  "name": "Источник-измеритель 2400 (Keithley)", "kind": "source",
  "expectIdentity": "MODEL 24[0-9]0",
  "commands": {
    "identify": "*IDN?", "reset": "*RST", "clear": "*CLS", "errorQueue": ":SYST:ERR?",
    "waitComplete": "*OPC?",
    "setVoltage": ":SOUR:FUNC VOLT;:SOUR:VOLT:MODE FIX;:SOUR:VOLT:RANG:AUTO ON;:SENS:CURR:PROT 0.105;:SOUR:VOLT:LEV {value}",
    "setCurrent": ":SOUR:FUNC CURR;:SOUR:CURR:MODE FIX;:SOUR:CURR:RANG:AUTO ON;:SENS:VOLT:PROT 21;:SOUR:CURR:LEV {value}",
    "outputOn": ":OUTP ON", "outputOff": ":OUTP OFF", "outputQuery": ":OUTP?"
  },
  "timeoutMs": 3000, "settleMs": 300,
  "polarity": "bipolar", "maxVoltage": 210, "maxCurrent": 1.05,
  "voltageRanges": [
    { "range": 0.2, "percentOfReading": 0.02, "percentOfRange": 0.3,   "resolution": 5e-6 },
    { "range": 2,   "percentOfReading": 0.02, "percentOfRange": 0.03,  "resolution": 5e-5 },
    { "range": 20,  "percentOfReading": 0.02, "percentOfRange": 0.012, "resolution": 5e-4 },
    { "range": 200, "percentOfReading": 0.02, "percentOfRange": 0.012, "resolution": 5e-3 }
  ],
  "currentRanges": [
    { "range": 1e-6,  "percentOfReading": 0.035, "percentOfRange": 0.06, "resolution": 5e-11 },
    { "range": 1e-5,  "percentOfReading": 0.033, "percentOfRange": 0.02, "resolution": 5e-10 },
    { "range": 1e-4,  "percentOfReading": 0.031, "percentOfRange": 0.02, "resolution": 5e-9 },
    { "range": 0.001, "percentOfReading": 0.034, "percentOfRange": 0.02, "resolution": 5e-8 },
    { "range": 0.01,  "percentOfReading": 0.045, "percentOfRange": 0.02, "resolution": 5e-7 },
    { "range": 0.1,   "percentOfReading": 0.066, "percentOfRange": 0.02, "resolution": 5e-6 },
    { "range": 1,     "percentOfReading": 0.27,  "percentOfRange": 0.09, "resolution": 5e-5 }
  ]
})json");
}

// 5520A Multi-Product Calibrator (Fluke) as the source, on its RS-232 port.
// Its Operators Manual: REMOTE puts it in remote over RS-232; OUT <value> V
// or A sets the output, OPER and STBY switch it to the terminals and away;
// OUT is an overlapped command and *OPC? answers once the output has
// settled; ERR? answers "<code>,<text>", 0 when empty. Accuracy: 1-year
// absolute uncertainty, ppm of output + floor: 330 mV 15 + 1 µV, 3.3 V 9 +
// 2 µV, 33 V 10 + 20 µV, 330 V 15 + 150 µV, 1000 V 15 + 1.5 mV; 330 µA 120 +
// 0.02 µA, 3.3 mA 80 + 0.05 µA, 33 mA 80 + 0.25 µA, 330 mA 80 + 2.5 µA,
// 1.1 A 160 + 40 µA, 3 A 300 + 40 µA.
// Bipolar: ±1020 V, ±3 A on the AUX terminals (±20.5 A on the 20 A
// terminal, not used here); OPER? answers its output state.
QByteArray source5520aJson()
{
    // The set patterns carry a unit word after {value}, so setCommand writes "OUT ", the number,
    // then " V" or " A"; commandDelayMs 20 and timeoutMs 5000 are within their caps.
    return QByteArrayLiteral(R"json({
  "format": "zlt-instrument", "version": 1,
  "name": "Калибратор 5520A (Fluke, RS-232)", "kind": "source",
  "expectIdentity": "FLUKE,\\s*552[02]A",
  "commands": {
    "open": ["REMOTE"],
    "identify": "*IDN?", "reset": "*RST", "clear": "*CLS", "errorQueue": "ERR?",
    "waitComplete": "*OPC?",
    "setVoltage": "OUT {value} V", "setCurrent": "OUT {value} A",
    "outputOn": "OPER", "outputOff": "STBY", "outputQuery": "OPER?"
  },
  "commandDelayMs": 20, "timeoutMs": 5000, "settleMs": 100,
  "polarity": "bipolar", "maxVoltage": 1020, "maxCurrent": 3,
  "voltageRanges": [
    { "range": 0.33, "percentOfReading": 0.0015, "percentOfRange": 0.0003,  "resolution": 1e-7 },
    { "range": 3.3,  "percentOfReading": 0.0009, "percentOfRange": 0.00006, "resolution": 1e-6 },
    { "range": 33,   "percentOfReading": 0.001,  "percentOfRange": 0.00006, "resolution": 1e-5 },
    { "range": 330,  "percentOfReading": 0.0015, "percentOfRange": 0.00005, "resolution": 1e-4 },
    { "range": 1020, "percentOfReading": 0.0015, "percentOfRange": 0.00015, "resolution": 1e-3 }
  ],
  "currentRanges": [
    { "range": 0.00033, "percentOfReading": 0.012, "percentOfRange": 0.0061,  "resolution": 1e-9 },
    { "range": 0.0033,  "percentOfReading": 0.008, "percentOfRange": 0.0016,  "resolution": 1e-8 },
    { "range": 0.033,   "percentOfReading": 0.008, "percentOfRange": 0.00076, "resolution": 1e-7 },
    { "range": 0.33,    "percentOfReading": 0.008, "percentOfRange": 0.00076, "resolution": 1e-6 },
    { "range": 1.1,     "percentOfReading": 0.016, "percentOfRange": 0.0037,  "resolution": 1e-5 },
    { "range": 3,       "percentOfReading": 0.03,  "percentOfRange": 0.0014,  "resolution": 1e-5 }
  ]
})json");
}

// Q_ASSERT_X stops only a debug build; a release build gets a default InstrumentProfile in place
// of one that does not parse.
InstrumentProfile builtIn(const QByteArray &json)
{
    QString error;
    const auto p = parseProfile(json, &error);
    // A built-in profile that does not parse is a build that must not ship.
    Q_ASSERT_X(p, "builtIn", qPrintable(error));
    return p.value_or(InstrumentProfile{});
}

} // namespace

// Index 0 and index 1 hold the generic meter and the generic source only because
// builtInProfileJsons lists those two first.
const InstrumentProfile &genericMeter()
{
    return builtInProfiles()[0];
}

const InstrumentProfile &genericSource()
{
    return builtInProfiles()[1];
}

// This order fixes the indices that genericMeter and genericSource read.
QList<QByteArray> builtInProfileJsons()
{
    return {genericMeterJson(), genericSourceJson(), meter34401aJson(), meter34461aJson(),
            meter2000Json(),    source2400Json(),    source5520aJson()};
}

const QList<InstrumentProfile> &builtInProfiles()
{
    // Built on the first call and kept for the rest of the run, so the references handed out stay
    // valid; a static local is initialised once even when first calls overlap.
    static const QList<InstrumentProfile> list = [] {
        QList<InstrumentProfile> l;
        for (const QByteArray &json : builtInProfileJsons())
            l << builtIn(json);
        return l;
    }();
    return list;
}

QString userProfileFolder()
{
    // writableLocation does not create the folder; loadProfiles finds nothing in a folder that is
    // missing.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/instruments");
}

LoadedProfiles loadProfiles(const QString &folder)
{
    LoadedProfiles out;
    const QDir dir(folder);
    // Only readable *.json files, in name order; a missing folder gives an empty list.
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &name : files) {
        QFile f(dir.filePath(name));
        // A file that cannot be opened or parsed is noted as "file: reason" and skipped while the
        // rest still load; profiles with the same name are all kept.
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
