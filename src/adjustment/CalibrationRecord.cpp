/*
 * Writes the run's calibration record and reads it back. RecordCsv lays the entries out as a table
 * for people, with a second table for verification points. RecordEntryJson and RecordJson write
 * the same entries as JSON. ParseRecordJson and ParseRecordEntry read that JSON through ReadEntry,
 * whose field helpers call Fail at the first wrong field; the public parsers catch the resulting
 * strictjson::Fault and hand its text back as the reason. Files of version 1 are still read, with
 * their check fields mapped onto the version 2 layout. FinalCodes reduces a list of entries to the
 * codes in force for each target.
 */
#include "adjustment/CalibrationRecord.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <cmath>
#include <functional>

#include "base/HexCode.h"
#include "base/CsvText.h"
#include "base/StrictJson.h"

namespace calib {

namespace {

// ParseRecordJson refuses any file whose "format" is not exactly this text, including one that has
// no "format" field at all.
const QString FormatName = QStringLiteral("zlt-calibration-record");
// 2: a check holds the set value, the reference's reading and the value
// shown apart; 1 (still read) had the set value in "reference" for a
// generator and the output or the value shown in "measured".
constexpr int FormatVersion = 2;

// Gives the key stored in an entry's "target" field. The trailing empty text is reached only by a
// value outside the four enumerators.
const char *TargetKey(Target t)
{
    switch (t) {
    case Target::Channel: return "channel";
    case Target::Pair12: return "pair12";
    case Target::Pair34: return "pair34";
    case Target::Current: return "current";
    }
    return "";
}

// The inverse of TargetKey, tried over all four targets. Any other key, the empty one included,
// gives nullopt, which ReadEntry reports as an unknown target.
std::optional<Target> TargetFromKey(const QString &key)
{
    for (Target t : {Target::Channel, Target::Pair12, Target::Pair34, Target::Current})
        if (key == QLatin1String(TargetKey(t)))
            return t;
    return std::nullopt;
}

// ---- CSV -------------------------------------------------------------------

using csv::Number;

// An absent value becomes an empty field, so a channel's missing set value stays blank instead of
// showing 0.
QString OptionalNumber(const std::optional<long double> &v, QChar sep)
{
    return v ? Number(*v, sep) : QString();
}

// A code as the program shows it, marked so that no spreadsheet takes
// "1E05" for a number.
QString HexField(std::int16_t code)
{
    return QStringLiteral("0x") + HexCode4(code);
}

// ---- JSON writing --------------------------------------------------------------

QJsonValue OptionalJson(const std::optional<long double> &v)
{
    // An absent value is written as JSON null, which OptionalNumberField reads back as nullopt. A
    // present one is narrowed to double, so its long double digits beyond double's precision are
    // not kept.
    return v ? QJsonValue(double(*v)) : QJsonValue(QJsonValue::Null);
}

// Both codes are written as plain integers. ReadCodes reads them back with the full int16 range
// -32768..32767 allowed for each.
QJsonObject CodesJson(std::int16_t m0, std::int16_t k)
{
    return QJsonObject{{QStringLiteral("m0"), int(m0)}, {QStringLiteral("k"), int(k)}};
}

// ---- JSON reading: every field checked, the first fault named ----------------

using strictjson::Fail;

// A missing key fails and names the place and the key. A key that is present with the value null
// passes here, and each caller decides whether null is allowed.
QJsonValue Field(const QJsonObject &o, const QString &key, const QString &where)
{
    if (!o.contains(key))
        Fail(QStringLiteral("%1: нет поля «%2»").arg(where, key));
    return o.value(key);
}

// Only a JSON number is accepted: a number written as a string, e.g. "1.5", fails. It comes back
// through double, the precision RecordEntryJson wrote it with.
long double NumberField(const QJsonObject &o, const QString &key, const QString &where)
{
    const QJsonValue v = Field(o, key, where);
    if (!v.isDouble())
        Fail(QStringLiteral("%1: поле «%2» не число").arg(where, key));
    return v.toDouble();
}

// The key must still be present: null gives nullopt, and any other value must be a number.
std::optional<long double> OptionalNumberField(const QJsonObject &o, const QString &key, const QString &where)
{
    if (Field(o, key, where).isNull())
        return std::nullopt;
    return NumberField(o, key, where);
}

// Bounds are inclusive. A fraction or a value outside them fails, e.g. channel 2.5, or channel 17
// for an analog channel.
long long IntegerField(const QJsonObject &o, const QString &key, const QString &where, long long lo, long long hi)
{
    const long double v = NumberField(o, key, where);
    if (v != std::floor(v) || v < lo || v > hi)
        Fail(QStringLiteral("%1: поле «%2» должно быть целым от %3 до %4")
                 .arg(where, key)
                 .arg(lo)
                 .arg(hi));
    return static_cast<long long>(v);
}

QString StringField(const QJsonObject &o, const QString &key, const QString &where)
{
    const QJsonValue v = Field(o, key, where);
    if (!v.isString())
        Fail(QStringLiteral("%1: поле «%2» не строка").arg(where, key));
    return v.toString();
}

QJsonObject ObjectField(const QJsonObject &o, const QString &key, const QString &where)
{
    const QJsonValue v = Field(o, key, where);
    if (!v.isObject())
        Fail(QStringLiteral("%1: поле «%2» не объект").arg(where, key));
    return v.toObject();
}

// Exactly two elements are required, so the callers' indices 0 and 1 always exist.
QJsonArray PairField(const QJsonObject &o, const QString &key, const QString &where)
{
    const QJsonValue v = Field(o, key, where);
    if (!v.isArray() || v.toArray().size() != 2)
        Fail(QStringLiteral("%1: в поле «%2» должно быть два элемента").arg(where, key));
    return v.toArray();
}

// The inner place names the codes object, so a bad "k" is reported as "калибровка 3, «after»: …".
void ReadCodes(const QJsonObject &o, const QString &key, const QString &where, std::int16_t &m0, std::int16_t &k)
{
    const QJsonObject codes = ObjectField(o, key, where);
    const QString inner = where + QStringLiteral(", «") + key + QStringLiteral("»");
    m0 = std::int16_t(IntegerField(codes, QStringLiteral("m0"), inner, -32768, 32767));
    k = std::int16_t(IntegerField(codes, QStringLiteral("k"), inner, -32768, 32767));
}

// number is the entry's 1-based position, used only in messages. version picks the layout of the
// check object, 1 or 2.
RecordEntry ReadEntry(const QJsonValue &value, int number, int version)
{
    const QString where = QStringLiteral("калибровка %1").arg(number);
    if (!value.isObject())
        Fail(where + QStringLiteral(": не объект"));
    const QJsonObject o = value.toObject();
    RecordEntry e;
    // The time must parse as an ISO date and time. Text that does not parse gives an invalid
    // QDateTime, which is refused.
    e.time = QDateTime::fromString(StringField(o, QStringLiteral("time"), where), Qt::ISODate);
    if (!e.time.isValid())
        Fail(where + QStringLiteral(": поле «time» не дата и время"));
    e.port = StringField(o, QStringLiteral("port"), where);
    const std::optional<Target> target = TargetFromKey(StringField(o, QStringLiteral("target"), where));
    if (!target)
        Fail(where + QStringLiteral(": неизвестное значение поля «target»"));
    e.target = *target;
    // The allowed channel depends on the target, so the target has to be read first: analog
    // channels 1..16, pair 1/2 channels 1..2, pair 3/4 channels 3..4, and the current generator 0
    // only.
    switch (e.target) {
    case Target::Channel: e.channel = int(IntegerField(o, QStringLiteral("channel"), where, 1, 16)); break;
    case Target::Pair12: e.channel = int(IntegerField(o, QStringLiteral("channel"), where, 1, 2)); break;
    case Target::Pair34: e.channel = int(IntegerField(o, QStringLiteral("channel"), where, 3, 4)); break;
    case Target::Current: e.channel = int(IntegerField(o, QStringLiteral("channel"), where, 0, 0)); break;
    }
    e.range = StringField(o, QStringLiteral("range"), where);
    e.unit = StringField(o, QStringLiteral("unit"), where);

    const QJsonArray points = PairField(o, QStringLiteral("points"), where);
    for (int i = 0; i < 2; ++i) {
        const QString pw = where + QStringLiteral(", точка %1").arg(i + 1);
        if (!points.at(i).isObject())
            Fail(pw + QStringLiteral(": не объект"));
        const QJsonObject p = points.at(i).toObject();
        RecordPoint &rp = e.points[std::size_t(i)];
        rp.setValue = OptionalNumberField(p, QStringLiteral("set"), pw);
        // A channel's point may have a null set value. Every generator point must carry one.
        if (e.target != Target::Channel && !rp.setValue)
            Fail(pw + QStringLiteral(": у генератора нет заданного значения «set»"));
        rp.code = NumberField(p, QStringLiteral("code"), pw);
        rp.reference = NumberField(p, QStringLiteral("reference"), pw);
        rp.deviation = OptionalNumberField(p, QStringLiteral("deviation"), pw);
        // count is 0 for a typed point and otherwise the number of readings averaged, capped at
        // 1000000.
        rp.count = int(IntegerField(p, QStringLiteral("count"), pw, 0, 1000000));
    }
    ReadCodes(o, QStringLiteral("before"), where, e.m0Before, e.kBefore);
    ReadCodes(o, QStringLiteral("after"), where, e.m0After, e.kAfter);
    const QJsonArray errors = PairField(o, QStringLiteral("errors"), where);
    for (int i = 0; i < 2; ++i) {
        if (!errors.at(i).isDouble())
            Fail(where + QStringLiteral(": поле «errors» не из чисел"));
        e.error[std::size_t(i)] = errors.at(i).toDouble();
    }
    // The "check" key must be present: null means the entry has no check, and any other value must
    // be an object.
    if (!Field(o, QStringLiteral("check"), where).isNull()) {
        const QJsonObject c = ObjectField(o, QStringLiteral("check"), where);
        const QString cw = where + QStringLiteral(", проверка");
        RecordCheck check;
        // Version 1 kept a generator's set value in "reference" and its measured output in
        // "measured". For a channel, "measured" held the value shown. Both are moved to the fields
        // they mean in version 2.
        if (version == 1) {
            const long double reference = NumberField(c, QStringLiteral("reference"), cw);
            const long double measured = NumberField(c, QStringLiteral("measured"), cw);
            if (e.target == Target::Channel) {
                check.reference = reference;
                check.shown = measured;
            } else {
                check.setValue = reference;
                check.reference = measured;
            }
        } else {
            check.setValue = OptionalNumberField(c, QStringLiteral("set"), cw);
            check.reference = NumberField(c, QStringLiteral("reference"), cw);
            check.shown = OptionalNumberField(c, QStringLiteral("shown"), cw);
            // In version 2 a generator's check needs its set value and a channel's check needs the
            // value shown.
            if (e.target != Target::Channel && !check.setValue)
                Fail(cw + QStringLiteral(": у генератора нет заданного значения «set»"));
            if (e.target == Target::Channel && !check.shown)
                Fail(cw + QStringLiteral(": у канала нет показания «shown»"));
        }
        check.error = NumberField(c, QStringLiteral("error"), cw);
        check.tolerance = NumberField(c, QStringLiteral("tolerance"), cw);
        const QJsonValue passed = Field(c, QStringLiteral("passed"), cw);
        if (!passed.isBool())
            Fail(cw + QStringLiteral(": поле «passed» не true/false"));
        check.passed = passed.toBool();
        e.check = check;
    }
    // Unlike the other fields, "outcome" and "verification" may be missing altogether, as they are
    // in an assistant's entries, which leaves them empty.
    if (o.contains(QStringLiteral("outcome")))
        e.outcome = StringField(o, QStringLiteral("outcome"), where);
    if (o.contains(QStringLiteral("verification"))) {
        const QJsonValue list = o.value(QStringLiteral("verification"));
        if (!list.isArray())
            Fail(where + QStringLiteral(": поле «verification» не список"));
        int n = 0;
        for (const QJsonValue &v : list.toArray()) {
            // Points are numbered from 1 in messages, counting every element of the list.
            const QString pw = where + QStringLiteral(", точка поверки %1").arg(++n);
            if (!v.isObject())
                Fail(pw + QStringLiteral(": не объект"));
            const QJsonObject p = v.toObject();
            RecordVerificationPoint rp;
            rp.phase = StringField(p, QStringLiteral("phase"), pw);
            rp.nominal = NumberField(p, QStringLiteral("nominal"), pw);
            rp.reference = NumberField(p, QStringLiteral("reference"), pw);
            rp.reading = NumberField(p, QStringLiteral("reading"), pw);
            rp.error = NumberField(p, QStringLiteral("error"), pw);
            rp.tolerance = NumberField(p, QStringLiteral("tolerance"), pw);
            // RecordEntryJson writes each non-finite value as null. Null reads back as NaN for U,
            // k and U/T, and as infinity for nu_eff, whatever value was written out.
            rp.expanded = OptionalNumberField(p, QStringLiteral("U"), pw).value_or(NAN);
            rp.coverage = OptionalNumberField(p, QStringLiteral("k"), pw).value_or(NAN);
            rp.effectiveDof = OptionalNumberField(p, QStringLiteral("nuEff"), pw).value_or(INFINITY);
            rp.ratio = OptionalNumberField(p, QStringLiteral("UtoT"), pw).value_or(NAN);
            rp.verdict = StringField(p, QStringLiteral("verdict"), pw);
            rp.note = StringField(p, QStringLiteral("note"), pw);
            const QJsonValue terms = Field(p, QStringLiteral("terms"), pw);
            if (!terms.isArray())
                Fail(pw + QStringLiteral(": поле «terms» не список"));
            for (const QJsonValue &t : terms.toArray()) {
                if (!t.isObject())
                    Fail(pw + QStringLiteral(": составляющая не объект"));
                const QJsonObject to = t.toObject();
                // A term's null nu reads back as infinite degrees of freedom.
                rp.terms << RecordTerm{StringField(to, QStringLiteral("name"), pw), NumberField(to, QStringLiteral("u"), pw),
                                       OptionalNumberField(to, QStringLiteral("nu"), pw).value_or(INFINITY)};
            }
            e.verification << rp;
        }
    }
    return e;
}

} // namespace

// The channel number appears only in an analog channel's title; for the generators it is ignored.
QString TargetTitle(Target target, int channel)
{
    switch (target) {
    case Target::Channel: return QStringLiteral("Канал %1").arg(channel);
    case Target::Pair12: return QStringLiteral("Генератор, пара 1/2");
    case Target::Pair34: return QStringLiteral("Генератор, пара 3/4");
    case Target::Current: return QStringLiteral("Генератор тока");
    }
    return QString();
}

// The header's column order must match the field order of each entry row below. The "Итог" column
// appears only when some entry has an outcome, and then every row gets that field, empty where
// there is none, so the columns stay aligned.
QByteArray RecordCsv(const QList<RecordEntry> &entries, QChar sep)
{
    QList<QStringList> rows;
    QStringList header = {QStringLiteral("Время"), QStringLiteral("Порт"), QStringLiteral("Что калибровали"),
                          QStringLiteral("Канал"), QStringLiteral("Диапазон"), QStringLiteral("Единица")};
    for (int i = 1; i <= 2; ++i)
        header << QStringLiteral("Т%1 задано").arg(i) << QStringLiteral("Т%1 код").arg(i)
               << QStringLiteral("Т%1 эталон").arg(i) << QStringLiteral("Т%1 СКО, кодов").arg(i)
               << QStringLiteral("Т%1 отсчётов").arg(i);
    header << QStringLiteral("М0 до") << QStringLiteral("К до") << QStringLiteral("М0 после")
           << QStringLiteral("К после") << QStringLiteral("М0 до (hex)") << QStringLiteral("К до (hex)")
           << QStringLiteral("М0 после (hex)") << QStringLiteral("К после (hex)")
           << QStringLiteral("Ошибка Т1") << QStringLiteral("Ошибка Т2")
           << QStringLiteral("Проверка: задано") << QStringLiteral("Проверка: эталон")
           << QStringLiteral("Проверка: показание") << QStringLiteral("Проверка: ошибка") << QStringLiteral("Допуск") << QStringLiteral("Проверка");
    const bool outcomes = std::any_of(entries.begin(), entries.end(), [](const RecordEntry &e) { return !e.outcome.isEmpty(); });
    if (outcomes)
        header << QStringLiteral("Итог");
    rows << header;

    for (const RecordEntry &e : entries) {
        QStringList f;
        f << e.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << e.port << TargetTitle(e.target, e.channel)
          << (e.target == Target::Current ? QString() : QString::number(e.channel)) << e.range << e.unit;
        // Five fields per point, in the header's order: set, code, reference, deviation, count.
        for (const RecordPoint &p : e.points)
            f << OptionalNumber(p.setValue, sep) << Number(p.code, sep) << Number(p.reference, sep)
              << OptionalNumber(p.deviation, sep) << QString::number(p.count);
        // Both code pairs, before and after, are given twice: first in decimal, then as marked
        // hex.
        f << QString::number(e.m0Before) << QString::number(e.kBefore) << QString::number(e.m0After)
          << QString::number(e.kAfter) << HexField(e.m0Before) << HexField(e.kBefore) << HexField(e.m0After)
          << HexField(e.kAfter) << Number(e.error[0], sep) << Number(e.error[1], sep);
        if (e.check) {
            f << OptionalNumber(e.check->setValue, sep) << Number(e.check->reference, sep)
              << OptionalNumber(e.check->shown, sep) << Number(e.check->error, sep)
              << Number(e.check->tolerance, sep)
              << (e.check->passed ? QStringLiteral("в допуске") : QStringLiteral("вне допуска"));
        } else {
            // An entry without a check still fills the six check columns with empty fields, so the
            // "Итог" column stays in place.
            f << QString() << QString() << QString() << QString() << QString() << QString();
        }
        if (outcomes)
            f << e.outcome;
        rows << f;
    }
    // The second table follows an empty row and appears only if some entry has verification
    // points.
    if (std::any_of(entries.begin(), entries.end(), [](const RecordEntry &e) { return !e.verification.isEmpty(); })) {
        // A value that could not be evaluated is left empty, never a number.
        const auto maybe = [sep](long double v) { return std::isfinite(v) ? Number(v, sep) : QString(); };
        rows << QStringList{};
        rows << QStringList{QStringLiteral("Точки поверки"), QStringLiteral("Что калибровали"), QStringLiteral("Канал"),
                            QStringLiteral("Единица"), QStringLiteral("Этап"), QStringLiteral("Номинал"),
                            QStringLiteral("Эталон"), QStringLiteral("Показание"), QStringLiteral("Погрешность"),
                            QStringLiteral("U"), QStringLiteral("k"), QStringLiteral("ν_eff"), QStringLiteral("U/T"),
                            QStringLiteral("Допуск"), QStringLiteral("Вердикт"), QStringLiteral("Примечание"),
                            QStringLiteral("Составляющие: u (ν)")};
        // The first column of the second table is the entry's 1-based position in the first table.
        // Entries without points still advance it, so the number always refers to the right row.
        int number = 0;
        for (const RecordEntry &e : entries) {
            ++number;
            for (const RecordVerificationPoint &p : e.verification) {
                QStringList terms;
                // Each term is written as "name: u (nu)", with ∞ for infinite degrees of freedom,
                // and the terms are joined by "; ".
                for (const RecordTerm &t : p.terms)
                    terms << QStringLiteral("%1: %2 (%3)")
                                 .arg(t.name, Number(t.standard, sep),
                                      std::isinf(t.dof) ? QStringLiteral("∞") : QString::number(double(t.dof)));
                // An infinite nu_eff is shown as ∞. Any other non-finite value, such as NaN, is
                // left empty by maybe.
                rows << QStringList{QString::number(number), TargetTitle(e.target, e.channel),
                                    e.target == Target::Current ? QString() : QString::number(e.channel), e.unit, p.phase,
                                    Number(p.nominal, sep), Number(p.reference, sep), Number(p.reading, sep),
                                    Number(p.error, sep), maybe(p.expanded), maybe(p.coverage),
                                    std::isinf(p.effectiveDof) ? QStringLiteral("∞") : maybe(p.effectiveDof),
                                    maybe(p.ratio), Number(p.tolerance, sep), p.verdict, p.note,
                                    terms.join(QStringLiteral("; "))};
            }
        }
    }
    return csv::Table(rows);
}

// Writes the keys that ReadEntry reads. "check" is always written, as null when absent, because
// ReadEntry requires the key. "outcome" and "verification" are written only when non-empty.
QJsonObject RecordEntryJson(const RecordEntry &e)
{
    QJsonArray points;
    for (const RecordPoint &p : e.points)
        points.append(QJsonObject{{QStringLiteral("set"), OptionalJson(p.setValue)},
                                  {QStringLiteral("code"), double(p.code)},
                                  {QStringLiteral("reference"), double(p.reference)},
                                  {QStringLiteral("deviation"), OptionalJson(p.deviation)},
                                  {QStringLiteral("count"), p.count}});
    // The time is converted to a fixed offset equal to its own, so the ISO text carries that
    // offset explicitly and reads back to the same instant.
    QJsonObject o{
        {QStringLiteral("time"), e.time.toOffsetFromUtc(e.time.offsetFromUtc()).toString(Qt::ISODate)},
        {QStringLiteral("port"), e.port},
        {QStringLiteral("target"), QLatin1String(TargetKey(e.target))},
        {QStringLiteral("channel"), e.channel},
        {QStringLiteral("range"), e.range},
        {QStringLiteral("unit"), e.unit},
        {QStringLiteral("points"), points},
        {QStringLiteral("before"), CodesJson(e.m0Before, e.kBefore)},
        {QStringLiteral("after"), CodesJson(e.m0After, e.kAfter)},
        {QStringLiteral("errors"), QJsonArray{double(e.error[0]), double(e.error[1])}},
    };
    if (e.check)
        o.insert(QStringLiteral("check"),
                 QJsonObject{{QStringLiteral("set"), OptionalJson(e.check->setValue)},
                             {QStringLiteral("reference"), double(e.check->reference)},
                             {QStringLiteral("shown"), OptionalJson(e.check->shown)},
                             {QStringLiteral("error"), double(e.check->error)},
                             {QStringLiteral("tolerance"), double(e.check->tolerance)},
                             {QStringLiteral("passed"), e.check->passed}});
    else
        o.insert(QStringLiteral("check"), QJsonValue(QJsonValue::Null));
    if (!e.outcome.isEmpty())
        o.insert(QStringLiteral("outcome"), e.outcome);
    if (!e.verification.isEmpty()) {
        // JSON has no NaN or infinity: what was not evaluated is null
        // (an infinite nu too: read back as infinite).
        const auto number = [](long double v) { return std::isfinite(v) ? QJsonValue(double(v)) : QJsonValue(QJsonValue::Null); };
        QJsonArray list;
        for (const RecordVerificationPoint &p : e.verification) {
            QJsonArray terms;
            for (const RecordTerm &t : p.terms)
                terms.append(QJsonObject{{QStringLiteral("name"), t.name},
                                         {QStringLiteral("u"), double(t.standard)},
                                         {QStringLiteral("nu"), number(t.dof)}});
            list.append(QJsonObject{{QStringLiteral("phase"), p.phase},
                                    {QStringLiteral("nominal"), double(p.nominal)},
                                    {QStringLiteral("reference"), double(p.reference)},
                                    {QStringLiteral("reading"), double(p.reading)},
                                    {QStringLiteral("error"), double(p.error)},
                                    {QStringLiteral("tolerance"), double(p.tolerance)},
                                    {QStringLiteral("U"), number(p.expanded)},
                                    {QStringLiteral("k"), number(p.coverage)},
                                    {QStringLiteral("nuEff"), number(p.effectiveDof)},
                                    {QStringLiteral("UtoT"), number(p.ratio)},
                                    {QStringLiteral("verdict"), p.verdict},
                                    {QStringLiteral("note"), p.note},
                                    {QStringLiteral("terms"), terms}});
        }
        o.insert(QStringLiteral("verification"), list);
    }
    return o;
}

// Reads with the current layout (version 2). entry is assigned only when ReadEntry returns, and
// reason only on a fault.
bool ParseRecordEntry(const QJsonValue &value, int number, RecordEntry &entry, QString &reason)
{
    try {
        entry = ReadEntry(value, number, FormatVersion);
        return true;
    } catch (const strictjson::Fault &f) {
        reason = f.text;
        return false;
    }
}

// The root holds the format name, the version and the list of entries. ParseRecordJson checks the
// first two before reading any entry.
QByteArray RecordJson(const QList<RecordEntry> &entries)
{
    QJsonArray list;
    for (const RecordEntry &e : entries)
        list.append(RecordEntryJson(e));
    const QJsonObject root{{QStringLiteral("format"), FormatName},
                           {QStringLiteral("version"), FormatVersion},
                           {QStringLiteral("entries"), list}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool ParseRecordJson(const QByteArray &json, QList<RecordEntry> &entries, QString &reason)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A syntax error is reported with Qt's message and the character offset where parsing stopped.
    if (error.error != QJsonParseError::NoError) {
        reason = QStringLiteral("это не JSON (%1, символ %2)").arg(error.errorString()).arg(error.offset);
        return false;
    }
    try {
        if (!doc.isObject())
            Fail(QStringLiteral("это не протокол калибровки ЗЛТ"));
        const QJsonObject root = doc.object();
        if (root.value(QStringLiteral("format")).toString() != FormatName)
            Fail(QStringLiteral("это не протокол калибровки ЗЛТ"));
        const QJsonValue version = root.value(QStringLiteral("version"));
        // The version must be the number 1 or FormatVersion. Anything else fails, whether another
        // number such as 1.5 or 3, a string, or a missing key.
        if (!version.isDouble() || (version.toDouble() != 1 && version.toDouble() != FormatVersion))
            Fail(QStringLiteral("версия протокола не 1 и не %1").arg(FormatVersion));
        const QJsonValue list = root.value(QStringLiteral("entries"));
        if (!list.isArray())
            Fail(QStringLiteral("нет списка калибровок «entries»"));
        // A record without any calibration is refused rather than read as empty.
        if (list.toArray().isEmpty())
            Fail(QStringLiteral("в протоколе нет ни одной калибровки"));
        // Entries are read into a local list. The caller's list is replaced only after every entry
        // has passed, so one bad entry leaves it untouched.
        QList<RecordEntry> read;
        int number = 0;
        for (const QJsonValue &v : list.toArray())
            read << ReadEntry(v, ++number, int(version.toDouble()));
        entries = read;
        return true;
    } catch (const strictjson::Fault &f) {
        reason = f.text;
        return false;
    }
}

// Walks the entries in order, and a later entry replaces the earlier codes of the same target and
// channel in place. Targets keep the order of their first appearance. For example, channel 3
// (codes a), pair 1/2 channel 1, then channel 3 (codes b) give [channel 3 with b, pair 1/2].
QList<TargetCodes> FinalCodes(const QList<RecordEntry> &entries)
{
    QList<TargetCodes> codes;
    for (const RecordEntry &e : entries) {
        // Generator entries are keyed by target alone, with channel 0. A pair's two channels
        // therefore share one slot, and the last calibration of either channel holds.
        const int channel = e.target == Target::Channel ? e.channel : 0;
        TargetCodes c{e.target, channel, e.m0After, e.kAfter};
        bool replaced = false;
        for (TargetCodes &known : codes) {
            if (known.target == c.target && known.channel == c.channel) {
                known = c;   // the later calibration holds
                replaced = true;
            }
        }
        if (!replaced)
            codes << c;
    }
    return codes;
}

} // namespace calib
