#pragma once
// The three carriers of SCPI lines: a serial port, the raw LAN socket and a
// USB instrument's device file. They live on a session's own thread and
// report by signals; none of them ever runs on the window thread, and none
// of them blocks that thread: a USB instrument's reads, which the driver
// makes wait, run on a thread of the transport's own.

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>

#include "instruments/InstrumentConnection.h"

class QSerialPort;
class QTcpSocket;
class QTimer;
class QSocketNotifier;

namespace instruments {

class ScpiTransport : public QObject {
    Q_OBJECT
public:
    explicit ScpiTransport(const InstrumentConnection &connection, QObject *parent = nullptr)
        : QObject(parent), m_connection(connection)
    {
    }
    // Makes the transport for connection.kind; whose names the instrument in
    // messages ("мультиметра": "Не удалось открыть порт мультиметра …").
    static std::unique_ptr<ScpiTransport> create(const InstrumentConnection &connection,
                                                 const QString &whose = QStringLiteral("прибора"));

    // Starts opening; opened() tells how it went (within timeoutMs for a
    // network connection).
    virtual void open(int timeoutMs) = 0;
    // One whole command line in one write. False when the transport is gone.
    virtual bool write(const QByteArray &line) = 0;
    // Throws away what arrived unasked (a late answer to a query given up),
    // what the transport took in and what still waits in the system's queue;
    // returns those bytes (for the trace).
    virtual QByteArray discardInput() = 0;
    // A query was written: its answer is wanted within timeoutMs.
    virtual void expectAnswer(int /*timeoutMs*/) {}

    // How the line gets back in step after an answer did not come in time,
    // so that a late answer is never taken for the next query's.
    enum class Recovery {
        Reconnect,   // a network instrument: a new connection (the late answer goes with the old)
        DeviceClear, // a USB instrument: the read aborted and the device cleared, at once
        SyncQuery,   // a serial line: a query whose answer is known, lines dropped until it comes
    };
    virtual Recovery recovery() const { return Recovery::SyncQuery; }
    // DeviceClear: done right after the time-out, before anything else is sent.
    virtual void clearAfterTimeout() {}
    // From any thread: a read that the system makes wait returns at once
    // (the line is being closed).
    virtual void interrupt() {}

    const InstrumentConnection &connection() const { return m_connection; }
    void setWhose(const QString &whose) { m_whose = whose; }

signals:
    void opened(bool ok, const QString &error);
    void received(const QByteArray &bytes);
    // The instrument went away (cable pulled, socket closed, power off).
    void gone(const QString &error);

protected:
    InstrumentConnection m_connection;
    QString m_whose = QStringLiteral("прибора");
};

class SerialTransport : public ScpiTransport {
    Q_OBJECT
public:
    using ScpiTransport::ScpiTransport;
    ~SerialTransport() override;
    void open(int timeoutMs) override;
    bool write(const QByteArray &line) override;
    QByteArray discardInput() override;

private:
    void failed();
    QByteArray takeIn();  // what the port has, 7-bit lines stripped of their parity bit
    QSerialPort *m_port = nullptr;
    bool m_discarding = false;
};

class TcpTransport : public ScpiTransport {
    Q_OBJECT
public:
    using ScpiTransport::ScpiTransport;
    ~TcpTransport() override;
    void open(int timeoutMs) override;
    bool write(const QByteArray &line) override;
    QByteArray discardInput() override;
    Recovery recovery() const override { return Recovery::Reconnect; }

private:
    QTcpSocket *m_socket = nullptr;
    QTimer *m_connectTimer = nullptr;
    bool m_connected = false;
    bool m_discarding = false;
};

// The calls a USB instrument's device file takes through the usbtmc driver,
// behind one interface, so that a test can play the driver (its blocking
// reads, its time-outs, its clear). Each call may block for its time-out;
// the results are byte counts or a negative errno (-ETIMEDOUT, ...).
class UsbTmcDevice {
public:
    virtual ~UsbTmcDevice() = default;
    virtual int setTimeout(int ms) = 0;                        // 0 or -errno
    virtual qint64 write(const QByteArray &message) = 0;       // bytes or -errno
    virtual qint64 read(QByteArray &message, int maxBytes) = 0; // bytes (one message) or -errno
    virtual int abortBulkIn() = 0;                             // 0 or -errno
    virtual int clear() = 0;                                   // device clear: 0 or -errno
    // From any thread: a read under way returns at once.
    virtual void cancel() {}
};
// Opens a usbtmc device file; nullptr with the reason in error, or with
// error empty when the file is no usbtmc device (then it is read as a plain
// file that polls: a terminal, a pipe).
using UsbTmcOpener = std::function<std::unique_ptr<UsbTmcDevice>(const QString &path, QString *error)>;
// Tests: replaces the driver (an empty opener restores the real one).
void setUsbTmcOpener(UsbTmcOpener opener);

// A USB instrument: one write per command; a read asks the instrument for
// its answer and waits for it with the driver's time-out, set for each read
// and checked. The writes and reads run in order on a thread of their own;
// closing never waits for a read under way.
class UsbTmcTransport : public ScpiTransport {
    Q_OBJECT
public:
    UsbTmcTransport(const InstrumentConnection &connection, std::unique_ptr<UsbTmcDevice> device);
    ~UsbTmcTransport() override;
    void open(int timeoutMs) override;
    bool write(const QByteArray &line) override;
    QByteArray discardInput() override { return {}; }
    void expectAnswer(int timeoutMs) override;
    Recovery recovery() const override { return Recovery::DeviceClear; }
    void clearAfterTimeout() override;
    void interrupt() override;

    struct Worker;  // the thread and its jobs

private:
    void lose(const QString &why);
    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<UsbTmcDevice> m_device;
    bool m_gone = false;
};

// A device file that polls (a terminal, a pipe): read as its bytes come.
class DeviceFileTransport : public ScpiTransport {
    Q_OBJECT
public:
    using ScpiTransport::ScpiTransport;
    ~DeviceFileTransport() override;
    void open(int timeoutMs) override;
    bool write(const QByteArray &line) override;
    QByteArray discardInput() override;

    // Opens a usbtmc device for connection, or the file itself; the
    // transport to use (a UsbTmcTransport for a USB instrument).
    static std::unique_ptr<ScpiTransport> create(const InstrumentConnection &connection, const QString &whose);

private:
    void readAvailable();
    void lose(const QString &why);
    int m_fd = -1;           // opened by create()
    QString m_openError;     // or why it could not be
    QSocketNotifier *m_notifier = nullptr;
};

// The system's reason for a file or device call in Russian ("нет такого
// файла"), whatever the program's locale.
QString systemErrorText(int error);

} // namespace instruments
