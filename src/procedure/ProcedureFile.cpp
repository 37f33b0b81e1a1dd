/*
 * Reads a procedure file into a ProcedureFile. The file is a strict JSON document with a format
 * tag and version, and it yields the items to adjust or verify, the run options, optional
 * instrument connections and protocol header texts. parse walks the top-level object field by
 * field, passing each part to the item, tolerance, points, certificate and instrument helpers, and
 * each helper calls Fail at the first value it refuses. ParseProcedureFile runs parse through
 * strictjson::Read, LoadProcedureFile adds reading from disk, and BenchOfFile turns the file's
 * instruments into a bench. The certificate uncertainty checks here are shared with entry from
 * text fields.
 */
#include "procedure/ProcedureFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

#include "base/NumberFormat.h"
#include "base/StrictJson.h"
#include "procedure/ProcedureRunner.h"
#include "instruments/BenchSetup.h"

namespace calib {

namespace {

// Tag and version handed to strictjson::Document, which the top-level object must match before any
// other field is read.
const QString FormatTag = QStringLiteral("zlt-procedure");
constexpr int FormatVersion = 1;
// Upper bound for both "readings" and "deviceReadings".
constexpr int MaxReadings = 1000;
// Upper bound for "outputSettleMs": 600000 ms is ten minutes.
constexpr int MaxSettleMs = 600000;

using strictjson::Fail;
using strictjson::Integer;
using strictjson::Object;
using strictjson::OnlyKeys;
using strictjson::Quoted;
using strictjson::Text;

// Parses one entry of "items", where number is its 1-based position used only in messages. The
// target decides how many range items exist and which fields are allowed, so "target" is read
// before "channel", "range" and "output" are checked against it.
ProcedureItem item(const QJsonValue &v, int number)
{
    // Suffix appended to every message about this item, so an error names the item's position.
    const QString where = QStringLiteral(" в пункте %1 списка «items»").arg(number);
    if (!v.isObject())
        Fail(QStringLiteral("пункт %1 списка «items» должен быть объектом").arg(number));
    const QJsonObject o = v.toObject();
    // Unknown keys are refused before any value is read, so a misspelt field fails instead of
    // being ignored.
    OnlyKeys(o,
             {QStringLiteral("target"), QStringLiteral("channel"), QStringLiteral("range"), QStringLiteral("output"),
              QStringLiteral("adjust")},
             where);
    if (!o.contains(QStringLiteral("target")))
        Fail(QStringLiteral("нет поля «target»%1").arg(where));
    const QString target = Text(o, QStringLiteral("target"), where);
    ProcedureItem it;
    int ranges = 0;       // items of the range group
    int firstRange = 0;   // the current's item 0 switches the outputs off
    // Both voltage pairs have three range items, so "range" accepts 0 to 2.
    if (target == QStringLiteral("pair12") || target == QStringLiteral("pair34")) {
        it.target = target == QStringLiteral("pair12") ? Target::Pair12 : Target::Pair34;
        ranges = 3;
    } else if (target == QStringLiteral("current")) {
        it.target = Target::Current;
        ranges = 9;
        // "range": 0 is refused for the current even though 9 items exist, so 1 to 8 are accepted.
        firstRange = 1;
    } else if (target == QStringLiteral("channel")) {
        it.target = Target::Channel;
        if (!o.contains(QStringLiteral("channel")))
            Fail(QStringLiteral("нет поля «channel»%1").arg(where));
        it.channel = Integer(o, QStringLiteral("channel"), 1, 16, 0, where);
        // Only channels 11 and 12 (two ranges) and 15 and 16 (four ranges) choose a range; for
        // channel 3 ranges stays 0, and a "range" field then fails below.
        ranges = it.channel == 11 || it.channel == 12 ? 2 : it.channel == 15 || it.channel == 16 ? 4 : 0;
    } else {
        Fail(QStringLiteral("поле «target»%1 должно быть «pair12», «pair34», «current» или «channel»").arg(where));
    }
    // Checked after the target is known, because a channel number is meaningful only for the
    // Channel target.
    if (it.target != Target::Channel && o.contains(QStringLiteral("channel")))
        Fail(QStringLiteral("поле «channel»%1 бывает только у канала").arg(where));
    if (o.contains(QStringLiteral("range"))) {
        if (ranges == 0)
            Fail(QStringLiteral("у канала %1 нет выбора диапазона (поле «range»%2)").arg(it.channel).arg(where));
        // Accepts firstRange through ranges - 1, e.g. 0 to 3 for channel 15 and 1 to 8 for the
        // current.
        it.rangeItem = Integer(o, QStringLiteral("range"), firstRange, ranges - 1, -1, where);
    }
    if (o.contains(QStringLiteral("output"))) {
        // A pair's output by its channel number, as the page names it.
        if (it.target != Target::Pair12 && it.target != Target::Pair34)
            Fail(QStringLiteral("поле «output»%1 бывает только у пары генератора напряжения").arg(where));
        const int first = it.target == Target::Pair12 ? 1 : 3;
        // The file names the output by channel number and the item stores 0 or 1: for pair34,
        // "output": 4 gives 4 - 3 = 1 and "output": 2 is refused.
        it.output = Integer(o, QStringLiteral("output"), first, first + 1, first, where) - first;
    }
    if (o.contains(QStringLiteral("adjust"))) {
        if (!o.value(QStringLiteral("adjust")).isBool())
            Fail(QStringLiteral("поле «adjust»%1 должно быть true или false").arg(where));
        // Without "adjust" the item keeps ProcedureItem's default.
        it.adjust = o.value(QStringLiteral("adjust")).toBool();
    }
    return it;
}

// Reads one tolerance kind from "tolerances", and a kind that is absent keeps fallback untouched.
// A kind that is present starts from {0, 0}, so an omitted percent is 0 rather than the fallback's
// value: {"percentOfReading": 0.5} gives 0.5 % of reading and 0 % of full scale.
Tolerance tolerance(const QJsonObject &all, const QString &kind, Tolerance fallback)
{
    if (!all.contains(kind))
        return fallback;
    const QString where = QStringLiteral(" допуска %1").arg(Quoted(kind));
    const QJsonObject o = Object(all.value(kind), QStringLiteral("допуск %1").arg(Quoted(kind)));
    OnlyKeys(o, {QStringLiteral("percentOfReading"), QStringLiteral("percentOfFullScale")}, where);
    Tolerance t{0, 0};
    for (const QString &key : {QStringLiteral("percentOfReading"), QStringLiteral("percentOfFullScale")}) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined())
            continue;
        if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() > 100)
            Fail(QStringLiteral("поле %1%2 должно быть числом процентов от 0 до 100").arg(Quoted(key), where));
        (key == QStringLiteral("percentOfReading") ? t.percentOfReading : t.percentOfFullScale) = v.toDouble();
    }
    // Each percentage passes alone, but ToleranceRefusal still judges the pair together; any
    // refusal is reported with the kind's name.
    const QString refusal = ToleranceRefusal(t);
    if (!refusal.isEmpty())
        Fail(QStringLiteral("допуск %1: %2").arg(Quoted(kind), refusal));
    return t;
}

