// The graph window's export from the chart's context menu: the lines as a
// CSV table (header, one row per plotted time, both decimal separators),
// the chart as a PNG or PDF file and on the clipboard, a file that cannot be
// written, and all of it while the exchange runs against the simulator.
// File names come through the file-name seam; the graph's clock is the
// settable seam; the tests wait on the window's signals, never on a dialog.
// With ZLT_SHOTS_DIR set, the pictures saved are copied there to be looked at.

#include <QtTest>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPicture>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "qcustomplot.h"

#include "GraphStage.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "controls/TStaticText.h"
#include "controls/VclLook.h"
#include "display/GraphExport.h"
#include "display/TUFormGraph.h"
#include "link/SerialPort.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

namespace {

constexpr int WaitMs = 60000;                // a file under the sanitizers on a loaded machine

TRcvPak replyWith(std::initializer_list<std::pair<int, std::int16_t>> codes)
{
    TRcvPak r;
    for (const auto &[channel, code] : codes)
        r.Data[channel] = code;
    return r;
}

// The rows of a table written by the program: the byte-order mark is
// checked and dropped, every row must end with CR LF.
QStringList tableRows(const QByteArray &bytes)
{
    if (!bytes.startsWith("\xEF\xBB\xBF") || !bytes.endsWith("\r\n"))
        return {QStringLiteral("<no BOM or no final CR LF>")};
    QStringList rows = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    rows.removeLast();
    return rows;
}

QByteArray fileBytes(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

bool hasPixelOf(const QImage &image, const QColor &colour)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (QColor(line[x]).rgb() == colour.rgb())
                return true;
        }
    }
    return false;
}

// The page size of a one-page PDF, in points, from its /MediaBox.
QSizeF mediaBox(const QByteArray &pdf)
{
    static const QRegularExpression box(
        QStringLiteral("/MediaBox\\s*\\[\\s*0\\s+0\\s+([0-9.]+)\\s+([0-9.]+)\\s*\\]"));
    const QRegularExpressionMatch m = box.match(QString::fromLatin1(pdf));
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

// The three lines of the table test: a point of channel 1 alone, two points
// of channel 13 at one time, channel 16 later and with a tiny value, its
// range changed from milliamperes to microamperes between its two points.
std::vector<GraphLine> knownLines()
{
    GraphLine ch1{1, Qt::red, {0.03, 0.06, 0.09}, {6.575, -1.5, 0},
                  {{3.28125L, 3, "В"}, {-0.7875L, 3, "В"}, {0.0L, 3, "В"}}, "В"};
    GraphLine ch13{13, Qt::green, {0.06, 0.06}, {0.001, 0.002}, {{-0.503125L, 4, "мА"}, {-1.003125L, 4, "мА"}}, "мА"};
    GraphLine ch16{16, Qt::blue, {0.09, 0.7}, {-0.001024, 3.125e-8}, {{-1.024L, 5, "мА"}, {10.0L, 3, "мкА"}}, "мкА"};
    return {ch1, ch13, ch16};
}

// The header of the three known lines, with the given decimal separator.
QString knownHeader(QChar sep)
{
    return QStringLiteral("Время, с;Дата и время;"
                          "Канал 1, график (код × 0.006575), В;Канал 1, индикатор, В;"
                          "Канал 13, график (код × 6.25E-7), А;Канал 13, индикатор, мА;"
                          "Канал 16, график (код × 3.125E-8), А;Канал 16, индикатор, мА;Канал 16, индикатор, мкА")
        .replace(u'.', sep);
}

} // namespace

class TestGraphExport : public QObject, private GraphStage {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QLocale m_locale;

    QString path(const QString &name) const { return m_dir->filePath(name); }
    static void keepShot(const QString &file)
    {
        const QString shots = qEnvironmentVariable("ZLT_SHOTS_DIR");
        if (!shots.isEmpty()) {
            const QString target = QDir(shots).filePath(QStringLiteral("export-") + QFileInfo(file).fileName());
            QFile::remove(target);
            QFile::copy(file, target);
        }
    }

