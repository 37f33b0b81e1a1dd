// "Калибровать всё" against the simulated bench: the device with the errors
// scripts/run gives it, the meter on a 127.0.0.1 socket, the source on a
// pseudo-terminal. The test plays the operator: it reads each prompt and
// rewires the simulator as the prompt says, through its control line.

#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QFile>
#include <QFileInfo>
#include <QDate>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "SimBench.h"
#include "SimProcess.h"
#include "BenchModel.h"
#include "TestSupport.h"
#include "adjustment/AssistantRecord.h"
#include "procedure/ProcedureRunner.h"
#include "procedure/TFormCalibrateAll.h"
#include "instruments/BenchSetup.h"
#include "controls/TRadioGroup.h"
#include "display/ReplyDisplay.h"
#include "instruments/InstrumentProfile.h"
#include "link/SerialPort.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"
#include "stimulus/EditCommit.h"

using namespace calib;
using instruments::InstrumentConnection;

namespace {

constexpr int RunMs = 280000;  // the whole procedure on a busy machine; every wait is on a condition

// The device errors scripts/run starts the simulator with.
const QStringList DeviceErrors = {"--channel-error", "1=1.012,-37", "--channel-error", "13=0.985,22",
                                  "--output-error",  "1=1.008,15",  "--output-error",  "current=0.99,-9",
                                  "--noise",         "1"};

// The meter's own error, as the simulator is told it.
constexpr long double MeterGainPpm = 10, MeterOffsetPpm = 2;

// The simulated meter's range for a value: the smallest that holds it.
long double meterRange(bool current, long double value)
{
    for (double r : current ? sim::SimMeter::currentRanges() : sim::SimMeter::voltageRanges())
        if (r >= value)
            return r;
    return 0;
}

QList<ProcedureItem> allItems()
{
    QList<ProcedureItem> items{{Target::Pair12, 0, 1}, {Target::Pair34, 0, 1}, {Target::Current, 0, 1}};
    for (int ch = 1; ch <= 16; ++ch)
        items << ProcedureItem{Target::Channel, ch, -1};
    return items;
}

} // namespace

