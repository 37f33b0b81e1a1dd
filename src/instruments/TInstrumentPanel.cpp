/*
 * Group box that edits how one instrument, meter or source as SetInstrumentKind sets it, is
 * reached and which profile it speaks, and talks to it through the shared sessions. SetConnection
 * and Connection convert between the fields and an InstrumentConnection, Connection throwing
 * EZltError on any field that does not read. SetProfiles and SetProfileName fill ComboProfile,
 * each item's data holding the bare profile name. "Опознать" and the console each take their own
 * lease under the holder name "Приборы стенда", run a ScpiSequence or a batch of requests on its
 * session, and release the lease once the answer or the error is in, so the port is not held
 * between uses.
 */
#include "instruments/TInstrumentPanel.h"

#include <QDir>
#include <QSerialPortInfo>

#include "instruments/BenchSetup.h"
#include "instruments/InstrumentSteps.h"
#include "instruments/ScpiSession.h"
#include "instruments/SharedSessions.h"
#include "base/Seams.h"

#include <QScrollBar>
#include <QTextDocument>

using namespace instruments;

namespace {

// Index of ComboKind and of StackKind's pages.
constexpr int KindSerial = 0;
constexpr int KindTcp = 1;
constexpr int KindUsb = 2;

// The trailing return covers a value outside the enum, showing it as serial.
int kindIndex(InstrumentConnection::Kind kind)
{
    switch (kind) {
    case InstrumentConnection::Kind::Serial: return KindSerial;
    case InstrumentConnection::Kind::Tcp: return KindTcp;
    case InstrumentConnection::Kind::UsbTmc: return KindUsb;
    }
    return KindSerial;
}

// Each table's order must match its combo's items: Connection and SetConnection map a combo index
// to a value through it.
constexpr LineEnd LineEnds[] = {LineEnd::Lf, LineEnd::Cr, LineEnd::CrLf};  // ComboLineEnd's order
constexpr InstrumentConnection::Parity Parities[] = {InstrumentConnection::Parity::None,
                                                      InstrumentConnection::Parity::Even,
                                                      InstrumentConnection::Parity::Odd};  // ComboParity's

QStringList systemPorts()
{
    QStringList names;
    for (const QSerialPortInfo &p : QSerialPortInfo::availablePorts())
#ifdef Q_OS_WIN
        names << p.portName();
#else
        // Other systems offer the full device path; Windows offers the bare port name.
        names << p.systemLocation();
#endif
    names.sort();
    return names;
}

QStringList usbTmcFiles()
{
    QStringList files;
#ifdef Q_OS_LINUX
    const QDir dev(QStringLiteral("/dev"));
    for (const QString &name : dev.entryList({QStringLiteral("usbtmc*")}, QDir::System | QDir::Files, QDir::Name))
        files << dev.filePath(name);
#endif
    // With no usbtmc file found, or off Linux, the device list still offers /dev/usbtmc0.
    if (files.isEmpty())
        files << QStringLiteral("/dev/usbtmc0");
    return files;
}

const QString MissingMark = QStringLiteral(" — нет такого профиля");
// The name every lease of this panel is taken under: what other windows see in holdersOf and in
// their refusal texts.
const QString Holder = QStringLiteral("Приборы стенда");
constexpr InstrumentConnection::Flow Flows[] = {InstrumentConnection::Flow::None, InstrumentConnection::Flow::RtsCts,
                                                InstrumentConnection::Flow::XonXoff};  // ComboFlow's

// Whether a console line is a query: its last command ends in '?'.
bool isQuery(const QString &line)
{
    // Keeps only the text after the last unquoted ';' and tests its first word: "CONF:VOLT; READ?"
    // leaves " READ?", a query; "MEAS:VOLT? 10;*CLS" leaves "*CLS", a command. Either quote sign
    // flips the same flag, and taking the first word drops any parameters after the header.
    QString last;
    bool quoted = false;
    for (const QChar c : line) {
        if (c == u'"' || c == u'\'')
            quoted = !quoted;
        if (c == u';' && !quoted)
            last.clear();
        else
            last += c;
    }
    return last.trimmed().section(u' ', 0, 0).endsWith(u'?');
}

} // namespace

