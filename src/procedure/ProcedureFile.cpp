#include "procedure/ProcedureFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "procedure/ProcedureRunner.h"
#include "instruments/BenchSetup.h"

namespace calib {

namespace {

const QString FormatTag = QStringLiteral("zlt-procedure");
constexpr int FormatVersion = 1;
constexpr int MaxReadings = 1000;
constexpr int MaxSettleMs = 600000;

// The first fault found, as the operator reads it.
struct Fault {
    QString text;
};

[[noreturn]] void fail(const QString &text)
{
    throw Fault{text};
}

QString quoted(const QString &key)
{
    return QStringLiteral("«%1»").arg(key);
}

void onlyKeys(const QJsonObject &o, const QStringList &allowed, const QString &where)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!allowed.contains(it.key()))
            fail(QStringLiteral("неизвестное поле %1%2").arg(quoted(it.key()), where));
}

QString text(const QJsonObject &o, const QString &key, const QString &where)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return {};
    if (!v.isString())
        fail(QStringLiteral("поле %1%2 должно быть строкой").arg(quoted(key), where));
    return v.toString();
}

QJsonObject object(const QJsonValue &v, const QString &what)
{
    if (!v.isObject())
        fail(QStringLiteral("%1 должно быть объектом").arg(what));
    return v.toObject();
}

// An integer in lo..hi, or fallback when absent.
int integer(const QJsonObject &o, const QString &key, int lo, int hi, int fallback, const QString &where)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return fallback;
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || d != std::floor(d) || d < lo || d > hi)
        fail(QStringLiteral("поле %1%2 должно быть целым числом от %3 до %4").arg(quoted(key), where).arg(lo).arg(hi));
    return int(d);
}

ProcedureItem item(const QJsonValue &v, int number)
{
    const QString where = QStringLiteral(" в пункте %1 списка «items»").arg(number);
    if (!v.isObject())
        fail(QStringLiteral("пункт %1 списка «items» должен быть объектом").arg(number));
    const QJsonObject o = v.toObject();
    onlyKeys(o, {QStringLiteral("target"), QStringLiteral("channel"), QStringLiteral("range")}, where);
    if (!o.contains(QStringLiteral("target")))
        fail(QStringLiteral("нет поля «target»%1").arg(where));
    const QString target = text(o, QStringLiteral("target"), where);
    ProcedureItem it;
    int ranges = 0;       // items of the range group
    int firstRange = 0;   // the current's item 0 switches the outputs off
    if (target == QStringLiteral("pair12") || target == QStringLiteral("pair34")) {
        it.target = target == QStringLiteral("pair12") ? Target::Pair12 : Target::Pair34;
        ranges = 3;
    } else if (target == QStringLiteral("current")) {
        it.target = Target::Current;
        ranges = 9;
        firstRange = 1;
    } else if (target == QStringLiteral("channel")) {
        it.target = Target::Channel;
        if (!o.contains(QStringLiteral("channel")))
            fail(QStringLiteral("нет поля «channel»%1").arg(where));
        it.channel = integer(o, QStringLiteral("channel"), 1, 16, 0, where);
        ranges = it.channel == 11 || it.channel == 12 ? 2 : it.channel == 15 || it.channel == 16 ? 4 : 0;
    } else {
        fail(QStringLiteral("поле «target»%1 должно быть «pair12», «pair34», «current» или «channel»").arg(where));
    }
    if (it.target != Target::Channel && o.contains(QStringLiteral("channel")))
        fail(QStringLiteral("поле «channel»%1 бывает только у канала").arg(where));
    if (o.contains(QStringLiteral("range"))) {
        if (ranges == 0)
            fail(QStringLiteral("у канала %1 нет выбора диапазона (поле «range»%2)").arg(it.channel).arg(where));
        it.rangeItem = integer(o, QStringLiteral("range"), firstRange, ranges - 1, -1, where);
    }
    return it;
}

Tolerance tolerance(const QJsonObject &all, const QString &kind, Tolerance fallback)
{
    if (!all.contains(kind))
        return fallback;
    const QString where = QStringLiteral(" допуска %1").arg(quoted(kind));
    const QJsonObject o = object(all.value(kind), QStringLiteral("допуск %1").arg(quoted(kind)));
    onlyKeys(o, {QStringLiteral("percentOfReading"), QStringLiteral("percentOfFullScale")}, where);
    Tolerance t{0, 0};
    for (const QString &key : {QStringLiteral("percentOfReading"), QStringLiteral("percentOfFullScale")}) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined())
            continue;
        if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() > 100)
            fail(QStringLiteral("поле %1%2 должно быть числом процентов от 0 до 100").arg(quoted(key), where));
        (key == QStringLiteral("percentOfReading") ? t.percentOfReading : t.percentOfFullScale) = v.toDouble();
    }
    const QString refusal = ToleranceRefusal(t);
    if (!refusal.isEmpty())
        fail(QStringLiteral("допуск %1: %2").arg(quoted(kind), refusal));
    return t;
}

