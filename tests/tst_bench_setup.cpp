// The bench's instruments as the operator sets them up: the setup kept in the
// settings store and this run's connections on top of it, profiles found by
// name, and the window "Приборы стенда" — its fields, its refusals, and
// "Опознать" against zlt-sim's meter over a pseudo-terminal and over
// 127.0.0.1, answering or silent.
//
// With ZLT_SHOTS_DIR set, the screenshot test writes the window there
// (bench.png).

#include <QtTest>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

#include "SimProcess.h"
#include "TestSupport.h"
#include "instruments/BenchSetup.h"
#include "instruments/InstrumentSteps.h"
#include "instruments/ScpiSession.h"
#include "instruments/SharedSessions.h"
#include "instruments/TFormBenchInstruments.h"
#include "link/SerialPort.h"
#include "base/AppSetup.h"
#include "mainform/TUFormMain.h"

using namespace instruments;

// Registers BenchSetup with Qt's type system. storeRoundTrip_data needs this to declare a column
// of that type, and storeRoundTrip needs it to QFETCH the value back.
Q_DECLARE_METATYPE(instruments::BenchSetup)

namespace instruments {
// What QCOMPARE prints of a setup.
char *toString(const BenchSetup &s)
{
    // Formats one instrument as "+" when it is on the bench and "-" when not, then its connection
    // as toText gives it, then its profile name in guillemets. An empty profile name shows as «».
    const auto one = [](bool has, const InstrumentConnection &c, const QString &profile) {
        return QStringLiteral("%1 %2 «%3»").arg(has ? "+" : "-", c.toText(), profile);
    };
    // QTest deletes the returned buffer with delete[], so the text is copied to the heap with
    // qstrdup. The meter and source halves are joined by " / ".
    return qstrdup(qPrintable(one(s.hasMeter, s.meter, s.meterProfile) + QStringLiteral(" / ")
                              + one(s.hasSource, s.source, s.sourceProfile)));
}
} // namespace instruments

namespace {

constexpr int WaitMs = 20000;  // a busy machine; every wait is on a condition
// The answer zlt-sim's meter gives to *IDN? here. identify, silentInstrument and
// heldByAnotherWindow compare the panel's answer label with it, and console builds its expected
// transcript from it.
const QString SimIdentity = QStringLiteral("Morvane,zlt-sim DMM,0,1.0");

// Parses a connection description that the test writes itself and expects to be valid. The assert
// stops a debug build on any text that fromText refuses.
InstrumentConnection conn(const QString &text)
{
    const auto c = InstrumentConnection::fromText(text);
    Q_ASSERT(c);
    return *c;
}

// The store's group as it is on disk, key by key.
QMap<QString, QString> storedBench()
{
    // Opens the native user-scope store under the organisation and application names from
    // AppSetup, so the keys read here are the ones saveBenchSetup wrote.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, app::SettingsOrganisation, app::SettingsApplication);
    // Only the "bench" group's own keys are read, and each value is read as plain text. Comparing
    // this map shows what the store holds, not what loadBenchSetup makes of it.
    s.beginGroup(QStringLiteral("bench"));
    QMap<QString, QString> m;
    for (const QString &k : s.childKeys())
        m.insert(k, s.value(k).toString());
    return m;
}

void clearStore()
{
    // The whole "bench" group is removed, then sync writes the change out. init calls this, so
    // each test starts with nothing kept.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, app::SettingsOrganisation, app::SettingsApplication);
    s.remove(QStringLiteral("bench"));
    s.sync();
}

// A user's profile file; timeoutMs as given.
QByteArray meterProfileJson(const QString &name, int timeoutMs)
{
    // Starts from the built-in meter's JSON and changes only the name and the time-out by plain
    // text replacement. Each replace matches the exact spelling `"Мультиметр SCPI"` and
    // `"timeoutMs": 2000`. For example, ("Мой мультиметр", 700) gives a meter profile that
    // findProfile reports as "700 READ?".
    QByteArray json = genericMeterJson();
    json.replace("\"Мультиметр SCPI\"", QStringLiteral("\"%1\"").arg(name).toUtf8());
    json.replace("\"timeoutMs\": 2000", QStringLiteral("\"timeoutMs\": %1").arg(timeoutMs).toUtf8());
    return json;
}

bool writeProfile(const QString &file, const QByteArray &json)
{
    // init removes the user profile folder, so it is made again here. The write succeeds only if
    // the file opens, is truncated, and takes every byte of json.
    QDir().mkpath(userProfileFolder());
    QFile f(QDir(userProfileFolder()).filePath(file));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(json) == json.size();
}

// zlt-sim with its meter on a pseudo-terminal (a link in dir) or a
// 127.0.0.1 socket, and its control line.
struct SimMeter {
    // Holds the pseudo-terminal link. Members are destroyed in reverse order, so the simulator
    // stops before this folder is removed.
    QTemporaryDir dir;
    SimProcess sim;
    InstrumentConnection meter;
    QTcpSocket control;

    // With tcp the meter is asked for on "tcp:0", and its actual address comes back on the
    // simulator's own output. Otherwise the meter is a link inside dir.
    bool start(bool tcp)
    {
        const QString link = tcp ? QStringLiteral("tcp:0") : dir.filePath(QStringLiteral("meter"));
        if (!sim.start({QStringLiteral("--meter"), link, QStringLiteral("--control"), QStringLiteral("tcp:0")}))
            return false;
        QString controlName;
        // Two lines are read, one naming the meter and one naming the control socket, in whichever
        // order they come. Each read waits up to 5 s.
        for (int i = 0; i < 2; ++i) {
            const QString line = sim.nextLine(5000);
            if (line.startsWith(QStringLiteral("meter ")))
                meter = tcp ? conn(line.mid(6)) : conn(QStringLiteral("serial:") + link + QStringLiteral(",115200"));
            else if (line.startsWith(QStringLiteral("control ")))
                controlName = line.mid(8);
        }
        const auto c = InstrumentConnection::fromText(controlName);
        // Fails if the control line did not parse, or if no meter line came, in which case both
        // portName and host are still empty.
        if (!c || (meter.portName.isEmpty() && meter.host.isEmpty()))
            return false;
        // The control socket is a separate line to the simulator. Tests use it to change how the
        // simulated meter behaves, for example "meter-answer silent".
        control.connectToHost(c->host, quint16(c->tcpPort));
        return control.waitForConnected(5000);
    }

    // Sends one command line and gathers bytes until the reply ends in a newline or 5 s pass with
    // nothing new. A reply that never comes yields whatever arrived, possibly an empty string. The
    // answer is trimmed, so callers compare it with "ok".
    QString tell(const QString &command)
    {
        control.write((command + QLatin1Char('\n')).toLatin1());
        QByteArray answer;
        while (!answer.endsWith('\n') && control.waitForReadyRead(5000))
            answer += control.readAll();
        return QString::fromLatin1(answer).trimmed();
    }
};

} // namespace

