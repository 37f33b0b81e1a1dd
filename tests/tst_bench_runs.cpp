// Runs on a real bench's instruments, played by zlt-sim: each built-in meter
// profile calibrates a channel against the simulated meter speaking its
// dialect, and a wrong profile for a dialect fails with a clear Russian
// message, not a wrong number; the built-in source profiles drive a channel;
// a run stops before touching the device when its instruments are not the
// profiles' ones; each instrument is reset once and its opening lines sent;
// the assistant and a run share one connection to a one-client instrument;
// and the instruments are let go however a run ends, so a second "Начать"
// and "Измерить" work right after it.

#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

#include "SimProcess.h"
#include "TestSupport.h"
#include "adjustment/AssistantRecord.h"
#include "calibration/TFormChannelCal.h"
#include "controls/TRadioGroup.h"
#include "controls/TStaticText.h"
#include "instruments/BenchSetup.h"
#include "instruments/InstrumentProfile.h"
#include "instruments/SharedSessions.h"
#include "link/ExchangeTrace.h"
#include "link/SerialPort.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"
#include "procedure/BenchReadings.h"
#include "procedure/ProcedureRunner.h"
#include "procedure/TFormCalibrateAll.h"

using namespace calib;
using instruments::InstrumentConnection;
using instruments::InstrumentProfile;

namespace {

constexpr int RunMs = 120000;

const InstrumentProfile &builtIn(int i)
{
    return instruments::builtInProfiles()[i];
}

} // namespace

class TestBenchRuns : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<TFormMain> m_form;
    QTcpSocket m_control;
    InstrumentConnection m_meter, m_source;
    QStringList m_prompts;

    // zlt-sim with its meter (a socket, or a pseudo-terminal seen as a serial
    // port) and its source on a pseudo-terminal.
    bool startBench(bool meterOnSerial, const QStringList &more = {})
    {
        static int run = 0;
        ++run;
        const QString meterLink = meterOnSerial ? m_dir.filePath(QStringLiteral("meter-%1").arg(run)) : QStringLiteral("tcp:0");
        const QString sourceLink = m_dir.filePath(QStringLiteral("source-%1").arg(run));
        m_sim = std::make_unique<SimProcess>();
        if (!m_sim->start(QStringList{"--meter", meterLink, "--source", sourceLink, "--control", "tcp:0",
                                      "--source-settle-ms", "100", "--meter-reading-ms", "5", "--noise", "1"}
                          + more))
            return false;
        QString meterName, control;
        for (int i = 0; i < 3; ++i) {
            const QString line = m_sim->nextLine(5000);
            if (line.startsWith(QStringLiteral("meter ")))
                meterName = line.mid(6);
            else if (line.startsWith(QStringLiteral("control ")))
                control = line.mid(8);
        }
        const auto c = InstrumentConnection::fromText(control);
        if (!c || meterName.isEmpty())
            return false;
        m_meter = meterOnSerial ? *InstrumentConnection::fromText(QStringLiteral("serial:%1,9600,8N1,lf").arg(meterLink))
                                : *InstrumentConnection::fromText(meterName);
        m_source = *InstrumentConnection::fromText(QStringLiteral("serial:%1,9600,8N1,lf").arg(sourceLink));
        m_control.connectToHost(c->host, quint16(c->tcpPort));
        if (!m_control.waitForConnected(5000))
            return false;
        m_form = std::make_unique<TFormMain>(m_sim->path());
        return CommInit && showActive(m_form.get());
    }

    QString tell(const QString &command)
    {
        m_control.write((command + QLatin1Char('\n')).toLatin1());
        QByteArray answer;
        while (!answer.endsWith('\n') && m_control.waitForReadyRead(5000))
            answer += m_control.readAll();
        return QString::fromLatin1(answer).trimmed();
    }

    bool rewire(const QString &prompt)
    {
        static const QRegularExpression channel(QStringLiteral("выход источника (?:— )?ко входу канала (\\d+)"));
        bool understood = false;
        if (prompt.contains(QStringLiteral("вход мультиметра к выходу источника")))
            understood = tell(QStringLiteral("meter source")) == QStringLiteral("ok");
        if (const auto m = channel.match(prompt); m.hasMatch())
            understood = tell(QStringLiteral("source ch%1").arg(m.captured(1))) == QStringLiteral("ok");
        return understood;
    }

    BenchInstruments bench(const InstrumentProfile &meter, const InstrumentProfile &source = instruments::genericSource())
    {
        BenchInstruments b;
        b.meter = m_meter;
        b.meterProfile = meter;
        b.source = m_source;
        b.sourceProfile = source;
        return b;
    }

    void keepSetup(const QString &meterProfile = {})
    {
        instruments::BenchSetup setup;
        setup.hasMeter = true;
        setup.meter = m_meter;
        setup.meterProfile = meterProfile;
        setup.hasSource = true;
        setup.source = m_source;
        QVERIFY(instruments::saveBenchSetup(setup));
    }

    static ProcedureOptions quick()
    {
        ProcedureOptions o;
        o.readings = 3;
        o.deviceWindow = 16;
        return o;
    }

    // Answers prompts until the runner ends.
    bool drive(ProcedureRunner &runner)
    {
        QElapsedTimer t;
        t.start();
        while (runner.Running() && t.elapsed() < RunMs) {
            if (!runner.Prompt().isEmpty()) {
                m_prompts << runner.Prompt();
                if (!rewire(runner.Prompt())) {
                    qWarning("prompt not understood: %s", qPrintable(runner.Prompt()));
                    return false;
                }
                runner.Continue();
            }
            QTest::qWait(5);
        }
        return !runner.Running();
    }

    ProcedureRunner *channel5(const BenchInstruments &b)
    {
        auto *runner = new ProcedureRunner(*m_form, {ProcedureItem{Target::Channel, 5, -1}}, quick(), b);
        runner->Start();
        return runner;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        m_seams = std::make_unique<SeamRecorder>();
        m_prompts.clear();
    }
    void cleanup()
    {
        if (m_form && m_form->ActionOnOffChange->isChecked())
            m_form->ActionOnOffChange->trigger();
        m_control.abort();
        closeWindowOnSim(m_form, m_sim, m_seams);
        QCOMPARE(instruments::openSharedSessions(), 0);
    }

    void meterDialects_data();
    void meterDialects();
    void wrongProfileForDialect_data();
    void wrongProfileForDialect();
    void sourceProfiles_data();
    void sourceProfiles();
    void wrongInstruments();
    void resetOnceOpeningLines();
    void shareOneConnection();
    void secondStartAfterEachEnd_data();
    void secondStartAfterEachEnd();
    void measureRightAfterRun();
};

