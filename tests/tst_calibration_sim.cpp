// The calibration assistant end to end against zlt-sim with injected device
// errors: the simulator's true values (its --truth file) stand in for the
// operator's reference instrument. After the channel procedure the indicator
// reads the truth to a code; after the generator procedure the true output
// equals the value set to a code.

#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "SimProcess.h"
#include "TestSupport.h"
#include "adjustment/AssistantLook.h"
#include "adjustment/AssistantRecord.h"
#include "calibration/TFormChannelCal.h"
#include "calibration/TFormGeneratorCal.h"
#include "controls/TRadioGroup.h"
#include "controls/TStaticText.h"
#include "link/SerialPort.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

namespace {

// A number as the operator types it from the instrument's display.
QString typed(double v)
{
    return FormatGeneral15(v, LocaleDecimalSeparator());
}

double shownNumber(const QLabel *label)
{
    QString t = label->text();
    t.replace(LocaleDecimalSeparator(), u'.');
    return t.toDouble();
}

} // namespace

// Each test starts its own zlt-sim with the row's injected errors, opens the main window on the
// simulator's port, and drives it as the operator would. The simulator's truth file is read over
// and over: for the true input and output values, and for its reply counter to wait on.
class TestCalibrationSim : public QObject {
    Q_OBJECT

private:
    // Holds one truth file per simulator start; the directory and its files go with the test
    // object.
    QTemporaryDir m_dir;
    // Recorded here instead of shown: the message boxes, the file name choices and the answers to
    // the main window's questions; closeWindowOnSim receives it at cleanup.
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<TFormMain> m_form;
    QString m_truth;

    void startSim(const QStringList &errors)
    {
        // A counter over the whole test run gives every start a new truth file name, so a row
        // never reads values a simulator from an earlier row left behind.
        static int run = 0;
        m_truth = m_dir.filePath(QStringLiteral("truth-%1").arg(++run));
        // Removed before the start so a leftover file of the same name cannot be read as this
        // simulator's truth.
        QFile::remove(m_truth);
        m_sim = std::make_unique<SimProcess>();
        // The truth path comes first and the row's error options after it; on a failed start the
        // simulator's own error text is printed.
        QVERIFY2(m_sim->start(QStringList{"--truth", m_truth} + errors), qPrintable(m_sim->errorText()));
        // The main window is built on the path SimProcess reports, so all of its exchanges go to
        // this simulator.
        m_form = std::make_unique<TFormMain>(m_sim->path());
        QVERIFY(CommInit);
        QVERIFY(showActive(m_form.get()));
    }
    // Read from the truth file on each call. -1 stands for a file without the "packets" key, so a
    // wait started before the first write counts from -1 and does not end early.
    qint64 packets() { return qint64(readTruth(m_truth).value(QStringLiteral("packets"), -1)); }
    // Waits until n more replies have gone out.
    bool waitPackets(int n)
    {
        // The current count is the baseline; the wait ends once n more replies have gone out, or
        // returns false after 10 s of polling.
        const qint64 from = packets();
        return QTest::qWaitFor([&] { return packets() >= from + n; }, 10000);
    }
    // NaN for a missing key, so a tolerance check built on an absent value fails instead of
    // passing on a zero.
    double truth(const QString &key) { return readTruth(m_truth).value(key, qQNaN()); }
    // trigger() flips the action's checked state, so one call starts continuous exchange and a
    // second stops it; cleanup depends on this when it tests isChecked.
    void continuousOn() { m_form->ActionOnOffChange->trigger(); }
    void setValue(QLineEdit *edit, const QString &text)
    {
        // Text written with a period comes out with the locale's separator, the same as the
        // operator's typing. Return commits the edit the same way pressing Enter does.
        typeInto(edit, text.trimmed().replace(u'.', LocaleDecimalSeparator()));
        QTest::keyClick(edit, Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        // Test mode keeps the settings, the bench setup and the journal out of the user's own
        // locations.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        m_seams = std::make_unique<SeamRecorder>();
    }
    void cleanup()
    {
        // Continuous exchange is switched off before the window closes, so no exchange is still
        // running against the simulator while both are torn down.
        if (m_form && m_form->ActionOnOffChange->isChecked())
            m_form->ActionOnOffChange->trigger();
        closeWindowOnSim(m_form, m_sim, m_seams);
    }

    void channelProcedure_data();
    void channelProcedure();
    void generatorProcedure_data();
    void generatorProcedure();
};

void TestCalibrationSim::channelProcedure_data()
{
    // Each row names the simulator's error options and says whether noise is on. Noise changes how
    // the readings are judged.
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<bool>("noisy");
    // Channel 1 reads generator pair 1/2 back; both have errors of their own.
    QTest::newRow("no noise") << QStringList{"--channel-error", "1=1.02,-40", "--output-error", "1=1.01,25"} << false;
    // A fixed seed makes the noise the same on every run, so a failure can be reproduced.
    QTest::newRow("noise 1 code") << QStringList{"--channel-error", "1=0.985,37", "--output-error", "1=0.99,-12",
                                                  "--noise", "1", "--seed", "7"}
                                  << true;
}

void TestCalibrationSim::channelProcedure()
{
    QFETCH(QStringList, errors);
    QFETCH(bool, noisy);
    startSim(errors);
    TFormMain &f = *m_form;
    // Pair 1/2 is switched on at ±120 V and set to -60 V; on the simulator channel 1 reads this
    // pair back, so the channel sees the generator's true output, errors included.
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    clickItem(f.RadioGroupURange2, 2);   // "±120 В"
    setValue(f.EditVal1, QStringLiteral("-60"));

    // The popup's component is set to channel 1's indicator, as a right-click on it would set it;
    // that is why the calibration item opens the assistant for channel 1.
    SetPopupComponent(f.PopupMenu1, f.StaticText1);
    f.NCalibration->trigger();
    auto *w = f.findChild<TFormChannelCal *>();
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("Калибровка канала 1"));
    continuousOn();

