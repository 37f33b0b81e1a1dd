/*
 * Turns raw bytes from an instrument into answer lines, parses error-queue entries, SCPI numbers
 * and readings, and builds the trace and message text the session uses. The session calls
 * takeAnswer on every received chunk, then parseReading for a Number request, parseErrorEntry for
 * each error-queue answer and looksLikeIdentity while getting a serial line back in step. The
 * *Text functions build the Russian messages carried in a failed reply's error field. rangeText
 * and overloadText share one wording for the automatic range, and overloadText relies on it.
 */
#include "instruments/ScpiText.h"

#include <QRegularExpression>
#include <cmath>

namespace instruments {

Framing takeAnswer(QByteArray &buffer, LineEnd end, QByteArray &line, int maxBytes)
{
    // Only the final character of the line end is searched for, so CR LF splits on the LF. For
    // "1.5\r\n2" at = 4, line becomes "1.5" after the chop below, and "2" stays in the buffer. On
    // Incomplete or a TooLong with no line end, the buffer is left as it was, and the caller
    // clears it.
    const char last = end == LineEnd::Cr ? '\r' : '\n';
    const qsizetype at = buffer.indexOf(last);
    if (at < 0) {
        // A CR at the end may be the first half of CR LF: not text yet.
        qsizetype text = buffer.size();
        // A maxBytes-long answer followed only by its CR still counts as Incomplete, not TooLong.
        if (end == LineEnd::CrLf && buffer.endsWith('\r'))
            --text;
        return text > maxBytes ? Framing::TooLong : Framing::Incomplete;
    }
    line = buffer.left(at);
    buffer.remove(0, at + 1);
    // Strips every trailing CR or LF, so "OK\r\r" with an LF end yields "OK".
    while (!line.isEmpty() && (line.endsWith('\r') || line.endsWith('\n')))
        line.chop(1);
    return line.size() > maxBytes ? Framing::TooLong : Framing::Line;
}

std::optional<ScpiErrorEntry> parseErrorEntry(const QString &answer)
{
    // "-113,\"Undefined header\"", "+0,\"No error\"", and the "0 No Error"
    // of instruments that separate the code by a blank.
    static const QRegularExpression re(QStringLiteral(R"(^\s*([+-]?\d{1,6})(\s*,.*|\s+\S.*)?$)"));
    // The code may have at most six digits. Anything after it must start with a comma or with
    // blanks and more text, and a bare "0" also matches. The entry's text is the whole trimmed
    // answer, code included.
    const auto m = re.match(answer);
    if (!m.hasMatch())
        return std::nullopt;
    ScpiErrorEntry e;
    e.code = m.captured(1).toInt();
    e.text = answer.trimmed();
    return e;
}

std::optional<double> parseScpiNumber(const QString &answer)
{
    // SCPI's <NR1>/<NR2>/<NR3>: sign, digits, point, exponent; C locale.
    static const QRegularExpression re(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
    if (!re.match(answer).hasMatch())
        return std::nullopt;
    bool ok = false;
    // Both SCPI markers, 9.9E37 and 9.91E37, are caught by the 9.9e37 bound, so neither is
    // returned as a value.
    const double v = answer.trimmed().toDouble(&ok);  // always C locale
    // 9.9E37 is an overload, 9.91E37 not a number: neither is a reading.
    if (!ok || !std::isfinite(v) || std::fabs(v) >= 9.9e37)
        return std::nullopt;
    return v;
}

Reading parseReading(const QString &answer, const ReadingFormat &format)
{
    // Every early return gives this default Reading unchanged. For "+1.234E-3,VDC" with field 0,
    // the text becomes "+1.234E-3" and the result is Value 0.001234.
    Reading r;
    QString text = answer.trimmed();
    if (format.field >= 0) {
        const QStringList fields = text.split(u',');
        if (format.field >= fields.size())
            return r;
        text = fields[format.field].trimmed();
    }
    if (!format.pattern.isEmpty()) {
        const QRegularExpression re(format.pattern);
        const auto m = re.match(text);
        if (!m.hasMatch())
            return r;
        // With one group, its capture is the number; with none, the whole match is.
        // readingPatternFault rejects patterns with more than one group.
        text = (re.captureCount() >= 1 ? m.captured(1) : m.captured(0)).trimmed();
    }
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    if (!number.match(text).hasMatch())
        return r;
    bool ok = false;
    const double v = text.toDouble(&ok);  // always C locale
    if (!ok || !std::isfinite(v))
        return r;
    // SCPI's not-a-number is 9.91E37; its infinity (an overload) 9.9E37.
    if (std::fabs(v) >= 9.905e37 && std::fabs(v) < 9.915e37) {
        r.kind = Reading::Kind::NotANumber;
        return r;
    }
    // An overload keeps its value in the reading as well.
    if (std::fabs(v) >= format.overload) {
        r.kind = Reading::Kind::Overload;
        r.value = v;
        return r;
    }
    r.kind = Reading::Kind::Value;
    r.value = v;
    return r;
}

QString readingPatternFault(const QString &pattern)
{
    const QRegularExpression re(pattern);
    if (!re.isValid())
        return QStringLiteral("не регулярное выражение (%1)").arg(re.errorString());
    if (re.captureCount() > 1)
        return QStringLiteral("больше одной группы в скобках: число — первая группа или всё совпадение");
    return {};
}

QString rangeText(double range, bool current)
{
    // Zero, negative values and NaN all give the automatic wording that overloadText compares
    // against.
    if (!(range > 0))
        return QStringLiteral("автоматическом");
    struct Step {
        double factor;
        const char16_t *unit;
    };
    static const Step volts[] = {{1, u"В"}, {1e-3, u"мВ"}, {1e-6, u"мкВ"}};
    static const Step amps[] = {{1, u"А"}, {1e-3, u"мА"}, {1e-6, u"мкА"}, {1e-9, u"нА"}};
    const Step *steps = current ? amps : volts;
    const int count = current ? 4 : 3;
    for (int i = 0; i < count; ++i) {
        // Steps are tried from the largest. The 0.9999 factor lets 0.99995 read as "0,99995 В",
        // while 0.5 falls to "500 мВ". The last step is taken for anything smaller.
        if (range >= steps[i].factor * 0.9999 || i == count - 1) {
            QString n = QString::number(range / steps[i].factor, 'g', 6);
            n.replace(u'.', u',');
            return n + u' ' + QString::fromUtf16(steps[i].unit);
        }
    }
    return {};
}

QByteArray escapedTraffic(const QByteArray &bytes)
{
    // Printable ASCII is kept and a backslash is doubled, so "\\x41" in the trace can't be
    // mistaken for an escaped byte. Other bytes become uppercase \xHH.
    QByteArray out;
    out.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        switch (u) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (u >= 0x20 && u < 0x7F) {
                out += c;
            } else {
                static const char hex[] = "0123456789ABCDEF";
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 15];
            }
        }
    }
    return out;
}