    // Channels 1 and 13 from the start, 16 from the third exchange on.
    void plotKnownExchanges()
    {
        toggle(1);
        toggle(13);
        feedAt(30, replyWith({{1, 1000}, {13, 1600}, {16, 5}}));
        feedAt(60, replyWith({{1, -32768}, {13, 0}, {16, 5}}));
        toggle(16);
        feedAt(90, replyWith({{1, 0}, {13, -1600}, {16, -32768}}));
    }
    // The operator chooses the name in the dialog, then the file is written.
    bool saveThrough(QAction *item, const QString &name, bool expectWritten = true)
    {
        seams::setFileNameHandler([name](bool save, const QString &) { return save ? name : QString(); });
        QSignalSpy written(&graph(), &TFormGraph::FileWritten);
        item->trigger();
        if (!written.wait(WaitMs) || written.size() != 1)
            return false;
        return written.at(0).at(1).toBool() == expectWritten;
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        holdClock();
        m_dir = std::make_unique<QTemporaryDir>();
        m_locale = QLocale();
    }
    void cleanup()
    {
        tearDown();   // waits for a file still being written
        seams::setFileNameHandler({});
        QLocale::setDefault(m_locale);
        m_dir.reset();
        for (int i = 1; i <= 4; ++i)
            K[i] = 1;
    }

    void tableOfKnownPoints_data();
    void tableOfKnownPoints();
    void lineTitles_data();
    void lineTitles();
    void dateToTheMillisecond_data();
    void dateToTheMillisecond();
    void shownTimesOnly_data();
    void shownTimesOnly();
    void pictureFileByNameAndFilter_data();
    void pictureFileByNameAndFilter();

    void contextMenuOfTheChart();
    void savedDataInTheLocale_data();
    void savedDataInTheLocale();
    void savedDataHasWhatTheIndicatorsShowed();
    void pointsBeforeTheOriginWasSetAgainLeftOut();
    void cancelledDialogWritesNothing();
    void savedPicture_data();
    void savedPicture();
    void copiedPictureIsTheChart();
    void unwritableFileLosesNothing_data();
    void unwritableFileLosesNothing();

    void exportsWhileExchanging();
};

// ---- the table and the file names ----------------------------------------------

void TestGraphExport::tableOfKnownPoints_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("comma") << QChar(u',')
                           << QStringList{knownHeader(u','),
                                          "0,03;2024-05-01 14:03:12,375;6,575;3,281;;;;;",
                                          "0,06;2024-05-01 14:03:12,405;-1,5;-0,788;0,001;-0,5031;;;",
                                          "0,06;2024-05-01 14:03:12,405;;;0,002;-1,0031;;;",
                                          "0,09;2024-05-01 14:03:12,435;0;0,000;;;-0,001024;-1,02400;",
                                          "0,7;2024-05-01 14:03:13,045;;;;;3,125E-8;;10,000"};
    QTest::newRow("point") << QChar(u'.')
                           << QStringList{knownHeader(u'.'),
                                          "0.03;2024-05-01 14:03:12.375;6.575;3.281;;;;;",
                                          "0.06;2024-05-01 14:03:12.405;-1.5;-0.788;0.001;-0.5031;;;",
                                          "0.06;2024-05-01 14:03:12.405;;;0.002;-1.0031;;;",
                                          "0.09;2024-05-01 14:03:12.435;0;0.000;;;-0.001024;-1.02400;",
                                          "0.7;2024-05-01 14:03:13.045;;;;;3.125E-8;;10.000"};
}

void TestGraphExport::tableOfKnownPoints()
{
    QFETCH(QChar, separator);
    QFETCH(QStringList, rows);
    const QDateTime origin(QDate(2024, 5, 1), QTime(14, 3, 12, 345));
    const QByteArray csv = GraphCsv(knownLines(), origin, separator);
    QCOMPARE(tableRows(csv), rows);

    // No line: the header of the two time columns only.
    QCOMPARE(tableRows(GraphCsv({}, origin, separator)), QStringList{"Время, с;Дата и время"});
    // A line with no point left: its indicator column in the unit it has now.
    const GraphLine empty{15, Qt::red, {}, {}, {}, "мкА"};
    QCOMPARE(tableRows(GraphCsv({empty}, origin, separator)),
             QStringList{QStringLiteral("Время, с;Дата и время;Канал 15, график (код × 3.125E-8), А;"
                                        "Канал 15, индикатор, мкА")
                             .replace(u'.', separator)});
}

