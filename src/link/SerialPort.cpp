#include "link/SerialPort.h"

#include "link/ExchangeTrace.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSerialPort>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

TCommConfig CommConfig;
bool CommInit = false;
QSerialPort *CommHandle = nullptr;

namespace {

// Bits of the classic device-control block flags that have a Qt counterpart.
constexpr std::uint32_t fOutxCtsFlow = 0x0004;
constexpr std::uint32_t fDtrControlMask = 0x0030;
constexpr std::uint32_t fDtrControlEnable = 0x0010;
constexpr std::uint32_t fOutX = 0x0100;
constexpr std::uint32_t fInX = 0x0200;
constexpr std::uint32_t fRtsControlMask = 0x3000;
constexpr std::uint32_t fRtsControlEnable = 0x1000;

// Passes of reading what waits for the host in a purge. A driver's queue
// holds a few kilobytes and each pass takes up to CommQueueSize of it; a
// device still talking when the passes are used up has the rest flushed unseen.
constexpr int PurgePasses = 16;

QString g_openName;   // the name the open port was opened by
QString g_lostName;   // see LostPortName()

PortOpenObserver &portOpenObserver()
{
    static PortOpenObserver observer;
    return observer;
}

#ifndef Q_OS_WIN
bool IsPortGone(QSerialPort::SerialPortError error)
{
    return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
}

// Closes and frees the handle. Inside the port's own event handler the
// object must outlive the call, hence the deferred delete there.
void ReleasePort(bool deferDelete = false)
{
    QSerialPort *port = CommHandle;
    CommHandle = nullptr;
    CommInit = false;
    if (!port)
        return;
    trace::portClosed(IsPortGone(port->error()) ? port->errorString() : QString());
    port->close();
    if (deferDelete)
        port->deleteLater();
    else
        delete port;
}

// The open port went away: released like a closed one, its name kept.
void PortGone(bool deferDelete = false)
{
    if (CommHandle)
        g_lostName = g_openName;
    ReleasePort(deferDelete);
}

// The open port, or nullptr. A port that reported a failure since the last
// transfer (device unplugged, other end gone) is released here.
QSerialPort *ActivePort()
{
    if (!CommInit || !CommHandle)
        return nullptr;
    if (IsPortGone(CommHandle->error())) {
        PortGone();
        return nullptr;
    }
    return CommHandle;
}

// After a wait: a time-out is the normal outcome, anything else means the
// device is gone. Returns false when the port was released.
bool SettleError(QSerialPort *port)
{
    if (IsPortGone(port->error())) {
        PortGone();
        return false;
    }
    port->clearError();
    return true;
}

int WaitMs(const QDeadlineTimer &deadline)
{
    const qint64 left = deadline.remainingTime();
    return int(std::min<qint64>(left, std::numeric_limits<int>::max()));
}

// Pseudo-terminals and some adapters have no modem lines at all; the ioctl
// then fails with ENOTTY. That, and only that, is no reason to give up.
bool HasNoModemLines(QSerialPort &port)
{
#ifdef Q_OS_UNIX
    if (port.error() != QSerialPort::UnsupportedOperationError)
        return false;
    int bits = 0;
    return ::ioctl(int(port.handle()), TIOCMGET, &bits) == -1 && errno == ENOTTY;
#else
    Q_UNUSED(port);
    return false;
#endif
}

bool SetModemLine(QSerialPort &port, bool (QSerialPort::*setLine)(bool), bool on)
{
    if ((port.*setLine)(on))
        return true;
    if (!HasNoModemLines(port))
        return false;
    port.clearError();
    return true;
}

bool ApplyLineSettings(QSerialPort &port, const TCommConfig &config)
{
    if (config.ByteSize < 5 || config.ByteSize > 8)
        return false;
    static constexpr QSerialPort::Parity parities[] = {
        QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
        QSerialPort::MarkParity, QSerialPort::SpaceParity};
    if (config.Parity > 4)
        return false;
    static constexpr QSerialPort::StopBits stopBits[] = {
        QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
    if (config.StopBits > 2)
        return false;

    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    if (config.Flags & fOutxCtsFlow)
        flow = QSerialPort::HardwareControl;
    else if (config.Flags & (fOutX | fInX))
        flow = QSerialPort::SoftwareControl;
    const bool dtr = (config.Flags & fDtrControlMask) == fDtrControlEnable;
    const bool rts = (config.Flags & fRtsControlMask) == fRtsControlEnable;

    return port.setBaudRate(qint32(config.BaudRate))
        && port.setDataBits(QSerialPort::DataBits(config.ByteSize))
        && port.setParity(parities[config.Parity])
        && port.setStopBits(stopBits[config.StopBits])
        && port.setFlowControl(flow)
        && SetModemLine(port, &QSerialPort::setDataTerminalReady, dtr)
        && SetModemLine(port, &QSerialPort::setRequestToSend, rts);
}

// Over the port's own ioctls; a serial_struct read is written back whole,
// with only its flags changed.
LowLatency RequestLowLatency(QSerialPort &port, int &error)
{
#ifdef Q_OS_LINUX
    static_assert(LowLatencyFlag == ASYNC_LOW_LATENCY);
    const int fd = int(port.handle());
    serial_struct serial{};
    const SerialFlagsAccess access{
        [fd, &serial](int &flags) {
            serial = serial_struct{};
            if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
                return errno;
            flags = serial.flags;
            return 0;
        },
        [fd, &serial](int flags) {
            serial.flags = flags;
            return ::ioctl(fd, TIOCSSERIAL, &serial) != 0 ? errno : 0;
        }};
    return SetLowLatencyFlag(access, error);
#else
    Q_UNUSED(port);
    error = 0;
    return LowLatency::NotAsked;
#endif
}

#endif

} // namespace

LowLatency SetLowLatencyFlag(const SerialFlagsAccess &flags, int &error)
{
    // Only the low-latency bit changes, which the driver lets any user who
    // may open the port set. Read back, since a driver may take the call
    // and drop the bit.
    int value = 0;
    if ((error = flags.read(value)) != 0)
        return LowLatency::Refused;
    if (!(value & LowLatencyFlag)) {
        if ((error = flags.write(value | LowLatencyFlag)) != 0)
            return LowLatency::Refused;
        value = 0;
        if ((error = flags.read(value)) != 0)
            return LowLatency::Refused;
    }
    return (value & LowLatencyFlag) ? LowLatency::Granted : LowLatency::Refused;
}

void SetLineParameters(TCommConfig &config)
{
    config = TCommConfig{};
    config.BaudRate = 38400;
    config.ByteSize = 8;
    config.Parity = 0;
    config.StopBits = 2;
    config.Flags = 0;
}

namespace {

QString &deviceFolder()
{
    static QString folder = QStringLiteral("/dev/");
    return folder;
}

} // namespace

QString SetDeviceFolder(const QString &folder)
{
    QString previous = deviceFolder();
    deviceFolder() = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return previous;
}

QString PortDevicePath(const QString &portName)
{
#ifdef Q_OS_WIN
    return portName;   // Qt maps COM names itself
#else
#ifdef Q_OS_LINUX
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]{0,8})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch com = comName.match(portName);
    if (com.hasMatch())
        return deviceFolder() + QStringLiteral("ttyS%1").arg(com.captured(1).toInt() - 1);