// Each test gets an empty store, no override, no user profiles and a fresh main window whose port
// does not exist (init). cleanup closes the window and drops any override again.
class TestBenchSetup : public QObject {
    Q_OBJECT

private:
    // The temporary folder behind the main window's missing port and the serial path that
    // unreachableInstrument never creates.
    QTemporaryDir m_dir;
    // Collects the messages the application shows to the operator. Tests compare texts() with the
    // exact wording and clear() it between steps.
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<TFormMain> m_form;

    // Triggers the menu action and looks the window up among the main form's children.
    // menuItemOpensOneWindow checks that repeated calls give the same window.
    TFormBenchInstruments *openWindow()
    {
        m_form->NBenchInstruments->trigger();
        return m_form->findChild<TFormBenchInstruments *>();
    }
    // The operator chooses a network address for a panel.
    static void chooseAddress(TInstrumentPanel *p, const QString &address)
    {
        // ComboKind index 1 is the network page. Index 0 is the serial port and 2 the device file,
        // as the rows of badInputIsRefused use them.
        p->ComboKind->setCurrentIndex(1);
        p->EditAddress->setText(address);
    }
    static void chooseSerial(TInstrumentPanel *p, const QString &port, const QString &baud)
    {
        p->ComboKind->setCurrentIndex(0);
        // Port and speed are typed into editable lists, so a port that the list does not offer,
        // such as a pseudo-terminal link, can still be chosen.
        p->ComboPort->setCurrentText(port);
        p->ComboBaud->setCurrentText(baud);
    }
    // Points the meter's panel at the simulator's meter.
    static void chooseMeter(TInstrumentPanel *p, const InstrumentConnection &c)
    {
        // For TCP, where() gives host and port in the form the address field takes. For serial,
        // the port name and baud go into their own fields.
        if (c.kind == InstrumentConnection::Kind::Tcp)
            chooseAddress(p, c.where());
        else
            chooseSerial(p, c.portName, QString::number(c.baud));
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nothingKeptIsNoInstrument();
    void storeRoundTrip_data();
    void storeRoundTrip();
    void overrideIsOnTopAndNeverKept();
    void storeThatCannotBeWritten();
    void findProfile_data();
    void findProfile();

    // The tests from here on drive the window. The ones above call the store and profile functions
    // directly.
    void menuItemOpensOneWindow();
    void windowShowsTheSetupAndSavesIt();
    void windowListsProfilesAndRefusedFiles();
    void badInputIsRefused_data();
    void badInputIsRefused();
    void identify_data();
    void identify();
    void unreachableInstrument_data();
    void unreachableInstrument();
    void silentInstrument_data();
    void silentInstrument();
    void nothingClipped();
    void console_data();
    void console();
    void heldByAnotherWindow();
    void closeAsksWhenEdited();
    void serialFrameFields();
};

void TestBenchSetup::initTestCase()
{
    // QStandardPaths' writable locations move to test-only folders for the whole run.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // ScpiSession::finished carries an ScpiReply. QSignalSpy needs the type registered to record
    // it, and identify reads it back with value<ScpiReply>().
    qRegisterMetaType<ScpiReply>();
}

void TestBenchSetup::init()
{
    clearStore();
    // The override is dropped before the main window is built, so the window starts from the empty
    // store and not from an earlier test's command line.
    setBenchOverride(std::nullopt, std::nullopt);
    // Removing the user profiles leaves the built-in ones plus whatever files a test writes
    // itself.
    QDir(userProfileFolder()).removeRecursively();
    m_seams = std::make_unique<SeamRecorder>();
    m_form = std::make_unique<TFormMain>(m_dir.filePath(QStringLiteral("no-such-port")));
    m_seams->clear();  // the main window's word on its missing port
}

void TestBenchSetup::cleanup()
{
    // closeWindowOnSim takes a simulator pointer. These tests keep their simulators local
    // (SimMeter), so an empty one is passed.
    std::unique_ptr<SimProcess> none;
    closeWindowOnSim(m_form, none, m_seams);
    // A test that set an override must not leave it for the next test, whose init would otherwise
    // read it.
    setBenchOverride(std::nullopt, std::nullopt);
}

void TestBenchSetup::nothingKeptIsNoInstrument()
{
    const BenchSetup s = loadBenchSetup();
    QVERIFY(!s.hasMeter);
    QVERIFY(!s.hasSource);
    // On an empty store the loaded setup equals a default-constructed one: no meter, no source,
    // empty connections and profile names.
    QCOMPARE(s, BenchSetup{});
}

void TestBenchSetup::storeRoundTrip_data()
{
    QTest::addColumn<BenchSetup>("setup");
    QTest::addColumn<QString>("meterText");  // as the store keeps it
    BenchSetup serial;
    serial.hasMeter = true;
    serial.meter = conn(QStringLiteral("serial:/dev/ttyUSB0,19200,8E2,crlf"));
    QTest::newRow("meter on a serial port") << serial << "serial:/dev/ttyUSB0,19200,8E2,crlf";
    BenchSetup both;
    both.hasMeter = true;
    both.meter = conn(QStringLiteral("tcp:192.168.0.15,cr"));
    both.meterProfile = QStringLiteral("Мой мультиметр");
    both.hasSource = true;
    both.source = conn(QStringLiteral("usbtmc:/dev/usbtmc1"));
    both.sourceProfile = QStringLiteral("Источник SCPI");
    QTest::newRow("network meter and usb source") << both << "tcp:192.168.0.15:5025,cr";
    // A source taken off the bench keeps its connection for next time.
    BenchSetup off = both;
    // With hasSource false the source's connection and profile still go to the store and come
    // back. The raw "meter" key is the same as in the row above.
    off.hasSource = false;
    QTest::newRow("source not on the bench") << off << "tcp:192.168.0.15:5025,cr";
    BenchSetup ipv6;
    ipv6.hasMeter = true;
    ipv6.meter = conn(QStringLiteral("tcp:[fe80::1]:5026,lf"));
    QTest::newRow("ipv6") << ipv6 << "tcp:[fe80::1]:5026,lf";
}

void TestBenchSetup::storeRoundTrip()
{
    QFETCH(BenchSetup, setup);
    QFETCH(QString, meterText);
    // A round trip must return an equal setup. On a mismatch QCOMPARE prints both sides with
    // toString above.
    QVERIFY(saveBenchSetup(setup));
    QCOMPARE(loadBenchSetup(), setup);
    // The raw "meter" key shows the store's own text form, not the parsed connection.
    QCOMPARE(storedBench().value(QStringLiteral("meter")), meterText);
}

void TestBenchSetup::overrideIsOnTopAndNeverKept()
{
    BenchSetup kept;
    kept.hasMeter = true;
    kept.meter = conn(QStringLiteral("serial:/dev/ttyS3,9600,8N1,lf"));
    kept.meterProfile = QStringLiteral("Мой мультиметр");
    // The source has a connection but hasSource is false, so the kept setup has no source on the
    // bench.
    kept.source = conn(QStringLiteral("tcp:10.0.0.9:5025,lf"));
    QVERIFY(saveBenchSetup(kept));
    const auto onDisk = storedBench();

    const InstrumentConnection meter = conn(QStringLiteral("tcp:127.0.0.1:6000,lf"));
    const InstrumentConnection source = conn(QStringLiteral("serial:/tmp/zlt-source,115200,8N1,lf"));
    // Overriding only the meter replaces the meter's connection. hasMeter and the kept meter
    // profile stay as they were.
    setBenchOverride(meter, std::nullopt);
    BenchSetup expected = kept;
    expected.meter = meter;
    QCOMPARE(loadBenchSetup(), expected);

    // A source only on the command line is on the bench for this run.
    setBenchOverride(std::nullopt, source);
    // A source given only as an override puts the source on the bench, even though the kept setup
    // has hasSource false.
    expected = kept;
    expected.hasSource = true;
    expected.source = source;
    QCOMPARE(loadBenchSetup(), expected);

    // The window opened and closed on the override writes nothing.
    setBenchOverride(meter, source);
    TFormBenchInstruments *w = openWindow();
    QVERIFY(w);
    // The window shows the override's address without its "tcp:" kind, and the source panel is
    // checked because the override put it on the bench.
    QCOMPARE(w->PanelMeter->EditAddress->text(), QStringLiteral("127.0.0.1:6000"));
    QCOMPARE(w->PanelSource->ComboPort->currentText(), QStringLiteral("/tmp/zlt-source"));
    QVERIFY(w->PanelSource->isChecked());
    w->ButtonClose->click();
    QVERIFY(!w->isVisible());
    // The raw store is unchanged after the window closes, so showing an override never writes it.
    QCOMPARE(storedBench(), onDisk);

    setBenchOverride(std::nullopt, std::nullopt);
    // Once the override is cleared, loading gives the kept setup exactly.
    QCOMPARE(loadBenchSetup(), kept);
}

void TestBenchSetup::storeThatCannotBeWritten()
{
    // A folder where the store's file should be: nothing can be written.
    const QString file =
        QSettings(QSettings::NativeFormat, QSettings::UserScope, app::SettingsOrganisation, app::SettingsApplication)
            .fileName();
    // Makes sure the store's path is a file or absent before the test turns it into a folder.
    QVERIFY(!QFileInfo(file).isDir());
    QFile::remove(file);
    QVERIFY(QDir().mkpath(file));
    // The folder is removed however the test ends, so later tests can write the store again.
    const auto restore = qScopeGuard([&] { QDir(file).removeRecursively(); });
    BenchSetup s;
    s.hasMeter = true;
    s.meter = conn(QStringLiteral("tcp:10.0.0.1"));
    // saveBenchSetup reports the failure with false rather than losing the setup silently.
    QVERIFY(!saveBenchSetup(s));

    TFormBenchInstruments *w = openWindow();
    chooseAddress(w->PanelMeter, QStringLiteral("10.0.0.1"));
    w->ButtonSave->click();
    // Through the window the same failure becomes exactly one message to the operator.
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Не удалось сохранить настройки приборов стенда")});
}

void TestBenchSetup::findProfile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("meter");
    // Example: the built-in source has no read command, so "%1 %2" gives "2000 " with a trailing
    // space.
    QTest::addColumn<QString>("found");  // the profile's timeout and read command; "" none
    QTest::addColumn<QString>("error");  // the start of the reason
    QTest::newRow("no name: the built-in meter") << "" << true << "2000 READ?" << "";
    QTest::newRow("no name: the built-in source") << "" << false << "2000 " << "";
    QTest::newRow("built-in by name") << "Мультиметр SCPI" << true << "2000 READ?" << "";
    // "700 READ?" comes from mine.json, which meterProfileJson wrote with a 700 ms time-out.
    QTest::newRow("user's file") << "Мой мультиметр" << true << "700 READ?" << "";
    // Built-ins first: a file cannot change what the built-in says.
    QTest::newRow("user's file with the built-in's name") << "Источник SCPI" << false << "2000 " << "";
    // When a name is found with the wrong kind, nothing is returned and the reason names both
    // kinds.
    QTest::newRow("built-in of the other kind")
        << "Источник SCPI" << true << "" << "«Источник SCPI» — профиль источника, а нужен профиль мультиметра";
    QTest::newRow("user's file of the other kind")
        << "Мой мультиметр" << false << "" << "«Мой мультиметр» — профиль мультиметра, а нужен профиль источника";
    // The reason for a missing profile starts with the name and goes on to the folder it looked
    // in, so only its start is compared.
    QTest::newRow("missing") << "Keithley 2000" << true << ""
                             << "Нет профиля мультиметра «Keithley 2000» (ни встроенного, ни в папке ";
}

