// The trend graph at full load: all 16 channels plotted over a full time
// window (60 s at one exchange per 30 ms, about 2000 points a line), the
// graph window visible at its design size, everything on the window thread.
// Prints figures, asserts nothing.
//
//   bench_graph feed [N]
//       N graph steps after the window has filled (default 3000), the clock
//       stepped 30 ms each: FeedGraph with its redraw, and the same with the
//       paint that follows in the event loop.
//   bench_graph continuous [N] [zlt-sim options...]
//       the main window exchanging every 30 ms against the line-paced
//       zlt-sim until N exchanges (default 2000): rate, the window thread's
//       work per exchange and per period, resident size along the way.
//       With ZLT_BENCH_EXPORT_DIR=DIR, every 100th exchange also saves the
//       data, a PNG and a PDF there in turn through the chart's menu.
//   bench_graph export [N]
//       the window full, each step of an export timed N times (default 20),
//       all here on one thread: the copy of the shown lines and the chart's
//       recording (the window thread's part of an export), then the CSV
//       text, the image, PNG and PDF coding and the writing of the files
//       (the file thread's part).
//
// Offscreen unless QT_QPA_PLATFORM says otherwise (xvfb-run with "xcb").

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qcustomplot.h"

#include "BenchSupport.h"
#include "SimProcess.h"
#include "controls/TStaticText.h"
#include "display/GraphExport.h"
#include "display/TUFormGraph.h"
#include "link/SerialPort.h"
#include "base/FileSaving.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

using bench::percentile;
using bench::residentMiB;
using bench::threadCpuMs;

