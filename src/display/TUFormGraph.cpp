#include "display/TUFormGraph.h"

#include <QMenu>
#include <QResizeEvent>
#include <QShowEvent>
#include <QThreadPool>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qcustomplot.h"

#include "controls/TControlEvents.h"
#include "controls/VclLook.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"
#include "display/ReplyDisplay.h"

long double GraphClockSeconds()
{
    return static_cast<long double>(seams::monotonicMs()) / 1000.0L;
}

QString ScaleLabelText(double v, QChar decimalSeparator)
{
    if (!std::isfinite(v))
        return NonFiniteText(v);
    if (v == 0)
        return QStringLiteral("0E+0");
    // 18 digits first, then half away from zero: a label reads as the
    // decimal number it stands for, whatever side the binary value fell on.
    const DecimalDigits d = ToDecimalDigits(v, 18);
    int mantissa = (d.digits.at(0) - '0') * 10 + (d.digits.at(1) - '0');
    int exp10 = d.exp10;
    if (d.digits.at(2) >= '5')
        ++mantissa;
    if (mantissa == 100) {
        mantissa = 10;
        ++exp10;
    }
    QString out;
    if (d.negative)
        out.append(u'-');
    out.append(QChar(u'0' + mantissa / 10));
    if (mantissa % 10 != 0) {
        out.append(decimalSeparator);
        out.append(QChar(u'0' + mantissa % 10));
    }
    out.append(exp10 < 0 ? QStringLiteral("E-") : QStringLiteral("E+"));
    out.append(QString::number(std::abs(exp10)));
    return out;
}

namespace {

// The vertical axis labels its ticks in the pattern "#.#E+0".
class ScaleTicker : public QCPAxisTicker {
protected:
    QString getTickLabel(double tick, const QLocale &, QChar, int) override
    {
        return ScaleLabelText(tick, LocaleDecimalSeparator());
    }
};

const char *const ChannelProperty = "channel";

// What the indicator showed for the point of a time, kept beside the line's
// points in a container of the same kind: both sort and trim alike, so the
// i-th reading belongs to the i-th point, also for equal times. Sixteen
// bytes a point: the reading is made from it only when an export asks.
struct ShownPoint {
    double key = 0;
    ShownSource source;

    double sortKey() const { return key; }
    static ShownPoint fromSortKey(double sortKey) { return ShownPoint{sortKey, {}}; }
    static bool sortKeyIsMainKey() { return true; }
    double mainKey() const { return key; }
    double mainValue() const { return double(source.code); }
    QCPRange valueRange() const { return QCPRange(mainValue(), mainValue()); }
};

// A chart line drawn the fast way: a plain polyline through the points mapped
// by the axes' linear scales, where the points that fall into one pixel
// column are cut to the lowest and the highest of them, in their order. With
// a minute of points (some four a column) that halves the segments, and the
// picture stays the same: each column still spans what its points span.
class FastLine : public QCPGraph {
public:
    FastLine(QCPAxis *keyAxis, QCPAxis *valueAxis) : QCPGraph(keyAxis, valueAxis) {}

    QCPDataContainer<ShownPoint> shown;
    // The calibration codes and ranges the points were shown with, a new
    // entry only when they change.
    std::vector<ShownState> states;

