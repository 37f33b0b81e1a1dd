// The graph's export as data: the CSV table of its lines, the picture's
// file formats and the legend's texts. The window's side (its menu, the
// drawing and the file thread) is in GraphExportMenu.cpp.

#include "display/GraphExport.h"

#include <QBuffer>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

#include "qcustomplot.h"

#include "base/AppSetup.h"
#include "base/CsvText.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

namespace {

const QString PngFilter = QStringLiteral("Изображение PNG (*.png)");
const QString PdfFilter = QStringLiteral("Документ PDF (*.pdf)");

QString DateTimeText(const QDateTime &origin, double seconds, QChar sep)
{
    // Rounded to whole milliseconds before adding: 14:03:00.000 plus 12.3456 s adds 12346 ms and
    // is written "14:03:12", the separator, then "346".
    const QDateTime t = origin.addMSecs(std::llround(seconds * 1000.0));
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + sep + t.toString(QStringLiteral("zzz"));
}

} // namespace

long double GraphValue(int channel, std::int16_t code)
{
    // Channels outside 1..16 give 0.
    if (channel < 1 || channel > 16)
        return 0.0L;
    return static_cast<long double>(code) * CodeVolts * L[channel];
}

QString GraphUnit(int channel)
{
    if (channel >= 1 && channel <= 12)
        return QStringLiteral("В");
    if (channel >= 13 && channel <= 16)
        return QStringLiteral("А");
    return QString();
}

namespace {

// "код × 6,25E-7": what one code of the channel is on the graph.
QString GraphFactorText(int channel, QChar sep)
{
    // A code of 1 gives the per-code factor itself, written with the chosen decimal separator.
    return QStringLiteral("код × ") + csv::Number(GraphValue(channel, 1), sep);
}

// The units of a line's indicator column, in the order they first came.
QStringList ShownUnits(const GraphLine &line, const std::vector<ShownReading> &shown)
{
    QStringList units;
    const std::size_t n = std::min({line.time.size(), line.value.size(), shown.size()});
    for (std::size_t i = 0; i < n; ++i)
        if (!units.contains(shown[i].unit))
            units << shown[i].unit;
    // Falls back to the current unit, so every line has at least one indicator column even with no
    // points; GraphCsv counts its empty fields from this list.
    if (units.isEmpty())
        units << line.shownUnit;
    return units;
}

} // namespace

QString GraphLineTitle(int channel, QChar sep)
{
    return QStringLiteral("Канал %1 (%2), %3").arg(channel).arg(GraphFactorText(channel, sep), GraphUnit(channel));
}

std::vector<ShownReading> ShownReadings(const GraphLine &line)
{
    const std::size_t n = line.time.size();
    // The stored readings are returned as they are when they already cover every point, or when
    // the sources cannot fill the gap either; the result may then be shorter than time.
    if (line.shown.size() >= n || line.sources.size() < n)
        return line.shown;
    std::vector<ShownReading> made;
    made.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ShownSource &s = line.sources[i];
        // Stops at the first source whose state index is out of range, so the result covers only a
        // leading run of points.
        if (s.state >= line.states.size())
            break;   // not known from here on: those fields stay empty
        const ShownState &st = line.states[s.state];
        made.push_back(ChannelShown(line.channel, s.code, st.m0, st.k, st.ranges));
    }
    return made;
}

void KeepShownTimes(std::vector<GraphLine> &lines, double from, double to)
{
    for (GraphLine &line : lines) {
        const std::size_t n = std::min(line.time.size(), line.value.size());
        // Judged on the sizes before compaction: readings or sources covering every point are
        // compacted alongside the points, and shorter ones are emptied since their positions would
        // no longer match.
        const bool withShown = line.shown.size() >= n;
        const bool withSources = line.sources.size() >= n;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (line.time[i] >= from && line.time[i] <= to) {
                line.time[kept] = line.time[i];
                line.value[kept] = line.value[i];
                if (withShown)
                    line.shown[kept] = line.shown[i];
                if (withSources)
                    line.sources[kept] = line.sources[i];
                ++kept;
            }
        }
        line.time.resize(kept);
        line.value.resize(kept);
        line.shown.resize(withShown ? kept : 0);
        // The states are left whole, because the kept sources still index into them.
        line.sources.resize(withSources ? kept : 0);
    }
}