void TestGraphExport::lineTitles_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("title");   // with a comma separator
    QTest::newRow("1") << 1 << "Канал 1 (код × 0,006575), В";
    QTest::newRow("3") << 3 << "Канал 3 (код × 0,0016146875), В";
    QTest::newRow("10") << 10 << "Канал 10 (код × 0,000625), В";
    QTest::newRow("12") << 12 << "Канал 12 (код × 0,0003125), В";
    QTest::newRow("13") << 13 << "Канал 13 (код × 6,25E-7), А";
    QTest::newRow("16") << 16 << "Канал 16 (код × 3,125E-8), А";
}

void TestGraphExport::lineTitles()
{
    QFETCH(int, channel);
    QFETCH(QString, title);
    QCOMPARE(GraphLineTitle(channel, u','), title);
    static const QRegularExpression comma(QStringLiteral("(\\d),(\\d)"));
    QCOMPARE(GraphLineTitle(channel, u'.'), QString(title).replace(comma, QStringLiteral("\\1.\\2")));
}

void TestGraphExport::dateToTheMillisecond_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("date");   // the origin is 14:03:12,345
    QTest::newRow("just under half a millisecond") << 0.0024 << "2024-05-01 14:03:12,347";
    QTest::newRow("half, to an odd millisecond") << 0.0025 << "2024-05-01 14:03:12,348";
    QTest::newRow("just over half a millisecond") << 0.0026 << "2024-05-01 14:03:12,348";
    QTest::newRow("half, to an even millisecond") << 0.0035 << "2024-05-01 14:03:12,349";
}

void TestGraphExport::dateToTheMillisecond()
{
    QFETCH(double, seconds);
    QFETCH(QString, date);
    const QDateTime origin(QDate(2024, 5, 1), QTime(14, 3, 12, 345));
    const QStringList rows =
        tableRows(GraphCsv({GraphLine{2, Qt::red, {seconds}, {1}, {{0.5L, 3, "В"}}, "В"}}, origin, u','));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1], QString::number(seconds).replace(u'.', u',') + u';' + date + QStringLiteral(";1;0,500"));
}

void TestGraphExport::shownTimesOnly_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<std::vector<double>>("kept");
    const std::vector<double> none;
    QTest::newRow("both ends kept, just outside dropped") << 1.0 << 2.0 << std::vector<double>{1, 1.5, 2};
    QTest::newRow("one instant") << 1.5 << 1.5 << std::vector<double>{1.5};
    QTest::newRow("between two points") << 1.2 << 1.4 << none;
}

void TestGraphExport::shownTimesOnly()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(std::vector<double>, kept);
    const std::vector<double> times{0.9999, 1, 1.5, 2, 2.0001};
    std::vector<GraphLine> lines{GraphLine{3, Qt::red, times, {}, {}, {}},
                                 GraphLine{14, Qt::blue, {1.5, 2.5}, {-1, -2}, {{0.15L, 4, "мА"}, {0.25L, 4, "мА"}}, "мА"}};
    for (double t : times)
        lines[0].value.push_back(t * 10);   // each value tells its time
    KeepShownTimes(lines, from, to);
    QCOMPARE(lines[0].channel, 3);
    QCOMPARE(lines[0].time, kept);
    std::vector<double> values;
    for (double t : kept)
        values.push_back(t * 10);
    QCOMPARE(lines[0].value, values);
    QCOMPARE(lines[1].time, from <= 1.5 && 1.5 <= to ? std::vector<double>{1.5} : std::vector<double>{});
    QCOMPARE(lines[1].value.size(), lines[1].time.size());
    // The indicator's readings go with their points.
    QCOMPARE(lines[1].shown.size(), lines[1].time.size());
    if (!lines[1].shown.empty())
        QCOMPARE(double(lines[1].shown[0].value), 0.15);
}

void TestGraphExport::pictureFileByNameAndFilter_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("pdf");
    const QString png = QStringLiteral("Изображение PNG (*.png)");
    const QString pdf = QStringLiteral("Документ PDF (*.pdf)");
    QTest::newRow("png name, pdf filter") << "/d/a.png" << pdf << "/d/a.png" << false;
    QTest::newRow("pdf name in capitals, png filter") << "/d/a.PDF" << png << "/d/a.PDF" << true;
    QTest::newRow("no suffix, png filter") << "/d/a" << png << "/d/a.png" << false;
    QTest::newRow("no suffix, pdf filter") << "/d/a" << pdf << "/d/a.pdf" << true;
    QTest::newRow("other suffix, png filter") << "/d/a.jpg" << png << "/d/a.jpg.png" << false;
    QTest::newRow("dotted folder, pdf filter") << "/d.v2/a" << pdf << "/d.v2/a.pdf" << true;
    QTest::newRow("no filter given") << "/d/a" << QString() << "/d/a.png" << false;
}

