#include "instruments/ScpiTransport.h"

#include <QSerialPort>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include "instruments/ScpiText.h"

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>
#endif

namespace instruments {

std::unique_ptr<ScpiTransport> ScpiTransport::create(const InstrumentConnection &connection)
{
    switch (connection.kind) {
    case InstrumentConnection::Kind::Serial: return std::make_unique<SerialTransport>(connection);
    case InstrumentConnection::Kind::Tcp: return std::make_unique<TcpTransport>(connection);
    case InstrumentConnection::Kind::UsbTmc: return std::make_unique<DeviceFileTransport>(connection);
    }
    return nullptr;
}

// --- serial ----------------------------------------------------------------

SerialTransport::~SerialTransport() = default;

void SerialTransport::open(int)
{
    const InstrumentConnection &c = m_connection;
    m_port = new QSerialPort(c.portName, this);
    m_port->setBaudRate(c.baud);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(c.parity == InstrumentConnection::Parity::None   ? QSerialPort::NoParity
                      : c.parity == InstrumentConnection::Parity::Even ? QSerialPort::EvenParity
                                                                       : QSerialPort::OddParity);
    m_port->setStopBits(c.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QString why = m_port->errorString();
        delete m_port;
        m_port = nullptr;
        emit opened(false, QStringLiteral("Не удалось открыть порт прибора %1: %2").arg(c.portName, why));
        return;
    }
    m_port->clear();  // Qt 6.4 keeps stale bytes over an open
    // Errors setting the modem lines are harmless on a pseudo-terminal: only
    // a failure after the open counts as the port going away.
    m_port->clearError();
    connect(m_port, &QSerialPort::readyRead, this, [this] { emit received(m_port->readAll()); });
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError && e != QSerialPort::TimeoutError)
            failed();
    });
    emit opened(true, {});
}

void SerialTransport::failed()
{
    if (!m_port)
        return;
    // Closed at once: Qt would report the same error again and again.
    QSerialPort *port = m_port;
    m_port = nullptr;
    port->disconnect(this);
    port->close();
    port->deleteLater();
    emit gone(goneText(m_connection.where()));
}

bool SerialTransport::write(const QByteArray &line)
{
    if (!m_port)
        return false;
    return m_port->write(line) == line.size();
}

void SerialTransport::discardInput()
{
    if (m_port)
        m_port->readAll();
}

// --- network ---------------------------------------------------------------

TcpTransport::~TcpTransport() = default;

void TcpTransport::open(int timeoutMs)
{
    m_socket = new QTcpSocket(this);
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    const QString where = m_connection.where();
    connect(m_connectTimer, &QTimer::timeout, this, [this, where, timeoutMs] {
        m_socket->abort();
        emit opened(false, timeoutText(where, timeoutMs));
    });
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_connectTimer->stop();
        m_connected = true;
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit opened(true, {});
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { emit received(m_socket->readAll()); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this, where](QAbstractSocket::SocketError) {
        if (!m_connected) {
            if (!m_connectTimer->isActive())
                return;  // given up already
            m_connectTimer->stop();
            emit opened(false, QStringLiteral("Не удалось подключиться к прибору %1: %2").arg(where, m_socket->errorString()));
            return;
        }
        m_connected = false;
        m_socket->disconnect(this);
        m_socket->abort();
        emit gone(goneText(where));
    });
    m_connectTimer->start(timeoutMs);
    m_socket->connectToHost(m_connection.host, quint16(m_connection.tcpPort));
}

bool TcpTransport::write(const QByteArray &line)
{
    if (!m_connected)
        return false;
    return m_socket->write(line) == line.size();
}

void TcpTransport::discardInput()
{
    if (m_connected)
        m_socket->readAll();
}

// --- device file -----------------------------------------------------------

DeviceFileTransport::~DeviceFileTransport()
{
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

void DeviceFileTransport::open(int)
{
#ifdef Q_OS_UNIX
    const QByteArray path = m_connection.devicePath.toLocal8Bit();
    m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        emit opened(false, QStringLiteral("Не удалось открыть файл прибора %1: %2")
                               .arg(m_connection.devicePath, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
#ifdef Q_OS_LINUX
    unsigned int timeout = 1000;
    m_usbTmc = ::ioctl(m_fd, USBTMC_IOCTL_GET_TIMEOUT, &timeout) == 0;
#endif
    if (m_usbTmc) {
        // The driver's reads wait for the instrument themselves.
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        if (::isatty(m_fd)) {
            // A terminal carries the lines as they are: no echo, no editing.
            termios t{};
            if (::tcgetattr(m_fd, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(m_fd, TCSANOW, &t);
            }
        }
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &DeviceFileTransport::readAvailable);
    }
    emit opened(true, {});
#else
    emit opened(false, QStringLiteral("Файл устройства прибора открывается только в Linux: %1").arg(m_connection.devicePath));
#endif
}

void DeviceFileTransport::lose(const QString &)
{
#ifdef Q_OS_UNIX
    if (m_fd < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    emit gone(goneText(m_connection.where()));
#endif
}

bool DeviceFileTransport::write(const QByteArray &line)
{
#ifdef Q_OS_UNIX
    if (m_fd < 0)
        return false;
    // One write per message: the usbtmc driver makes one transfer of it.
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (w > 0) {
            done += w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0)
                continue;
        }
        lose(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
#else
    Q_UNUSED(line);
    return false;
#endif
}

void DeviceFileTransport::readAvailable()
{
#ifdef Q_OS_UNIX
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            emit received(QByteArray(buf, n));
            if (m_fd < 0)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // End of file or an I/O error: the other end is gone.
        lose(n == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
#endif
}

void DeviceFileTransport::discardInput()
{
#ifdef Q_OS_UNIX
    if (m_fd < 0 || m_usbTmc)
        return;
    char buf[4096];
    while (::read(m_fd, buf, sizeof buf) > 0) {
    }
#endif
}

void DeviceFileTransport::expectAnswer(int timeoutMs)
{
#if defined(Q_OS_LINUX)
    if (!m_usbTmc || m_fd < 0)
        return;
    unsigned int t = unsigned(std::max(timeoutMs, 1));
    ::ioctl(m_fd, USBTMC_IOCTL_SET_TIMEOUT, &t);
    // One read is one answer message; a long one comes in pieces.
    char buf[4096];
    for (qsizetype total = 0; total <= MaxAnswerBytes;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ETIMEDOUT)
            return;  // the session's own time-out reports it
        if (n <= 0) {
            lose(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        total += n;
        emit received(QByteArray(buf, n));
        if (std::memchr(buf, '\n', size_t(n)) || std::memchr(buf, '\r', size_t(n)) || m_fd < 0)
            return;
    }
#else
    Q_UNUSED(timeoutMs);
#endif
}

} // namespace instruments