    const double point[2] = {-60, 60};
    QLineEdit *const ref[2] = {w->EditRef1, w->EditRef2};
    QPushButton *const measure[2] = {w->ButtonMeasure1, w->ButtonMeasure2};
    // Point 1 is taken at -60 V as already set; point 2 is taken at +60 V, which is set at the
    // start of the second pass.
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            setValue(f.EditVal1, QStringLiteral("60"));
            // The window must fill with readings of the new output.
            QVERIFY(waitPackets(w->EditWindow->text().toInt() + 2));
        }
        // Measure is enabled only once the window has settled. On a timeout the settling mark is
        // printed and shows what the window was still waiting for.
        QVERIFY2(QTest::qWaitFor([&] { return measure[i]->isEnabled(); }, 15000), qPrintable(w->LabelMark->text()));
        QCOMPARE(w->LabelMark->text(), QStringLiteral("Установилось"));
        // The reference is the simulator's true input, not the value that was set. The generator's
        // own error moves it from the set point, and the bound 0.03 × 60 = 1.8 V allows for that.
        const double input = truth(QStringLiteral("ch1"));
        QVERIFY(std::fabs(input - point[i]) < 0.03 * 60);   // the generator's own error shows
        // The true value goes in as the operator would copy it from the reference instrument's
        // display.
        typeInto(ref[i], typed(input));
        QTest::mouseClick(measure[i], Qt::LeftButton);
        QVERIFY(w->MeasuredPoint(i).has_value());
    }
    QVERIFY2(w->ButtonApply->isEnabled(), qPrintable(w->LabelRefusal->text()));
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    // At least one of channel 1's gain and offset codes is no longer zero, so the apply wrote
    // something into the channel.
    QVERIFY(f.ArrK[0] != 0 || f.ArrM0[0] != 0);
    QCOMPARE(calib::RecordOf(f).entries.size(), 1);

    // The indicator now reads the truth to one code at both points.
    const double oneCode = 21 * 0.0003125 * (1 + f.ArrK[0] / 32768.0);
    // oneCode is channel 1's code in volts: 21 × 0.0003125 = 0.0065625 V, scaled by the gain code;
    // with K = -643 it comes to 0.0065625 × (1 − 643/32768) ≈ 0.006434 V. The sequence ends back
    // at -60 V, so the correction is seen after the output has come from the other side.
    for (const double v : {-60.0, 60.0, -60.0}) {
        setValue(f.EditVal1, QString::number(v));
        // Three replies let the new set value reach the generator before any reading is compared.
        QVERIFY(waitPackets(3));
        double sum = 0;
        // With 1 code of noise a single reading can miss by more than a code, so 24 readings are
        // averaged. Without noise each reading is checked, and 4 are enough.
        const int n = noisy ? 24 : 4;
        for (int r = 0; r < n; ++r) {
            QVERIFY(waitPackets(1));
            const double shown = shownNumber(f.StaticText1);
            const double input = truth(QStringLiteral("ch1"));
            if (!noisy)
                QVERIFY2(std::fabs(shown - input) <= oneCode,
                         qPrintable(QStringLiteral("%1 shown, %2 true").arg(shown).arg(input)));
            // The signed error is summed, so equal errors on both sides of the truth cancel in the
            // mean.
            sum += shown - input;
        }
        // With noise the mean of the readings is what the calibration fixes.
        QVERIFY2(std::fabs(sum / n) <= oneCode, qPrintable(QString::number(sum / n)));
    }

    // A third point within the default tolerance (0.1 % of full scale).
    setValue(f.EditVal1, QStringLiteral("25"));
    // The window fills with readings of +25 V before the check is enabled, the same as for point
    // 2.
    QVERIFY(waitPackets(w->EditWindow->text().toInt() + 2));
    QVERIFY(QTest::qWaitFor([&] { return w->ButtonCheck->isEnabled(); }, 15000));
    // The check reference is again the true input, typed the way the operator would type it.
    typeInto(w->EditCheckRef, typed(truth(QStringLiteral("ch1"))));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QVERIFY2(w->LabelCheckResult->text().startsWith(QStringLiteral("в допуске")), qPrintable(w->LabelCheckResult->text()));
    // The check is stored on the record's first entry, the one the apply created, not in a new
    // entry.
    QVERIFY(calib::RecordOf(f).entries.first().check.has_value());
    QVERIFY(calib::RecordOf(f).entries.first().check->passed);
}

