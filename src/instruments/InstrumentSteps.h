#pragma once
// What a profile makes of the bench's few operations: the requests that
// configure the meter, take a reading, set the source, and the check of the
// error queue after them. The requests are pure data; ScpiSequence sends a
// list of them on a session and reports once, so a caller (a window, the
// procedure) sees one result per operation.

#include <QList>
#include <QObject>

#include "instruments/InstrumentProfile.h"
#include "instruments/ScpiSession.h"

namespace instruments {

// Identification: the profile's query.
QList<ScpiRequest> identifySteps(const InstrumentProfile &profile);
// The meter set to DC voltage or current on the range that holds range
// (<= 0: automatic), then its error queue read.
QList<ScpiRequest> configureMeterSteps(const InstrumentProfile &meter, bool current, double range);
// One reading, with the profile's reading time-out.
QList<ScpiRequest> readMeterSteps(const InstrumentProfile &meter);
// The source set to value (volts or amperes) with its output on, then its
// error queue read; the caller waits profile.settleMs before reading.
QList<ScpiRequest> setSourceSteps(const InstrumentProfile &source, bool current, double value);
QList<ScpiRequest> sourceOffSteps(const InstrumentProfile &source);

// Runs a list of requests on a session, in order; stops at the first that
// fails or at an error-queue read that finds entries (the instrument's own
// text becomes the error). finished() once: ok, the error, and the last
// reply (a reading's value, an identification's answer).
class ScpiSequence : public QObject {
    Q_OBJECT
public:
    explicit ScpiSequence(ScpiSession &session, QObject *parent = nullptr);
    // Starts a list; a list still running is abandoned (its replies ignored).
    void start(const QList<ScpiRequest> &steps);
    bool isRunning() const { return m_waiting != 0; }

signals:
    void finished(bool ok, const QString &error, const instruments::ScpiReply &last);

private:
    void onReply(const ScpiReply &reply);
    void sendNext();

    ScpiSession &m_session;
    QList<ScpiRequest> m_steps;
    quint64 m_waiting = 0;  // the id of the request under way; 0: none
};

} // namespace instruments
