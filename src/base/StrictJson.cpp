/*
 * Reads the program's JSON files strictly, stopping at the first problem. Each check calls Fail,
 * which throws a Fault carrying an operator-facing message. The header's Read catches that Fault
 * and returns its text. Document parses the bytes and checks that the top level is an object with
 * the expected "format" tag and numeric "version". OnlyKeys, Text, Object and Integer then check
 * single fields, and the caller's where or what text is added to each message to locate the fault.
 */
#include "base/StrictJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace strictjson {

void Fail(const QString &text)
{
    // Fail throws a Fault by value and never returns, as its noreturn declaration promises;
    // callers rely on this to skip the code after a failed check.
    throw Fault{text};
}

QString Quoted(const QString &key)
{
    return QStringLiteral("«%1»").arg(key);
}

namespace {

// Qt's own texts are English; the operator reads these.
QString parseErrorText(QJsonParseError::ParseError e)
{
    switch (e) {
    case QJsonParseError::UnterminatedObject: return QStringLiteral("объект не закрыт «}»");
    case QJsonParseError::MissingNameSeparator: return QStringLiteral("нет «:» после имени поля");
    case QJsonParseError::UnterminatedArray: return QStringLiteral("список не закрыт «]»");
    case QJsonParseError::MissingValueSeparator: return QStringLiteral("нет «,» между значениями");
    case QJsonParseError::IllegalValue: return QStringLiteral("недопустимое значение");
    case QJsonParseError::TerminationByNumber: return QStringLiteral("файл оборван на числе");
    case QJsonParseError::IllegalNumber: return QStringLiteral("недопустимое число");
    case QJsonParseError::IllegalEscapeSequence: return QStringLiteral("недопустимая последовательность с «\\»");
    case QJsonParseError::IllegalUTF8String: return QStringLiteral("строка не в UTF-8");
    case QJsonParseError::UnterminatedString: return QStringLiteral("строка не закрыта кавычкой");
    case QJsonParseError::MissingObject: return QStringLiteral("нет объекта");
    case QJsonParseError::DeepNesting: return QStringLiteral("слишком глубокая вложенность");
    case QJsonParseError::DocumentTooLarge: return QStringLiteral("файл слишком велик");
    case QJsonParseError::GarbageAtEnd: return QStringLiteral("лишнее после конца");
    // NoError, and any code not listed here, falls through to the generic text after the switch.
    case QJsonParseError::NoError: break;
    }
    return QStringLiteral("ошибка разбора");
}

} // namespace

QJsonObject Document(const QByteArray &json, const QString &formatTag, int version, const QString &kindText)
{
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError)
        Fail(QStringLiteral("не JSON: %1 (байт %2)").arg(parseErrorText(pe.error)).arg(pe.offset));
    if (!doc.isObject())
        Fail(QStringLiteral("не объект JSON"));
    const QJsonObject o = doc.object();
    // toString turns a missing or non-string "format" into an empty string, which is then compared
    // like any other tag.
    if (o.value(QStringLiteral("format")).toString() != formatTag)
        Fail(QStringLiteral("не %1 (поле «format» должно быть «%2»)").arg(kindText, formatTag));
    // A missing or non-numeric version reads as -1. The comparison is between doubles, so 2.0
    // matches version 2 and 2.5 does not.
    if (o.value(QStringLiteral("version")).toDouble(-1) != version)
        Fail(QStringLiteral("неподдерживаемая версия (поле «version» должно быть %1)").arg(version));
    return o;
}

void OnlyKeys(const QJsonObject &o, const QStringList &allowed, const QString &where)
{
    // QJsonObject keeps its keys sorted, so the key reported is the first unknown key in sorted
    // order, not in file order.
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!allowed.contains(it.key()))
            Fail(QStringLiteral("неизвестное поле %1%2").arg(Quoted(it.key()), where));
}

QString Text(const QJsonObject &o, const QString &key, const QString &where, bool required)
{
    const QJsonValue v = o.value(key);
    // Undefined means the key is absent. An explicit null is present but is not a string, so it
    // fails the type check.
    if (v.isUndefined()) {
        if (required)
            Fail(QStringLiteral("нет поля %1%2").arg(Quoted(key), where));
        return {};
    }
    if (!v.isString())
        Fail(QStringLiteral("поле %1%2 должно быть строкой").arg(Quoted(key), where));
    return v.toString();
}

QJsonObject Object(const QJsonValue &v, const QString &what)
{
    if (!v.isObject())
        Fail(QStringLiteral("%1 должно быть объектом").arg(what));
    return v.toObject();
}

int Integer(const QJsonObject &o, const QString &key, int lo, int hi, int fallback, const QString &where,
            bool required, const QString &unit)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined()) {
        if (required)
            Fail(QStringLiteral("нет поля %1%2").arg(Quoted(key), where));
        return fallback;
    }
    const double d = v.toDouble(std::nan(""));
    // isDouble rejects non-numbers before the NaN default could matter. The floor test rejects
    // fractions, and the range check is inclusive: with lo 1 and hi 1000, 12.0 passes, while 12.5
    // and 0 fail.
    if (!v.isDouble() || d != std::floor(d) || d < lo || d > hi)
        Fail(QStringLiteral("поле %1%2 должно быть целым числом%3 от %4 до %5")
                 .arg(Quoted(key), where, unit)
                 .arg(lo)
                 .arg(hi));
    // The conversion is exact because d has been checked to be whole and within lo..hi.
    return int(d);
}

} // namespace strictjson
