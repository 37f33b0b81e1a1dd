// The trend graph window: its layout and chart, lines added and removed from
// the indicators' menu, the feeding step of every exchange (points, trimming,
// time axis, the growing automatic scale), the manual scale and its edits,
// the graph's clock across a wrap of the tick count, and the window plotted
// live from the simulator. The clock is the settable seam: nothing here
// waits on the wall clock but the live run, which waits on exchanges.
// With ZLT_SHOTS_DIR set, the live run leaves a picture of the window there.

#include <QtTest>

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <memory>
#include <set>

#include "qcustomplot.h"

#include "PtyPeer.h"
#include "GraphStage.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "controls/TStaticText.h"
#include "controls/VclLook.h"
#include "display/TUFormGraph.h"
#include "link/SerialPort.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

namespace {


TRcvPak replyWith(std::initializer_list<std::pair<int, std::int16_t>> codes)
{
    TRcvPak r;
    for (const auto &[channel, code] : codes)
        r.Data[channel] = code;
    return r;
}

QList<QPointF> pointsOf(const QCPGraph *series)
{
    QList<QPointF> points;
    for (auto it = series->data()->constBegin(); it != series->data()->constEnd(); ++it)
        points << QPointF(it->key, it->value);
    return points;
}

QList<double> timesOf(const QCPGraph *series)
{
    QList<double> times;
    for (const QPointF &p : pointsOf(series))
        times << p.x();
    return times;
}

QString dec(QString text)
{
    return text.replace(u'.', LocaleDecimalSeparator());
}

// WCAG contrast ratio of two colours.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class TestGraph : public QObject, private GraphStage {
    Q_OBJECT

private:
    bool checkMarkOf(int channel)
    {
        SetPopupComponent(form().PopupMenu1, indicator(channel));
        form().PopupMenu1Popup(form().PopupMenu1);
        return form().NGraph->isChecked();
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { holdClock(); }
    void cleanup()
    {
        tearDown();
        for (int i = 1; i <= 4; ++i)
            K[i] = 1;
    }

    void windowAsLaidOut();
    void chartSettings();
    void scaleLabels_data();
    void scaleLabels();

    void addingAndRemovingLines();
    void everyChannelGetsAColourOfItsOwn();
    void closingOnlyHides();
    void denseLinesLookAsEveryPointDrawn();

    void feedTakesTheRawCode_data();
    void feedTakesTheRawCode();
    void feedWithoutReceptionOnlyTrimsAndMoves();
    void oneRedrawPerExchange();
    void trimming_data();
    void trimming();
    void restartedTimeKeepsOlderPoints();
    void automaticScaleGrowsUntilTheModeIsAppliedAgain();
    void manualLimitsInEitherOrder();
    void editsStoreTheirNumbers();
    void keysInTheEditsApplyTheScale();
    void notANumberIsReportedAndNothingStored_data();
    void notANumberIsReportedAndNothingStored();
    void timeDoesNotJumpWhenTheTickCountWraps();

    void exchangesFeedTheGraph();
    void threeChannelsLiveFromTheSimulator();
};

// ---- the window ---------------------------------------------------------

void TestGraph::windowAsLaidOut()
{
    start();
    TFormGraph &g = graph();
    QVERIFY(g.isHidden());   // until a channel is plotted
    QCOMPARE(g.windowTitle(), QStringLiteral("Графики"));
    QCOMPARE(g.pos(), QPoint(227, 122));
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    // The design size is the outer one: the frame (none here) comes off it.
    QCOMPARE(g.frameGeometry().size(), QSize(554, 398));
    QCOMPARE(g.Panel1->geometry(), QRect(0, g.height() - 79, g.width(), 79));
    QCOMPARE(g.Chart1->geometry(), QRect(0, 0, g.width(), g.height() - 79));

    const struct {
        QWidget *w;
        QPoint at;
        int width;
        QString text;
    } controls[] = {
        {g.CheckBox1, {8, 4}, -1, QStringLiteral("Ручной масштаб")},
        {g.Label1, {124, 8}, -1, QStringLiteral("Макс:")},
        {g.EditMax, {160, 4}, 49, QStringLiteral("10")},
        {g.Label2, {128, 36}, -1, QStringLiteral("Мин:")},
        {g.EditMin, {160, 32}, 49, QStringLiteral("-10")},
        {g.EditInterval, {8, 54}, 33, QStringLiteral("60")},
        {g.LabelSec, {48, 60}, -1, QStringLiteral("с")},
    };
    for (const auto &c : controls) {
        QCOMPARE(c.w->parentWidget(), g.Panel1);
        QCOMPARE(c.w->pos(), c.at);
        if (c.width > 0)
            QCOMPARE(c.w->width(), c.width);
        QVERIFY2(g.Panel1->rect().contains(c.w->geometry()), qPrintable(c.w->objectName()));
        QString text;
        if (auto *l = qobject_cast<QLabel *>(c.w))
            text = l->text();
        else if (auto *e = qobject_cast<QLineEdit *>(c.w))
            text = e->text();
        else
            text = qobject_cast<QAbstractButton *>(c.w)->text();
        QCOMPARE(text, c.text);
        // No caption is clipped.
        if (auto *l = qobject_cast<QLabel *>(c.w))
            QVERIFY2(l->fontMetrics().horizontalAdvance(text) <= l->width(), qPrintable(text));
        if (auto *b = qobject_cast<QCheckBox *>(c.w))
            QVERIFY2(b->sizeHint().width() <= b->width(), qPrintable(text));
    }
    QVERIFY(!g.CheckBox1->isChecked());
    // Edits do not overlap their labels.
    QVERIFY(g.Label1->geometry().right() < g.EditMax->x());
    QVERIFY(g.Label2->geometry().right() < g.EditMin->x());
    QVERIFY(g.EditInterval->geometry().right() < g.LabelSec->x());
    QCOMPARE(g.font().pixelSize(), 11);

    // Tab order in the panel; the chart takes no focus.
    QVERIFY(showActive(&g));
    g.CheckBox1->setFocus(Qt::TabFocusReason);
    QStringList seen{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, (QStringList{"CheckBox1", "EditInterval", "EditMax", "EditMin", "CheckBox1"}));
    QCOMPARE(g.Chart1->focusPolicy(), Qt::NoFocus);
}

void TestGraph::chartSettings()
{
    start();
    TFormGraph &g = graph();
    QCustomPlot *chart = g.Chart1;
    QVERIFY(!chart->legend->visible());
    QVERIFY(chart->xAxis->visible());
    QVERIFY(chart->yAxis->visible());
    QVERIFY(!chart->xAxis2->visible());
    QVERIFY(!chart->yAxis2->visible());
    QCOMPARE(chart->plotLayout()->elementCount(), 1);   // no title above the axes
    QVERIFY(g.LeftAutomatic());   // the left axis fits itself until the mode is applied

    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    // Margins of 1 % of the chart's size, also after a resize.
    for (const QSize size : {QSize(554, 398), QSize(800, 600)}) {
        g.resize(size);
        QCoreApplication::processEvents();
        const QSize c = chart->size();
        QCOMPARE(chart->plotLayout()->margins(),
                 QMargins(qRound(c.width() / 100.0), qRound(c.height() / 100.0), qRound(c.width() / 100.0),
                          qRound(c.height() / 100.0)));
    }

    // Background and back wall in the button face; the picture has the line.
    g.EditInterval->setText("5");
    g.EditIntervalExit(g.EditInterval);
    toggle(1);
    for (int t = 0; t < 5; ++t) {
        const TRcvPak r = replyWith({{1, std::int16_t(1000 * t)}});
        feedAt(1000 * t, &r);
    }
    const QImage img = chart->grab().toImage();
    QCOMPARE(img.pixelColor(1, 1), vcl::clBtnFace());
    const QRect wall = chart->axisRect()->rect();
    QCOMPARE(img.pixelColor(wall.left() + 3, wall.top() + 3), vcl::clBtnFace());
    int linePixels = 0;
    const QColor line = TFormGraph::SeriesColor(form().Series[1]);
    for (int y = wall.top(); y <= wall.bottom(); ++y)
        for (int x = wall.left(); x <= wall.right(); ++x)
            linePixels += img.pixelColor(x, y) == line;
    QVERIFY2(linePixels > wall.width() / 2, qPrintable(QString::number(linePixels)));

    // The left axis labels its ticks "#.#E+0".
    const QVector<double> ticks = chart->yAxis->tickVector();
    const QVector<QString> labels = chart->yAxis->tickVectorLabels();
    QVERIFY(ticks.size() >= 2);
    for (int i = 0; i < ticks.size(); ++i) {
        QCOMPARE(labels.at(i), ScaleLabelText(ticks.at(i), LocaleDecimalSeparator()));
        QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d(\\%1\\d)?E[+-]\\d+$").arg(LocaleDecimalSeparator()))
                     .match(labels.at(i))
                     .hasMatch(),
                 qPrintable(labels.at(i)));
    }
}

