/*
 * Builds one transport per connection kind and carries SCPI lines over it: a Qt serial port, a Qt
 * TCP socket, a usbtmc device driven from a worker thread, or a device file that polls. create
 * picks the class and open reports through opened(). write sends one line, and received() hands
 * back raw bytes for the caller to frame; gone() tells that the carrier failed after opening. On
 * the USB path, writes and reads are queued as jobs on a detached thread that posts results back
 * to the transport's thread while the transport exists, so no call made on that thread waits for
 * the instrument. System, port and socket error codes become Russian texts for the operator.
 */
#include "instruments/ScpiTransport.h"

#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include "instruments/ScpiText.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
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

// A USB instrument goes through DeviceFileTransport::create, which returns either a
// UsbTmcTransport or a plain device-file transport. A kind that matches no case leaves t null, and
// null is returned.
std::unique_ptr<ScpiTransport> ScpiTransport::create(const InstrumentConnection &connection, const QString &whose)
{
    std::unique_ptr<ScpiTransport> t;
    switch (connection.kind) {
    case InstrumentConnection::Kind::Serial: t = std::make_unique<SerialTransport>(connection); break;
    case InstrumentConnection::Kind::Tcp: t = std::make_unique<TcpTransport>(connection); break;
    case InstrumentConnection::Kind::UsbTmc: t = DeviceFileTransport::create(connection, whose); break;
    }
    // whose is set after construction so that every kind's later messages name the instrument. The
    // device-file path has already used it for its own open error text.
    if (t)
        t->setWhose(whose);
    return t;
}

// Takes a positive errno value. 0 is read as end of file, because readAvailable passes 0 when read
// returns 0. Any code not listed shows its number.
QString systemErrorText(int error)
{
    switch (error) {
    case ENOENT: return QStringLiteral("нет такого файла");
    case EACCES:
    case EPERM: return QStringLiteral("нет прав на файл (пользователь должен быть в группе, которой он доступен)");
    case EBUSY: return QStringLiteral("устройство занято");
    case ENODEV:
    case ENXIO: return QStringLiteral("устройство отключено");
    case EIO: return QStringLiteral("ошибка ввода-вывода");
    case ETIMEDOUT: return QStringLiteral("время ожидания вышло");
    case EINVAL: return QStringLiteral("устройство не принимает эту операцию");
    case ECANCELED: return QStringLiteral("операция прервана");
    case EPIPE: return QStringLiteral("канал закрыт");
    case 0: return QStringLiteral("конец файла: другая сторона закрыла его");
    default: return QStringLiteral("системная ошибка %1").arg(error);
    }
}

namespace {

// UnknownError and any value not listed fall through to the generic text below the switch.
QString serialErrorText(QSerialPort::SerialPortError e)
{
    switch (e) {
    case QSerialPort::NoError: return QStringLiteral("нет ошибки");
    case QSerialPort::DeviceNotFoundError: return QStringLiteral("нет такого порта");
    case QSerialPort::PermissionError:
        return QStringLiteral("порт занят другой программой или нет прав на него (пользователь должен быть в группе "
                              "dialout)");
    case QSerialPort::OpenError: return QStringLiteral("порт уже открыт");
    case QSerialPort::NotOpenError: return QStringLiteral("порт не открыт");
    case QSerialPort::WriteError: return QStringLiteral("ошибка записи в порт");
    case QSerialPort::ReadError: return QStringLiteral("ошибка чтения из порта");
    case QSerialPort::ResourceError: return QStringLiteral("порт пропал (адаптер отключён?)");
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("порт не принимает эти настройки (скорость, кадр, управление потоком)");
    case QSerialPort::TimeoutError: return QStringLiteral("время ожидания вышло");
    case QSerialPort::UnknownError: break;
    }
    return QStringLiteral("неизвестная ошибка порта");
}

// Errors not listed show the enum's numeric value in the generic text.
QString socketErrorText(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("соединение отклонено (прибор выключен, не тот порт или он уже занят другим клиентом)");
    case QAbstractSocket::RemoteHostClosedError: return QStringLiteral("прибор закрыл соединение");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("узел не найден");
    case QAbstractSocket::SocketAccessError: return QStringLiteral("нет прав на сетевое соединение");
    case QAbstractSocket::SocketResourceError: return QStringLiteral("не хватает системных ресурсов");
    case QAbstractSocket::SocketTimeoutError: return QStringLiteral("время ожидания вышло");
    case QAbstractSocket::NetworkError: return QStringLiteral("сеть недоступна");
    case QAbstractSocket::AddressInUseError: return QStringLiteral("адрес занят");
    case QAbstractSocket::UnsupportedSocketOperationError:
        return QStringLiteral("система не поддерживает такое соединение");
    default: break;
    }
    return QStringLiteral("ошибка сети (%1)").arg(int(e));
}

