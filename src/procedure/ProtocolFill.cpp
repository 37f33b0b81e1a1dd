/*
 * Turns a procedure's plan and results into the data the protocol prints. ProtocolOf walks the
 * plan and its results in step and builds each item with ProtocolItemOf. That function converts
 * the item's points with ProtocolPointOf, tells its codes with CodesText and derives its verified
 * span with VerifiedSpan. InstrumentIdentity and DueWarning shape the instrument rows a caller
 * passes in, and RunProtocolNumber names the run. No state is kept between calls.
 */
#include "procedure/ProtocolFill.h"

#include <QRegularExpression>
#include <cmath>

#include "base/HexCode.h"
#include "base/NumberFormat.h"

namespace calib {

QString CodesText(const Codes &codes)
{
    // Both codes go through HexCode4, m0 first and then k.
    return QStringLiteral("М0 %1, К %2").arg(HexCode4(codes.m0), HexCode4(codes.k));
}

ProtocolPoint ProtocolPointOf(const VerificationPoint &p, long double fullScale)
{
    // Nominal, reference, reading and error go through CleanZero against the item's full scale, so
    // a residue next to zero prints as 0. The budget figures, ratio and tolerance are only
    // narrowed from long double to double.
    const auto Clean = [fullScale](long double v) { return double(CleanZero(v, fullScale)); };
    ProtocolPoint q;
    q.nominal = Clean(p.nominal);
    q.reference = Clean(p.reference);
    q.reading = Clean(p.reading);
    q.error = Clean(p.error);
    q.uncertainty = double(p.budget.expanded);
    q.coverage = double(p.budget.coverage);
    q.effectiveDof = double(p.budget.effectiveDof);
    q.ratio = double(p.ratio);
    q.riskFlag = p.riskFlag;
    q.tolerance = double(p.tolerance);
    q.verdict = p.verdict;
    q.note = p.note;
    return q;
}

QString InstrumentIdentity(const QString &answer)
{
    // Fewer than three comma-separated fields: the answer is returned trimmed, or a fixed text
    // when it is empty. For example, "A,B" comes back as it is, while "A,B,0,1" gives "A B,
    // заводской номер прибором не сообщён"; any field after the third is ignored.
    const QStringList f = answer.trimmed().split(u',');
    if (f.size() < 3)
        return answer.trimmed().isEmpty() ? QStringLiteral("не ответил на запрос идентификации") : answer.trimmed();
    const QString maker = f[0].trimmed(), model = f[1].trimmed(), serial = f[2].trimmed();
    // A serial made only of zeros ("0", "0000") counts as missing, like an empty one.
    const bool noSerial = serial.isEmpty() || serial.count(u'0') == serial.size();
    return QStringLiteral("%1 %2, %3")
        .arg(maker, model,
             noSerial ? QStringLiteral("заводской номер прибором не сообщён") : QStringLiteral("зав. № %1").arg(serial));
}

QString DueWarning(const QString &role, const QString &due, const QDate &calibrationDate)
{
    const QString text = due.trimmed();
    if (text.isEmpty())
        return QString();  // the protocol says "не указано" in its place
    // dd.MM.yyyy is tried first and ISO second. The check below is strict, so a due date equal to
    // the calibration date raises no warning.
    QDate d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid())
        d = QDate::fromString(text, Qt::ISODate);
    if (!d.isValid())
        return QStringLiteral("%1: срок действия калибровки «%2» не читается как дата").arg(role, text);
    if (d < calibrationDate)
        return QStringLiteral("%1: срок действия калибровки истёк %2, калибровка выполнена %3")
            .arg(role, d.toString(QStringLiteral("dd.MM.yyyy")), calibrationDate.toString(QStringLiteral("dd.MM.yyyy")));
    return QString();
}

