/*
 * Turns a profile into lists of requests for each bench operation, and runs such a list on a
 * session. The list builders join small pieces in one order: the clear, the operation's commands,
 * the wait for completion, then the error-queue read, so a fault the instrument records surfaces
 * within the same list. ScpiSequence sends a list as one batch and matches the session's replies
 * by id. It reports once: at the first failed reply, at an error read that finds entries, or at
 * the reply to the last id.
 */
#include "instruments/InstrumentSteps.h"

#include "instruments/ScpiText.h"

#include <algorithm>

namespace instruments {

namespace {

// *CLS first: an error left from before is not this operation's.
QList<ScpiRequest> cleared(const InstrumentProfile &p)
{
    QList<ScpiRequest> steps;
    if (!p.clear.isEmpty())
        steps << ScpiRequest::command(p.clear);
    return steps;
}

// The instrument's own word that the commands before are done.
QList<ScpiRequest> waited(const InstrumentProfile &p, int timeoutMs = 0)
{
    if (p.waitComplete.isEmpty())
        return {};
    // A timeoutMs of 0 or less falls back to the profile's ordinary time-out.
    return {ScpiRequest::query(p.waitComplete, timeoutMs > 0 ? timeoutMs : p.timeoutMs)};
}

} // namespace

QList<ScpiRequest> errorQueueSteps(const InstrumentProfile &p)
{
    if (p.errorQueue.isEmpty())
        return {};
    return {ScpiRequest::errorQueue(p.errorQueue, p.timeoutMs)};
}

SessionOptions sessionOptions(const InstrumentProfile &p)
{
    SessionOptions o;
    const bool meter = p.kind == InstrumentProfile::Kind::Meter;
    o.name = meter ? QStringLiteral("Мультиметр") : QStringLiteral("Источник");
    o.whose = meter ? QStringLiteral("мультиметра") : QStringLiteral("источника");
    o.traceName = meter ? QByteArrayLiteral("meter") : QByteArrayLiteral("source");
    o.openCommands = p.open;
    o.commandDelayMs = p.commandDelayMs;
    o.syncQuery = p.identify;
    return o;
}

QList<ScpiRequest> identifySteps(const InstrumentProfile &profile)
{
    return {ScpiRequest::query(profile.identify, profile.timeoutMs)};
}

QList<ScpiRequest> resetSteps(const InstrumentProfile &p)
{
    if (p.reset.isEmpty())
        return {};
    // A reset may take its time: the reading time-out, when longer, is its room.
    return QList<ScpiRequest>{ScpiRequest::command(p.reset)} + waited(p, std::max(p.timeoutMs, p.readTimeoutMs))
        + cleared(p) + errorQueueSteps(p);
}

double meterRangeFor(const InstrumentProfile &meter, bool current, double range)
{
    // Automatic whatever ranges the profile lists; configureCommand then picks the automatic
    // command or autoText.
    if (range <= 0)
        return 0;
    // The profile's own range when it lists one that holds the value.
    if (const auto accuracy = meter.rangeFor(current, range))
        return accuracy->range;
    // Example: with ranges 1 and 10 listed, range 3 becomes 10; range 20 is held by neither and is
    // sent as 20.
    return range;
}

QList<ScpiRequest> configureMeterSteps(const InstrumentProfile &meter, bool current, double range)
{
    return cleared(meter) + QList<ScpiRequest>{ScpiRequest::command(
                                configureCommand(meter, current, meterRangeFor(meter, current, range)))}
        + waited(meter) + errorQueueSteps(meter);
}

QList<ScpiRequest> readMeterSteps(const InstrumentProfile &meter, bool current, double range)
{
    // The same range as configureMeterSteps computes, so an overload names the range the meter was
    // actually set to.
    return {ScpiRequest::number(meter.read, meter.readTimeoutMs, meter.reading,
                                rangeText(meterRangeFor(meter, current, range), current))};
}

QList<ScpiRequest> setSourceSteps(const InstrumentProfile &source, bool current, double value)
{
    // The output is switched on after every set, not once; the wait and the error read cover both
    // commands.
    return cleared(source)
        + QList<ScpiRequest>{ScpiRequest::command(setCommand(current ? source.setCurrent : source.setVoltage, value)),
                             ScpiRequest::command(source.outputOn)}
        + waited(source) + errorQueueSteps(source);
}

QList<ScpiRequest> sourceOffSteps(const InstrumentProfile &source)
{
    // The output query comes last, so its reply is the one finished() carries for sourceOffFault
    // to check.
    return QList<ScpiRequest>{ScpiRequest::command(source.outputOff)} + waited(source) + errorQueueSteps(source)
        + QList<ScpiRequest>{ScpiRequest::query(source.outputQuery, source.timeoutMs)};
}

QString sourceOffFault(const InstrumentProfile &source, const ScpiReply &last)
{
    if (outputIsOff(last.answer))
        return QString();
    return QStringLiteral("источник не подтвердил, что выход выключен: на «%1» он ответил «%2»")
        .arg(source.outputQuery, last.answer);
}

ScpiSequence::ScpiSequence(ScpiSession &session, QObject *parent) : QObject(parent)
{
    setSession(&session);
}

ScpiSequence::ScpiSequence(QObject *parent) : QObject(parent) {}

void ScpiSequence::setSession(ScpiSession *session)
{
    // The same session keeps its connection and any list under way.
    if (session == m_session)
        return;
    // Disconnecting first keeps the old session's replies from reaching onReply; clearing the ids
    // abandons its list.
    disconnect(m_connection);
    m_session = session;
    m_waiting = 0;
    m_ids.clear();
    if (m_session)
        m_connection = connect(m_session, &ScpiSession::finished, this, &ScpiSequence::onReply);
}

void ScpiSequence::start(const QList<ScpiRequest> &steps)
{
    m_waiting = 0;
    m_ids.clear();
    // An empty list sends nothing and emits nothing, though a list under way is still abandoned.
    if (steps.isEmpty())
        return;
    if (!m_session) {
        ScpiReply none;
        none.error = notOpenText();
        emit finished(false, none.error, none);
        return;
    }
    QList<ScpiRequest> all = steps;
    // Another caller spoke to the instrument since this one set it up.
    if (!m_setup.isEmpty() && m_session->lastSender() != this)
        all = m_setup + all;
    m_ids = m_session->sendBatch(all, this);
    // The reply to this last id, the setup's included, is the one that ends the list.
    m_waiting = m_ids.last();
}

void ScpiSequence::onReply(const ScpiReply &reply)
{
    if (m_waiting == 0 || !m_ids.contains(reply.id))
        return;  // another caller's, or a list abandoned
    // Clearing the ids at once makes the replies of the steps still queued fall out at the check
    // above.
    if (!reply.ok) {
        m_waiting = 0;
        m_ids.clear();
        emit finished(false, reply.error, reply);
        return;
    }
    if (!reply.errors.isEmpty()) {
        m_waiting = 0;
        m_ids.clear();
        emit finished(false,
                      instrumentErrorText(m_session ? m_session->connection().where() : QString(),
                                          reply.errors.join(QStringLiteral("; "))),
                      reply);
        return;
    }
    // An ok reply of an earlier step only passes; nothing is emitted for it.
    if (reply.id != m_waiting)
        return;  // a step on the way
    m_waiting = 0;
    m_ids.clear();
    emit finished(true, {}, reply);
}

} // namespace instruments