void TestBenchRuns::meterDialects_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<QString>("dialect");
    QTest::addColumn<bool>("serial");
    QTest::newRow("generic") << 0 << "scpi" << false;
    QTest::newRow("34401A on RS-232, 7E1") << 2 << "34401a" << true;
    QTest::newRow("34461A on LAN") << 3 << "34461a" << false;
    QTest::newRow("2000") << 4 << "2000" << false;
}

void TestBenchRuns::meterDialects()
{
    // Each built-in meter profile calibrates channel 5 against the simulated
    // meter speaking its instrument's dialect.
    QFETCH(int, profile);
    QFETCH(QString, dialect);
    QFETCH(bool, serial);
    QVERIFY2(startBench(serial, {"--meter-dialect", dialect}), qPrintable(m_sim->errorText()));
    if (serial) {
        m_meter.dataBits = 7;
        m_meter.parity = InstrumentConnection::Parity::Even;
        m_meter.stopBits = 2;
    }
    ProcedureRunner *runner = channel5(bench(builtIn(profile)));
    QVERIFY(drive(*runner));
    const Procedure &p = runner->procedure();
    QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.stopReason()));
    QCOMPARE(p.results()[0].status, ItemResult::Status::Passed);
    QCOMPARE(RecordOf(*m_form).entries.size(), 1);
    QVERIFY2(runner->MeterIdentity().contains(dialect == "scpi" ? QStringLiteral("zlt-sim") : dialect.toUpper()),
             qPrintable(runner->MeterIdentity()));
}

void TestBenchRuns::wrongProfileForDialect_data()
{
    QTest::addColumn<QString>("dialect");
    QTest::addColumn<bool>("serial");
    QTest::addColumn<int>("profile");
    QTest::addColumn<QString>("says");
    QTest::newRow("34401A, generic profile") << "34401a" << true << 0 << "Прибор сообщил об ошибке: ";
    QTest::newRow("34401A, 8 data bits") << "34401a" << false << 2 << "";
    QTest::newRow("34461A, no wait") << "34461a" << false << 0 << "Мультиметр не дал показания: «+9.91000000E+37»";
    QTest::newRow("2000, plain reading expected") << "2000" << false << 0
                                                  << "Показание прибора не в том виде, что ждёт его профиль";
}