// "прибора" -> "прибору", "мультиметра" -> "мультиметру": "подключиться к …".
QString dative(const QString &whose)
{
    // Only a final "а" is replaced. A word ending in anything else comes back unchanged.
    return whose.endsWith(u'а') ? whose.chopped(1) + u'у' : whose;
}

// A line of 7 data bits carries the parity a port computes in its eighth
// bit: written here too, so that a line without a UART (a pseudo-terminal,
// the simulator) sees what the wire carries; a real port of 7 data bits
// sends only the seven. Read back, the eighth bit is dropped.
QByteArray withParityBit(const QByteArray &line, InstrumentConnection::Parity parity)
{
    QByteArray out = line;
    for (char &c : out) {
        // The incoming eighth bit is masked off first, so only the seven data bits are counted.
        const auto u = static_cast<unsigned char>(c) & 0x7F;
        int ones = 0;
        for (int b = 0; b < 7; ++b)
            ones += (u >> b) & 1;
        // Worked example: 'A' is 0x41, which has two ones. Even parity leaves the bit clear,
        // giving 0x41, while Odd sets it, giving 0xC1. With Parity::None the bit stays false, so
        // the byte only loses its eighth bit.
        bool bit = false;
        if (parity == InstrumentConnection::Parity::Even)
            bit = ones % 2 == 1;
        else if (parity == InstrumentConnection::Parity::Odd)
            bit = ones % 2 == 0;
        c = char(u | (bit ? 0x80 : 0));
    }
    return out;
}

// Clears the high bit of every byte, which drops the parity bit a 7-bit line carries there.
QByteArray sevenBits(QByteArray bytes)
{
    for (char &c : bytes)
        c = char(static_cast<unsigned char>(c) & 0x7F);
    return bytes;
}

} // namespace

// --- serial ----------------------------------------------------------------

SerialTransport::~SerialTransport() = default;

// The timeout is unused: a serial port opens synchronously, and opened() is emitted before this
// returns.
void SerialTransport::open(int)
{
    const InstrumentConnection &c = m_connection;
    m_port = new QSerialPort(c.portName, this);
    m_port->setBaudRate(c.baud);
    m_port->setDataBits(c.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8);
    m_port->setParity(c.parity == InstrumentConnection::Parity::None   ? QSerialPort::NoParity
                      : c.parity == InstrumentConnection::Parity::Even ? QSerialPort::EvenParity
                                                                       : QSerialPort::OddParity);
    m_port->setStopBits(c.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    m_port->setFlowControl(c.flow == InstrumentConnection::Flow::RtsCts    ? QSerialPort::HardwareControl
                           : c.flow == InstrumentConnection::Flow::XonXoff ? QSerialPort::SoftwareControl
                                                                           : QSerialPort::NoFlowControl);
    // The error is read before the port is deleted. m_port is reset so that takeIn, write,
    // discardInput and failed all treat the transport as closed.
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QString why = serialErrorText(m_port->error());
        delete m_port;
        m_port = nullptr;
        emit opened(false, QStringLiteral("Не удалось открыть порт %1 %2: %3").arg(m_whose, c.portName, why));
        return;
    }
    m_port->clear();  // Qt 6.4 keeps stale bytes over an open
    // DTR as the instrument's handshake wants it (a pseudo-terminal has no
    // modem lines: its refusal is harmless).
    m_port->setDataTerminalReady(c.dtr);
    // Errors setting the modem lines are harmless on a pseudo-terminal: only
    // a failure after the open counts as the port going away.
    m_port->clearError();
    // m_discarding keeps bytes that discardInput is reading out from also being emitted as
    // received. waitForReadyRead can deliver readyRead while discardInput is still running.
    connect(m_port, &QSerialPort::readyRead, this, [this] {
        if (m_discarding)
            return;
        const QByteArray bytes = takeIn();
        if (!bytes.isEmpty())
            emit received(bytes);
    });
    // TimeoutError is ignored because waitForReadyRead(0) in discardInput reports it when nothing
    // is waiting. Any other error ends the port.
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError && e != QSerialPort::TimeoutError)
            failed();
    });
    emit opened(true, {});
}