TInstrumentPanel::TInstrumentPanel(QWidget *parent) : QGroupBox(parent)
{
    setupUi(this);
    for (const int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        ComboBaud->addItem(QString::number(baud));
    ComboBaud->setCurrentText(QString::number(InstrumentConnection::DefaultBaud));
    ComboPort->addItems(systemPorts());
    ComboPort->setCurrentText(QString());
    ComboDevice->addItems(usbTmcFiles());
    // A list is never narrower than its longest item, whatever the window's
    // other texts ask for.
    for (QComboBox *c : {ComboKind, ComboParity, ComboStopBits, ComboLineEnd, ComboProfile, ComboDataBits, ComboFlow}) {
        c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        c->setSizePolicy(QSizePolicy::Minimum, c->sizePolicy().verticalPolicy());
    }
    connect(ComboKind, &QComboBox::currentIndexChanged, this, [this](int index) { ZLT_GUARD(ComboKindChange(index)); });
    connect(ButtonIdentify, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonIdentifyClick()); });
    connect(ButtonSend, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonSendClick()); });
    // Three lines of the console in view (it scrolls): the window with both
    // instruments on serial ports still fits a screen 768 px high.
    TextConsole->setFixedHeight(TextConsole->fontMetrics().lineSpacing() * 3
                                + 2 * (TextConsole->frameWidth() + int(TextConsole->document()->documentMargin())) + 2);
    // Enter in the command field sends just as the button does.
    connect(EditCommand, &QLineEdit::returnPressed, this, [this] { ZLT_GUARD(ButtonSendClick()); });
    // An answer stands beside the connection it came from, not another one.
    const auto stale = [this] {
        // While identifying, "Опрос…" stays even if a field changes; OnIdentified overwrites it
        // with the answer.
        if (!IsIdentifying())
            LabelAnswer->clear();
    };
    for (QComboBox *c : {ComboKind, ComboPort, ComboBaud, ComboParity, ComboStopBits, ComboDevice, ComboLineEnd,
                         ComboProfile, ComboDataBits, ComboFlow})
        connect(c, &QComboBox::currentTextChanged, this, stale);
    connect(CheckDtr, &QCheckBox::toggled, this, stale);
    connect(EditAddress, &QLineEdit::textChanged, this, stale);
    // Fills ComboProfile with the built-in profiles of the default kind; the owner's later
    // SetInstrumentKind replaces them.
    SetInstrumentKind(m_kind);
}

TInstrumentPanel::~TInstrumentPanel() = default;

void TInstrumentPanel::SetInstrumentKind(InstrumentProfile::Kind kind)
{
    m_kind = kind;
    // Cleared first, so SetProfiles finds no previous choice and falls back to index 0.
    ComboProfile->clear();  // the other kind's choice means nothing here
    SetProfiles({});
}

QString TInstrumentPanel::Whose() const
{
    return m_kind == InstrumentProfile::Kind::Meter ? QStringLiteral("мультиметра") : QStringLiteral("источника");
}

void TInstrumentPanel::ComboKindChange(int index)
{
    // Keeps the visible page with the kind chosen.
    StackKind->setCurrentIndex(index);
}

