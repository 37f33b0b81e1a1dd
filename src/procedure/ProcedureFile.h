#pragma once
// A procedure file: what a run without a window carries out (the items,
// the verification points, tolerances and decision rule, the instruments,
// whether the wiring is fixed, the protocol's header). JSON, refused as a
// whole naming the first fault (Russian). QtCore only; the instruments'
// profiles are found by name when the run starts (BenchOfFile).
//
//   {
//     "format": "zlt-procedure", "version": 1,
//     "items": [ {"target": "pair12", "range": 1}, {"target": "current", "range": 1},
//                {"target": "channel", "channel": 11, "range": 0}, {"target": "channel", "channel": 5},
//                {"target": "pair12", "output": 2, "range": 2, "adjust": false} ],
//              // "output": a pair's output by channel (1|2, 3|4; the first by default);
//              // "adjust": false verifies an item as found only (another output or
//              // range of what one item adjusts; "points" needed)
//     "points": [-90, -50, 0, 50, 90],            // % of full scale; optional
//     "tolerances": { "channel": {"percentOfReading": 0, "percentOfFullScale": 0.1},
//                     "voltage": {...}, "current": {...} },   // each optional
//     "rule": "simple" | "guarded",                 // optional, simple
//     "readings": 5,                                // meter readings per point, fewestReadings or more; optional
//     "deviceReadings": 32,                         // channel replies per point; optional
//     "outputSettleMs": 300,                        // optional
//     "wiringFixed": false,                         // optional
//     "allowLargeUncertainty": false,               // optional: run items whose U may exceed T
//     "instruments": { "meter": {"connection": "tcp:192.168.0.15", "profile": ""},
//                      "source": {"connection": "serial:/dev/ttyUSB1,9600,8N1,lf"} },  // optional
//     "protocol": { "device": "ЗЛТ", "serialNumber": "", "operator": "", "temperature": "",
//                   "humidity": "", "meterCalibrationDue": "", "sourceCalibrationDue": "",
//                   "laboratory": "", "laboratoryAddress": "", "customer": "", "method": "",
//                   "itemCondition": "", "authorisedBy": "", "authorisedFunction": "",
//                   "meterCertificate": {"number": "", "issuer": "", "date": "",
//                                        "percentOfReading": 0.002, "k": 2},  // U of the certificate: a budget term
//                   "sourceCertificate": {"number": "", "issuer": "", "date": ""} }  // all optional
//   }

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "procedure/Procedure.h"
#include "verification/ProtocolData.h"
#include "instruments/InstrumentConnection.h"

namespace instruments {
struct BenchInstruments;
}

namespace calib {

using instruments::BenchInstruments;

struct ProcedureFileInstrument {
    instruments::InstrumentConnection connection;
    QString profile;  // a profile's name; empty: the built-in of its kind
};

struct ProcedureFile {
    QList<ProcedureItem> items;   // as the file lists them
    ProcedureOptions options;     // readings, points, tolerances, rule, promptWiring
    // Absent: the instruments kept in "Приборы стенда".
    std::optional<ProcedureFileInstrument> meter;
    std::optional<ProcedureFileInstrument> source;
    ProtocolHeader header;        // without the date: that is the run's
    QString meterCalibrationDue, sourceCalibrationDue;
    // Their certificates as the protocol prints them; empty: none given.
    QString meterCertificate, sourceCertificate;
};

// Parses a procedure file; nullopt with the first fault in error.
std::optional<ProcedureFile> ParseProcedureFile(const QByteArray &json, QString *error = nullptr);

// A reference's certificate uncertainty, U in % of the reading with its k:
// why it cannot be (U not above 0 or over 100 %, k below 1 or over 10), or empty.
QString CertificateUncertaintyRefusal(long double percentOfReading, long double coverage);
// As the operator types them (the decimal separator either way, k blank: 2):
// nullopt with refusal empty when U is blank (no certificate term), with
// the refusal when either is not a number or out of bounds.
std::optional<ReferenceCertificate> CertificateUncertaintyOf(const QString &percentText, const QString &coverageText,
                                                             QChar decimalSeparator, QString *refusal);
// "U = 0,002 % показания (k = 2)".
QString CertificateUncertaintyText(const ReferenceCertificate &u);

// Reads and parses the file at path; the error names the file.
std::optional<ProcedureFile> LoadProcedureFile(const QString &path, QString *error = nullptr);

// The file's instruments with their profiles (or, when it names none, those
// of "Приборы стенда"); nullopt with the reason (Russian). A serial port
// given as a relative path ("run/zlt-meter") is taken from the current folder.
std::optional<BenchInstruments> BenchOfFile(const ProcedureFile &file, QString *error);

} // namespace calib
