#pragma once
// The protocol of a procedure: its items' verification points, codes and
// verdicts as the protocol prints them. Pure; the window and a run without
// one fill the protocol the same way.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>

#include "procedure/Procedure.h"
#include "verification/ProtocolData.h"

namespace calib {

// "М0 0000, К 0000"
QString CodesText(const Codes &codes);

// A verification point as the protocol prints it; values below 1e-12 of
// full scale as 0.
ProtocolPoint ProtocolPointOf(const VerificationPoint &point, long double fullScale);

// The item's verdict and whether it was skipped: passed, failed and
// undetermined items have their verdict; skipped items, those not done
// and those still pending are "skipped" with their reason.
ProtocolItem ProtocolItemOf(const ProcedureItem &item, const ItemResult &result);

// The whole protocol: header and instruments as given, the decision rule
// of the procedure's options, how k is chosen, the tolerances the verdicts
// are against, the items in the order they were carried out, and a
// warning for every instrument that carries one.
ProtocolData ProtocolOf(const Procedure &procedure, const ProtocolHeader &header,
                        const QList<ProtocolInstrument> &instruments);

// An instrument as its identification answer names it ("MAKER,MODEL,
// SERIAL,FIRMWARE"): "MAKER MODEL, зав. № SERIAL"; a serial of "0" or none
// is said to be missing rather than printed as if it identified the
// instrument; an answer of another shape is given as it came.
QString InstrumentIdentity(const QString &answer);

// A calibration due date (dd.MM.yyyy or yyyy-MM-dd) against the date of
// the calibration: empty when it is not past or not given; else the warning
// (Russian). A due date that does not read as a date is said to be unreadable.
QString DueWarning(const QString &role, const QString &due, const QDate &calibrationDate);

// A protocol number unique per run: "ЗЛТ-SERIAL-yyyyMMdd-HHmmss".
QString RunProtocolNumber(const QString &serialNumber, const QDateTime &started);

// The span an item was verified over, from its points:
// "от −9,8 до 9,8 В (от −90 до 90 % шкалы)"; empty with no points.
QString VerifiedSpan(const ProtocolItem &item);

} // namespace calib
