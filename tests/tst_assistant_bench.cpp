// The assistant windows with the bench's meter as their reference, against
// zlt-sim's simulated bench: the meter on a 127.0.0.1 socket, the source on a
// pseudo-terminal, both kept in "Приборы стенда" as the operator keeps them.
// The meter is told a large gain error of its own, so a reference that came
// from it (and not from the device or the truth) shows it.
//
// With ZLT_SCREENSHOT_DIR set, both windows are written there as PNG files.

#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "BenchModel.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "adjustment/AssistantLook.h"
#include "adjustment/AssistantRecord.h"
#include "procedure/BenchReadings.h"
#include "calibration/TFormChannelCal.h"
#include "calibration/TFormGeneratorCal.h"
#include "controls/TRadioGroup.h"
#include "controls/TStaticText.h"
#include "instruments/BenchSetup.h"
#include "instruments/InstrumentProfile.h"
#include "link/SerialPort.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

using namespace calib;
using instruments::InstrumentConnection;

namespace {

// The meter's own error as the simulator is told it: 1000 ppm of the
// reading, 2 ppm of the range; its noise 0.5 ppm of the range.
constexpr double MeterGain = 1000e-6, MeterOffset = 2e-6;

// The simulated meter's automatic range for a value.
double meterRange(bool current, double value)
{
    for (double r : current ? sim::SimMeter::currentRanges() : sim::SimMeter::voltageRanges())
        if (r >= std::fabs(value))
            return r;
    return 0;
}

// What the meter reads of a true value, its noise and resolution aside.
double meterReads(double truth, double range)
{
    return truth * (1 + MeterGain) + MeterOffset * range;
}

double number(const QString &text)
{
    return QString(text).replace(u',', u'.').toDouble();
}

// Nothing clipped: every label and button as wide as its text, a wrapped
// label as high as its lines, a button as high as it is drawn.
void checkFits(QWidget *w)
{
    QApplication::processEvents();
    for (QLabel *l : w->findChildren<QLabel *>()) {
        if (!l->wordWrap() && l->isVisible())
            QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->objectName() + ": " + l->text()));
        if (l->wordWrap() && l->isVisible())
            QVERIFY2(l->height() >= l->heightForWidth(l->width()),
                     qPrintable(QStringLiteral("%1 (%2 of %3 px high): %4")
                                    .arg(l->objectName()).arg(l->height()).arg(l->heightForWidth(l->width())).arg(l->text())));
    }
    for (QPushButton *b : w->findChildren<QPushButton *>())
        QVERIFY2(!b->isVisible() || (b->width() >= b->sizeHint().width() && b->height() >= b->sizeHint().height()),
                 qPrintable(b->objectName()));
    QComboBox *c = w->findChild<QComboBox *>(QStringLiteral("ComboBoxMeter"));
    QVERIFY(c->width() >= c->sizeHint().width());
    // And within a 768 px screen less its title bar and task bar, whatever
    // messages have come.
    QVERIFY2(w->height() <= 768 - 60, qPrintable(QStringLiteral("%1: %2 px").arg(w->objectName()).arg(w->height())));
}

void screenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("ZLT_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        QVERIFY(w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

} // namespace

