#pragma once
// The one serial line to the device. Nothing else in the program touches the
// port. Transfers are blocking and return at the points the exchange cycle
// relies on (see CommRead).

#include <QString>
#include <cstdint>
#include <functional>

class QSerialPort;

// Line settings, filled once at start-up and only read afterwards. The
// fields keep the names of the classic device-control block.
struct TCommConfig {
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 0;
    std::uint8_t Parity = 0;    // 0: none
    std::uint8_t StopBits = 0;  // 2: two stop bits (1 would mean one and a half)
    std::uint32_t Flags = 0;    // 0: no flow control, DTR and RTS held off
};

extern TCommConfig CommConfig;
extern bool CommInit;                 // true while the port is open and configured
extern QSerialPort *CommHandle;       // valid only while CommInit is true
constexpr int TimeOut = 15;           // ms, every serial time-out
constexpr int CommQueueSize = 1024;   // requested input and output queue sizes

// 38400 baud, 8 data bits, no parity, 2 stop bits, every flag off.
void SetLineParameters(TCommConfig &config);

// Opens and configures the named port. Returns true at once when a port is
// already open (the old one is kept). On any failure the handle is released
// and false is returned. A port found gone later (device unplugged, other
// end closed) is released the same way, by the transfer or the event loop
// that meets the failure; transfers then return at once with nothing until
// the next StartSystem.
bool StartSystem(const QString &portName);
// Closes the port if it is open; CommInit is false afterwards in every case.
void StopSystem();

// The name given to StartSystem for the port that went away while open
// (device unplugged, other end gone); empty while a port is open, after
// StopSystem, and when no port was lost. A later successful StartSystem
// clears it.
QString LostPortName();

// On Linux every open asks the driver for low-latency mode (TIOCSSERIAL with
// ASYNC_LOW_LATENCY): a USB adapter then hands received bytes over within a
// millisecond instead of holding them for its latency timer (16 ms on FTDI
// adapters, longer than the 15 ms allowed between two bytes of a reply).
// Drivers that do not know the request (pseudo-terminals, some UARTs) refuse
// it; the open goes on as if it had not been made.
enum class LowLatency {
    NotAsked,   // not this system, or the port did not open
    Granted,    // the flag reads back set
    Refused,    // the driver refused the request or did not keep the flag
};

// The driver's serial flags as TIOCGSERIAL reads them and TIOCSSERIAL
// writes them (with the rest of the driver's settings as read): each call
// returns 0, or the errno of the driver's refusal.
struct SerialFlagsAccess {
    std::function<int(int &flags)> read;
    std::function<int(int flags)> write;
};
// The low-latency bit of those flags (ASYNC_LOW_LATENCY).
constexpr int LowLatencyFlag = 1 << 13;
// The request itself: sets the low-latency bit and leaves every other flag
// as it was, unless it is set already, then reads the flags back. error is
// the errno of a refusal, 0 otherwise.
LowLatency SetLowLatencyFlag(const SerialFlagsAccess &flags, int &error);

// What one open attempt of StartSystem did; for tests and diagnostics.
struct PortOpenReport {
    QString device;                          // the device path tried
    bool opened = false;                     // StartSystem returned true
    LowLatency lowLatency = LowLatency::NotAsked;
    int lowLatencyErrno = 0;                 // the driver's reason for a refusal
};
using PortOpenObserver = std::function<void(const PortOpenReport &)>;
// Called after every attempt to open a device; returns the previous observer.
PortOpenObserver SetPortOpenObserver(PortOpenObserver observer);

// The device path a port name stands for: on Linux "COMn" is /dev/ttyS(n-1),
// a name with a '/' is used as given, any other name is looked up under /dev/.
// On Windows the name is passed on unchanged.
QString PortDevicePath(const QString &portName);
// The folder in which "COMn" and bare names are looked up, "/dev/" unless
// set; returns the previous one. Tests give themselves a folder of their
// own, so that no test ever opens a real serial port of the machine.
QString SetDeviceFolder(const QString &folder);

// Discards whatever waits in the input and output queues.
void CommPurge();
// Writes n bytes; returns the count written (0 when the port is not open).
std::int64_t CommWrite(const void *data, std::int64_t n);
// Reads up to n bytes: returns as soon as n have come; otherwise when
// 15 + 15*n ms have passed since the call; otherwise when, after the first
// byte, more than 15 ms pass without a further byte. Returns the count read.
// A port that is not open returns 0 at once.
std::int64_t CommRead(void *buffer, std::int64_t n);