void TestGraph::scaleLabels_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0E+0";
    QTest::newRow("one") << 1.0 << "1E+0";
    QTest::newRow("ten") << 10.0 << "1E+1";
    QTest::newRow("-10") << -10.0 << "-1E+1";
    QTest::newRow("half") << 0.5 << "5E-1";
    QTest::newRow("2.5") << 2.5 << "2.5E+0";
    QTest::newRow("1234") << 1234.0 << "1.2E+3";
    QTest::newRow("-1234") << -1234.0 << "-1.2E+3";
    // Ties go away from zero: ties to even would give 1.2 and 1.2.
    QTest::newRow("tie 1.25") << 1.25 << "1.3E+0";
    QTest::newRow("tie -1.25") << -1.25 << "-1.3E+0";
    QTest::newRow("tie 0.125") << 0.125 << "1.3E-1";
    QTest::newRow("tie 1.35 (binary above)") << 1.35 << "1.4E+0";
    QTest::newRow("below a tie") << 1.2499999 << "1.2E+0";
    QTest::newRow("9.95 is 9.9499... in binary") << 9.95 << "9.9E+0";
    QTest::newRow("carry to the next power") << 9.96 << "1E+1";
    QTest::newRow("small") << 0.00012 << "1.2E-4";
    QTest::newRow("large") << 2.5e20 << "2.5E+20";
    QTest::newRow("tick 0.3 of 3 * 0.1") << 3 * 0.1 << "3E-1";
}

void TestGraph::scaleLabels()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(ScaleLabelText(value, u'.'), text);
    QCOMPARE(ScaleLabelText(value, u','), withComma(text));
}