class TestAssistantBench : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<TFormMain> m_form;
    QTcpSocket m_control;
    QString m_truth, m_meter, m_source;

    // The simulated bench with the meter wired to `wire`; the source, when
    // asked for, drives `sourceWire`. The setup keeps meter (and source).
    bool startBench(const QString &wire, bool withSource, const QString &sourceWire = QStringLiteral("none"),
                    const QString &meterProfile = QString())
    {
        static int run = 0;
        ++run;
        m_truth = m_dir.filePath(QStringLiteral("truth-%1").arg(run));
        const QString sourceLink = m_dir.filePath(QStringLiteral("source-%1").arg(run));
        QStringList args{"--truth", m_truth, "--meter", "tcp:0", "--control", "tcp:0", "--meter-wire", wire,
                         "--meter-reading-ms", "50", "--meter-error", "1000,2"};
        if (withSource)
            args << "--source" << sourceLink << "--source-settle-ms" << "100" << "--source-wire" << sourceWire;
        m_sim = std::make_unique<SimProcess>();
        if (!m_sim->start(args))
            return false;
        QString control;
        m_meter.clear();
        for (int i = 0; i < (withSource ? 3 : 2); ++i) {
            const QString line = m_sim->nextLine(5000);
            if (line.startsWith(QStringLiteral("meter ")))
                m_meter = line.mid(6);
            else if (line.startsWith(QStringLiteral("control ")))
                control = line.mid(8);
        }
        const auto c = InstrumentConnection::fromText(control);
        const auto meter = InstrumentConnection::fromText(m_meter);
        if (!meter || !c)
            return false;
        instruments::BenchSetup setup;
        setup.hasMeter = true;
        setup.meter = *meter;
        setup.meterProfile = meterProfile;
        if (withSource) {
            setup.hasSource = true;
            setup.source = *InstrumentConnection::fromText(QStringLiteral("serial:%1,9600,8N1,lf").arg(sourceLink));
        }
        if (!instruments::saveBenchSetup(setup))
            return false;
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

    double truth(const QString &key) { return readTruth(m_truth).value(key, qQNaN()); }
    qint64 packets() { return qint64(readTruth(m_truth).value(QStringLiteral("packets"), -1)); }
    bool waitPackets(int n)
    {
        const qint64 from = packets();
        return QTest::qWaitFor([&] { return packets() >= from + n; }, 10000);
    }
    void continuousOn()
    {
        if (!m_form->ActionOnOffChange->isChecked())
            m_form->ActionOnOffChange->trigger();
    }
    void setValue(QLineEdit *edit, const QString &text)
    {
        typeInto(edit, QString(text).replace(u'.', LocaleDecimalSeparator()));
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Generator pair 1/2 on "±12 В" (channel 1 reads it back), or on "±120 В".
    void pair12(int rangeItem)
    {
        QTest::mouseClick(m_form->CheckBoxSel1, Qt::LeftButton);
        clickItem(m_form->RadioGroupURange2, rangeItem);
    }
    TFormChannelCal *channelWindow(int channel, TStaticText *indicator)
    {
        SetPopupComponent(m_form->PopupMenu1, indicator);
        m_form->NCalibration->trigger();
        for (auto *w : m_form->findChildren<TFormChannelCal *>())
            if (w->Channel() == channel)
                return w;
        return nullptr;
    }
    TFormGeneratorCal *generatorWindow()
    {
        m_form->NGeneratorCalibrationClick(m_form->EditVal1);
        return m_form->findChild<TFormGeneratorCal *>();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }
    void init() { m_seams = std::make_unique<SeamRecorder>(); }
    void cleanup()
    {
        if (m_form && m_form->ActionOnOffChange->isChecked())
            m_form->ActionOnOffChange->trigger();
        m_control.abort();
        closeWindowOnSim(m_form, m_sim, m_seams);
    }

    void sampleStats_data();
    void sampleStats();
    void channelMeasure();
    void generatorMeasure();
    void channelAutomatic();
    void generatorAutomatic();
    void stoppedMidRun_data();
    void stoppedMidRun();
    void meterFails_data();
    void meterFails();
};

void TestAssistantBench::sampleStats_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("deviation");
    QTest::newRow("none") << QList<double>{} << 0.0 << 0.0;
    QTest::newRow("one") << QList<double>{-9.87} << -9.87 << 0.0;
    QTest::newRow("two") << QList<double>{1.0, 2.0} << 1.5 << std::sqrt(0.5);
    QTest::newRow("five, n - 1") << QList<double>{1, 2, 3, 4, 5} << 3.0 << std::sqrt(2.5);
    // 6½ digits on the 100 V range: the last digit's spread survives the sums.
    QTest::newRow("98 V, a count apart") << QList<double>{98.0001, 98.0002, 98.0003} << 98.0002 << 1e-4;
}

void TestAssistantBench::sampleStats()
{
    QFETCH(QList<double>, values);
    QFETCH(double, mean);
    QFETCH(double, deviation);
    const MeterStats s = SampleStats(values);
    QCOMPARE(s.count, values.size());
    QVERIFY2(std::fabs(s.mean - mean) <= 1e-12 * std::max(1.0, std::fabs(mean)), qPrintable(QString::number(s.mean, 'g', 17)));
    QVERIFY2(std::fabs(s.deviation - deviation) <= 1e-9 * std::max(1e-3, deviation),
             qPrintable(QString::number(s.deviation, 'g', 17)));
}