namespace {

constexpr int PeriodMs = 30;
constexpr int FullWindow = 60000 / PeriodMs;   // points of a line over 60 s

// A reply with every channel moving: slow waves of their own plus noise,
// so that no line is a cheap straight one.
TRcvPak movingReply(double tS)
{
    TRcvPak r;
    for (int ch = 1; ch <= 16; ++ch) {
        const double wave = std::sin(tS * (0.3 + 0.17 * ch) + ch) * (8000 + 1500 * ch);
        const int noise = int((std::uint32_t(tS * 1000) * 2654435761u + unsigned(ch) * 40503u) % 201) - 100;
        r.Data[ch] = std::int16_t(std::lround(wave) + noise);
    }
    return r;
}

// Every channel plotted through the indicators' menu item.
void plotAll(TFormMain &form)
{
    for (int ch = 1; ch <= 16; ++ch) {
        SetPopupComponent(form.PopupMenu1,
                          form.findChild<TStaticText *>(QStringLiteral("StaticText%1").arg(ch)));
        form.NGraph->trigger();
    }
}

void printSpread(const char *what, const std::vector<double> &v)
{
    std::printf("  %-46s median %.3f ms, p90 %.3f ms, max %.3f ms\n", what, percentile(v, 0.5),
                percentile(v, 0.9), percentile(v, 1.0));
}

void printSetting(const TFormGraph &graph)
{
    std::printf("platform %s, %d cores; graph window %dx%d visible: %s; 16 lines of %d points\n",
                qPrintable(QGuiApplication::platformName()), QThread::idealThreadCount(),
                graph.frameGeometry().width(), graph.frameGeometry().height(),
                graph.isVisible() ? "yes" : "no", int(graph.Chart1->graph(0)->dataCount()));
}

int feed(int n)
{
    std::uint64_t clockMs = 1000000;
    seams::setMonotonicSource([&] { return clockMs; });
    TFormMain form(QStringLiteral("/nonexistent/zlt"));   // no port: only the graph works here
    TFormGraph graph;
    FormGraph = &graph;
    plotAll(form);
    QApplication::processEvents();

    const auto step = [&] {
        clockMs += PeriodMs;
        const TRcvPak r = movingReply(double(clockMs) / 1000.0);
        form.FeedGraph(&r);
    };
    for (int i = 0; i < FullWindow + 100; ++i) {
        step();
        QApplication::processEvents();
    }
    printSetting(graph);

    // The samples' room is taken (and touched) now, so that the resident
    // size along the way shows the program, not the samples.
    const auto samples = static_cast<std::size_t>(n);
    std::vector<double> feedWall(samples), feedCpu(samples), paintedWall(samples), paintedCpu(samples);
    QElapsedTimer clock;
    clock.start();
    std::printf("  resident size %.1f MiB with the window full\n", residentMiB());
    for (int i = 0; i < n; ++i) {
        if (i > 0 && i % 20000 == 0) {
            std::printf("  after %d steps: resident %.1f MiB\n", i, residentMiB());
            std::fflush(stdout);
        }
        const qint64 w0 = clock.nsecsElapsed();
        const double c0 = threadCpuMs();
        step();
        const qint64 w1 = clock.nsecsElapsed();
        const double c1 = threadCpuMs();
        QApplication::processEvents();   // the paint of the redrawn chart
        feedWall[std::size_t(i)] = (w1 - w0) / 1e6;
        feedCpu[std::size_t(i)] = c1 - c0;
        paintedWall[std::size_t(i)] = (clock.nsecsElapsed() - w0) / 1e6;
        paintedCpu[std::size_t(i)] = threadCpuMs() - c0;
    }
    const double rssEnd = residentMiB();   // before the statistics copy the samples
    std::printf("%d graph steps after the window filled:\n", n);
    printSpread("FeedGraph + replot, wall:", feedWall);
    printSpread("FeedGraph + replot, thread CPU:", feedCpu);
    printSpread("with the paint in the event loop, wall:", paintedWall);
    printSpread("with the paint in the event loop, thread CPU:", paintedCpu);
    std::printf("  resident size %.1f MiB at the end\n", rssEnd);
    FormGraph = nullptr;
    seams::setMonotonicSource({});
    return 0;
}


// The graph window at its design size with all 16 lines over a full minute.
void fillWindow(TFormMain &form, std::uint64_t &clockMs)
{
    plotAll(form);   // shows the window
    QApplication::processEvents();
    for (int i = 0; i < FullWindow + 100; ++i) {
        clockMs += PeriodMs;
        const TRcvPak r = movingReply(double(clockMs) / 1000.0);
        form.FeedGraph(&r);
    }
    QApplication::processEvents();
}

int exportSteps(int n)
{
    std::uint64_t clockMs = 1000000;
    seams::setMonotonicSource([&] { return clockMs; });
    TFormMain form(QStringLiteral("/nonexistent/zlt"));
    TFormGraph graph;
    FormGraph = &graph;
    fillWindow(form, clockMs);
    printSetting(graph);
    const QString dir = QDir::temp().filePath(QStringLiteral("bench_graph_export"));
    QDir().mkpath(dir);

    std::vector<double> copy, recording, csvText, csvWrite, image, png, pngWrite, pdf, pdfWrite;
    QByteArray csvBytes, pngBytes, pdfBytes;
    QSize imageSize;
    QElapsedTimer clock;
    const auto timed = [&](std::vector<double> &samples, auto &&body) {
        clock.restart();
        body();
        samples.push_back(clock.nsecsElapsed() / 1e6);
    };
    for (int i = 0; i < n; ++i) {
        std::vector<GraphLine> lines;
        timed(copy, [&] {
            lines = graph.Lines();
            KeepShownTimes(lines, graph.BottomMinimum(), graph.BottomMaximum());
        });
        timed(csvText, [&] { csvBytes = GraphCsv(lines, QDateTime::currentDateTime(), LocaleDecimalSeparator()); });
        timed(csvWrite, [&] { files::SaveWhole(dir + QStringLiteral("/data.csv"), csvBytes, nullptr); });
        TFormGraph::ChartDrawing forImage, forPdf;
        timed(recording, [&] { forImage = graph.ChartPicture(PictureFormat::Png); });
        timed(recording, [&] { forPdf = graph.ChartPicture(PictureFormat::Pdf); });
        QImage img;
        timed(image, [&] { img = PictureImage(forImage.picture, forImage.size, graph.ImageScale(forImage.size)); });
        imageSize = img.size();
        timed(png, [&] { pngBytes = PngBytes(img); });
        timed(pngWrite, [&] { files::SaveWhole(dir + QStringLiteral("/chart.png"), pngBytes, nullptr); });
        timed(pdf, [&] { pdfBytes = PdfBytes(forPdf.picture, forPdf.size); });
        timed(pdfWrite, [&] { files::SaveWhole(dir + QStringLiteral("/chart.pdf"), pdfBytes, nullptr); });
    }
    std::printf("export of 16 lines x %d points, %d times each (files in %s):\n",
                int(graph.Chart1->graph(0)->dataCount()), n, qPrintable(dir));
    std::printf("  CSV %lld bytes, PNG %dx%d %lld bytes, PDF %lld bytes\n", (long long)csvBytes.size(),
                imageSize.width(), imageSize.height(), (long long)pngBytes.size(), (long long)pdfBytes.size());
    std::printf(" on the window thread:\n");
    printSpread("copy of the shown lines:", copy);
    printSpread("chart recorded (for the image or the PDF):", recording);
    std::printf(" on the file thread:\n");
    printSpread("CSV text:", csvText);
    printSpread("CSV written:", csvWrite);
    printSpread("recording drawn into the image:", image);
    printSpread("PNG coded:", png);
    printSpread("PNG written:", pngWrite);
    printSpread("PDF made from the recording:", pdf);
    printSpread("PDF written:", pdfWrite);
    FormGraph = nullptr;
    seams::setMonotonicSource({});
    return 0;
}

int continuous(int n, const QStringList &options)
{
    SimProcess sim;
    if (!sim.start(options)) {
        std::fprintf(stderr, "bench_graph: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    TFormMain form(sim.path());
    if (!CommInit) {
        std::fprintf(stderr, "bench_graph: cannot open %s\n", qPrintable(sim.path()));
        return 1;
    }
    TFormGraph graph;
    FormGraph = &graph;
    form.PageControl1->setCurrentWidget(form.TabSheetU);
    form.CheckBoxSel1->setChecked(true);
    form.CodU1 = 26666;
    form.show();
    plotAll(form);
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    bench::TickStart start;
    start.timer = form.Timer1;
    start.clock = &clock;
    form.Timer1->installEventFilter(&start);

    // Room for the samples taken (and touched) now: the resident size along
    // the way shows the program, not the samples.
    std::vector<double> cycleCpu, cycleWall, periodCpu;
    for (std::vector<double> *v : {&cycleCpu, &cycleWall, &periodCpu}) {
        v->assign(std::size_t(n), 0.0);
        v->clear();   // keeps the touched room
    }
    double lastEndCpu = -1;
    int exchanges = 0;
    const QString exportDir = qEnvironmentVariable("ZLT_BENCH_EXPORT_DIR");
    if (!exportDir.isEmpty())
        QDir().mkpath(exportDir);
    int exports = 0, exportsWritten = 0, exportsFailed = 0;
    constexpr int WarmUp = 200;
    double rssStart = 0;
    // Connected after the form's own slot: runs when the exchange is done.
    QObject::connect(form.Timer1, &QTimer::timeout, &form, [&] {
        const double cpu = threadCpuMs();
        if (exchanges >= WarmUp) {
            cycleCpu.push_back(cpu - start.cpu);
            cycleWall.push_back((clock.nsecsElapsed() - start.wallNs) / 1e6);
            if (lastEndCpu >= 0)
                periodCpu.push_back(cpu - lastEndCpu);
        }
        lastEndCpu = cpu;
        ++exchanges;
        if (exchanges == WarmUp) {
            rssStart = residentMiB();
            std::printf("  after %d exchanges: resident %.1f MiB\n", exchanges, rssStart);
        } else if (exchanges % 10000 == 0) {
            std::printf("  after %d exchanges: resident %.1f MiB, %d points a line\n", exchanges,
                        residentMiB(), int(form.Series[1]->dataCount()));
            std::fflush(stdout);
        }
        if (exchanges >= n)
            QCoreApplication::quit();
        if (!exportDir.isEmpty() && exchanges % 100 == 50) {
            // As the operator's click would: from the event loop, between exchanges.
            QTimer::singleShot(0, &graph, [&] {
                QAction *const actions[] = {graph.NSaveData, graph.NSaveImage, graph.NSaveImage};
                const char *const names[] = {"data.csv", "chart.png", "chart.pdf"};
                const int k = (exchanges / 100) % 3;
                const QString name = QDir(exportDir).filePath(QString::fromLatin1(names[k]));
                seams::setFileNameHandler([name](bool, const QString &) { return name; });
                actions[k]->trigger();
                ++exports;
            });
        }
    });
    QObject::connect(&graph, &TFormGraph::FileWritten, &form, [&](const QString &, bool written) {
        written ? ++exportsWritten : ++exportsFailed;
    });

    // The chart's own redraw inside each exchange.
    std::vector<double> replotCpu;
    replotCpu.assign(std::size_t(n), 0.0);
    replotCpu.clear();
    double replotStart = 0;
    QObject::connect(graph.Chart1, &QCustomPlot::beforeReplot, &form, [&] { replotStart = threadCpuMs(); });
    QObject::connect(graph.Chart1, &QCustomPlot::afterReplot, &form, [&] {
        if (exchanges >= WarmUp && replotCpu.size() < replotCpu.capacity())
            replotCpu.push_back(threadCpuMs() - replotStart);
    });

    form.ActionOnOffChange->trigger();   // on: counters and the graph's time reset
    // The time window full from the start: a minute of points before 0.
    for (int ch = 1; ch <= 16; ++ch) {
        for (int i = 0; i < FullWindow; ++i) {
            const double t = -60.0 + i * (PeriodMs / 1000.0);
            const std::int16_t code = movingReply(t).Data[ch];
            TFormGraph::AddPoint(form.Series[ch], t, double(GraphValue(ch, code)), code, ShownState{});
        }
    }
    printSetting(graph);
    const double rssBefore = residentMiB();
    const int faultsBefore = form.TimeOutCount();
    clock.restart();
    QApplication::exec();
    const double elapsed = clock.nsecsElapsed() / 1e9;
    form.ActionOnOffChange->trigger();   // off
    const double rssEnd = residentMiB();   // before the statistics copy the samples

    const int faults = form.TimeOutCount() - faultsBefore;
    std::printf("continuous exchange, %d exchanges in %.1f s against zlt-sim %s\n", exchanges, elapsed,
                qPrintable(options.join(' ')));
    std::printf("  rate:               %.2f /s (ceiling 33.33 /s), %d faults, last reason \"%s\"\n",
                exchanges / elapsed, faults, qPrintable(form.StaticTextPrichina->text()));
    printSpread("exchange wall time:", cycleWall);
    printSpread("thread CPU inside the exchange handler:", cycleCpu);
    printSpread("thread CPU per period (handler+paint+loop):", periodCpu);
    printSpread("thread CPU of the chart's redraw in it:", replotCpu);
    std::printf("  points a line at the end: %d\n", int(form.Series[1]->dataCount()));
    if (!exportDir.isEmpty())
        std::printf("  exports asked: %d (CSV, PNG, PDF in turn), %d written, %d failed\n", exports,
                    exportsWritten, exportsFailed);
    std::printf("  resident size: %.1f MiB before the run, %.1f MiB after %d exchanges, %.1f MiB at the end\n",
                rssBefore, rssStart, WarmUp, rssEnd);
    std::printf("  simulator: %s\n", qPrintable(sim.stop()));
    FormGraph = nullptr;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);   // leave the operator's window position alone
    seams::setBoxHandler([](seams::BoxKind, const QString &) {});
    seams::setBeepHandler([] {});

    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("feed");
    const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : (mode == "feed" ? 3000 : 2000);
    QStringList options;
    for (int i = 3; i < argc; ++i)
        options << QString::fromLocal8Bit(argv[i]);
    if (mode == "feed")
        return feed(n);
    if (mode == "continuous")
        return continuous(n, options);
    if (mode == "export")
        return exportSteps(argc > 2 ? n : 20);
    std::fprintf(stderr, "usage: bench_graph feed [N] | continuous [N] [zlt-sim options...] | export [N]\n");
    return 2;
}