// ---- lines ------------------------------------------------------------

void TestGraph::addingAndRemovingLines()
{
    start();
    QVERIFY(!checkMarkOf(5));
    QVERIFY(graph().isHidden());

    toggle(5);
    QVERIFY(form().Series[5]);
    QVERIFY(graph().isVisible());   // the window comes up with the first line
    QCOMPARE(graph().Chart1->graphCount(), 1);
    QCOMPARE(form().Series[5]->keyAxis(), graph().Chart1->xAxis);
    QCOMPARE(form().Series[5]->valueAxis(), graph().Chart1->yAxis);
    const QColor first = TFormGraph::SeriesColor(form().Series[5]);
    QCOMPARE(first, TFormGraph::Palette().at(0));
    QCOMPARE(indicator(5)->Color(), first);
    QVERIFY(checkMarkOf(5));
    QVERIFY(!checkMarkOf(6));

    toggle(7);
    toggle(11);
    const QColor second = TFormGraph::SeriesColor(form().Series[7]);
    const QColor third = TFormGraph::SeriesColor(form().Series[11]);
    QCOMPARE(second, TFormGraph::Palette().at(1));
    QCOMPARE(third, TFormGraph::Palette().at(2));
    QCOMPARE(indicator(7)->Color(), second);

    // Removing one gives its indicator the colour back; the others keep theirs.
    graph().hide();
    toggle(7);
    QVERIFY(!form().Series[7]);
    QCOMPARE(indicator(7)->Color(), vcl::clActiveCaption);
    QCOMPARE(graph().Chart1->graphCount(), 2);
    QVERIFY(graph().isHidden());   // removing does not show the window
    QVERIFY(!checkMarkOf(7));
    QCOMPARE(TFormGraph::SeriesColor(form().Series[5]), first);
    QCOMPARE(TFormGraph::SeriesColor(form().Series[11]), third);
    QCOMPARE(indicator(11)->Color(), third);

    // The next line takes the first free colour: the one just freed.
    toggle(16);
    QCOMPARE(TFormGraph::SeriesColor(form().Series[16]), second);
    QCOMPARE(indicator(16)->Color(), second);
    toggle(2);
    QCOMPARE(TFormGraph::SeriesColor(form().Series[2]), TFormGraph::Palette().at(3));

    // The plotted data, per channel in channel order, for an export.
    const TRcvPak r = replyWith({{2, 100}, {5, 200}, {11, 300}, {16, 400}});
    feedAt(500, &r);
    const std::vector<TFormGraph::Line> lines = graph().Lines();
    QCOMPARE(int(lines.size()), 4);
    const int channels[] = {2, 5, 11, 16};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(lines[i].channel, channels[i]);
        QCOMPARE(lines[i].color, TFormGraph::SeriesColor(form().Series[channels[i]]));
        QCOMPARE(lines[i].time, std::vector<double>{0.5});
        QCOMPARE(lines[i].value.size(), std::size_t(1));
    }
    QCOMPARE(TFormGraph::SeriesChannel(form().Series[11]), 11);

    // A right click on an indicator opens the menu with the check mark.
    form().show();
    QVERIFY(showActive(&form()));
    TStaticText *t = indicator(11);
    QTest::mouseClick(form().windowHandle(), Qt::RightButton, {}, t->mapTo(&form(), QPoint(40, 10)));
    QTRY_VERIFY(form().PopupMenu1->isVisible());
    QVERIFY(form().NGraph->isChecked());
    form().PopupMenu1->close();
    QTRY_VERIFY(!form().PopupMenu1->isVisible());
}

void TestGraph::everyChannelGetsAColourOfItsOwn()
{
    start();
    for (int ch = 1; ch <= 16; ++ch)
        toggle(ch);
    std::set<QRgb> colours;
    for (int ch = 1; ch <= 16; ++ch) {
        const QColor c = TFormGraph::SeriesColor(form().Series[ch]);
        colours.insert(c.rgb());
        QCOMPARE(indicator(ch)->Color(), c);
        QVERIFY(c != vcl::clBtnFace());
        QVERIFY(c != vcl::clActiveCaption);
        // The indicator's light text stays readable on it.
        QVERIFY2(contrast(c, vcl::clInfoBk) >= 4.5, qPrintable(c.name()));
    }
    QCOMPARE(int(colours.size()), 16);
    for (int ch = 16; ch >= 1; --ch)
        toggle(ch);
    QCOMPARE(graph().Chart1->graphCount(), 0);
    for (int ch = 1; ch <= 16; ++ch)
        QCOMPARE(indicator(ch)->Color(), vcl::clActiveCaption);
}

void TestGraph::closingOnlyHides()
{
    start();
    toggle(3);
    toggle(4);
    QVERIFY(graph().isVisible());
    graph().close();
    QVERIFY(graph().isHidden());
    QVERIFY(checkMarkOf(3));
    const TRcvPak r = replyWith({{3, 1000}, {4, 2000}});
    feedAt(500, &r);
    feedAt(1500, &r);
    QCOMPARE(timesOf(form().Series[3]), (QList<double>{0.5, 1.5}));
    // One removed while hidden: the other keeps its points and colour.
    const QColor colour4 = TFormGraph::SeriesColor(form().Series[4]);
    toggle(3);
    QCOMPARE(pointsOf(form().Series[4]).size(), 2);
    QCOMPARE(TFormGraph::SeriesColor(form().Series[4]), colour4);
    QVERIFY(graph().isHidden());
    // Showing it again draws what was fed meanwhile.
    QSignalSpy replots(graph().Chart1, &QCustomPlot::afterReplot);
    toggle(9);
    QVERIFY(graph().isVisible());
    QVERIFY(replots.count() >= 1);
}

