#include "instruments/ScpiText.h"

#include <QRegularExpression>
#include <cmath>

namespace instruments {

Framing takeAnswer(QByteArray &buffer, LineEnd end, QByteArray &line, int maxBytes)
{
    const char last = end == LineEnd::Cr ? '\r' : '\n';
    const qsizetype at = buffer.indexOf(last);
    if (at < 0) {
        // A CR at the end may be the first half of CR LF: not text yet.
        qsizetype text = buffer.size();
        if (end == LineEnd::CrLf && buffer.endsWith('\r'))
            --text;
        return text > maxBytes ? Framing::TooLong : Framing::Incomplete;
    }
    line = buffer.left(at);
    buffer.remove(0, at + 1);
    while (!line.isEmpty() && (line.endsWith('\r') || line.endsWith('\n')))
        line.chop(1);
    return line.size() > maxBytes ? Framing::TooLong : Framing::Line;
}

std::optional<ScpiErrorEntry> parseErrorEntry(const QString &answer)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*([+-]?\d{1,6})\s*(,.*)?$)"));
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
    const double v = answer.trimmed().toDouble(&ok);  // always C locale
    // 9.9E37 is an overload, 9.91E37 not a number: neither is a reading.
    if (!ok || !std::isfinite(v) || std::fabs(v) >= 9.9e37)
        return std::nullopt;
    return v;
}

QString scpiNumber(double value)
{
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
    for (const char c : answer.left(40)) {
        const auto u = static_cast<unsigned char>(c);
        shown += u >= 0x20 && u < 0x7F ? QString(QChar(u)) : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    if (answer.size() > 40)
        shown += QStringLiteral("…");
    return shown;
}

} // namespace

QString notNumberText(const QString &where, const QByteArray &answer)
{
    return QStringLiteral("Прибор прислал не число: «%1»: %2").arg(shownAnswer(answer), where);
}

QString garbledText(const QString &where, const QByteArray &answer)
{
    return QStringLiteral("Прибор прислал непонятный ответ: «%1»: %2").arg(shownAnswer(answer), where);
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
