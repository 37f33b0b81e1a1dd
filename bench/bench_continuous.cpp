// Continuous exchange of the real main window against zlt-sim (line pacing
// on) for a while: exchanges per second against the ceiling of one per
// 30 ms, and the window thread's own work per exchange (thread CPU time,
// which waiting for bytes does not consume). Prints figures, asserts nothing.
//
//   bench_continuous [seconds] [zlt-sim options...]

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "SimProcess.h"
#include "link/SerialPort.h"
#include "shell/Seams.h"
#include "shell/TUFormMain.h"
#include "BenchSupport.h"

using bench::percentile;
using bench::threadCpuMs;
using bench::TickStart;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);   // leave the operator's window position alone
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 20.0;
    QStringList options;
    for (int i = 2; i < argc; ++i)
        options << QString::fromLocal8Bit(argv[i]);

    SimProcess sim;
    if (!sim.start(options)) {
        std::fprintf(stderr, "bench_continuous: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    int boxes = 0;
    seams::setBoxHandler([&](seams::BoxKind, const QString &) { ++boxes; });
    seams::setBeepHandler([] {});

    TFormMain form(sim.path());
    if (!CommInit) {
        std::fprintf(stderr, "bench_continuous: cannot open %s\n", qPrintable(sim.path()));
        return 1;
    }
    form.PageControl1->setCurrentWidget(form.TabSheetU);
    form.CheckBoxSel1->setChecked(true);
    form.CodU1 = 26666;
    form.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    TickStart start;
    start.timer = form.Timer1;
    start.clock = &clock;
    form.Timer1->installEventFilter(&start);

    std::vector<double> cycleCpu, cycleWall, periodCpu;
    double lastEndCpu = -1;
    QObject::connect(form.Timer1, &QTimer::timeout, &form, [&] {
        const double cpu = threadCpuMs();
        cycleCpu.push_back(cpu - start.cpu);
        cycleWall.push_back((clock.nsecsElapsed() - start.wallNs) / 1e6);
        if (lastEndCpu >= 0)
            periodCpu.push_back(cpu - lastEndCpu);
        lastEndCpu = cpu;
    });

    form.ActionOnOffChange->trigger();   // on: counters reset
    const double cpu0 = threadCpuMs();
    clock.restart();
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const double cpuTotal = threadCpuMs() - cpu0;
    form.ActionOnOffChange->trigger();   // off

    const int packs = form.PackCount;
    const int faults = form.TimeOutCount();
    const int exchanges = packs + faults;
    const double rate = exchanges / elapsed;
    std::printf("continuous exchange for %.1f s against zlt-sim %s\n", elapsed, qPrintable(options.join(' ')));
    std::printf("  exchanges:          %d (%d completed, %d faults, %d boxes)\n", exchanges, packs, faults, boxes);
    std::printf("  rate:               %.2f /s (ceiling 33.33 /s: %.1f %%)\n", rate, rate / (1000.0 / 30.0) * 100);
    std::printf("  exchange wall time: median %.2f ms, p90 %.2f ms, max %.2f ms\n", percentile(cycleWall, 0.5),
                percentile(cycleWall, 0.9), percentile(cycleWall, 1.0));
    std::printf("  thread CPU inside the exchange handler: median %.3f ms, p90 %.3f ms, max %.3f ms\n",
                percentile(cycleCpu, 0.5), percentile(cycleCpu, 0.9), percentile(cycleCpu, 1.0));
    std::printf("  thread CPU per timer period (handler + repaint + event loop): median %.3f ms, p90 %.3f ms\n",
                percentile(periodCpu, 0.5), percentile(periodCpu, 0.9));
    std::printf("  thread CPU in all: %.0f ms = %.3f ms per exchange\n", cpuTotal, exchanges ? cpuTotal / exchanges : 0);
    std::printf("  last fault reason:  %s\n", qPrintable(form.StaticTextPrichina->text()));
    std::printf("  simulator: %s\n", qPrintable(sim.stop()));
    return 0;
}
