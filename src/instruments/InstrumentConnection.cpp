/*
 * Turns an instrument connection into its one-line text form and back, and names it for messages
 * and for comparison. fromText splits the text after the scheme at commas and takes a trailing
 * line-end name off first. It then hands the remaining fields to the serial, tcp or usbtmc branch;
 * the tcp branch goes on through fromAddress, which splits host from port. toText writes the same
 * form back, using where() for the network part and leaving out serial flow control and DTR while
 * they hold their defaults, so "serial:/dev/ttyUSB0,9600,8N1,lf" parses and writes back unchanged.
 * key() names the place alone, ignoring speed, frame and line end; failures come back as nullopt
 * with a Russian reason in the optional error string.
 */
#include "instruments/InstrumentConnection.h"

#include <QStringList>

namespace instruments {

// Only a Linux build reaches a USB instrument through its device file, so only there is the text
// empty; elsewhere the text steers the operator to a network or serial connection.
QString usbTmcUnavailableText()
{
#ifdef Q_OS_LINUX
    return {};
#else
    // Windows reaches a USB instrument through its vendor's VISA, which this
    // program does not use.
    return QStringLiteral("Подключение usbtmc (файл устройства USB) есть только в Linux: подключите прибор "
                          "по сети (tcp:АДРЕС) или через последовательный порт (serial:COM1)");
#endif
}


namespace {

// Every failure goes through here, so a caller that only needs the optional may pass a null error
// pointer.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// A whole decimal number in [lo, hi], nothing else around it.
std::optional<int> wholeNumber(const QString &text, int lo, int hi)
{
    // Digits only, so a sign or a space is refused before toInt sees it; an empty text passes this
    // loop and then fails toInt, giving nullopt.
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Upper bound for a serial speed; fromText refuses a speed of 0 or one above this.
constexpr int MaxBaud = 4000000;

} // namespace

// Lower-case names, the form toText writes; the empty return after the switch is reached only for
// a value outside the enum.
QString lineEndName(LineEnd end)
{
    switch (end) {
    case LineEnd::Lf: return QStringLiteral("lf");
    case LineEnd::Cr: return QStringLiteral("cr");
    case LineEnd::CrLf: return QStringLiteral("crlf");
    }
    return {};
}

// Case-insensitive, so "LF" or "CrLf" is accepted; any other name, empty included, gives nullopt,
// which fromText uses to tell a line end from an ordinary field.
std::optional<LineEnd> lineEndFromName(const QString &name)
{
    for (const LineEnd e : {LineEnd::Lf, LineEnd::Cr, LineEnd::CrLf})
        if (name.compare(lineEndName(e), Qt::CaseInsensitive) == 0)
            return e;
    return std::nullopt;
}

QByteArray lineEndBytes(LineEnd end)
{
    switch (end) {
    case LineEnd::Lf: return QByteArrayLiteral("\n");
    case LineEnd::Cr: return QByteArrayLiteral("\r");
    case LineEnd::CrLf: return QByteArrayLiteral("\r\n");
    }
    return {};
}

// The int is cast to Flow; a value outside the enum gives an empty name.
QString flowName(int flow)
{
    switch (InstrumentConnection::Flow(flow)) {
    case InstrumentConnection::Flow::None: return QStringLiteral("none");
    case InstrumentConnection::Flow::RtsCts: return QStringLiteral("rtscts");
    case InstrumentConnection::Flow::XonXoff: return QStringLiteral("xonxoff");
    }
    return {};
}

// Example: a default serial connection on /dev/ttyUSB0 writes "serial:/dev/ttyUSB0,9600,8N1,lf";
// with 7 bits, odd parity, 2 stop bits, RTS/CTS and DTR off it writes
// "serial:/dev/ttyUSB0,9600,7O2,rtscts,nodtr,lf", the order fromText reads back.
QString InstrumentConnection::toText() const
{
    const QString end = QLatin1Char(',') + lineEndName(lineEnd);
    switch (kind) {
    case Kind::Serial: {
        // Any parity other than None or Even is written as 'O'.
        const char p = parity == Parity::None ? 'N' : parity == Parity::Even ? 'E' : 'O';
        QString text = QStringLiteral("serial:%1,%2,%3%4%5")
                           .arg(portName)
                           .arg(baud)
                           .arg(dataBits)
                           .arg(QLatin1Char(p))
                           .arg(stopBits);
        // Only what differs from the default, so that a plain line reads as before.
        if (flow != Flow::None)
            text += QLatin1Char(',') + flowName(int(flow));
        if (!dtr)
            text += QStringLiteral(",nodtr");
        return text + end;
    }
    case Kind::Tcp:
        // The network part comes from where(), so an IPv6 host is bracketed and fromAddress can
        // split its port off again.
        return QStringLiteral("tcp:") + where() + end;
    case Kind::UsbTmc:
        return QStringLiteral("usbtmc:") + devicePath + end;
    }
    return {};
}

// The connection starts with the default port, which is kept when the address names no port.
std::optional<InstrumentConnection> InstrumentConnection::fromAddress(const QString &address, QString *error)
{
    InstrumentConnection c;
    c.kind = Kind::Tcp;
    const QString a = address.trimmed();
    // An IPv6 literal is written in brackets: "[fe80::1]:5025".
    int colon = -1;
    if (a.startsWith(u'[')) {
        const int close = a.indexOf(u']');
        if (close < 0) {
            setError(error, QStringLiteral("Неверный сетевой адрес прибора: «%1»").arg(address));
            return std::nullopt;
        }
        // The host is the text between the brackets; after ']' only the end of the text or ':' and
        // a port may follow, so "[fe80::1]x" is refused.
        c.host = a.mid(1, close - 1);
        if (close + 1 < a.size()) {
            if (a[close + 1] != u':') {
                setError(error, QStringLiteral("Неверный сетевой адрес прибора: «%1»").arg(address));
                return std::nullopt;
            }
            colon = close + 1;
        }
    } else {
        colon = a.lastIndexOf(u':');
        c.host = colon < 0 ? a : a.left(colon);
    }
    // A comma would break the one-line form, which is split at commas; an empty host, as in
    // ":5025" or "[]", names nothing.
    if (c.host.isEmpty() || c.host.contains(u',') || c.host.contains(u' ')) {
        setError(error, QStringLiteral("Неверный сетевой адрес прибора: «%1»").arg(address));
        return std::nullopt;
    }
    if (colon >= 0) {
        // An empty port, as in "host:", fails wholeNumber and is refused rather than falling back
        // to the default.
        const auto port = wholeNumber(a.mid(colon + 1), 1, 65535);
        if (!port) {
            setError(error, QStringLiteral("Неверный порт в адресе прибора: «%1» (от 1 до 65535)").arg(address));
            return std::nullopt;
        }
        c.tcpPort = *port;
    }
    return c;
}

std::optional<InstrumentConnection> InstrumentConnection::fromText(const QString &text, QString *error)
{
    // The scheme ends at the first colon, so colons later in a path or an address stay inside the
    // fields.
    const int colon = text.indexOf(u':');
    if (colon < 0) {
        setError(error, QStringLiteral("Неверное описание подключения прибора: «%1»").arg(text));
        return std::nullopt;
    }
    const QString scheme = text.left(colon);
    QStringList parts = text.mid(colon + 1).split(u',');
    const auto bad = [&](const QString &why) {
        setError(error, QStringLiteral("Неверное описание подключения прибора: «%1»: %2").arg(text, why));
        return std::nullopt;
    };
    // The last field is the line end: always in a full description, and in a
    // shorter one when it names one.
    // Serial's optional fields (flow control, DTR) come before the line end.
    const auto optionalSerial = [](const QString &f) {
        return f == u"none" || f == u"rtscts" || f == u"xonxoff" || f == u"dtr" || f == u"nodtr";
    };
    // Counts the serial fields after the frame that are flow or DTR words; a full serial
    // description is port, speed, frame, these words and a line end.
    int optionals = 0;
    if (scheme == u"serial")
        for (int i = 3; i < parts.size(); ++i)
            if (optionalSerial(parts[i].toLower()))
                ++optionals;
    // Example: "serial:/dev/ttyS0,9600,7E2,rtscts,nodtr,lf" has two optionals, so six fields make
    // it full; "serial:COM1,9600" has two fields, fewer than four, so its last field may be a
    // speed and Lf is taken.
    const int fullFields = (scheme == u"serial" ? 4 : 2) + optionals;
    LineEnd end = LineEnd::Lf;
    if (parts.size() > 1) {
        const auto e = lineEndFromName(parts.last());
        // Only a full description must end in a line end: "serial:COM1,9600,8N1,xx" has four
        // fields and no optionals, so "xx" is refused here.
        if (!e && parts.size() >= fullFields)
            return bad(QStringLiteral("неизвестный конец строки «%1»").arg(parts.last()));
        if (e) {
            end = *e;
            parts.removeLast();
        }
    }

    InstrumentConnection c;
    c.lineEnd = end;
    if (scheme == u"serial") {
        c.kind = Kind::Serial;
        // Flow control and DTR, after the frame.
        bool flowSeen = false, dtrSeen = false;
        // Works from the end, taking off each flow or DTR word until port, speed and frame remain;
        // a second word of either kind is refused, and an unknown word among them is refused too.
        while (parts.size() > 3) {
            const QString f = parts.last().toLower();
            if (f == u"none" || f == u"rtscts" || f == u"xonxoff") {
                if (flowSeen)
                    return bad(QStringLiteral("управление потоком указано дважды"));
                flowSeen = true;
                c.flow = f == u"rtscts" ? Flow::RtsCts : f == u"xonxoff" ? Flow::XonXoff : Flow::None;
            } else if (f == u"dtr" || f == u"nodtr") {
                if (dtrSeen)
                    return bad(QStringLiteral("DTR указан дважды"));
                dtrSeen = true;
                c.dtr = f == u"dtr";
            } else {
                return bad(QStringLiteral("неизвестное поле «%1» (управление потоком none, rtscts, xonxoff; "
                                          "dtr или nodtr)")
                               .arg(parts.last()));
            }
            parts.removeLast();
        }
        // One to three fields must remain, with a non-empty port name; a missing speed or frame
        // keeps the defaults.
        if (parts.isEmpty() || parts.size() > 3 || parts[0].isEmpty())
            return bad(QStringLiteral("нужно имя порта"));
        c.portName = parts[0];
        if (parts.size() >= 2) {
            const auto baud = wholeNumber(parts[1], 1, MaxBaud);
            if (!baud)
                return bad(QStringLiteral("неверная скорость «%1»").arg(parts[1]));
            c.baud = *baud;
        }
        if (parts.size() == 3) {
            const QString f = parts[2].toUpper();
            // Three characters: 7 or 8 data bits, N, E or O parity, then 1 or 2 stop bits; toUpper
            // above makes "8n1" acceptable.
            if (f.size() != 3 || (f[0] != u'8' && f[0] != u'7') || !QStringLiteral("NEO").contains(f[1])
                || (f[2] != u'1' && f[2] != u'2'))
                return bad(QStringLiteral("неверный формат кадра «%1» (8N1, 8E1, 7E1, 7O2, ...)").arg(parts[2]));
            c.dataBits = f[0] == u'7' ? 7 : 8;
            c.parity = f[1] == u'N' ? Parity::None : f[1] == u'E' ? Parity::Even : Parity::Odd;
            c.stopBits = f[2] == u'1' ? 1 : 2;
        }
        return c;
    }
    if (scheme == u"tcp") {
        if (parts.size() != 1)
            return bad(QStringLiteral("лишние поля"));
        // fromAddress writes its own reason into error; the connection it returns gets the line
        // end taken off above.
        auto t = fromAddress(parts[0], error);
        if (t)
            t->lineEnd = end;
        return t;
    }
    if (scheme == u"usbtmc") {
        c.kind = Kind::UsbTmc;
        // The path is taken as given; nothing here consults usbTmcUnavailableText.
        if (parts.size() != 1 || parts[0].isEmpty())
            return bad(QStringLiteral("нужен путь к файлу устройства"));
        c.devicePath = parts[0];
        return c;
    }
    return bad(QStringLiteral("неизвестный вид «%1» (serial, tcp, usbtmc)").arg(scheme));
}

// Two connections with the same key are one instrument: a serial key ignores speed and frame, and
// a network key lower-cases the host and adds the port, so "tcp:Meter:5025" and
// "tcp:meter:5025,crlf" share one key.
QString InstrumentConnection::key() const
{
    switch (kind) {
    case Kind::Serial: return QStringLiteral("serial:") + portName;
    case Kind::Tcp: return QStringLiteral("tcp:") + host.toLower() + QLatin1Char(':') + QString::number(tcpPort);
    case Kind::UsbTmc: return QStringLiteral("usbtmc:") + devicePath;
    }
    return {};
}

// A host that holds ':' is an IPv6 literal and is bracketed so that its port stays separable:
// "[fe80::1]:5025".
QString InstrumentConnection::where() const
{
    switch (kind) {
    case Kind::Serial: return portName;
    case Kind::Tcp:
        return (host.contains(u':') ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':')
            + QString::number(tcpPort);
    case Kind::UsbTmc: return devicePath;
    }
    return {};
}

} // namespace instruments
