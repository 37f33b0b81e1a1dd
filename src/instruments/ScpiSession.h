#pragma once
// A conversation with one bench instrument in SCPI lines. The session runs
// on a thread of its own: every call here returns at once, and the results
// come back as queued signals on the caller's thread, one finished() per
// request in the order sent. A reading may take seconds; the window thread
// never waits for it.
//
//   ScpiSession meter;
//   meter.open(connection);                       // -> opened(ok, error)
//   const auto id = meter.send(ScpiRequest::number("READ?", 5000));
//   // -> finished(reply): reply.id == id, reply.ok, reply.value

#include <QObject>
#include <QStringList>
#include <QThread>

#include "instruments/InstrumentConnection.h"

namespace instruments {

struct ScpiRequest {
    enum class Kind {
        Command,     // a line, no answer
        Query,       // a line, one answer line
        Number,      // a query whose answer is one number
        ErrorQueue,  // the query repeated until the queue reports 0
    };
    Kind kind = Kind::Command;
    QString text;
    int timeoutMs = 0;  // 0: the session's time-out

    static ScpiRequest command(const QString &text) { return {Kind::Command, text, 0}; }
    static ScpiRequest query(const QString &text, int timeoutMs = 0) { return {Kind::Query, text, timeoutMs}; }
    static ScpiRequest number(const QString &text, int timeoutMs = 0) { return {Kind::Number, text, timeoutMs}; }
    static ScpiRequest errorQueue(const QString &text = QStringLiteral("SYST:ERR?"), int timeoutMs = 0)
    {
        return {Kind::ErrorQueue, text, timeoutMs};
    }
};

struct ScpiReply {
    quint64 id = 0;
    bool ok = false;
    QString answer;       // Query, Number: the line as it came (trimmed)
    double value = 0;     // Number
    QStringList errors;   // ErrorQueue: each entry other than 0, oldest first
    QString error;        // !ok: why, in Russian
    qint64 elapsedMs = 0; // from the write to the answer (or the failure)
};

// Entries read from the error queue before giving up on an instrument
// that never reports an empty queue.
constexpr int MaxErrorEntries = 32;

class ScpiWorker;

class ScpiSession : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 2000;

    explicit ScpiSession(QObject *parent = nullptr);
    ~ScpiSession() override;  // closes the line and ends the thread

    // Opens (closing what was open); opened() tells how it went. The
    // time-out is for opening a network connection and every answer.
    void open(const InstrumentConnection &connection, int timeoutMs = DefaultTimeoutMs);
    void close();
    // Queued behind the requests before it; requests sent before opened()
    // wait for it. Returns the id its reply carries.
    quint64 send(const ScpiRequest &request);

    bool isOpen() const { return m_open; }
    const InstrumentConnection &connection() const { return m_connection; }

signals:
    void opened(bool ok, const QString &error);
    void finished(const instruments::ScpiReply &reply);
    // The instrument went away; every pending request failed with this.
    void lost(const QString &error);

private:
    QThread m_thread;
    ScpiWorker *m_worker = nullptr;
    InstrumentConnection m_connection;
    quint64 m_nextId = 0;
    bool m_open = false;
};

} // namespace instruments

Q_DECLARE_METATYPE(instruments::ScpiReply)