    void AddShown(double time, std::int16_t code, const ShownState &state)
    {
        if (states.empty() || !(states.back() == state))
            states.push_back(state);
        shown.add(ShownPoint{time, ShownSource{code, std::uint32_t(states.size() - 1)}});
    }

protected:
    void draw(QCPPainter *painter) override
    {
        QCPAxis *const keys = keyAxis();
        QCPAxis *const values = valueAxis();
        const QSharedPointer<QCPGraphDataContainer> points = data();
        if (!keys || !values || points->size() < 2 || pen().style() == Qt::NoPen)
            return;
        const QCPRange kr = keys->range();
        const QCPRange vr = values->range();
        const double x0 = keys->coordToPixel(kr.lower);
        const double xScale = (keys->coordToPixel(kr.upper) - x0) / kr.size();
        const double y0 = values->coordToPixel(vr.lower);
        const double yScale = (values->coordToPixel(vr.upper) - y0) / vr.size();

        m_polyline.clear();
        // One point beyond each end of the axis, so that the line runs to the edges.
        auto it = points->findBegin(kr.lower, true);
        const auto end = points->findEnd(kr.upper, true);
        if (it == end)
            return;
        // The column's lowest and highest point, and which of them the line
        // passes last. Written without branches on the values: noisy data
        // would keep the processor guessing wrong.
        long long column = 0;
        double lowX = 0, lowY = 0, highX = 0, highY = 0;
        bool highLast = false;
        const auto columnOf = [](double x) {
            // Far outside points come only one a side; their column does not matter.
            const double clamped = std::clamp(x, -1e15, 1e15);
            const auto c = static_cast<long long>(clamped);
            return clamped < double(c) ? c - 1 : c;   // floor
        };
        const auto flush = [&] {
            const QPointF low(lowX, lowY), high(highX, highY);
            m_polyline.append(highLast ? low : high);
            if (lowY != highY || lowX != highX)
                m_polyline.append(highLast ? high : low);
        };
        for (bool first = true; it != end; ++it) {
            const double x = x0 + (it->key - kr.lower) * xScale;
            const double y = y0 + (it->value - vr.lower) * yScale;
            const long long c = columnOf(x);
            if (first || c != column) {
                if (!first)
                    flush();
                first = false;
                column = c;
                lowX = highX = x;
                lowY = highY = y;
                highLast = false;
                continue;
            }
            const bool lower = y < lowY;
            const bool higher = y > highY;
            lowX = lower ? x : lowX;
            lowY = lower ? y : lowY;
            highX = higher ? x : highX;
            highY = higher ? y : highY;
            highLast = higher || (highLast && !lower);
        }
        flush();
        if (m_polyline.size() < 2)
            return;
        painter->setPen(pen());
        painter->setBrush(Qt::NoBrush);
        applyDefaultAntialiasingHint(painter);
        painter->drawPolyline(m_polyline.constData(), int(m_polyline.size()));
    }

private:
    QVector<QPointF> m_polyline;   // kept: no allocation a redraw
};

// What the chart shows for two limits: in increasing order, and with some
// span when they are equal (or too close or too far for the chart to draw).
QCPRange ShownRange(double a, double b)
{
    constexpr double Far = 1e249;   // the chart draws no wider span than 1e250
    const double lo = std::clamp(std::min(a, b), -Far, Far);
    const double hi = std::clamp(std::max(a, b), -Far, Far);
    if (QCPRange::validRange(lo, hi))
        return QCPRange(lo, hi);
    const double mid = lo / 2 + hi / 2;
    double half = std::abs(mid) / 100;
    if (!QCPRange::validRange(mid - half, mid + half))
        half = 1;
    return QCPRange(mid - half, mid + half);
}

long double StrToFloat(const QString &text)
{
    if (const std::optional<long double> v = ParseFloat(text, LocaleDecimalSeparator()))
        return *v;
    throw EZltError(InvalidFloatText(text));
}

} // namespace

TFormGraph::TFormGraph(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FormGraph"));
    setupUi(this);
    vcl::ApplyLook(this);
    move(DesignLeft, DesignTop);
    SetUpChart();
    SetUpExport();
    WireEvents();
}

TFormGraph::~TFormGraph()
{
    FinishExport();
}

void TFormGraph::SetUpChart()
{
    const QColor face = vcl::clBtnFace();
    Chart1->setBackground(face);
    Chart1->axisRect()->setBackground(face);
    // The legend is made for a picture only (see ChartPicture). Hidden in
    // the chart's inset it would still be laid out at every replot, its
    // texts measured again: out of every layout it costs nothing. The chart
    // still owns it (its QObject parent).
    Chart1->legend->setVisible(false);
    Chart1->axisRect()->insetLayout()->take(Chart1->legend);
    Chart1->setAutoAddPlottableToLegend(false);
    Chart1->xAxis2->setVisible(false);
    Chart1->yAxis2->setVisible(false);
    for (QCPAxis *axis : {Chart1->xAxis, Chart1->yAxis})
        axis->setTickLabelFont(font());
    Chart1->yAxis->setTicker(QSharedPointer<ScaleTicker>::create());
    // Thousands of points a line, redrawn every exchange: plain one-pixel
    // polylines. The chart's "fast polylines" hint draws them segment by
    // segment, which is slower for such pens (measured: 2.3 against 1.5 ms
    // for 16 lines of 2000 points).
    Chart1->setPlottingHint(QCP::phFastPolylines, false);
    Chart1->setNotAntialiasedElements(QCP::aePlottables);
    Chart1->installEventFilter(this);
    ApplyLimits();
}

