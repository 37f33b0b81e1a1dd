#pragma once
// The assistant seen from the main window: the run's record of applied
// calibrations, its saving and the loading of codes from a saved record,
// and the one place where the assistant writes calibration codes.

#include <QList>
#include <QObject>
#include <cstdint>

#include "calibration/CalibrationRecord.h"

class TFormMain;
class QLineEdit;

namespace calib {

// The record of this run; it lives and ends with the main window.
class RunRecord : public QObject {
    Q_OBJECT
public:
    explicit RunRecord(QObject *owner) : QObject(owner) {}
    QList<RecordEntry> entries;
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

// "Сохранить протокол…": asks for the CSV's name and writes the CSV and the
// JSON beside it. Every outcome is told in a box; the record stays as it is.
void SaveRecord(TFormMain &form);
// "Загрузить коэффициенты…": asks for a JSON, lists every code it would
// change and, when the operator agrees, applies them.
void LoadCodes(TFormMain &form);

} // namespace calib