std::vector<long double> points(const QJsonValue &v)
{
    if (!v.isArray())
        fail(QStringLiteral("поле «points» должно быть списком точек в процентах шкалы"));
    std::vector<long double> shares;
    const QJsonArray a = v.toArray();
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QJsonValue p = a.at(i);
        if (!p.isDouble() || std::fabs(p.toDouble()) > 100)
            fail(QStringLiteral("точка %1 списка «points» должна быть числом от -100 до 100 (процентов шкалы)").arg(i + 1));
        const long double share = (long double)p.toDouble() / 100;
        for (long double s : shares)
            if (s == share)
                fail(QStringLiteral("точка %1 % списка «points» указана дважды").arg(p.toDouble()));
        shares.push_back(share);
    }
    return shares;
}

std::optional<ProcedureFileInstrument> instrument(const QJsonObject &all, const QString &role, const QString &name)
{
    if (!all.contains(role))
        return std::nullopt;
    const QString where = QStringLiteral(" у прибора %1").arg(quoted(role));
    const QJsonObject o = object(all.value(role), QStringLiteral("прибор %1").arg(quoted(role)));
    onlyKeys(o, {QStringLiteral("connection"), QStringLiteral("profile")}, where);
    if (!o.contains(QStringLiteral("connection")))
        fail(QStringLiteral("нет поля «connection»%1").arg(where));
    QString error;
    const auto c = instruments::InstrumentConnection::fromText(text(o, QStringLiteral("connection"), where), &error);
    if (!c)
        fail(QStringLiteral("подключение %1: %2").arg(name, error));
    return ProcedureFileInstrument{*c, text(o, QStringLiteral("profile"), where).trimmed()};
}

ProcedureFile parse(const QByteArray &json)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError)
        fail(QStringLiteral("не JSON: %1 (байт %2)").arg(pe.errorString()).arg(pe.offset));
    if (!doc.isObject())
        fail(QStringLiteral("не объект JSON"));
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != FormatTag)
        fail(QStringLiteral("не файл процедуры (поле «format» должно быть «%1»)").arg(FormatTag));
    if (o.value(QStringLiteral("version")).toDouble(-1) != FormatVersion)
        fail(QStringLiteral("неподдерживаемая версия (поле «version» должно быть %1)").arg(FormatVersion));
    onlyKeys(o,
             {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("items"), QStringLiteral("points"),
              QStringLiteral("tolerances"), QStringLiteral("rule"), QStringLiteral("readings"),
              QStringLiteral("deviceReadings"), QStringLiteral("outputSettleMs"), QStringLiteral("wiringFixed"),
              QStringLiteral("instruments"), QStringLiteral("protocol")},
             QString());

    ProcedureFile f;
    const QJsonValue items = o.value(QStringLiteral("items"));
    if (items.isUndefined())
        fail(QStringLiteral("нет поля «items»"));
    if (!items.isArray() || items.toArray().isEmpty())
        fail(QStringLiteral("поле «items» должно быть непустым списком пунктов"));
    const QJsonArray list = items.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const ProcedureItem it = item(list.at(i), int(i) + 1);
        for (const ProcedureItem &before : f.items)
            if (before.target == it.target && before.channel == it.channel)
                fail(QStringLiteral("пункт %1 списка «items» повторяет «%2»").arg(i + 1).arg(ItemTitle(it)));
        f.items << it;
    }

    ProcedureOptions &op = f.options;
    op.verificationShares = o.contains(QStringLiteral("points")) ? points(o.value(QStringLiteral("points")))
                                                                 : DefaultVerificationPoints();
    if (o.contains(QStringLiteral("tolerances"))) {
        const QJsonObject t = object(o.value(QStringLiteral("tolerances")), QStringLiteral("поле «tolerances»"));
        onlyKeys(t, {QStringLiteral("channel"), QStringLiteral("voltage"), QStringLiteral("current")},
                 QStringLiteral(" в «tolerances»"));
        op.channelTolerance = tolerance(t, QStringLiteral("channel"), op.channelTolerance);
        op.voltageTolerance = tolerance(t, QStringLiteral("voltage"), op.voltageTolerance);
        op.currentTolerance = tolerance(t, QStringLiteral("current"), op.currentTolerance);
    }
    if (o.contains(QStringLiteral("rule"))) {
        const auto rule = DecisionRuleFromName(o.value(QStringLiteral("rule")).toString());
        if (!o.value(QStringLiteral("rule")).isString() || !rule)
            fail(QStringLiteral("поле «rule» должно быть «simple» или «guarded»"));
        op.rule = *rule;
    }
    op.readings = integer(o, QStringLiteral("readings"), 1, MaxReadings, op.readings, QString());
    op.deviceWindow = integer(o, QStringLiteral("deviceReadings"), 2, MaxReadings, op.deviceWindow, QString());
    op.outputSettleMs = integer(o, QStringLiteral("outputSettleMs"), 0, MaxSettleMs, op.outputSettleMs, QString());
    if (o.contains(QStringLiteral("wiringFixed"))) {
        if (!o.value(QStringLiteral("wiringFixed")).isBool())
            fail(QStringLiteral("поле «wiringFixed» должно быть true или false"));
        op.promptWiring = !o.value(QStringLiteral("wiringFixed")).toBool();
    }

    if (o.contains(QStringLiteral("instruments"))) {
        const QJsonObject in = object(o.value(QStringLiteral("instruments")), QStringLiteral("поле «instruments»"));
        onlyKeys(in, {QStringLiteral("meter"), QStringLiteral("source")}, QStringLiteral(" в «instruments»"));
        f.meter = instrument(in, QStringLiteral("meter"), QStringLiteral("мультиметра"));
        if (!f.meter)
            fail(QStringLiteral("в «instruments» нет мультиметра (поле «meter»)"));
        f.source = instrument(in, QStringLiteral("source"), QStringLiteral("источника"));
    }

    if (o.contains(QStringLiteral("protocol"))) {
        const QString where = QStringLiteral(" в «protocol»");
        const QJsonObject p = object(o.value(QStringLiteral("protocol")), QStringLiteral("поле «protocol»"));
        onlyKeys(p,
                 {QStringLiteral("device"), QStringLiteral("serialNumber"), QStringLiteral("operator"),
                  QStringLiteral("temperature"), QStringLiteral("humidity"), QStringLiteral("meterCalibrationDue"),
                  QStringLiteral("sourceCalibrationDue")},
                 where);
        f.header.device = text(p, QStringLiteral("device"), where);
        f.header.serialNumber = text(p, QStringLiteral("serialNumber"), where);
        f.header.operatorName = text(p, QStringLiteral("operator"), where);
        f.header.temperature = text(p, QStringLiteral("temperature"), where);
        f.header.humidity = text(p, QStringLiteral("humidity"), where);
        f.meterCalibrationDue = text(p, QStringLiteral("meterCalibrationDue"), where);
        f.sourceCalibrationDue = text(p, QStringLiteral("sourceCalibrationDue"), where);
    }
    return f;
}