void TFormGraph::WireEvents()
{
    // A focused edit loses the focus while the window is torn down, after it
    // has stopped being a TFormGraph: no handler may run then.
    const auto handler = [this](auto body) {
        return [this, body] {
            if (inherits("TFormGraph"))
                ZLT_GUARD(body());
        };
    };
    connect(CheckBox1, &QCheckBox::clicked, this, handler([this] { CheckBox1Click(CheckBox1); }));
    TFocusEvents::OnExit(EditInterval, handler([this] { EditIntervalExit(EditInterval); }));
    TFocusEvents::OnExit(EditMax, handler([this] { EditMaxExit(EditMax); }));
    TFocusEvents::OnExit(EditMin, handler([this] { EditMinExit(EditMin); }));
    connect(Chart1, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        ZLT_GUARD(PopupMenuChartPopup(PopupMenuChart));
        PopupMenuChart->popup(Chart1->mapToGlobal(pos));
    });
    connect(NSaveData, &QAction::triggered, this, handler([this] { NSaveDataClick(NSaveData); }));
    connect(NSaveImage, &QAction::triggered, this, handler([this] { NSaveImageClick(NSaveImage); }));
    connect(NCopyImage, &QAction::triggered, this, handler([this] { NCopyImageClick(NCopyImage); }));
    for (QLineEdit *edit : {EditInterval, EditMax, EditMin}) {
        OnKeyPress(edit, [this, edit](QChar &Key) {
            if (inherits("TFormGraph"))
                ZLT_GUARD(EditKeyPress(edit, Key));
        });
    }
}

const QList<QColor> &TFormGraph::Palette()
{
    // Dark enough for the indicators' light text, none of them the blue of
    // an unplotted indicator or the grey of the chart.
    static const QList<QColor> colours = {
        {192, 0, 0},   {0, 128, 0},   {0, 0, 128},    {192, 0, 192}, {0, 128, 128}, {176, 88, 0},
        {128, 0, 128}, {112, 112, 0}, {64, 64, 64},   {128, 0, 0},   {0, 80, 0},    {96, 64, 160},
        {160, 0, 80},  {112, 80, 32}, {0, 0, 0},      {80, 112, 144}};
    return colours;
}

QCPGraph *TFormGraph::AddSeries(int channel)
{
    QCPGraph *series = new FastLine(Chart1->xAxis, Chart1->yAxis);   // the chart owns it
    QList<QColor> used;
    for (int i = 0; i < Chart1->graphCount(); ++i)
        if (Chart1->graph(i) != series)
            used << SeriesColor(Chart1->graph(i));
    const QColor background = vcl::clBtnFace();   // the chart and its back wall
    const QList<QColor> &palette = Palette();
    QColor colour = palette.first();
    for (const QColor &c : palette) {
        if (!used.contains(c) && c != background) {
            colour = c;
            break;
        }
    }
    series->setPen(QPen(colour, 1));
    series->setLineStyle(QCPGraph::lsLine);
    series->setAntialiased(false);
    series->setName(QStringLiteral("Канал %1").arg(channel));
    series->setProperty(ChannelProperty, channel);
    return series;
}

void TFormGraph::RemoveSeries(QCPGraph *series)
{
    if (series)
        Chart1->removeGraph(series);
}

QColor TFormGraph::SeriesColor(const QCPGraph *series)
{
    return series ? series->pen().color() : QColor();
}

int TFormGraph::SeriesChannel(const QCPGraph *series)
{
    return series ? series->property(ChannelProperty).toInt() : 0;
}

void TFormGraph::AddPoint(QCPGraph *series, double time, double value, std::int16_t code, const ShownState &state)
{
    series->addData(time, value);
    if (auto *line = dynamic_cast<FastLine *>(series))
        line->AddShown(time, code, state);
}

void TFormGraph::DropBefore(QCPGraph *series, double time)
{
    series->data()->removeBefore(time);
    if (auto *line = dynamic_cast<FastLine *>(series))
        line->shown.removeBefore(time);
}

std::vector<TFormGraph::Line> TFormGraph::Lines() const
{
    std::vector<Line> lines;
    for (int i = 0; i < Chart1->graphCount(); ++i) {
        const QCPGraph *series = Chart1->graph(i);
        Line line;
        line.channel = SeriesChannel(series);
        line.color = SeriesColor(series);
        const auto data = series->data();
        line.time.reserve(std::size_t(data->size()));
        line.value.reserve(std::size_t(data->size()));
        for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
            line.time.push_back(it->key);
            line.value.push_back(it->value);
        }
        if (const auto *fast = dynamic_cast<const FastLine *>(series); fast && fast->shown.size() == data->size()) {
            line.sources.reserve(std::size_t(fast->shown.size()));
            for (auto it = fast->shown.constBegin(); it != fast->shown.constEnd(); ++it)
                line.sources.push_back(it->source);
            line.states = fast->states;
        }
        if (FormMain)
            line.shownUnit = ChannelUnitOf(line.channel, ChannelRangesOf(*FormMain)).label;
        lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.channel < b.channel; });
    return lines;
}

