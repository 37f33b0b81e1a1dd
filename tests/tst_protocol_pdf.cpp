// The calibration protocol as PDF: what a reader of the file finds in it
// (poppler's pdftotext and pdfinfo read it back), that no item is cut
// across pages, and that a failed write leaves no file.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "ProtocolFixture.h"
#include "TestSupport.h"
#include "verification/ProtocolPdf.h"

namespace {

int PageCount(const QString &pdf)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(toolOutput(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Pages on which the text is found; an item's title is not found inside a
// longer one ("Канал 1" in "Канал 12").
QList<int> PagesWith(const QStringList &pages, const QString &text)
{
    const QRegularExpression re(QRegularExpression::escape(text) + QStringLiteral("(?!\\d)"));
    QList<int> found;
    for (int i = 0; i < pages.size(); ++i)
        if (pages[i].contains(re))
            found.append(i);
    return found;
}

} // namespace

class TestProtocolPdf : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char *tool : {"pdftotext", "pdfinfo"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                     "poppler-utils missing: run scripts/setup");
    }

    void wholeDevice()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("protocol.pdf"));
        const calib::ProtocolData data = fixture::Protocol();
        QString error;
        QVERIFY2(calib::WriteProtocolPdf(data, file, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.read(5), QByteArray("%PDF-"));

        const int count = PageCount(file);
        const QStringList pages = pdfPageTexts(file);
        QVERIFY2(count > 1, "19 items do not fit on one page");
        QCOMPARE(pages.size(), count);
        // Every page numbered, out of the pages there are.
        for (int i = 0; i < count; ++i)
            QVERIFY2(pages[i].contains(QStringLiteral("Страница %1 из %2").arg(i + 1).arg(count)),
                     qPrintable(QStringLiteral("page %1").arg(i + 1)));
        QVERIFY(pages[0].contains(QStringLiteral("Протокол калибровки")));
        QVERIFY(pages[0].contains(data.header.serialNumber));
        QVERIFY(pages[0].contains(data.instruments[0].identity));

        // Each item once; a measured one whole on its page: its title, its
        // table's last row and its codes after adjustment together.
        for (const calib::ProtocolItem &item : data.items) {
            const QList<int> on = PagesWith(pages, item.title);
            QVERIFY2(!on.isEmpty(), qPrintable(item.title));
            if (item.skipped) {
                QVERIFY(pages[on.first()].contains(item.note));
                continue;
            }
            QCOMPARE(PagesWith(pages, item.codesBefore), QList<int>{on.first()});
            QCOMPARE(PagesWith(pages, item.codesAfter), QList<int>{on.first()});
        }
        // The verdicts where their items are, and in the summary.
        QCOMPARE(PagesWith(pages, QStringLiteral("Заключение: не годен")),
                 QList<int>{PagesWith(pages, fixture::FailedTitle).first()});
        QCOMPARE(PagesWith(pages, QStringLiteral("Заключение: не определено")),
                 QList<int>{PagesWith(pages, fixture::UndeterminedTitle).first()});
        const QString last = pages.last();
        QVERIFY(last.contains(QStringLiteral("Позиций: 19; годны: 16; не годны: 1; не определено: 1; пропущены: 1; не выполнены: 0.")));
        QVERIFY(last.contains(QStringLiteral("Не годны: %1.").arg(fixture::FailedTitle)));
        QVERIFY(last.contains(QStringLiteral("Не определено: %1.").arg(fixture::UndeterminedTitle)));
        QVERIFY(last.contains(QStringLiteral("Пропущены: %1.").arg(fixture::SkippedTitle)));
        QVERIFY(last.contains(QStringLiteral("Калибровку выполнил")));
        QVERIFY(last.contains(QStringLiteral("Проверил")));
    }

    // The pages follow the content: the form, the instruments and the
    // method on the first page, one item with the summary whole on the next.
    void oneItemOnePage()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("one.pdf"));
        calib::ProtocolData data = fixture::Protocol();
        data.items = {data.items[4]};
        QString error;
        QVERIFY2(calib::WriteProtocolPdf(data, file, &error), qPrintable(error));
        QCOMPARE(PageCount(file), 2);
        const QStringList pages = pdfPageTexts(file);
        QCOMPARE(pages.size(), 2);
        QVERIFY(pages[0].contains(QStringLiteral("Страница 1 из 2")));
        QVERIFY(pages[1].contains(QStringLiteral("Страница 2 из 2")));
        QVERIFY(pages[1].contains(data.items[0].title));
        QVERIFY(pages[1].contains(QStringLiteral("Позиций: 1; годны: 0; не годны: 1;")));
        QVERIFY(pages[1].contains(QStringLiteral("До регулировки")));

        // Verified only: one table, headed so, no adjustment to speak of.
        data.items[0].verifyOnly = true;
        QVERIFY2(calib::WriteProtocolPdf(data, file, &error), qPrintable(error));
        const QString only = pdfPageTexts(file).join(u'\n');
        QVERIFY(only.contains(QStringLiteral("Поверка без регулировки (коэффициенты прежние)")));
        QVERIFY(!only.contains(QStringLiteral("До регулировки")));
        QVERIFY(!only.contains(QStringLiteral("После регулировки")));
        // Nor in the plot's legend.
        QVERIFY2(!only.split(QRegularExpression(QStringLiteral("\\s+"))).contains(QStringLiteral("после")), qPrintable(only));
    }

    // Pages: each block whole, a heading with the block after it.
    // What a laboratory's report must carry, each on the page: the
    // laboratory, the customer, the method, the item's condition, both
    // dates and the run's times, the program, the protocol number on every
    // page, the person authorising and their function, the reference's
    // certificate and a warning for its past due date, the tolerances the
    // verdicts are against, k and U/T per point, the span verified and the
    // results' scope; a stopped item says "не выполнен" and keeps its table.
    void laboratoryFields()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("lab.pdf"));
        calib::ProtocolData data = fixture::Protocol();
        calib::ProtocolHeader &h = data.header;
        h.laboratory = QStringLiteral("Лаборатория электрических измерений");
        h.laboratoryAddress = QStringLiteral("г. Тверь, ул. Лесная, 5");
        h.customer = QStringLiteral("АО «Заказчик»");
        h.method = QStringLiteral("МК 01-2026");
        h.itemCondition = QStringLiteral("исправен, пломбы целы");
        h.issueDate = QStringLiteral("18.12.2026");
        h.startTime = QStringLiteral("15.12.2026 10:02:03");
        h.endTime = QStringLiteral("15.12.2026 10:04:05");
        h.programVersion = QStringLiteral("«Калибровка ЗЛТ», версия 0.1");
        h.number = QStringLiteral("ЗЛТ-0421-117-20261215-100203-ОЧЕНЬ-ДЛИННЫЙ-НОМЕР");
        h.authorisedBy = QStringLiteral("Иванов И. И.");
        h.authorisedFunction = QStringLiteral("начальник лаборатории");
        data.instruments[0].certificate = QStringLiteral("№ 123/2026, ЦСМ, от 31.03.2026");
        data.instruments[0].connection = QStringLiteral("tcp:192.168.0.15:5025");
        data.warnings << QStringLiteral("Источник: срок действия калибровки истёк 15.11.2026, калибровка выполнена 17.12.2026");
        data.requirements << QStringLiteral("каналы: ± 0,1 % шкалы");
        data.stopReason = QStringLiteral("отменено оператором");
        data.items[4].span = QStringLiteral("от −9 до 9 В (от −90 до 90 % шкалы)");
        data.items[4].asFound[0].coverage = 2.43;
        data.items[4].asFound[0].effectiveDof = 7;
        data.items[4].asFound[0].riskFlag = true;
        data.items[4].asFound[0].ratio = 0.42;
        data.items[6].status = QStringLiteral("не выполнен");
        data.items[6].asLeft.clear();
        data.items[6].codesAfter.clear();
        data.items[6].verdict = calib::Verdict::Undetermined;
        QString error;
        QVERIFY2(calib::WriteProtocolPdf(data, file, &error), qPrintable(error));
        const QStringList pages = pdfPageTexts(file);
        QVERIFY(pages.size() > 1);
        const QString all = pages.join(u'\n');
        // Words wrapped over lines come out of the text with line ends: compare without blanks.
        const auto flat = [](QString t) { return t.remove(QRegularExpression(QStringLiteral("\\s+"))); };
        for (const QString &field :
             {h.laboratory, h.laboratoryAddress, h.customer, h.method, h.itemCondition, h.issueDate, h.startTime,
              h.endTime, h.programVersion, h.authorisedBy, h.authorisedFunction, data.instruments[0].certificate,
              data.instruments[0].connection, data.warnings[0], data.requirements[0], data.items[4].span,
              QStringLiteral("Результаты относятся только к калиброванному прибору"),
              QStringLiteral("Дата выпуска протокола"), QStringLiteral("Дата калибровки"), QStringLiteral("Утвердил"),
              QStringLiteral("2%1 43 (7)").arg(QLocale().decimalPoint()).remove(u' '),
              QStringLiteral("0%1 42*").arg(QLocale().decimalPoint()).remove(u' '), QStringLiteral("U > T/3"),
              QStringLiteral("Процедура остановлена: отменено оператором"), QStringLiteral("Заключение: не выполнен")})
            QVERIFY2(flat(all).contains(flat(field)), qPrintable(field));
        // The number, not cut, on every page's foot.
        for (int i = 0; i < pages.size(); ++i)
            QVERIFY2(flat(pages[i]).contains(flat(QStringLiteral("№ ") + h.number)), qPrintable(QString::number(i + 1)));
        QVERIFY2(flat(pages[0]).contains(flat(h.number)), "the number in the form");
        // The stopped item keeps its table of what it measured before it stopped.
        const QList<int> on = PagesWith(pages, data.items[6].title);
        QVERIFY(!on.isEmpty());
        QVERIFY(pages[on.first()].contains(QStringLiteral("До регулировки")));
    }

    void placeBlocks_data()
    {
        QTest::addColumn<QList<double>>("heights");
        QTest::addColumn<QList<bool>>("keep");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<QList<double>>("tops");
        QTest::newRow("fits exactly") << QList<double>{60, 40} << QList<bool>{false, false} << QList<int>{0, 0}
                                      << QList<double>{0, 60};
        QTest::newRow("a little over") << QList<double>{60, 40.001} << QList<bool>{false, false}
                                       << QList<int>{0, 1} << QList<double>{0, 0};
        QTest::newRow("heading and block fit") << QList<double>{50, 10, 40} << QList<bool>{false, true, false}
                                               << QList<int>{0, 0, 0} << QList<double>{0, 50, 60};
        QTest::newRow("heading goes with block") << QList<double>{50, 10, 40.001}
                                                 << QList<bool>{false, true, false} << QList<int>{0, 1, 1}
                                                 << QList<double>{0, 0, 10};
        QTest::newRow("taller than a page") << QList<double>{30, 150, 10} << QList<bool>{false, false, false}
                                            << QList<int>{0, 1, 2} << QList<double>{0, 0, 0};
        QTest::newRow("heading before a block taller than a page")
            << QList<double>{50, 10, 150} << QList<bool>{false, true, false} << QList<int>{0, 0, 1}
            << QList<double>{0, 50, 0};
    }
    void placeBlocks()
    {
        QFETCH(QList<double>, heights);
        QFETCH(QList<bool>, keep);
        QFETCH(QList<int>, pages);
        QFETCH(QList<double>, tops);
        QList<calib::BlockSize> blocks;
        for (qsizetype i = 0; i < heights.size(); ++i)
            blocks.append({heights[i], keep[i]});
        const QList<calib::BlockPlace> places = calib::PlaceBlocks(blocks, 100);
        QCOMPARE(places.size(), heights.size());
        for (qsizetype i = 0; i < places.size(); ++i) {
            QCOMPARE(places[i].page, pages[i]);
            QCOMPARE(places[i].top, tops[i]);
        }
    }

    // Two significant digits of the smallest U or tolerance; no "-0".
    void numbers_data()
    {
        QTest::addColumn<double>("smallest");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0.01") << 0.01 << 3 << 1234.5678 << QStringLiteral("1234.568");
        QTest::newRow("just under 0.01") << 0.0099 << 4 << -0.00004 << QStringLiteral("0.0000");
        QTest::newRow("0.001") << 0.001 << 4 << -0.00006 << QStringLiteral("-0.0001");
        QTest::newRow("just under 0.001") << 0.00099 << 5 << 9.000071 << QStringLiteral("9.00007");
    }
    void numbers()
    {
        QFETCH(double, smallest);
        QFETCH(int, decimals);
        QFETCH(double, value);
        QFETCH(QString, text);
        calib::ProtocolItem item = fixture::Protocol().items[0];
        for (auto *list : {&item.asFound, &item.asLeft})
            for (calib::ProtocolPoint &p : *list) {
                p.uncertainty = 0.5;
                p.tolerance = 0.7;
            }
        item.asLeft[2].uncertainty = smallest;
        QCOMPARE(calib::ProtocolDecimals(item), decimals);
        QCOMPARE(calib::ProtocolNumber(value, decimals, QLocale::c()), text);
    }

    // The user's decimal separator in the numbers.
    void decimalSeparator_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("reference");
        QTest::newRow("comma") << QStringLiteral("ru_RU") << QStringLiteral("9,00007");
        QTest::newRow("point") << QStringLiteral("en_US") << QStringLiteral("9.00007");
    }
    void decimalSeparator()
    {
        QFETCH(QString, locale);
        QFETCH(QString, reference);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("sep.pdf"));
        calib::ProtocolData data = fixture::Protocol();
        data.items = {data.items[0]};
        QString error;
        const bool written = calib::WriteProtocolPdf(data, file, &error);
        QLocale::setDefault(before);
        QVERIFY2(written, qPrintable(error));
        // The +9 V point's reference, to the five decimals its U of 0.0006 asks for.
        QVERIFY(pdfPageTexts(file).join(QString()).contains(reference));
    }

    // A failed write says why, names the file, and leaves nothing under its name.
    void writeFailure_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder missing") << QStringLiteral("missing/protocol.pdf") << QStringLiteral("папки");
        QTest::newRow("name of a folder") << QStringLiteral("folder") << QStringLiteral("это имя папки");
    }
    void writeFailure()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        const QString file = dir.filePath(name);
        calib::ProtocolData data = fixture::Protocol();
        data.items = {data.items[0]};
        QString error;
        QVERIFY(!calib::WriteProtocolPdf(data, file, &error));
        QVERIFY2(error.startsWith(QStringLiteral("Не удалось записать протокол «%1»")
                                      .arg(QDir::toNativeSeparators(file))),
                 qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(!QFileInfo(file).isFile());
        // Nothing left beside it either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("folder")});
    }
};

QTEST_MAIN(TestProtocolPdf)
#include "tst_protocol_pdf.moc"