// Each pixel column of a line cut to its lowest and highest point shows
// what the line through every point shows there.
void TestGraph::denseLinesLookAsEveryPointDrawn()
{
    start();
    TFormGraph &g = graph();
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    toggle(5);
    QCPGraph *fast = form().Series[5];
    // A minute of noisy points every 30 ms, some four to a pixel column.
    QVector<double> keys, values;
    for (int i = 0; i < 2000; ++i) {
        keys << -60 + i * 0.03;
        values << std::sin(i * 0.01) * 5 + ((i * 7919) % 13 - 6) * 0.3;
    }
    fast->setData(keys, values, true);
    g.SetBottomLimits(-60, 0);
    g.Redraw();

    // The same points as the chart's own line, without its sampling.
    QCPGraph *plain = g.Chart1->addGraph(g.Chart1->xAxis, g.Chart1->yAxis);
    plain->setData(keys, values, true);
    plain->setPen(fast->pen());
    plain->setAntialiased(false);
    plain->setAdaptiveSampling(false);
    plain->setVisible(false);

    const auto columns = [&] {
        g.Chart1->replot();
        const QImage img = g.Chart1->grab().toImage();
        const QRect wall = g.Chart1->axisRect()->rect();
        QList<QPair<int, int>> spans;   // lowest and highest line pixel of each column
        for (int x = wall.left(); x <= wall.right(); ++x) {
            int top = -1, bottom = -1;
            for (int y = wall.top(); y <= wall.bottom(); ++y) {
                if (img.pixelColor(x, y) == fast->pen().color()) {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
            }
            spans << qMakePair(top, bottom);
        }
        return spans;
    };
    const QList<QPair<int, int>> cut = columns();
    fast->setVisible(false);
    plain->setVisible(true);
    const QList<QPair<int, int>> every = columns();
    QCOMPARE(cut.size(), every.size());
    int drawn = 0;
    for (int i = 0; i < cut.size(); ++i) {
        QVERIFY2((cut[i].first < 0) == (every[i].first < 0), qPrintable(QString::number(i)));
        if (cut[i].first < 0)
            continue;
        ++drawn;
        QVERIFY2(std::abs(cut[i].first - every[i].first) <= 1 && std::abs(cut[i].second - every[i].second) <= 1,
                 qPrintable(QStringLiteral("column %1: %2..%3 against %4..%5")
                                .arg(i)
                                .arg(cut[i].first)
                                .arg(cut[i].second)
                                .arg(every[i].first)
                                .arg(every[i].second)));
    }
    QVERIFY(drawn > cut.size() * 9 / 10);
}

// ---- feeding ----------------------------------------------------------

void TestGraph::feedTakesTheRawCode_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("y");
    // code * 0.0003125 * L[channel]
    QTest::newRow("1") << 1 << 1000 << 6.575;
    QTest::newRow("2") << 2 << -1000 << -6.575;
    QTest::newRow("3") << 3 << -3200 << -5.167;
    QTest::newRow("5") << 5 << 32767 << 20.479375;
    QTest::newRow("10") << 10 << 3200 << 2.0;
    QTest::newRow("11") << 11 << -32768 << -10.24;
    QTest::newRow("13") << 13 << 1600 << 0.001;
    QTest::newRow("16") << 16 << 32767 << 0.00102396875;
}

void TestGraph::feedTakesTheRawCode()
{
    QFETCH(int, channel);
    QFETCH(int, code);
    QFETCH(double, y);
    start();
    // Neither the calibration codes nor the range multipliers touch the graph.
    form().ArrM0[channel - 1] = 100;
    form().ArrK[channel - 1] = -16384;
    for (int i = 1; i <= 4; ++i)
        K[i] = 0.01L;
    toggle(channel);
    const TRcvPak r = replyWith({{channel, std::int16_t(code)}});
    feedAt(1500, &r);
    const QList<QPointF> p = pointsOf(form().Series[channel]);
    QCOMPARE(p.size(), 1);
    QCOMPARE(p.first().x(), 1.5);
    QCOMPARE(p.first().y(), y);
    QCOMPARE(graph().BottomMinimum(), 1.5 - 60);
    QCOMPARE(graph().BottomMaximum(), 1.5);
}

void TestGraph::feedWithoutReceptionOnlyTrimsAndMoves()
{
    start();
    toggle(1);
    toggle(2);
    const TRcvPak r = replyWith({{1, 1000}, {2, 2000}});
    feedAt(1000, &r);
    feedAt(30000, &r);
    feedAt(60000, nullptr);   // reception off: no point
    QCOMPARE(timesOf(form().Series[1]), (QList<double>{1, 30}));
    QCOMPARE(graph().BottomMinimum(), 0.0);
    QCOMPARE(graph().BottomMaximum(), 60.0);
    feedAt(61500, nullptr);   // the first point leaves all the same
    QCOMPARE(timesOf(form().Series[1]), QList<double>{30});
    QCOMPARE(timesOf(form().Series[2]), QList<double>{30});
    QCOMPARE(graph().BottomMinimum(), 1.5);
    QCOMPARE(graph().BottomMaximum(), 61.5);

    // With no line at all the axis still moves.
    toggle(1);
    toggle(2);
    feedAt(90000, nullptr);
    QCOMPARE(graph().BottomMinimum(), 30.0);
    QCOMPARE(graph().BottomMaximum(), 90.0);
}