void TFormGraph::SetLeftLimits(double a, double b)
{
    m_left = {std::min(a, b), std::max(a, b)};
    m_leftAutomatic = false;
}

void TFormGraph::SetBottomLimits(double a, double b)
{
    m_bottom = {std::min(a, b), std::max(a, b)};
}

void TFormGraph::FitLeft()
{
    bool any = false;
    Limits fit;
    for (int i = 0; i < Chart1->graphCount(); ++i) {
        const auto data = Chart1->graph(i)->data();
        for (auto it = data->constBegin(); it != data->constEnd(); ++it) {
            if (!any) {
                fit = {it->value, it->value};
                any = true;
            } else {
                fit.min = std::min(fit.min, it->value);
                fit.max = std::max(fit.max, it->value);
            }
        }
    }
    m_left = fit;   // 0 and 0 without any point
}

void TFormGraph::ApplyLimits()
{
    Chart1->xAxis->setRange(ShownRange(m_bottom.min, m_bottom.max));
    Chart1->yAxis->setRange(ShownRange(m_left.min, m_left.max));
}

void TFormGraph::Redraw()
{
    if (m_leftAutomatic)
        FitLeft();
    ApplyLimits();
    // A hidden chart is drawn when the window is shown.
    if (isVisible())
        Chart1->replot();
}

void TFormGraph::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FitDesignSize();
    Chart1->replot();
}

bool TFormGraph::event(QEvent *event)
{
    const bool done = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
        FitDesignSize();
        break;
    default:
        break;
    }
    return done;
}

void TFormGraph::FitDesignSize()
{
    // The design size is the outer one, frame included. On X11 a window
    // manager tells its frame only after the window is mapped (a move
    // follows), so the first show may see none: the size is fitted again
    // when the frame becomes known, unless the operator has sized the
    // window meanwhile.
    QWindow *const window = windowHandle();
    if (!window || !isVisible())
        return;
    const QMargins frame = window->frameMargins();
    if (m_fitted && (frame == m_fittedFrame || size() != m_fittedSize))
        return;
    m_fitted = true;
    m_fittedFrame = frame;
    m_fittedSize = QSize(DesignWidth - frame.left() - frame.right(), DesignHeight - frame.top() - frame.bottom());
    resize(m_fittedSize);
}

bool TFormGraph::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Chart1 && event->type() == QEvent::Resize) {
        // Margins of 1 % of the chart's size on every side.
        const QSize size = static_cast<QResizeEvent *>(event)->size();
        const int h = qRound(size.width() / 100.0);
        const int v = qRound(size.height() / 100.0);
        Chart1->plotLayout()->setMargins(QMargins(h, v, h, v));
    }
    return QWidget::eventFilter(watched, event);
}

void TFormGraph::CheckBox1Click(QObject *)
{
    if (CheckBox1->isChecked()) {
        if (FormMain)
            SetLeftLimits(double(FormMain->Min), double(FormMain->Max));
    } else {
        // Fit once to all points, then keep those limits: from here on
        // they only grow with new points.
        m_leftAutomatic = true;
        Redraw();
        m_leftAutomatic = false;
    }
    Redraw();
}

void TFormGraph::EditIntervalExit(QObject *)
{
    const long double v = StrToFloat(EditInterval->text());
    if (FormMain)
        FormMain->Interval = v;
}

void TFormGraph::EditMaxExit(QObject *)
{
    const long double v = StrToFloat(EditMax->text());
    if (FormMain)
        FormMain->Max = v;
}

void TFormGraph::EditMinExit(QObject *)
{
    const long double v = StrToFloat(EditMin->text());
    if (FormMain)
        FormMain->Min = v;
}

void TFormGraph::EditKeyPress(QObject *Sender, QChar &Key)
{
    if (Key == QChar(13)) {
        // A text that is no number raises here: the key then reaches the
        // edit and the scale mode is not applied.
        if (Sender == EditInterval)
            EditIntervalExit(Sender);
        else if (Sender == EditMax)
            EditMaxExit(Sender);
        else if (Sender == EditMin)
            EditMinExit(Sender);
        Key = QChar();
    }
    CheckBox1Click(Sender);
}