#endif
    if (portName.contains(QLatin1Char('/')))
        return portName;
    return deviceFolder() + portName;
#endif
}

#ifndef Q_OS_WIN
namespace {

// Opens and configures report.device for StartSystem; a failure is traced.
bool OpenLine(const QString &portName, PortOpenReport &report)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(report.device);
    if (!port->open(QIODevice::ReadWrite)) {
        trace::portOpenFailed(portName, report.device, port->errorString());
        return false;
    }
    // Qt 6.4 may hand over bytes that came before the open.
    if (!port->clear(QSerialPort::AllDirections) || !ApplyLineSettings(*port, CommConfig)) {
        trace::portOpenFailed(portName, report.device, port->errorString());
        port->close();   // frees the device and its lock file for the next try
        return false;
    }
    // Refused by many drivers, and then of no consequence.
    report.lowLatency = RequestLowLatency(*port, report.lowLatencyErrno);
    // Qt buffers at most this much; the rest waits in the driver. The
    // driver's own queues are fixed on Linux and cannot be sized from here.
    port->setReadBufferSize(CommQueueSize);

    // Between transfers Qt keeps watching the device from the event loop and,
    // once the device is gone, reports the failure again on every pass. The
    // first report closes the port, so the loop does not spin. Queued, so it
    // never runs inside a transfer, and dropped with the port when a transfer
    // has released it first.
    QSerialPort *const handle = port.get();
    QObject::connect(handle, &QSerialPort::errorOccurred, handle,
                     [handle](QSerialPort::SerialPortError error) {
                         if (IsPortGone(error) && CommHandle == handle)
                             PortGone(true);
                     },
                     Qt::QueuedConnection);

    CommHandle = port.release();
    return true;
}

} // namespace

void StopSystem()
{
    if (CommInit || CommHandle)
        ReleasePort();
    CommInit = false;
    g_lostName.clear();
}

#endif

QString LostPortName()
{
    return g_lostName;
}

PortOpenObserver SetPortOpenObserver(PortOpenObserver observer)
{
    return std::exchange(portOpenObserver(), std::move(observer));
}

