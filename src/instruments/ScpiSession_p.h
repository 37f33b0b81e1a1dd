#pragma once
// The session's private half, on its own thread: owns the transport, writes one
// request at a time, frames its answer, keeps the pause an instrument needs
// between lines, sends the profile's opening lines, and gets the line back in
// step after a time-out. Used only by ScpiSession.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>

#include "instruments/ScpiSession.h"
#include "instruments/ScpiTransport.h"

namespace instruments {

class ScpiWorker : public QObject {
    Q_OBJECT
public:
    ScpiWorker();
    ~ScpiWorker() override;

    void openLine(const InstrumentConnection &connection, int timeoutMs, const SessionOptions &options);
    void closeLine();
    void enqueue(quint64 id, const ScpiRequest &request);
    // Requests kept together: none of another batch between them, the rest
    // failed with the first failure's reason.
    void enqueueBatch(const QList<QPair<quint64, ScpiRequest>> &requests);
    // From any thread: a read the system makes wait returns at once.
    void interrupt();

signals:
    void opened(bool ok, const QString &error);
    void finished(const instruments::ScpiReply &reply);
    void lost(const QString &error);

private:
    // A line to send: the caller's request, or one of the session's own (the
    // profile's opening lines; the query that gets a serial line back in step).
    enum class Role { User, Open, Sync };
    struct Pending {
        quint64 id = 0;
        ScpiRequest request;
        Role role = Role::User;
        quint64 batch = 0;  // 0: alone
    };
    enum class State { Closed, Opening, Open };

    void makeTransport();
    void dropTransport(bool later);
    void onOpened(bool ok, const QString &error);
    void onReceived(const QByteArray &bytes);
    void onGone(const QString &error);
    void onTimeout();
    void startNext();
    void writeCurrent();
    void finish(ScpiReply reply);
    void fail(const QString &error, bool overload = false);
    void failAll(const QString &error);
    void answered(const QByteArray &line);
    void syncLine(const QByteArray &line);
    QString where() const;
    void trace(const char *what, const QByteArray &text = QByteArray()) const;

    std::unique_ptr<ScpiTransport> m_transport;
    std::mutex m_transportMutex;  // interrupt() from another thread
    State m_state = State::Closed;
    bool m_reopening = false;     // a reconnect after a time-out: no opened() for it
    QString m_closedWhy;          // what a request meets while closed
    InstrumentConnection m_connection;
    SessionOptions m_options;
    int m_timeoutMs = ScpiSession::DefaultTimeoutMs;
    QQueue<Pending> m_queue;
    bool m_busy = false;
    Pending m_current;
    QStringList m_entries;        // ErrorQueue: entries so far
    QByteArray m_buffer;
    QTimer m_timer{this};         // children, so they move to the session's thread too
    QTimer m_delay{this};         // the pause before the next line
    QElapsedTimer m_clock;
    QElapsedTimer m_sinceLine;    // since the last line was written or answered
    int m_currentTimeoutMs = 0;
    quint64 m_nextBatch = 0;
    // Back in step after a time-out: the line's way (see ScpiTransport::Recovery).
    bool m_needSync = false;
    bool m_needReconnect = false;
    int m_lateMs = 0;             // how long the answer given up may still take
    QString m_identity;           // the last answer to the sync query
};

} // namespace instruments
