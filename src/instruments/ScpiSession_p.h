#pragma once
// The session's private half, on its own thread: owns the transport, writes one
// request at a time and frames its answer. Used only by ScpiSession.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QTimer>
#include <memory>

#include "instruments/ScpiSession.h"
#include "instruments/ScpiTransport.h"

namespace instruments {

class ScpiWorker : public QObject {
    Q_OBJECT
public:
    ScpiWorker();
    ~ScpiWorker() override;

    void openLine(const InstrumentConnection &connection, int timeoutMs);
    void closeLine();
    void enqueue(quint64 id, const ScpiRequest &request);

signals:
    void opened(bool ok, const QString &error);
    void finished(const instruments::ScpiReply &reply);
    void lost(const QString &error);

private:
    struct Pending {
        quint64 id = 0;
        ScpiRequest request;
    };
    enum class State { Closed, Opening, Open };

    void onOpened(bool ok, const QString &error);
    void onReceived(const QByteArray &bytes);
    void onGone(const QString &error);
    void onTimeout();
    void startNext();
    void writeCurrent();
    void finish(ScpiReply reply);
    void fail(const QString &error);
    void failAll(const QString &error);
    QString where() const;

    std::unique_ptr<ScpiTransport> m_transport;
    State m_state = State::Closed;
    QString m_closedWhy;  // what a request meets while closed
    InstrumentConnection m_connection;
    int m_timeoutMs = ScpiSession::DefaultTimeoutMs;
    QQueue<Pending> m_queue;
    bool m_busy = false;
    Pending m_current;
    QStringList m_entries;  // ErrorQueue: entries so far
    QByteArray m_buffer;
    QTimer m_timer{this};  // a child, so it moves to the session's thread too
    QElapsedTimer m_clock;
    int m_currentTimeoutMs = 0;
};

} // namespace instruments