// "Измерить" with the bench's meter: the reference is the meter's mean of N
// readings (its own error shows), the device's settled mean goes with it,
// and the exchange goes on while the meter reads.
void TestAssistantBench::channelMeasure()
{
    QVERIFY2(startBench(QStringLiteral("ch1"), false), qPrintable(m_sim->errorText()));
    TFormMain &f = *m_form;
    pair12(2);   // "±120 В"
    setValue(f.EditVal1, QStringLiteral("-60"));
    TFormChannelCal *w = channelWindow(1, f.StaticText1);
    QVERIFY(w);
    QVERIFY(!w->ButtonAuto->isVisible());   // by hand, as before
    w->ComboBoxMeter->setCurrentIndex(1);
    QCOMPARE(w->ComboBoxMeter->currentText(), QStringLiteral("мультиметр стенда"));
    QVERIFY2(w->LabelBench->text().contains(m_meter.mid(4)), qPrintable(w->LabelBench->text()));
    typeInto(w->EditReadings, QStringLiteral("7"));
    QTest::keyClick(w->EditReadings, Qt::Key_Return);
    QCOMPARE(w->Readings(), 7);
    continuousOn();

    const double point[2] = {-60, 60};
    QLineEdit *const ref[2] = {w->EditRef1, w->EditRef2};
    QPushButton *const measure[2] = {w->ButtonMeasure1, w->ButtonMeasure2};
    QLabel *const meterCount[2] = {w->LabelMeterCount1, w->LabelMeterCount2};
    QLabel *const meterDeviation[2] = {w->LabelMeterDeviation1, w->LabelMeterDeviation2};
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            setValue(f.EditVal1, QStringLiteral("60"));
            QVERIFY(waitPackets(w->EditWindow->text().toInt() + 2));
        }
        QVERIFY2(QTest::qWaitFor([&] { return measure[i]->isEnabled(); }, 15000), qPrintable(w->LabelMark->text()));
        const QString before = ref[i]->text();
        const qint64 from = packets();
        QTest::mouseClick(measure[i], Qt::LeftButton);
        QVERIFY(!measure[i]->isEnabled());   // one reading at a time
        QTRY_VERIFY2_WITH_TIMEOUT(w->MeasuredPoint(i).has_value(), qPrintable(w->LabelBench->text()), 20000);
        // Seven readings of 50 ms: the exchange (a reply each 30 ms) went on.
        QVERIFY2(packets() - from >= 7, qPrintable(QString::number(packets() - from)));
        const double input = truth(QStringLiteral("ch1"));
        QVERIFY(std::fabs(input - point[i]) < 0.03 * 60);
        const double range = meterRange(false, input);
        QCOMPARE(range, 100.0);
        const double reference = number(ref[i]->text());
        QVERIFY(ref[i]->text() != before);
        // Within the meter's noise and resolution of what it reads; its own
        // gain error (60 mV here) is in it, as the reference it is.
        QVERIFY2(std::fabs(reference - meterReads(input, range)) <= 3e-6 * range,
                 qPrintable(QStringLiteral("%1 against %2 (true %3)").arg(reference, 0, 'g', 10)
                                .arg(meterReads(input, range), 0, 'g', 10).arg(input, 0, 'g', 10)));
        QCOMPARE(meterCount[i]->text(), QStringLiteral("7"));
        QVERIFY(number(meterDeviation[i]->text()) <= 2e-6 * range);
        QCOMPARE(w->MeasuredPoint(i)->meter->count, 7);
        QVERIFY(w->MeasuredPoint(i)->count >= 4);   // the device's own readings
    }
    QVERIFY2(w->ButtonApply->isEnabled(), qPrintable(w->LabelRefusal->text()));
    // "Проверить" takes its reference from the meter as well.
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->LabelCheckResult->text().isEmpty(), 20000);
    QVERIFY(std::fabs(number(w->EditCheckRef->text()) - meterReads(truth("ch1"), 100)) <= 3e-4);

    // Without a source the run is refused: the input is the operator's to set.
    QVERIFY(w->ButtonAuto->isVisible());
    QTest::mouseClick(w->ButtonAuto, Qt::LeftButton);
    QVERIFY(!w->Runner());
    QVERIFY2(w->LabelAuto->text().contains(QStringLiteral("нет источника")), qPrintable(w->LabelAuto->text()));
    QVERIFY(RecordOf(f).entries.isEmpty());

    checkFits(w);
    screenshot(w, QStringLiteral("TFormChannelCal-bench"));
}

