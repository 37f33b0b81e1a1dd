#include "link/ExchangeTrace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/AppSetup.h"
#include "base/Seams.h"

namespace trace {

namespace {

struct State {
    QFile file;
    QElapsedTimer clock;   // monotonic
    std::atomic<bool> on = false;
    QString device;        // of the port opened last
    // One line at a time: the instruments' sessions write from their threads.
    std::recursive_mutex mutex;
};

State &state()
{
    static State s;
    return s;
}

// The start of a line: the time since the trace began, in milliseconds.
QByteArray lineStart()
{
    QByteArray line;
    line.reserve(160);
    line += timeStamp(state().clock.nsecsElapsed());
    line += ' ';
    return line;
}

void appendHex(QByteArray &line, const void *data, std::int64_t n)
{
    if (n > 0)
        line += QByteArray::fromRawData(static_cast<const char *>(data), qsizetype(n)).toHex(' ').toUpper();
}

// "(moved of asked)" when a transfer moved fewer bytes than asked.
void appendShortfall(QByteArray &line, std::int64_t asked, std::int64_t moved)
{
    if (moved >= asked)
        return;
    if (!line.endsWith(' '))
        line += ' ';
    line += '(' + QByteArray::number(qint64(moved)) + " of " + QByteArray::number(qint64(asked)) + ')';
}

// Writes all of bytes. A short write has no error of its own: writing the
// rest fetches it.
bool writeAll(QFile &file, const QByteArray &bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Stops the trace after a failed write: the file is closed and the reason
// told once. The box waits for the event loop, so that a running exchange
// finishes first and no exchange runs inside another.
void fail(const QString &reason)
{
    State &s = state();
    const QString path = s.file.fileName();
    s.on = false;
    s.file.close();
    const QString text = writeFailedText(path, reason);
    std::fprintf(stderr, "moxlet: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
    if (QCoreApplication *app = QCoreApplication::instance())
        QTimer::singleShot(0, app, [text] { seams::showError(text); });
}

void writeLine(QByteArray line)
{
    State &s = state();
    line += '\n';
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.on)
        return;  // stopped meanwhile
    if (!writeAll(s.file, line))
        fail(s.file.errorString());
}

void writeEvent(const char *what, const QString &text = QString())
{
    if (!state().on)
        return;
    QByteArray line = lineStart();
    line += what;
    if (!text.isEmpty())
        line += ' ' + text.toUtf8();
    writeLine(line);
}

// A transfer line: arrow, shown bytes in hex, and the shortfall if any.
void writeTransfer(const char *arrow, const void *data, std::int64_t shown, std::int64_t asked,
                   std::int64_t moved)
{
    if (!state().on)
        return;
    QByteArray line = lineStart();
    line += arrow;
    appendHex(line, data, shown);
    appendShortfall(line, asked, moved);
    writeLine(line);
}

} // namespace

QByteArray timeStamp(std::int64_t nsecs)
{
    // Whole microseconds, rounded, written with integers: printf's %f would
    // take the decimal separator of the locale the application runs in.
    const std::int64_t us = (std::max<std::int64_t>(nsecs, 0) + 500) / 1000;
    char stamp[32];
    const int n = std::snprintf(stamp, sizeof stamp, "%lld.%03lld", static_cast<long long>(us / 1000),
                                static_cast<long long>(us % 1000));
    QByteArray text(stamp, n);
    return text.rightJustified(10, ' ');
}

bool start(const QString &path, QString *error)
{
    stop();
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.file.setFileName(path);
    // Unbuffered: every line reaches the system at once, so a crash or a
    // kill loses nothing, and a full disk shows at the line that met it.
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        if (error)
            *error = s.file.errorString();
        return false;
    }
    s.clock.start();
    const QByteArray head = "# " + app::title().toUtf8() + " (moxlet " + app::version().toUtf8()
        + ") exchange trace, started "
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8()
        + " local time; times in ms since then\n";
    if (!writeAll(s.file, head)) {
        if (error)
            *error = s.file.errorString();
        s.file.close();
        return false;
    }
    s.on = true;
    return true;
}

void stop()
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.on)
        writeEvent("end");
    s.on = false;
    s.file.close();
}

bool isOn()
{
    return state().on;
}

QString writeFailedText(const QString &path, const QString &reason)
{
    return QStringLiteral("Журнал обмена остановлен: ошибка записи в файл «%1»: %2").arg(path, reason);
}

void portOpened(const QString &name, const QString &device)
{
    state().device = device.isEmpty() ? name : device;
    if (device.isEmpty() || device == name)
        writeEvent("open", name);
    else
        writeEvent("open", name + QStringLiteral(" (") + device + u')');
}

void portOpenFailed(const QString &name, const QString &device, const QString &reason)
{
    if (device.isEmpty() || device == name)
        writeEvent("open failed", name + QStringLiteral(": ") + reason);
    else
        writeEvent("open failed", name + QStringLiteral(" (") + device + QStringLiteral("): ") + reason);
}

void portClosed(const QString &lostReason)
{
    const QString &device = state().device;
    if (lostReason.isEmpty())
        writeEvent("close", device);
    else
        writeEvent("lost", device + QStringLiteral(": ") + lostReason);
}

void purged(const QByteArray &discarded)
{
    if (!state().on)
        return;
    QByteArray line = lineStart();
    line += "purge";
    if (!discarded.isEmpty())
        line += ' ';
    appendHex(line, discarded.constData(), discarded.size());
    writeLine(line);
}

void sent(const void *data, std::int64_t asked, std::int64_t written)
{
    writeTransfer("> ", data, asked, asked, written);   // the bytes meant to go
}

void received(const void *data, std::int64_t asked, std::int64_t got)
{
    writeTransfer("< ", data, got, asked, got);
}

void fault(const QString &reason)
{
    writeEvent("fault", reason);
}

void error(const QString &text)
{
    writeEvent("error", text);
}

void instrument(const QByteArray &name, const char *what, const QByteArray &text)
{
    if (!state().on)
        return;
    // The time taken under the lock: the file's lines stay in time order.
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    QByteArray line = lineStart();
    line += name;
    line += ' ';
    line += what;
    if (!text.isEmpty()) {
        line += ' ';
        line += text;
    }
    writeLine(line);
}

} // namespace trace