// A certificate of calibration: its number, issuer and date as texts, and
// for the meter its expanded uncertainty (% of the reading) with its k.
struct Certificate {
    QString number, issuer, date;
    std::optional<ReferenceCertificate> uncertainty;
};

// Returns nothing when key is absent. Only the meter's certificate (withUncertainty) may carry
// "percentOfReading" and "k", so for the source those keys are refused as unknown.
std::optional<Certificate> certificate(const QJsonObject &all, const QString &key, bool withUncertainty)
{
    if (!all.contains(key))
        return std::nullopt;
    const QString where = QStringLiteral(" в %1").arg(Quoted(key));
    const QJsonObject o = Object(all.value(key), QStringLiteral("поле %1").arg(Quoted(key)));
    QStringList keys{QStringLiteral("number"), QStringLiteral("issuer"), QStringLiteral("date")};
    if (withUncertainty)
        keys << QStringLiteral("percentOfReading") << QStringLiteral("k");
    OnlyKeys(o, keys, where);
    Certificate c;
    c.number = Text(o, QStringLiteral("number"), where);
    c.issuer = Text(o, QStringLiteral("issuer"), where);
    c.date = Text(o, QStringLiteral("date"), where);
    // Giving either uncertainty key requires both: with only "percentOfReading", k is undefined,
    // not a double, and the "k" message fires.
    if (withUncertainty && (o.contains(QStringLiteral("percentOfReading")) || o.contains(QStringLiteral("k")))) {
        const QJsonValue u = o.value(QStringLiteral("percentOfReading")), k = o.value(QStringLiteral("k"));
        // U is checked alone by pairing it with k = 2, which passes, and k is then checked with U
        // = 1, so each message names the field at fault.
        if (!u.isDouble() || !CertificateUncertaintyRefusal(u.toDouble(), 2).isEmpty())
            Fail(QStringLiteral("поле «percentOfReading»%1 должно быть числом процентов больше 0").arg(where));
        if (!k.isDouble() || !CertificateUncertaintyRefusal(1, k.toDouble()).isEmpty())
            Fail(QStringLiteral("поле «k»%1 должно быть числом от 1 до 10").arg(where));
        c.uncertainty = ReferenceCertificate{static_cast<long double>(u.toDouble()), 0,
                                             static_cast<long double>(k.toDouble())};
    }
    return c;
}