void TestGraphExport::pictureFileByNameAndFilter()
{
    QFETCH(QString, chosen);
    QFETCH(QString, filter);
    QFETCH(QString, fileName);
    QFETCH(bool, pdf);
    QCOMPARE(PictureFilters(), QStringLiteral("Изображение PNG (*.png);;Документ PDF (*.pdf)"));
    const PictureTarget target = PictureTargetFor(chosen, filter);
    QCOMPARE(target.fileName, fileName);
    QCOMPARE(target.format == PictureFormat::Pdf, pdf);
}

// ---- the window ---------------------------------------------------------------

void TestGraphExport::contextMenuOfTheChart()
{
    start();
    graph().show();
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    const auto openMenu = [&]() -> QMenu * {
        emit graph().Chart1->customContextMenuRequested(QPoint(100, 100));
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    };

    QMenu *menu = openMenu();
    QVERIFY(menu);
    QCOMPARE(menu, graph().PopupMenuChart);
    QStringList texts;
    for (const QAction *a : menu->actions())
        texts << a->text();
    QCOMPARE(texts, (QStringList{"Сохранить данные…", "Сохранить изображение…", "Копировать изображение"}));
    // No line yet: no data to save, but the chart can be pictured.
    QVERIFY(!graph().NSaveData->isEnabled());
    QVERIFY(graph().NSaveImage->isEnabled());
    QVERIFY(graph().NCopyImage->isEnabled());
    menu->close();
    QTRY_VERIFY(!QApplication::activePopupWidget());

    toggle(4);
    menu = openMenu();
    QVERIFY(menu);
    QVERIFY(graph().NSaveData->isEnabled());
    menu->close();
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestGraphExport::savedDataInTheLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QChar>("separator");
    QTest::newRow("comma locale") << QLocale(QLocale::Russian, QLocale::Russia) << QChar(u',');
    QTest::newRow("point locale") << QLocale(QLocale::English, QLocale::UnitedStates) << QChar(u'.');
}

void TestGraphExport::savedDataInTheLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QChar, separator);
    QLocale::setDefault(locale);
    start();
    plotKnownExchanges();
    m_seams->clockMs = StartMs + 90;   // saved at the time of the last point

    const QString name = path(QStringLiteral("графики"));   // the suffix comes by itself
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(saveThrough(graph().NSaveData, name));
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(m_seams->boxes.isEmpty());
    QCOMPARE(entriesOf(m_dir->path()), QStringList{"графики.csv"});

    const QStringList rows = tableRows(fileBytes(name + QStringLiteral(".csv")));
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QStringLiteral("Время, с;Дата и время;"
                                     "Канал 1, график (код × 0.006575), В;Канал 1, индикатор, В;"
                                     "Канал 13, график (код × 6.25E-7), А;Канал 13, индикатор, мА;"
                                     "Канал 16, график (код × 3.125E-8), А;Канал 16, индикатор, мА")
                          .replace(u'.', separator));
    // Graph value and indicator reading of each line, side by side.
    const QList<QStringList> expected = {
        {"0.03", "6.575", "6.563", "0.001", "-0.5000", "", ""},
        {"0.06", "-215.4496", "-215.040", "0", "0.0000", "", ""},
        {"0.09", "0", "0.000", "-0.001", "0.5000", "-0.001024", "-1.02400"},
    };
    for (int r = 0; r < 3; ++r) {
        const QStringList fields = rows[r + 1].split(u';');
        QCOMPARE(fields.size(), 8);
        QStringList want = expected[r];
        for (QString &w : want)
            w.replace(u'.', separator);
        QCOMPARE(QStringList{fields[0]} + fields.mid(2), want);
        // The local time of the point: the time of saving, less the 90 ms since
        // the origin, plus the point's own seconds.
        const QDateTime at = QDateTime::fromString(fields[1], QStringLiteral("yyyy-MM-dd HH:mm:ss") + separator
                                                                   + QStringLiteral("zzz"));
        QVERIFY2(at.isValid(), qPrintable(fields[1]));
        const int sinceOrigin = 30 * (r + 1);
        QVERIFY2(at >= before.addMSecs(sinceOrigin - 90) && at <= after.addMSecs(sinceOrigin - 90),
                 qPrintable(fields[1]));
    }
}

