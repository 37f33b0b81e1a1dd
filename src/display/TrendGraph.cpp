// The trend graph seen from the main window: the indicators' menu item
// "График" that adds or removes a channel's line, and the step of every
// exchange that feeds the lines and moves the time axis.

#include <QAction>
#include <QMenu>

#include <cmath>

#include "qcustomplot.h"

#include "controls/TStaticText.h"
#include "controls/Tag.h"
#include "controls/VclLook.h"
#include "display/GraphExport.h"
#include "display/ReplyDisplay.h"
#include "display/TUFormGraph.h"
#include "mainform/TUFormMain.h"

namespace {

// The channel of one of the form's 16 indicators, or 0 for any other control.
int IndicatorChannel(const TFormMain &form, const QWidget *control)
{
    const auto *indicator = qobject_cast<const TStaticText *>(control);
    if (!indicator || indicator->parentWidget() != form.GroupBox3)
        return 0;
    const int channel = Tag(indicator);
    return channel >= 1 && channel <= 16 ? channel : 0;
}

// The smallest double not below t: a point's time x (a double) is before t
// exactly when x is below it.
double CeilToDouble(long double t)
{
    double d = static_cast<double>(t);
    if (static_cast<long double>(d) < t)
        d = std::nextafter(d, HUGE_VAL);
    return d;
}

} // namespace

void TFormMain::PopupMenu1Popup(QObject *)
{
    const int channel = IndicatorChannel(*this, PopupComponent(PopupMenu1));
    if (channel != 0)
        NGraph->setChecked(Series[channel] != nullptr);
}

void TFormMain::NGraphClick(QObject *)
{
    auto *indicator = qobject_cast<TStaticText *>(PopupComponent(PopupMenu1));
    const int N = IndicatorChannel(*this, indicator);
    if (N == 0 || !FormGraph)
        return;
    if (Series[N]) {
        FormGraph->RemoveSeries(Series[N]);
        Series[N] = nullptr;
        indicator->SetColor(vcl::clActiveCaption);
        FormGraph->Redraw();   // the line leaves the picture at once
        return;
    }
    FormGraph->show();
    FormGraph->raise();
    FormGraph->activateWindow();
    Series[N] = FormGraph->AddSeries(N);
    indicator->SetColor(TFormGraph::SeriesColor(Series[N]));
}

void TFormMain::FeedGraph(const TRcvPak *Reply)
{
    if (!FormGraph)
        return;
    const long double TickCount = GraphClockSeconds() - BegT;
    const double now = static_cast<double>(TickCount);
    // Every point before now - Interval leaves; points are kept in time order.
    const double oldest = CeilToDouble(TickCount - Interval);
    const bool automatic = !FormGraph->CheckBox1->isChecked();
    // The ranges the reply's indicators were just shown with.
    const ChannelRanges ranges = ChannelRangesOf(*this);
    for (int I = 1; I <= 16; ++I) {
        QCPGraph *const series = Series[I];
        if (!series)
            continue;
        if (Reply) {
            // Raw code, no calibration codes and no range multiplier.
            const long double y = GraphValue(I, Reply->Data[I]);
            if (automatic) {
                if (y > FormGraph->LeftMaximum())
                    FormGraph->SetLeftMaximum(static_cast<double>(y));
                if (y < FormGraph->LeftMinimum())
                    FormGraph->SetLeftMinimum(static_cast<double>(y));
            }
            TFormGraph::AddPoint(series, now, static_cast<double>(y), Reply->Data[I],
                                 ShownState{ArrM0[I - 1], ArrK[I - 1], ranges});
        }
        TFormGraph::DropBefore(series, oldest);
    }
    FormGraph->SetBottomLimits(static_cast<double>(TickCount - Interval), now);
    FormGraph->Redraw();
}