QByteArray SerialTransport::takeIn()
{
    if (!m_port)
        return {};
    const QByteArray bytes = m_port->readAll();
    return m_connection.dataBits == 7 ? sevenBits(bytes) : bytes;
}

// failed is called from the port's own errorOccurred handler, so the port is released with
// deleteLater rather than deleted while it is emitting. Nulling m_port first makes any later call
// return at the check above, so gone() is emitted at most once per port.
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

// Gives true only when Qt accepted the whole line into its write buffer. On a 7-bit line the
// parity bit is added here before sending.
bool SerialTransport::write(const QByteArray &line)
{
    if (!m_port)
        return false;
    const QByteArray bytes = m_connection.dataBits == 7 ? withParityBit(line, m_connection.parity) : line;
    return m_port->write(bytes) == bytes.size();
}

QByteArray SerialTransport::discardInput()
{
    if (!m_port)
        return {};
    // What Qt took in, then what still waits in the system's queue (an
    // adapter's bytes the event loop has not fetched yet): read out, so that
    // the trace shows them, and the queue flushed after.
    m_discarding = true;
    QByteArray dropped = takeIn();
    // m_port is checked on each pass, because waitForReadyRead can emit errorOccurred, and
    // failed() then nulls m_port.
    while (m_port && m_port->waitForReadyRead(0))
        dropped += takeIn();
    if (m_port) {
        dropped += takeIn();
        m_port->clear(QSerialPort::Input);
        m_port->clearError();
    }
    m_discarding = false;
    return dropped;
}

// --- network ---------------------------------------------------------------

TcpTransport::~TcpTransport() = default;

