#pragma once
// The trend graph window "Графики": one chart whose lines are the plotted
// analog channels, the width of its time window and the choice between an
// automatic and a manual vertical scale. Created hidden at start-up; closing
// it only hides it, and its lines go on being fed while it is hidden.
//
// The graph's settings (Interval, Max, Min, BegT) and the references to the
// lines (Series) belong to the main form; the handlers here read and write
// them through FormMain. The chart owns the lines.

#include <QChar>
#include <QColor>
#include <QList>
#include <QMargins>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "display/GraphExport.h"
#include "ui_TUFormGraph.h"

class QCPGraph;
class QMenu;
class QThreadPool;

// Seconds of the graph's clock: the 64-bit monotonic milliseconds divided
// by 1000 in extended precision. Unlike the 32-bit tick count it does not
// wrap, so the time axis never jumps back.
long double GraphClockSeconds();

// A label of the vertical axis in the pattern "#.#E+0": one digit, a
// separator and a second digit only when it is not 0, "E", the exponent's
// sign and the exponent without leading zeros. Two significant digits,
// rounded half away from zero on the value's 18-digit decimal form:
// 1234 -> "1.2E+3", 0.5 -> "5E-1", 1.25 -> "1.3E+0", -10 -> "-1E+1",
// 9.96 -> "1E+1", 0 -> "0E+0".
QString ScaleLabelText(double v, QChar decimalSeparator);

class TFormGraph : public QWidget, public Ui::TFormGraph {
    Q_OBJECT

public:
    // The window's outer size and place on the screen.
    static constexpr int DesignLeft = 227;
    static constexpr int DesignTop = 122;
    static constexpr int DesignWidth = 554;
    static constexpr int DesignHeight = 398;

    explicit TFormGraph(QWidget *parent = nullptr);
    ~TFormGraph() override;

    // ---- lines ------------------------------------------------------------
    // The colours new lines take, in this order. All differ from each other,
    // from the chart's background and from an unplotted indicator's colour,
    // and carry the indicator's light text; one for each of the 16 channels.
    static const QList<QColor> &Palette();
    // A new line of the channel, owned by Chart1, drawn against the left and
    // bottom axes in the first palette colour that no other line uses.
    QCPGraph *AddSeries(int channel);
    // Destroys a line of this chart: it leaves the chart and its colour is free.
    void RemoveSeries(QCPGraph *series);
    static QColor SeriesColor(const QCPGraph *series);
    static int SeriesChannel(const QCPGraph *series);
    // Adds the point of one exchange to a line of this chart, with what the
    // channel's indicator showed for the same reply: its raw code and the
    // calibration codes and ranges it was shown with.
    static void AddPoint(QCPGraph *series, double time, double value, std::int16_t code, const ShownState &state);
    // Drops the line's points (and their readings) before the time.
    static void DropBefore(QCPGraph *series, double time);

    // The plotted data of every line, in channel order: what an export writes.
    using Line = GraphLine;
    std::vector<Line> Lines() const;

    // ---- axes -------------------------------------------------------------
    // Limits as the chart holds them; they may be equal (no span at all),
    // which the drawing widens around their middle.
    double LeftMinimum() const { return m_left.min; }
    double LeftMaximum() const { return m_left.max; }
    void SetLeftMinimum(double v) { m_left.min = v; }
    void SetLeftMaximum(double v) { m_left.max = v; }
    // Fixed limits, taken in increasing order; switches automatic fitting off.
    void SetLeftLimits(double a, double b);
    // While automatic fitting is on, every redraw sets the left limits to
    // the smallest and largest value of all points (0 and 0 without any).
    bool LeftAutomatic() const { return m_leftAutomatic; }
    void SetLeftAutomatic(bool on) { m_leftAutomatic = on; }
    double BottomMinimum() const { return m_bottom.min; }
    double BottomMaximum() const { return m_bottom.max; }
    // Fixed limits, taken in increasing order.
    void SetBottomLimits(double a, double b);
    // Redraws the chart at once; a hidden window is drawn when it is shown.
    void Redraw();

    // ---- handlers ---------------------------------------------------------
    void CheckBox1Click(QObject *Sender);
    void EditIntervalExit(QObject *Sender);
    void EditMaxExit(QObject *Sender);
    void EditMinExit(QObject *Sender);
    void EditKeyPress(QObject *Sender, QChar &Key);

    // ---- export: the chart's context menu -------------------------------------
    QMenu *PopupMenuChart = nullptr;
    QAction *NSaveData = nullptr;    // "Сохранить данные…": the lines as a CSV table
    QAction *NSaveImage = nullptr;   // "Сохранить изображение…": PNG or PDF
    QAction *NCopyImage = nullptr;   // "Копировать изображение": onto the clipboard
    // Before the menu opens: the data can be saved while a line is plotted.
    void PopupMenuChartPopup(QObject *Sender);
    void NSaveDataClick(QObject *Sender);
    void NSaveImageClick(QObject *Sender);
    void NCopyImageClick(QObject *Sender);
    // An image of a picture has ImageScale() times its pixels: twice them,
    // and at least the window's size.
    double ImageScale(QSize picture) const;
    // The chart recorded as drawing commands at its size on the screen, for
    // an image or for a PDF, with a legend below it: every line in channel
    // order, its colour and what it plots (GraphLineTitle). The picture is
    // the chart's width and its height plus the legend's.
    struct ChartDrawing {
        QPicture picture;
        QSize size;
    };
    ChartDrawing ChartPicture(PictureFormat format);

signals:
    // A file asked for from the menu has been written (or, written false,
    // could not be: the operator has been told why).
    void FileWritten(const QString &fileName, bool written);
    // The chart's image is on the clipboard.
    void ImageCopied(QSize size);

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Limits {
        double min = 0;
        double max = 0;
    };
    void SetUpChart();
    void WireEvents();
    void FitLeft();
    void ApplyLimits();
    void SetUpExport();
    void FinishExport();
    // The chart's legend for a picture: an item per line in channel order,
    // in as many columns as the chart's width takes.
    void FillLegend();
    // Makes the file's bytes and writes them on the window's file thread.
    void WriteFile(const QString &fileName, std::function<QByteArray()> make);
    void FileDone(const QString &fileName, bool written, const QString &reason);

    Limits m_left;
    Limits m_bottom;
    bool m_leftAutomatic = true;
    // The window's size from its design size less the frame, while the
    // frame is not known for sure.
    void FitDesignSize();
    bool m_fitted = false;
    QMargins m_fittedFrame;
    QSize m_fittedSize;
    std::unique_ptr<QThreadPool> m_files;
};