void TestGraphExport::savedDataHasWhatTheIndicatorsShowed()
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    start();
    // Calibration codes: channel 1 at half gain, channel 13 ten codes up.
    form().ArrK[0] = -16384;
    form().ArrM0[12] = 10;
    toggle(1);
    toggle(13);
    toggle(16);
    // Each exchange as the cycle runs it: the indicators, then the graph.
    QStringList shown;
    const auto exchange = [&](std::uint64_t ms, const TRcvPak &reply) {
        form().ShowReply(reply);
        feedAt(ms, reply);
        shown << QStringList{indicator(1)->text(), indicator(13)->text(), indicator(16)->text()}.join(u'|');
    };
    exchange(30, replyWith({{1, 1000}, {13, 1600}, {16, -32768}}));
    exchange(60, replyWith({{1, -32768}, {13, 0}, {16, 3200}}));
    // Channel 16 to "±100 мкA", taken into effect as an exchange on "БАВ" does.
    form().RadioGroupChannel16->SetItemIndex(1);
    form().RadioGroupChannel16Click(form().RadioGroupChannel16);
    QCOMPARE(form().Label16->text(), QStringLiteral("мкА"));
    K[4] = 0.1L;
    exchange(90, replyWith({{1, 0}, {13, -1600}, {16, 3200}}));

    QVERIFY(saveThrough(graph().NSaveData, path(QStringLiteral("показания.csv"))));
    const QStringList rows = tableRows(fileBytes(path(QStringLiteral("показания.csv"))));
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], QStringLiteral("Время, с;Дата и время;"
                                     "Канал 1, график (код × 0,006575), В;Канал 1, индикатор, В;"
                                     "Канал 13, график (код × 6,25E-7), А;Канал 13, индикатор, мА;"
                                     "Канал 16, график (код × 3,125E-8), А;Канал 16, индикатор, мА;"
                                     "Канал 16, индикатор, мкА"));
    // The graph keeps the raw code; the indicator has the calibration
    // applied, channel 13 in milliamperes of the opposite sign, channel 16
    // in the unit of its range at the time.
    const QList<QStringList> expected = {
        {"0,03", "6,575", "3,281", "0,001", "-0,5031", "-0,001024", "-1,02400", ""},
        {"0,06", "-215,4496", "-107,520", "0", "-0,0031", "0,0001", "0,10000", ""},
        {"0,09", "0", "0,000", "-0,001", "0,4969", "0,0001", "", "10,000"},
    };
    for (int r = 0; r < 3; ++r) {
        const QStringList fields = rows[r + 1].split(u';');
        QCOMPARE(fields.size(), 9);
        QCOMPARE(QStringList{fields[0]} + fields.mid(2), expected[r]);
        // Exactly the indicators' texts after that reply.
        const QStringList texts = shown[r].split(u'|');
        QCOMPARE(fields[3], texts[0]);
        QCOMPARE(fields[5], texts[1]);
        QCOMPARE(fields[7] + fields[8], texts[2]);
    }
}

void TestGraphExport::pointsBeforeTheOriginWasSetAgainLeftOut()
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    start();
    plotKnownExchanges();
    // The origin set again 85 ms after the first one, as switching the
    // continuous exchange on does: the points of 0,06 and 0,09 s now lie
    // after the graph's clock, off the time axis.
    form().BegT = (StartMs + 85) / 1000.0L;
    feedAt(130, replyWith({{1, 2000}, {13, 3200}, {16, 10}}));
    QVERIFY(graph().BottomMaximum() > 0.044 && graph().BottomMaximum() < 0.046);
    QCOMPARE(graph().Lines()[0].time.size(), std::size_t(4));   // still in the line

    QVERIFY(saveThrough(graph().NSaveData, path(QStringLiteral("after.csv"))));
    const QStringList rows = tableRows(fileBytes(path(QStringLiteral("after.csv"))));
    QCOMPARE(rows.size(), 3);
    const auto withoutDate = [](const QString &row) {
        QStringList fields = row.split(u';');
        fields.removeAt(1);
        return fields;
    };
    QCOMPARE(withoutDate(rows[1]), (QStringList{"0,03", "6,575", "6,563", "0,001", "-0,5000", "", ""}));
    QCOMPARE(withoutDate(rows[2]), (QStringList{"0,045", "13,15", "13,125", "0,002", "-1,0000", "3,125E-7", "0,00031"}));
}

