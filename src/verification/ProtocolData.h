#pragma once
// What a calibration protocol says: the data the protocol writer prints,
// filled by whoever ran the procedure. Texts are printed as given (the
// temperature and humidity with their units).

#include <QList>
#include <QString>
#include <cmath>

#include "verification/Verdict.h"

namespace calib {

struct ProtocolHeader {
    QString device, serialNumber, operatorName, date, temperature, humidity;
    // What a laboratory's report carries besides.
    QString laboratory, laboratoryAddress, customer;
    QString method;          // the method used, as the laboratory names it
    QString itemCondition;   // the item's condition on receipt
    QString authorisedBy, authorisedFunction;
    QString number;          // unique per run; on every page
    QString issueDate;       // the date the protocol is issued (date: of the calibration)
    QString startTime, endTime;   // the run's, "17.12.2026 16:52:18"
    QString programVersion;
};

struct ProtocolInstrument {
    QString role;            // "Мультиметр", "Источник"
    QString identity;        // maker, model and serial from its answer to *IDN?
    QString profile;
    QString calibrationDue;  // its own calibration, as typed
    QString connection;      // where the bench PC found it: small print
    QString certificate;     // its certificate: number, issuer, date, U
    QString warning;         // a past-due calibration, and the like
};

// One verification point, all in the item's unit.
struct ProtocolPoint {
    double nominal = 0;
    double reference = 0;
    double reading = 0;
    double error = 0;
    double uncertainty = 0;  // expanded; not a number when it could not be evaluated
    double coverage = 2;     // k
    double effectiveDof = INFINITY;  // nu_eff; infinite for type B alone
    double ratio = NAN;      // U / T; not a number: worked out from U and T
    bool riskFlag = false;
    double tolerance = 0;    // ± at this point
    Verdict verdict = Verdict::Pass;
    QString note;            // why undetermined, or the U/T flag
};

struct ProtocolItem {
    QString title;      // "Канал 1", "Генератор напряжения, пара 1/2", "Генератор тока"
    QString range, unit;
    QString coverage;   // what it covered: "пара 1/2: выход канала 1, предел ±12 В"
    QString span;       // the span verified: "от −9,8 до 9,8 В (±90 % шкалы)"
    double fullScale = 0;
    QList<ProtocolPoint> asFound, asLeft;   // "до", "после"
    QList<ProtocolPoint> check;             // the check after applying (one point, or none)
    QString codesBefore, codesAfter;        // "М0 0000, К 0000"
    bool skipped = false;                   // nothing measured: only the note is printed
    bool verifyOnly = false;                // verified as found only, its codes left as they were
    QString status;                         // the item's word: "годен", ..., "пропущен", "не выполнен"
    QString note;                           // why skipped or not done, or a remark
    Verdict verdict = Verdict::Pass;
};

struct ProtocolData {
    ProtocolHeader header;
    QList<ProtocolInstrument> instruments;
    QString decisionRule;
    QString coverage;   // how k is chosen
    QStringList requirements;   // the tolerances the verdicts are against
    QStringList warnings;        // to stand on the protocol (a past-due reference)
    QString stopReason;          // why the run stopped before its end; empty: it ran through
    QList<ProtocolItem> items;
};

} // namespace calib