void TestAssistantBench::generatorMeasure()
{
    QVERIFY2(startBench(QStringLiteral("u1"), false), qPrintable(m_sim->errorText()));
    TFormMain &f = *m_form;
    pair12(1);   // "±12 В"
    f.PageControl1->setCurrentWidget(f.TabSheetU);
    TFormGeneratorCal *w = generatorWindow();
    QVERIFY(w);
    w->ComboBoxMeter->setCurrentIndex(TFormGeneratorCal::BenchItem);
    QCOMPARE(w->ComboBoxMeter->currentText(), QStringLiteral("мультиметр стенда"));
    QCOMPARE(w->LabelDeviationHeader->text(), QStringLiteral("СКО, В"));
    QCOMPARE(w->LabelCountHeader->text(), QStringLiteral("Показаний"));
    continuousOn();

    QPushButton *const set[3] = {w->ButtonSet1, w->ButtonSet2, w->ButtonCheckSet};
    QPushButton *const measure[3] = {w->ButtonMeasure1, w->ButtonMeasure2, w->ButtonCheckMeasure};
    QLineEdit *const measured[3] = {w->EditMeasured1, w->EditMeasured2, w->EditCheckMeasured};
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(set[i], Qt::LeftButton);
        QVERIFY(waitPackets(2));
        QVERIFY(measure[i]->isEnabled());
        QTest::mouseClick(measure[i], Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(!measured[i]->text().isEmpty(), qPrintable(w->LabelMeterLive->text()), 20000);
        const double output = truth(QStringLiteral("u1"));
        const double range = meterRange(false, output);
        QCOMPARE(range, 10.0);
        const double value = number(measured[i]->text());
        QVERIFY2(std::fabs(value - meterReads(output, range)) <= 3e-6 * range,
                 qPrintable(QStringLiteral("%1 against %2").arg(value, 0, 'g', 10).arg(meterReads(output, range), 0, 'g', 10)));
        if (i == 0) {
            QCOMPARE(w->LabelCount1->text(), QStringLiteral("5"));
            QVERIFY(w->LabelDeviation1->text() != QStringLiteral("—"));
        }
    }
    QVERIFY2(w->ButtonApply->isEnabled(), qPrintable(w->LabelRefusal->text()));
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    const RecordEntry &e = RecordOf(f).entries.first();
    QCOMPARE(e.points[0].count, 5);
    QVERIFY(!e.points[0].deviation.has_value());   // the record's deviation is in codes

    checkFits(w);
    screenshot(w, QStringLiteral("TFormGeneratorCal-bench"));
}