void TInstrumentPanel::SetConnection(const InstrumentConnection &c)
{
    ComboKind->setCurrentIndex(kindIndex(c.kind));
    // Set directly as well, since currentIndexChanged does not fire when the kind's index is
    // already current.
    StackKind->setCurrentIndex(kindIndex(c.kind));
    switch (c.kind) {
    case InstrumentConnection::Kind::Serial:
        ComboPort->setCurrentText(c.portName);
        ComboBaud->setCurrentText(QString::number(c.baud));
        // A parity or flow not found in its table leaves that combo where it was.
        for (int i = 0; i < int(std::size(Parities)); ++i)
            if (Parities[i] == c.parity)
                ComboParity->setCurrentIndex(i);
        // Any stop bits but 2 show index 0 and any data bits but 7 show index 0; Connection reads
        // these back as 1 and 8.
        ComboStopBits->setCurrentIndex(c.stopBits == 2 ? 1 : 0);
        ComboDataBits->setCurrentIndex(c.dataBits == 7 ? 1 : 0);
        for (int i = 0; i < int(std::size(Flows)); ++i)
            if (Flows[i] == c.flow)
                ComboFlow->setCurrentIndex(i);
        CheckDtr->setChecked(c.dtr);
        break;
    case InstrumentConnection::Kind::Tcp:
        // The where() text is what Connection parses back through fromAddress.
        EditAddress->setText(c.where());
        break;
    case InstrumentConnection::Kind::UsbTmc:
        ComboDevice->setCurrentText(c.devicePath);
        break;
    }
    // The line end is set for every kind, not only serial.
    for (int i = 0; i < int(std::size(LineEnds)); ++i)
        if (LineEnds[i] == c.lineEnd)
            ComboLineEnd->setCurrentIndex(i);
}

InstrumentConnection TInstrumentPanel::Connection() const
{
    InstrumentConnection c;
    // qBound turns an index of -1, no item chosen, into the table's first entry instead of reading
    // outside it; parity and flow are read the same way.
    c.lineEnd = LineEnds[qBound(0, ComboLineEnd->currentIndex(), int(std::size(LineEnds)) - 1)];
    switch (ComboKind->currentIndex()) {
    case KindTcp: {
        const QString address = EditAddress->text().trimmed();
        if (address.isEmpty())
            throw EZltError(QStringLiteral("Не указан сетевой адрес %1").arg(Whose()));
        QString error;
        const auto a = InstrumentConnection::fromAddress(address, &error);
        if (!a)
            throw EZltError(error);
        c.kind = InstrumentConnection::Kind::Tcp;
        c.host = a->host;
        c.tcpPort = a->tcpPort;
        break;
    }
    case KindUsb:
        if (const QString why = usbTmcUnavailableText(); !why.isEmpty())
            throw EZltError(why);
        c.kind = InstrumentConnection::Kind::UsbTmc;
        c.devicePath = ComboDevice->currentText().trimmed();
        if (c.devicePath.isEmpty())
            throw EZltError(QStringLiteral("Не указан файл устройства %1").arg(Whose()));
        if (c.devicePath.contains(u','))
            throw EZltError(
                QStringLiteral("Путь к файлу устройства %1 не может содержать запятую: «%2»").arg(Whose(), c.devicePath));
        break;
    // Any index other than TCP or USB, including -1, reads as serial.
    default: {
        c.kind = InstrumentConnection::Kind::Serial;
        c.portName = ComboPort->currentText().trimmed();
        if (c.portName.isEmpty())
            throw EZltError(QStringLiteral("Не указан порт %1").arg(Whose()));
        if (c.portName.contains(u','))
            throw EZltError(QStringLiteral("Имя порта %1 не может содержать запятую: «%2»").arg(Whose(), c.portName));
        const QString baud = ComboBaud->currentText().trimmed();
        bool ok = false;
        c.baud = baud.toInt(&ok);
        // "9600x" or "0" is refused here; a speed too large passes and is caught by the round trip
        // below.
        if (!ok || c.baud <= 0)
            throw EZltError(QStringLiteral("Неверная скорость порта %1: «%2»").arg(Whose(), baud));
        c.parity = Parities[qBound(0, ComboParity->currentIndex(), int(std::size(Parities)) - 1)];
        c.stopBits = ComboStopBits->currentIndex() == 1 ? 2 : 1;
        c.dataBits = ComboDataBits->currentIndex() == 1 ? 7 : 8;
        c.flow = Flows[qBound(0, ComboFlow->currentIndex(), int(std::size(Flows)) - 1)];
        c.dtr = CheckDtr->isChecked();
        break;
    }
    }
    // What is kept is the one-line text: a connection that would not read
    // back from it (a comma in a name, a speed past the limit) is refused here.
    QString error;
    const auto back = InstrumentConnection::fromText(c.toText(), &error);
    // If the text parses back to a different connection, the message quotes the text; if it does
    // not parse at all, fromText's own error is thrown.
    if (!back || !(*back == c))
        throw EZltError(back ? QStringLiteral("Неверное описание подключения %1: «%2»").arg(Whose(), c.toText()) : error);
    return c;
}