#ifndef Q_OS_WIN
void CommPurge()
{
    QSerialPort *port = ActivePort();
    if (!port)
        return;
    // Thrown away, but read first rather than flushed: what Qt has taken in
    // and what still waits in the driver's queue (the window thread may have
    // come late) are both shown in the trace, byte for byte.
    QByteArray discarded = port->readAll();
    bool drained = false;
    for (int pass = 0; pass < PurgePasses; ++pass) {
        if (!port->waitForReadyRead(0)) {
            drained = true;
            break;
        }
        discarded += port->readAll();
    }
    trace::purged(discarded);
    if (!SettleError(port))
        return;
    if (!port->clear(drained ? QSerialPort::Output : QSerialPort::AllDirections))
        SettleError(port);
}

static std::int64_t WritePort(const void *data, std::int64_t n)
{
    QSerialPort *port = ActivePort();
    if (!port || n <= 0)
        return 0;
    const QDeadlineTimer deadline(TimeOut + TimeOut * n, Qt::PreciseTimer);
    const qint64 queued = port->write(static_cast<const char *>(data), n);
    if (queued < 0) {
        SettleError(port);
        return 0;
    }
    // At least one try, also when this thread comes to it after the time
    // is up (a busy machine): a line that takes bytes is given them.
    do {
        if (!port->waitForBytesWritten(WaitMs(deadline)))
            break;
    } while (port->bytesToWrite() > 0 && !deadline.hasExpired());
    const std::int64_t written = queued - port->bytesToWrite();
    if (!SettleError(port))
        return written;
    // What did not go out in time is dropped: no transfer runs on behind the caller.
    if (port->bytesToWrite() > 0) {
        port->clear(QSerialPort::Output);
        SettleError(port);
    }
    return written;
}

static std::int64_t ReadPort(void *buffer, std::int64_t n)
{
    QSerialPort *port = ActivePort();
    if (!port || n <= 0)
        return 0;
    char *const out = static_cast<char *>(buffer);
    const QDeadlineTimer total(TimeOut + TimeOut * n, Qt::PreciseTimer);
    QDeadlineTimer gap(QDeadlineTimer::Forever);   // armed by the first byte
    std::int64_t got = 0;
    for (;;) {
        const qint64 taken = port->read(out + got, n - got);
        if (taken < 0) {
            SettleError(port);
            return got;
        }
        if (taken > 0) {
            got += taken;
            gap.setRemainingTime(TimeOut, Qt::PreciseTimer);
        }
        if (got == n)
            return got;
        const QDeadlineTimer until = std::min(total, gap);
        if (until.hasExpired())
            return got;
        if (!port->waitForReadyRead(WaitMs(until)) && !SettleError(port))
            return got;
    }
}

#else

// Windows: the line is the system's COM device itself, with blocking
// transfers whose time-outs the driver keeps (COMMTIMEOUTS), which state
// CommRead's rule exactly. Qt's port reads there through communication
// events and its own reads; a driver that misses one (Wine's, on a
// pseudo-terminal) leaves the tail of a reply unread until the next one.
namespace {

HANDLE g_line = INVALID_HANDLE_VALUE;

QString SystemText(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString s = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return s;
}

void ReleasePort(const QString &lostReason = QString())
{
    CommInit = false;
    if (g_line == INVALID_HANDLE_VALUE)
        return;
    trace::portClosed(lostReason);
    CloseHandle(g_line);
    g_line = INVALID_HANDLE_VALUE;
}

// A transfer failed for another reason than its time-out: the device is
// gone. Released like a closed port, its name kept.
void PortGone(DWORD error)
{
    if (g_line != INVALID_HANDLE_VALUE)
        g_lostName = g_openName;
    ReleasePort(SystemText(error));
}

// The classic device-control block, its flags taken bit for bit.
bool ApplyLineSettings(HANDLE line, const TCommConfig &config)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(line, &dcb))
        return false;
    dcb.BaudRate = config.BaudRate;
    dcb.ByteSize = config.ByteSize;
    dcb.Parity = config.Parity;
    dcb.StopBits = config.StopBits;
    dcb.fBinary = TRUE;   // the only mode Windows has
    dcb.fParity = config.Parity != 0;
    dcb.fOutxCtsFlow = (config.Flags & fOutxCtsFlow) != 0;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = (config.Flags & fDtrControlMask) >> 4;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = (config.Flags & fOutX) != 0;
    dcb.fInX = (config.Flags & fInX) != 0;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = (config.Flags & fRtsControlMask) >> 12;
    dcb.fAbortOnError = FALSE;
    if (SetCommState(line, &dcb))
        return true;
    // A port without modem lines (a virtual one; under Wine, a
    // pseudo-terminal) refuses to have DTR and RTS set: as on Linux, that
    // alone is no reason to give up, the rest is taken with them as they are.
    DWORD status = 0;
    if (GetCommModemStatus(line, &status) || GetLastError() != ERROR_NOT_SUPPORTED)
        return false;
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(line, &now))
        return false;
    dcb.fDtrControl = now.fDtrControl;
    dcb.fRtsControl = now.fRtsControl;
    return SetCommState(line, &dcb) || GetLastError() == ERROR_NOT_SUPPORTED;
}

