#pragma once
// The run's calibration record: every calibration applied with the
// assistant, and its two files. The CSV is for people (a spreadsheet of the
// user's locale opens it directly: UTF-8 with a byte-order mark, ';' between
// fields, the locale's decimal separator); the JSON beside it is read back
// by "Загрузить коэффициенты…" and refused as a whole when any part of it is
// wrong. QtCore only.

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace calib {

// What a calibration is for.
enum class Target { Channel, Pair12, Pair34, Current };

// A field means the same on every entry: "reference" is always what the
// reference instrument read (for a generator: its output, measured), a
// generator's set value has a field of its own.
struct RecordPoint {
    std::optional<long double> setValue;   // generators: the value set
    long double code = 0;                  // channel: mean raw code; generator: the code sent
    long double reference = 0;             // what the reference instrument read
    std::optional<long double> deviation;  // codes, when the point was read on a channel
    int count = 0;                         // readings averaged; 0 when typed
};

struct RecordCheck {
    std::optional<long double> setValue;   // generators: the value set
    long double reference = 0;             // what the reference instrument read
    std::optional<long double> shown;      // channels: the value the indicator showed
    long double error = 0;                 // channel: shown - reference; generator: set - reference
    long double tolerance = 0;
    bool passed = false;
};

// One term of a verification point's uncertainty budget.
struct RecordTerm {
    QString name;
    long double standard = 0;     // u, the entry's unit
    long double dof = INFINITY;   // nu
    bool operator==(const RecordTerm &) const = default;
};

// A verification point as a procedure judged it, with its budget: the
// reference is what the meter read, the reading the item's indication (an
// output's set value), error = reading - reference. A value that could not
// be evaluated (U, k, nu_eff, U/T) is not a number.
struct RecordVerificationPoint {
    QString phase;                 // "до", "проверка", "после"
    long double nominal = 0, reference = 0, reading = 0, error = 0, tolerance = 0;
    long double expanded = NAN, coverage = NAN, effectiveDof = NAN, ratio = NAN;
    QString verdict;               // "в допуске", "вне допуска", "не определено"
    QString note;
    QList<RecordTerm> terms;
};

// Values are in the entry's unit.
struct RecordEntry {
    QDateTime time;
    QString port;
    Target target = Target::Channel;
    int channel = 0;        // analog channel 1..16; generator channel 1..4; 0 for the current
    QString range;          // as the page names it ("±10 В", "±1 мА")
    QString unit;           // "В", "мВ", "мА", "мкА", ...
    std::array<RecordPoint, 2> points;
    std::int16_t m0Before = 0, kBefore = 0;
    std::int16_t m0After = 0, kAfter = 0;
    std::array<long double, 2> error{};
    std::optional<RecordCheck> check;
    // A procedure's: the item's verdict ("годен", "не годен", "не
    // определено") and its verification points; empty from an assistant.
    QString outcome;
    QList<RecordVerificationPoint> verification;
};

// "Канал 5", "Генератор, пара 1/2", "Генератор, пара 3/4", "Генератор тока".
QString TargetTitle(Target target, int channel);

// The CSV text, header line first, lines ended by CR LF, with the BOM.
// When a procedure's entries carry an outcome, a column "Итог"; when they
// carry verification points, a second table after an empty line, a line
// per point with its budget.
QByteArray RecordCsv(const QList<RecordEntry> &entries, QChar decimalSeparator);

// The JSON text.
QByteArray RecordJson(const QList<RecordEntry> &entries);

// Reads a JSON written by RecordJson. On any fault returns false with the
// reason (Russian, without the file's name) and leaves entries alone.
bool ParseRecordJson(const QByteArray &json, QList<RecordEntry> &entries, QString &reason);

// One entry as a JSON object, as the record's file holds it (also a line of
// the journal).
QJsonObject RecordEntryJson(const RecordEntry &entry);
// Reads one entry written by RecordEntryJson; on a fault returns false with
// the reason ("калибровка <number>: ...") and leaves entry alone.
bool ParseRecordEntry(const QJsonValue &value, int number, RecordEntry &entry, QString &reason);

// The codes a record sets: for every target, those of its last entry.
struct TargetCodes {
    Target target = Target::Channel;
    int channel = 0;             // analog channel for Target::Channel, else unused
    std::int16_t m0 = 0, k = 0;
};
QList<TargetCodes> FinalCodes(const QList<RecordEntry> &entries);

} // namespace calib
