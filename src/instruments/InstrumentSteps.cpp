#include "instruments/InstrumentSteps.h"

#include "instruments/ScpiText.h"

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

ScpiRequest errorQueue(const InstrumentProfile &p)
{
    return ScpiRequest::errorQueue(p.errorQueue, p.timeoutMs);
}

} // namespace

QList<ScpiRequest> identifySteps(const InstrumentProfile &profile)
{
    return {ScpiRequest::query(profile.identify, profile.timeoutMs)};
}

QList<ScpiRequest> configureMeterSteps(const InstrumentProfile &meter, bool current, double range)
{
    // The profile's own range when it lists one that holds the value.
    double r = range;
    if (range > 0)
        if (const auto accuracy = meter.rangeFor(current, range))
            r = accuracy->range;
    return cleared(meter)
        << ScpiRequest::command(configureCommand(current ? meter.configureCurrent : meter.configureVoltage, r))
        << errorQueue(meter);
}

QList<ScpiRequest> readMeterSteps(const InstrumentProfile &meter)
{
    return {ScpiRequest::number(meter.read, meter.readTimeoutMs)};
}

QList<ScpiRequest> setSourceSteps(const InstrumentProfile &source, bool current, double value)
{
    return cleared(source) << ScpiRequest::command(setCommand(current ? source.setCurrent : source.setVoltage, value))
                           << ScpiRequest::command(source.outputOn) << errorQueue(source);
}

QList<ScpiRequest> sourceOffSteps(const InstrumentProfile &source)
{
    return {ScpiRequest::command(source.outputOff), errorQueue(source)};
}

ScpiSequence::ScpiSequence(ScpiSession &session, QObject *parent) : QObject(parent), m_session(session)
{
    connect(&m_session, &ScpiSession::finished, this, &ScpiSequence::onReply);
}

void ScpiSequence::start(const QList<ScpiRequest> &steps)
{
    m_steps = steps;
    m_waiting = 0;
    sendNext();
}

void ScpiSequence::sendNext()
{
    if (m_steps.isEmpty())
        return;
    m_waiting = m_session.send(m_steps.takeFirst());
}

void ScpiSequence::onReply(const ScpiReply &reply)
{
    if (reply.id != m_waiting || m_waiting == 0)
        return;  // another caller's, or a list abandoned
    m_waiting = 0;
    if (!reply.ok) {
        m_steps.clear();
        emit finished(false, reply.error, reply);
        return;
    }
    if (!reply.errors.isEmpty()) {
        m_steps.clear();
        emit finished(false, instrumentErrorText(m_session.connection().where(), reply.errors.join(QStringLiteral("; "))),
                      reply);
        return;
    }
    if (m_steps.isEmpty()) {
        emit finished(true, {}, reply);
        return;
    }
    sendNext();
}

} // namespace instruments