// Opens and configures report.device for StartSystem; a failure is traced.
bool OpenLine(const QString &portName, PortOpenReport &report)
{
    // "\\.\COMn": the only form that reaches COM10 and above.
    const QString path = report.device.startsWith(QLatin1String("\\\\")) ? report.device
                                                                         : QStringLiteral("\\\\.\\") + report.device;
    const HANDLE line = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (line == INVALID_HANDLE_VALUE) {
        trace::portOpenFailed(portName, report.device, SystemText(GetLastError()));
        return false;
    }
    // A read as CommRead promises it; a write that gives up as WritePort does.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = TimeOut;
    timeouts.ReadTotalTimeoutMultiplier = TimeOut;
    timeouts.ReadTotalTimeoutConstant = TimeOut;
    timeouts.WriteTotalTimeoutMultiplier = TimeOut;
    timeouts.WriteTotalTimeoutConstant = TimeOut;
    // The queue sizes are a request: a driver that cannot size them keeps its own.
    SetupComm(line, CommQueueSize, CommQueueSize);
    if (!ApplyLineSettings(line, CommConfig) || !SetCommTimeouts(line, &timeouts)
        || !PurgeComm(line, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR)) {
        trace::portOpenFailed(portName, report.device, SystemText(GetLastError()));
        CloseHandle(line);
        return false;
    }
    g_line = line;
    return true;
}

} // namespace

void StopSystem()
{
    ReleasePort();
    g_lostName.clear();
}

void CommPurge()
{
    if (!CommInit || g_line == INVALID_HANDLE_VALUE)
        return;
    // Thrown away, but read first rather than flushed, so that the trace
    // shows every byte that came unasked.
    QByteArray discarded;
    bool drained = false;
    for (int pass = 0; pass < PurgePasses; ++pass) {
        COMSTAT queue{};
        DWORD errors = 0;
        if (!ClearCommError(g_line, &errors, &queue)) {
            PortGone(GetLastError());
            trace::purged(discarded);
            return;
        }
        if (queue.cbInQue == 0) {
            drained = true;
            break;
        }
        QByteArray chunk(int(std::min<DWORD>(queue.cbInQue, CommQueueSize)), Qt::Uninitialized);
        DWORD got = 0;
        if (!ReadFile(g_line, chunk.data(), DWORD(chunk.size()), &got, nullptr)) {
            PortGone(GetLastError());
            trace::purged(discarded);
            return;
        }
        discarded.append(chunk.constData(), qsizetype(got));
    }
    trace::purged(discarded);
    PurgeComm(g_line, PURGE_TXABORT | PURGE_TXCLEAR | (drained ? 0 : PURGE_RXABORT | PURGE_RXCLEAR));
}

static std::int64_t WritePort(const void *data, std::int64_t n)
{
    if (!CommInit || g_line == INVALID_HANDLE_VALUE || n <= 0)
        return 0;
    DWORD written = 0;
    if (!WriteFile(g_line, data, DWORD(n), &written, nullptr)) {
        PortGone(GetLastError());
        return written;
    }
    // What did not go out in time is dropped: no transfer runs on behind the caller.
    if (std::int64_t(written) < n)
        PurgeComm(g_line, PURGE_TXABORT | PURGE_TXCLEAR);
    return written;
}

static std::int64_t ReadPort(void *buffer, std::int64_t n)
{
    if (!CommInit || g_line == INVALID_HANDLE_VALUE || n <= 0)
        return 0;
    DWORD got = 0;
    if (!ReadFile(g_line, buffer, DWORD(n), &got, nullptr))
        PortGone(GetLastError());
    return got;
}

#endif

bool StartSystem(const QString &portName)
{
    if (CommInit)
        return true;
    ReleasePort();
    if (portName.isEmpty())
        return false;

    PortOpenReport report;
    report.device = PortDevicePath(portName);
    report.opened = OpenLine(portName, report);
    if (report.opened) {
        CommInit = true;
        trace::portOpened(portName, report.device);
        g_openName = portName;
        g_lostName.clear();
    }
    if (portOpenObserver())
        portOpenObserver()(report);
    return report.opened;
}

std::int64_t CommWrite(const void *data, std::int64_t n)
{
    const std::int64_t written = WritePort(data, n);
    trace::sent(data, n, written);
    return written;
}

std::int64_t CommRead(void *buffer, std::int64_t n)
{
    const std::int64_t got = ReadPort(buffer, n);
    trace::received(buffer, n, got);
    return got;
}
