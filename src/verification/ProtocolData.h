#pragma once
// What a calibration protocol says: the data the protocol writer prints,
// filled by whoever ran the procedure. Texts are printed as given (the
// temperature and humidity with their units).

#include <QList>
#include <QString>

#include "verification/Verdict.h"

namespace calib {

struct ProtocolHeader {
    QString device, serialNumber, operatorName, date, temperature, humidity;
};

struct ProtocolInstrument {
    QString role;            // "Мультиметр", "Источник"
    QString identity;        // its answer to *IDN?
    QString profile;
    QString calibrationDue;  // its own calibration, as typed
};

// One verification point, all in the item's unit.
struct ProtocolPoint {
    double nominal = 0;
    double reference = 0;
    double reading = 0;
    double error = 0;
    double uncertainty = 0;  // expanded
    double tolerance = 0;    // ± at this point
    Verdict verdict = Verdict::Pass;
};

struct ProtocolItem {
    QString title;      // "Канал 1", "Генератор напряжения, пара 1/2", "Генератор тока"
    QString range, unit;
    double fullScale = 0;
    QList<ProtocolPoint> asFound, asLeft;   // "до", "после"
    QString codesBefore, codesAfter;        // "М0 0000, К 0000"
    bool skipped = false;
    QString note;                           // why skipped, or a remark
    Verdict verdict = Verdict::Pass;
};

struct ProtocolData {
    ProtocolHeader header;
    QList<ProtocolInstrument> instruments;
    QString decisionRule;
    QString coverage;   // "k = 2, около 95 %"
    QList<ProtocolItem> items;
};

} // namespace calib
