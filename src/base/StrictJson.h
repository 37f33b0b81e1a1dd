#pragma once
// Our JSON files read strictly: a file is refused as a whole at its first
// fault, and that fault is named as the operator reads it ("поле «readings»
// должно быть целым числом от 1 до 1000"). The readers below throw a Fault;
// Read() turns it into the message.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

namespace strictjson {

struct Fault {
    QString text;
};

[[noreturn]] void Fail(const QString &text);

// «key»
QString Quoted(const QString &key);

// The file's object, with its "format" tag and "version" as they must be;
// kindText names what the file must be ("профиль прибора").
QJsonObject Document(const QByteArray &json, const QString &formatTag, int version, const QString &kindText);

// A fault for the first key not allowed; where follows the key's name
// (" в «commands»").
void OnlyKeys(const QJsonObject &o, const QStringList &allowed, const QString &where);

// A string field; when absent, empty or (required) a fault.
QString Text(const QJsonObject &o, const QString &key, const QString &where, bool required = false);

// The value as an object; what names it in the fault ("поле «protocol»").
QJsonObject Object(const QJsonValue &v, const QString &what);

// A whole number from lo to hi; when absent, fallback or (required) a
// fault. unit follows "целым числом" in the fault (" миллисекунд").
int Integer(const QJsonObject &o, const QString &key, int lo, int hi, int fallback, const QString &where,
            bool required = false, const QString &unit = QString());

// What read() returns, or nullopt with its fault's text in error.
template <class F>
auto Read(F read, QString *error) -> std::optional<decltype(read())>
{
    try {
        return read();
    } catch (const Fault &f) {
        if (error)
            *error = f.text;
        return std::nullopt;
    }
}

} // namespace strictjson
