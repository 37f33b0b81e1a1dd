#include "instruments/ScpiSession.h"

#include "instruments/ScpiSession_p.h"
#include "instruments/ScpiText.h"
#include "link/ExchangeTrace.h"

#include <QRegularExpression>
#include <utility>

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
        m_opening = false;
        emit opened(ok, error);
    });
    connect(m_worker, &ScpiWorker::finished, this, &ScpiSession::finished);
    connect(m_worker, &ScpiWorker::lost, this, [this](const QString &error) {
        m_open = false;
        m_opening = false;
        emit lost(error);
    });
    m_thread.setObjectName(QStringLiteral("scpi"));
    m_thread.start();
}

ScpiSession::~ScpiSession()
{
    // Nothing more reaches this object once it is going.
    m_worker->disconnect(this);
    // A read the system makes wait returns at once; the line closes on its
    // thread as the thread ends.
    m_worker->interrupt();
    m_thread.quit();
    m_thread.wait();
}

void ScpiSession::open(const InstrumentConnection &connection, int timeoutMs, const SessionOptions &options)
{
    m_connection = connection;
    m_options = options;
    m_open = false;
    m_opening = true;
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, connection, timeoutMs, options] { w->openLine(connection, timeoutMs, options); },
        Qt::QueuedConnection);
}

void ScpiSession::close()
{
    m_open = false;
    m_opening = false;
    m_worker->interrupt();
    // Waits for the line to be closed, so that its port is free at once;
    // the session's thread never waits for this one.
    if (QThread::currentThread() == &m_thread)
        m_worker->closeLine();
    else
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->closeLine(); }, Qt::BlockingQueuedConnection);
}

quint64 ScpiSession::send(const ScpiRequest &request, const void *sender)
{
    const quint64 id = ++m_nextId;
    m_lastSender = sender;
    QMetaObject::invokeMethod(m_worker, [w = m_worker, id, request] { w->enqueue(id, request); }, Qt::QueuedConnection);
    return id;
}

QList<quint64> ScpiSession::sendBatch(const QList<ScpiRequest> &requests, const void *sender)
{
    QList<quint64> ids;
    QList<QPair<quint64, ScpiRequest>> batch;
    for (const ScpiRequest &r : requests) {
        ids << ++m_nextId;
        batch.append({ids.last(), r});
    }
    if (!requests.isEmpty())
        m_lastSender = sender;
    QMetaObject::invokeMethod(m_worker, [w = m_worker, batch] { w->enqueueBatch(batch); }, Qt::QueuedConnection);
    return ids;
}

// --- the session's thread --------------------------------------------------

ScpiWorker::ScpiWorker() : m_closedWhy(notOpenText())
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ScpiWorker::onTimeout);
    m_delay.setSingleShot(true);
    m_delay.setTimerType(Qt::PreciseTimer);
    connect(&m_delay, &QTimer::timeout, this, &ScpiWorker::writeCurrent);
}

ScpiWorker::~ScpiWorker()
{
    if (m_transport)
        trace("close", m_connection.where().toUtf8());
    std::lock_guard<std::mutex> lock(m_transportMutex);
    m_transport.reset();
}

QString ScpiWorker::where() const
{
    return m_connection.where();
}

void ScpiWorker::trace(const char *what, const QByteArray &text) const
{
    trace::instrument(m_options.traceName, what, text);
}

void ScpiWorker::interrupt()
{
    std::lock_guard<std::mutex> lock(m_transportMutex);
    if (m_transport)
        m_transport->interrupt();
}

void ScpiWorker::makeTransport()
{
    auto t = ScpiTransport::create(m_connection, m_options.whose);
    ScpiTransport *p = t.get();
    connect(p, &ScpiTransport::opened, this, &ScpiWorker::onOpened);
    connect(p, &ScpiTransport::received, this, &ScpiWorker::onReceived);
    connect(p, &ScpiTransport::gone, this, &ScpiWorker::onGone);
    std::lock_guard<std::mutex> lock(m_transportMutex);
    m_transport = std::move(t);
}

