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
// A number written for a command: C locale, no group separators, up to 12
// significant digits ("0.1", "-60", "1e-05").
QString scpiNumber(double value);

// Texts the operator sees ("где" is InstrumentConnection::where()).
QString timeoutText(const QString &where, int timeoutMs);    // "Прибор не отвечает: 192.168.0.15:5025, 2 с"
QString goneText(const QString &where);                      // the instrument went away
QString tooLongText(const QString &where, int maxBytes);     // an answer without end
QString notNumberText(const QString &where, const QByteArray &answer);
QString garbledText(const QString &where, const QByteArray &answer);  // not an error-queue entry
QString instrumentErrorText(const QString &where, const QString &entries);
QString notOpenText();

} // namespace instruments
