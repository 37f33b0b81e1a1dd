#pragma once
// The text side of SCPI, pure: cutting answers out of the received bytes,
// reading the error queue's entries and numbers, and the messages the
// operator sees when an instrument fails.

#include <QByteArray>
#include <QString>
#include <optional>

#include "instruments/InstrumentConnection.h"

namespace instruments {

// No answer of a bench instrument to one query is longer: a garbled line or
// one that never ends is cut off here instead of growing without bound.
constexpr int MaxAnswerBytes = 4096;

// Takes one answer line out of buffer: the bytes up to the line end's last
// byte (LF, or CR for "cr"), without trailing CR/LF, removed from buffer.
enum class Framing { Incomplete, Line, TooLong };
Framing takeAnswer(QByteArray &buffer, LineEnd end, QByteArray &line, int maxBytes = MaxAnswerBytes);

// One entry of the error queue ("-113,\"Undefined header\"", "+0,\"No error\"").
struct ScpiErrorEntry {
    int code = 0;
    QString text;  // the whole answer as the instrument sent it, trimmed
};
std::optional<ScpiErrorEntry> parseErrorEntry(const QString &answer);

// A reading in SCPI's number format ("+1.23456789E+00", "-0.5", "9.9E37").
// Overload (9.9E37) and not-a-number (9.91E37) readings come back as nullopt.
std::optional<double> parseScpiNumber(const QString &answer);

// How a meter writes its reading: the whole answer a number (the default),
// or one comma-separated field of an element list ("+1.2E+00,+12.3SECS,+5RDNG#",
// field 0), and within it a pattern whose first group (else whole match) is
// the number ("+1.234E+00VDC" with "^([-+0-9.Ee]+)"). A value at or beyond
// overload (SCPI's 9.9E37) is an overload of the range, 9.91E37 SCPI's
// "not a number": neither is a reading.
struct ReadingFormat {
    int field = -1;             // -1: the whole answer
    QString pattern;            // empty: the field is the number
    double overload = 9.9e37;
    bool operator==(const ReadingFormat &) const = default;
};
struct Reading {
    enum class Kind { Value, Overload, NotANumber, Garbled };
    Kind kind = Kind::Garbled;
    double value = 0;
};
Reading parseReading(const QString &answer, const ReadingFormat &format);
// Why a pattern cannot be used ("" when it can): not a regular expression,
// or more than one group.
QString readingPatternFault(const QString &pattern);

// A meter range as the operator reads it: "100 мВ", "10 В", "1000 В",
// "100 мкА", "3 А"; "автоматическом" for range <= 0 (as in "на … пределе").
QString rangeText(double range, bool current);

// A line of SCPI traffic for the trace: printable ASCII as it is, the rest
// escaped ("READ?\n", "\r", "\x15", "\\" for a backslash).
QByteArray escapedTraffic(const QByteArray &bytes);
// A number written for a command: C locale, no group separators, up to 12
// significant digits ("0.1", "-60", "1e-05").
QString scpiNumber(double value);

// Whether an answer line is an identification ("MAKER,MODEL,SERIAL,VERSION"):
// at least three commas, and its first field no number (so not a reading's
// element list).
bool looksLikeIdentity(const QString &line);

// Texts the operator sees ("где" is InstrumentConnection::where()).
QString timeoutText(const QString &where, int timeoutMs);    // "Прибор не отвечает: 192.168.0.15:5025, 2 с"
QString goneText(const QString &where);                      // the instrument went away
QString tooLongText(const QString &where, int maxBytes);     // an answer without end
QString notNumberText(const QString &where, const QByteArray &answer);
QString garbledText(const QString &where, const QByteArray &answer);  // not an error-queue entry
QString instrumentErrorText(const QString &where, const QString &entries);
QString notOpenText();
// "Мультиметр: перегрузка на пределе 10 В (127.0.0.1:5025)"
QString overloadText(const QString &name, const QString &where, const QString &range);
// 9.91E37: the instrument took no reading.
QString noReadingText(const QString &name, const QString &where, const QByteArray &answer);
// A reading at a field the answer does not have, or that the pattern does
// not find: the profile does not fit the instrument's reading.
QString readingFormatText(const QString &where, const QByteArray &answer);
// An identification that is not the profile's instrument.
QString identityText(const QString &name, const QString &answer, const QString &expected);

} // namespace instruments