void ScpiWorker::dropTransport(bool later)
{
    std::unique_ptr<ScpiTransport> t;
    {
        std::lock_guard<std::mutex> lock(m_transportMutex);
        t = std::move(m_transport);
    }
    if (!t)
        return;
    t->disconnect(this);
    if (later)
        t.release()->deleteLater();  // it may be inside its own signal
}

void ScpiWorker::openLine(const InstrumentConnection &connection, int timeoutMs, const SessionOptions &options)
{
    closeLine();
    m_connection = connection;
    m_options = options;
    m_timeoutMs = timeoutMs > 0 ? timeoutMs : ScpiSession::DefaultTimeoutMs;
    m_needSync = m_needReconnect = false;
    m_reopening = false;
    m_identity.clear();
    m_state = State::Opening;
    makeTransport();
    trace("open", connection.toText().toUtf8());
    m_transport->open(m_timeoutMs);
}

void ScpiWorker::closeLine()
{
    m_timer.stop();
    m_delay.stop();
    if (m_transport)
        trace("close", where().toUtf8());
    dropTransport(false);
    m_state = State::Closed;
    m_reopening = false;
    m_closedWhy = notOpenText();
    failAll(m_closedWhy);
}

void ScpiWorker::enqueue(quint64 id, const ScpiRequest &request)
{
    m_queue.enqueue({id, request, Role::User, 0});
    startNext();
}

void ScpiWorker::enqueueBatch(const QList<QPair<quint64, ScpiRequest>> &requests)
{
    const quint64 batch = ++m_nextBatch;
    for (const auto &[id, request] : requests)
        m_queue.enqueue({id, request, Role::User, batch});
    startNext();
}

void ScpiWorker::onOpened(bool ok, const QString &error)
{
    const bool reopening = std::exchange(m_reopening, false);
    if (!ok) {
        trace("open failed", error.toUtf8());
        dropTransport(true);
        m_state = State::Closed;
        m_closedWhy = error;  // what a request meets until it is opened again
        if (reopening)
            emit lost(error);
        else
            emit opened(false, error);
        failAll(error);
        return;
    }
    m_state = State::Open;
    m_sinceLine.invalidate();
    // The profile's opening lines go first, before anything waiting.
    for (auto it = m_options.openCommands.crbegin(); it != m_options.openCommands.crend(); ++it)
        m_queue.prepend({0, ScpiRequest::command(*it), Role::Open, 0});
    if (!reopening)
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
    if (m_needReconnect) {
        // A network instrument: the answer given up stays with the old
        // connection; the new one starts clean (and is opened as the first was).
        m_needReconnect = false;
        trace("resync", QByteArrayLiteral("reconnect"));
        dropTransport(true);
        m_state = State::Opening;
        m_reopening = true;
        makeTransport();
        m_transport->open(m_timeoutMs);
        return;
    }
    if (m_needSync && m_queue.head().role == Role::User) {
        // A serial line: a query whose answer is known, every line before it dropped.
        m_current = {0, ScpiRequest::query(m_options.syncQuery, std::max(m_timeoutMs, m_lateMs)), Role::Sync, 0};
        trace("resync", m_options.syncQuery.toLatin1());
    } else {
        m_current = m_queue.dequeue();
    }
    m_busy = true;
    m_entries.clear();
    m_currentTimeoutMs = m_current.request.timeoutMs > 0 ? m_current.request.timeoutMs : m_timeoutMs;
    m_clock.start();
    writeCurrent();
}