bool looksLikeIdentity(const QString &line)
{
    // Needs at least four comma fields and a non-empty first field that doesn't start like a
    // number. A late reading such as "+1.0,2,3,4" is therefore not taken for the identification.
    const QStringList fields = line.trimmed().split(u',');
    if (fields.size() < 4)
        return false;
    static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(\d|\.\d))"));
    return !fields[0].trimmed().isEmpty() && !number.match(fields[0]).hasMatch();
}

QString scpiNumber(double value)
{
    // Twelve significant digits; 'g' switches to an exponent for very large or small values.
    return QString::number(value, 'g', 12);
}

QString timeoutText(const QString &where, int timeoutMs)
{
    // Seconds as an operator says them: "2 с", "0,5 с".
    QString seconds = QString::number(timeoutMs / 1000.0, 'g', 4);
    seconds.replace(u'.', u',');
    return QStringLiteral("Прибор не отвечает: %1, %2 с").arg(where, seconds);
}

QString goneText(const QString &where)
{
    return QStringLiteral("Связь с прибором потеряна: %1").arg(where);
}

QString tooLongText(const QString &where, int maxBytes)
{
    return QStringLiteral("Прибор прислал ответ длиннее %1 байт без конца строки: %2").arg(maxBytes).arg(where);
}

namespace {

// An answer shown as far as it is readable; a garbled one may be any bytes.
QString shownAnswer(const QByteArray &answer)
{
    QString shown;
    // Only the first 40 bytes are shown, with an ellipsis after longer answers. Hex escapes here
    // are lowercase, unlike escapedTraffic's uppercase ones.
    for (const char c : answer.left(40)) {
        const auto u = static_cast<unsigned char>(c);
        shown += u >= 0x20 && u < 0x7F ? QString(QChar(u)) : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    if (answer.size() > 40)
        shown += QStringLiteral("…");
    return shown;
}

// Bytes with the eighth bit set come from a serial line whose frame is not
// the instrument's (7 data bits with parity read as 8, or the other way).
QString frameHint(const QByteArray &answer)
{
    // notNumberText, garbledText and readingFormatText all append this hint to their messages.
    for (const char c : answer)
        if (static_cast<unsigned char>(c) >= 0x80)
            return QStringLiteral(" — байты со старшим битом: проверьте у порта число битов данных и чётность");
    return {};
}

} // namespace

QString notNumberText(const QString &where, const QByteArray &answer)
{
    return QStringLiteral("Прибор прислал не число: «%1»: %2").arg(shownAnswer(answer), where) + frameHint(answer);
}

QString garbledText(const QString &where, const QByteArray &answer)
{
    return QStringLiteral("Прибор прислал непонятный ответ: «%1»: %2").arg(shownAnswer(answer), where)
        + frameHint(answer);
}

QString readingFormatText(const QString &where, const QByteArray &answer)
{
    return QStringLiteral("Показание прибора не в том виде, что ждёт его профиль (поля «readingField», "
                          "«readingPattern»): «%1»: %2")
               .arg(shownAnswer(answer), where)
        + frameHint(answer);
}

QString overloadText(const QString &name, const QString &where, const QString &range)
{
    // An exact string comparison with rangeText's automatic wording. Any other range text is shown
    // after "на пределе ".
    const QString on = range == QStringLiteral("автоматическом") ? QStringLiteral("на автоматическом пределе")
                                                                  : QStringLiteral("на пределе ") + range;
    return QStringLiteral("%1: перегрузка %2 (%3)").arg(name, on, where);
}

QString noReadingText(const QString &name, const QString &where, const QByteArray &answer)
{
    return QStringLiteral("%1 не дал показания: «%2» — «не число» по SCPI (%3)").arg(name, shownAnswer(answer), where);
}

QString identityText(const QString &name, const QString &answer, const QString &expected)
{
    return QStringLiteral("%1 ответил «%2», а его профиль ждёт «%3»").arg(name, answer, expected);
}

QString instrumentErrorText(const QString &where, const QString &entries)
{
    return QStringLiteral("Прибор сообщил об ошибке: %1 (%2)").arg(entries, where);
}

QString notOpenText()
{
    return QStringLiteral("Прибор не подключён");
}

} // namespace instruments