void TestBenchSetup::findProfile()
{
    QFETCH(QString, name);
    QFETCH(bool, meter);
    QFETCH(QString, found);
    QFETCH(QString, error);
    QVERIFY(writeProfile(QStringLiteral("mine.json"), meterProfileJson(QStringLiteral("Мой мультиметр"), 700)));
    QByteArray impostor = genericSourceJson();
    // impostor.json is the built-in source under the built-in's own name, with a different settle
    // time and a 900 ms time-out. If it were taken, findProfile would report "900 " and the
    // whole-profile comparison below would fail.
    impostor.replace("\"settleMs\": 500", "\"settleMs\": 9");
    impostor.replace("\"timeoutMs\": 2000", "\"timeoutMs\": 900");
    QVERIFY(writeProfile(QStringLiteral("impostor.json"), impostor));
    QString why;
    const auto p = instruments::findProfile(name, meter ? InstrumentProfile::Kind::Meter : InstrumentProfile::Kind::Source,
                                            &why);
    if (found.isEmpty()) {
        QVERIFY(!p);
        QVERIFY2(why.startsWith(error), qPrintable(why));
        return;
    }
    QVERIFY2(p, qPrintable(why));
    QCOMPARE(p->kind, meter ? InstrumentProfile::Kind::Meter : InstrumentProfile::Kind::Source);
    QCOMPARE(QStringLiteral("%1 %2").arg(p->timeoutMs).arg(p->read), found);
    // For an unnamed lookup or a source lookup the whole profile must equal the built-in one, so
    // none of the impostor's fields leaked in.
    if (name.isEmpty() || !meter)
        QCOMPARE(*p, meter ? genericMeter() : genericSource());
}

