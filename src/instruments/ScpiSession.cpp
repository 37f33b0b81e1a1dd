#include "instruments/ScpiSession.h"

#include "instruments/ScpiText.h"
#include "instruments/ScpiSession_p.h"

namespace instruments {

// --- the caller's side -----------------------------------------------------

ScpiSession::ScpiSession(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<instruments::ScpiReply>();
    m_worker = new ScpiWorker;
    m_worker->moveToThread(&m_thread);
    // The worker and its transport are destroyed on their own thread.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &ScpiWorker::opened, this, [this](bool ok, const QString &error) {
        m_open = ok;
        emit opened(ok, error);
    });
    connect(m_worker, &ScpiWorker::finished, this, &ScpiSession::finished);
    connect(m_worker, &ScpiWorker::lost, this, [this](const QString &error) {
        m_open = false;
        emit lost(error);
    });
    m_thread.setObjectName(QStringLiteral("scpi"));
    m_thread.start();
}

ScpiSession::~ScpiSession()
{
    // Nothing more reaches this object once it is going.
    m_worker->disconnect(this);
    m_thread.quit();
    m_thread.wait();
}

void ScpiSession::open(const InstrumentConnection &connection, int timeoutMs)
{
    m_connection = connection;
    m_open = false;
    QMetaObject::invokeMethod(m_worker, [w = m_worker, connection, timeoutMs] { w->openLine(connection, timeoutMs); },
                              Qt::QueuedConnection);
}

void ScpiSession::close()
{
    m_open = false;
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->closeLine(); }, Qt::QueuedConnection);
}

quint64 ScpiSession::send(const ScpiRequest &request)
{
    const quint64 id = ++m_nextId;
    QMetaObject::invokeMethod(m_worker, [w = m_worker, id, request] { w->enqueue(id, request); }, Qt::QueuedConnection);
    return id;
}

// --- the session's thread --------------------------------------------------

ScpiWorker::ScpiWorker() : m_closedWhy(notOpenText())
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ScpiWorker::onTimeout);
}

ScpiWorker::~ScpiWorker() = default;

QString ScpiWorker::where() const
{
    return m_connection.where();
}

void ScpiWorker::openLine(const InstrumentConnection &connection, int timeoutMs)
{
    closeLine();
    m_connection = connection;
    m_timeoutMs = timeoutMs > 0 ? timeoutMs : ScpiSession::DefaultTimeoutMs;
    m_transport = ScpiTransport::create(connection);
    m_state = State::Opening;
    ScpiTransport *t = m_transport.get();
    connect(t, &ScpiTransport::opened, this, &ScpiWorker::onOpened);
    connect(t, &ScpiTransport::received, this, &ScpiWorker::onReceived);
    connect(t, &ScpiTransport::gone, this, &ScpiWorker::onGone);
    t->open(m_timeoutMs);
}

void ScpiWorker::closeLine()
{
    m_timer.stop();
    if (m_transport) {
        m_transport->disconnect(this);
        m_transport.reset();
    }
    m_state = State::Closed;
    m_closedWhy = notOpenText();
    failAll(m_closedWhy);
}

void ScpiWorker::enqueue(quint64 id, const ScpiRequest &request)
{
    m_queue.enqueue({id, request});
    startNext();
}

void ScpiWorker::onOpened(bool ok, const QString &error)
{
    if (!ok) {
        m_transport->disconnect(this);
        m_transport.release()->deleteLater();  // it may be inside its own signal
        m_state = State::Closed;
        m_closedWhy = notOpenText();
        emit opened(false, error);
        failAll(error);
        return;
    }
    m_state = State::Open;
    emit opened(true, {});
    startNext();
}

void ScpiWorker::startNext()
{
    if (m_busy || m_state == State::Opening || m_queue.isEmpty())
        return;
    if (m_state == State::Closed) {
        failAll(m_closedWhy);
        return;
    }
    m_current = m_queue.dequeue();
    m_busy = true;
    m_entries.clear();
    m_currentTimeoutMs = m_current.request.timeoutMs > 0 ? m_current.request.timeoutMs : m_timeoutMs;
    m_clock.start();
    writeCurrent();
}

