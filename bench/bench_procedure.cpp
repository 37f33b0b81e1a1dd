// "Калибровать всё" over all 19 items against the simulated bench, as
// scripts/run starts it (the device's errors, the meter's 20 ms reading,
// the source's own settling), with the program's default options: how long
// the whole procedure takes, how that time splits between the steps, and
// what the same items ask of an operator through the assistant by hand.
// Prompts are answered at once (the time an operator takes to rewire is
// not the program's).
//
//   bench_procedure [READINGS]      meter readings per point (default 5)

#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "SimBench.h"
#include "adjustment/AssistantRecord.h"
#include "procedure/ProcedureRunner.h"
#include "link/SerialPort.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

using namespace calib;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    seams::setBoxHandler([](seams::BoxKind, const QString &text) {
        std::fprintf(stderr, "bench_procedure: box: %s\n", qPrintable(text));
    });
    seams::setBeepHandler([] {});
    // The run's record is not kept: leaving asks nothing.
    seams::setSaveChoiceHandler([](const QString &) { return seams::SaveChoice::Discard; });
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    SimBench bench;
    const QStringList deviceErrors = {"--channel-error", "1=1.012,-37", "--channel-error", "13=0.985,22",
                                      "--output-error",  "1=1.008,15",  "--output-error",  "current=0.99,-9",
                                      "--noise",         "1"};
    if (!bench.start(dir.path(), deviceErrors)) {
        std::fprintf(stderr, "bench_procedure: %s\n", qPrintable(bench.sim.errorText()));
        return 1;
    }
    TFormMain form(bench.sim.path());
    if (!CommInit) {
        std::fprintf(stderr, "bench_procedure: cannot open %s\n", qPrintable(bench.sim.path()));
        return 1;
    }
    form.show();

    QList<ProcedureItem> items{{Target::Pair12, 0, 1}, {Target::Pair34, 0, 1}, {Target::Current, 0, 1}};
    for (int ch = 1; ch <= 16; ++ch)
        items << ProcedureItem{Target::Channel, ch, -1};
    ProcedureOptions options;
    if (argc > 1)
        options.readings = std::max(1, atoi(argv[1]));
    auto *runner = new ProcedureRunner(form, items, options, bench.instruments());

    // Time per kind of step, by what the runner says it is doing.
    QMap<QString, qint64> perStep;
    QString step;
    QElapsedTimer stepClock, total;
    int prompts = 0;
    const auto kindOf = [](const QString &text) {
        const int colon = text.indexOf(QStringLiteral(": "));
        QString kind = colon >= 0 ? text.mid(colon + 2) : text;
        kind = kind.section(QStringLiteral(" — "), 0, 0);
        return kind.startsWith(QStringLiteral("точка")) ? QStringLiteral("точки (установка, успокоение, чтение)") : kind;
    };
    QObject::connect(runner, &ProcedureRunner::changed, [&] {
        if (!runner->Prompt().isEmpty()) {
            ++prompts;
            bench.rewire(runner->Prompt());
            QTimer::singleShot(0, runner, [runner] { runner->Continue(); });
        }
        const QString now = kindOf(runner->StepText());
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
    perStep[step] += stepClock.elapsed();
    const qint64 ms = total.elapsed();

    const Procedure &p = runner->procedure();
    int passed = 0;
    for (const ItemResult &r : p.results())
        passed += r.status == ItemResult::Status::Passed;
    std::printf("procedure: %d items, %d passed, %lld ms (%.1f s per item); prompts %d; readings %d per point\n",
                int(p.plan().size()), passed, static_cast<long long>(ms), ms / 1000.0 / p.plan().size(), prompts,
                options.readings);
    for (auto it = perStep.cbegin(); it != perStep.cend(); ++it)
        if (!it.key().isEmpty())
            std::printf("  %-45s %7lld ms\n", qPrintable(it.key()), static_cast<long long>(it.value()));
    std::printf("bounds per point: source settling %d ms or output settling %d ms, then the channel's %d replies "
                "(%d ms at 30 ms) while the meter takes %d readings\n",
                p.options().sourceSettleMs, p.options().outputSettleMs, p.options().deviceWindow,
                p.options().deviceWindow * 30, options.readings);
    std::printf("by hand through the assistant: %d readings typed (two points and a check per item), "
                "%d rewirings, %d settled means waited for\n",
                int(p.plan().size()) * 3, prompts, int(p.plan().size()) * 3);
    if (!p.stopReason().isEmpty())
        std::printf("stopped: %s\n", qPrintable(p.stopReason()));
    bench.sim.stop();
    return passed == p.plan().size() ? 0 : 1;
}
