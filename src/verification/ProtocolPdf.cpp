/*
 * Lays out a calibration protocol on A4 pages and returns it as PDF bytes or writes it to a file.
 * ProtocolPdfBytes turns ProtocolData into a list of Blocks: title and form, instruments, method,
 * one block per item, and the summary with signature lines. Each Block knows its height before
 * drawing and carries a closure that draws it at a given top. PlaceBlocks gives every block a page
 * and offset first, so the page count is known when each footer prints "Страница n из N". A shared
 * Sheet supplies fonts, locale and millimetre conversion; the closures hold a reference to it, so
 * all drawing must end while it lives.
 */
#include "verification/ProtocolPdf.h"

#include <QBuffer>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QPolygonF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "base/AppSetup.h"
#include "base/FileSaving.h"

namespace calib {

namespace {

// A4 portrait; the wider left margin is for the binder.
constexpr double MarginLeftMm = 20, MarginTopMm = 12, MarginRightMm = 10, MarginBottomMm = 10;
// DrawFooter draws inside this band, and Sheet::bodyHeight leaves it out, so no block reaches the
// footer.
constexpr double FooterMm = 8;       // the page number's band at the foot of every page
// When less than this is left beside the point table, MeasuredItem puts the plot below the table
// instead.
constexpr double PlotMinWidthMm = 58;
// Bounds on a plot drawn beside its table, which otherwise takes the height of the table column.
constexpr double PlotMinHeightMm = 62, PlotMaxHeightMm = 95;
constexpr double PlotBelowHeightMm = 42;   // under a table as wide as the page
// Vertical space added after most blocks; SkippedItem uses half of it.
constexpr double BlockGapMm = 6;

// Okabe-Ito orange and blue: told apart also by the colour-blind, and in grey.
const QColor FoundColour(0xD5, 0x5E, 0x00);
const QColor LeftColour(0x00, 0x72, 0xB2);
const QColor BandFill(0xD4, 0xEE, 0xD4);
const QColor BandEdge(0x4C, 0x9A, 0x50);
const QColor FailColour(0xB0, 0x00, 0x00);
const QColor UndeterminedColour(0x8A, 0x5A, 0x00);
const QColor HeaderFill(0xE6, 0xE6, 0xE6);
const QColor SectionFill(0xF4, 0xF4, 0xF4);
const QColor GridColour(0xDD, 0xDD, 0xDD);

// Pass, and any other value, prints in black; only the fail and undetermined colours stand out.
QColor VerdictColour(Verdict v)
{
    switch (v) {
    case Verdict::Fail: return FailColour;
    case Verdict::Undetermined: return UndeterminedColour;
    default: return Qt::black;
    }
}

// ---- numbers ----------------------------------------------------------------

// The user's decimal separator, no group separators (a column of numbers
// reads better without them, and they never break a cell).
QLocale NumberLocale()
{
    // A default-constructed QLocale follows the application's default locale, so the decimal
    // separator matches the user's settings.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

// Non-finite values print a dash. A value that would round to zero at the given decimals is set to
// exactly zero first: with 3 decimals, -0.0004 lies below 0.0005 and prints as 0,000 rather than
// -0,000.
QString ProtocolNumber(double v, int decimals, QLocale locale)
{
    if (!std::isfinite(v))
        return QStringLiteral("—");
    // No "-0,000" for what rounds to nothing.
    if (std::abs(v) < 0.5 * std::pow(10.0, -decimals))
        v = 0;
    // The locale arrives by value, so the option set here does not reach the caller's copy.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(v, 'f', decimals);
}

namespace {

// A nominal value as short as it is: "-9", "0,5".
QString Short(const QLocale &locale, double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("—");
    // Up to six significant digits with trailing zeros dropped, so 12.288 prints as 12,288 and 10
    // as 10.
    return locale.toString(v, 'g', 6);
}

} // namespace

// Picks decimals from the smallest positive finite uncertainty or tolerance among the as-found and
// as-left points, so the table shows about two significant digits of it; check points do not
// count.
int ProtocolDecimals(const ProtocolItem &item)
{
    double smallest = 0;
    for (const auto *list : {&item.asFound, &item.asLeft})
        for (const ProtocolPoint &p : *list)
            for (double q : {p.uncertainty, p.tolerance})
                if (std::isfinite(q) && q > 0 && (smallest == 0 || q < smallest))
                    smallest = q;
    // With no such value, the fallback is 1e-4 of the full scale, or 1e-3 when the full scale is
    // not positive.
    if (smallest == 0)
        smallest = item.fullScale > 0 ? item.fullScale * 1e-4 : 1e-3;
    // For a smallest value of 0.0023, log10 is about -2.64 and its floor is -3, so d is 4 and the
    // value prints as 0,0023. A smallest value of 150 would give -1, which the clamp lifts to 0.
    const int d = 1 - int(std::floor(std::log10(smallest)));
    return std::clamp(d, 0, 9);
}

namespace {

// A round step (1, 2 or 5 times a power of ten) near the given one.
double NiceStep(double rough)
{
    // The negated test also catches NaN, because every comparison with NaN fails.
    if (!(rough > 0) || !std::isfinite(rough))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double m = rough / power;
    // The mantissa picks 1, 2, 5 or 10. Rough 0.3 has power 0.1 and mantissa 3, giving 0.2; rough
    // 7.6 gives 10.
    return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * power;
}

int StepDecimals(double step)
{
    // The decimals a tick label needs. Step 0.2 has log10 about -0.70 and floor -1, so it gets one
    // decimal; step 5 gets none. The 1e-9 keeps an exact power of ten whose logarithm comes out a
    // hair below the integer from gaining a decimal.
    return std::max(0, -int(std::floor(std::log10(step) + 1e-9)));
}

// ---- the page and its fonts -------------------------------------------------

struct Sheet {
    // Held by reference: the writer must outlive the Sheet and every Block drawn with it.
    QPdfWriter &writer;
    QString family;
    // Each Sheet holds its own copy of the number locale, and the tables and plots format through
    // it.
    QLocale locale = NumberLocale();
    // Device units per millimetre, taken from the writer's resolution in dots per inch.
    double pxPerMm;
    double width;        // the body's width, device units
    double bodyHeight;   // above the footer band

    // Reads the writer's resolution and paintable size, so the page layout and resolution must
    // already be set when a Sheet is made.
    explicit Sheet(QPdfWriter &w)
        : writer(w), family(ProtocolFontFamily()), pxPerMm(w.resolution() / 25.4),
          width(w.width()), bodyHeight(w.height() - FooterMm * w.resolution() / 25.4)
    {
    }

    double mm(double v) const { return v * pxPerMm; }

    QFont font(double points, bool bold = false) const
    {
        QFont f(family);
        f.setPointSizeF(points);
        f.setBold(bold);
        f.setStyleStrategy(QFont::PreferOutline);
        // Binding the font to the writer makes sizes and metrics follow the PDF's resolution
        // rather than the screen's.
        return QFont(f, &writer);
    }

    // Metrics are taken for the writer, so measured heights agree with what the painter draws
    // there.
    QFontMetricsF metrics(const QFont &f) const { return QFontMetricsF(f, &writer); }

    // How a text wraps into a width: at word ends, and anywhere when one
    // word alone is wider (a protocol number, a device path): never cut.
    int wrapFlags(const QFont &f, double w, const QString &text) const
    {
        // A single word wider than the column, such as a long device path, switches the whole text
        // to wrapping anywhere.
        const QFontMetricsF m = metrics(f);
        for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            if (m.horizontalAdvance(word) > w)
                return Qt::TextWrapAnywhere;
        return Qt::TextWordWrap;
    }

    // Height of a text wrapped into the width.
    double wrappedHeight(const QFont &f, double w, const QString &text) const
    {
        // The nearly unbounded height lets the bounding rectangle grow as far as the wrapped text
        // needs.
        return metrics(f).boundingRect(QRectF(0, 0, w, 1e9), wrapFlags(f, w, text), text).height();
    }

    QPen pen(const QColor &c, double widthMm) const
    {
        QPen p(c, mm(widthMm));
        // Flat caps end a line exactly at its endpoints, so cell borders and ticks do not
        // overshoot by half the pen width.
        p.setCapStyle(Qt::FlatCap);
        p.setJoinStyle(Qt::MiterJoin);
        return p;
    }
};

// Text sizes, points.
constexpr double TitlePt = 16, HeadingPt = 10.5, BodyPt = 8.5, TablePt = 7.5, SmallPt = 6.5;

// A piece of the protocol that is never cut across pages: its height, and
// how it draws itself with its top at y.
struct Block {
    // Must equal what draw covers, because PlaceBlocks packs the pages from these heights alone.
    double height = 0;
    std::function<void(QPainter &, double y)> draw;
    bool keepWithNext = false;   // a heading never ends a page
};

// ---- the header form ----------------------------------------------------------

// A table of wrapped texts with fixed column widths; the first row may be
// a shaded heading row.
struct TextTable {
    std::vector<double> widths;
    QList<QStringList> rows;
    bool headingRow = false;
    std::vector<Qt::Alignment> align;

    // A row is as tall as its tallest wrapped cell. The inner width (column minus 2.4 mm) and the
    // 1.8 mm added below match the 1.2 mm side and 0.9 mm top insets in draw; changing one side
    // alone lets text overflow its cell.
    double rowHeight(const Sheet &s, int r) const
    {
        const QFont f = s.font(BodyPt, headingRow && r == 0);
        double h = s.metrics(f).height();
        // A row may have fewer cells than columns, as the lone "не применялись" row does; the
        // missing cells add no height.
        for (int c = 0; c < int(widths.size()) && c < rows[r].size(); ++c)
            h = std::max(h, s.wrappedHeight(f, widths[c] - s.mm(2.4), rows[r][c]));
        return h + s.mm(1.8);
    }

    double height(const Sheet &s) const
    {
        double h = 0;
        for (int r = 0; r < rows.size(); ++r)
            h += rowHeight(s, r);
        return h;
    }

    void draw(QPainter &p, const Sheet &s, double x0, double y) const
    {
        const double total = std::accumulate(widths.begin(), widths.end(), 0.0);
        for (int r = 0; r < rows.size(); ++r) {
            const double h = rowHeight(s, r);
            const bool heading = headingRow && r == 0;
            if (heading)
                p.fillRect(QRectF(x0, y, total, h), HeaderFill);
            p.setFont(s.font(BodyPt, heading));
            double x = x0;
            for (int c = 0; c < int(widths.size()); ++c) {
                p.setPen(s.pen(Qt::black, 0.2));
                p.drawRect(QRectF(x, y, widths[c], h));
                const QRectF cell(x + s.mm(1.2), y + s.mm(0.9), widths[c] - s.mm(2.4), h - s.mm(1.8));
                const Qt::Alignment a = c < int(align.size()) ? align[c] : Qt::AlignLeft;
                // Missing cells are still outlined, so a short row draws empty boxes across the
                // table's full width.
                if (c < rows[r].size())
                    p.drawText(cell, int(a | Qt::AlignVCenter) | s.wrapFlags(p.font(), cell.width(), rows[r][c]),
                               rows[r][c]);
                x += widths[c];
            }
            y += h;
        }
    }
};

Block HeadingAndForm(const Sheet &s, const ProtocolData &d)
{
    const QFont title = s.font(TitlePt, true);
    // The title takes 1.8 of its own line heights; the header form starts below it.
    const double titleH = s.metrics(title).height() * 1.8;
    auto form = std::make_shared<TextTable>();
    // Two fields a row: label, value, label, value.
    const double label = s.mm(44), value = s.width / 2 - label;
    // Label columns are 44 mm each, and the two value columns share the rest of the page width.
    form->widths = {label, value, label, value};
    const ProtocolHeader &h = d.header;
    // Every field stands, a blank one said to be so.
    const auto v = [](const QString &t) { return t.trimmed().isEmpty() ? QStringLiteral("не указано") : t; };
    // The fifteen fields fill rows two at a time, so the last row holds one field and its
    // right-hand pair of cells stays empty. Start and end share one cell: if both are empty it
    // shows a single "не указано", and if one is empty that word stands in its place.
    const QList<QStringList> fields = {
        {QStringLiteral("Номер протокола"), v(h.number)},
        {QStringLiteral("Лаборатория"), v(h.laboratory)},
        {QStringLiteral("Адрес лаборатории"), v(h.laboratoryAddress)},
        {QStringLiteral("Заказчик"), v(h.customer)},
        {QStringLiteral("Прибор"), v(h.device)},
        {QStringLiteral("Заводской номер"), v(h.serialNumber)},
        {QStringLiteral("Состояние при получении"), v(h.itemCondition)},
        {QStringLiteral("Методика калибровки"), v(h.method)},
        {QStringLiteral("Дата калибровки"), v(h.date)},
        {QStringLiteral("Начало и окончание"), h.startTime.isEmpty() && h.endTime.isEmpty()
                                                   ? v(QString())
                                                   : QStringLiteral("%1 — %2").arg(v(h.startTime), v(h.endTime))},
        {QStringLiteral("Дата выпуска протокола"), v(h.issueDate)},
        {QStringLiteral("Температура воздуха"), v(h.temperature)},
        {QStringLiteral("Относительная влажность"), v(h.humidity)},
        {QStringLiteral("Калибровку выполнил"), v(h.operatorName)},
        {QStringLiteral("Программа"), v(h.programVersion)},
    };
    for (qsizetype i = 0; i < fields.size(); i += 2)
        form->rows << (i + 1 < fields.size() ? fields[i] + fields[i + 1] : fields[i]);
    const double formH = form->height(s);
    // The closure captures the Sheet by reference and the form through a shared pointer, so
    // copying the Block into the list stays cheap and the form is built only once.
    return {titleH + formH + s.mm(BlockGapMm), [&s, title, titleH, form](QPainter &p, double y) {
                p.setFont(title);
                p.setPen(Qt::black);
                p.drawText(QRectF(0, y, s.width, titleH), Qt::AlignHCenter | Qt::AlignTop,
                           QStringLiteral("Протокол калибровки"));
                form->draw(p, s, 0, y + titleH);
            }};
}

Block HeadingLine(const Sheet &s, const QString &text)
{
    const QFont f = s.font(HeadingPt, true);
    // The heading is 1.5 line heights tall with its text centred vertically. keepWithNext makes
    // PlaceBlocks move it to the next page rather than leave it last on a page.
    const double h = s.metrics(f).height() * 1.5;
    return {h,
            [&s, f, h, text](QPainter &p, double y) {
                p.setFont(f);
                p.setPen(Qt::black);
                p.drawText(QRectF(0, y, s.width, h), Qt::AlignLeft | Qt::AlignVCenter, text);
            },
            true};
}

Block Instruments(const Sheet &s, const ProtocolData &d)
{
    auto table = std::make_shared<TextTable>();
    // Role, certificate and due date have fixed widths; the identity column takes what is left of
    // the page width.
    const double role = s.mm(24), certificate = s.mm(54), due = s.mm(33);
    table->widths = {role, s.width - role - certificate - due, certificate, due};
    table->headingRow = true;
    table->rows.append({QStringLiteral("Назначение"), QStringLiteral("Изготовитель, модель, заводской номер"),
                        QStringLiteral("Свидетельство о калибровке (прослеживаемость)"),
                        QStringLiteral("Действительна до")});
    QStringList small;
    for (const ProtocolInstrument &i : d.instruments) {
        table->rows.append({i.role, i.identity,
                            i.certificate.isEmpty() ? QStringLiteral("не указано") : i.certificate,
                            i.calibrationDue.isEmpty() ? QStringLiteral("не указано") : i.calibrationDue});
        // Profile and connection stay out of the table and gather into one small-print line under
        // it, joined with semicolons.
        small << QStringLiteral("%1: профиль «%2», подключение %3").arg(i.role, i.profile, i.connection);
    }
    // With no instruments, a single row holding one cell says that none were used.
    if (d.instruments.isEmpty())
        table->rows.append({QStringLiteral("не применялись")});
    const double h = table->height(s);
    const QFont f = s.font(SmallPt);
    const QString note = small.join(QStringLiteral("; "));
    // The note sits 0.8 mm under the table; with no instruments it is empty and takes no height.
    const double noteH = note.isEmpty() ? 0 : s.wrappedHeight(f, s.width, note) + s.mm(0.8);
    return {h + noteH + s.mm(BlockGapMm), [&s, table, f, note, h, noteH](QPainter &p, double y) {
                table->draw(p, s, 0, y);
                if (note.isEmpty())
                    return;
                p.setFont(f);
                p.setPen(QColor(0x44, 0x44, 0x44));
                p.drawText(QRectF(0, y + h + s.mm(0.8), s.width, noteH), Qt::AlignLeft | Qt::TextWordWrap, note);
            }};
}

// Wrapped paragraphs of body text, kept together.
Block Paragraphs(const Sheet &s, const QStringList &texts, double gapAfterMm)
{
    // Each paragraph takes its wrapped height plus 1 mm, the same step that draw advances by, so
    // the block's height matches what it paints.
    const QFont f = s.font(BodyPt);
    double h = 0;
    for (const QString &t : texts)
        h += s.wrappedHeight(f, s.width, t) + s.mm(1);
    return {h + s.mm(gapAfterMm), [&s, f, texts](QPainter &p, double y) {
                p.setFont(f);
                p.setPen(Qt::black);
                for (const QString &t : texts) {
                    const double th = s.wrappedHeight(f, s.width, t);
                    p.drawText(QRectF(0, y, s.width, th), Qt::AlignLeft | Qt::TextWordWrap, t);
                    y += th + s.mm(1);
                }
            }};
}

// ---- an item: its table ---------------------------------------------------------

struct PointTable {
    // Heading rows hold a line break in each text. Section rows are shaded and bold across the
    // whole table. Nothing rows say that a section has no points.
    enum class Kind { Heading, Section, Point, Nothing };
    struct Row {
        Kind kind;
        QStringList cells;   // a point's cells, or the section's text
        Verdict verdict = Verdict::Pass;
    };
    static constexpr int Columns = 9;
    QList<Row> rows;
    std::vector<double> widths;

    double lineH = 0, pad = 0;

    // Heading rows are two lines tall and all other rows one line. Point cells never wrap, because
    // MakePointTable sizes each column to its widest text instead.
    double rowHeight(const Row &r) const { return (r.kind == Kind::Heading ? 2 : 1) * lineH + 2 * pad; }
    double width() const { return std::accumulate(widths.begin(), widths.end(), 0.0); }
    double height() const
    {
        double h = 0;
        for (const Row &r : rows)
            h += rowHeight(r);
        return h;
    }
};

PointTable MakePointTable(const Sheet &s, const ProtocolItem &item)
{
    PointTable t;
    const QLocale &loc = s.locale;
    // One decimal count serves all numeric columns of the item, so the numbers in each column line
    // up.
    const int d = ProtocolDecimals(item);
    const QString u = item.unit;
    // Each heading text puts the item's unit under the name of its quantity.
    t.rows.append({PointTable::Kind::Heading,
                   {QStringLiteral("Точка\n") + u, QStringLiteral("Эталон\n") + u,
                    QStringLiteral("Показание\n") + u, QStringLiteral("Погрешность\n") + u,
                    QStringLiteral("U\n") + u, QStringLiteral("k\n(ν_eff)"), QStringLiteral("U/T\n"),
                    QStringLiteral("Допуск\n±") + u, QStringLiteral("Вердикт")}});
    // Counts notes across all sections in the order they are added. MeasuredItem numbers the notes
    // below the table by walking as-found, check and as-left in the same order, and the two must
    // agree.
    int notes = 0;
    auto section = [&](const QString &name, const QList<ProtocolPoint> &points) {
        t.rows.append({PointTable::Kind::Section, {name}});
        if (points.isEmpty())
            t.rows.append({PointTable::Kind::Nothing, {QStringLiteral("не измерялось")}});
        // k prints without decimals when it is exactly 2 and with two otherwise, so 2.43 prints as
        // 2,43. nu_eff is floored, so 7.9 adds (7); any value from 10^4 up prints as (>10⁴).
        for (const ProtocolPoint &p : points) {
            // k with nu_eff where it is finite: "2,43 (7)".
            QString k = std::isfinite(p.coverage) ? ProtocolNumber(p.coverage, p.coverage == 2 ? 0 : 2, loc)
                                                  : QStringLiteral("—");
            // nu_eff where it is finite; beyond 10^4 it no longer moves k.
            if (std::isfinite(p.coverage) && std::isfinite(p.effectiveDof))
                k += p.effectiveDof < 1e4 ? QStringLiteral(" (%1)").arg(qlonglong(std::floor(p.effectiveDof)))
                                          : QStringLiteral(" (>10⁴)");
            // A stored ratio is used as it is; a NaN one is worked out as U/T. A zero tolerance
            // makes that infinite or NaN, and the cell then prints a dash.
            const double r = std::isfinite(p.ratio) ? p.ratio : p.uncertainty / p.tolerance;
            QString ratio = std::isfinite(r) ? ProtocolNumber(r, 2, loc) : QStringLiteral("—");
            // The asterisk refers to the U > T/3 footnote that MeasuredItem adds under the table.
            if (p.riskFlag)
                ratio += u'*';
            QString verdict = PointVerdictText(p.verdict);
            if (!p.note.isEmpty())
                verdict += QStringLiteral(" ⁽") + QString::number(++notes) + QStringLiteral("⁾");
            t.rows.append({PointTable::Kind::Point,
                           {Short(loc, p.nominal), ProtocolNumber(p.reference, d, loc), ProtocolNumber(p.reading, d, loc),
                            ProtocolNumber(p.error, d, loc), ProtocolNumber(p.uncertainty, d, loc), k, ratio,
                            ProtocolNumber(p.tolerance, d, loc), verdict},
                           p.verdict});
        }
    };
    // An item verified as found shows one section only. Any other item shows as-found, then the
    // check after the coefficients are written (when there is one), then as-left.
    if (item.verifyOnly) {
        section(QStringLiteral("Поверка без регулировки (коэффициенты прежние)"), item.asFound);
    } else {
        section(QStringLiteral("До регулировки («до»)"), item.asFound);
        if (!item.check.isEmpty())
            section(QStringLiteral("Проверка после записи коэффициентов"), item.check);
        section(QStringLiteral("После регулировки («после»)"), item.asLeft);
    }

    // Widths are set only after all rows exist. Each column is as wide as its widest text, with
    // heading lines measured in bold and one line at a time.
    const QFontMetricsF fm = s.metrics(s.font(TablePt));
    const QFontMetricsF bold = s.metrics(s.font(TablePt, true));
    t.lineH = fm.height();
    t.pad = s.mm(0.7);
    t.widths.assign(PointTable::Columns, 0);
    for (const PointTable::Row &r : t.rows) {
        if (r.kind == PointTable::Kind::Heading) {
            for (int c = 0; c < PointTable::Columns; ++c)
                for (const QString &line : r.cells[c].split(u'\n'))
                    t.widths[c] = std::max(t.widths[c], bold.horizontalAdvance(line));
        } else if (r.kind == PointTable::Kind::Point) {
            for (int c = 0; c < PointTable::Columns; ++c)
                t.widths[c] = std::max(t.widths[c], fm.horizontalAdvance(r.cells[c]));
        }
    }
    // The 2 mm matches the 1 mm inset that DrawPointTable leaves on each side. A section title
    // wider than the whole table widens only the verdict column, by the difference.
    for (double &w : t.widths)
        w += s.mm(2);
    // The section titles fit across the whole table.
    for (const PointTable::Row &r : t.rows)
        if (r.kind == PointTable::Kind::Section && bold.horizontalAdvance(r.cells[0]) + s.mm(2) > t.width())
            t.widths[PointTable::Columns - 1] += bold.horizontalAdvance(r.cells[0]) + s.mm(2) - t.width();
    return t;
}

// Draws the rows in order from y. Row heights come from the same rowHeight that sized the block,
// so the block's height holds.
void DrawPointTable(QPainter &p, const Sheet &s, const PointTable &t, double x0, double y)
{
    const QFont regular = s.font(TablePt), bold = s.font(TablePt, true);
    const double total = t.width();
    for (const PointTable::Row &r : t.rows) {
        const double h = t.rowHeight(r);
        p.setPen(s.pen(Qt::black, 0.2));
        if (r.kind == PointTable::Kind::Heading || r.kind == PointTable::Kind::Point) {
            if (r.kind == PointTable::Kind::Heading)
                p.fillRect(QRectF(x0, y, total, h), HeaderFill);
            double x = x0;
            for (int c = 0; c < PointTable::Columns; ++c) {
                p.setPen(s.pen(Qt::black, 0.2));
                p.drawRect(QRectF(x, y, t.widths[c], h));
                const QRectF cell(x + s.mm(1), y + t.pad, t.widths[c] - s.mm(2), h - 2 * t.pad);
                int align = Qt::AlignVCenter;
                if (r.kind == PointTable::Kind::Heading) {
                    p.setFont(bold);
                    align |= Qt::AlignHCenter;
                } else {
                    p.setFont(regular);
                    // Numbers are right-aligned so that, with a fixed decimal count, their
                    // separators line up. The verdict column is left-aligned and coloured by the
                    // point's verdict.
                    const bool last = c == PointTable::Columns - 1;
                    align |= last ? Qt::AlignLeft : Qt::AlignRight;
                    if (last)
                        p.setPen(VerdictColour(r.verdict));
                }
                p.drawText(cell, align, r.cells[c]);
                x += t.widths[c];
            }
        } else {
            // Section and Nothing rows are a single cell across the full table; only section rows
            // are shaded and bold.
            const bool section = r.kind == PointTable::Kind::Section;
            if (section)
                p.fillRect(QRectF(x0, y, total, h), SectionFill);
            p.drawRect(QRectF(x0, y, total, h));
            p.setFont(section ? bold : regular);
            p.drawText(QRectF(x0 + s.mm(1), y, total - s.mm(2), h), Qt::AlignLeft | Qt::AlignVCenter,
                       r.cells[0]);
        }
        y += h;
    }
}

// ---- an item: its plot ------------------------------------------------------------

// Error against value: the tolerance band shaded, each point with its ±U
// bar, "до" and "после" in their colours.
void DrawPlot(QPainter &p, const Sheet &s, const ProtocolItem &item, const QRectF &r)
{
    // Draws into the rectangle r, which the caller sizes; fonts and locale come from the Sheet.
    const QFont small = s.font(SmallPt);
    const QFontMetricsF fm = s.metrics(small);
    const QLocale &loc = s.locale;

    // Ranges: the value over the item's range, the error over what is drawn.
    double xlo = 0, xhi = 0, ymax = 0;
    bool any = false;
    // Only as-found and as-left points set the ranges, and only those are plotted; check points do
    // not appear. ymax covers each error with its bar and each tolerance.
    for (const auto *list : {&item.asFound, &item.asLeft})
        for (const ProtocolPoint &pt : *list) {
            if (!std::isfinite(pt.reference))
                continue;
            xlo = any ? std::min(xlo, pt.reference) : pt.reference;
            xhi = any ? std::max(xhi, pt.reference) : pt.reference;
            any = true;
            if (std::isfinite(pt.error))
                ymax = std::max(ymax, std::abs(pt.error) + (std::isfinite(pt.uncertainty) ? pt.uncertainty : 0));
            if (std::isfinite(pt.tolerance))
                ymax = std::max(ymax, pt.tolerance);
        }
    // The full scale always reaches the right end. The left end goes to minus full scale only when
    // there are no points or some reference is negative, so a range verified on positive values
    // alone starts at 0.
    if (item.fullScale > 0) {
        if (!any || xlo < 0)
            xlo = std::min(xlo, -item.fullScale);
        xhi = std::max(xhi, item.fullScale);
    }
    // Zero always lies on the value axis.
    xlo = std::min(xlo, 0.0);
    // A single point at 0 with no full scale would leave an axis of zero width, so one unit is
    // added.
    if (xhi <= xlo)
        xhi = xlo + 1;
    if (!(ymax > 0))
        ymax = item.fullScale > 0 ? item.fullScale * 1e-4 : 1e-3;
    // Aims at about four steps: from -10 to 10 the rough step is 5, and NiceStep keeps it at 5.
    const double xStep = NiceStep((xhi - xlo) / 4);
    // A reference a hair past the range's end (10,00008 V) does not take
    // a whole step more.
    xlo = std::floor(xlo / xStep + 0.02) * xStep;
    // With step 5, a right end of 10.00008 gives ceil(2.000016 - 0.02) = 2, so the axis ends at
    // 10. The 0.02 on either end lets an end within 2 % of a step round inward.
    xhi = std::ceil(xhi / xStep - 0.02) * xStep;
    // Ten per cent of headroom and about 2.5 steps above zero. For ymax 0.004 the rough step is
    // 0.00176 and the step is 0.002; yhi = ceil(2.2) × 0.002 = 0.006, and the axis runs symmetric
    // from -0.006.
    const double yStep = NiceStep(ymax * 1.1 / 2.5);
    const double yhi = std::ceil(ymax * 1.1 / yStep - 1e-9) * yStep, ylo = -yhi;
    const int xDec = StepDecimals(xStep), yDec = StepDecimals(yStep);

    // Frame: y labels on the left, x labels, the x caption and the legend below.
    double yLabelW = 0;
    // The widest tick label, measured before the area is fixed, sets where the plot area starts,
    // so no label is cut. The half-step slack keeps float accumulation from dropping the last
    // tick.
    for (double v = ylo; v <= yhi + yStep / 2; v += yStep)
        yLabelW = std::max(yLabelW, fm.horizontalAdvance(ProtocolNumber(v, yDec, loc)));
    const double line = fm.height();
    // A line and a half stays above the area for the caption, and 4.5 lines below it for the tick
    // labels, the value caption and the legend.
    const QRectF area(r.left() + yLabelW + s.mm(1.8), r.top() + 1.5 * line + s.mm(1.5),
                      r.width() - yLabelW - s.mm(4), r.height() - 4.5 * line - s.mm(4.5));
    // X and Y map values and errors linearly into the area. Y runs upward, because device y grows
    // downward.
    auto X = [&](double v) { return area.left() + (v - xlo) / (xhi - xlo) * area.width(); };
    auto Y = [&](double e) { return area.bottom() - (e - ylo) / (yhi - ylo) * area.height(); };

    p.setFont(small);
    p.setPen(Qt::black);
    const QString unit = item.unit.isEmpty() ? QString() : QStringLiteral(", ") + item.unit;
    p.drawText(QRectF(r.left(), r.top(), r.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Погрешность") + unit);

    // Grid and tick labels.
    for (double v = ylo; v <= yhi + yStep / 2; v += yStep) {
        const double y = Y(v);
        // The line at zero error is drawn darker than the rest of the grid.
        p.setPen(s.pen(std::abs(v) < yStep / 2 ? QColor(0x88, 0x88, 0x88) : GridColour, 0.15));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(Qt::black);
        p.drawText(QRectF(r.left(), y - line / 2, yLabelW, line), Qt::AlignRight | Qt::AlignVCenter,
                   ProtocolNumber(v, yDec, loc));
    }
    for (double v = xlo; v <= xhi + xStep / 2; v += xStep) {
        const double x = X(v);
        p.setPen(s.pen(GridColour, 0.15));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(Qt::black);
        const QString label = ProtocolNumber(v, xDec, loc);
        const double w = fm.horizontalAdvance(label);
        p.drawText(QRectF(x - w / 2 - s.mm(1), area.bottom() + s.mm(0.8), w + s.mm(2), line),
                   Qt::AlignHCenter | Qt::AlignTop, label);
    }
    p.drawText(QRectF(area.left(), area.bottom() + s.mm(0.8) + line, area.width(), line),
               Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Значение") + unit);

    // The painter state is saved for the clip and restored after the points. The clip reaches 2 mm
    // beyond the frame, so markers lying on the frame are not cut.
    p.save();
    // Room for the markers on the frame.
    p.setClipRect(area.adjusted(-s.mm(2), -s.mm(2), s.mm(2), s.mm(2)));
    // The band: ±tolerance through the points, by value (it widens with
    // |value| where the tolerance has a part of the reading).
    std::map<double, double> band;
    // At a reference that appears in both series, the larger tolerance wins. The map keeps
    // references in ascending order, so the polygon runs along the upper edge from left to right
    // and back along the lower edge.
    for (const auto *list : {&item.asFound, &item.asLeft})
        for (const ProtocolPoint &pt : *list)
            if (std::isfinite(pt.reference) && std::isfinite(pt.tolerance)) {
                double &t = band[pt.reference];
                t = std::max(t, pt.tolerance);
            }
    if (!band.empty()) {
        QPolygonF poly;
        // A single reference gives a box 3 mm wide from -t to +t rather than a polygon with no
        // width.
        if (band.size() == 1) {
            const auto [x, t] = *band.begin();
            poly << QPointF(X(x) - s.mm(1.5), Y(t)) << QPointF(X(x) + s.mm(1.5), Y(t))
                 << QPointF(X(x) + s.mm(1.5), Y(-t)) << QPointF(X(x) - s.mm(1.5), Y(-t));
        } else {
            for (const auto &[x, t] : band)
                poly << QPointF(X(x), Y(t));
            for (auto it = band.rbegin(); it != band.rend(); ++it)
                poly << QPointF(X(it->first), Y(-it->second));
        }
        p.setPen(s.pen(BandEdge, 0.25));
        p.setBrush(BandFill);
        p.drawPolygon(poly);
        p.setBrush(Qt::NoBrush);
    }

    // The points: the two series side by side at each value, so that their
    // bars never hide each other.
    auto series = [&](const QList<ProtocolPoint> &points, const QColor &colour, double shiftMm, bool square) {
        // Points without a finite reference or error are dropped, and the rest are sorted by
        // reference so the connecting line does not double back.
        QList<ProtocolPoint> sorted;
        for (const ProtocolPoint &pt : points)
            if (std::isfinite(pt.reference) && std::isfinite(pt.error))
                sorted.append(pt);
        std::sort(sorted.begin(), sorted.end(),
                  [](const ProtocolPoint &a, const ProtocolPoint &b) { return a.reference < b.reference; });
        const double shift = s.mm(shiftMm), cap = s.mm(0.8), mark = s.mm(0.9);
        p.setPen(s.pen(colour, 0.2));
        QPolygonF path;
        for (const ProtocolPoint &pt : sorted)
            path << QPointF(X(pt.reference) + shift, Y(pt.error));
        p.drawPolyline(path);
        p.setPen(s.pen(colour, 0.3));
        for (const ProtocolPoint &pt : sorted) {
            const double x = X(pt.reference) + shift, y = Y(pt.error);
            // A bar is drawn only for a positive finite U. The marker, filled in the series
            // colour, is drawn either way.
            if (std::isfinite(pt.uncertainty) && pt.uncertainty > 0) {
                const double top = Y(pt.error + pt.uncertainty), bottom = Y(pt.error - pt.uncertainty);
                p.drawLine(QPointF(x, top), QPointF(x, bottom));
                p.drawLine(QPointF(x - cap, top), QPointF(x + cap, top));
                p.drawLine(QPointF(x - cap, bottom), QPointF(x + cap, bottom));
            }
            p.setBrush(colour);
            if (square)
                p.drawRect(QRectF(x - mark, y - mark, 2 * mark, 2 * mark));
            else
                p.drawEllipse(QPointF(x, y), mark, mark);
            p.setBrush(Qt::NoBrush);
        }
    };
    // As-found points are shifted 0.9 mm left and drawn as circles; as-left points are shifted 0.9
    // mm right and drawn as squares.
    series(item.asFound, FoundColour, -0.9, false);
    series(item.asLeft, LeftColour, 0.9, true);
    p.restore();

    p.setPen(s.pen(Qt::black, 0.2));
    // The frame is drawn after the clip is lifted, on top of the band and the points.
    p.drawRect(area);

    // The legend, one line under the caption.
    const double ly = area.bottom() + s.mm(1.6) + 2 * line;
    // The legend row sits two lines below the area, under the tick labels and the value caption.
    const double mark = s.mm(0.9), gap = s.mm(1.2), swatch = s.mm(4);
    // An item verified only has its points as found alone.
    const bool both = !item.verifyOnly;
    const QString found = both ? QStringLiteral("до") : QStringLiteral("поверка"), left = QStringLiteral("после"),
                  tol = QStringLiteral("допуск"), bars = QStringLiteral("планки ±U");
    const int entries = both ? 3 : 2;
    // The total width of the swatches and texts centres the legend under the area. text() advances
    // by each text's width plus 3 mm.
    const double legendW = entries * (swatch + gap) + fm.horizontalAdvance(found)
        + (both ? fm.horizontalAdvance(left) : 0) + fm.horizontalAdvance(tol) + fm.horizontalAdvance(bars)
        + entries * s.mm(3);
    double x = area.center().x() - legendW / 2;
    const double cy = ly + line / 2;
    auto text = [&](const QString &t) {
        p.setPen(Qt::black);
        p.drawText(QRectF(x, ly, fm.horizontalAdvance(t) + s.mm(1), line), Qt::AlignLeft | Qt::AlignVCenter, t);
        x += fm.horizontalAdvance(t) + s.mm(3);
    };
    p.setPen(s.pen(FoundColour, 0.3));
    p.setBrush(FoundColour);
    p.drawEllipse(QPointF(x + swatch / 2, cy), mark, mark);
    x += swatch + gap;
    text(found);
    if (both) {
        p.setPen(s.pen(LeftColour, 0.3));
        p.setBrush(LeftColour);
        p.drawRect(QRectF(x + swatch / 2 - mark, cy - mark, 2 * mark, 2 * mark));
        x += swatch + gap;
        text(left);
    }
    p.setPen(s.pen(BandEdge, 0.25));
    p.setBrush(BandFill);
    p.drawRect(QRectF(x, cy - mark * 1.2, swatch, 2.4 * mark));
    p.setBrush(Qt::NoBrush);
    x += swatch + gap;
    text(tol);
    p.setPen(s.pen(Qt::black, 0.3));
    // The bar sample is a short vertical line drawn back into the 3 mm left after "допуск", so
    // "планки ±U" has no swatch of its own.
    p.drawLine(QPointF(x - s.mm(1.5), cy - mark * 1.4), QPointF(x - s.mm(1.5), cy + mark * 1.4));
    text(bars);
}

// ---- an item: the whole block -------------------------------------------------------

QString ItemCaption(const Sheet &s, const ProtocolItem &item)
{
    // The coverage text is used in preference to the range. The full scale follows in its short
    // form, trimmed so that an empty unit leaves no trailing space.
    QStringList parts;
    if (!item.coverage.isEmpty())
        parts << item.coverage;
    else if (!item.range.isEmpty())
        parts << QStringLiteral("диапазон %1").arg(item.range);
    if (item.fullScale > 0)
        parts << QStringLiteral("верхний предел %1 %2").arg(Short(s.locale, item.fullScale), item.unit).trimmed();
    return parts.join(QStringLiteral(", "));
}

// A skipped item takes one paragraph: its bold title, then the status word ("пропущен" when empty)
// and the note, wrapped in the width left beside the title.
Block SkippedItem(const Sheet &s, const ProtocolItem &item)
{
    const QFont bold = s.font(BodyPt, true), regular = s.font(BodyPt);
    const QString title = item.title + QStringLiteral(": ");
    const QString word = item.status.isEmpty() ? QStringLiteral("пропущен") : item.status;
    const QString rest = item.note.isEmpty() ? word + u'.' : QStringLiteral("%1 — %2").arg(word, item.note);
    const double titleW = s.metrics(bold).horizontalAdvance(title);
    const double h = std::max(s.metrics(bold).height(), s.wrappedHeight(regular, s.width - titleW, rest));
    // Only half the usual gap follows, so a run of skipped items stays compact.
    return {h + s.mm(BlockGapMm) / 2, [&s, bold, regular, title, rest, titleW, h](QPainter &p, double y) {
                p.setPen(Qt::black);
                p.setFont(bold);
                p.drawText(QRectF(0, y, titleW, h), Qt::AlignLeft | Qt::AlignTop, title);
                p.setFont(regular);
                p.drawText(QRectF(titleW, y, s.width - titleW, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                           rest);
            }};
}

Block MeasuredItem(const Sheet &s, const ProtocolItem &item)
{
    const QFont titleFont = s.font(HeadingPt, true), captionFont = s.font(BodyPt);
    const QFont body = s.font(BodyPt), bodyBold = s.font(BodyPt, true);
    const double titleH = s.metrics(titleFont).height() * 1.3;
    const QString caption = ItemCaption(s, item);
    // Built once and shared with the draw closure; the stretch below changes its widths in place
    // before the closure is made.
    auto table = std::make_shared<PointTable>(MakePointTable(s, item));

    // The table and the plot side by side where the plot gets its width,
    // else the plot under the table over the whole width.
    double tableW = table->width();
    const double gap = s.mm(4);
    // On A4 with these margins the body is 180 mm wide. A 120 mm table leaves 56 mm after the 4 mm
    // gap, which is short of 58, so the plot goes below and every column grows by 180/120 = 1.5.
    const bool beside = s.width - tableW - gap >= s.mm(PlotMinWidthMm);
    if (!beside && tableW < s.width) {
        const double grow = s.width / tableW;
        for (double &w : table->widths)
            w *= grow;
        tableW = s.width;
    }

    QStringList lines;
    if (!item.span.isEmpty())
        lines << QStringLiteral("Поверено в интервале %1; заключение относится к этому интервалу.").arg(item.span);
    // The notes of the points, numbered as in the verdict column.
    int n = 0;
    // Same order as the sections of MakePointTable, so ⁽1⁾ and ⁽2⁾ here match the marks in the
    // verdict column.
    for (const QList<ProtocolPoint> *list : {&item.asFound, &item.check, &item.asLeft})
        for (const ProtocolPoint &pt : *list)
            if (!pt.note.isEmpty())
                lines << QStringLiteral("⁽%1⁾ %2 %3: %4").arg(++n).arg(Short(s.locale, pt.nominal), item.unit, pt.note);
    // One footnote serves the whole item when any of its points carries the flag.
    if (std::any_of(item.asFound.begin(), item.asFound.end(), [](const ProtocolPoint &p) { return p.riskFlag; })
        || std::any_of(item.asLeft.begin(), item.asLeft.end(), [](const ProtocolPoint &p) { return p.riskFlag; })
        || std::any_of(item.check.begin(), item.check.end(), [](const ProtocolPoint &p) { return p.riskFlag; }))
        lines << QStringLiteral("* U > T/3: при простом правиле риск ложного принятия в этой точке не мал.");
    // Shown when either side is known; the missing side prints a dash.
    if (!item.codesBefore.isEmpty() || !item.codesAfter.isEmpty())
        lines << QStringLiteral("Коды до: %1; после: %2.")
                     .arg(item.codesBefore.isEmpty() ? QStringLiteral("—") : item.codesBefore,
                          item.codesAfter.isEmpty() ? QStringLiteral("—") : item.codesAfter);
    if (!item.note.isEmpty())
        lines << QStringLiteral("Примечание: %1").arg(item.note);
    double textH = 0;
    // Lines are measured at the table's width, the same width that draw wraps them to.
    for (const QString &l : lines)
        textH += s.wrappedHeight(body, tableW, l) + s.mm(0.8);
    const QString verdictLabel = QStringLiteral("Заключение: ");
    const double verdictH = s.metrics(bodyBold).height();
    // Height of the left column: the table, 1.5 mm, the text lines and the verdict line.
    const double leftH = table->height() + s.mm(1.5) + textH + verdictH;

    const double plotW = beside ? s.width - tableW - gap : s.width;
    // Beside the table, the plot matches the left column's height within 62..95 mm; below the
    // table, it is 42 mm tall.
    const double plotH = beside ? std::clamp(leftH, s.mm(PlotMinHeightMm), s.mm(PlotMaxHeightMm))
                                : s.mm(PlotBelowHeightMm);
    // Beside the table, the taller of the two columns sets the body height. Stacked, the plot adds
    // 3 mm and its own height under the left column.
    const double bodyH = beside ? std::max(leftH, plotH) : leftH + s.mm(3) + plotH;
    const double height = titleH + s.mm(1) + bodyH + s.mm(BlockGapMm);

    // The item is captured by copy, so the closure does not depend on the caller's ProtocolData;
    // the Sheet is captured by reference.
    return {height, [&s, item, table, titleFont, captionFont, body, bodyBold, titleH, caption, beside, tableW, gap,
                     lines, verdictLabel, plotW, plotH, leftH](QPainter &p, double y) {
                // A rule over each item parts them at a glance.
                p.setPen(s.pen(QColor(0x99, 0x99, 0x99), 0.2));
                p.drawLine(QPointF(0, y), QPointF(s.width, y));
                p.setPen(Qt::black);
                p.setFont(titleFont);
                const double titleW = s.metrics(titleFont).horizontalAdvance(item.title);
                p.drawText(QRectF(0, y, titleW + s.mm(1), titleH), Qt::AlignLeft | Qt::AlignVCenter, item.title);
                p.setFont(captionFont);
                const double captionW = s.width - titleW - s.mm(3);
                p.drawText(QRectF(titleW + s.mm(3), y, captionW, titleH), Qt::AlignLeft | Qt::AlignVCenter,
                           s.metrics(captionFont).elidedText(caption, Qt::ElideRight, captionW));
                double top = y + titleH + s.mm(1);
                DrawPointTable(p, s, *table, 0, top);
                double ty = top + table->height() + s.mm(1.5);
                p.setPen(Qt::black);
                p.setFont(body);
                for (const QString &l : lines) {
                    const double h = s.wrappedHeight(body, tableW, l);
                    p.drawText(QRectF(0, ty, tableW, h), Qt::AlignLeft | Qt::TextWordWrap, l);
                    ty += h + s.mm(0.8);
                }
                p.setFont(bodyBold);
                const double lw = s.metrics(bodyBold).horizontalAdvance(verdictLabel);
                const double lh = s.metrics(bodyBold).height();
                p.drawText(QRectF(0, ty, lw + s.mm(1), lh), Qt::AlignLeft | Qt::AlignVCenter, verdictLabel);
                p.setPen(VerdictColour(item.verdict));
                p.drawText(QRectF(lw, ty, tableW - lw, lh), Qt::AlignLeft | Qt::AlignVCenter,
                           item.status.isEmpty() ? ItemVerdictText(item.verdict) : item.status);
                // The plot's top matches the table's. Stacked, the plot starts 3 mm under the left
                // column's height.
                const QRectF plot = beside ? QRectF(tableW + gap, top, plotW, plotH)
                                           : QRectF(0, top + leftH + s.mm(3), plotW, plotH);
                DrawPlot(p, s, item, plot);
            }};
}

// ---- the end: summary and signatures ------------------------------------------------------

Block SummaryAndSignatures(const Sheet &s, const ProtocolData &d)
{
    // Each item counts once, checked in this order: the status "не выполнен" first, then skipped,
    // then fail, then undetermined; anything else counts as passed. The five counts therefore add
    // up to the number of items printed first.
    int passed = 0, failed = 0, undetermined = 0, skipped = 0, notDone = 0;
    QStringList failedNames, undeterminedNames, skippedNames, notDoneNames;
    const QString notDoneWord = QStringLiteral("не выполнен");
    for (const ProtocolItem &item : d.items) {
        if (item.status == notDoneWord) {
            ++notDone;
            notDoneNames << item.title;
        } else if (item.skipped) {
            ++skipped;
            skippedNames << item.title;
        } else if (item.verdict == Verdict::Fail) {
            ++failed;
            failedNames << item.title;
        } else if (item.verdict == Verdict::Undetermined) {
            ++undetermined;
            undeterminedNames << item.title;
        } else {
            ++passed;
        }
    }
    QStringList texts;
    texts << QStringLiteral("Позиций: %1; годны: %2; не годны: %3; не определено: %4; пропущены: %5; не выполнены: %6.")
                 .arg(d.items.size()).arg(passed).arg(failed).arg(undetermined).arg(skipped).arg(notDone);
    if (!failedNames.isEmpty())
        texts << QStringLiteral("Не годны: %1.").arg(failedNames.join(QStringLiteral("; ")));
    if (!undeterminedNames.isEmpty())
        texts << QStringLiteral("Не определено: %1.").arg(undeterminedNames.join(QStringLiteral("; ")));
    if (!skippedNames.isEmpty())
        texts << QStringLiteral("Пропущены: %1.").arg(skippedNames.join(QStringLiteral("; ")));
    if (!notDoneNames.isEmpty())
        texts << QStringLiteral("Не выполнены: %1.").arg(notDoneNames.join(QStringLiteral("; ")));
    if (!d.stopReason.isEmpty())
        texts << QStringLiteral("Процедура остановлена: %1.").arg(d.stopReason);
    // This closing text is always printed, last in the summary.
    texts << QStringLiteral("Результаты относятся только к калиброванному прибору. Частичное воспроизведение "
                            "протокола без разрешения лаборатории не допускается.");
    const Block heading = HeadingLine(s, QStringLiteral("Итог"));
    const Block summary = Paragraphs(s, texts, 8);
    const QFont body = s.font(BodyPt), small = s.font(SmallPt);
    // A signature row holds the body line, 8 mm of room to sign, and the caption line under the
    // writing line.
    const double rowH = s.metrics(body).height() + s.mm(8) + s.metrics(small).height();
    const QString operatorName = d.header.operatorName;
    // Empty parts are removed before joining, so a missing function leaves no stray comma.
    QStringList who{d.header.authorisedBy.trimmed(), d.header.authorisedFunction.trimmed()};
    who.removeAll(QString());
    const QString authorised = who.join(QStringLiteral(", "));
    // The heading, the summary and three signature rows make one Block, so the signatures are
    // never parted from the summary across pages.
    const double h = heading.height + summary.height + 3 * rowH;
    return {h, [&s, heading, summary, body, small, rowH, operatorName, authorised](QPainter &p, double y) {
                heading.draw(p, y);
                y += heading.height;
                summary.draw(p, y);
                y += summary.height;
                // Label, then lines for the signature, the name and the date,
                // each with its caption beneath.
                const double labelW = s.mm(42), signW = s.mm(45), nameW = s.mm(50), dateW = s.mm(28),
                             gapW = s.mm(5);
                const double smallH = s.metrics(small).height();
                const QString labels[] = {QStringLiteral("Калибровку выполнил"), QStringLiteral("Проверил"),
                                          QStringLiteral("Утвердил")};
                for (int i = 0; i < 3; ++i) {
                    // The writing line sits above the caption with 1 mm between them, and labels
                    // and names rest on it.
                    const double lineY = y + rowH - smallH - s.mm(1);
                    p.setPen(Qt::black);
                    p.setFont(body);
                    p.drawText(QRectF(0, lineY - s.metrics(body).height(), labelW, s.metrics(body).height()),
                               Qt::AlignLeft | Qt::AlignBottom, labels[i]);
                    double x = labelW;
                    // Each row has three fields. The name field holds the operator on the first
                    // row and the authorised person with function on the third; it stays blank on
                    // "Проверил".
                    const struct {
                        double w;
                        QString caption, text;
                    } fields[] = {{signW, QStringLiteral("подпись"), QString()},
                                  {nameW, i == 2 ? QStringLiteral("фамилия, инициалы, должность") : QStringLiteral("фамилия, инициалы"),
                                   i == 0 ? operatorName : i == 2 ? authorised.trimmed() : QString()},
                                  {dateW, QStringLiteral("дата"), QString()}};
                    for (const auto &f : fields) {
                        p.setPen(s.pen(Qt::black, 0.2));
                        p.drawLine(QPointF(x, lineY), QPointF(x + f.w, lineY));
                        p.setPen(Qt::black);
                        if (!f.text.isEmpty()) {
                            // A long name and function set smaller rather than cut.
                            QFont fit = body;
                            // Shrinks the font in 0.25 pt steps until the text fits the field,
                            // stopping at 5 pt.
                            while (s.metrics(fit).horizontalAdvance(f.text) > f.w && fit.pointSizeF() > 5)
                                fit.setPointSizeF(fit.pointSizeF() - 0.25);
                            p.setFont(fit);
                            p.drawText(QRectF(x, lineY - s.metrics(body).height(), f.w, s.metrics(body).height()),
                                       Qt::AlignHCenter | Qt::AlignBottom, f.text);
                        }
                        p.setFont(small);
                        p.drawText(QRectF(x, lineY + s.mm(0.5), f.w, smallH), Qt::AlignHCenter | Qt::AlignTop,
                                   f.caption);
                        x += f.w + gapW;
                    }
                    y += rowH;
                }
            }};
}

// Draws in the band below bodyHeight: a grey rule 1 mm above the text, the protocol number and
// device on the left, and page n of N on the right.
void DrawFooter(QPainter &p, const Sheet &s, const ProtocolHeader &h, int page, int pages)
{
    const QFont small = s.font(SmallPt);
    const double top = s.bodyHeight + s.mm(FooterMm) - s.metrics(small).height() - s.mm(0.5);
    p.setPen(s.pen(QColor(0x99, 0x99, 0x99), 0.2));
    p.drawLine(QPointF(0, top - s.mm(1)), QPointF(s.width, top - s.mm(1)));
    p.setPen(Qt::black);
    p.setFont(small);
    const QRectF band(0, top, s.width, s.metrics(small).height());
    QString who = QStringLiteral("Протокол калибровки");
    if (!h.number.isEmpty())
        who += QStringLiteral(" № %1").arg(h.number);
    const QString device = QStringList{h.device, h.serialNumber.isEmpty() ? QString()
                                                                          : QStringLiteral("зав. № %1").arg(h.serialNumber)}
                               .join(QStringLiteral(", "));
    if (!h.device.isEmpty() || !h.serialNumber.isEmpty())
        who += QStringLiteral(" · ") + device;
    p.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, who);
    p.drawText(band, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Страница %1 из %2").arg(page).arg(pages));
}

} // namespace

// Places blocks greedily: a block goes on the current page if it fits, else it starts a new one. A
// keep-with-next block also needs room for the block after it, unless that block is taller than a
// page. With page height 270, y at 200, a heading 10 high and a table 80 high, the need is 90; 290
// > 270, so the heading moves to the next page with the table.
QList<BlockPlace> PlaceBlocks(const QList<BlockSize> &blocks, double pageHeight)
{
    QList<BlockPlace> places;
    int page = 0;
    double y = 0;
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        double need = blocks[i].height;
        // A block taller than a page is alone on its page whatever comes before.
        if (blocks[i].keepWithNext && i + 1 < blocks.size() && blocks[i + 1].height <= pageHeight)
            need += blocks[i + 1].height;
        // The y > 0 test puts a block on an empty page even when it does not fit. A block taller
        // than a page thus gets a page of its own, and since y then passes the page height, the
        // next block starts a new page.
        if (y > 0 && y + need > pageHeight) {
            ++page;
            y = 0;
        }
        places.append({page, y});
        y += blocks[i].height;
    }
    return places;
}

QString ProtocolFontFamily()
{
    // Only families that cover Cyrillic are considered, since the protocol's texts are Russian.
    // The named families are tried in order, matched without regard to case.
    const QStringList cyrillic = QFontDatabase::families(QFontDatabase::Cyrillic);
    for (const QString &wanted : {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                  QStringLiteral("Noto Sans"), QStringLiteral("PT Sans"), QStringLiteral("FreeSans"),
                                  QStringLiteral("Arial")})
        if (cyrillic.contains(wanted, Qt::CaseInsensitive))
            return wanted;
    // Else any proportional family with Cyrillic; else the system's own, and
    // Qt substitutes what it can.
    for (const QString &family : cyrillic)
        if (!QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family))
            return family;
    // Only fixed-pitch or private Cyrillic families remain, so the first of them is taken.
    if (!cyrillic.isEmpty())
        return cyrillic.first();
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// Returns an empty array when the buffer cannot be opened, or when painting fails to begin or to
// end.
QByteArray ProtocolPdfBytes(const ProtocolData &data)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    bool drawn = false;
    {
        // The writer lives in this inner scope, so it is destroyed and done with the buffer before
        // the bytes are returned.
        QPdfWriter writer(&buffer);
        // At 600 dpi one millimetre is about 23.6 device units, the unit every size here is
        // measured in.
        writer.setResolution(600);
        writer.setCreator(app::title());
        writer.setTitle(QStringLiteral("Протокол калибровки"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(MarginLeftMm, MarginTopMm, MarginRightMm, MarginBottomMm),
                                         QPageLayout::Millimeter));
        // The Sheet is made after the layout is set, because it reads the writer's size and
        // resolution.
        const Sheet sheet(writer);

        std::vector<Block> blocks;
        blocks.push_back(HeadingAndForm(sheet, data));
        blocks.push_back(HeadingLine(sheet, QStringLiteral("Средства измерений")));
        blocks.push_back(Instruments(sheet, data));
        // The method paragraphs; a missing decision rule or coverage text prints as "не указано".
        QStringList method;
        method << QStringLiteral("Правило принятия решения: %1.")
                      .arg(data.decisionRule.isEmpty() ? QStringLiteral("не указано") : data.decisionRule);
        method << QStringLiteral("Расширенная неопределённость U: %1.")
                      .arg(data.coverage.isEmpty() ? QStringLiteral("не указано") : data.coverage);
        if (!data.requirements.isEmpty())
            method << QStringLiteral("Допуски, относительно которых вынесены заключения: %1.")
                          .arg(data.requirements.join(QStringLiteral("; ")));
        for (const QString &w : data.warnings)
            method << QStringLiteral("Внимание: %1").arg(w);
        method << QStringLiteral("Погрешность — показание прибора минус значение эталона (эталон — показание "
                                 "мультиметра; показание выхода генератора — установленное на нём значение, так что "
                                 "его погрешность — установленное минус измеренное); допуск — предел допускаемой "
                                 "погрешности в точке (±); все величины в единицах позиции.");
        blocks.push_back(HeadingLine(sheet, QStringLiteral("Методика")));
        blocks.push_back(Paragraphs(sheet, method, BlockGapMm));
        blocks.push_back(HeadingLine(sheet, QStringLiteral("Результаты")));
        // Skipped items get a one-paragraph block; all other items get the table and the plot.
        for (const ProtocolItem &item : data.items)
            blocks.push_back(item.skipped ? SkippedItem(sheet, item) : MeasuredItem(sheet, item));
        blocks.push_back(SummaryAndSignatures(sheet, data));

        // Pages first, so that every page can say how many there are.
        QList<BlockSize> sizes;
        // PlaceBlocks sees only heights and keep flags, which is why each block's height must be
        // exact.
        for (const Block &b : blocks)
            sizes.append({b.height, b.keepWithNext});
        const QList<BlockPlace> places = PlaceBlocks(sizes, sheet.bodyHeight);
        // The last block's page gives the count; an empty list would mean one page.
        const int pages = places.isEmpty() ? 1 : places.last().page + 1;

        QPainter painter;
        if (painter.begin(&writer)) {
            painter.setRenderHint(QPainter::Antialiasing);
            for (int pg = 0; pg < pages; ++pg) {
                if (pg > 0)
                    writer.newPage();
                // places runs parallel to blocks, so index i names the same block in both.
                for (qsizetype i = 0; i < places.size(); ++i) {
                    if (places[i].page != pg)
                        continue;
                    // A block taller than a page (an item of very many
                    // points) is shrunk onto its own page rather than cut.
                    const double shrink = std::min(1.0, sheet.bodyHeight / blocks[i].height);
                    // A block 1.5 page heights tall is scaled by 2/3 about its top-left corner,
                    // after the move to its offset; smaller blocks keep a scale of 1.
                    painter.save();
                    painter.translate(0, places[i].top);
                    painter.scale(shrink, shrink);
                    blocks[i].draw(painter, 0);
                    painter.restore();
                }
                // The footer is drawn on every page after its blocks, with pages numbered from 1.
                DrawFooter(painter, sheet, data.header, pg + 1, pages);
            }
            // end() finishes the PDF, and its result decides whether the bytes are returned.
            drawn = painter.end();
        }
    }
    return drawn ? bytes : QByteArray();
}

// error may be null. The message names the path with native separators, and a failure to build the
// PDF gives a different message from a failure to save it.
bool WriteProtocolPdf(const ProtocolData &data, const QString &path, QString *error)
{
    const QString name = QDir::toNativeSeparators(path);
    const QByteArray bytes = ProtocolPdfBytes(data);
    if (bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral("Не удалось записать протокол «%1»: документ PDF не построен.").arg(name);
        return false;
    }
    QString reason;
    if (!files::SaveWhole(path, bytes, &reason)) {
        if (error)
            *error = QStringLiteral("Не удалось записать протокол «%1»: %2.").arg(name, reason);
        return false;
    }
    return true;
}

} // namespace calib