QString RunProtocolNumber(const QString &serialNumber, const QDateTime &started)
{
    QString serial = serialNumber.trimmed();
    // Each run of whitespace becomes one underscore: serial "A 7" gives "ЗЛТ-A_7-" followed by the
    // start stamp, and an empty serial gives "бн". Two runs of one serial differ only by the start
    // time, to the second.
    serial.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral("_"));
    return QStringLiteral("ЗЛТ-%1-%2")
        .arg(serial.isEmpty() ? QStringLiteral("бн") : serial, started.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

QString VerifiedSpan(const ProtocolItem &item)
{
    // lo and hi span the nominals of both the as-found and the as-left points; check points are
    // not counted. The first point seeds both values through any.
    double lo = 0, hi = 0;
    bool any = false;
    for (const QList<ProtocolPoint> *list : {&item.asFound, &item.asLeft})
        for (const ProtocolPoint &p : *list) {
            lo = any ? std::min(lo, p.nominal) : p.nominal;
            hi = any ? std::max(hi, p.nominal) : p.nominal;
            any = true;
        }
    if (!any)
        return QString();
    const QChar sep = LocaleDecimalSeparator();
    // The ASCII minus is replaced with U+2212. The share of full scale is rounded to one decimal:
    // hi 4.5 over fullScale 12 gives 4.5/12*1000 = 375, round 375, /10 = 37.5.
    const auto text = [&](double v) { return FloatToStr4(v, sep).replace(u'-', QChar(0x2212)); };
    QString span = QStringLiteral("от %1 до %2 %3").arg(text(lo), text(hi), item.unit);
    if (item.fullScale > 0)
        span += QStringLiteral(" (от %1 до %2 % шкалы)")
                    .arg(text(std::round(lo / item.fullScale * 1000) / 10), text(std::round(hi / item.fullScale * 1000) / 10));
    return span;
}

ProtocolItem ProtocolItemOf(const ProcedureItem &item, const ItemResult &r)
{
    ProtocolItem q;
    q.title = ItemTitle(item);
    // An item that is not adjusted is marked verify-only.
    q.verifyOnly = !item.adjust;
    q.range = r.context.range;
    q.unit = r.context.unit;
    q.fullScale = double(r.context.fullScale);
    for (const VerificationPoint &p : r.asFound)
        q.asFound << ProtocolPointOf(p, r.context.fullScale);
    for (const VerificationPoint &p : r.asLeft)
        q.asLeft << ProtocolPointOf(p, r.context.fullScale);
    if (r.check)
        q.check << ProtocolPointOf(*r.check, r.context.fullScale);
    // An empty unit in the context leaves coverage unset.
    if (!r.context.unit.isEmpty())
        q.coverage = ItemCoverage(item, r.context);
    q.span = VerifiedSpan(q);
    // The span note is added only when there is a span to qualify.
    if (!q.span.isEmpty() && !r.spanNote.isEmpty())
        q.span += QStringLiteral(" (%1)").arg(r.spanNote);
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
        // An item stopped half-way keeps what it measured: its table shows it.
        q.skipped = q.asFound.isEmpty() && q.asLeft.isEmpty() && q.check.isEmpty();
        q.verdict = Verdict::Undetermined;
        break;
    }
    // A Pending item is printed with NotDone's text.
    q.status = r.status == ItemResult::Status::Pending ? StatusText(ItemResult::Status::NotDone) : StatusText(r.status);
    q.note = r.reason;
    return q;
}

ProtocolData ProtocolOf(const Procedure &procedure, const ProtocolHeader &header,
                        const QList<ProtocolInstrument> &instruments)
{
    ProtocolData d;
    d.header = header;
    d.instruments = instruments;
    const ProcedureOptions &o = procedure.options();
    const QChar sep = LocaleDecimalSeparator();
    d.decisionRule = DecisionRuleText(o.rule);
    d.coverage = QStringLiteral("k = t(95,45 %, ν_eff) по распределению Стьюдента, ν_eff по формуле "
                                "Уэлча — Саттертуэйта; k и ν_eff указаны в каждой точке");
    d.requirements << QStringLiteral("каналы: %1").arg(ToleranceText(o.channelTolerance, sep))
                    << QStringLiteral("выходы напряжения: %1").arg(ToleranceText(o.voltageTolerance, sep))
                    << QStringLiteral("выход тока: %1").arg(ToleranceText(o.currentTolerance, sep));
    if (o.allowLargeUncertainty)
        d.warnings << QStringLiteral("Запуск разрешён явно, хотя на пределах мультиметра U может превышать допуск.");
    for (const ProtocolInstrument &i : instruments)
        if (!i.warning.isEmpty())
            d.warnings << i.warning;
    d.stopReason = procedure.stopReason();
    // results()[i] is read for each plan index, so results must be at least as long as the plan.
    // The warnings list the large-uncertainty permission first, then the instruments' warnings in
    // the order given.
    for (int i = 0; i < procedure.plan().size(); ++i)
        d.items << ProtocolItemOf(procedure.plan()[i], procedure.results()[i]);
    return d;
}

} // namespace calib