void TestGraphExport::cancelledDialogWritesNothing()
{
    start();
    plotKnownExchanges();
    QSignalSpy written(&graph(), &TFormGraph::FileWritten);
    seams::setFileNameHandler([](bool, const QString &) { return QString(); });
    graph().NSaveData->trigger();
    graph().NSaveImage->trigger();
    // Files are written one after another: once a later one is done, a
    // cancelled one would have been written before it.
    QVERIFY(saveThrough(graph().NSaveData, path(QStringLiteral("later.csv"))));
    QCOMPARE(written.size(), 1);
    QCOMPARE(entriesOf(m_dir->path()), QStringList{"later.csv"});
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestGraphExport::savedPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pdf");
    QTest::newRow("png") << "график.png" << false;
    QTest::newRow("pdf") << "график.pdf" << true;
    QTest::newRow("no suffix: the first filter, png") << "график" << false;
}

void TestGraphExport::savedPicture()
{
    QFETCH(QString, name);
    QFETCH(bool, pdf);
    start();
    plotKnownExchanges();
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    const QSize chart = graph().Chart1->size();
    QVERIFY(!chart.isEmpty());
    QVERIFY(saveThrough(graph().NSaveImage, path(name)));
    QVERIFY(m_seams->boxes.isEmpty());
    const QString file = path(QFileInfo(name).suffix().isEmpty() ? name + QStringLiteral(".png") : name);
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QFileInfo(file).fileName()});
    const int dpi = QPicture().logicalDpiY();   // the chart's pixels per inch as recorded

    // The window is as it was: its chart has no legend.
    QVERIFY(!graph().Chart1->legend->visible());
    QCOMPARE(graph().Chart1->plotLayout()->elementCount(), 1);
    QCOMPARE(graph().Chart1->size(), chart);
    // The picture's legend held every line in channel order, saying what it plots.
    QCPLegend *const legend = graph().Chart1->legend;
    QList<QCPPlottableLegendItem *> items;   // the legend's cells, less the empty ones
    for (int i = 0; i < legend->itemCount(); ++i)
        if (auto *item = qobject_cast<QCPPlottableLegendItem *>(legend->item(i)))
            items << item;
    QCOMPARE(items.size(), 3);
    const int channels[] = {1, 13, 16};
    for (int i = 0; i < 3; ++i) {
        QCPPlottableLegendItem *const item = items[i];
        QCOMPARE(item->plottable(), static_cast<QCPAbstractPlottable *>(form().Series[channels[i]]));
        QCOMPARE(item->plottable()->name(), GraphLineTitle(channels[i], LocaleDecimalSeparator()));
    }

    if (pdf) {
        const QByteArray bytes = fileBytes(file);
        QVERIFY(bytes.startsWith("%PDF-"));
        // One page of the chart's width, taller by the legend below it.
        const QSizeF page = mediaBox(bytes);
        QVERIFY2(qAbs(page.width() - chart.width() * 72.0 / dpi) < 1, qPrintable(QString::number(page.width())));
        QVERIFY2(page.height() > (chart.height() + 10) * 72.0 / dpi, qPrintable(QString::number(page.height())));
        QVERIFY2(page.height() < chart.height() * 1.5 * 72.0 / dpi, qPrintable(QString::number(page.height())));
        return;
    }
    QImage image(file);
    QVERIFY(!image.isNull());
    QCOMPARE(QFileInfo(file).size() > 0, true);
    keepShot(file);
    // Twice the chart's pixels, and twice the legend's below them; no
    // smaller than the window.
    QCOMPARE(image.width(), chart.width() * 2);
    const int band = image.height() / 2 - chart.height();
    QCOMPARE(image.height(), 2 * (chart.height() + band));
    QVERIFY2(band >= 10 && band < chart.height() / 2, qPrintable(QString::number(band)));
    QVERIFY(image.width() >= graph().width() && image.height() >= graph().height());
    // Printed, it has the chart's size on the screen.
    QVERIFY(qAbs(image.dotsPerMeterX() - 2 * dpi / 0.0254) < 2);
    // The chart, at its size on the screen: its face, and the lines in their colours.
    const QImage plot = image.copy(0, 0, image.width(), 2 * chart.height());
    const QImage key = image.copy(0, 2 * chart.height(), image.width(), image.height() - 2 * chart.height());
    QCOMPARE(image.pixelColor(1, 1).rgb(), vcl::clBtnFace().rgb());
    for (int ch : {1, 13}) {
        QVERIFY2(hasPixelOf(plot, TFormGraph::SeriesColor(form().Series[ch])), qPrintable(QString::number(ch)));
        QVERIFY2(hasPixelOf(key, TFormGraph::SeriesColor(form().Series[ch])), qPrintable(QString::number(ch)));
    }
    // A single point makes no line, but the legend has its colour.
    QVERIFY(!hasPixelOf(plot, TFormGraph::SeriesColor(form().Series[16])));
    QVERIFY(hasPixelOf(key, TFormGraph::SeriesColor(form().Series[16])));
    QVERIFY(!hasPixelOf(image, TFormGraph::Palette().at(5)));   // no line of that colour
    // The legend's texts and frame below the chart.
    QVERIFY(hasPixelOf(key, Qt::black));
}

