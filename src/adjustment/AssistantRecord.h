#pragma once
// The assistant seen from the main window: the run's record of applied
// calibrations, its saving and the loading of codes from a saved record,
// and the one place where the assistant writes calibration codes.

#include <QList>
#include <QObject>
#include <functional>
#include <array>
#include <cstdint>

#include "adjustment/CalibrationRecord.h"

class TFormMain;
class QLabel;
class QLineEdit;

namespace calib {

// The record of this run; it lives and ends with the main window. Every
// change of it goes to the journal at once.
class RunRecord : public QObject {
    Q_OBJECT
public:
    explicit RunRecord(QObject *owner);
    QList<RecordEntry> entries;
    QString run;              // names this run in the journal
    int changes = 0;          // calibrations applied and checks made
    int savedChanges = 0;     // of them, in the last saved files
    bool journalFailed = false;
    bool unsaved() const { return changes != savedChanges; }
    // A finished run's PDF protocol not yet written: what names it for the
    // exit question ("протокол прогона «Калибровать всё» от 14:02"), and how
    // to write it (false: not written). Empty when there is none.
    QString protocolPending;
    std::function<bool()> writeProtocol;
};

RunRecord &RecordOf(TFormMain &form);

// The codes in force for a target (a channel's ArrM0/ArrK entries, a
// generator output's pair).
struct Codes {
    std::int16_t m0 = 0, k = 0;
    bool operator==(const Codes &) const = default;
};
Codes CodesInForce(const TFormMain &form, Target target, int channel);

// Writes a channel's codes and shows them in its open channel window; the
// next reply is shown with them.
void ApplyChannelCodes(TFormMain &form, int channel, Codes codes);
// Writes a generator output's codes through its calibration code fields,
// with the refresh a typed code gets.
void ApplyGeneratorCodes(TFormMain &form, Target target, Codes codes);

// Shows in the window the codes a fit would write (now → fit) and each
// point's error left after rounding them, in the unit and in codes.
void ShowFit(QLabel *m0Label, QLabel *kLabel, QLabel *const errorLabels[2], Codes now, Codes fit,
             const std::array<long double, 2> &error, const std::array<long double, 2> &errorCodes,
             const QString &unit);

// Adds an applied calibration to the run's record, stamped with the time,
// the port and the codes before and after, and says so in the label (if any).
// Returns its index in the record.
int RecordApplied(TFormMain &form, RecordEntry entry, Codes before, Codes after, QLabel *appliedLabel);
// Adds a check to the record's entry `index` (and to the journal).
void RecordChecked(TFormMain &form, int index, const RecordCheck &check);

// "Сохранить протокол…": asks for the CSV's name and writes the CSV and the
// JSON beside it. Every outcome is told in a box; the record stays as it is.
// True when both files were written.
bool SaveRecord(TFormMain &form);
// Whether the main window may close: with changes not yet saved, asks
// "Сохранить" (closes once saved), "Не сохранять" or "Отмена" (stays).
bool MayClose(TFormMain &form);
// "Загрузить коэффициенты…": asks for a JSON, lists every code it would
// change and, when the operator agrees, applies them.
void LoadCodes(TFormMain &form);

} // namespace calib