void TestBenchRuns::wrongProfileForDialect()
{
    // A meter read ("Измерить") with a profile that does not fit the
    // meter's dialect: a clear Russian message, never a number.
    QFETCH(QString, dialect);
    QFETCH(bool, serial);
    QFETCH(int, profile);
    QFETCH(QString, says);
    QVERIFY2(startBench(dialect == "34401a", {"--meter-dialect", dialect, "--meter-wire", "u1"}),
             qPrintable(m_sim->errorText()));
    if (dialect == "34401a" && serial) {
        m_meter.dataBits = 7;
        m_meter.parity = InstrumentConnection::Parity::Even;
    }
    BenchReadings readings;
    readings.SetHolder(QStringLiteral("Калибровка канала 1"));
    QSignalSpy done(&readings, &BenchReadings::finished);
    readings.Start(bench(builtIn(profile)), false, 0, 3);
    QVERIFY(done.wait(30000));
    const auto r = done.at(0).at(0).value<BenchReadings::Result>();
    QVERIFY2(!r.ok, qPrintable(QString::number(r.stats.mean)));
    if (says.isEmpty())
        QVERIFY2(r.error.contains(QStringLiteral("проверьте у порта число битов данных и чётность")), qPrintable(r.error));
    else
        QVERIFY2(r.error.contains(says), qPrintable(r.error));
    // With the profile that fits, the same meter reads.
    if (dialect == "34401a") {
        m_meter.dataBits = 7;
        m_meter.parity = InstrumentConnection::Parity::Even;
    }
    const int right = dialect == "34401a" ? 2 : dialect == "34461a" ? 3 : 4;
    readings.Start(bench(builtIn(right)), false, 0, 3);
    QVERIFY(done.wait(30000));
    const auto ok = done.at(1).at(0).value<BenchReadings::Result>();
    QVERIFY2(ok.ok, qPrintable(ok.error));
    QCOMPARE(ok.stats.count, 3);
}

void TestBenchRuns::sourceProfiles_data()
{
    QTest::addColumn<int>("profile");
    QTest::newRow("2400") << 5;
    QTest::newRow("5520A") << 6;
}

void TestBenchRuns::sourceProfiles()
{
    // The built-in source profiles drive a channel through its points (the
    // simulated source takes their commands; it says it is itself, so the
    // profile's expected identity is left out here).
    QFETCH(int, profile);
    QVERIFY2(startBench(false), qPrintable(m_sim->errorText()));
    InstrumentProfile source = builtIn(profile);
    source.expectIdentity.clear();
    ProcedureRunner *runner = channel5(bench(instruments::genericMeter(), source));
    QVERIFY(drive(*runner));
    const Procedure &p = runner->procedure();
    QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.stopReason()));
    QCOMPARE(p.results()[0].status, ItemResult::Status::Passed);
}

void TestBenchRuns::wrongInstruments()
{
    // A 34461A's profile on the meter, a 2400's on the source, and neither
    // answers as one: the run stops before the device is touched, naming
    // both answers.
    QVERIFY2(startBench(false), qPrintable(m_sim->errorText()));
    const Codes before = CodesInForce(*m_form, Target::Channel, 5);
    const int tab = m_form->PageControl1->currentIndex();
    ProcedureRunner *runner = channel5(bench(builtIn(3), builtIn(5)));
    QTRY_VERIFY_WITH_TIMEOUT(!runner->Running(), 20000);
    const QString why = runner->procedure().stopReason();
    QVERIFY2(why.startsWith(QStringLiteral("Не те приборы: ")), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("мультиметр ответил «Morvane,zlt-sim DMM,0,1.0»")), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("источник ответил «Morvane,zlt-sim source,0,1.0»")), qPrintable(why));
    QVERIFY(runner->Prompt().isEmpty());
    QVERIFY(m_prompts.isEmpty());
    QCOMPARE(runner->procedure().results()[0].status, ItemResult::Status::NotDone);
    QVERIFY(runner->procedure().results()[0].context.range.isEmpty());  // never prepared
    QCOMPARE(m_form->PageControl1->currentIndex(), tab);
    QCOMPARE(CodesInForce(*m_form, Target::Channel, 5), before);
    QVERIFY(RecordOf(*m_form).entries.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(instruments::openSharedSessions(), 0, 5000);
}

