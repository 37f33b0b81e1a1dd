#pragma once
// What a profile makes of the bench's few operations: the requests that
// configure the meter, take a reading, set the source, and the check of the
// error queue after them. The requests are pure data; ScpiSequence sends a
// list of them on a session and reports once, so a caller (a window, the
// procedure) sees one result per operation.

#include <QList>
#include <QObject>
#include <QPointer>

#include "instruments/InstrumentProfile.h"
#include "instruments/ScpiSession.h"

namespace instruments {

// Identification: the profile's query.
QList<ScpiRequest> identifySteps(const InstrumentProfile &profile);
// Once at the start of a run: the profile's reset (when it has one), its
// wait for completion, its clear and error queue; empty without a reset.
QList<ScpiRequest> resetSteps(const InstrumentProfile &profile);
// The meter set to DC voltage or current on the range that holds range
// (<= 0: automatic), its wait for completion, then its error queue read.
QList<ScpiRequest> configureMeterSteps(const InstrumentProfile &meter, bool current, double range);
// The range the meter is set to for range: the smallest of the profile's
// that holds it; range itself when none does; 0 for automatic.
double meterRangeFor(const InstrumentProfile &meter, bool current, double range);
// One reading, with the profile's reading time-out and reading format; the
// range it is read on (as configured) names an overload.
QList<ScpiRequest> readMeterSteps(const InstrumentProfile &meter, bool current = false, double range = 0);
// The source set to value (volts or amperes) with its output on, its wait
// for completion, then its error queue read; the caller waits
// profile.settleMs before reading.
QList<ScpiRequest> setSourceSteps(const InstrumentProfile &source, bool current, double value);
// The source's output off, its wait and error queue, then its output query:
// the last reply's answer says whether it is off (sourceOffFault).
QList<ScpiRequest> sourceOffSteps(const InstrumentProfile &source);
// Why the output query's answer (the last reply of sourceOffSteps) does not
// confirm the output off; empty when it does.
QString sourceOffFault(const InstrumentProfile &source, const ScpiReply &last);
// The error queue read, when the profile has one (else nothing).
QList<ScpiRequest> errorQueueSteps(const InstrumentProfile &profile);

// The session options a profile asks for: its opening lines, the pause
// between lines, the identification as the resync query; name and whose
// name the instrument in messages ("Мультиметр", "мультиметра"), traceName
// in the trace ("meter").
SessionOptions sessionOptions(const InstrumentProfile &profile);

// Runs a list of requests on a session, in order and together (no other
// caller's request between them); stops at the first that fails or at an
// error-queue read that finds entries (the instrument's own text becomes
// the error). finished() once: ok, the error, and the last reply (a
// reading's value, an identification's answer).
//
// A session may be shared (see SharedSessions.h): a sequence that set the
// instrument up (configured the meter) gives that setup with setSetup(), and
// it is sent again before the next list whenever another caller spoke to
// the instrument in between.
class ScpiSequence : public QObject {
    Q_OBJECT
public:
    explicit ScpiSequence(ScpiSession &session, QObject *parent = nullptr);
    explicit ScpiSequence(QObject *parent = nullptr);
    // The session the lists go to (a list running on another is abandoned).
    void setSession(ScpiSession *session);
    ScpiSession *session() const { return m_session; }
    // Starts a list; a list still running is abandoned (its replies ignored).
    void start(const QList<ScpiRequest> &steps);
    bool isRunning() const { return m_waiting != 0; }
    // The lists that put the instrument in the state the next lists need.
    void setSetup(const QList<ScpiRequest> &setup) { m_setup = setup; }

signals:
    void finished(bool ok, const QString &error, const instruments::ScpiReply &last);

private:
    void onReply(const ScpiReply &reply);

    QPointer<ScpiSession> m_session;  // shared: it may go with its last lease
    QMetaObject::Connection m_connection;
    QList<ScpiRequest> m_setup;
    QList<quint64> m_ids;   // the list under way; the reply of its last is the result
    quint64 m_waiting = 0;  // its last id; 0: none
};

} // namespace instruments
