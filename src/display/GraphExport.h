#pragma once
// What the graph window exports: its lines as a table for a spreadsheet and
// its chart as a picture file (PNG or PDF). Everything here works on copies
// (the lines, a finished picture), so that it may run away from the window
// thread while the exchange goes on.

#include <QByteArray>
#include <QChar>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QPicture>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

#include "display/ReplyConversion.h"

// What a channel's indicator showed for a point, kept small: the reply's
// raw code, and which of its line's states (the calibration codes and the
// ranges then in force) applied. The reading itself is made only when an
// export asks for it, away from the window thread.
struct ShownSource {
    std::int16_t code = 0;
    std::uint32_t state = 0;   // index into GraphLine::states
};
struct ShownState {
    std::int16_t m0 = 0, k = 0;
    ChannelRanges ranges;
    bool operator==(const ShownState &) const = default;
};

// The plotted points of one line.
struct GraphLine {
    int channel = 0;
    QColor color;
    std::vector<double> time;    // seconds since the graph's time origin, ascending
    std::vector<double> value;   // the channel's graph value at each time
    // What the channel's indicator showed for the reply of each point (the
    // same reply, the calibration codes and ranges then in force). Shorter
    // than time when not known for every point: those fields stay empty.
    std::vector<ShownReading> shown;
    // The indicator's unit now: names its column when no point is left.
    QString shownUnit;
    // The same readings as kept with the points: where shown is shorter than
    // time, an export makes them from these (one source a point).
    std::vector<ShownSource> sources;
    std::vector<ShownState> states;
};

// The indicator readings of a line: shown where it has one for every point,
// else made from its sources.
std::vector<ShownReading> ShownReadings(const GraphLine &line);

// A channel's graph value: its raw code times 0.0003125 times the graph's
// own factor L, without the offset and gain codes or a range multiplier.
long double GraphValue(int channel, std::int16_t code);
// The unit of a channel's graph value. The graph scales the raw code by the
// channel's nominal input (no range multiplier): volts at the inputs of
// channels 1..12, amperes through the shunts of channels 13..16.
QString GraphUnit(int channel);
// What a line plots, for its legend: "Канал 13 (код × 6,25E-7), А".
QString GraphLineTitle(int channel, QChar decimalSeparator);

// Keeps of every line the points whose time lies within [from, to], both
// ends included: what the chart shows between the limits of its time axis.
// Points plotted before the time origin was set again have later times than
// the graph's clock now; they are not shown and their date would be wrong.
void KeepShownTimes(std::vector<GraphLine> &lines, double from, double to);

// The lines as a table (see csv::Table): a header "Время, с", "Дата и время"
// and, for every line in the given order, its graph values ("Канал 13,
// график (код × 6,25E-7), А") followed by what its indicator showed
// ("Канал 13, индикатор, мА"), written as the indicator wrote it. A line
// whose indicator changed its unit meanwhile (a range chosen) has one
// indicator column per unit, in the order they came. Then one row per time
// at which a point was plotted, in time order, with the values of every
// line that has a point at that time and empty fields for the others. A
// line with two points at one time gives two rows of that time.
// The date and time of a row is origin (the local time of the time origin)
// plus the row's seconds, to the millisecond: "2024-05-01 14:03:12,345".
QByteArray GraphCsv(const std::vector<GraphLine> &lines, const QDateTime &origin, QChar decimalSeparator);

// The kinds of picture files and what the save dialog offers for them.
enum class PictureFormat { Png, Pdf };
// The file dialog's filter of one format: "Изображение PNG (*.png)".
QString PictureFilter(PictureFormat format);
QString PictureFilters();   // "Изображение PNG (*.png);;Документ PDF (*.pdf)"

struct PictureTarget {
    QString fileName;
    PictureFormat format = PictureFormat::Png;
};
// The file for a chosen name: ".png" or ".pdf" (any case) chooses by itself;
// any other name gets the suffix of the filter chosen in the dialog.
PictureTarget PictureTargetFor(const QString &chosenName, const QString &selectedFilter);

// A recorded picture of the given size (in its own pixels) drawn into an
// image at scale times its pixels. The image's resolution says the scale,
// so that printed or pasted it keeps the picture's physical size.
QImage PictureImage(const QPicture &picture, QSize size, double scale);
// The PNG file of an image.
QByteArray PngBytes(const QImage &image);
// The PDF file of a recorded picture of the given size: one page of the
// picture's physical size, drawn as lines and texts (no pixels).
QByteArray PdfBytes(const QPicture &picture, QSize size);