void TestGraphExport::copiedPictureIsTheChart()
{
    start();
    plotKnownExchanges();
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    QGuiApplication::clipboard()->clear();
    QSignalSpy copied(&graph(), &TFormGraph::ImageCopied);
    graph().NCopyImage->trigger();
    QVERIFY(copied.wait(WaitMs));
    const QImage onClipboard = QGuiApplication::clipboard()->image();
    QCOMPARE(onClipboard.width(), graph().Chart1->width() * 2);
    QVERIFY(onClipboard.height() > graph().Chart1->height() * 2);   // the legend below
    QCOMPARE(copied.at(0).at(0).toSize(), onClipboard.size());
    QVERIFY(m_seams->boxes.isEmpty());

    // The same picture as the PNG file of the same moment.
    QVERIFY(saveThrough(graph().NSaveImage, path(QStringLiteral("same.png"))));
    const QImage saved(path(QStringLiteral("same.png")));
    QVERIFY(saved.convertToFormat(QImage::Format_RGB32) == onClipboard.convertToFormat(QImage::Format_RGB32));
}

void TestGraphExport::unwritableFileLosesNothing_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("name");        // under the test's folder
    QTest::addColumn<QString>("makeFolder");  // made first, "" for none
    QTest::addColumn<QString>("reason");      // %1: the folder of the name
    QTest::newRow("data into a missing folder") << "data" << "нет/графики.csv" << "" << "папки «%1» нет";
    QTest::newRow("picture into a missing folder") << "image" << "нет/график.png" << "" << "папки «%1» нет";
    QTest::newRow("pdf into a missing folder") << "image" << "нет/график.pdf" << "" << "папки «%1» нет";
    QTest::newRow("data onto a folder") << "data" << "таблица.csv" << "таблица.csv" << "это имя папки";
    QTest::newRow("picture onto a folder") << "image" << "рисунок.png" << "рисунок.png" << "это имя папки";
}