void ScpiWorker::writeCurrent()
{
    if (!m_busy || !m_transport)
        return;
    // The pause the instrument needs since the last line.
    if (m_options.commandDelayMs > 0 && m_sinceLine.isValid()) {
        const qint64 left = m_options.commandDelayMs - m_sinceLine.elapsed();
        if (left > 0) {
            m_delay.start(int(left));
            return;
        }
    }
    // Whatever came unasked (the late answer to a query given up) is not
    // this request's answer: thrown away, from the system's queue too.
    const QByteArray dropped = m_transport->discardInput();
    if (!dropped.isEmpty())
        trace("purge", escapedTraffic(dropped));
    if (!m_transport)
        return;  // found gone while emptying it
    m_buffer.clear();
    const QByteArray line = m_current.request.text.toLatin1() + lineEndBytes(m_connection.lineEnd);
    trace(">", escapedTraffic(line));
    ScpiTransport *t = m_transport.get();
    if (!t->write(line)) {
        if (m_busy)  // a transport that went away has failed it already
            fail(goneText(where()));
        return;
    }
    m_sinceLine.start();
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
    trace("<", escapedTraffic(bytes));
    if (!m_busy || m_current.request.kind == ScpiRequest::Kind::Command)
        return;  // unasked: dropped
    m_buffer += bytes;
    while (m_busy) {
        QByteArray line;
        switch (takeAnswer(m_buffer, m_connection.lineEnd, line)) {
        case Framing::Incomplete:
            return;
        case Framing::TooLong:
            m_buffer.clear();
            // The rest of it may still come: back in step before the next request.
            if (m_transport) {
                switch (m_transport->recovery()) {
                case ScpiTransport::Recovery::Reconnect: m_needReconnect = true; break;
                case ScpiTransport::Recovery::DeviceClear: m_transport->clearAfterTimeout(); break;
                case ScpiTransport::Recovery::SyncQuery: m_needSync = true; break;
                }
            }
            if (m_current.role == Role::Sync) {
                m_busy = false;
                m_timer.stop();
                if (!m_queue.isEmpty() && m_queue.head().role == Role::User) {
                    m_current = m_queue.dequeue();
                    m_busy = true;
                }
            }
            if (m_busy)
                fail(tooLongText(where(), MaxAnswerBytes));
            return;
        case Framing::Line:
            break;
        }
        m_sinceLine.start();
        if (m_current.role == Role::Sync)
            syncLine(line);
        else
            answered(line);
    }
}

void ScpiWorker::syncLine(const QByteArray &line)
{
    const QString answer = QString::fromLatin1(line).trimmed();
    const bool known = !m_identity.isEmpty();
    if (known ? answer != m_identity : !looksLikeIdentity(answer)) {
        trace("drop", escapedTraffic(line));  // a late answer, or noise
        return;
    }
    m_identity = answer;
    m_needSync = false;
    m_busy = false;
    m_timer.stop();
    trace("in step");
    startNext();
}

