// Continuous exchange of the real main window against zlt-sim (line pacing
// on) for a while: exchanges per second against the ceiling of one per
// 30 ms, and the window thread's own work per exchange (thread CPU time,
// which waiting for bytes does not consume). Prints figures, asserts nothing.
// With --trace the exchange trace is written to FILE meanwhile. With --port
// it exchanges with the device on port NAME (a zlt-sim started by someone
// else, a real device) instead of starting zlt-sim: the Windows build runs so
// under Wine, with a COM port linked to the simulator's pseudo-terminal.
//
//   bench_continuous [--trace FILE] [--port NAME] [seconds] [zlt-sim options...]
//   ZLT_BENCH_ASSISTANTS=16 bench_continuous ...   with the calibration
//                          assistants of channels 1..16 open
//   ZLT_BENCH_METER=1 bench_continuous ...   with the bench's meter (zlt-sim
//                          --meter tcp:0) read as fast as it answers meanwhile

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "instruments/ScpiSession.h"
#include "link/ExchangeTrace.h"
#include "link/SerialPort.h"
#include "controls/TStaticText.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"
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
    int first = 1;
    QString traceFile, port;
    while (argc > first + 1 && (std::string(argv[first]) == "--trace" || std::string(argv[first]) == "--port")) {
        (std::string(argv[first]) == "--trace" ? traceFile : port) = QString::fromLocal8Bit(argv[first + 1]);
        first += 2;
    }
    const double seconds = argc > first ? std::max(1.0, std::atof(argv[first])) : 20.0;
    QStringList options;
    for (int i = first + 1; i < argc; ++i)
        options << QString::fromLocal8Bit(argv[i]);
    if (!traceFile.isEmpty()) {
        QString why;
        if (!trace::start(traceFile, &why)) {
            std::fprintf(stderr, "bench_continuous: cannot write the trace %s: %s\n", qPrintable(traceFile),
                         qPrintable(why));
            return 2;
        }
    }

    const bool withMeter = qEnvironmentVariableIntValue("ZLT_BENCH_METER") > 0;
    if (withMeter)
        options << QStringLiteral("--meter") << QStringLiteral("tcp:0") << QStringLiteral("--meter-wire")
                << QStringLiteral("u1");
    SimProcess sim;
    if (port.isEmpty() && !sim.start(options)) {
        std::fprintf(stderr, "bench_continuous: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    if (port.isEmpty())
        port = sim.path();
    int boxes = 0;
    seams::setBoxHandler([&](seams::BoxKind, const QString &) { ++boxes; });
    seams::setBeepHandler([] {});

    TFormMain form(port);
    if (!CommInit) {
        std::fprintf(stderr, "bench_continuous: cannot open %s\n", qPrintable(port));
        return 1;
    }
    form.PageControl1->setCurrentWidget(form.TabSheetU);
    form.CheckBoxSel1->setChecked(true);
    form.CodU1 = 26666;
    form.show();
    const int assistants = std::min(16, qEnvironmentVariableIntValue("ZLT_BENCH_ASSISTANTS"));
    for (int ch = 1; ch <= assistants; ++ch) {
        SetPopupComponent(form.PopupMenu1, form.GroupBox3->findChild<QWidget *>(QStringLiteral("StaticText%1").arg(ch)));
        form.NCalibration->trigger();
    }
    QApplication::processEvents();

    // The meter read continuously: the next reading asked as each comes.
    instruments::ScpiSession meter;
    int readings = 0, readingFaults = 0;
    QString readingFault;
    bool reading = false;
    if (withMeter && sim.path().isEmpty()) {
        std::fprintf(stderr, "bench_continuous: ZLT_BENCH_METER needs the zlt-sim it starts (no --port)\n");
        return 1;
    }
    if (withMeter) {
        const QString line = sim.nextLine(5000);
        const auto c = instruments::InstrumentConnection::fromText(line.mid(6));
        if (!line.startsWith(QStringLiteral("meter ")) || !c) {
            std::fprintf(stderr, "bench_continuous: no meter line from zlt-sim: %s\n", qPrintable(line));
            return 1;
        }
        QObject::connect(&meter, &instruments::ScpiSession::finished, &form, [&](const instruments::ScpiReply &r) {
            if (r.ok) {
                ++readings;
            } else {
                ++readingFaults;
                readingFault = r.error;
            }
            if (reading)
                meter.send(instruments::ScpiRequest::number(QStringLiteral("READ?")));
        });
        meter.open(*c);
    }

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
    if (withMeter) {
        reading = true;
        meter.send(instruments::ScpiRequest::number(QStringLiteral("READ?")));
    }
    const double cpu0 = threadCpuMs();
    clock.restart();
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
    reading = false;
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const double cpuTotal = threadCpuMs() - cpu0;
    form.ActionOnOffChange->trigger();   // off

    const int packs = form.PackCount;
    const int faults = form.TimeOutCount();
    const int exchanges = packs + faults;
    const double rate = exchanges / elapsed;
    std::printf("continuous exchange for %.1f s against %s%s\n", elapsed,
                qPrintable(sim.path().isEmpty() ? QStringLiteral("the device on ") + port
                                                : QStringLiteral("zlt-sim ") + options.join(' ')),
                traceFile.isEmpty() ? ", no trace" : ", trace on");
    std::printf("  calibration assistant windows open: %d\n", assistants);
    if (withMeter)
        std::printf("  meter readings:     %d (%.1f /s), %d failed%s%s\n", readings, readings / elapsed, readingFaults,
                    readingFault.isEmpty() ? "" : ": ", qPrintable(readingFault));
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
    if (!traceFile.isEmpty()) {
        const bool stillOn = trace::isOn();
        trace::stop();
        const qint64 bytes = QFileInfo(traceFile).size();
        std::printf("  trace:              %s, %lld bytes = %.0f per exchange%s\n", qPrintable(traceFile),
                    static_cast<long long>(bytes), exchanges ? double(bytes) / exchanges : 0.0,
                    stillOn ? "" : " (STOPPED by a write error)");
    }
    if (!sim.path().isEmpty())
        std::printf("  simulator: %s\n", qPrintable(sim.stop()));
    return 0;
}