void TInstrumentPanel::SetProfiles(const QList<InstrumentProfile> &userProfiles)
{
    // The choice is read before clearing so a reload keeps it; an empty combo has none to keep.
    const QString chosen = ComboProfile->count() ? ProfileName() : QString();
    ComboProfile->clear();
    for (const InstrumentProfile &p : builtInProfiles())
        if (p.kind == m_kind)
            ComboProfile->addItem(p.name, p.name);
    // A user profile with a built-in's name is skipped, so the built-in wins.
    for (const InstrumentProfile &p : userProfiles)
        if (p.kind == m_kind && ComboProfile->findData(p.name) < 0)
            ComboProfile->addItem(p.name, p.name);
    // A choice no longer offered comes back marked missing through SetProfileName.
    SetProfileName(chosen);
}

QString TInstrumentPanel::ProfileName() const
{
    // The item's data, not its text, so the missing mark never goes into a saved setup or a
    // profile lookup.
    return ComboProfile->currentData().toString();
}

void TInstrumentPanel::SetProfileName(const QString &name)
{
    if (name.isEmpty()) {
        // Index 0 is the first built-in profile of this kind, since built-ins are added first.
        ComboProfile->setCurrentIndex(0);  // the built-in
        return;
    }
    int i = ComboProfile->findData(name);
    if (i < 0) {
        // An unknown name still shows and stays chosen, so saving keeps it instead of switching
        // silently to another profile.
        ComboProfile->addItem(name + MissingMark, name);
        i = ComboProfile->count() - 1;
    }
    ComboProfile->setCurrentIndex(i);
}

bool TInstrumentPanel::IsIdentifying() const
{
    return m_sequence && m_sequence->isRunning();
}

ScpiSession *TInstrumentPanel::Take(InstrumentLease &lease, const InstrumentConnection &c,
                                    const InstrumentProfile &profile, QString *refusal)
{
    const auto role = m_kind == InstrumentProfile::Kind::Meter ? InstrumentLease::Role::Meter
                                                               : InstrumentLease::Role::Source;
    // Never exclusive, so a run's exclusive hold does not refuse it; only another role, other
    // settings or another profile at the same place do.
    if (!lease.take(role, c, profile, Holder, false, refusal))
        return nullptr;
    return lease.session();
}

void TInstrumentPanel::ButtonIdentifyClick()
{
    if (IsIdentifying())
        return;
    // A field that does not read, a profile not found: refused as a whole.
    const InstrumentConnection c = Connection();
    QString error;
    const auto profile = findProfile(ProfileName(), m_kind, &error);
    if (!profile)
        throw EZltError(error);
    // Made once and reused; take lets go of any earlier hold first.
    if (!m_identifyLease)
        m_identifyLease = std::make_unique<InstrumentLease>();
    ScpiSession *session = Take(*m_identifyLease, c, *profile, &error);
    if (!session) {
        // A port another window holds with other settings: said beside the button.
        LabelAnswer->setText(error);
        emit Identified(false, error);
        return;
    }
    // Created once, so finished is connected to OnIdentified only once.
    if (!m_sequence) {
        m_sequence = std::make_unique<ScpiSequence>();
        connect(m_sequence.get(), &ScpiSequence::finished, this, &TInstrumentPanel::OnIdentified);
    }
    m_sequence->setSession(session);
    LabelAnswer->setText(QStringLiteral("Опрос…"));
    // Disabled until OnIdentified; IsIdentifying also turns away a second click meanwhile.
    ButtonIdentify->setEnabled(false);
    m_sequence->start(identifySteps(*profile));
}

void TInstrumentPanel::OnIdentified(bool ok, const QString &error, const ScpiReply &last)
{
    // The line is let go at once (closed unless a run or an assistant holds
    // it): a serial port can be open only once.
    m_sequence->setSession(nullptr);
    // The sequence drops the session first: with no other holder the session is closed here and
    // deleted once the event loop comes round.
    m_identifyLease->release();
    const QString text = ok ? last.answer : error;
    LabelAnswer->setText(text);
    ButtonIdentify->setEnabled(true);
    emit Identified(ok, text);
}