void ScpiWorker::writeCurrent()
{
    // Whatever came unasked (the late answer to a query given up) is not
    // this request's answer.
    m_transport->discardInput();
    m_buffer.clear();
    const QByteArray line = m_current.request.text.toLatin1() + lineEndBytes(m_connection.lineEnd);
    ScpiTransport *t = m_transport.get();
    if (!t->write(line)) {
        if (m_busy)  // a transport that went away has failed it already
            fail(goneText(where()));
        return;
    }
    if (m_current.request.kind == ScpiRequest::Kind::Command) {
        ScpiReply r;
        r.ok = true;
        finish(r);
        return;
    }
    m_timer.start(m_currentTimeoutMs);
    t->expectAnswer(m_currentTimeoutMs);
}

void ScpiWorker::onReceived(const QByteArray &bytes)
{
    if (!m_busy || m_current.request.kind == ScpiRequest::Kind::Command)
        return;  // unasked: dropped
    m_buffer += bytes;
    QByteArray line;
    switch (takeAnswer(m_buffer, m_connection.lineEnd, line)) {
    case Framing::Incomplete:
        return;
    case Framing::TooLong:
        m_buffer.clear();
        fail(tooLongText(where(), MaxAnswerBytes));
        return;
    case Framing::Line:
        break;
    }
    const QString answer = QString::fromLatin1(line).trimmed();
    ScpiReply r;
    r.answer = answer;
    switch (m_current.request.kind) {
    case ScpiRequest::Kind::Command:
        return;
    case ScpiRequest::Kind::Query:
        r.ok = true;
        finish(r);
        return;
    case ScpiRequest::Kind::Number: {
        const auto v = parseScpiNumber(answer);
        if (!v) {
            fail(notNumberText(where(), line));
            return;
        }
        r.ok = true;
        r.value = *v;
        finish(r);
        return;
    }
    case ScpiRequest::Kind::ErrorQueue: {
        const auto e = parseErrorEntry(answer);
        if (!e) {
            fail(garbledText(where(), line));
            return;
        }
        if (e->code != 0 && m_entries.size() < MaxErrorEntries) {
            m_entries << e->text;
            m_timer.stop();
            writeCurrent();  // the next entry
            return;
        }
        r.ok = true;
        r.errors = m_entries;
        finish(r);
        return;
    }
    }
}

void ScpiWorker::onTimeout()
{
    if (m_busy)
        fail(timeoutText(where(), m_currentTimeoutMs));
}

void ScpiWorker::onGone(const QString &error)
{
    m_timer.stop();
    m_transport->disconnect(this);
    m_transport.release()->deleteLater();  // we are inside its signal
    m_state = State::Closed;
    // Until it is opened again, a request learns why it cannot be sent.
    m_closedWhy = error;
    failAll(error);
    emit lost(error);
}

void ScpiWorker::finish(ScpiReply reply)
{
    m_timer.stop();
    reply.id = m_current.id;
    reply.elapsedMs = m_clock.elapsed();
    m_busy = false;
    emit finished(reply);
    startNext();
}

void ScpiWorker::fail(const QString &error)
{
    ScpiReply r;
    r.ok = false;
    r.error = error;
    r.errors = m_entries;
    finish(r);
}

void ScpiWorker::failAll(const QString &error)
{
    if (m_busy) {
        m_timer.stop();
        ScpiReply r;
        r.id = m_current.id;
        r.error = error;
        r.elapsedMs = m_clock.elapsed();
        m_busy = false;
        emit finished(r);
    }
    while (!m_queue.isEmpty()) {
        ScpiReply r;
        r.id = m_queue.dequeue().id;
        r.error = error;
        emit finished(r);
    }
}

} // namespace instruments