// Joins number, issuer and date with ", ", putting a placeholder where a text is empty. The
// uncertainty is passed separately so the source's text can be built without one.
QString CertificateText(const Certificate &c, const std::optional<ReferenceCertificate> &u)
{
    QStringList parts;
    parts << QStringLiteral("№ %1").arg(c.number.isEmpty() ? QStringLiteral("не указан") : c.number);
    parts << (c.issuer.isEmpty() ? QStringLiteral("выдавший не указан") : c.issuer);
    parts << QStringLiteral("от %1").arg(c.date.isEmpty() ? QStringLiteral("(дата не указана)") : c.date);
    if (u)
        parts << CertificateUncertaintyText(*u);
    return parts.join(QStringLiteral(", "));
}

// Converts "points" from percent of scale to shares, keeping their order: 50 becomes 0.5 and -100
// becomes -1. An empty list passes and gives no points.
std::vector<long double> points(const QJsonValue &v)
{
    if (!v.isArray())
        Fail(QStringLiteral("поле «points» должно быть списком точек в процентах шкалы"));
    std::vector<long double> shares;
    const QJsonArray a = v.toArray();
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QJsonValue p = a.at(i);
        if (!p.isDouble() || std::fabs(p.toDouble()) > 100)
            Fail(QStringLiteral("точка %1 списка «points» должна быть числом от -100 до 100 (процентов шкалы)").arg(i + 1));
        const long double share = (long double)p.toDouble() / 100;
        // Duplicates are found by exact equality of the shares, so 50 and 50.0 collide while 50
        // and 50.0001 do not.
        for (long double s : shares)
            if (s == share)
                Fail(QStringLiteral("точка %1 % списка «points» указана дважды").arg(p.toDouble()));
        shares.push_back(share);
    }
    return shares;
}

// Returns nothing when role is absent. name is used only in the connection error message. The
// profile text is trimmed, so surrounding spaces never reach the profile lookup.
std::optional<ProcedureFileInstrument> instrument(const QJsonObject &all, const QString &role, const QString &name)
{
    if (!all.contains(role))
        return std::nullopt;
    const QString where = QStringLiteral(" у прибора %1").arg(Quoted(role));
    const QJsonObject o = Object(all.value(role), QStringLiteral("прибор %1").arg(Quoted(role)));
    OnlyKeys(o, {QStringLiteral("connection"), QStringLiteral("profile")}, where);
    if (!o.contains(QStringLiteral("connection")))
        Fail(QStringLiteral("нет поля «connection»%1").arg(where));
    QString error;
    const auto c = instruments::InstrumentConnection::fromText(Text(o, QStringLiteral("connection"), where), &error);
    if (!c)
        Fail(QStringLiteral("подключение %1: %2").arg(name, error));
    return ProcedureFileInstrument{*c, Text(o, QStringLiteral("profile"), where).trimmed()};
}