QByteArray GraphCsv(const std::vector<GraphLine> &lines, const QDateTime &origin, QChar sep)
{
    QList<QStringList> rows;
    QStringList header{QStringLiteral("Время, с"), QStringLiteral("Дата и время")};
    std::vector<QStringList> units;
    units.reserve(lines.size());
    std::vector<std::vector<ShownReading>> shown;
    shown.reserve(lines.size());
    for (const GraphLine &line : lines) {
        header << QStringLiteral("Канал %1, график (%2), %3")
                      .arg(line.channel)
                      .arg(GraphFactorText(line.channel, sep), GraphUnit(line.channel));
        shown.push_back(ShownReadings(line));
        units.push_back(ShownUnits(line, shown.back()));
        for (const QString &unit : units.back())
            header << QStringLiteral("Канал %1, индикатор, %2").arg(line.channel).arg(unit);
    }
    rows << header;

    // Every line's next point not yet written; each row takes the earliest
    // time left and, from every line, the one point of that time it has.
    std::vector<std::size_t> next(lines.size(), 0);
    // A line has points left while next stays below the shorter of time and value.
    const auto pending = [&](std::size_t i) {
        return next[i] < std::min(lines[i].time.size(), lines[i].value.size());
    };
    for (;;) {
        bool any = false;
        double t = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Finds the smallest pending time over all lines; it becomes this row's time.
            if (pending(i) && (!any || lines[i].time[next[i]] < t)) {
                t = lines[i].time[next[i]];
                any = true;
            }
        }
        if (!any)
            break;
        QStringList row;
        row.reserve(qsizetype(header.size()));
        row << csv::Number(t, sep) << DateTimeText(origin, t, sep);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const GraphLine &line = lines[i];
            const std::vector<ShownReading> &lineShown = shown[i];
            const QStringList &lineUnits = units[i];
            // A line with no point at t gets one empty field for its graph value and one per
            // indicator unit, keeping the columns under the header.
            if (!pending(i) || line.time[next[i]] != t) {
                for (qsizetype u = 0; u <= lineUnits.size(); ++u)
                    row << QString();
                continue;
            }
            // Each row takes at most one point per line: a line with times [1, 1] and another with
            // [1] give a row with both, then a row with only the first.
            const std::size_t p = next[i]++;
            row << csv::Number(line.value[p], sep);
            for (const QString &unit : lineUnits) {
                // A reading goes only under the column of its own unit; points beyond the readings
                // leave all their indicator fields empty.
                const bool here = p < lineShown.size() && lineShown[p].unit == unit;
                row << (here ? ShownText(lineShown[p], sep) : QString());
            }
        }
        rows << row;
    }
    return csv::Table(rows);
}

QString PictureFilter(PictureFormat format)
{
    return format == PictureFormat::Pdf ? PdfFilter : PngFilter;
}

QString PictureFilters()
{
    return PngFilter + QStringLiteral(";;") + PdfFilter;
}

PictureTarget PictureTargetFor(const QString &chosenName, const QString &selectedFilter)
{
    const QString suffix = QFileInfo(chosenName).suffix().toLower();
    // The suffix is compared lowercased: "plot.PDF" is kept and written as PDF; "plot" with the
    // PDF filter becomes "plot.pdf", and "plot.jpg" with the PNG filter becomes "plot.jpg.png".
    if (suffix == QLatin1String("png"))
        return {chosenName, PictureFormat::Png};
    if (suffix == QLatin1String("pdf"))
        return {chosenName, PictureFormat::Pdf};
    if (selectedFilter == PdfFilter)
        return {chosenName + QStringLiteral(".pdf"), PictureFormat::Pdf};
    return {chosenName + QStringLiteral(".png"), PictureFormat::Png};
}

QImage PictureImage(const QPicture &picture, QSize size, double scale)
{
    // The pixel size is the picture's size times the scale, rounded: 800 × 600 at scale 1.5 gives
    // 1200 × 900.
    QImage image(QSize(qRound(size.width() * scale), qRound(size.height() * scale)), QImage::Format_RGB32);
    // Drawn at the picture's own resolution, so that its texts keep their
    // sizes against its lines; the scale comes from the painter.
    const auto dotsPerMeter = [](double dpi) { return qRound(dpi / 0.0254); };
    const int dpi = picture.logicalDpiY();
    image.setDotsPerMeterX(dotsPerMeter(dpi));
    image.setDotsPerMeterY(dotsPerMeter(dpi));
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.scale(scale, scale);
        painter.drawPicture(0, 0, picture);
    }
    // Raised by the scale once drawing is done, so at 96 dpi and scale 2 the image declares 7559
    // dots per metre and keeps the picture's physical size.
    image.setDotsPerMeterX(dotsPerMeter(dpi * scale));
    image.setDotsPerMeterY(dotsPerMeter(dpi * scale));
    return image;
}

QByteArray PngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An encoding failure gives an empty array, not partial bytes.
    if (!image.save(&buffer, "PNG"))
        return QByteArray();
    return bytes;
}

QByteArray PdfBytes(const QPicture &picture, QSize size)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // Writer and painter end with this block, which finishes the PDF in the buffer before the
        // bytes are returned.
        QPdfWriter writer(&buffer);
        // One unit of the page is one pixel of the picture, so that its
        // texts keep their sizes against its lines.
        const int dpi = picture.logicalDpiY();
        writer.setResolution(dpi);
        writer.setCreator(app::title());
        writer.setTitle(QStringLiteral("Графики"));
        // The page in points is the picture's pixels at its dpi: 800 × 600 at 96 dpi gives 600 ×
        // 450 pt, with no margins.
        const QPageSize page(QSizeF(size) * 72.0 / dpi, QPageSize::Point, QString(), QPageSize::ExactMatch);
        writer.setPageLayout(QPageLayout(page, QPageLayout::Portrait, QMarginsF()));
        QPainter painter(&writer);
        painter.drawPicture(0, 0, picture);
    }
    return bytes;
}