void TestGraph::oneRedrawPerExchange()
{
    start();
    graph().show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    for (int ch = 1; ch <= 16; ++ch)
        toggle(ch);
    QSignalSpy replots(graph().Chart1, &QCustomPlot::afterReplot);
    TRcvPak r;
    for (int ch = 1; ch <= 16; ++ch)
        r.Data[ch] = std::int16_t(100 * ch);
    feedAt(100, &r);
    QCOMPARE(replots.count(), 1);
    feedAt(200, nullptr);
    QCOMPARE(replots.count(), 2);
    // The chart shows the axis that was set.
    QCOMPARE(graph().Chart1->xAxis->range().lower, 0.2 - 60);
    QCOMPARE(graph().Chart1->xAxis->range().upper, 0.2);
}

void TestGraph::trimming_data()
{
    QTest::addColumn<QString>("interval");    // typed into EditInterval
    QTest::addColumn<QList<int>>("pointsMs"); // a point at each, fed with a reply
    QTest::addColumn<int>("nowMs");           // then fed without a reply
    QTest::addColumn<QList<double>>("left");  // times of the points that stay
    QTest::addColumn<double>("axisMin");
    QTest::addColumn<double>("axisMax");

    QTest::newRow("a point exactly at now - Interval stays")
        << "2" << QList<int>{1000, 2000} << 3000 << QList<double>{1, 2} << 1.0 << 3.0;
    QTest::newRow("1 ms later it leaves")
        << "2" << QList<int>{1000, 2000} << 3001 << QList<double>{2} << 1.001 << 3.001;
    QTest::newRow("fractional interval, just under")
        << dec("0.25") << QList<int>{1000, 1250} << 1250 << QList<double>{1, 1.25} << 1.0 << 1.25;
    QTest::newRow("fractional interval, just over")
        << dec("0.25") << QList<int>{1000, 1250} << 1251 << QList<double>{1.25} << 1.001 << 1.251;
    QTest::newRow("zero: only the newest can stay")
        << "0" << QList<int>{1000, 2000, 3000} << 3000 << QList<double>{3} << 3.0 << 3.0;
    QTest::newRow("negative: none stays, limits in increasing order")
        << "-1" << QList<int>{1000, 2000, 3000} << 3000 << QList<double>{} << 3.0 << 4.0;
    QTest::newRow("a point on the boundary stays with the later ones")
        << "60" << QList<int>{1000, 2000, 3000} << 62000 << QList<double>{2, 3} << 2.0 << 62.0;
}

void TestGraph::trimming()
{
    QFETCH(QString, interval);
    QFETCH(QList<int>, pointsMs);
    QFETCH(int, nowMs);
    QFETCH(QList<double>, left);
    QFETCH(double, axisMin);
    QFETCH(double, axisMax);
    start();
    toggle(6);
    graph().EditInterval->setText(interval);
    graph().EditIntervalExit(graph().EditInterval);
    const TRcvPak r = replyWith({{6, 500}});
    for (int ms : pointsMs)
        feedAt(std::uint64_t(ms), &r);
    feedAt(std::uint64_t(nowMs), nullptr);
    const QList<double> times = timesOf(form().Series[6]);
    QCOMPARE(times.size(), left.size());
    for (int i = 0; i < times.size(); ++i)
        QCOMPARE(times.at(i), left.at(i));
    QCOMPARE(graph().BottomMinimum(), axisMin);
    QCOMPARE(graph().BottomMaximum(), axisMax);
    // The chart draws an increasing range around them, also without a span.
    const QCPRange shown = graph().Chart1->xAxis->range();
    QVERIFY(shown.lower < shown.upper);
    QVERIFY(shown.lower <= axisMin && axisMax <= shown.upper);
}

void TestGraph::restartedTimeKeepsOlderPoints()
{
    start();
    toggle(8);
    const TRcvPak r = replyWith({{8, 1000}});
    feedAt(100000, &r);
    feedAt(110000, &r);
    // Continuous exchange on: the time starts again from 0.
    m_seams->clockMs = StartMs + 120000;
    form().ActionOnOffChange->trigger();
    form().ActionOnOffChange->trigger();
    QCOMPARE(double(form().BegT), (StartMs + 120000) / 1000.0);
    m_seams->clockMs = StartMs + 120500;
    form().FeedGraph(&r);
    QCOMPARE(timesOf(form().Series[8]), (QList<double>{0.5, 100, 110}));
    QCOMPARE(graph().BottomMaximum(), 0.5);
    // They leave only once now - Interval passes them.
    m_seams->clockMs = StartMs + 120000 + 160000;
    form().FeedGraph(nullptr);
    QCOMPARE(timesOf(form().Series[8]), (QList<double>{100, 110}));
    m_seams->clockMs = StartMs + 120000 + 160001;
    form().FeedGraph(nullptr);
    QCOMPARE(timesOf(form().Series[8]), (QList<double>{110}));
}