// Builds the ProcedureFile from the checked document. Each optional field that is absent leaves
// its default in place. Items come first, so duplicate items are reported before any option error.
ProcedureFile parse(const QByteArray &json)
{
    const QJsonObject o = strictjson::Document(json, FormatTag, FormatVersion, QStringLiteral("файл процедуры"));
    // "format" and "version" are in the list so that the tag and version fields pass the
    // unknown-key check.
    OnlyKeys(o,
             {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("items"), QStringLiteral("points"),
              QStringLiteral("tolerances"), QStringLiteral("rule"), QStringLiteral("readings"),
              QStringLiteral("deviceReadings"), QStringLiteral("outputSettleMs"), QStringLiteral("wiringFixed"),
              QStringLiteral("instruments"), QStringLiteral("protocol"), QStringLiteral("allowLargeUncertainty")},
             QString());

    ProcedureFile f;
    const QJsonValue items = o.value(QStringLiteral("items"));
    if (items.isUndefined())
        Fail(QStringLiteral("нет поля «items»"));
    // An empty list is refused as well, so a procedure always has at least one item.
    if (!items.isArray() || items.toArray().isEmpty())
        Fail(QStringLiteral("поле «items» должно быть непустым списком пунктов"));
    const QJsonArray list = items.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // The 1-based position is passed so item messages match the order in the file.
        const ProcedureItem it = item(list.at(i), int(i) + 1);
        // One item adjusts a thing's codes; others may verify it on
        // another output or range, each once.
        for (const ProcedureItem &before : f.items)
            if (before.target == it.target && before.channel == it.channel
                && (before == it || (before.adjust && it.adjust)))
                Fail(QStringLiteral("пункт %1 списка «items» повторяет «%2»").arg(i + 1).arg(ItemTitle(it)));
        // Items keep the file's order. Two items on the same channel that both set "adjust" are
        // refused even when their ranges differ.
        f.items << it;
    }

    // Options start from ProcedureOptions' defaults, and each field below overrides only what the
    // file gives.
    ProcedureOptions &op = f.options;
    op.verificationShares = o.contains(QStringLiteral("points")) ? points(o.value(QStringLiteral("points")))
                                                                 : DefaultVerificationPoints();
    if (o.contains(QStringLiteral("tolerances"))) {
        const QJsonObject t = Object(o.value(QStringLiteral("tolerances")), QStringLiteral("поле «tolerances»"));
        OnlyKeys(t, {QStringLiteral("channel"), QStringLiteral("voltage"), QStringLiteral("current")},
                 QStringLiteral(" в «tolerances»"));
        // Each tolerance kind passes its current default as the fallback, so omitting a kind
        // inside "tolerances" keeps that default.
        op.channelTolerance = tolerance(t, QStringLiteral("channel"), op.channelTolerance);
        op.voltageTolerance = tolerance(t, QStringLiteral("voltage"), op.voltageTolerance);
        op.currentTolerance = tolerance(t, QStringLiteral("current"), op.currentTolerance);
    }
    if (o.contains(QStringLiteral("rule"))) {
        // The name is looked up before the type check, but a value that is not a string is refused
        // by isString whatever the lookup returned.
        const auto rule = DecisionRuleFromName(o.value(QStringLiteral("rule")).toString());
        if (!o.value(QStringLiteral("rule")).isString() || !rule)
            Fail(QStringLiteral("поле «rule» должно быть «simple» или «guarded»"));
        op.rule = *rule;
    }
    // No fewer than a point takes before it may stop early: a point's U
    // needs the readings' spread, and a lower ceiling would quietly undercut it.
    op.readings = Integer(o, QStringLiteral("readings"), op.fewestReadings, MaxReadings, op.readings, QString());
    // At least 2 readings are required here.
    op.deviceWindow = Integer(o, QStringLiteral("deviceReadings"), 2, MaxReadings, op.deviceWindow, QString());
    op.outputSettleMs = Integer(o, QStringLiteral("outputSettleMs"), 0, MaxSettleMs, op.outputSettleMs, QString());
    if (o.contains(QStringLiteral("wiringFixed"))) {
        if (!o.value(QStringLiteral("wiringFixed")).isBool())
            Fail(QStringLiteral("поле «wiringFixed» должно быть true или false"));
        // The flag is inverted: "wiringFixed": true turns the wiring prompt off, and without the
        // field the default stays.
        op.promptWiring = !o.value(QStringLiteral("wiringFixed")).toBool();
    }
    if (o.contains(QStringLiteral("allowLargeUncertainty"))) {
        if (!o.value(QStringLiteral("allowLargeUncertainty")).isBool())
            Fail(QStringLiteral("поле «allowLargeUncertainty» должно быть true или false"));
        op.allowLargeUncertainty = o.value(QStringLiteral("allowLargeUncertainty")).toBool();
    }

    // An "instruments" object must name a meter, while the source is optional. Without
    // "instruments" meter stays empty, and BenchOfFile then falls back to the configured bench.
    if (o.contains(QStringLiteral("instruments"))) {
        const QJsonObject in = Object(o.value(QStringLiteral("instruments")), QStringLiteral("поле «instruments»"));
        OnlyKeys(in, {QStringLiteral("meter"), QStringLiteral("source")}, QStringLiteral(" в «instruments»"));
        f.meter = instrument(in, QStringLiteral("meter"), QStringLiteral("мультиметра"));
        if (!f.meter)
            Fail(QStringLiteral("в «instruments» нет мультиметра (поле «meter»)"));
        f.source = instrument(in, QStringLiteral("source"), QStringLiteral("источника"));
    }

    if (o.contains(QStringLiteral("protocol"))) {
        const QString where = QStringLiteral(" в «protocol»");
        const QJsonObject p = Object(o.value(QStringLiteral("protocol")), QStringLiteral("поле «protocol»"));
        OnlyKeys(p,
                 {QStringLiteral("device"), QStringLiteral("serialNumber"), QStringLiteral("operator"),
                  QStringLiteral("temperature"), QStringLiteral("humidity"), QStringLiteral("meterCalibrationDue"),
                  QStringLiteral("sourceCalibrationDue"), QStringLiteral("laboratory"),
                  QStringLiteral("laboratoryAddress"), QStringLiteral("customer"), QStringLiteral("method"),
                  QStringLiteral("itemCondition"), QStringLiteral("authorisedBy"), QStringLiteral("authorisedFunction"),
                  QStringLiteral("meterCertificate"), QStringLiteral("sourceCertificate")},
                 where);
        f.header.laboratory = Text(p, QStringLiteral("laboratory"), where);
        f.header.laboratoryAddress = Text(p, QStringLiteral("laboratoryAddress"), where);
        f.header.customer = Text(p, QStringLiteral("customer"), where);
        f.header.method = Text(p, QStringLiteral("method"), where);
        f.header.itemCondition = Text(p, QStringLiteral("itemCondition"), where);
        f.header.authorisedBy = Text(p, QStringLiteral("authorisedBy"), where);
        f.header.authorisedFunction = Text(p, QStringLiteral("authorisedFunction"), where);
        // The meter certificate's uncertainty goes into the options as well as into the header
        // text. The source certificate gives text only.
        if (const auto c = certificate(p, QStringLiteral("meterCertificate"), true)) {
            op.meterCertificate = c->uncertainty;
            f.meterCertificate = CertificateText(*c, c->uncertainty);
        }
        if (const auto c = certificate(p, QStringLiteral("sourceCertificate"), false))
            f.sourceCertificate = CertificateText(*c, std::nullopt);
        f.header.device = Text(p, QStringLiteral("device"), where);
        f.header.serialNumber = Text(p, QStringLiteral("serialNumber"), where);
        f.header.operatorName = Text(p, QStringLiteral("operator"), where);
        f.header.temperature = Text(p, QStringLiteral("temperature"), where);
        f.header.humidity = Text(p, QStringLiteral("humidity"), where);
        f.meterCalibrationDue = Text(p, QStringLiteral("meterCalibrationDue"), where);
        f.sourceCalibrationDue = Text(p, QStringLiteral("sourceCalibrationDue"), where);
    }
    return f;
}

