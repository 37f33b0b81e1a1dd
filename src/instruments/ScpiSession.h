#pragma once
// A conversation with one bench instrument in SCPI lines. The session runs
// on a thread of its own: every call here but close() returns at once, and
// the results come back as queued signals on the caller's thread, one
// finished() per request in the order sent. A reading may take seconds; the
// window thread never waits for it. After an answer that did not come in
// time, the session gets back in step before the next request (see
// ScpiTransport::Recovery), so that a late answer is never taken for
// another query's. Every line sent and received goes to the exchange trace.
//
//   ScpiSession meter;
//   meter.open(connection);                       // -> opened(ok, error)
//   const auto id = meter.send(ScpiRequest::number("READ?", 5000));
//   // -> finished(reply): reply.id == id, reply.ok, reply.value

#include <QObject>
#include <QStringList>
#include <QThread>

#include "instruments/InstrumentConnection.h"
#include "instruments/ScpiText.h"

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
    // Number: where the number is in the answer, and the range it was read
    // on as the operator reads it ("10 В"), for an overload's message.
    ReadingFormat reading;
    QString range;

    static ScpiRequest command(const QString &text) { return {Kind::Command, text, 0, {}, {}}; }
    static ScpiRequest query(const QString &text, int timeoutMs = 0) { return {Kind::Query, text, timeoutMs, {}, {}}; }
    static ScpiRequest number(const QString &text, int timeoutMs = 0, const ReadingFormat &reading = {},
                              const QString &range = {})
    {
        return {Kind::Number, text, timeoutMs, reading, range};
    }
    static ScpiRequest errorQueue(const QString &text = QStringLiteral("SYST:ERR?"), int timeoutMs = 0)
    {
        return {Kind::ErrorQueue, text, timeoutMs, {}, {}};
    }
};

// What the instrument's profile asks of its line, and how it is named.
struct SessionOptions {
    QString name = QStringLiteral("Прибор");    // "Мультиметр": in messages
    QString whose = QStringLiteral("прибора");  // "мультиметра": "Не удалось открыть порт мультиметра …"
    QByteArray traceName = "scpi";              // "meter", "source": its lines in the exchange trace
    QStringList openCommands;                   // sent each time the line opens ("SYST:REM")
    int commandDelayMs = 0;                     // the pause between one line's end and the next line
    // A serial line's way back in step after a time-out: this query is sent
    // and every line dropped until its answer (the identification) comes.
    QString syncQuery = QStringLiteral("*IDN?");
    bool operator==(const SessionOptions &) const = default;
};

struct ScpiReply {
    quint64 id = 0;
    bool ok = false;
    bool overload = false; // Number: the reading was an overload of its range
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
    void open(const InstrumentConnection &connection, int timeoutMs = DefaultTimeoutMs,
              const SessionOptions &options = SessionOptions());
    // Closes the line; it is closed (a serial port free for another) when
    // this returns, a read under way or not.
    void close();
    // Queued behind the requests before it; requests sent before opened()
    // wait for it. Returns the id its reply carries. sender, when given,
    // names who sent it (see lastSender()).
    quint64 send(const ScpiRequest &request, const void *sender = nullptr);
    // Requests that go to the instrument one after another with no other
    // caller's between them; when one fails, the rest are not sent and fail
    // with its reason. Their ids, in order.
    QList<quint64> sendBatch(const QList<ScpiRequest> &requests, const void *sender = nullptr);
    // Who sent the last request: a caller that configured the instrument
    // learns whether another one spoke to it since.
    const void *lastSender() const { return m_lastSender; }

    bool isOpen() const { return m_open; }
    // Opening asked and not yet answered.
    bool isOpening() const { return m_opening; }
    const InstrumentConnection &connection() const { return m_connection; }
    const SessionOptions &options() const { return m_options; }

signals:
    void opened(bool ok, const QString &error);
    void finished(const instruments::ScpiReply &reply);
    // The instrument went away; every pending request failed with this.
    void lost(const QString &error);

private:
    QThread m_thread;
    ScpiWorker *m_worker = nullptr;
    InstrumentConnection m_connection;
    SessionOptions m_options;
    quint64 m_nextId = 0;
    bool m_open = false;
    bool m_opening = false;
    const void *m_lastSender = nullptr;
};

} // namespace instruments

Q_DECLARE_METATYPE(instruments::ScpiReply)