// "Автоматически" with the source: both points from the source, the meter
// on the source's output; the codes applied, checked and recorded.
void TestAssistantBench::channelAutomatic()
{
    QVERIFY2(startBench(QStringLiteral("source"), true, QStringLiteral("ch1")), qPrintable(m_sim->errorText()));
    TFormMain &f = *m_form;
    TFormChannelCal *w = channelWindow(1, f.StaticText1);
    QVERIFY(w);
    w->ComboBoxMeter->setCurrentIndex(1);
    QVERIFY2(w->LabelAuto->text().contains(QStringLiteral("ко входу канала 1")), qPrintable(w->LabelAuto->text()));
    QTest::mouseClick(w->ButtonAuto, Qt::LeftButton);
    QVERIFY2(w->Runner(), qPrintable(w->LabelAuto->text()));
    QCOMPARE(w->ButtonAuto->text(), QStringLiteral("Остановить"));
    QVERIFY(!w->ButtonMeasure1->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!w->Runner()->Running(), 120000);
    QVERIFY2(w->LabelAuto->text().startsWith(QStringLiteral("Автоматически: годен")), qPrintable(w->LabelAuto->text()));
    QCOMPARE(w->ButtonAuto->text(), QStringLiteral("Автоматически"));
    const RunRecord &record = RecordOf(f);
    QCOMPARE(record.entries.size(), 1);
    const RecordEntry &e = record.entries.first();
    QCOMPARE(e.target, Target::Channel);
    QCOMPARE(e.channel, 1);
    QVERIFY(e.check && e.check->passed);
    const Codes now = CodesInForce(f, Target::Channel, 1);
    QCOMPARE(now, (Codes{e.m0After, e.kAfter}));
    // The meter's 1000 ppm is what the channel now reads as true: the run
    // took the meter's readings as the reference.
    // (Point 2 is 98 V on the meter's 100 V range; the source's own error
    // is a tenth of the meter's.)
    const double reference = double(e.points[1].reference);
    QVERIFY2(std::fabs(reference - meterReads(98, 100)) <= 0.03 && std::fabs(reference - 98) >= 0.07,
             qPrintable(QString::number(reference, 'g', 10)));
    checkFits(w);
}