// A serial port named with a folder in it is a path, as the device's port
// is: a relative one is taken from the current folder (the serial port
// itself would look for it under /dev).
instruments::InstrumentConnection resolved(instruments::InstrumentConnection c)
{
    if (c.kind == instruments::InstrumentConnection::Kind::Serial && c.portName.contains(u'/')
        && QDir::isRelativePath(c.portName))
        c.portName = QDir::current().absoluteFilePath(c.portName);
    return c;
}

} // namespace

std::optional<ProcedureFile> ParseProcedureFile(const QByteArray &json, QString *error)
{
    try {
        return parse(json);
    } catch (const Fault &f) {
        if (error)
            *error = f.text;
        return std::nullopt;
    }
}

std::optional<ProcedureFile> LoadProcedureFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("не удалось открыть файл процедуры «%1»: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QString why;
    auto f = ParseProcedureFile(file.readAll(), &why);
    if (!f && error)
        *error = QStringLiteral("файл процедуры «%1» не принят: %2").arg(path, why);
    return f;
}

std::optional<BenchInstruments> BenchOfFile(const ProcedureFile &file, QString *error)
{
    if (!file.meter)
        return ConfiguredBench(error);
    using instruments::InstrumentProfile;
    BenchInstruments b;
    QString why;
    b.meter = resolved(file.meter->connection);
    const auto meter = instruments::findProfile(file.meter->profile, InstrumentProfile::Kind::Meter, &why);
    if (!meter) {
        if (error)
            *error = QStringLiteral("Профиль мультиметра: %1").arg(why);
        return std::nullopt;
    }
    b.meterProfile = *meter;
    if (file.source) {
        const auto source = instruments::findProfile(file.source->profile, InstrumentProfile::Kind::Source, &why);
        if (!source) {
            if (error)
                *error = QStringLiteral("Профиль источника: %1").arg(why);
            return std::nullopt;
        }
        b.source = resolved(file.source->connection);
        b.sourceProfile = *source;
    }
    return b;
}

} // namespace calib
