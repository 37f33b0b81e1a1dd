// The calibration protocol of a whole device (16 channels, 3 generator
// outputs, five points before and after each) made as PDF. Prints figures,
// asserts nothing.
//
//   bench_protocol [N] [FILE.pdf]
//       N protocols made (default 10): the time to make the document (the
//       first apart: it loads the fonts), the time to write it to a file
//       (made and saved as a whole), its size and pages. With FILE the
//       last one is kept there, to be looked at.
//
// Offscreen unless QT_QPA_PLATFORM says otherwise.

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchSupport.h"
#include "ProtocolFixture.h"
#include "verification/ProtocolPdf.h"

using bench::percentile;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const QString keep = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    const calib::ProtocolData data = fixture::Protocol();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("protocol.pdf"));

    std::vector<double> make, write;
    QByteArray bytes;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        bytes = calib::ProtocolPdfBytes(data);
        make.push_back(t.nsecsElapsed() / 1e6);
        QString error;
        t.restart();
        if (!calib::WriteProtocolPdf(data, file, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
        write.push_back(t.nsecsElapsed() / 1e6);
    }
    if (!keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(file, keep);
    }
    const int pages = int(bytes.count("/Type /Page\n"));
    std::printf("protocol: %lld items, font \"%s\", %d pages, %lld bytes (%.1f KiB)\n",
                qlonglong(data.items.size()), qPrintable(calib::ProtocolFontFamily()), pages,
                qlonglong(bytes.size()), bytes.size() / 1024.0);
    std::printf("make (document in memory), ms: first %.1f (fonts loaded), median %.1f, min %.1f, max %.1f over %d\n",
                make.front(), percentile(make, 0.5), percentile(make, 0), percentile(make, 1), runs);
    std::printf("write (made and saved whole), ms: median %.1f, min %.1f, max %.1f over %d\n",
                percentile(write, 0.5), percentile(write, 0), percentile(write, 1), runs);
    return 0;
}