void TestGraph::automaticScaleGrowsUntilTheModeIsAppliedAgain()
{
    start();
    toggle(11);   // L = 1: y = code * 0.0003125
    const auto feedCode = [&](std::uint64_t ms, std::int16_t code) {
        const TRcvPak r = replyWith({{11, code}});
        feedAt(ms, &r);
    };
    graph().EditInterval->setText("10");
    graph().EditIntervalExit(graph().EditInterval);

    // Before the mode is first applied the axis follows the points, shrinking too.
    feedCode(1000, 3200);   // 1.0
    QCOMPARE(graph().LeftMinimum(), 1.0);
    QCOMPARE(graph().LeftMaximum(), 1.0);
    feedCode(2000, -6400);   // -2.0
    QCOMPARE(graph().LeftMinimum(), -2.0);
    QCOMPARE(graph().LeftMaximum(), 1.0);
    feedCode(11500, 1600);   // 0.5; the 1.0 leaves
    QCOMPARE(graph().LeftMinimum(), -2.0);
    QCOMPARE(graph().LeftMaximum(), 0.5);
    feedCode(12500, 1600);   // the -2.0 leaves
    QCOMPARE(graph().LeftMinimum(), 0.5);
    QCOMPARE(graph().LeftMaximum(), 0.5);
    QVERIFY(graph().LeftAutomatic());

    // Applying the automatic mode fits once and then holds.
    feedCode(13000, 9600);   // 3.0
    graph().CheckBox1Click(graph().CheckBox1);
    QVERIFY(!graph().LeftAutomatic());
    QCOMPARE(graph().LeftMinimum(), 0.5);
    QCOMPARE(graph().LeftMaximum(), 3.0);
    feedCode(14000, 12800);   // 4.0: grows
    QCOMPARE(graph().LeftMaximum(), 4.0);
    feedCode(15000, -3200);   // -1.0: grows down
    QCOMPARE(graph().LeftMinimum(), -1.0);
    feedCode(26000, 3200);    // everything above 1.0 has left: no shrinking
    QCOMPARE(timesOf(form().Series[11]), (QList<double>{26}));
    QCOMPARE(graph().LeftMinimum(), -1.0);
    QCOMPARE(graph().LeftMaximum(), 4.0);
    QCOMPARE(graph().Chart1->yAxis->range().lower, -1.0);
    QCOMPARE(graph().Chart1->yAxis->range().upper, 4.0);
    // Applied again, it fits to what is there now.
    graph().CheckBox1Click(graph().CheckBox1);
    QCOMPARE(graph().LeftMinimum(), 1.0);
    QCOMPARE(graph().LeftMaximum(), 1.0);
    const QCPRange shown = graph().Chart1->yAxis->range();
    QVERIFY(shown.lower < 1.0 && 1.0 < shown.upper);
    feedCode(27000, 6400);   // 2.0
    QCOMPARE(graph().LeftMinimum(), 1.0);
    QCOMPARE(graph().LeftMaximum(), 2.0);

    // With no point at all the fit is 0 to 0, and growth starts from there.
    toggle(11);
    graph().CheckBox1Click(graph().CheckBox1);
    QCOMPARE(graph().LeftMinimum(), 0.0);
    QCOMPARE(graph().LeftMaximum(), 0.0);
    toggle(11);
    feedCode(28000, 3200);
    QCOMPARE(graph().LeftMinimum(), 0.0);
    QCOMPARE(graph().LeftMaximum(), 1.0);
}

void TestGraph::manualLimitsInEitherOrder()
{
    start();
    toggle(11);
    // The stored values count, not the edits' texts.
    form().Min = 5;
    form().Max = -5;
    graph().EditMax->setText("100");
    graph().CheckBox1->setChecked(true);
    graph().CheckBox1Click(graph().CheckBox1);
    QVERIFY(!graph().LeftAutomatic());
    QCOMPARE(graph().LeftMinimum(), -5.0);
    QCOMPARE(graph().LeftMaximum(), 5.0);
    QCOMPARE(graph().Chart1->yAxis->range().lower, -5.0);
    QCOMPARE(graph().Chart1->yAxis->range().upper, 5.0);
    // A point outside does not move a manual scale.
    const TRcvPak r = replyWith({{11, 32000}});   // 10.0
    feedAt(1000, &r);
    QCOMPARE(graph().LeftMaximum(), 5.0);

    // Equal limits: the chart draws a span around them.
    form().Min = 2;
    form().Max = 2;
    graph().CheckBox1Click(graph().CheckBox1);
    QCOMPARE(graph().LeftMinimum(), 2.0);
    QCOMPARE(graph().LeftMaximum(), 2.0);
    const QCPRange shown = graph().Chart1->yAxis->range();
    QVERIFY(shown.lower < 2.0 && 2.0 < shown.upper);
}