void TestAssistantBench::generatorAutomatic()
{
    QVERIFY2(startBench(QStringLiteral("u1"), false), qPrintable(m_sim->errorText()));
    TFormMain &f = *m_form;
    pair12(1);
    TFormGeneratorCal *w = generatorWindow();
    QVERIFY(w);
    w->ComboBoxMeter->setCurrentIndex(TFormGeneratorCal::BenchItem);
    QVERIFY2(w->LabelAuto->text().contains(QStringLiteral("к выходу канала 1 генератора")), qPrintable(w->LabelAuto->text()));
    QTest::mouseClick(w->ButtonAuto, Qt::LeftButton);
    QVERIFY2(w->Runner(), qPrintable(w->LabelAuto->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!w->Runner()->Running(), 120000);
    QVERIFY2(w->LabelAuto->text().startsWith(QStringLiteral("Автоматически: годен")), qPrintable(w->LabelAuto->text()));
    const RunRecord &record = RecordOf(f);
    QCOMPARE(record.entries.size(), 1);
    const RecordEntry &e = record.entries.first();
    QCOMPARE(e.target, Target::Pair12);
    QVERIFY(e.check && e.check->passed);
    QCOMPARE(CodesInForce(f, Target::Pair12, 0), (Codes{e.m0After, e.kAfter}));
    QVERIFY(CodesInForce(f, Target::Pair12, 0) != Codes{});
    checkFits(w);
    screenshot(w, QStringLiteral("TFormGeneratorCal-auto"));
}

void TestAssistantBench::stoppedMidRun_data()
{
    QTest::addColumn<bool>("byClose");
    QTest::newRow("«Остановить»") << false;
    QTest::newRow("the window closed") << true;
}

// Stopped after its codes went in, while checking them: the channel has its
// codes from before again and nothing is recorded.
void TestAssistantBench::stoppedMidRun()
{
    QFETCH(bool, byClose);
    QVERIFY2(startBench(QStringLiteral("source"), true, QStringLiteral("ch1")), qPrintable(m_sim->errorText()));
    TFormMain &f = *m_form;
    TFormChannelCal *w = channelWindow(1, f.StaticText1);
    QVERIFY(w);
    w->ComboBoxMeter->setCurrentIndex(1);
    const Codes before = CodesInForce(f, Target::Channel, 1);
    QTest::mouseClick(w->ButtonAuto, Qt::LeftButton);
    QVERIFY2(w->Runner(), qPrintable(w->LabelAuto->text()));
    QTRY_VERIFY_WITH_TIMEOUT(w->LabelAuto->text().contains(QStringLiteral("точка 1 из 2")), 30000);
    if (!byClose) {
        checkFits(w);
        screenshot(w, QStringLiteral("TFormChannelCal-auto-running"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(CodesInForce(f, Target::Channel, 1) != before, 60000);
    QVERIFY(w->Runner()->Running());
    QPointer<TFormChannelCal> window(w);
    if (byClose) {
        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 20000);
    } else {
        QCOMPARE(w->ButtonAuto->text(), QStringLiteral("Остановить"));
        QTest::mouseClick(w->ButtonAuto, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->Runner()->Running(), 20000);
        QVERIFY2(w->LabelAuto->text().contains(QStringLiteral("отменено оператором")), qPrintable(w->LabelAuto->text()));
        QVERIFY(w->ButtonMeasure1->isVisible());
    }
    QCOMPARE(CodesInForce(f, Target::Channel, 1), before);
    QVERIFY(RecordOf(f).entries.isEmpty());
}

void TestAssistantBench::meterFails_data()
{
    QTest::addColumn<QString>("command");   // on the control line, "" for none
    QTest::addColumn<QString>("read");      // the profile's reading command
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("repliesMeanwhile");   // at least, while the meter fails
    QTest::newRow("silent") << QStringLiteral("meter-answer silent") << QStringLiteral("READ?")
                            << QStringLiteral("Прибор не отвечает") << 20;
    QTest::newRow("garbled") << QStringLiteral("meter-answer garbled") << QStringLiteral("READ?")
                             << QStringLiteral("Прибор прислал") << 0;
    // Each reading answers, and leaves an error in the queue behind it.
    QTest::newRow("error in its queue") << QString() << QStringLiteral("BOGUS;READ?")
                                        << QStringLiteral("Прибор сообщил об ошибке: -113") << 0;
}

// A meter that fails: the reason in the window, nothing taken from the point.
void TestAssistantBench::meterFails()
{
    QFETCH(QString, command);
    QFETCH(QString, read);
    QFETCH(QString, reason);
    QFETCH(int, repliesMeanwhile);
    QString profile;
    if (read != QStringLiteral("READ?")) {
        profile = QStringLiteral("Мультиметр с хвостом");
        QByteArray json = instruments::genericMeterJson();
        json.replace("\"Мультиметр SCPI\"", "\"" + profile.toUtf8() + "\"");
        json.replace("\"read\": \"READ?\"", "\"read\": \"" + read.toLatin1() + "\"");
        QVERIFY(QDir().mkpath(instruments::userProfileFolder()));
        QFile file(QDir(instruments::userProfileFolder()).filePath(QStringLiteral("tail.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    QVERIFY2(startBench(QStringLiteral("ch1"), false, QString(), profile), qPrintable(m_sim->errorText()));
    TFormMain &f = *m_form;
    pair12(2);
    setValue(f.EditVal1, QStringLiteral("-60"));
    TFormChannelCal *w = channelWindow(1, f.StaticText1);
    QVERIFY(w);
    w->ComboBoxMeter->setCurrentIndex(1);
    QVERIFY2(w->LabelBench->text().contains(profile.isEmpty() ? QStringLiteral("Мультиметр SCPI") : profile),
             qPrintable(w->LabelBench->text()));
    continuousOn();
    QVERIFY2(QTest::qWaitFor([&] { return w->ButtonMeasure1->isEnabled(); }, 15000), qPrintable(w->LabelMark->text()));
    if (!command.isEmpty())
        QCOMPARE(tell(command), QStringLiteral("ok"));
    w->EditRef1->setText(QStringLiteral("1"));
    const qint64 from = packets();
    QTest::mouseClick(w->ButtonMeasure1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->ButtonMeasure1->isEnabled(), 20000);
    QVERIFY2(w->LabelBench->text().contains(reason), qPrintable(w->LabelBench->text()));
    QVERIFY(w->LabelBench->text().startsWith(QStringLiteral("Точка 1 не измерена: ")));
    QVERIFY(!w->MeasuredPoint(0).has_value());
    QCOMPARE(w->EditRef1->text(), QStringLiteral("1"));
    QCOMPARE(w->LabelCode1->text(), QStringLiteral("—"));
    QCOMPARE(w->LabelMeterCount1->text(), QStringLiteral("—"));
    // The window thread kept the exchange going while the meter's 2 s went by.
    QVERIFY2(packets() >= from + repliesMeanwhile, qPrintable(QString::number(packets() - from)));
    checkFits(w);
}

QTEST_MAIN(TestAssistantBench)
#include "tst_assistant_bench.moc"
