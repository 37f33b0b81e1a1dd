#pragma once
// One session per instrument, shared by everything on the window thread that
// speaks to it: the assistant windows' "Измерить" and "Автоматически", a
// procedure run, "Опознать" and the console of "Приборы стенда". Each takes
// the instrument with a lease naming its window; the line opens with the
// first lease and is closed, its port free, when the last one is let go,
// however the holder ends (a run finished, cancelled or stopped, a window
// closed). So a one-client LAN instrument is never asked for a second
// connection, and a serial port is never left locked after a run.
//
//   InstrumentLease meter;
//   QString why;
//   if (!meter.take(InstrumentLease::Role::Meter, connection, profile, QStringLiteral("Калибровка канала 1"), false, &why))
//       ... why: "Мультиметр занят окном «Калибровать всё»" ...
//   meter.session()->send(...);
//   meter.release();   // or the lease's end

#include <QString>

#include "instruments/InstrumentConnection.h"
#include "instruments/InstrumentProfile.h"
#include "instruments/ScpiSession.h"

namespace instruments {

class InstrumentLease {
public:
    enum class Role { Meter, Source };

    InstrumentLease() = default;
    ~InstrumentLease();
    InstrumentLease(const InstrumentLease &) = delete;
    InstrumentLease &operator=(const InstrumentLease &) = delete;

    // Takes the instrument at connection for the window holder (its title),
    // opening its line unless another holds it open already; a lease held
    // is let go first. exclusive: a run, which drives the instrument and
    // shares it with no other run (an assistant's reading or a console line
    // may still go between its steps). Refused, with the reason in Russian,
    // when another run holds it exclusively, or another window holds the
    // same port with other settings or another profile:
    // "Мультиметр занят окном «Калибровка канала 1»".
    bool take(Role role, const InstrumentConnection &connection, const InstrumentProfile &profile,
              const QString &holder, bool exclusive, QString *error);
    // Lets it go; the last lease closes the line (at once: the port is free
    // when this returns).
    void release();
    // A run that has ended but still speaks to the instrument (its output
    // switched off) no longer keeps the next run out.
    void setExclusive(bool exclusive);

    bool held() const { return m_session != nullptr; }
    ScpiSession *session() const { return m_session; }
    const QString &holder() const { return m_holder; }

private:
    ScpiSession *m_session = nullptr;
    QString m_key;
    QString m_holder;
    bool m_exclusive = false;
};

// "Мультиметр", "Источник"; "мультиметра", "источника".
QString roleName(InstrumentLease::Role role);
QString roleWhose(InstrumentLease::Role role);

// The windows that hold the instrument at connection's place now, first
// taken first; empty when none.
QStringList holdersOf(const InstrumentConnection &connection);
// Lines open now (for the tests: none is left open after a run).
int openSharedSessions();

} // namespace instruments