void TestCalibrationSim::generatorProcedure_data()
{
    // The output is carried as an int and cast back to calib::Target in the test.
    QTest::addColumn<int>("output");   // calib::Target
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("truthKey");
    QTest::addColumn<double>("unit");  // base units per shown unit

    // Each row injects a gain and offset error into one output only; truthKey names the
    // simulator's true value for that output.
    QTest::newRow("pair 1/2, ±12 V") << int(calib::Target::Pair12)
                                     << QStringList{"--output-error", "1=1.01,25"} << QStringLiteral("u1") << 1.0;
    QTest::newRow("pair 3/4, ±12 V") << int(calib::Target::Pair34)
                                     << QStringList{"--output-error", "3=0.985,-30"} << QStringLiteral("u3") << 1.0;
    QTest::newRow("current, ±1 mA") << int(calib::Target::Current)
                                    << QStringList{"--output-error", "current=0.99,-9"} << QStringLiteral("i")
                                    << 0.001;
}

void TestCalibrationSim::generatorProcedure()
{
    QFETCH(int, output);
    QFETCH(QStringList, errors);
    QFETCH(QString, truthKey);
    QFETCH(double, unit);
    startSim(errors);
    TFormMain &f = *m_form;
    QLineEdit *valueEdit = nullptr;
    // Each case switches its output on, picks the range, and keeps the value edit that
    // NGeneratorCalibrationClick is then given.
    switch (calib::Target(output)) {
    case calib::Target::Pair12:
        QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
        clickItem(f.RadioGroupURange2, 1);   // "±12 В"
        valueEdit = f.EditVal1;
        break;
    case calib::Target::Pair34:
        QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);
        clickItem(f.RadioGroupURange4, 1);
        valueEdit = f.EditVal2;
        break;
    default:
        // The current page must be shown before its range radio group is clicked.
        f.PageControl1->setCurrentWidget(f.TabSheetTok);
        clickItem(f.RadioGroupRangeTok, 1);   // "±1 мА"
        valueEdit = f.EditValCurr;
        break;
    }
    // Opened from an output's value edit, the assistant calibrates the output that edit belongs
    // to.
    f.NGeneratorCalibrationClick(valueEdit);
    auto *w = f.findChild<TFormGeneratorCal *>();
    QVERIFY(w);
    continuousOn();

    const coding::Scale scale = w->Current().scale;
    // One raw code in base units: for the ±12 V scale of 12.288 V it is 12.288 / 32767 ≈ 0.000375
    // V. The limit of 1.5 × lsb below is built on it.
    const double lsb = double(scale.fullScale / 32767.0L);
    QPushButton *const set[2] = {w->ButtonSet1, w->ButtonSet2};
    QLineEdit *const measured[2] = {w->EditMeasured1, w->EditMeasured2};
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(set[i], Qt::LeftButton);
        QVERIFY2(w->LabelHint->text().contains(QStringLiteral("установлено")), qPrintable(w->LabelHint->text()));
        // On a timeout the recorded boxes and the main window's reason label are printed; an
        // exchange that fails leaves its explanation there.
        QVERIFY2(waitPackets(2), qPrintable(m_seams->texts().join(u'|') + f.StaticTextPrichina->text()));
        // The truth is in base units and the field takes shown units, so the current row divides
        // amperes by 0.001 to get milliamperes.
        typeInto(measured[i], typed(truth(truthKey) / unit));
    }
    QVERIFY2(w->ButtonApply->isEnabled(), qPrintable(w->LabelRefusal->text()));
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    // Read back as they now are for the target, not as the window last showed them; channel index
    // 0.
    const calib::Codes applied = calib::CodesInForce(f, calib::Target(output), 0);
    QVERIFY(applied.k != 0);

    // Set through the window again, at both points and at 0.9 of full scale
    // on either side: the true output is the value set, within what the
    // codes leave over the whole range (they are chosen for it: under a code)
    // and half a code for the set value's own rounding to a raw code.
    const double fullScale = double(scale.fullScale / scale.unitFactor);
    // The two calibration set points as they are now in the window, then ±0.9 of full scale in
    // shown units; for ±12 V that is ±11.0592 V.
    const QStringList values = {w->EditSet1->text(), w->EditSet2->text(), typed(-0.9 * fullScale),
                                typed(0.9 * fullScale)};
    for (const QString &text : values) {
        // The value goes through EditSet1 and Set 1, the same path the calibration points used, so
        // it is coded by the codes just applied.
        w->EditSet1->setText(text);
        QTest::mouseClick(set[0], Qt::LeftButton);
        QVERIFY2(waitPackets(2), qPrintable(m_seams->texts().join(u'|') + f.StaticTextPrichina->text()));
        long double value = 0;
        // The set value is read back the way the window parses it, so the comparison uses the
        // number the window sent and not the text as formatted.
        QVERIFY(calib::ReadNumber(w->EditSet1, value));
        const double wanted = double(value) * unit;
        const double actual = truth(truthKey);
        QVERIFY2(std::fabs(actual - wanted) <= 1.5 * lsb,
                 qPrintable(QStringLiteral("%1 set, %2 true, %3 codes off")
                                .arg(wanted)
                                .arg(actual)
                                .arg((actual - wanted) / lsb)));
    }

    // And a third point passes the check.
    QTest::mouseClick(w->ButtonCheckSet, Qt::LeftButton);
    // Two replies let the check value reach the generator before its truth is read.
    QVERIFY(waitPackets(2));
    typeInto(w->EditCheckMeasured, typed(truth(truthKey) / unit));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QVERIFY2(w->LabelCheckResult->text().startsWith(QStringLiteral("в допуске")), qPrintable(w->LabelCheckResult->text()));
    const calib::RecordEntry &e = calib::RecordOf(f).entries.first();
    // The entry's target must be the row's output, so the check is on the right calibration.
    QCOMPARE(int(e.target), output);
    QVERIFY(e.check && e.check->passed);
}

QTEST_MAIN(TestCalibrationSim)
#include "tst_calibration_sim.moc"