class TestProcedureSim : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<SimBench> m_bench;
    std::unique_ptr<TFormMain> m_form;
    QString m_truth;
    QStringList m_prompts;

    bool startBench(const QStringList &more = {})
    {
        static int run = 0;
        m_truth = m_dir.filePath(QStringLiteral("truth-%1").arg(++run));
        m_bench = std::make_unique<SimBench>();
        const QStringList args = QStringList{"--truth", m_truth, "--source-settle-ms", "100", "--meter-reading-ms",
                                             "5", "--meter-error", "10,2"}
                                 + DeviceErrors + more;
        if (!m_bench->start(m_dir.path(), args))
            return false;
        m_form = std::make_unique<TFormMain>(m_bench->sim.path());
        return CommInit && showActive(m_form.get());
    }
    QString tell(const QString &command) { return m_bench->tell(command); }
    bool rewire(const QString &prompt) { return m_bench->rewire(prompt); }

    // Keeps a picture of a window for a person to look at, when asked to
    // (ZLT_SHOTS names the folder).
    static void grabTo(QWidget *w, const QString &name)
    {
        const QString folder = qEnvironmentVariable("ZLT_SHOTS");
        if (!folder.isEmpty())
            w->grab().save(folder + QLatin1Char('/') + name);
    }

    BenchInstruments bench() const { return m_bench->instruments(); }

    static ProcedureOptions quick()
    {
        ProcedureOptions o;
        o.readings = 3;
        o.deviceWindow = 16;
        o.outputSettleMs = 150;
        return o;
    }

    // Quick, and verified at -90, 0 and 90 % (the runner takes the meter's
    // ranges and their accuracy from its profile).
    static ProcedureOptions verifying()
    {
        ProcedureOptions o = quick();
        o.verificationShares = {-0.9L, 0.0L, 0.9L};
        return o;
    }

    // Answers prompts until the runner ends or `until` holds.
    template <class Pred>
    bool drive(ProcedureRunner &runner, Pred until)
    {
        QElapsedTimer t;
        t.start();
        while (runner.Running() && !until() && t.elapsed() < RunMs) {
            if (!runner.Prompt().isEmpty()) {
                const QString prompt = runner.Prompt();
                m_prompts << prompt;
                if (!rewire(prompt)) {
                    qWarning("prompt not understood: %s", qPrintable(prompt));
                    return false;
                }
                runner.Continue();
            }
            QTest::qWait(5);
        }
        return true;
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
        // Whatever a test did, no prompt found the bench live.
        const QStringList unsafe = m_bench ? m_bench->unsafeMarks() : QStringList();
        if (m_form && m_form->ActionOnOffChange->isChecked())
            m_form->ActionOnOffChange->trigger();
        m_form.reset();
        if (m_bench) {
            m_bench->control.abort();
            m_bench->sim.stop();
        }
        m_bench.reset();
        m_seams.reset();
        StopSystem();
        QVERIFY2(unsafe.isEmpty(), qPrintable(unsafe.join(u'\n')));
    }

    // Before every prompt that moves a lead and at every end of a run the
    // source is off (read back) and every generator the run set is at 0 on
    // the line: the simulator's source log, marked by the operator's hands
    // at each prompt and by the test at the end, shows it.
    void safeAtEveryPromptAndEveryEnd_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("unipolar");
        QTest::newRow("finished") << "finished" << false;
        QTest::newRow("cancelled at a prompt") << "prompt" << false;
        QTest::newRow("cancelled with the source on") << "source on" << false;
        QTest::newRow("cancelled with a generator on") << "generator on" << false;
        QTest::newRow("meter falls silent") << "silent" << false;
        QTest::newRow("the program closed") << "closed" << false;
        QTest::newRow("one-polarity source, finished") << "finished" << true;
    }
    void safeAtEveryPromptAndEveryEnd()
    {
        QFETCH(QString, end);
        QFETCH(bool, unipolar);
        QVERIFY2(startBench(unipolar ? QStringList{"--source-unipolar", "--source-max-v", "60"} : QStringList()),
                 qPrintable(m_bench->sim.errorText()));
        BenchInstruments b = bench();
        b.sourceProfile.unipolar = unipolar;
        b.sourceProfile.maxVoltage = unipolar ? 60 : 0;
        ProcedureOptions o = quick();
        o.verificationShares = {-0.5L, 0, 0.5L};
        const QList<ProcedureItem> items{{Target::Pair12, 0, 1}, {Target::Channel, 5, -1}, {Target::Channel, 13, -1}};
        auto *runner = new ProcedureRunner(*m_form, items, o, b);
        runner->Start();
        const auto sourceOn = [&] { return tell(QStringLiteral("state?")).startsWith(QStringLiteral("source on")); };
        if (end == u"prompt") {
            QTRY_VERIFY_WITH_TIMEOUT(!runner->Prompt().isEmpty(), 20000);
            QVERIFY(rewire(runner->Prompt()));
            runner->Continue();
            QTRY_VERIFY_WITH_TIMEOUT(!runner->Prompt().isEmpty() || !runner->Running(), 60000);
            QVERIFY(runner->Running());
            runner->Cancel();
        } else if (end == u"source on") {
            QVERIFY(drive(*runner, [&] { return runner->StepText().startsWith(QStringLiteral("Канал 5: точка 2")) && sourceOn(); }));
            runner->Cancel();
        } else if (end == u"generator on") {
            QVERIFY(drive(*runner, [&] { return runner->StepText().startsWith(QStringLiteral("Генератор, пара 1/2: точка 2")); }));
            QVERIFY(tell(QStringLiteral("state?")).contains(QRegularExpression(QStringLiteral(" u1 -?[1-9]"))));
            runner->Cancel();
        } else if (end == u"closed") {
            QVERIFY(drive(*runner, [&] { return runner->StepText().startsWith(QStringLiteral("Канал 5: точка 2")) && sourceOn(); }));
            QVERIFY(!m_form->close());  // not before the source is off
        } else if (end == u"silent") {
            QVERIFY(drive(*runner, [&] { return runner->StepText().startsWith(QStringLiteral("Канал 5: точка 2")) && sourceOn(); }));
            QCOMPARE(tell(QStringLiteral("meter-answer silent")), QStringLiteral("ok"));
        } else {
            QVERIFY(drive(*runner, [] { return false; }));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!runner->Running(), 60000);
        QVERIFY2(runner->SafetyWarning().isEmpty(), qPrintable(runner->SafetyWarning()));
        QCOMPARE(tell(QStringLiteral("mark end")), QStringLiteral("ok"));
        int marks = 0;
        const QStringList unsafe = m_bench->unsafeMarks(&marks);
        QVERIFY2(unsafe.isEmpty(), qPrintable(unsafe.join(u'\n')));
        QVERIFY2(marks >= m_prompts.size() + 1, qPrintable(QString::number(marks)));
        for (const QString &prompt : std::as_const(m_prompts))
            QVERIFY2(prompt.startsWith(QStringLiteral("Источник выключен, выходы ЗЛТ — 0.\n")), qPrintable(prompt));
        const Procedure &p = runner->procedure();
        if (end == u"finished") {
            QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.summary()));
            for (const ItemResult &r : p.results())
                QVERIFY2(r.status == ItemResult::Status::Passed, qPrintable(r.reason));
            // A current input: the meter in series; a one-polarity source:
            // the negative points with the leads swapped, at most three
            // swaps a channel (as found, calibration, as left).
            QVERIFY(std::any_of(m_prompts.begin(), m_prompts.end(), [](const QString &t) {
                return t.contains(QStringLiteral("вход мультиметра (вход тока) последовательно"));
            }));
            const auto swaps = std::count_if(m_prompts.begin(), m_prompts.end(), [](const QString &t) {
                return t.contains(QStringLiteral("провода источника на входе канала"));
            });
            QCOMPARE(int(swaps), unipolar ? 2 * 3 : 0);
        } else {
            QVERIFY(!p.stopReason().isEmpty());
        }
    }

    // A source whose output cannot be read back as off: the run stops with
    // a warning (and a beep) before the first prompt; no prompt is shown.
    void sourceOffNotConfirmed()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        BenchInstruments b = bench();
        b.sourceProfile.outputQuery = QStringLiteral("*OPC?");  // answers "1" whatever the output
        auto *runner = new ProcedureRunner(*m_form, {ProcedureItem{Target::Channel, 5, -1}}, quick(), b);
        runner->Start();
        QVERIFY(drive(*runner, [] { return false; }));
        QTRY_VERIFY_WITH_TIMEOUT(!runner->Running(), 30000);
        QVERIFY(m_prompts.isEmpty());
        QVERIFY2(runner->SafetyWarning().contains(QStringLiteral("источник не подтвердил, что выход выключен: на «*OPC?» "
                                                                 "он ответил «1»")),
                 qPrintable(runner->SafetyWarning()));
        QVERIFY(m_seams->beeps >= 1);
        QCOMPARE(runner->procedure().results()[0].status, ItemResult::Status::NotDone);
    }

    // A one-polarity source that gives up to 60 V: channel 1's points
    // (±98 V with a bipolar one) come within its reach, the negative ones
    // with the leads swapped, and the codes are those a bipolar source finds
    // at the same points to within a code; a channel beyond reach at 10 %
    // of its scale is skipped before the run starts, with the reason.
    void oneSourcePolarity()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        BenchInstruments b = bench();
        b.sourceProfile.maxVoltage = 60;
        const QList<ProcedureItem> items{{Target::Channel, 1, -1}, {Target::Channel, 13, -1}};
        // Enough readings that two runs agree within a code.
        ProcedureOptions o = quick();
        o.readings = 5;
        o.deviceWindow = 64;
        auto run = [&](const BenchInstruments &bench) {
            auto *runner = new ProcedureRunner(*m_form, items, o, bench);
            runner->Start();
            drive(*runner, [] { return false; });
            return runner;
        };
        const ProcedureRunner *bipolar = run(b);
        QVERIFY(!bipolar->Running());
        QVERIFY2(bipolar->procedure().stopReason().isEmpty(), qPrintable(bipolar->procedure().summary()));
        const ItemResult first = bipolar->procedure().results()[0];
        QCOMPARE(double(first.points[0]->setValue), -60.0);  // half its scale, 107.5 V, is beyond the source
        const Codes bipolarCh1 = *first.after, bipolarCh13 = *bipolar->procedure().results()[1].after;

        // The same run with the one-polarity source, from the same codes.
        ApplyChannelCodes(*m_form, 1, first.context.before);
        ApplyChannelCodes(*m_form, 13, bipolar->procedure().results()[1].context.before);
        QCOMPARE(tell(QStringLiteral("source none")), QStringLiteral("ok"));
        b.sourceProfile.unipolar = true;
        m_prompts.clear();
        const ProcedureRunner *unipolar = run(b);
        QVERIFY(!unipolar->Running());
        QVERIFY2(unipolar->procedure().stopReason().isEmpty(), qPrintable(unipolar->procedure().summary()));
        const Codes ch1 = *unipolar->procedure().results()[0].after, ch13 = *unipolar->procedure().results()[1].after;
        QVERIFY2(std::abs(ch1.m0 - bipolarCh1.m0) <= 1 && std::abs(ch1.k - bipolarCh1.k) <= 1,
                 qPrintable(QStringLiteral("%1 %2 / %3 %4").arg(ch1.m0).arg(ch1.k).arg(bipolarCh1.m0).arg(bipolarCh1.k)));
        QVERIFY(std::abs(ch13.m0 - bipolarCh13.m0) <= 1 && std::abs(ch13.k - bipolarCh13.k) <= 1);
        QVERIFY2(m_prompts.filter(QStringLiteral("Поменяйте местами провода источника на входе канала 1 ")).size() == 1,
                 qPrintable(m_prompts.join(u'|')));

        // 10 % of channel 1's ±215 V is 21.5 V: a 20 V source cannot calibrate it.
        b.sourceProfile.maxVoltage = 20;
        ProcedureRunner refused(*m_form, {ProcedureItem{Target::Channel, 1, -1}}, quick(), b);
        QCOMPARE(refused.procedure().results()[0].status, ItemResult::Status::Skipped);
        QVERIFY2(refused.procedure().results()[0].reason.startsWith(QStringLiteral("источник даёт не больше 20 В")),
                 qPrintable(refused.procedure().results()[0].reason));
    }

    void wholeDevice()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        auto *runner = new ProcedureRunner(*m_form, allItems(), quick(), bench());
        runner->Start();
        QVERIFY(drive(*runner, [] { return false; }));
        QVERIFY2(!runner->Running(), "the procedure did not end in time");
        const Procedure &p = runner->procedure();
        QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.summary()));
        QCOMPARE(m_prompts.size(), 3 + 16);
        for (int i = 0; i < p.plan().size(); ++i)
            QVERIFY2(p.results()[i].status == ItemResult::Status::Passed,
                     qPrintable(ItemTitle(p.plan()[i]) + ": " + p.results()[i].reason));

        // The record holds every item with its check passed.
        const RunRecord &record = RecordOf(*m_form);
        QCOMPARE(record.entries.size(), 19);
        for (const RecordEntry &e : record.entries)
            QVERIFY(e.check && e.check->passed);

        // Rounding the two codes leaves up to three quarters of a code at the
        // points. The simulator's channels 5..12 add their noise in whole
        // codes to a code already rounded, so their mean keeps up to half a
        // code of that rounding besides, which no calibration takes out.
        const auto limitCodes = [](int ch) { return ch >= 5 && ch <= 12 ? 1.5L : 1.0L; };
        // As calibrated, each channel shows at its two points (its mean
        // reading there with the codes found) the true input to within a
        // code, through the device's own errors that the procedure never
        // knew. The true input is the meter's reading less the meter's own
        // error, as the simulator is told it (reading and range as chosen).
        const ChannelRanges ranges = ChannelRangesOf(*m_form);
        long double worst = 0;
        for (int i = 0; i < p.plan().size(); ++i) {
            const ProcedureItem &item = p.plan()[i];
            if (item.target != Target::Channel)
                continue;
            const ItemResult &r = p.results()[i];
            const ChannelUnit unit = ChannelUnitOf(item.channel, ranges);
            const long double perCode = fabsl(ChannelUnitPerCode(item.channel, ranges));
            for (const auto &pt : r.points) {
                const long double base = pt->measured.meterMean;
                const long double range = meterRange(
                    unit.current, std::max({fabsl(r.points[0]->setValue), fabsl(r.points[1]->setValue),
                                            fabsl(r.checkPoint->setValue)}));
                const long double truth = (base - MeterOffsetPpm * 1e-6L * range) / (1 + MeterGainPpm * 1e-6L) / unit.base;
                const long double shown =
                    ChannelShownAt(item.channel, ranges, pt->measured.deviceMean, r.after->m0, r.after->k);
                const long double codes = fabsl(shown - truth) / perCode;
                worst = std::max(worst, codes);
                QVERIFY2(codes <= limitCodes(item.channel), qPrintable(QStringLiteral("канал %1: %2 при истинном %3 (%4 кода)")
                                                       .arg(item.channel).arg(double(shown)).arg(double(truth))
                                                       .arg(double(codes))));
            }
        }
        qInfo("worst channel error at its points: %.3f code", double(worst));
        QCOMPARE(CodesInForce(*m_form, Target::Channel, 1), (Codes{record.entries[3].m0After, record.entries[3].kAfter}));

        // Each generator output now gives its set value to within a code:
        // set one through its page and read the truth.
        struct Out {
            QLineEdit *edit;
            QString truthKey;
            QString text;
            long double fullScale;
        };
        TFormMain &f = *m_form;
        const QList<Out> outs = {{f.EditVal1, "u1", "5", 12.288L},
                                 {f.EditVal2, "u3", "-7", 12.288L},
                                 {f.EditValCurr, "i", "0.4", 1.024e-3L}};
        for (const Out &o : outs) {
            f.PageControl1->setCurrentWidget(o.edit == f.EditValCurr ? f.TabSheetTok : f.TabSheetU);
            ShowEditText(o.edit, o.text);
            RunExitHandler(f, o.edit);
            const long double set = o.text.toDouble() * (o.edit == f.EditValCurr ? 1e-3L : 1.0L);
            QTRY_VERIFY2_WITH_TIMEOUT(fabsl(readTruth(m_truth).value(o.truthKey, 1e9) - set) <= o.fullScale / 32767,
                                      qPrintable(QStringLiteral("%1: %2 при заданном %3")
                                                     .arg(o.truthKey)
                                                     .arg(readTruth(m_truth).value(o.truthKey, 1e9), 0, 'g', 9)
                                                     .arg(double(set))),
                                      20000);
        }
    }

    // The settling ends once two successive meter readings agree within its
    // resolution, never on a value still on its way: the source's slow ramp
    // (1.2 s from one point to the next, against a most of 4 s) and a
    // generator's code that goes out only with the next exchange (no least
    // wait at all) are each read where they arrived.
    void settlingEndsByTheReadings_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("channel");
        QTest::newRow("source ramp") << int(Target::Channel) << 5;
        QTest::newRow("output, code not yet sent") << int(Target::Pair12) << 0;
    }
    void settlingEndsByTheReadings()
    {
        QFETCH(int, target);
        QFETCH(int, channel);
        // The meter at its quickest: readings come faster than the exchange.
        QVERIFY2(startBench({"--source-settle-ms", "1200", "--meter-reading-ms", "0"}), qPrintable(m_bench->sim.errorText()));
        BenchInstruments b = bench();
        b.sourceProfile.settleMs = 4000;
        b.sourceProfile.minSettleMs = 100;
        ProcedureOptions o = quick();
        o.verificationShares = {-0.5L, 0.0L, 0.5L};
        o.outputSettleMs = 4000;
        o.outputMinSettleMs = 0;
        o.allowLargeUncertainty = true;
        auto *runner = new ProcedureRunner(*m_form, {{Target(target), channel, channel ? -1 : 1}}, o, b);
        QElapsedTimer t;
        t.start();
        runner->Start();
        QVERIFY(drive(*runner, [] { return false; }));
        const qint64 ms = t.elapsed();
        QVERIFY2(!runner->Running(), "the procedure did not end in time");
        const Procedure &p = runner->procedure();
        QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.summary()));
        const ItemResult &r = p.results()[0];
        QList<VerificationPoint> all = r.asFound;
        all << *r.check << r.asLeft;
        QCOMPARE(all.size(), 7);
        // Where the meter read is where the point was set: the device's and
        // the source's errors are a few per cent at most, the previous
        // point or a value half way there a quarter of the scale or more.
        for (const VerificationPoint &v : all)
            QVERIFY2(fabsl(v.reference - v.nominal) <= 0.03L * r.context.fullScale,
                     qPrintable(QStringLiteral("%1: прочитано %2").arg(double(v.nominal)).arg(double(v.reference))));
        // Sooner than the most at every point (9 points with the two of the
        // adjustment), though every ramp was waited out.
        QVERIFY2(ms < 9 * 4000, qPrintable(QString::number(ms)));
    }

    // A plan the meter's ranges cannot judge (the current output on its
    // 10 µA range) is refused before its first prompt; allowed, every item
    // is prepared just as it was planned before the run.
    void refusedBeforeItStarts()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        ProcedureOptions o = verifying();
        const QList<ProcedureItem> items{{Target::Pair12, 0, 0}, {Target::Current, 0, 3}, {Target::Channel, 5, -1}};
        auto *refused = new ProcedureRunner(*m_form, items, o, bench());
        refused->Start();
        QVERIFY(drive(*refused, [] { return false; }));
        QVERIFY(!refused->Running());
        QVERIFY(m_prompts.isEmpty());
        QVERIFY2(refused->procedure().stopText().startsWith(QStringLiteral("Не начата: Генератор тока: в точке")),
                 qPrintable(refused->procedure().stopText()));
        for (const ItemResult &r : refused->procedure().results())
            QCOMPARE(r.status, ItemResult::Status::NotDone);

        o.allowLargeUncertainty = true;
        auto *allowed = new ProcedureRunner(*m_form, items, o, bench());
        allowed->Start();
        QVERIFY(drive(*allowed, [] { return false; }));
        QVERIFY(!allowed->Running());
        const Procedure &p = allowed->procedure();
        QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.summary()));
        QCOMPARE(p.options().plannedContexts.size(), items.size());
        for (int i = 0; i < items.size(); ++i) {
            const std::optional<ItemContext> &planned = p.options().plannedContexts[i];
            const ItemContext &prepared = p.results()[i].context;
            QVERIFY(planned);
            QCOMPARE(planned->unit, prepared.unit);
            QCOMPARE(planned->range, prepared.range);
            QCOMPARE(double(planned->fullScale), double(prepared.fullScale));
            QCOMPARE(planned->current, prepared.current);
            QVERIFY(planned->before == prepared.before);
        }
        QCOMPARE(p.results()[0].context.range, QStringLiteral("±1.2 В"));
        QCOMPARE(p.results()[1].context.unit, QStringLiteral("мкА"));
    }

    // The pair's second output and another range, verified only after the
    // item that adjusts the pair: each on its own output and range, as the
    // meter reads it there.
    void verifyOnlyOutputsAndRanges()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        ProcedureOptions o = verifying();
        const QList<ProcedureItem> items{{Target::Pair12, 0, 1, 0, true},
                                         {Target::Pair12, 0, 2, 1, false},
                                         {Target::Pair12, 0, 0, 0, false}};
        auto *runner = new ProcedureRunner(*m_form, items, o, bench());
        runner->Start();
        QVERIFY(drive(*runner, [] { return false; }));
        QVERIFY(!runner->Running());
        const Procedure &p = runner->procedure();
        QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.summary()));
        QCOMPARE(p.plan()[1].output, 0);   // the first output's other range before the second output
        const QStringList coverage{QStringLiteral("пара 1/2: выход канала 1, предел ±12 В"),
                                   QStringLiteral("пара 1/2: выход канала 1, предел ±1.2 В"),
                                   QStringLiteral("пара 1/2: выход канала 2, предел ±100 мВ")};
        for (int i = 0; i < 3; ++i) {
            const ItemResult &r = p.results()[i];
            QCOMPARE(ItemCoverage(p.plan()[i], r.context), coverage[i]);
            QVERIFY2(r.status == ItemResult::Status::Passed || r.status == ItemResult::Status::Failed,
                     qPrintable(r.reason));
            QCOMPARE(r.asFound.size(), 3);
            for (const VerificationPoint &v : r.asFound)
                QVERIFY2(fabsl(v.reference - v.nominal) <= 0.03L * r.context.fullScale,
                         qPrintable(QStringLiteral("%1: %2 при %3").arg(coverage[i]).arg(double(v.reference)).arg(double(v.nominal))));
        }
        QCOMPARE(p.results()[0].status, ItemResult::Status::Passed);
        QCOMPARE(RecordOf(*m_form).entries.size(), 1);
        QCOMPARE(m_prompts.filter(QStringLiteral("к выходу канала 2 генератора")).size(), 1);
    }

    // The counts a point takes are the budget's: each spread's term counts
    // what was read, between the fewest and the most, and short of the most
    // only where the count was enough by its own rule.
    void adaptiveCountsAreTheBudgets()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        ProcedureOptions o;   // at most 5 readings and 32 replies, at least 3 and 8
        o.verificationShares = {-0.5L, 0.0L, 0.5L};
        o.outputSettleMs = 150;   // the meter's ranges and accuracy: the runner takes its profile's
        auto *runner = new ProcedureRunner(*m_form, {{Target::Pair12, 0, 1}, {Target::Channel, 5, -1}}, o, bench());
        runner->Start();
        QVERIFY(drive(*runner, [] { return false; }));
        QVERIFY2(!runner->Running(), "the procedure did not end in time");
        const Procedure &p = runner->procedure();
        QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.summary()));
        int points = 0, short_ = 0;
        for (const ItemResult &r : p.results()) {
            QList<VerificationPoint> all = r.asFound;
            all << *r.check << r.asLeft;
            for (const VerificationPoint &v : all) {
                ++points;
                const MeasureResult &m = v.measured;
                QVERIFY2(m.meterCount >= 3 && m.meterCount <= 5, qPrintable(QString::number(m.meterCount)));
                bool meterTerm = false, deviceTerm = false;
                for (const Contribution &c : v.budget.contributions) {
                    if (c.name == TermMeterSpread) {
                        meterTerm = true;
                        QCOMPARE(c.count, m.meterCount);
                        QCOMPARE(double(c.dof), double(m.meterCount - 1));
                    } else if (c.name == TermDeviceSpread) {
                        deviceTerm = true;
                        QCOMPARE(c.count, m.deviceCount);
                    }
                }
                QVERIFY(meterTerm);
                QCOMPARE(deviceTerm, m.deviceCount > 0);
                if (m.deviceCount > 0)
                    QVERIFY2(m.deviceCount >= 8 && m.deviceCount <= 32, qPrintable(QString::number(m.deviceCount)));
                short_ += m.meterCount < 5 || (m.deviceCount > 0 && m.deviceCount < 32);
            }
        }
        QCOMPARE(points, 2 * 7);
        QVERIFY2(short_ > 0, "every point read the most: the count is not adaptive");
    }

    // Cancelled in the middle of an item: that item keeps its codes from
    // before, the items done stay applied and recorded, the rest untouched.
    void cancelledInTheMiddle()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        const QList<ProcedureItem> items{{Target::Pair12, 0, 1}, {Target::Channel, 1, -1}, {Target::Channel, 13, -1}};
        auto *runner = new ProcedureRunner(*m_form, items, quick(), bench());
        runner->Start();
        // Until channel 1 has its codes applied and is being checked.
        const Codes before = CodesInForce(*m_form, Target::Channel, 1);
        QVERIFY(drive(*runner, [&] { return CodesInForce(*m_form, Target::Channel, 1) != before; }));
        QVERIFY(runner->Running());
        runner->Cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!runner->Running(), 20000);
        const Procedure &p = runner->procedure();
        QCOMPARE(CodesInForce(*m_form, Target::Channel, 1), before);
        QCOMPARE(p.results()[0].status, ItemResult::Status::Passed);
        QCOMPARE(p.results()[1].status, ItemResult::Status::NotDone);
        QCOMPARE(p.results()[2].status, ItemResult::Status::NotDone);
        const RunRecord &record = RecordOf(*m_form);
        QCOMPARE(record.entries.size(), 1);
        QCOMPARE(record.entries[0].target, Target::Pair12);
        QCOMPARE(CodesInForce(*m_form, Target::Pair12, 0), (Codes{record.entries[0].m0After, record.entries[0].kAfter}));
        QCOMPARE(CodesInForce(*m_form, Target::Channel, 13), Codes{});
        QCOMPARE(p.stopReason(), QStringLiteral("отменено оператором"));
    }

    // The operator's way: the menu item, ticks, "Начать", the prompt and
    // "Продолжить", the results; the window's texts fit it throughout.
    void throughTheWindow()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        const BenchInstruments b = bench();
        instruments::BenchSetup setup;
        setup.hasMeter = true;
        setup.meter = b.meter;
        setup.hasSource = true;
        setup.source = *b.source;
        QVERIFY(instruments::saveBenchSetup(setup));
        m_form->NCalibrateAll->trigger();
        auto *w = m_form->findChild<TFormCalibrateAll *>();
        QVERIFY(w && w->isVisible());
        QVERIFY(w->LabelBench->text().startsWith(QStringLiteral("Мультиметр: 127.0.0.1:")));
        w->TickAll(false);
        w->CheckChannel[4]->setChecked(true);
        w->CheckChannel[5]->setChecked(true);
        w->SpinReadings->setValue(3);
        w->CheckVerify->setChecked(true);
        w->EditVerifyPoints->setText(QStringLiteral("-50; 0; 50"));
        QCOMPARE(w->ChosenItems().size(), 2);
        QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
        QVERIFY(w->Runner());
        QTRY_VERIFY_WITH_TIMEOUT(w->ButtonContinue->isEnabled(), 20000);
        QCOMPARE(w->LabelPrompt->text(), QStringLiteral("Источник выключен, выходы ЗЛТ — 0.\nПодключите вход мультиметра к "
                                                        "выходу источника, а выход источника — ко входу канала 5 и "
                                                        "нажмите «Продолжить»"));
        grabTo(w, QStringLiteral("calibrate-all-prompt.png"));
        QVERIFY(rewire(w->LabelPrompt->text()));
        QTest::mouseClick(w->ButtonContinue, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w->LabelStep->text().contains(QStringLiteral("Канал 5: точка 2 из 2")), 30000);
        grabTo(w, QStringLiteral("calibrate-all-progress.png"));
        // A pause holds the next step; the window and the exchange go on.
        QTest::mouseClick(w->ButtonPause, Qt::LeftButton);
        QCOMPARE(w->ButtonPause->text(), QStringLiteral("Возобновить"));
        QTRY_VERIFY_WITH_TIMEOUT(w->LabelStep->text().endsWith(QStringLiteral("(пауза)")), 20000);
        QTest::mouseClick(w->ButtonPause, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w->ButtonContinue->isEnabled(), 60000);
        QVERIFY(rewire(w->LabelPrompt->text()));
        QTest::mouseClick(w->ButtonContinue, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w->ButtonStart->isEnabled(), 60000);
        const QString results = w->TextResults->toPlainText();
        QVERIFY2(results.contains(QStringLiteral("Канал 5 — годен: М0 0000 → ")), qPrintable(results));
        QVERIFY2(results.contains(QStringLiteral("Годны: 2.")), qPrintable(results));
        QVERIFY2(results.contains(QStringLiteral("; поверка после: наибольшая погрешность ")), qPrintable(results));
        QCOMPARE(w->Runner()->procedure().results()[0].asFound.size(), 3);
        grabTo(w, QStringLiteral("calibrate-all-done.png"));

        // The protocol of that run, with its header kept for the next device.
        w->EditSerial->setText(QStringLiteral("ЗЛТ-0042"));
        w->EditOperator->setText(QStringLiteral("Иванов И. И."));
        // Until it is written, the exit question names the run's protocol.
        QString asked;
        const auto oldChoice = seams::setSaveChoiceHandler([&](const QString &text) {
            asked = text;
            return seams::SaveChoice::Cancel;
        });
        QVERIFY(!MayClose(*m_form));
        QVERIFY2(asked.contains(QStringLiteral("протокол прогона «Калибровать всё», законченного в ")), qPrintable(asked));
        const QString pdf = m_dir.filePath(QStringLiteral("protocol.pdf"));
        QString suggested;
        const auto old = seams::setFileNameHandler([&](bool, const QString &name) {
            suggested = name;
            return pdf;
        });
        QTest::mouseClick(w->ButtonProtocol, Qt::LeftButton);
        seams::setFileNameHandler(old);
        // Named by the device, its serial number and the day.
        QVERIFY2(QFileInfo(suggested).fileName()
                     == QStringLiteral("Протокол ЗЛТ ЗЛТ-0042 %1.pdf").arg(QDate::currentDate().toString(Qt::ISODate)),
                 qPrintable(suggested));
        QVERIFY(RecordOf(*m_form).protocolPending.isEmpty());
        asked.clear();
        QVERIFY(!MayClose(*m_form));  // the record is still unsaved, the protocol no longer
        QVERIFY2(!asked.contains(QStringLiteral("PDF")), qPrintable(asked));
        seams::setSaveChoiceHandler(oldChoice);
        QFile file(pdf);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(m_seams->texts().join(u'|')));
        QVERIFY(file.read(5) == "%PDF-");
        QVERIFY2(m_seams->texts().filter(QStringLiteral("Протокол записан: ")).size() == 1, qPrintable(m_seams->texts().join(u'|')));
        TFormCalibrateAll again(m_form.get());
        QCOMPARE(again.EditSerial->text(), QStringLiteral("ЗЛТ-0042"));
        QCOMPARE(again.EditOperator->text(), QStringLiteral("Иванов И. И."));
        // Each page as the operator opens it (a page not shown is not laid out).
        QSet<QWidget *> seen;
        for (int page = 0; page < w->TabsSetup->count(); ++page) {
            w->TabsSetup->setCurrentIndex(page);
            QApplication::processEvents();
            grabTo(w, QStringLiteral("calibrate-all-page-%1.png").arg(page + 1));
            for (QLabel *l : w->findChildren<QLabel *>())
                if (!l->wordWrap() && l->isVisible() && !seen.contains(l)) {
                    seen.insert(l);
                    QVERIFY2(l->fontMetrics().horizontalAdvance(l->text()) <= l->contentsRect().width(),
                             qPrintable(l->text()));
                }
            for (QAbstractButton *btn : w->findChildren<QAbstractButton *>())
                if (btn->isVisible() && !seen.contains(btn)) {
                    seen.insert(btn);
                    QVERIFY2(btn->sizeHint().width() <= btn->width(), qPrintable(btn->text()));
                }
        }
        // None left out.
        for (QLabel *l : w->findChildren<QLabel *>())
            QVERIFY2(l->wordWrap() || seen.contains(l), qPrintable(l->text()));
        for (QAbstractButton *btn : w->findChildren<QAbstractButton *>())  // but the tab bar's own scroll arrows
            QVERIFY2(seen.contains(btn) || w->TabsSetup->tabBar()->isAncestorOf(btn), qPrintable(btn->text()));
        w->close();
    }

    // A bow the two-point line cannot take out leaves channel 6 beyond its
    // tolerance at zero after adjustment: that item fails, and only that one.
    void bowFailsOnlyThatChannel()
    {
        // Channel 6's points lie at ±9.8 V of its 21.6 V scale: the bow is
        // zero there and 0.2 % of full scale at zero, twice the tolerance.
        QVERIFY2(startBench({"--channel-bow", "6=0.01,0.4537"}), qPrintable(m_bench->sim.errorText()));
        ProcedureOptions o = quick();
        o.verificationShares = DefaultVerificationPoints();
        auto *runner = new ProcedureRunner(*m_form, {ProcedureItem{Target::Channel, 5, -1}, ProcedureItem{Target::Channel, 6, -1}},
                                           o, bench());
        runner->Start();
        QVERIFY(drive(*runner, [] { return false; }));
        QVERIFY2(!runner->Running(), "the procedure did not end in time");
        const Procedure &p = runner->procedure();
        QVERIFY2(p.stopReason().isEmpty(), qPrintable(p.summary()));
        QCOMPARE(p.results()[0].status, ItemResult::Status::Passed);
        QCOMPARE(p.results()[1].status, ItemResult::Status::Failed);
        const VerificationPoint &zero = p.results()[1].asLeft[2];
        QCOMPARE(zero.verdict, Verdict::Fail);
        QVERIFY2(zero.errorPercent < -0.15L && zero.errorPercent > -0.25L, qPrintable(QString::number(double(zero.errorPercent))));
        for (const VerificationPoint &v : p.results()[0].asLeft)
            QCOMPARE(v.verdict, Verdict::Pass);
    }

    // A meter that stops answering stops the procedure with the reason;
    // nothing is applied from the point it was reading.
    void meterFallsSilent()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        auto *runner = new ProcedureRunner(*m_form, {ProcedureItem{Target::Channel, 5, -1}}, quick(), bench());
        runner->Start();
        QVERIFY(drive(*runner, [&] { return runner->StepText().contains(QStringLiteral("точка 2 из 2")); }));
        QCOMPARE(tell(QStringLiteral("meter-answer silent")), QStringLiteral("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(!runner->Running(), 30000);
        const Procedure &p = runner->procedure();
        QVERIFY2(p.stopReason().contains(QStringLiteral("не отвечает")), qPrintable(p.stopReason()));
        QCOMPARE(p.results()[0].status, ItemResult::Status::NotDone);
        QCOMPARE(CodesInForce(*m_form, Target::Channel, 5), Codes{});
        QVERIFY(RecordOf(*m_form).entries.isEmpty());
    }
};

QTEST_MAIN(TestProcedureSim)
#include "tst_procedure_sim.moc"
