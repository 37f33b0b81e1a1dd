// The stimulus pages end to end: what the operator types and clicks goes
// out in the next exchange, byte for byte, as the simulator logs it. The
// exponential current runs on the tick seam, never on the wall clock.

#include <QtTest>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <memory>

#include "SimProcess.h"
#include "TestSupport.h"
#include "controls/TRadioGroup.h"
#include "link/SerialPort.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

namespace {

enum Page { PageU, PageTok, PageFreq, PageRele };

// IMant of a current on "±1 мА", written out independently of the packer.
QString currentPacket(long double amperes)
{
    const long long mant = std::llrint(double(amperes / 1.024e-3L * 32767.0L));
    const auto u = std::uint16_t(std::int16_t(mant));
    return QStringLiteral("30 %1 %2 03")
        .arg(HexUpper(u & 0xFF, 2), HexUpper(u >> 8, 2));
}

} // namespace

class TestStimulusSim : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<TFormMain> m_form;
    QString m_log;
    TFormMain &form() { return *m_form; }

    // The key O, pressed wherever the focus is.
    void pressO() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_O); }
    // The key O for one exchange. The simulator injects no fault here, so an
    // exchange can only fail on a machine too busy to keep the device's 30 ms
    // for the ready answer or 15 ms between bytes (a counted fault, no box):
    // that exchange is played again, after rewind() has put back what the
    // failed try changed, three tries at most; a fault that comes back every
    // time stays and fails the test. The failed tries' packets are left out
    // of sentPackets().
    void exchange(const std::function<void()> &rewind = {})
    {
        for (int attempt = 1;; ++attempt) {
            const int faults = form().TimeOutCount();
            const qsizetype logged = packetLogLines(m_log).size();
            pressO();
            if (form().TimeOutCount() == faults || attempt == 3)
                return;
            qInfo("exchange %d failed (\"%s\"): the machine was too busy, played again", attempt,
                  qPrintable(form().StaticTextPrichina->text()));
            for (qsizetype i = logged; i < packetLogLines(m_log).size(); ++i)
                m_failedPackets.insert(i);
            ++m_starvedFaults;
            // What the slow simulator still sends of that exchange would meet
            // the next one: taken until a read of 64 bytes finds the line
            // silent for its whole time.
            char rest[64];
            while (CommRead(rest, sizeof rest) > 0) {
            }
            if (rewind)
                rewind();
        }
    }
    // The packets of the exchanges that completed, in order.
    QStringList sentPackets() const
    {
        QStringList r;
        const QStringList all = packetLogLines(m_log);
        for (qsizetype i = 0; i < all.size(); ++i)
            if (!m_failedPackets.contains(i))
                r << all.at(i);
        return r;
    }
    QSet<qsizetype> m_failedPackets;
    int m_starvedFaults = 0;
    void enter(QWidget *w) { QTest::keyClick(w, Qt::Key_Return); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        m_seams = std::make_unique<SeamRecorder>();
        m_seams->fixedTicks = true;
        m_seams->ticks = 1000;
        m_log = m_dir.filePath(QStringLiteral("%1.log").arg(QTest::currentTestFunction()));
        m_failedPackets.clear();
        m_starvedFaults = 0;
        m_sim = std::make_unique<SimProcess>();
        QVERIFY2(m_sim->start({"--log", m_log}), qPrintable(m_sim->errorText()));
        m_form = std::make_unique<TFormMain>(m_sim->path());
        QVERIFY(CommInit);
        QVERIFY(showActive(m_form.get()));
        m_seams->clear();
    }
    void cleanup()
    {
        closeWindowOnSim(m_form, m_sim, m_seams);
        QLocale::setDefault(QLocale::system());
    }

    void voltageWorkedExampleGoesOut();
    void halfAMilliampGoesOut();
    void relaysAndInputKindsGoOut();
    void pulseSettingsGoOut();
    void eitherSeparatorGoesOutAlike_data();
    void eitherSeparatorGoesOutAlike();
    void exponentialCurrentGrowsByEEveryPeriod();
};