void TestBenchSetup::menuItemOpensOneWindow()
{
    const QList<QAction *> items = m_form->PopupMenu1->actions();
    const qsizetype at = items.indexOf(m_form->NBenchInstruments);
    // at > 0 both proves the action is in the menu and keeps at - 1 a valid index for the item
    // just above it, "NLoadCodes".
    QVERIFY(at > 0);
    QCOMPARE(items.at(at - 1), m_form->NLoadCodes);
    QCOMPARE(m_form->NBenchInstruments->text(), QStringLiteral("Приборы стенда…"));
    QCOMPARE(m_form->NBenchInstruments->objectName(), QStringLiteral("NBenchInstruments"));

    TFormBenchInstruments *w = openWindow();
    QVERIFY(w && w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Приборы стенда"));
    QVERIFY(!w->isModal());
    QCOMPARE(w->PanelMeter->title(), QStringLiteral("Мультиметр"));
    QCOMPARE(w->PanelSource->title(), QStringLiteral("Источник"));
    // The source panel is checkable: when checked the source is on the bench, when unchecked it is
    // not.
    QVERIFY(w->PanelSource->isCheckable());
    // Asked again: the same window; closed and asked again: still one.
    QCOMPARE(openWindow(), w);
    w->close();
    QCOMPARE(openWindow(), w);
    QCOMPARE(m_form->findChildren<TFormBenchInstruments *>().size(), 1);
}

void TestBenchSetup::windowShowsTheSetupAndSavesIt()
{
    QVERIFY(writeProfile(QStringLiteral("mine.json"), meterProfileJson(QStringLiteral("Мой мультиметр"), 700)));
    TFormBenchInstruments *w = openWindow();
    // The operator: the meter on the network, without a port; the source on
    // a serial port, 8O2 and CR LF, with the user's profile for the meter.
    chooseAddress(w->PanelMeter, QStringLiteral("  192.168.0.15 "));
    w->PanelMeter->ComboProfile->setCurrentIndex(w->PanelMeter->ComboProfile->findText(QStringLiteral("Мой мультиметр")));
    w->PanelSource->setChecked(true);
    // 4000000 baud is accepted. badInputIsRefused shows 4000001 refused, so this is the highest
    // speed.
    chooseSerial(w->PanelSource, QStringLiteral("/dev/ttyUSB1"), QStringLiteral("4000000"));
    // Parity index 2 is odd ("нечётная"), stop-bits index 1 is two, and line-end index 2 is CR LF.
    // Together they give "8O2,crlf".
    w->PanelSource->ComboParity->setCurrentIndex(2);
    w->PanelSource->ComboStopBits->setCurrentIndex(1);
    w->PanelSource->ComboLineEnd->setCurrentIndex(2);
    w->ButtonSave->click();
    QCOMPARE(m_seams->texts(), QStringList{});

    BenchSetup expected;
    expected.hasMeter = true;
    expected.meter = conn(QStringLiteral("tcp:192.168.0.15:5025,lf"));
    expected.meterProfile = QStringLiteral("Мой мультиметр");
    expected.hasSource = true;
    expected.source = conn(QStringLiteral("serial:/dev/ttyUSB1,4000000,8O2,crlf"));
    // No profile was chosen for the source, so the built-in "Источник SCPI" is stored with it.
    expected.sourceProfile = QStringLiteral("Источник SCPI");
    QCOMPARE(loadBenchSetup(), expected);

    // Changed, closed unsaved, opened again: the fields are the store's.
    chooseSerial(w->PanelMeter, QStringLiteral("/dev/ttyS9"), QStringLiteral("1200"));
    w->PanelMeter->SetProfileName(QString());
    w->PanelSource->ComboParity->setCurrentIndex(0);
    w->PanelSource->setChecked(false);
    // Closing asks; "Не сохранять" lets the changes go.
    QStringList asked;
    const auto old = seams::setSaveChoiceHandler([&](const QString &text) {
        asked << text;
        return seams::SaveChoice::Discard;
    });
    w->ButtonClose->click();
    seams::setSaveChoiceHandler(old);
    // Closing with edits asks exactly once. Discard closes the window and leaves the store as
    // saved above.
    QCOMPARE(asked.size(), 1);
    QVERIFY(!w->isVisible());
    QCOMPARE(openWindow(), w);
    // The meter is back on the network page with the stored address, and the whole setup the
    // window reads equals the one saved.
    QCOMPARE(w->PanelMeter->ComboKind->currentIndex(), 1);
    QCOMPARE(w->PanelMeter->StackKind->currentWidget(), w->PanelMeter->PageTcp);
    QCOMPARE(w->PanelMeter->EditAddress->text(), QStringLiteral("192.168.0.15:5025"));
    QCOMPARE(w->PanelMeter->ProfileName(), QStringLiteral("Мой мультиметр"));
    QCOMPARE(w->PanelSource->ComboParity->currentText(), QStringLiteral("нечётная"));
    QVERIFY(w->PanelSource->isChecked());
    QCOMPARE(w->Setup(), expected);
}

void TestBenchSetup::windowListsProfilesAndRefusedFiles()
{
    QVERIFY(writeProfile(QStringLiteral("a-good.json"), meterProfileJson(QStringLiteral("Мой мультиметр"), 700)));
    QByteArray bad = meterProfileJson(QStringLiteral("Плохой"), 700);
    // "READ" is not a query, so b-bad.json is refused with the reason checked below and none of it
    // reaches the lists.
    bad.replace("\"read\": \"READ?\"", "\"read\": \"READ\"");
    QVERIFY(writeProfile(QStringLiteral("b-bad.json"), bad));
    // A source profile under its own name. It appears only in the source panel's list, after the
    // built-ins.
    QVERIFY(writeProfile(QStringLiteral("c-source.json"), genericSourceJson().replace("Источник SCPI", "Мой источник")));
    BenchSetup kept;
    kept.hasMeter = true;
    kept.meter = conn(QStringLiteral("tcp:10.0.0.1"));
    kept.meterProfile = QStringLiteral("Удалённый");  // its file is gone
    QVERIFY(saveBenchSetup(kept));

    TFormBenchInstruments *w = openWindow();
    QStringList meters, sources;
    for (int i = 0; i < w->PanelMeter->ComboProfile->count(); ++i)
        meters << w->PanelMeter->ComboProfile->itemText(i);
    for (int i = 0; i < w->PanelSource->ComboProfile->count(); ++i)
        sources << w->PanelSource->ComboProfile->itemText(i);
    // None of the bad file is taken; a kept name not found stays chosen, marked.
    // The built-in ones first, then the user's.
    QCOMPARE(meters, (QStringList{"Мультиметр SCPI", "Мультиметр 34401A (RS-232)", "Мультиметр 34461A (LAN/USB)",
                                  "Мультиметр 2000 (Keithley)", "Мой мультиметр", "Удалённый — нет такого профиля"}));
    QCOMPARE(sources, (QStringList{"Источник SCPI", "Источник-измеритель 2400 (Keithley)",
                                   "Калибратор 5520A (Fluke, RS-232)", "Мой источник"}));
    QCOMPARE(w->PanelMeter->ProfileName(), QStringLiteral("Удалённый"));
    QVERIFY2(w->LabelProfiles->text().contains(
                 QStringLiteral("Не приняты файлы профилей:\nb-bad.json: команда «read» должна быть запросом")),
             qPrintable(w->LabelProfiles->text()));
    // The profiles label also names the user profile folder, with the platform's separators.
    QVERIFY(w->LabelProfiles->text().contains(QDir::toNativeSeparators(userProfileFolder())));

    // "Опознать" with the missing profile: refused with the reason, nothing sent.
    w->PanelMeter->ButtonIdentify->click();
    // "Опознать" with a missing profile gives one message, which starts with the reason and also
    // names the refused file. The answer label stays empty because nothing was asked.
    QCOMPARE(m_seams->texts().size(), 1);
    QVERIFY2(m_seams->texts().at(0).startsWith(QStringLiteral("Нет профиля мультиметра «Удалённый»")),
             qPrintable(m_seams->texts().at(0)));
    QVERIFY(m_seams->texts().at(0).contains(QStringLiteral("b-bad.json")));
    QCOMPARE(w->PanelMeter->LabelAnswer->text(), QString());
}

void TestBenchSetup::badInputIsRefused_data()
{
    QTest::addColumn<bool>("source");   // in the source's panel, else the meter's
    QTest::addColumn<int>("kind");      // ComboKind's index
    QTest::addColumn<QString>("field"); // port / address / device file
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty address") << false << 1 << "  " << "" << "Не указан сетевой адрес мультиметра";
    QTest::newRow("port 0") << false << 1 << "host:0" << ""
                            << "Неверный порт в адресе прибора: «host:0» (от 1 до 65535)";
    QTest::newRow("port 65536") << false << 1 << "host:65536" << ""
                                << "Неверный порт в адресе прибора: «host:65536» (от 1 до 65535)";
    QTest::newRow("port not a number") << false << 1 << "host:50x" << ""
                                       << "Неверный порт в адресе прибора: «host:50x» (от 1 до 65535)";
    QTest::newRow("empty host") << false << 1 << ":5025" << "" << "Неверный сетевой адрес прибора: «:5025»";
    QTest::newRow("empty serial port") << false << 0 << "" << "9600" << "Не указан порт мультиметра";
    QTest::newRow("speed not a number") << false << 0 << "/dev/ttyS0" << "96OO"
                                        << "Неверная скорость порта мультиметра: «96OO»";
    QTest::newRow("speed 0") << false << 0 << "/dev/ttyS0" << "0" << "Неверная скорость порта мультиметра: «0»";
    // 4000001 passes the window's own checks but the connection parser refuses it. The message
    // therefore quotes the whole description the window built, with its defaults 8N1 and lf.
    QTest::newRow("speed one over the limit")
        << false << 0 << "/dev/ttyS0" << "4000001"
        << "Неверное описание подключения прибора: «serial:/dev/ttyS0,4000001,8N1,lf»: неверная скорость «4000001»";
    QTest::newRow("comma in the port's name")
        << false << 0 << "/dev/tty,S0" << "9600"
        << "Имя порта мультиметра не может содержать запятую: «/dev/tty,S0»";
    QTest::newRow("comma in the device file")
        << false << 2 << "/dev/usbtmc,0" << "" << "Путь к файлу устройства мультиметра не может содержать запятую: «/dev/usbtmc,0»";
    QTest::newRow("empty device file") << false << 2 << "" << "" << "Не указан файл устройства мультиметра";
    QTest::newRow("source's empty address") << true << 1 << "" << "" << "Не указан сетевой адрес источника";
}

void TestBenchSetup::badInputIsRefused()
{
    QFETCH(bool, source);
    QFETCH(int, kind);
    QFETCH(QString, field);
    QFETCH(QString, baud);
    QFETCH(QString, message);
    BenchSetup kept;
    kept.hasMeter = true;
    // Something is kept first, so the test can show that a refused save leaves the store exactly
    // as it was.
    kept.meter = conn(QStringLiteral("tcp:10.0.0.1"));
    QVERIFY(saveBenchSetup(kept));
    const auto onDisk = storedBench();

    TFormBenchInstruments *w = openWindow();
    TInstrumentPanel *p = source ? w->PanelSource : w->PanelMeter;
    // The source panel is checked only in the source rows. In the meter rows the source is off and
    // only the meter's fields can be refused.
    w->PanelSource->setChecked(source);
    p->ComboKind->setCurrentIndex(kind);
    // The same text goes into the address, the port and the device file. Which one is read depends
    // on the page ComboKind picks.
    p->EditAddress->setText(field);
    p->ComboPort->setCurrentText(field);
    p->ComboDevice->setCurrentText(field);
    p->ComboBaud->setCurrentText(baud);
    w->ButtonSave->click();
    // Exactly one message, worded as in the row, and the raw store is unchanged.
    QCOMPARE(m_seams->texts(), QStringList{message});
    QCOMPARE(storedBench(), onDisk);
    // "Опознать" refuses the same way and asks nothing.
    m_seams->clear();
    p->ButtonIdentify->click();
    QCOMPARE(m_seams->texts(), QStringList{message});
    QCOMPARE(p->LabelAnswer->text(), QString());
    // The refusal comes before any request starts, so the panel is not left identifying.
    QVERIFY(!p->IsIdentifying());
}

void TestBenchSetup::identify_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("serial (pseudo-terminal)") << false;
    QTest::newRow("tcp 127.0.0.1") << true;
}