void ScpiWorker::answered(const QByteArray &line)
{
    // SCPI answers are ASCII: a byte with its eighth bit set is a serial
    // frame that is not the instrument's, never text to take (a number or an
    // error entry say so in their own refusal).
    for (const char c : line) {
        if (m_current.request.kind == ScpiRequest::Kind::Query && static_cast<unsigned char>(c) >= 0x80) {
            fail(garbledText(where(), line));
            return;
        }
    }
    const QString answer = QString::fromLatin1(line).trimmed();
    ScpiReply r;
    r.answer = answer;
    switch (m_current.request.kind) {
    case ScpiRequest::Kind::Command:
        return;
    case ScpiRequest::Kind::Query:
        if (m_current.request.text == m_options.syncQuery)
            m_identity = answer;  // what a resync waits for
        r.ok = true;
        finish(r);
        return;
    case ScpiRequest::Kind::Number: {
        const ReadingFormat &format = m_current.request.reading;
        const Reading reading = parseReading(answer, format);
        switch (reading.kind) {
        case Reading::Kind::Value:
            r.ok = true;
            r.value = reading.value;
            finish(r);
            return;
        case Reading::Kind::Overload:
            fail(overloadText(m_options.name, where(),
                              m_current.request.range.isEmpty() ? rangeText(0, false) : m_current.request.range),
                 true);
            return;
        case Reading::Kind::NotANumber:
            fail(noReadingText(m_options.name, where(), line));
            return;
        case Reading::Kind::Garbled: {
            // A number with something after it (a unit, more fields) is a
            // reading in a form the profile does not state.
            static const QRegularExpression numberFirst(QStringLiteral(R"(^\s*[+-]?(\d|\.\d))"));
            const bool plain = format.field < 0 && format.pattern.isEmpty();
            fail(plain && !numberFirst.match(answer).hasMatch() ? notNumberText(where(), line)
                                                                 : readingFormatText(where(), line));
            return;
        }
        }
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
    if (!m_busy)
        return;
    trace("timeout", QByteArray::number(m_currentTimeoutMs) + " ms");
    // The answer may still come: the line gets back in step before the next
    // request, so that it is never taken for another query's.
    m_lateMs = m_currentTimeoutMs;
    if (m_transport) {
        switch (m_transport->recovery()) {
        case ScpiTransport::Recovery::Reconnect: m_needReconnect = true; break;
        case ScpiTransport::Recovery::DeviceClear:
            trace("resync", QByteArrayLiteral("clear"));
            m_transport->clearAfterTimeout();
            break;
        case ScpiTransport::Recovery::SyncQuery: m_needSync = true; break;
        }
    }
    if (m_current.role == Role::Sync) {
        // Still out of step: the request it was for fails as not answered.
        const int waited = m_currentTimeoutMs;
        m_busy = false;
        if (!m_queue.isEmpty() && m_queue.head().role == Role::User) {
            m_current = m_queue.dequeue();
            m_busy = true;
            fail(timeoutText(where(), waited));
        } else {
            startNext();
        }
        return;
    }
    fail(timeoutText(where(), m_currentTimeoutMs));
}

void ScpiWorker::onGone(const QString &error)
{
    m_timer.stop();
    m_delay.stop();
    trace("lost", error.toUtf8());
    dropTransport(true);  // we are inside its signal
    m_state = State::Closed;
    m_reopening = false;
    // Until it is opened again, a request learns why it cannot be sent.
    m_closedWhy = error;
    failAll(error);
    emit lost(error);
}

void ScpiWorker::finish(ScpiReply reply)
{
    m_timer.stop();
    const bool user = m_current.role == Role::User;
    reply.id = m_current.id;
    reply.elapsedMs = m_clock.elapsed();
    m_busy = false;
    if (user)
        emit finished(reply);
    // The rest of a failed batch is not sent: it fails alike.
    if (user && !reply.ok && m_current.batch != 0) {
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (it->role == Role::User && it->batch == m_current.batch) {
                ScpiReply r;
                r.id = it->id;
                r.error = reply.error;
                it = m_queue.erase(it);
                emit finished(r);
            } else {
                ++it;
            }
        }
    }
    startNext();
}

void ScpiWorker::fail(const QString &error, bool overload)
{
    ScpiReply r;
    r.ok = false;
    r.error = error;
    r.errors = m_entries;
    r.overload = overload;
    finish(r);
}

void ScpiWorker::failAll(const QString &error)
{
    if (m_busy) {
        m_timer.stop();
        m_delay.stop();
        m_busy = false;
        if (m_current.role == Role::User) {
            ScpiReply r;
            r.id = m_current.id;
            r.error = error;
            r.elapsedMs = m_clock.elapsed();
            emit finished(r);
        }
    }
    while (!m_queue.isEmpty()) {
        const Pending p = m_queue.dequeue();
        if (p.role != Role::User)
            continue;
        ScpiReply r;
        r.id = p.id;
        r.error = error;
        emit finished(r);
    }
}

} // namespace instruments
