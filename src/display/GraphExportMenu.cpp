// The graph window's export: the chart's context menu with "Сохранить
// данные…", "Сохранить изображение…" and "Копировать изображение". What
// the window thread does is copy the lines or draw the chart once; the
// table's text, the picture's file format and the writing run on a thread
// of the window's own, so that the exchange never waits for a file.

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QThreadPool>

#include "qcustomplot.h"

#include "base/FileSaving.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "display/GraphExport.h"
#include "display/TUFormGraph.h"
#include "mainform/TUFormMain.h"

namespace {

// "Графики ЗЛТ 2024-05-01 14-03.csv" in the documents folder.
QString SuggestedName(const QString &suffix)
{
    return QDir(files::DocumentsDir())
        .filePath(QStringLiteral("Графики ЗЛТ %1.%2")
                      .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm")), suffix));
}

} // namespace

// ---- the window's side ----------------------------------------------------------

void TFormGraph::SetUpExport()
{
    m_files = std::make_unique<QThreadPool>();
    m_files->setMaxThreadCount(1);   // one file after another, in the order asked

    PopupMenuChart = new QMenu(this);
    PopupMenuChart->setObjectName(QStringLiteral("PopupMenuChart"));
    NSaveData = PopupMenuChart->addAction(QStringLiteral("Сохранить данные…"));
    NSaveData->setObjectName(QStringLiteral("NSaveData"));
    NSaveImage = PopupMenuChart->addAction(QStringLiteral("Сохранить изображение…"));
    NSaveImage->setObjectName(QStringLiteral("NSaveImage"));
    NCopyImage = PopupMenuChart->addAction(QStringLiteral("Копировать изображение"));
    NCopyImage->setObjectName(QStringLiteral("NCopyImage"));
    Chart1->setContextMenuPolicy(Qt::CustomContextMenu);
}

void TFormGraph::FinishExport()
{
    // A file asked for is written to its end, also when the program ends.
    if (m_files)
        m_files->waitForDone();
}

void TFormGraph::PopupMenuChartPopup(QObject *)
{
    NSaveData->setEnabled(Chart1->graphCount() > 0);
}

double TFormGraph::ImageScale(QSize picture) const
{
    // Twice the screen's pixels, for print; never smaller than the window.
    if (picture.isEmpty())
        return 2.0;
    return std::max({2.0, double(width()) / picture.width(), double(height()) / picture.height()});
}

void TFormGraph::FillLegend()
{
    QCPLegend *const legend = Chart1->legend;
    legend->clearItems();
    legend->simplify();   // the empty cells of the last picture's columns
    // Items take the legend's font when made.
    legend->setFont(font());
    legend->setBrush(Qt::white);
    std::vector<QCPGraph *> lines;
    for (int i = 0; i < Chart1->graphCount(); ++i)
        lines.push_back(Chart1->graph(i));
    std::sort(lines.begin(), lines.end(),
              [](const QCPGraph *a, const QCPGraph *b) { return SeriesChannel(a) < SeriesChannel(b); });
    const QChar sep = LocaleDecimalSeparator();
    for (QCPGraph *line : lines) {
        line->setName(GraphLineTitle(SeriesChannel(line), sep));
        legend->addItem(new QCPPlottableLegendItem(legend, line));
    }
    // As many columns as the chart's width takes, filled row by row.
    const QMargins margins = Chart1->plotLayout()->margins();
    const int room = Chart1->width() - margins.left() - margins.right();
    for (int columns = std::max(1, int(lines.size())); columns >= 1; --columns) {
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, false);
        legend->setWrap(columns);
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
        if (legend->minimumOuterSizeHint().width() <= room)
            break;
    }
}

TFormGraph::ChartDrawing TFormGraph::ChartPicture(PictureFormat format)
{
    ChartDrawing drawing;
    drawing.size = Chart1->size();
    QCPLegend *const legend = Chart1->legend;
    QCPLayoutGrid *const layout = Chart1->plotLayout();
    // The legend goes below the chart, which keeps its size and lines: the
    // picture grows by the legend's height.
    FillLegend();
    const bool withLegend = Chart1->graphCount() > 0;
    if (withLegend) {
        legend->setVisible(true);
        layout->addElement(1, 0, legend);   // below the chart, for the picture
        legend->setSizeConstraintRect(QCPLayoutElement::scrOuterRect);
        const int band = legend->minimumOuterSizeHint().height();
        legend->setMaximumSize(QWIDGETSIZE_MAX, band);
        drawing.size.rheight() += band + layout->rowSpacing();
    }
    {
        QCPPainter painter(&drawing.picture);
        if (format == PictureFormat::Pdf)
            painter.setMode(QCPPainter::pmVectorized);   // as the chart draws for a printer
        Chart1->toPainter(&painter, drawing.size.width(), drawing.size.height());
    }
    if (withLegend) {
        // Back out of every layout, where the window keeps it hidden.
        layout->take(legend);
        layout->simplify();
        legend->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        legend->setSizeConstraintRect(QCPLayoutElement::scrInnerRect);
        legend->setVisible(false);
        // The layout was made for the picture's size: the window's next.
        if (isVisible())
            Chart1->replot(QCustomPlot::rpQueuedReplot);
    }
    return drawing;
}

