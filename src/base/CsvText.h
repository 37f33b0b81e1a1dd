#pragma once
// Tables the program writes for people: a spreadsheet of the user's locale
// opens them directly. UTF-8 with a byte-order mark, ';' between fields,
// lines ended by CR LF, numbers in the general format with the decimal
// separator passed in (the program passes the locale's). QtCore only.

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

namespace csv {

// A field as it stands in the table: in double quotes (inner quotes
// doubled) when it holds ';', '"', CR or LF, else unchanged.
QString Field(const QString &text);

// A number in the general format with 15 significant digits ("-20440,5").
QString Number(long double v, QChar decimalSeparator);

// The whole table: the byte-order mark, then every row (header first) with
// its fields quoted as needed, each row ended by CR LF.
QByteArray Table(const QList<QStringList> &rows);

} // namespace csv
