// "Калибровать всё" over all 19 items against the simulated bench, as
// scripts/run starts it (the device's errors, the meter's 20 ms reading,
// the source's own settling), with the program's default options: how long
// the whole procedure takes, how that time splits between the steps, and
// what the same items ask of an operator through the assistant by hand.
// Prompts are answered at once (the time an operator takes to rewire is
// not the program's).
//
//   bench_procedure [READINGS] [--verify] [--points FILE] [--protocol FILE]
//     READINGS         meter readings per point (default 5)
//     --verify         verify each item before and after at -90, -50, 0, 50, 90 % of
//                      its full scale, judged by the built-in meter's stated accuracy
//     --points FILE    every verification point: item, phase, nominal, error, U, k, U/T, verdict (TSV)
//     --protocol FILE  the run's protocol (PDF)
//     --reach V        the source's reach in volts (channels verified over their shares within it)
//     --fixed-counts   every point reads the most (5 readings, 32 replies), as before the counts adapted
//     --seed N         the simulator's noise drawn from seed N (default 1)

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "SimBench.h"
#include "adjustment/AssistantRecord.h"
#include "procedure/ProcedureRunner.h"
#include "procedure/ProtocolFill.h"
#include "verification/ProtocolPdf.h"
#include "link/SerialPort.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

using namespace calib;