// m_connected turns true only in the connected handler. Until then write returns false and
// discardInput returns nothing.
void TcpTransport::open(int timeoutMs)
{
    m_socket = new QTcpSocket(this);
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    const QString where = m_connection.where();
    // The timer aborts the socket when connecting takes too long. An error arriving after that
    // finds the timer inactive and is dropped below, so opened() is emitted only once.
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
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        if (!m_discarding)
            emit received(m_socket->readAll());
    });
    // Before the connection is up, an error means the open failed. After it, the error ends the
    // connection with gone().
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this, where](QAbstractSocket::SocketError e) {
        // A look at the system's queue that found nothing (discardInput) is no fault.
        if (e == QAbstractSocket::SocketTimeoutError && m_connected)
            return;
        if (!m_connected) {
            if (!m_connectTimer->isActive())
                return;  // given up already
            m_connectTimer->stop();
            emit opened(false,
                        QStringLiteral("Не удалось подключиться к %1 %2: %3").arg(dative(m_whose), where, socketErrorText(e)));
            return;
        }
        // Signals are disconnected before abort, so that nothing from this socket reaches the
        // transport again.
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

// m_connected is checked on each pass, because waitForReadyRead can emit an error whose handler
// clears it.
QByteArray TcpTransport::discardInput()
{
    if (!m_connected)
        return {};
    m_discarding = true;
    QByteArray dropped = m_socket->readAll();
    while (m_connected && m_socket->waitForReadyRead(0))
        dropped += m_socket->readAll();
    m_discarding = false;
    return dropped;
}

// --- USB instrument ----------------------------------------------------------

namespace {

// A function-local static, empty until setUsbTmcOpener installs an opener. While it is empty,
// DeviceFileTransport::create falls back to probing the kernel driver.
UsbTmcOpener &usbTmcOpener()
{
    static UsbTmcOpener opener;
    return opener;
}

#ifdef Q_OS_LINUX
// The kernel's usbtmc driver.
class KernelUsbTmc : public UsbTmcDevice {
public:
    explicit KernelUsbTmc(int fd) : m_fd(fd) {}
    ~KernelUsbTmc() override { ::close(m_fd); }
    int setTimeout(int ms) override
    {
        // Example: 50 ms is raised to 100. If the value read back differs from the value set, the
        // call gives -EINVAL, even though the set itself succeeded.
        unsigned int t = unsigned(std::max(ms, 100));  // the driver's least
        if (::ioctl(m_fd, USBTMC_IOCTL_SET_TIMEOUT, &t) != 0)
            return -errno;
        unsigned int back = 0;
        if (::ioctl(m_fd, USBTMC_IOCTL_GET_TIMEOUT, &back) != 0)
            return -errno;
        return back == t ? 0 : -EINVAL;
    }
    qint64 write(const QByteArray &message) override
    {
        // EINTR is retried. Other failures give -errno, and a short write gives its count, which
        // the caller compares with the message size.
        for (;;) {
            const ssize_t w = ::write(m_fd, message.constData(), size_t(message.size()));
            if (w < 0 && errno == EINTR)
                continue;
            return w < 0 ? -errno : qint64(w);
        }
    }
    qint64 read(QByteArray &message, int maxBytes) override
    {
        // The buffer is sized to maxBytes for the read, then shrunk to the bytes actually read.
        message.resize(maxBytes);
        for (;;) {
            const ssize_t n = ::read(m_fd, message.data(), size_t(maxBytes));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -errno;
            message.resize(n);
            return n;
        }
    }
    int abortBulkIn() override { return ::ioctl(m_fd, USBTMC_IOCTL_ABORT_BULK_IN) == 0 ? 0 : -errno; }
    int clear() override { return ::ioctl(m_fd, USBTMC_IOCTL_CLEAR) == 0 ? 0 : -errno; }
    // When the headers lack the cancel ioctl, this does nothing, and a blocked read runs until its
    // timeout.
    void cancel() override
    {
#ifdef USBTMC_IOCTL_CANCEL_IO
        ::ioctl(m_fd, USBTMC_IOCTL_CANCEL_IO);
#endif
    }

private:
    int m_fd;
};
#endif

} // namespace

void setUsbTmcOpener(UsbTmcOpener opener)
{
    usbTmcOpener() = std::move(opener);
}

// The transport's thread: jobs in order, each with the device to itself.
// The transport may go while a job blocks; the thread then finishes the
// job, drops the device and ends alone.
struct UsbTmcTransport::Worker {
    std::shared_ptr<UsbTmcDevice> device;  // the thread's; the transport keeps one to cancel a read
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(UsbTmcDevice &)>> jobs;
    bool closing = false;
    // post and the destructor both touch target under mutex. The posted lambdas check target again
    // when they run on the transport's thread.
    UsbTmcTransport *target = nullptr;  // under mutex; null once the transport is gone

    // Runs f on the transport's own thread, if it is still there.
    template <class F>
    void post(F f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (target)
            QMetaObject::invokeMethod(target, std::move(f), Qt::QueuedConnection);
    }
    void add(std::function<void(UsbTmcDevice &)> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }
    // The Worker is taken by shared_ptr, so it outlives the transport. Each job runs outside the
    // lock, so add and the destructor never wait for a blocking read. Once closing is set, the
    // loop stops even if jobs remain.
    static void run(std::shared_ptr<Worker> w)
    {
        for (;;) {
            std::function<void(UsbTmcDevice &)> job;
            {
                std::unique_lock<std::mutex> lock(w->mutex);
                w->wake.wait(lock, [&] { return w->closing || !w->jobs.empty(); });
                if (w->closing)
                    break;
                job = std::move(w->jobs.front());
                w->jobs.pop_front();
            }
            job(*w->device);
        }
        w->device.reset();  // the file closes with the last holder
    }
};

// The device is shared between the transport and the thread: the transport needs it to cancel a
// read, and the thread to run jobs. The thread is detached and never joined.
UsbTmcTransport::UsbTmcTransport(const InstrumentConnection &connection, std::unique_ptr<UsbTmcDevice> device)
    : ScpiTransport(connection), m_worker(std::make_shared<Worker>())
{
    m_device = std::shared_ptr<UsbTmcDevice>(std::move(device));
    m_worker->device = m_device;
    m_worker->target = this;
    std::thread(&Worker::run, m_worker).detach();
}

// target is cleared and the queue emptied under the lock before the wake, so no later job starts
// and no result reaches this object. cancel then cuts short a read that is blocked. The device
// stays valid until the thread drops its reference.
UsbTmcTransport::~UsbTmcTransport()
{
    {
        std::lock_guard<std::mutex> lock(m_worker->mutex);
        m_worker->target = nullptr;
        m_worker->closing = true;
        m_worker->jobs.clear();
    }
    m_worker->wake.notify_one();
    // A read under way returns (where the driver can be told so); the
    // thread ends after it either way, and nobody waits for it.
    m_device->cancel();
}

void UsbTmcTransport::interrupt()
{
    m_device->cancel();
}

// The device was already opened in DeviceFileTransport::create, so opening only reports success.
void UsbTmcTransport::open(int)
{
    emit opened(true, {});
}

// m_gone makes gone() fire once. It also turns write, expectAnswer and clearAfterTimeout into
// no-ops from then on.
void UsbTmcTransport::lose(const QString &)
{
    if (m_gone)
        return;
    m_gone = true;
    emit gone(goneText(m_connection.where()));
}

// Returns true as soon as the job is queued. A failed write shows up later as gone() through lose.
bool UsbTmcTransport::write(const QByteArray &line)
{
    if (m_gone)
        return false;
    Worker *w = m_worker.get();
    m_worker->add([w, line](UsbTmcDevice &d) {
        // One write per message: the driver makes one transfer of it.
        const qint64 n = d.write(line);
        // A short write and a negative errno both count as losing the device.
        if (n != line.size())
            w->post([w] { if (w->target) w->target->lose(QString()); });
    });
    return true;
}

void UsbTmcTransport::expectAnswer(int timeoutMs)
{
    if (m_gone)
        return;
    Worker *w = m_worker.get();
    const QString where = m_connection.where();
    m_worker->add([w, timeoutMs, where](UsbTmcDevice &d) {
        // The driver waits this long, and no longer: set and read back.
        if (const int e = d.setTimeout(timeoutMs); e != 0) {
            w->post([w, e, where] {
                if (w->target)
                    emit w->target->gone(
                        QStringLiteral("Не удалось задать время ожидания прибору %1: %2").arg(where, systemErrorText(-e)));
            });
            return;
        }
        // One read is one answer message; a long one comes in pieces.
        for (qsizetype total = 0; total <= MaxAnswerBytes;) {
            QByteArray piece;
            const qint64 n = d.read(piece, 4096);
            // A timeout or a cancel posts nothing, so the transport stays usable.
            if (n == -ETIMEDOUT || n == -ECANCELED)
                return;  // the session's own time-out reports it
            // End of file (0) or any other error means the device is gone.
            if (n <= 0) {
                w->post([w] { if (w->target) w->target->lose(QString()); });
                return;
            }
            total += n;
            // Each piece is posted as it arrives, so one answer may reach received() in several
            // parts.
            w->post([w, piece] { if (w->target) emit w->target->received(piece); });
            if (piece.contains('\n') || piece.contains('\r'))
                return;
        }
    });
}

void UsbTmcTransport::clearAfterTimeout()
{
    if (m_gone)
        return;
    // The read given up is aborted and the instrument's buffers cleared, so
    // that the driver's next message tag matches and no late answer is left.
    m_worker->add([](UsbTmcDevice &d) {
        d.abortBulkIn();
        d.clear();
    });
}

// --- device file -----------------------------------------------------------

std::unique_ptr<ScpiTransport> DeviceFileTransport::create(const InstrumentConnection &connection, const QString &whose)
{
    // The order is an installed opener first, then the file itself. If the opener fails and leaves
    // an error, a file transport carrying that error is returned, and its open() reports it.
    const QString path = connection.devicePath;
    QString error;
    if (const UsbTmcOpener &opener = usbTmcOpener()) {
        if (auto device = opener(path, &error))
            return std::make_unique<UsbTmcTransport>(connection, std::move(device));
    }
    auto file = std::make_unique<DeviceFileTransport>(connection);
    if (!error.isEmpty()) {
        file->m_openError = error;
        return file;
    }
#ifdef Q_OS_UNIX
    const QByteArray local = path.toLocal8Bit();
    // O_NONBLOCK lets readAvailable and discardInput drain the file until EAGAIN without ever
    // blocking.
    const int fd = ::open(local.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file->m_openError = QStringLiteral("Не удалось открыть файл устройства %1 %2: %3")
                                .arg(whose, path, systemErrorText(errno));
        return file;
    }
#ifdef Q_OS_LINUX
    unsigned int timeout = 1000;
    // Only without an opener: a successful GET_TIMEOUT ioctl marks the file as a usbtmc device. It
    // is then switched to blocking mode, because its reads run on the worker thread. The timeout
    // value read is not used further.
    if (!usbTmcOpener() && ::ioctl(fd, USBTMC_IOCTL_GET_TIMEOUT, &timeout) == 0) {
        // The driver's reads wait for the instrument themselves.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return std::make_unique<UsbTmcTransport>(connection, std::make_unique<KernelUsbTmc>(fd));
    }
#endif
    // Any other file is kept as a polled file, and its descriptor is closed by the destructor.
    file->m_fd = fd;
#else
    file->m_openError = usbTmcUnavailableText();
#endif
    return file;
}

DeviceFileTransport::~DeviceFileTransport()
{
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

void DeviceFileTransport::open(int)
{
    if (m_fd < 0) {
        // m_fd below zero means create could not open the file. The stored reason is shown, or the
        // generic not-open text if there is none.
        emit opened(false, m_openError.isEmpty() ? notOpenText() : m_openError);
        return;
    }
#ifdef Q_OS_UNIX
    // If tcgetattr fails, the terminal keeps its current settings.
    if (::isatty(m_fd)) {
        // A terminal carries the lines as they are: no echo, no editing.
        termios t{};
        if (::tcgetattr(m_fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    // The notifier calls readAvailable from the event loop whenever the descriptor becomes
    // readable.
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceFileTransport::readAvailable);
    emit opened(true, {});
#endif
}

// The reason passed in is not used. Setting m_fd to -1 makes later calls return at once, so gone()
// is emitted once per file.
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
    // Loops over partial writes. On EAGAIN it waits up to one second for room; if the wait finds
    // none, or any other error occurs, the file is lost and false is returned.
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
        lose(systemErrorText(errno));
        return false;
    }
    return true;
#else
    Q_UNUSED(line);
    return false;
#endif
}

// Drains the file until EAGAIN. EINTR is retried, and end of file or an error loses the file.
void DeviceFileTransport::readAvailable()
{
#ifdef Q_OS_UNIX
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            emit received(QByteArray(buf, n));
            // A slot connected to received may already have lost the file, for example through a
            // failing write, so the loop stops once m_fd is closed.
            if (m_fd < 0)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // End of file or an I/O error: the other end is gone.
        lose(systemErrorText(n == 0 ? 0 : errno));
        return;
    }
#endif
}

// The loop ends on EAGAIN, end of file or an error alike, without losing the file; a later
// readAvailable reports end of file or an error when it meets them.
QByteArray DeviceFileTransport::discardInput()
{
    QByteArray dropped;
#ifdef Q_OS_UNIX
    if (m_fd < 0)
        return dropped;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            dropped.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
#endif
    return dropped;
}

} // namespace instruments
