#pragma once
// How a bench instrument is reached: a serial port, the raw SCPI socket of a
// LAN instrument, or a USB instrument's device file. A plain value, kept in
// the settings store as one line of text and parsed back:
//
//   serial:/dev/ttyUSB0,9600,8N1,lf
//   serial:/dev/ttyS0,9600,7E2,rtscts,nodtr,lf   (flow control and DTR when not the default)
//   tcp:192.168.0.15:5025,lf
//   usbtmc:/dev/usbtmc0,lf

#include <QString>
#include <optional>

namespace instruments {

enum class LineEnd { Lf, Cr, CrLf };

// "lf", "cr", "crlf" and their bytes.
QString lineEndName(LineEnd end);
std::optional<LineEnd> lineEndFromName(const QString &name);
QByteArray lineEndBytes(LineEnd end);
// "none", "rtscts", "xonxoff".
QString flowName(int flow);

// Empty where a USB instrument's device file can be used (Linux's usbtmc
// driver); elsewhere why not and what to use instead, in Russian.
QString usbTmcUnavailableText();

struct InstrumentConnection {
    enum class Kind { Serial, Tcp, UsbTmc };
    enum class Parity { None, Even, Odd };
    enum class Flow { None, RtsCts, XonXoff };

    static constexpr int DefaultTcpPort = 5025;  // the raw SCPI socket of LAN instruments
    static constexpr int DefaultBaud = 9600;

    Kind kind = Kind::Serial;
    // Serial.
    QString portName;
    int baud = DefaultBaud;
    int dataBits = 8;  // 7 or 8 (SCPI is text: 7 bits with parity carry it too)
    Parity parity = Parity::None;
    int stopBits = 1;  // 1 or 2
    Flow flow = Flow::None;
    bool dtr = true;   // the DTR line held on while open (an instrument's DTR/DSR handshake sees it)
    // Network.
    QString host;
    int tcpPort = DefaultTcpPort;
    // USB instrument device file.
    QString devicePath;

    LineEnd lineEnd = LineEnd::Lf;

    // The one-line form above.
    QString toText() const;
    // Parses the one-line form; nullopt with a Russian reason in error. A
    // network address without a port takes 5025; serial without a frame takes
    // 9600 8N1, without flow control "none" ("rtscts", "xonxoff"), without
    // "dtr"/"nodtr" DTR on; a missing line end is "lf".
    static std::optional<InstrumentConnection> fromText(const QString &text, QString *error = nullptr);
    // Parses what the operator types as a network address: "host" or
    // "host:port". nullopt with a reason for a bad port or an empty host.
    static std::optional<InstrumentConnection> fromAddress(const QString &address, QString *error = nullptr);

    // Where it is, as the operator names it in a message: "192.168.0.15:5025",
    // "/dev/ttyUSB0", "/dev/usbtmc0".
    QString where() const;
    // The place itself, whatever the settings: two connections with the same
    // key are one instrument ("serial:/dev/ttyUSB0", "tcp:host:5025").
    QString key() const;

    bool operator==(const InstrumentConnection &) const = default;
};

} // namespace instruments