void TestBenchSetup::identify()
{
    QFETCH(bool, tcp);
    // Local to the test: the simulator stops and its link goes when the function returns.
    SimMeter sim;
    QVERIFY2(sim.start(tcp), qPrintable(sim.sim.errorText()));
    TFormBenchInstruments *w = openWindow();
    TInstrumentPanel *p = w->PanelMeter;
    chooseMeter(p, sim.meter);
    QSignalSpy identified(p, &TInstrumentPanel::Identified);
    p->ButtonIdentify->click();
    // The click returns before the answer: the window thread does not wait.
    QCOMPARE(p->LabelAnswer->text(), QStringLiteral("Опрос…"));
    QVERIFY(!p->ButtonIdentify->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 1, WaitMs);
    // Identified's first argument is true when the instrument answered. The label then shows the
    // answer as the meter gave it.
    QCOMPARE(identified.at(0).at(0).toBool(), true);
    QCOMPARE(p->LabelAnswer->text(), SimIdentity);
    QVERIFY(p->ButtonIdentify->isEnabled());
    QCOMPARE(m_seams->texts(), QStringList{});

    // The line is let go: another session (the procedure's) can open it.
    {
        ScpiSession other;
        QSignalSpy opened(&other, &ScpiSession::opened);
        QSignalSpy replies(&other, &ScpiSession::finished);
        // The same connection the panel just used. opened carries true, or false with the reason
        // in its second argument, and finished carries the reply to *IDN?.
        other.open(sim.meter);
        other.send(ScpiRequest::query(QStringLiteral("*IDN?")));
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, WaitMs);
        QVERIFY2(opened.at(0).at(0).toBool(), qPrintable(opened.at(0).at(1).toString()));
        QCOMPARE(replies.at(0).at(0).value<ScpiReply>().answer, SimIdentity);
    }  // its line closed as it ends

    // And the window asks again on the same line.
    p->ButtonIdentify->click();
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 2, WaitMs);
    QCOMPARE(p->LabelAnswer->text(), SimIdentity);
    // Another line chosen: the answer was not its.
    p->ComboLineEnd->setCurrentIndex(2);
    QCOMPARE(p->LabelAnswer->text(), QString());
}