void TestStimulusSim::voltageWorkedExampleGoesOut()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);   // channel "1", "±1.2 В" as at start
    typeInto(f.EditVal1, QStringLiteral("1"));
    enter(f.EditVal1);
    exchange();
    // Control D0: pair 1/2 selected, channels "1" and "3"; UMant1 682A.
    QCOMPARE(sentPackets(), QStringList{"10 D0 2A 68 00 00 00 00"});
    QCOMPARE(f.EditVal1->text(), QStringLiteral("1"));   // the O was not typed
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Пришло 33 байта")});

    // Channel "2", "±10 мВ", 5 mV, and pair 3/4 on channel "4".
    clickItem(f.RadioGroupCh12, 1);
    clickItem(f.RadioGroupURange1, 1);
    typeInto(f.EditVal1, QStringLiteral("5"));
    enter(f.EditVal1);
    QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);
    clickItem(f.RadioGroupCh34, 1);
    exchange();
    // 0.005 / 0.01024 × 32767 = 15999.51: 3E80; UExp1 -2 (FE); UExp2 -3 (FD).
    QCOMPARE(sentPackets().value(1), QStringLiteral("10 A0 80 3E FE 00 00 FD"));
}

void TestStimulusSim::halfAMilliampGoesOut()
{
    TFormMain &f = form();
    f.PageControl1->setCurrentIndex(PageTok);
    clickItem(f.RadioGroupRangeTok, 1);   // "±1 мА"
    typeInto(f.EditValCurr, QStringLiteral("0.5"));
    enter(f.EditValCurr);
    exchange();
    QCOMPARE(sentPackets(), QStringList{"30 80 3E 03"});

    // Beyond the range: full scale goes out, not a wrapped code.
    typeInto(f.EditValCurr, QStringLiteral("2"));
    enter(f.EditValCurr);
    exchange();
    QCOMPARE(sentPackets().value(1), QStringLiteral("30 FF 7F 03"));
}

void TestStimulusSim::relaysAndInputKindsGoOut()
{
    TFormMain &f = form();
    f.PageControl1->setCurrentIndex(PageRele);
    QTest::mouseClick(f.CheckBoxDS3, Qt::LeftButton);
    QTest::mouseClick(f.CheckBoxDS16, Qt::LeftButton);
    QTest::mouseClick(f.RadioButtonDryIn5, Qt::LeftButton);
    exchange();
    QCOMPARE(sentPackets(), QStringList{"50 10 04 80"});
    QCOMPARE(f.Label59->text(), QStringLiteral("10"));
    QCOMPARE(f.Label60->text(), QStringLiteral("8004"));

    // Locked, the configuration still goes out as shown.
    QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
    QTest::mouseClick(f.CheckBoxDS3, Qt::LeftButton);
    exchange();
    QCOMPARE(sentPackets().value(1), QStringLiteral("50 10 00 80"));
}

void TestStimulusSim::pulseSettingsGoOut()
{
    TFormMain &f = form();
    f.PageControl1->setCurrentIndex(PageFreq);
    typeInto(f.EditFreq, QStringLiteral("1000"));
    // 12.25 mV is 122.5 tenths: ties to even send 7A (half away: 7B).
    typeInto(f.EditAmpl, QStringLiteral("12.25"));
    QTest::mouseClick(f.CheckBoxDouble, Qt::LeftButton);
    typeInto(f.EditDbl, QStringLiteral("200"));
    enter(f.EditDbl);   // the key O itself commits nothing
    exchange();
    QCOMPARE(sentPackets(), QStringList{"20 C8 7A 4E 62 10 00"});
    QCOMPARE(f.EditAmpl->text(), QStringLiteral("12.2"));   // what went out

    // Entries beyond their fields are kept at the field's end, not wrapped.
    typeInto(f.EditFreq, QStringLiteral("4000000"));
    enter(f.EditFreq);
    typeInto(f.EditAmpl, QStringLiteral("30"));
    enter(f.EditAmpl);
    exchange();
    QCOMPARE(sentPackets().value(1), QStringLiteral("20 C8 FF FF FF FF FF"));
    QCOMPARE(f.Label64->text(), QStringLiteral("FFFFFFFF"));
    QCOMPARE(f.EditFreq->text(), QStringLiteral("3999999.999"));
    QCOMPARE(f.EditAmpl->text(), QStringLiteral("25.5"));

    // What the edits show goes out again as it did.
    for (QLineEdit *e : {f.EditFreq, f.EditAmpl}) {
        typeInto(e, e->text());
        enter(e);
    }
    exchange();
    QCOMPARE(sentPackets().value(2), QStringLiteral("20 C8 FF FF FF FF FF"));
}

void TestStimulusSim::eitherSeparatorGoesOutAlike_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia)})
        for (const QString &text : {QStringLiteral("2.5"), QStringLiteral("2,5")})
            QTest::addRow("%s, %s", qPrintable(locale.name()), qPrintable(text)) << locale << text;
}