void TestGraphExport::unwritableFileLosesNothing()
{
    QFETCH(QString, item);
    QFETCH(QString, name);
    QFETCH(QString, makeFolder);
    QFETCH(QString, reason);
    start();
    plotKnownExchanges();
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    if (!makeFolder.isEmpty())
        QVERIFY(QDir(m_dir->path()).mkdir(makeFolder));
    const QStringList folderBefore = entriesOf(m_dir->path());
    const std::vector<GraphLine> linesBefore = graph().Lines();
    const double bottomMin = graph().BottomMinimum(), bottomMax = graph().BottomMaximum();
    QAction *action = item == QLatin1String("data") ? graph().NSaveData : graph().NSaveImage;

    const QString bad = path(name);
    QVERIFY(saveThrough(action, bad, false));
    const QString folder = QDir::toNativeSeparators(QFileInfo(bad).absolutePath());
    QCOMPARE(m_seams->boxes.size(), 1);
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
    QCOMPARE(m_seams->boxes.first().text,
             QStringLiteral("Не удалось записать «%1»: %2.\nГрафики остаются в окне: сохраните их в другое место.")
                 .arg(QDir::toNativeSeparators(bad), reason.contains(QLatin1String("%1")) ? reason.arg(folder) : reason));

    // Nothing else changed: the lines, the axis, the folder (no stray file).
    QCOMPARE(entriesOf(m_dir->path()), folderBefore);
    if (!makeFolder.isEmpty())
        QVERIFY(entriesOf(path(makeFolder)).isEmpty());
    const std::vector<GraphLine> linesAfter = graph().Lines();
    QCOMPARE(linesAfter.size(), linesBefore.size());
    for (std::size_t i = 0; i < linesAfter.size(); ++i) {
        QCOMPARE(linesAfter[i].channel, linesBefore[i].channel);
        QCOMPARE(linesAfter[i].time, linesBefore[i].time);
        QCOMPARE(linesAfter[i].value, linesBefore[i].value);
    }
    QCOMPARE(graph().BottomMinimum(), bottomMin);
    QCOMPARE(graph().BottomMaximum(), bottomMax);

    // Another place then takes it.
    m_seams->clear();
    const QString good = path(QStringLiteral("good.") + QFileInfo(name).suffix());
    QVERIFY(saveThrough(action, good));
    QVERIFY(m_seams->boxes.isEmpty());
    QVERIFY(QFileInfo(good).size() > 0);
}

// ---- end to end -------------------------------------------------------------

void TestGraphExport::exportsWhileExchanging()
{
    m_seams->fixedClock = false;   // the real clock: the lines follow the exchanges
    m_sim = std::make_unique<SimProcess>();
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorText()));
    start(m_sim->path());
    QVERIFY(CommInit);
    form().PageControl1->setCurrentWidget(form().TabSheetU);
    for (int ch = 1; ch <= 16; ++ch)
        toggle(ch);
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    form().ButtonOnOffChange->click();
    QTRY_VERIFY_WITH_TIMEOUT(form().PackCount >= 20, 20000);

    // Three files asked for one after another while the exchange runs.
    QSignalSpy written(&graph(), &TFormGraph::FileWritten);
    const quint16 countAtStart = form().PackCount;
    for (const QString name : {"live.csv", "live.png", "live.pdf"}) {
        seams::setFileNameHandler([this, name](bool, const QString &) { return path(name); });
        (name.endsWith(QLatin1String("csv")) ? graph().NSaveData : graph().NSaveImage)->trigger();
    }
    QTRY_VERIFY_WITH_TIMEOUT(written.size() == 3, WaitMs);
    const quint16 countAtEnd = form().PackCount;
    form().ButtonOnOffChange->click();
    for (const QList<QVariant> &w : written)
        QVERIFY2(w.at(1).toBool(), qPrintable(w.at(0).toString()));
    QVERIFY(m_seams->boxes.isEmpty());
    // The exchange went on meanwhile: written on the window thread, the
    // files would all be done before the first exchange after the request.
    // (A fault of a loaded machine may come at any time; the benchmark
    // counts them with and without exports.)
    QVERIFY(countAtEnd > countAtStart);

    // The table holds every plotted line, one row per exchange.
    const QStringList rows = tableRows(fileBytes(path(QStringLiteral("live.csv"))));
    // Time, date, and the graph's and the indicator's value of every line.
    QCOMPARE(rows.first().split(u';').size(), 34);
    QVERIFY(rows.size() > countAtStart);   // the header and a row per exchange so far
    for (const QString &row : rows.mid(1)) {
        const QStringList fields = row.split(u';');
        QCOMPARE(fields.size(), 34);
        QVERIFY2(!fields.contains(QString()), qPrintable(row));   // every line had a point at every time
    }
    QVERIFY(!QImage(path(QStringLiteral("live.png"))).isNull());
    keepShot(path(QStringLiteral("live.png")));
    keepShot(path(QStringLiteral("live.pdf")));
    QVERIFY(fileBytes(path(QStringLiteral("live.pdf"))).startsWith("%PDF-"));
}

QTEST_MAIN(TestGraphExport)
#include "tst_graph_export.moc"