void TestBenchSetup::unreachableInstrument_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("serial port that is not there") << false;
    QTest::newRow("tcp port nobody listens on") << true;
}

void TestBenchSetup::unreachableInstrument()
{
    QFETCH(bool, tcp);
    InstrumentConnection c;
    QString expected;
    if (tcp) {
        // A port just freed: nothing listens there.
        QTcpServer server;
        // Listening on port 0 gets a free port from the system. Closing the server right away
        // leaves a known port with nothing listening on it.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        c = conn(QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort()));
        server.close();
        // The expected prefix names the instrument and its address, and the system's own reason
        // follows it.
        expected = QStringLiteral("Не удалось подключиться к мультиметру %1: ").arg(c.where());
    } else {
        // A path inside the temporary folder that is never created, so opening it fails.
        c = conn(QStringLiteral("serial:") + m_dir.filePath(QStringLiteral("no-meter")));
        expected = QStringLiteral("Не удалось открыть порт мультиметра %1: ").arg(c.portName);
    }
    TFormBenchInstruments *w = openWindow();
    TInstrumentPanel *p = w->PanelMeter;
    chooseMeter(p, c);
    QSignalSpy identified(p, &TInstrumentPanel::Identified);
    p->ButtonIdentify->click();
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 1, WaitMs);
    QCOMPARE(identified.at(0).at(0).toBool(), false);
    // The line's own reason, not only that nothing is connected.
    QVERIFY2(p->LabelAnswer->text().startsWith(expected), qPrintable(p->LabelAnswer->text()));
    QVERIFY(p->LabelAnswer->text().size() > expected.size());
    // The reason in Russian, whatever the system's (a Latin word only in a name).
    QString reason = p->LabelAnswer->text().mid(expected.size());
    reason.remove(QStringLiteral("dialout"));
    QVERIFY2(!reason.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}"))), qPrintable(reason));
    QVERIFY(p->ButtonIdentify->isEnabled());
}

void TestBenchSetup::silentInstrument_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("timeoutMs");  // 0: the built-in profile's
    QTest::addColumn<QString>("seconds");
    // The seconds are printed with a decimal comma: 500 ms gives "0,5" and the built-in 2000 ms
    // gives "2".
    QTest::newRow("serial, 0.5 s") << false << 500 << "0,5";
    QTest::newRow("tcp, 0.5 s") << true << 500 << "0,5";
    QTest::newRow("tcp, built-in 2 s") << true << 0 << "2";
}

void TestBenchSetup::silentInstrument()
{
    QFETCH(bool, tcp);
    QFETCH(int, timeoutMs);
    QFETCH(QString, seconds);
    // Only rows with a time-out get the "Быстрый" profile. Row 0 keeps the panel's built-in meter
    // profile.
    if (timeoutMs)
        QVERIFY(writeProfile(QStringLiteral("quick.json"), meterProfileJson(QStringLiteral("Быстрый"), timeoutMs)));
    SimMeter sim;
    QVERIFY2(sim.start(tcp), qPrintable(sim.sim.errorText()));
    // The meter is silenced through the control line before the click, so the panel's request
    // meets its time-out.
    QCOMPARE(sim.tell(QStringLiteral("meter-answer silent")), QStringLiteral("ok"));
    TFormBenchInstruments *w = openWindow();
    TInstrumentPanel *p = w->PanelMeter;
    chooseMeter(p, sim.meter);
    if (timeoutMs)
        p->SetProfileName(QStringLiteral("Быстрый"));
    QSignalSpy identified(p, &TInstrumentPanel::Identified);
    p->ButtonIdentify->click();
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 1, WaitMs);
    QCOMPARE(identified.at(0).at(0).toBool(), false);
    const QString expected = QStringLiteral("Прибор не отвечает: %1, %2 с").arg(sim.meter.where(), seconds);
    QCOMPARE(p->LabelAnswer->text(), expected);
    QCOMPARE(m_seams->texts(), QStringList{});

    // The instrument answers again: so does the window.
    QCOMPARE(sim.tell(QStringLiteral("meter-answer normal")), QStringLiteral("ok"));
    p->ButtonIdentify->click();
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 2, WaitMs);
    QCOMPARE(p->LabelAnswer->text(), SimIdentity);
}

