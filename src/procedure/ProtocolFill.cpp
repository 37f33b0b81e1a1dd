#include "procedure/ProtocolFill.h"

#include "base/HexCode.h"

namespace calib {

QString CodesText(const Codes &codes)
{
    return QStringLiteral("М0 %1, К %2").arg(HexCode4(codes.m0), HexCode4(codes.k));
}

ProtocolPoint ProtocolPointOf(const VerificationPoint &p)
{
    ProtocolPoint q;
    q.nominal = double(p.nominal);
    q.reference = double(p.reference);
    q.reading = double(p.reading);
    q.error = double(p.error);
    q.uncertainty = double(p.budget.expanded);
    q.tolerance = double(p.tolerance);
    q.verdict = p.verdict;
    return q;
}

ProtocolItem ProtocolItemOf(const ProcedureItem &item, const ItemResult &r)
{
    ProtocolItem q;
    q.title = ItemTitle(item);
    q.range = r.context.range;
    q.unit = r.context.unit;
    q.fullScale = double(r.context.fullScale);
    for (const VerificationPoint &p : r.asFound)
        q.asFound << ProtocolPointOf(p);
    for (const VerificationPoint &p : r.asLeft)
        q.asLeft << ProtocolPointOf(p);
    // An item never prepared has no codes from before to tell.
    if (r.status != ItemResult::Status::Skipped && r.status != ItemResult::Status::Pending
        && !r.context.unit.isEmpty())
        q.codesBefore = CodesText(r.context.before);
    if (r.after)
        q.codesAfter = CodesText(*r.after);
    switch (r.status) {
    case ItemResult::Status::Passed: q.verdict = Verdict::Pass; break;
    case ItemResult::Status::Failed: q.verdict = Verdict::Fail; break;
    case ItemResult::Status::Undetermined: q.verdict = Verdict::Undetermined; break;
    case ItemResult::Status::Skipped:
    case ItemResult::Status::NotDone:
    case ItemResult::Status::Pending:
        q.skipped = true;
        q.verdict = Verdict::Undetermined;
        break;
    }
    q.note = r.reason;
    if (q.skipped && q.note.isEmpty())
        q.note = StatusText(r.status);
    return q;
}

ProtocolData ProtocolOf(const Procedure &procedure, const ProtocolHeader &header,
                        const QList<ProtocolInstrument> &instruments)
{
    ProtocolData d;
    d.header = header;
    d.instruments = instruments;
    d.decisionRule = DecisionRuleText(procedure.options().rule);
    d.coverage = QStringLiteral("k = %1, около 95 %").arg(double(CoverageFactor));
    for (int i = 0; i < procedure.plan().size(); ++i)
        d.items << ProtocolItemOf(procedure.plan()[i], procedure.results()[i]);
    return d;
}

} // namespace calib