void TFormGraph::WriteFile(const QString &fileName, std::function<QByteArray()> make)
{
    m_files->start([this, fileName, make = std::move(make)] {
        QString reason;
        bool written = false;
        try {
            const QByteArray bytes = make();
            if (bytes.isEmpty())
                reason = QStringLiteral("содержимое файла не удалось составить");
            else
                written = files::SaveWhole(fileName, bytes, &reason);
        } catch (const std::exception &e) {
            reason = QString::fromLocal8Bit(e.what());
        }
        // Told on the window thread; dropped when the window is gone.
        QMetaObject::invokeMethod(
            this, [this, fileName, written, reason] { FileDone(fileName, written, reason); }, Qt::QueuedConnection);
    });
}

void TFormGraph::FileDone(const QString &fileName, bool written, const QString &reason)
{
    if (!written)
        seams::showError(QStringLiteral("Не удалось записать «%1»: %2.\nГрафики остаются в окне: "
                                        "сохраните их в другое место.")
                             .arg(QDir::toNativeSeparators(fileName), reason));
    emit FileWritten(fileName, written);
}

void TFormGraph::NSaveDataClick(QObject *)
{
    const QString chosen = seams::askFileName(true, QStringLiteral("Сохранить данные графиков"),
                                              SuggestedName(QStringLiteral("csv")),
                                              QStringLiteral("Таблица CSV (*.csv)"));
    if (chosen.isEmpty())
        return;
    // The lines as they are when the operator has chosen the name.
    const long double sinceOrigin = FormMain ? GraphClockSeconds() - FormMain->BegT : 0.0L;
    const QDateTime origin = QDateTime::currentDateTime().addMSecs(-std::llround(double(sinceOrigin) * 1000.0));
    const QChar sep = LocaleDecimalSeparator();
    std::vector<GraphLine> lines = Lines();
    KeepShownTimes(lines, BottomMinimum(), BottomMaximum());
    WriteFile(files::WithSuffix(chosen, QStringLiteral("csv")),
              [lines = std::move(lines), origin, sep] { return GraphCsv(lines, origin, sep); });
}

void TFormGraph::NSaveImageClick(QObject *)
{
    QString filter = PictureFilter(PictureFormat::Png);
    const QString chosen = seams::askFileName(true, QStringLiteral("Сохранить изображение графиков"),
                                              SuggestedName(QStringLiteral("png")), PictureFilters(), &filter);
    if (chosen.isEmpty())
        return;
    const PictureTarget target = PictureTargetFor(chosen, filter);
    // Only the recording is made here; the drawing of its pixels or its
    // PDF happens on the file thread.
    const ChartDrawing drawing = ChartPicture(target.format);
    const QPicture picture = drawing.picture;
    const QSize size = drawing.size;
    if (target.format == PictureFormat::Pdf) {
        WriteFile(target.fileName, [picture, size] { return PdfBytes(picture, size); });
    } else {
        WriteFile(target.fileName, [picture, size, scale = ImageScale(size)] {
            return PngBytes(PictureImage(picture, size, scale));
        });
    }
}

void TFormGraph::NCopyImageClick(QObject *)
{
    // Drawn on the file thread like a PNG, then put on the clipboard here.
    const ChartDrawing drawing = ChartPicture(PictureFormat::Png);
    m_files->start([this, picture = drawing.picture, size = drawing.size, scale = ImageScale(drawing.size)] {
        const QImage image = PictureImage(picture, size, scale);
        QMetaObject::invokeMethod(
            this,
            [this, image] {
                QGuiApplication::clipboard()->setImage(image);
                emit ImageCopied(image.size());
            },
            Qt::QueuedConnection);
    });
}