void TestBenchSetup::nothingClipped()
{
    // Cut-off JSON, so the profiles label also carries a refused-file line that has to fit.
    QVERIFY(writeProfile(QStringLiteral("bad.json"), QByteArray("{ \"format\": \"zlt-instrument\" ")));
    TFormBenchInstruments *w = openWindow();
    w->PanelSource->setChecked(true);
    chooseAddress(w->PanelSource, QStringLiteral("192.168.0.15:5025"));
    // Long answers are set by hand so that the labels are measured with the texts they show in
    // use.
    w->PanelMeter->LabelAnswer->setText(QStringLiteral("Прибор не отвечает: /dev/ttyUSB0, 2 с"));
    w->PanelSource->LabelAnswer->setText(QStringLiteral("Morvane,zlt-sim source,0,1.0"));
    QApplication::processEvents();  // the layouts take the new texts
    for (TInstrumentPanel *p : {w->PanelMeter, w->PanelSource}) {
        // Each connection kind's page, as the operator sees it.
        for (int kind : {0, 1, 2}) {
            p->ComboKind->setCurrentIndex(kind);
            QApplication::processEvents();
            // A label without word wrap must be at least as wide as its size hint. A wrapped label
            // must be at least as tall as heightForWidth gives for its width.
            for (QLabel *l : p->findChildren<QLabel *>()) {
                if (l->isVisible() && !l->wordWrap())
                    QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->objectName() + ": " + l->text()));
                if (l->isVisible() && l->wordWrap())
                    QVERIFY2(l->height() >= l->heightForWidth(l->width()), qPrintable(l->objectName()));
            }
            // A list shows its longest item whole; an edit at least its minimum.
            for (QComboBox *c : p->findChildren<QComboBox *>())
                if (c->isVisible())
                    QVERIFY2(c->width() >= (c->isEditable() ? c->minimumSizeHint() : c->sizeHint()).width(),
                             qPrintable(c->objectName()));
        }
        // The meter goes back to a serial port and the source to the network, so both kinds of
        // page are on screen for the checks and the screenshot below.
        p->ComboKind->setCurrentIndex(p == w->PanelMeter ? 0 : 1);
    }
    QApplication::processEvents();
    for (QPushButton *b : w->findChildren<QPushButton *>())
        QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->objectName()));
    QVERIFY(w->LabelProfiles->height() >= w->LabelProfiles->heightForWidth(w->LabelProfiles->width()));
    // Each visible child must lie wholly inside its parent's rectangle, so nothing is cut off by
    // its parent.
    for (QWidget *c : w->findChildren<QWidget *>())
        if (c->isVisible() && !c->isWindow())
            QVERIFY2(c->parentWidget()->rect().contains(c->geometry()), qPrintable(c->objectName()));

    const QString dir = qEnvironmentVariable("ZLT_SHOTS_DIR");
    if (!dir.isEmpty()) {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(w->grab().save(QDir(dir).filePath(QStringLiteral("bench.png"))));
    }
    // Both instruments on serial ports, the tallest: the window fits a
    // screen of 1024 x 768 with its frame and a panel.
    w->PanelSource->ComboKind->setCurrentIndex(0);
    QApplication::processEvents();
    // The limits leave 80 px of the 768 px height and 20 px of the 1024 px width for the window
    // frame and a panel.
    QVERIFY2(w->sizeHint().height() <= 768 - 80, qPrintable(QString::number(w->sizeHint().height())));
    QVERIFY2(w->sizeHint().width() <= 1024 - 20, qPrintable(QString::number(w->sizeHint().width())));
}

void TestBenchSetup::console_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("serial") << false;
    QTest::newRow("tcp") << true;
}

void TestBenchSetup::console()
{
    // A line typed for the meter: its answer (a query) or "(отправлено)",
    // then the error queue; on the session's thread, the window never waits.
    QFETCH(bool, tcp);
    SimMeter sim;
    QVERIFY2(sim.start(tcp), qPrintable(sim.sim.errorText()));
    TFormBenchInstruments *w = openWindow();
    TInstrumentPanel *p = w->PanelMeter;
    chooseMeter(p, sim.meter);
    QSignalSpy answered(p, &TInstrumentPanel::ConsoleAnswered);
    p->EditCommand->setText(QStringLiteral("*IDN?"));
    // Return in the command field sends, like the button. IsSending is already true and the button
    // disabled when keyClick returns, so the window did not wait for the answer.
    QTest::keyClick(p->EditCommand, Qt::Key_Return);
    QVERIFY(p->IsSending());
    QVERIFY(!p->ButtonSend->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, WaitMs);
    // The transcript is the line sent, then "< " and the answer, then the error queue, which here
    // is empty.
    QCOMPARE(answered.at(0).at(0).toString(),
             QStringLiteral("> *IDN?\n< %1\nОчередь ошибок пуста").arg(SimIdentity));
    QVERIFY(p->ButtonSend->isEnabled());

    // 5000 V is out of the simulated meter's range. The command is not a query, so the console
    // reports "(отправлено)", and the queue then holds -222.
    p->EditCommand->setText(QStringLiteral("CONF:VOLT:DC 5000"));
    p->ButtonSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, WaitMs);
    QCOMPARE(answered.at(1).at(0).toString(),
             QStringLiteral("> CONF:VOLT:DC 5000\n(отправлено)\nОчередь ошибок: -222,\"Data out of range\""));

    // A query that is not the first command of its line.
    p->EditCommand->setText(QStringLiteral("CONF:VOLT:DC 10;:CONF?"));
    p->ButtonSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 3, WaitMs);
    // The query after the semicolon is still noticed, so an answer is read and shown.
    QVERIFY2(answered.at(2).at(0).toString().contains(QStringLiteral("< \"VOLT +1.00000000E+01\"")),
             qPrintable(answered.at(2).at(0).toString()));
    QVERIFY(p->TextConsole->toPlainText().contains(QStringLiteral("> CONF:VOLT:DC 5000")));

    // Silent: its time-out, said in the console.
    QCOMPARE(sim.tell(QStringLiteral("meter-answer silent")), QStringLiteral("ok"));
    p->EditCommand->setText(QStringLiteral("READ?"));
    p->ButtonSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 4, WaitMs);
    QVERIFY2(answered.at(3).at(0).toString().contains(QStringLiteral("Прибор не отвечает: ")),
             qPrintable(answered.at(3).at(0).toString()));
    QCOMPARE(m_seams->texts(), QStringList{});
    // The meter let go after each line.
    QCOMPARE(openSharedSessions(), 0);
    const QString dir = qEnvironmentVariable("ZLT_SHOTS_DIR");
    // The screenshot is taken only in the TCP row, after an identify has filled the answer label.
    if (!dir.isEmpty() && tcp) {
        p->ButtonIdentify->click();
        QTRY_VERIFY_WITH_TIMEOUT(p->ButtonIdentify->isEnabled(), WaitMs);
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(w->grab().save(QDir(dir).filePath(QStringLiteral("bench-console.png"))));
    }
    w->close();
}

