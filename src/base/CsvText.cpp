/*
 * Builds semicolon-separated text tables: Field quotes single cells, Number formats values, and
 * Table joins the rows and prefixes the byte-order mark.
 */
#include "base/CsvText.h"

#include "base/NumberFormat.h"

namespace csv {

QString Field(const QString &text)
{
    // Quoting is needed only for the separator, the quote and line breaks; other text passes
    // through unchanged.
    if (!text.contains(u';') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString Number(long double v, QChar decimalSeparator)
{
    return FormatGeneral15(v, decimalSeparator);
}

QByteArray Table(const QList<QStringList> &rows)
{
    QString text;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                text.append(u';');
            text.append(Field(row.at(i)));
        }
        text.append(QStringLiteral("\r\n"));
    }
    // The mark goes before the UTF-8 text so spreadsheets detect the encoding.
    QByteArray out("\xEF\xBB\xBF");
    out += text.toUtf8();
    return out;
}

} // namespace csv