// Runs the procedure over 19 items against the simulated bench and prints its timings. It exits
// with 0 only if every planned item passed.
int main(int argc, char **argv)
{
    // Set whatever the environment says, so the form never needs a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    // Message boxes are printed to stderr instead of waiting for a click, so the run never stops
    // on a dialog.
    seams::setBoxHandler([](seams::BoxKind, const QString &text) {
        std::fprintf(stderr, "bench_procedure: box: %s\n", qPrintable(text));
    });
    seams::setBeepHandler([] {});
    // The run's record is not kept: leaving asks nothing.
    seams::setSaveChoiceHandler([](const QString &) { return seams::SaveChoice::Discard; });
    // Line-buffered, so each result line shows at once even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    SimBench bench;
    // Gains, offsets and noise given to the simulator, so that the procedure has errors to find
    // and correct.
    QStringList deviceErrors = {"--channel-error", "1=1.012,-37", "--channel-error", "13=0.985,22",
                                "--output-error",  "1=1.008,15",  "--output-error",  "current=0.99,-9",
                                "--noise",         "1"};
    // Another draw of the simulator's noise, to tell a point's U as read
    // from its chance.
    for (int i = 1; i + 1 < argc; ++i)
        if (QString::fromLocal8Bit(argv[i]) == QStringLiteral("--seed"))
            deviceErrors << QStringLiteral("--seed") << QString::fromLocal8Bit(argv[i + 1]);
    // This loop must run before the bench starts, because the seed goes to the simulator; the
    // later argument loop only skips its value. Each "--seed" given is passed on.
    if (!bench.start(dir.path(), deviceErrors)) {
        std::fprintf(stderr, "bench_procedure: %s\n", qPrintable(bench.sim.errorText()));
        return 1;
    }
    TFormMain form(bench.sim.path());
    // CommInit is false when the form could not open the simulator's port.
    if (!CommInit) {
        std::fprintf(stderr, "bench_procedure: cannot open %s\n", qPrintable(bench.sim.path()));
        return 1;
    }
    form.show();

    // Three items come first, then one item for each of the channels 1 to 16, which makes the 19
    // items of the run.
    QList<ProcedureItem> items{{Target::Pair12, 0, 1}, {Target::Pair34, 0, 1}, {Target::Current, 0, 1}};
    for (int ch = 1; ch <= 16; ++ch)
        items << ProcedureItem{Target::Channel, ch, -1};
    ProcedureOptions options;
    QString pointsFile, protocolFile;
    // An argument that is no known option is taken as the readings count, at least 2. A
    // non-number, or an option left without its value (such as "--points" given last), falls
    // through here too: atoi gives 0, so the count becomes 2.
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QStringLiteral("--verify")) {
            options.verificationShares = DefaultVerificationPoints();
        } else if (a == QStringLiteral("--points") && i + 1 < argc) {
            pointsFile = QString::fromLocal8Bit(argv[++i]);
        } else if (a == QStringLiteral("--seed") && i + 1 < argc) {
            ++i;  // given to the simulator
        } else if (a == QStringLiteral("--reach") && i + 1 < argc) {
            options.sourceMaxVoltage = QString::fromLocal8Bit(argv[++i]).toDouble();
        } else if (a == QStringLiteral("--fixed-counts")) {
            options.adaptiveCounts = false;
        } else if (a == QStringLiteral("--protocol") && i + 1 < argc) {
            protocolFile = QString::fromLocal8Bit(argv[++i]);
        } else {
            options.readings = std::max(2, atoi(argv[i]));
        }
    }
    // The accuracy specs come from the simulated meter's profile, and the verification judges its
    // points by them.
    options.meterVoltageSpecs = bench.instruments().meterProfile.voltageRanges;
    options.meterCurrentSpecs = bench.instruments().meterProfile.currentRanges;
    const QDateTime started = QDateTime::currentDateTime();
    auto *runner = new ProcedureRunner(form, items, options, bench.instruments());

    // Time per kind of step, by what the runner says it is doing.
    QMap<QString, qint64> perStep;
    // Empty until the first change, so the time before it goes under the empty key, and that key
    // is left out of the printout.
    QString step;
    QElapsedTimer stepClock, total;
    int prompts = 0;
    // Cuts the step text after its first ": " and before its first " — ", and puts every "точка…"
    // text into one bucket. For example, "Канал 3: точка 2 — чтение" becomes "точка 2", which then
    // lands in the points bucket.
    const auto kindOf = [](const QString &text) {
        const int colon = text.indexOf(QStringLiteral(": "));
        QString kind = colon >= 0 ? text.mid(colon + 2) : text;
        kind = kind.section(QStringLiteral(" — "), 0, 0);
        return kind.startsWith(QStringLiteral("точка")) ? QStringLiteral("точки (установка, успокоение, чтение)") : kind;
    };
    // On a prompt, the bench is rewired as asked and Continue is queued for the event loop. It
    // therefore runs after this handler returns, not inside the runner's own signal.
    QObject::connect(runner, &ProcedureRunner::changed, [&] {
        if (!runner->Prompt().isEmpty()) {
            ++prompts;
            bench.rewire(runner->Prompt());
            QTimer::singleShot(0, runner, [runner] { runner->Continue(); });
        }
        const QString now = kindOf(runner->StepText());
        // The time so far is charged to the kind that just ended, and the clock restarts for the
        // new one.
        if (now != step) {
            perStep[step] += stepClock.restart();
            step = now;
        }
    });
    QObject::connect(runner, &ProcedureRunner::finished, &app, &QApplication::quit);
    total.start();
    stepClock.start();
    runner->Start();
    app.exec();
    // The last kind gets its time only here, because no later change closes it.
    perStep[step] += stepClock.elapsed();
    const qint64 ms = total.elapsed();

    const Procedure &p = runner->procedure();
    int passed = 0;
    for (const ItemResult &r : p.results())
        passed += r.status == ItemResult::Status::Passed;
    std::printf("procedure: %d items, %d passed, %lld ms (%.1f s per item); prompts %d; readings %d per point\n",
                int(p.plan().size()), passed, static_cast<long long>(ms), ms / 1000.0 / p.plan().size(), prompts,
                options.readings);
    // QMap iterates in key order, so the steps print sorted by name, not in the order they ran.
    for (auto it = perStep.cbegin(); it != perStep.cend(); ++it)
        if (!it.key().isEmpty())
            std::printf("  %-45s %7lld ms\n", qPrintable(it.key()), static_cast<long long>(it.value()));
    // The reply time assumes one reply per 30 ms: a window of 32 replies is 960 ms.
    std::printf("bounds per point: source settling %d ms or output settling %d ms, then the channel's %d replies "
                "(%d ms at 30 ms) while the meter takes %d readings\n",
                p.options().sourceSettleMs, p.options().outputSettleMs, p.options().deviceWindow,
                p.options().deviceWindow * 30, options.readings);
    // The figures for work by hand come from the plan size, three per item, so 19 items give 57
    // readings and 57 means.
    std::printf("by hand through the assistant: %d readings typed (two points and a check per item), "
                "%d rewirings, %d settled means waited for\n",
                int(p.plan().size()) * 3, prompts, int(p.plan().size()) * 3);
    if (!p.stopReason().isEmpty())
        std::printf("stopped: %s\n", qPrintable(p.stopReason()));
    // The table is built whenever the run verified; it is written only when a points file was
    // named.
    if (!options.verificationShares.empty()) {
        int points = 0, flagged = 0;
        double worstRatio = 0;
        QString table = QStringLiteral("item\tphase\tnominal\terror\tU\tk\tU/T\tverdict\treadings\treplies\tterms\n");
        for (int i = 0; i < p.plan().size(); ++i) {
            const ItemResult &r = p.results()[i];
            // Each point adds one row of 11 tab-separated columns. A point with the risk flag adds
            // 1 to flagged, and the largest U/T so far is kept. The first arg call fills %1 to %8;
            // the next three calls fill %9, %10 and %11 in turn.
            const auto add = [&](const QString &phase, const VerificationPoint &v) {
                ++points;
                flagged += v.riskFlag;
                worstRatio = std::max(worstRatio, double(v.ratio));
                QStringList terms;
                for (const Contribution &c : v.budget.contributions)
                    terms << QStringLiteral("%1=%2").arg(c.name, QString::number(double(c.standard), 'g', 3));
                table += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t%10\t%11\n")
                             .arg(ItemTitle(p.plan()[i]), phase, QString::number(double(v.nominal), 'g', 6),
                                  QString::number(double(v.error), 'g', 4), QString::number(double(v.budget.expanded), 'g', 4),
                                  QString::number(double(v.budget.coverage), 'g', 4), QString::number(double(v.ratio), 'g', 3),
                                  PointVerdictText(v.verdict))
                             .arg(v.measured.meterCount)
                             .arg(v.measured.deviceCount)
                             .arg(terms.join(u' '));
            };
            // The rows for each item go in order: the points before, the check if there was one,
            // then the points after.
            for (const VerificationPoint &v : r.asFound)
                add(QStringLiteral("до"), v);
            if (r.check)
                add(QStringLiteral("проверка"), *r.check);
            for (const VerificationPoint &v : r.asLeft)
                add(QStringLiteral("после"), v);
        }
        std::printf("verification: %d points judged, %d flagged U > T/3, largest U/T %.3f\n", points, flagged, worstRatio);
        if (!pointsFile.isEmpty()) {
            QFile f(pointsFile);
            if (f.open(QIODevice::WriteOnly))
                f.write(table.toUtf8());
        }
    }
    if (!protocolFile.isEmpty()) {
        ProtocolHeader h;
        h.device = QStringLiteral("ЗЛТ");
        h.serialNumber = QStringLiteral("0421-117");
        h.operatorName = QStringLiteral("Петрова А. С.");
        h.laboratory = QStringLiteral("Лаборатория стенда (моделируемый стенд)");
        h.laboratoryAddress = QStringLiteral("адрес лаборатории");
        h.customer = QStringLiteral("заказчик");
        h.method = QStringLiteral("калибровка по двум точкам с поверкой до и после");
        h.itemCondition = QStringLiteral("без видимых повреждений");
        h.authorisedBy = QStringLiteral("Иванов И. И.");
        h.authorisedFunction = QStringLiteral("начальник лаборатории");
        h.temperature = QStringLiteral("22,8 °C");
        h.humidity = QStringLiteral("41 %");
        h.date = started.toString(QStringLiteral("dd.MM.yyyy"));
        h.issueDate = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
        h.startTime = started.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        // The end time is read now, after the run and the table, not at the moment the procedure
        // finished.
        h.endTime = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        // The number is made from the serial number and the start time.
        h.number = RunProtocolNumber(h.serialNumber, started);
        h.programVersion = QStringLiteral("bench_procedure");
        const BenchInstruments b = bench.instruments();
        QList<ProtocolInstrument> in;
        in << ProtocolInstrument{QStringLiteral("Мультиметр"), InstrumentIdentity(runner->MeterIdentity()),
                                 b.meterProfile.name, QStringLiteral("2027-03-31"), b.meter.where(),
                                 QStringLiteral("№ 123/2026, ЦСМ, от 31.03.2026"),
                                 DueWarning(QStringLiteral("Мультиметр"), QStringLiteral("2027-03-31"), started.date())};
        // The source is listed only when the bench has one.
        if (b.source)
            in << ProtocolInstrument{QStringLiteral("Источник"), InstrumentIdentity(runner->SourceIdentity()),
                                     b.sourceProfile.name, QStringLiteral("2026-11-15"), b.source->where(),
                                     QStringLiteral("№ 77/2025, ЦСМ, от 15.11.2025"),
                                     DueWarning(QStringLiteral("Источник"), QStringLiteral("2026-11-15"), started.date())};
        QString error;
        // A failed write is reported on stderr but does not change the exit status.
        if (!WriteProtocolPdf(ProtocolOf(p, h, in), protocolFile, &error))
            std::fprintf(stderr, "bench_procedure: %s\n", qPrintable(error));
    }
    bench.sim.stop();
    // The count of passed items is compared with the plan size, so any item that did not pass
    // gives 1.
    return passed == p.plan().size() ? 0 : 1;
}