void TestBenchSetup::heldByAnotherWindow()
{
    // A run holds the meter with its settings; "Опознать" with other
    // settings on the same port names the window that holds it, and with
    // the same settings shares its line.
    SimMeter sim;
    QVERIFY2(sim.start(false), qPrintable(sim.sim.errorText()));
    InstrumentLease run;
    QString why;
    // The lease holds the meter under the window name "Калибровка канала 1" with the connection
    // SimMeter built, at 115200 baud. The reason comes back in why if it is refused.
    QVERIFY2(run.take(InstrumentLease::Role::Meter, sim.meter, genericMeter(), QStringLiteral("Калибровка канала 1"),
                      true, &why),
             qPrintable(why));
    TFormBenchInstruments *w = openWindow();
    TInstrumentPanel *p = w->PanelMeter;
    // The same port at 9600 baud differs from the lease's settings, so the panel cannot share the
    // line and names the window that holds it.
    chooseSerial(p, sim.meter.portName, QStringLiteral("9600"));
    QSignalSpy identified(p, &TInstrumentPanel::Identified);
    p->ButtonIdentify->click();
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 1, WaitMs);
    QVERIFY2(p->LabelAnswer->text().startsWith(QStringLiteral("Мультиметр занят окном «Калибровка канала 1»")),
             qPrintable(p->LabelAnswer->text()));
    // chooseMeter sets the lease's own 115200 baud, so the panel goes over the run's open line and
    // gets the answer.
    chooseMeter(p, sim.meter);
    p->ButtonIdentify->click();
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 2, WaitMs);
    QCOMPARE(p->LabelAnswer->text(), SimIdentity);
    // The panel's identify left the run's session open.
    QVERIFY(run.session()->isOpen());  // still the run's
    run.release();
    // After the lease is released no shared session is left.
    QCOMPARE(openSharedSessions(), 0);
    w->close();
}

void TestBenchSetup::closeAsksWhenEdited()
{
    TFormBenchInstruments *w = openWindow();
    QVERIFY(w->isVisible());
    QVERIFY(!w->HasUnsavedChanges());
    w->ButtonClose->click();  // nothing changed: closes without a word
    QVERIFY(!w->isVisible());
    QCOMPARE(m_seams->texts(), QStringList{});

    w = openWindow();
    chooseAddress(w->PanelMeter, QStringLiteral("192.168.0.15"));
    QVERIFY(w->HasUnsavedChanges());
    QStringList asked;
    // The handler returns this variable by reference, so each later assignment decides the next
    // answer.
    auto choice = seams::SaveChoice::Cancel;
    const auto old = seams::setSaveChoiceHandler([&](const QString &text) {
        asked << text;
        return choice;
    });
    // The guard restores the previous handler even when a failing QVERIFY returns early.
    const auto restore = qScopeGuard([&] { seams::setSaveChoiceHandler(old); });
    w->ButtonClose->click();
    QCOMPARE(asked.size(), 1);
    // One question, naming the unsaved changes. "Отмена" keeps the window and the typed address.
    QVERIFY(asked[0].contains(QStringLiteral("не сохранены")));
    QVERIFY(w->isVisible());  // "Отмена": the edits stay
    QCOMPARE(w->PanelMeter->EditAddress->text(), QStringLiteral("192.168.0.15"));
    choice = seams::SaveChoice::Save;
    w->ButtonClose->click();
    QVERIFY(!w->isVisible());
    // "Сохранить" on closing stores the address with the default port 5025 added.
    QCOMPARE(loadBenchSetup().meter.where(), QStringLiteral("192.168.0.15:5025"));

    w = openWindow();
    chooseAddress(w->PanelMeter, QStringLiteral("10.0.0.1"));
    choice = seams::SaveChoice::Discard;
    w->ButtonClose->click();
    QVERIFY(!w->isVisible());
    // "Не сохранять" closes and leaves the address saved before.
    QCOMPARE(loadBenchSetup().meter.where(), QStringLiteral("192.168.0.15:5025"));

    // A field that does not read is a change too; saving it is refused and
    // the window stays.
    w = openWindow();
    // Port 99999 is above 65535, so saving on close is refused with "Неверный порт" and the window
    // stays open until its changes are discarded.
    chooseAddress(w->PanelMeter, QStringLiteral("host:99999"));
    choice = seams::SaveChoice::Save;
    m_seams->clear();
    w->ButtonClose->click();
    QVERIFY(w->isVisible());
    QVERIFY2(m_seams->texts().join(u'|').contains(QStringLiteral("Неверный порт")), qPrintable(m_seams->texts().join(u'|')));
    choice = seams::SaveChoice::Discard;
    w->ButtonClose->click();
    QVERIFY(!w->isVisible());
}

void TestBenchSetup::serialFrameFields()
{
    // 7 data bits, flow control and DTR: shown, read back and kept.
    BenchSetup s;
    s.hasMeter = true;
    // "7E2,rtscts,nodtr" shows as 7 data bits, flow control index 1 and DTR unchecked. The
    // source's "xonxoff" is flow index 2, and with no "nodtr" its DTR box is checked.
    s.meter = conn(QStringLiteral("serial:/dev/ttyS3,9600,7E2,rtscts,nodtr,lf"));
    s.meterProfile = genericMeter().name;
    s.hasSource = true;
    s.source = conn(QStringLiteral("serial:/dev/ttyS4,19200,8N1,xonxoff,cr"));
    s.sourceProfile = genericSource().name;
    QVERIFY(saveBenchSetup(s));
    TFormBenchInstruments *w = openWindow();
    QCOMPARE(w->PanelMeter->ComboDataBits->currentText(), QStringLiteral("7"));
    QCOMPARE(w->PanelMeter->ComboFlow->currentIndex(), 1);
    QVERIFY(!w->PanelMeter->CheckDtr->isChecked());
    QCOMPARE(w->PanelSource->ComboFlow->currentIndex(), 2);
    QVERIFY(w->PanelSource->CheckDtr->isChecked());
    QCOMPARE(w->Setup(), s);
    w->PanelMeter->CheckDtr->setChecked(true);
    // Data bits index 0 is 8, flow index 0 is none, and DTR is checked. The description becomes
    // "serial:/dev/ttyS3,9600,8E2,lf", with neither a flow word nor "nodtr".
    w->PanelMeter->ComboDataBits->setCurrentIndex(0);
    w->PanelMeter->ComboFlow->setCurrentIndex(0);
    QCOMPARE(w->PanelMeter->Connection().toText(), QStringLiteral("serial:/dev/ttyS3,9600,8E2,lf"));
    // ButtonSaveClick is called directly, which saves what the fields now read, as the raw "meter"
    // key below shows.
    w->ButtonSaveClick();
    QCOMPARE(storedBench().value(QStringLiteral("meter")), QStringLiteral("serial:/dev/ttyS3,9600,8E2,lf"));
    w->close();
}

QTEST_MAIN(TestBenchSetup)
#include "tst_bench_setup.moc"