// A serial port named with a folder in it is a path, as the device's port
// is: a relative one is taken from the current folder (the serial port
// itself would look for it under /dev).
instruments::InstrumentConnection resolved(instruments::InstrumentConnection c)
{
    // Only serial ports that contain a slash and are relative are changed: "ttyUSB0" is left as
    // is, while "./port" becomes the current folder's absolute path to "port".
    if (c.kind == instruments::InstrumentConnection::Kind::Serial && c.portName.contains(u'/')
        && QDir::isRelativePath(c.portName))
        c.portName = QDir::current().absoluteFilePath(c.portName);
    return c;
}

} // namespace

// Returns an empty string when both values are accepted: U must be in (0, 100] % of the reading
// and k in [1, 10]. Written as !(x > 0) and !(k >= 1), the tests also refuse NaN.
QString CertificateUncertaintyRefusal(long double percentOfReading, long double coverage)
{
    if (!(percentOfReading > 0) || percentOfReading > 100)
        return QStringLiteral("U должна быть больше 0 и не больше 100 % показания");
    if (!(coverage >= 1) || coverage > 10)
        return QStringLiteral("k должен быть от 1 до 10");
    return QString();
}

// Parses U and k from entry texts, either decimal separator allowed via sep. An empty U, or one
// that is only "%", returns nothing with refusal cleared, meaning no certificate rather than an
// error. A caller tells the two cases apart by whether refusal is empty. An empty k means 2, so
// "0,05 %" with "" gives U = 0.05 and k = 2.
std::optional<ReferenceCertificate> CertificateUncertaintyOf(const QString &percentText, const QString &coverageText,
                                                             QChar sep, QString *refusal)
{
    if (refusal)
        refusal->clear();
    QString u = percentText.trimmed();
    if (u.endsWith(u'%'))
        u = u.chopped(1).trimmed();
    if (u.isEmpty())
        return std::nullopt;
    const auto fail = [&](const QString &why) {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    };
    const std::optional<long double> percent = ParseFloatEitherSeparator(u, sep);
    if (!percent)
        return fail(QStringLiteral("«%1» — не число: U вводится в процентах показания").arg(percentText.trimmed()));
    const QString k = coverageText.trimmed();
    const std::optional<long double> coverage = k.isEmpty() ? std::optional<long double>(2) : ParseFloatEitherSeparator(k, sep);
    if (!coverage)
        return fail(QStringLiteral("«%1» — не число: k вводится числом от 1 до 10").arg(k));
    const QString why = CertificateUncertaintyRefusal(*percent, *coverage);
    if (!why.isEmpty())
        return fail(why);
    return ReferenceCertificate{*percent, 0, *coverage};
}

QString CertificateUncertaintyText(const ReferenceCertificate &u)
{
    // Prints U with up to 6 and k with up to 4 significant digits, with a decimal comma: 0.05 and
    // 2 appear as "0,05" and "2".
    return QStringLiteral("U = %1 % показания (k = %2)")
        .arg(QString::number(double(u.percentOfReading), 'g', 6).replace(u'.', u','),
             QString::number(double(u.coverage), 'g', 4).replace(u'.', u','));
}

std::optional<ProcedureFile> ParseProcedureFile(const QByteArray &json, QString *error)
{
    // The first field refused inside parse ends the parse, and its message is what reaches error.
    return strictjson::Read([&] { return parse(json); }, error);
}

// Opens and parses the file at path. Both failures name the path, and a parse failure wraps the
// reason given by ParseProcedureFile. error may be null.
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

// Builds the bench from the file's instruments. With no meter the configured bench is used
// instead, together with its own error handling. Profiles are looked up by name and kind, and a
// failed lookup returns nothing with a message naming which instrument it was.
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
        // The source is set only when the file names one, so a bench from a file may have a meter
        // and no source.
        b.source = resolved(file.source->connection);
        b.sourceProfile = *source;
    }
    return b;
}

} // namespace calib