void TestBenchRuns::resetOnceOpeningLines()
{
    // A run resets each instrument once, at its start, and the meter hears
    // its opening line (remote mode) first; the trace shows every line.
    const QString path = m_dir.filePath(QStringLiteral("trace.txt"));
    QString error;
    QVERIFY2(trace::start(path, &error), qPrintable(error));
    QVERIFY2(startBench(true, {"--meter-dialect", "34401a"}), qPrintable(m_sim->errorText()));
    m_meter.dataBits = 7;
    m_meter.parity = InstrumentConnection::Parity::Even;
    ProcedureRunner *runner = channel5(bench(builtIn(2)));
    QVERIFY(drive(*runner));
    QCOMPARE(runner->procedure().results()[0].status, ItemResult::Status::Passed);
    QTRY_COMPARE_WITH_TIMEOUT(instruments::openSharedSessions(), 0, 5000);
    trace::stop();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QCOMPARE(text.count(QStringLiteral(" meter > *RST\\n")), 1);
    QCOMPARE(text.count(QStringLiteral(" source > *RST\\n")), 1);
    const qsizetype remote = text.indexOf(QStringLiteral(" meter > SYST:REM\\n"));
    QVERIFY(remote > 0);
    QVERIFY(remote < text.indexOf(QStringLiteral(" meter > *IDN?\\n")));
    QVERIFY(text.contains(QStringLiteral(" meter < HEWLETT-PACKARD,34401A,0,11-5-2\\n")));
    QVERIFY(text.contains(QStringLiteral(" source > OUTP OFF\\n")));
}

void TestBenchRuns::shareOneConnection()
{
    // A LAN meter that takes one client at a time: a run holds it, and the
    // assistant's "Измерить" meanwhile (at a prompt, and while the run reads)
    // goes over the same connection; the run, its meter configured again
    // after, passes.
    QVERIFY2(startBench(false), qPrintable(m_sim->errorText()));
    auto *runner = channel5(bench(instruments::genericMeter()));
    BenchReadings assistant;
    assistant.SetHolder(QStringLiteral("Калибровка канала 1"));
    QSignalSpy done(&assistant, &BenchReadings::finished);
    QTRY_VERIFY_WITH_TIMEOUT(!runner->Prompt().isEmpty(), 20000);
    assistant.Start(bench(instruments::genericMeter()), true, 0, 3);  // current, automatic range
    QVERIFY(done.wait(20000));
    QVERIFY2(done.at(0).at(0).value<BenchReadings::Result>().ok,
             qPrintable(done.at(0).at(0).value<BenchReadings::Result>().error));
    QVERIFY(rewire(runner->Prompt()));
    runner->Continue();
    QTRY_VERIFY_WITH_TIMEOUT(runner->StepText().contains(QStringLiteral("показание мультиметра")), 20000);
    // Current, read while the meter's input is the source's volts: an
    // overload of its own; the run's next reading has the meter set back to
    // volts first (else it would be that overload too).
    assistant.Start(bench(instruments::genericMeter()), true, 0, 3);
    QVERIFY(drive(*runner));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 20000);
    const auto second = done.at(1).at(0).value<BenchReadings::Result>();
    QVERIFY2(!second.ok && second.error.startsWith(QStringLiteral("Мультиметр: перегрузка на автоматическом пределе")),
             qPrintable(second.error));
    const Procedure &p = runner->procedure();
    QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.stopReason()));
    QCOMPARE(p.results()[0].status, ItemResult::Status::Passed);
    QCOMPARE(tell(QStringLiteral("meter-clients?")), QStringLiteral("1"));
}

void TestBenchRuns::secondStartAfterEachEnd_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("finished") << "finished";
    QTest::newRow("cancelled") << "cancelled";
    QTest::newRow("meter silent") << "silent";
}

