#pragma once
// The three carriers of SCPI lines: a serial port, the raw LAN socket and a
// USB instrument's device file. They live on a session's own thread and
// report by signals; none of them ever runs on the window thread.

#include <QByteArray>
#include <QObject>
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
    // Makes the transport for connection.kind.
    static std::unique_ptr<ScpiTransport> create(const InstrumentConnection &connection);

    // Starts opening; opened() tells how it went (within timeoutMs for a
    // network connection).
    virtual void open(int timeoutMs) = 0;
    // One whole command line in one write. False when the transport is gone.
    virtual bool write(const QByteArray &line) = 0;
    // Throws away what arrived unasked (a late answer to a query given up).
    virtual void discardInput() = 0;
    // A query was written: its answer is wanted within timeoutMs.
    virtual void expectAnswer(int /*timeoutMs*/) {}

    const InstrumentConnection &connection() const { return m_connection; }

signals:
    void opened(bool ok, const QString &error);
    void received(const QByteArray &bytes);
    // The instrument went away (cable pulled, socket closed, power off).
    void gone(const QString &error);

protected:
    InstrumentConnection m_connection;
};

class SerialTransport : public ScpiTransport {
    Q_OBJECT
public:
    using ScpiTransport::ScpiTransport;
    ~SerialTransport() override;
    void open(int timeoutMs) override;
    bool write(const QByteArray &line) override;
    void discardInput() override;

private:
    void failed();
    QSerialPort *m_port = nullptr;
};

class TcpTransport : public ScpiTransport {
    Q_OBJECT
public:
    using ScpiTransport::ScpiTransport;
    ~TcpTransport() override;
    void open(int timeoutMs) override;
    bool write(const QByteArray &line) override;
    void discardInput() override;

private:
    QTcpSocket *m_socket = nullptr;
    QTimer *m_connectTimer = nullptr;
    bool m_connected = false;
};

// A device file (/dev/usbtmcN): one write per command. The usbtmc driver
// starts a transfer from the instrument only when read, so the answer is read
// on this thread with the driver's own time-out. Any other file that polls
// (a terminal, a pipe) is read as its bytes come.
class DeviceFileTransport : public ScpiTransport {
    Q_OBJECT
public:
    using ScpiTransport::ScpiTransport;
    ~DeviceFileTransport() override;
    void open(int timeoutMs) override;
    bool write(const QByteArray &line) override;
    void discardInput() override;
    void expectAnswer(int timeoutMs) override;

private:
    void readAvailable();
    void lose(const QString &why);
    int m_fd = -1;
    bool m_usbTmc = false;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace instruments