// 2.5 typed with either separator, in a locale of either kind: the same
// bytes on every generator page.
void TestStimulusSim::eitherSeparatorGoesOutAlike()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QLocale::setDefault(locale);
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    clickItem(f.RadioGroupURange2, 1);   // "±12 В"
    typeInto(f.EditVal1, text);
    enter(f.EditVal1);
    exchange();
    f.PageControl1->setCurrentIndex(PageTok);
    clickItem(f.RadioGroupRangeTok, 3);   // "±10 мкА"
    typeInto(f.EditValCurr, text);
    enter(f.EditValCurr);
    exchange();
    f.PageControl1->setCurrentIndex(PageFreq);
    for (QLineEdit *e : {f.EditFreq, f.EditAmpl, f.EditDbl}) {
        typeInto(e, text);
        enter(e);
    }
    exchange();
    // 6666.46 -> 1A0A on exponent 1; 7999.76 -> 1F40 on exponent 5;
    // pair time 2.5 ties to 2, amplitude 25 tenths, word 2684.35 -> 0A7C.
    QCOMPARE(sentPackets(), (QStringList{"10 D0 0A 1A 01 00 00 00", "30 40 1F 05",
                                                  "20 02 19 7C 0A 00 00"}));
}

// With "Период:" 10 s the running current grows by e every 10 s of the tick
// count; the packet carries the current before each step; out of the range
// the exchange stops with "Ток не в диапазоне".
void TestStimulusSim::exponentialCurrentGrowsByEEveryPeriod()
{
    TFormMain &f = form();
    f.PageControl1->setCurrentIndex(PageTok);
    clickItem(f.RadioGroupRangeTok, 1);
    typeInto(f.EditValCurr, QStringLiteral("0.1"));
    enter(f.EditValCurr);
    typeInto(f.EditT, QStringLiteral("10"));
    enter(f.EditT);
    // Start just before the tick count wraps: the interval is still 10 s.
    m_seams->ticks = 0xFFFFFFFFu - 4999u;
    QTest::mouseClick(f.CheckBoxExp, Qt::LeftButton);
    QCOMPARE(double(f.ExpCur), 0.0001);
    // A failed exchange has stepped the current already: a try played again
    // starts from where the failed one started.
    const auto exchangeExp = [&] {
        const long double cur = f.ExpCur;
        const auto at = f.ExpCurT;
        exchange([&f, cur, at] {
            f.ExpCur = cur;
            f.ExpCurT = at;
        });
    };

    QStringList expected;
    long double before = f.ExpCur;
    for (int step = 0; step < 3; ++step) {
        expected << currentPacket(before);
        m_seams->clear();
        exchangeExp();
        QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Пришло 33 байта")});
        QCOMPARE(sentPackets(), expected);
        const long double grown = f.ExpCur / before;
        QVERIFY2(std::fabs(double(grown - (step == 0 ? 1.0L : std::exp(1.0L)))) < 1e-15,
                 qPrintable(QString::number(double(grown), 'g', 17)));
        QCOMPARE(f.LabelCurCur->text(), FloatToStr4(double(f.ExpCur), LocaleDecimalSeparator()));
        before = f.ExpCur;
        m_seams->ticks += 10000;   // the first of these wraps the count
    }
    QCOMPARE(expected.first(), QStringLiteral("30 80 0C 03"));   // 3199.9 -> 3200
    QCOMPARE(f.LabelCurCur->text(), QStringLiteral("0.0007389").replace(u'.', LocaleDecimalSeparator()));

    // 7.389e-4 A goes out; the step makes it 2.0e-3 A, beyond ±1.024 mA.
    m_seams->clear();
    exchangeExp();
    QCOMPARE(sentPackets().value(3), currentPacket(before));
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Пришло 33 байта")});
    m_seams->clear();
    exchangeExp();
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Ток не в диапазоне")});
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
    QCOMPARE(sentPackets().size(), 4);   // nothing went out
    QCOMPARE(f.TimeOutCount(), m_starvedFaults);   // none but the busy machine's

    // Switching the mode off and on starts again from the value set.
    QTest::mouseClick(f.CheckBoxExp, Qt::LeftButton);
    QTest::mouseClick(f.CheckBoxExp, Qt::LeftButton);
    QCOMPARE(double(f.ExpCur), 0.0001);
    m_seams->clear();
    exchangeExp();
    QCOMPARE(sentPackets().value(4), QStringLiteral("30 80 0C 03"));
}

QTEST_MAIN(TestStimulusSim)
#include "tst_stimulus_sim.moc"