void TestGraph::editsStoreTheirNumbers()
{
    start();
    const QChar sep = LocaleDecimalSeparator();
    graph().EditInterval->setText(QStringLiteral("2") + sep + QStringLiteral("5"));
    graph().EditIntervalExit(graph().EditInterval);
    QCOMPARE(double(form().Interval), 2.5);
    // No range check: zero, negative, Min above Max are stored as they are.
    graph().EditInterval->setText("0");
    graph().EditIntervalExit(graph().EditInterval);
    QCOMPARE(double(form().Interval), 0.0);
    graph().EditMin->setText("20");
    graph().EditMinExit(graph().EditMin);
    graph().EditMax->setText(QStringLiteral("-1E3"));
    graph().EditMaxExit(graph().EditMax);
    QCOMPARE(double(form().Min), 20.0);
    QCOMPARE(double(form().Max), -1000.0);
    // Leaving only stores: the scale waits for its mode to be applied.
    QVERIFY(graph().LeftAutomatic());
    QVERIFY(m_seams->boxes.isEmpty());

    // Leaving by Tab runs the exit handler.
    QVERIFY(showActive(&graph()));
    graph().EditMin->setFocus(Qt::TabFocusReason);
    graph().EditMin->setText("-7");
    QTest::keyClick(graph().EditMin, Qt::Key_Tab);
    QCOMPARE(double(form().Min), -7.0);
}

void TestGraph::keysInTheEditsApplyTheScale()
{
    start();
    QVERIFY(showActive(&graph()));
    graph().CheckBox1->click();   // manual: -10 to 10
    QVERIFY(graph().CheckBox1->isChecked());
    QCOMPARE(graph().LeftMinimum(), -10.0);
    QCOMPARE(graph().LeftMaximum(), 10.0);

    // A character re-applies the limits stored so far, then reaches the edit.
    form().Min = -3;   // stored, not yet applied
    graph().EditMax->setFocus(Qt::TabFocusReason);
    graph().EditMax->clear();
    QTest::keyClicks(graph().EditMax, "7");
    QCOMPARE(graph().EditMax->text(), QStringLiteral("7"));
    QCOMPARE(graph().LeftMinimum(), -3.0);
    QCOMPARE(graph().LeftMaximum(), 10.0);
    QCOMPARE(double(form().Max), 10.0);
    // Enter stores, applies and is swallowed.
    QSignalSpy returns(graph().EditMax, &QLineEdit::returnPressed);
    QTest::keyClick(graph().EditMax, Qt::Key_Return);
    QCOMPARE(double(form().Max), 7.0);
    QCOMPARE(graph().LeftMaximum(), 7.0);
    QCOMPARE(returns.count(), 0);
    // Backspace is a character too.
    form().Min = -1;
    QTest::keyClick(graph().EditMax, Qt::Key_Backspace);
    QCOMPARE(graph().EditMax->text(), QString());
    QCOMPARE(graph().LeftMinimum(), -1.0);
    QTest::keyClicks(graph().EditMax, "8");
    // An arrow key types nothing and applies nothing.
    form().Min = -2;
    QTest::keyClick(graph().EditMax, Qt::Key_Left);
    QCOMPARE(graph().LeftMinimum(), -1.0);

    // In the interval edit: Enter stores the interval and applies the mode.
    graph().EditInterval->setFocus(Qt::TabFocusReason);
    graph().EditInterval->setText("30");
    QTest::keyClick(graph().EditInterval, Qt::Key_Enter);
    QCOMPARE(double(form().Interval), 30.0);
    QCOMPARE(graph().LeftMinimum(), -2.0);
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestGraph::notANumberIsReportedAndNothingStored_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::newRow("letters in Max") << "EditMax" << "abc";
    QTest::newRow("empty Min") << "EditMin" << "";
    QTest::newRow("the other separator") << "EditInterval" << (LocaleDecimalSeparator() == u'.' ? "2,5" : "2.5");
    QTest::newRow("two signs") << "EditMin" << "--1";
    QTest::newRow("an exponent without digits") << "EditMax" << "1E";
    QTest::newRow("infinity") << "EditInterval" << "inf";
}

void TestGraph::notANumberIsReportedAndNothingStored()
{
    QFETCH(QString, edit);
    QFETCH(QString, text);
    start();
    QVERIFY(showActive(&graph()));
    graph().CheckBox1->click();   // manual, -10 to 10
    auto *e = graph().findChild<QLineEdit *>(edit);
    QVERIFY(e);
    const auto stored = [&] {
        return QList<double>{double(form().Interval), double(form().Max), double(form().Min)};
    };
    const QList<double> before = stored();
    const QString message = QStringLiteral("'%1' is not a valid floating point value").arg(text);

    // Leaving the edit.
    e->setFocus(Qt::TabFocusReason);
    e->setText(text);
    QTest::keyClick(e, Qt::Key_Tab);
    QCOMPARE(m_seams->texts(), QStringList{message});
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
    QCOMPARE(stored(), before);
    QCOMPARE(e->text(), text);

    // Enter: the box, the key reaches the edit, the mode is not applied.
    m_seams->clear();
    form().Min = -4;
    e->setFocus(Qt::TabFocusReason);
    e->setText(text);
    QSignalSpy returns(e, &QLineEdit::returnPressed);
    QTest::keyClick(e, Qt::Key_Return);
    QCOMPARE(m_seams->texts(), QStringList{message});
    QCOMPARE(returns.count(), 1);
    QCOMPARE(graph().LeftMinimum(), -10.0);
    QCOMPARE(e->text(), text);
}

