#pragma once
// The protocol of a procedure: its items' verification points, codes and
// verdicts as the protocol prints them. Pure; the window and a run without
// one fill the protocol the same way.

#include <QList>
#include <QString>
#include <cstdint>

#include "procedure/Procedure.h"
#include "verification/ProtocolData.h"

namespace calib {

// "М0 0000, К 0000"
QString CodesText(const Codes &codes);

// A verification point as the protocol prints it.
ProtocolPoint ProtocolPointOf(const VerificationPoint &point);

// The item's verdict and whether it was skipped: passed, failed and
// undetermined items have their verdict; skipped items, those not done
// and those still pending are "skipped" with their reason.
ProtocolItem ProtocolItemOf(const ProcedureItem &item, const ItemResult &result);

// The whole protocol: header and instruments as given, the decision rule
// of the procedure's options, the coverage "k = 2, около 95 %", the items
// in the order they were carried out.
ProtocolData ProtocolOf(const Procedure &procedure, const ProtocolHeader &header,
                        const QList<ProtocolInstrument> &instruments);

} // namespace calib