void TestBenchRuns::secondStartAfterEachEnd()
{
    // In "Калибровать всё", with the meter and the source on serial ports:
    // however a run ends, "Начать" right after starts the next one (its
    // instruments answer; no port is left locked).
    QFETCH(QString, end);
    QVERIFY2(startBench(true), qPrintable(m_sim->errorText()));
    keepSetup();
    m_form->NCalibrateAll->trigger();
    auto *w = m_form->findChild<TFormCalibrateAll *>();
    QVERIFY(w && w->isVisible());
    w->TickAll(false);
    w->CheckChannel[4]->setChecked(true);
    w->SpinReadings->setValue(3);
    w->CheckVerify->setChecked(false);
    QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->ButtonContinue->isEnabled(), 20000);
    if (end == "cancelled") {
        QTest::mouseClick(w->ButtonCancel, Qt::LeftButton);
    } else {
        QVERIFY(rewire(w->LabelPrompt->text()));
        QTest::mouseClick(w->ButtonContinue, Qt::LeftButton);
        if (end == "silent") {
            QTRY_VERIFY_WITH_TIMEOUT(w->Runner()->StepText().contains(QStringLiteral("показание мультиметра")), 20000);
            QCOMPARE(tell(QStringLiteral("meter-answer silent")), QStringLiteral("ok"));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(w->ButtonStart->isEnabled(), RunMs);
    const QString stop = w->Runner()->procedure().stopReason();
    if (end == "finished")
        QVERIFY2(stop.isEmpty(), qPrintable(stop));
    else
        QVERIFY(!stop.isEmpty());
    if (end == "silent")
        QCOMPARE(tell(QStringLiteral("meter-answer normal")), QStringLiteral("ok"));
    m_seams->clear();

    // At once: the next run opens its instruments and comes to its prompt
    // (a run that measured offers its unwritten protocol first: not kept).
    QString offered;
    const auto oldChoice = seams::setSaveChoiceHandler([&](const QString &text) {
        offered = text;
        return seams::SaveChoice::Discard;
    });
    QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
    seams::setSaveChoiceHandler(oldChoice);
    QCOMPARE(offered.isEmpty(), end == "cancelled");
    m_seams->clear();
    QVERIFY(w->Runner() && w->Runner()->Running());
    QTRY_VERIFY2_WITH_TIMEOUT(w->ButtonContinue->isEnabled(),
                              qPrintable(w->Runner()->procedure().stopReason() + m_seams->texts().join(u'|')), 20000);
    QVERIFY2(m_seams->texts().isEmpty(), qPrintable(m_seams->texts().join(u'|')));
    QTest::mouseClick(w->ButtonCancel, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->ButtonStart->isEnabled(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(instruments::openSharedSessions(), 0, 5000);
    w->close();
}

void TestBenchRuns::measureRightAfterRun()
{
    // A run with the meter on a serial port, then the channel window's
    // "Измерить" with the same meter at once.
    QVERIFY2(startBench(true, {"--meter-wire", "ch1"}), qPrintable(m_sim->errorText()));
    keepSetup();
    ProcedureRunner *runner = channel5(bench(instruments::genericMeter()));
    QVERIFY(drive(*runner));
    QCOMPARE(runner->procedure().results()[0].status, ItemResult::Status::Passed);
    QCOMPARE(tell(QStringLiteral("meter ch1")), QStringLiteral("ok"));

    TFormMain &f = *m_form;
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    clickItem(f.RadioGroupURange2, 1);
    typeInto(f.EditVal1, QStringLiteral("5"));
    QTest::keyClick(f.EditVal1, Qt::Key_Return);
    SetPopupComponent(f.PopupMenu1, f.StaticText1);
    f.NCalibration->trigger();
    TFormChannelCal *w = nullptr;
    for (auto *c : f.findChildren<TFormChannelCal *>())
        if (c->Channel() == 1)
            w = c;
    QVERIFY(w);
    w->ComboBoxMeter->setCurrentIndex(1);
    if (!f.ActionOnOffChange->isChecked())
        f.ActionOnOffChange->trigger();
    QVERIFY2(QTest::qWaitFor([&] { return w->ButtonMeasure1->isEnabled(); }, 20000), qPrintable(w->LabelMark->text()));
    QTest::mouseClick(w->ButtonMeasure1, Qt::LeftButton);
    QTRY_VERIFY2_WITH_TIMEOUT(w->MeasuredPoint(0).has_value(), qPrintable(w->LabelBench->text()), 20000);
    QVERIFY2(!w->LabelBench->text().contains(QStringLiteral("Не удалось")), qPrintable(w->LabelBench->text()));
    w->close();
}

QTEST_MAIN(TestBenchRuns)
#include "tst_bench_runs.moc"