void TestGraph::timeDoesNotJumpWhenTheTickCountWraps()
{
    // The form is made 0.5 s before the 32-bit millisecond count wraps.
    const std::uint64_t wrap = std::uint64_t(1) << 32;
    m_seams->clockMs = wrap - 500;
    m_seams->fixedTicks = true;
    m_seams->ticks = std::uint32_t(m_seams->clockMs);
    start();
    QCOMPARE(double(form().BegT), double((wrap - 500) / 1000.0L));
    toggle(12);
    const TRcvPak r = replyWith({{12, 3200}});
    const auto at = [&](std::uint64_t ms) {
        m_seams->clockMs = ms;
        m_seams->ticks = std::uint32_t(ms);   // this one wraps
        form().FeedGraph(&r);
    };
    at(wrap - 250);
    at(wrap + 750);
    QCOMPARE(m_seams->ticks, 750u);
    const QList<double> times = timesOf(form().Series[12]);
    QCOMPARE(times.size(), 2);
    QCOMPARE(times.at(0), 0.25);
    QCOMPARE(times.at(1), 1.25);
    QCOMPARE(graph().BottomMaximum(), 1.25);
    QCOMPARE(graph().BottomMinimum(), 1.25 - 60);

    // Continuous exchange switched on after the wrap starts from there.
    form().ActionOnOffChange->trigger();
    form().ActionOnOffChange->trigger();
    QCOMPARE(double(form().BegT), double((wrap + 750) / 1000.0L));
    at(wrap + 1750);
    QCOMPARE(timesOf(form().Series[12]), (QList<double>{0.25, 1.0, 1.25}));
}

// ---- end to end -------------------------------------------------------

void TestGraph::exchangesFeedTheGraph()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    start(peer.slavePath());
    QVERIFY(CommInit);
    form().PageControl1->setCurrentWidget(form().TabSheetSettings);   // nothing sent, the reply read
    toggle(1);
    toggle(16);

    std::array<std::int16_t, 17> data{};
    data[1] = 1000;
    data[16] = -32768;
    TRcvPak reply;
    reply.Data = data;
    peer.play({PtyPeer::Step::send(bytesOf(reply.bytes()))});
    QVERIFY(peer.waitSlaveQueued(33, std::chrono::milliseconds(2000)));
    m_seams->clockMs = StartMs + 2000;
    form().ActionSendExecute(form().ActionSend);
    QCOMPARE(form().PackCount, quint16(1));
    QCOMPARE(pointsOf(form().Series[1]), QList<QPointF>{QPointF(2, 6.575)});
    QCOMPARE(pointsOf(form().Series[16]), QList<QPointF>{QPointF(2, -0.001024)});

    // A short reply is a fault: the graph stays as it was.
    peer.play({PtyPeer::Step::send(bytesOf(reply.bytes()).left(20))});
    QVERIFY(peer.waitSlaveQueued(20, std::chrono::milliseconds(2000)));
    m_seams->clockMs = StartMs + 3000;
    form().ActionSendExecute(form().ActionSend);
    QCOMPARE(form().TimeOutCount(), 1);
    QCOMPARE(pointsOf(form().Series[1]).size(), 1);
    QCOMPARE(graph().BottomMaximum(), 2.0);

    // Reception off: the axis moves, no point comes.
    form().CheckBoxReceive->setChecked(false);
    m_seams->clockMs = StartMs + 4000;
    form().ActionSendExecute(form().ActionSend);
    QCOMPARE(form().PackCount, quint16(2));
    QCOMPARE(pointsOf(form().Series[1]).size(), 1);
    QCOMPARE(graph().BottomMaximum(), 4.0);
}

void TestGraph::threeChannelsLiveFromTheSimulator()
{
    m_seams->fixedClock = false;   // the real clock: the lines follow the exchanges
    m_sim = std::make_unique<SimProcess>();
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorText()));
    start(m_sim->path());
    QVERIFY(CommInit);
    const QString shots = qEnvironmentVariable("ZLT_SHOTS_DIR");
    form().show();
    form().PageControl1->setCurrentWidget(form().TabSheetU);
    for (int ch : {5, 7, 11})
        toggle(ch);
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    form().ButtonOnOffChange->click();
    // A picture wants the waves to show: a longer run then.
    const int exchanges = shots.isEmpty() ? 40 : 900;
    QTRY_VERIFY_WITH_TIMEOUT(form().PackCount >= exchanges, std::max(20000, exchanges * 100));
    form().ButtonOnOffChange->click();
    QVERIFY(m_seams->boxes.isEmpty());

    const double last = graph().BottomMaximum();
    for (int ch : {5, 7, 11}) {
        const QList<double> times = timesOf(form().Series[ch]);
        // One point per completed exchange (a fault adds none), in time
        // order, inside the window.
        QCOMPARE(times.size(), int(form().PackCount));
        QVERIFY(std::is_sorted(times.begin(), times.end()));
        QVERIFY(times.first() >= 0);
        QCOMPARE(times.last(), last);
        QVERIFY(times.last() - times.first() <= 60);
    }
    QVERIFY(graph().LeftMinimum() < graph().LeftMaximum());

    if (!shots.isEmpty()) {
        QVERIFY(QDir().mkpath(shots));
        QCoreApplication::processEvents();
        QVERIFY(graph().grab().save(QDir(shots).filePath(QStringLiteral("graph-live.png"))));
        QVERIFY(form().grab().save(QDir(shots).filePath(QStringLiteral("graph-live-main.png"))));
    }
}

QTEST_MAIN(TestGraph)
#include "tst_graph.moc"
