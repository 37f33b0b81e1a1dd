#pragma once
// The exchange trace (moxlet --trace FILE): one line per event on the serial
// line, with a monotonic time in milliseconds since the trace began, so that
// an engineer can see the bytes when a real device misbehaves.
//
//     512.301 purge
//     512.350 > 0F
//     513.950 < F0
//     514.020 > 10 C0 2A 68 00 00 00 00
//     527.480 < 98 00 ... 00
//     590.112 < (0 of 1)
//     590.130 fault Не дождались ответа
//
// Off unless started. Every event function does nothing while it is off, so
// the port layer and the exchange cycle call them unconditionally. Writing
// runs on the window thread, and the bench instruments' lines on their
// sessions' threads, one line at a time; a write that fails stops the trace
// with one message (standard error and an error box shown after the running
// handler), and never the exchange.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace trace {

// Starts a trace into path (truncated) and writes its first line. False,
// with the reason in *error, when the file cannot be opened or written.
bool start(const QString &path, QString *error);
// Ends the trace with a last line and closes the file.
void stop();
bool isOn();
// The time field of a line: milliseconds with three decimals and a point,
// right-aligned in ten characters, whatever the locale ("    31.189").
QByteArray timeStamp(std::int64_t nsecs);
// The text shown when a write failed and the trace stopped.
QString writeFailedText(const QString &path, const QString &reason);

// ---- events ------------------------------------------------------------
// The port was opened; name as the operator gave it, device the path it stands for.
void portOpened(const QString &name, const QString &device = QString());
// Opening or configuring the port failed.
void portOpenFailed(const QString &name, const QString &device, const QString &reason);
// The port opened last was closed: on purpose (reason empty) or found gone
// (the reason).
void portClosed(const QString &lostReason = QString());
// The queues were purged; discarded are the received bytes that waited
// unread and were thrown away (taken in by Qt or still in the driver's queue).
void purged(const QByteArray &discarded);
// A write of asked bytes of which written went out.
void sent(const void *data, std::int64_t asked, std::int64_t written);
// A read of asked bytes that returned got.
void received(const void *data, std::int64_t asked, std::int64_t got);
// A counted fault of the exchange, with the reason of the status line.
void fault(const QString &reason);
// An error that ended the exchange (and continuous exchange), with its text.
void error(const QString &text);

// A bench instrument's event, from its session's thread (any thread may
// call it): name is the instrument ("meter", "source"), what the event (">"
// a line sent, "<" bytes received, "open", "close", "purge", "timeout",
// "resync", "drop", "in step", "lost"), text its bytes, escaped by the caller.
//     1203.417 meter > READ?\n
//     1223.902 meter < +9.99876000E+01\r\n
void instrument(const QByteArray &name, const char *what, const QByteArray &text = QByteArray());

} // namespace trace