void TInstrumentPanel::ButtonSendClick()
{
    const QString line = EditCommand->text().trimmed();
    if (line.isEmpty() || IsSending())
        return;
    // Only printable ASCII, 0x20 to 0x7E, is sent; checked before the connection is read, so a bad
    // line never takes the instrument.
    for (const QChar c : line)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F)
            throw EZltError(QStringLiteral("Команда %1 может содержать только печатные символы ASCII").arg(Whose()));
    const InstrumentConnection c = Connection();
    QString error;
    const auto profile = findProfile(ProfileName(), m_kind, &error);
    if (!profile)
        throw EZltError(error);
    if (!m_consoleLease)
        m_consoleLease = std::make_unique<InstrumentLease>();
    // Set before Take, so a refusal is shown under the command it refused.
    m_consoleText = QStringLiteral("> ") + line;
    ScpiSession *session = Take(*m_consoleLease, c, *profile, &error);
    if (!session) {
        ConsoleDone(m_consoleText + u'\n' + error);
        return;
    }
    // A query is read with the profile's read timeout, a command expects no answer; the profile's
    // error-queue steps follow in the same batch.
    m_consoleQuery = isQuery(line);
    QList<ScpiRequest> steps = {m_consoleQuery ? ScpiRequest::query(line, profile->readTimeoutMs)
                                               : ScpiRequest::command(line)};
    steps += errorQueueSteps(*profile);
    // UniqueConnection: the same session, taken again on the next send, is not connected a second
    // time.
    connect(session, &ScpiSession::finished, this, &TInstrumentPanel::OnConsoleReply, Qt::UniqueConnection);
    m_consoleIds = session->sendBatch(steps, this);
    // The first id is taken as the command's reply; every later one as an error-queue step's.
    m_consoleFirst = m_consoleIds.first();
    // Enabled again in ConsoleDone, after a refusal, the first failed reply or the last reply.
    ButtonSend->setEnabled(false);
}

void TInstrumentPanel::OnConsoleReply(const ScpiReply &reply)
{
    const qsizetype at = m_consoleIds.indexOf(reply.id);
    // The session's finished reaches every connected receiver, so replies to other holders'
    // requests are told apart by id.
    if (at < 0)
        return;  // another caller's
    const bool first = reply.id == m_consoleFirst;
    if (!reply.ok) {
        // The first failed step ends the line; the ids are cleared so its later replies are
        // ignored.
        m_consoleIds.clear();
        ConsoleDone(m_consoleText + u'\n' + reply.error);
        return;
    }
    if (first) {
        m_consoleText += m_consoleQuery ? QStringLiteral("\n< ") + reply.answer : QStringLiteral("\n(отправлено)");
    } else {
        m_consoleText += reply.errors.isEmpty()
            ? QStringLiteral("\nОчередь ошибок пуста")
            : QStringLiteral("\nОчередь ошибок: ") + reply.errors.join(QStringLiteral("; "));
    }
    // With the command and one error-queue step there are two ids; the second reply empties the
    // list and ends the console line.
    m_consoleIds.remove(at);
    if (m_consoleIds.isEmpty())
        ConsoleDone(m_consoleText);
}

void TInstrumentPanel::ConsoleDone(const QString &text)
{
    if (m_consoleLease) {
        // Disconnected before release, so replies still coming from a session another holder keeps
        // open no longer reach OnConsoleReply.
        if (ScpiSession *s = m_consoleLease->session())
            s->disconnect(this);
        m_consoleLease->release();
    }
    m_consoleIds.clear();
    ButtonSend->setEnabled(true);
    TextConsole->appendPlainText(text);
    // Scrolled to the end so the newest answer shows in the three-line view.
    TextConsole->verticalScrollBar()->setValue(TextConsole->verticalScrollBar()->maximum());
    emit ConsoleAnswered(text);
}
