// The input ranges of channels 11, 12, 15 and 16 on page "БАВ": the unit
// label and the indicator's placeholder change at once with the operator's
// choice, the multipliers K only with the next exchange made on that page.
// With ZLT_SHOTS_DIR set, it leaves a picture of the page after a change.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "SimProcess.h"
#include "TestSupport.h"
#include "controls/TRadioGroup.h"
#include "display/FormTmpInd.h"
#include "display/InputRanges.h"
#include "display/ReplyConversion.h"
#include "link/SerialPort.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

namespace {

// A click on the item's button, as the operator makes it.
void operatorChooses(TRadioGroup *group, int item)
{
    QRadioButton *b = group->Button(item);
    // The point is 6 pixels in from the left edge at half the button's height. It lies inside the
    // button, so the press goes through the group's click handling as an operator's would.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
}

} // namespace

// Each test builds its own TFormMain. cleanup closes it, and the simulator when one ran, then puts
// the global multipliers K[1..4] back to 1 so no test inherits another's.
class TestInputRanges : public QObject {
    Q_OBJECT

private:
    // Recorder of the program's boxes, made new for every test in init.
    std::unique_ptr<SeamRecorder> m_seams;
    // Started only by the exchange test; the other tests leave it empty.
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<TFormMain> m_form;
    // Holds the simulator's packet log.
    QTemporaryDir m_dir;

    TFormMain &form() { return *m_form; }

private slots:
    void initTestCase()
    {
        // Test mode keeps the program's settings apart from the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }
    void init() { m_seams = std::make_unique<SeamRecorder>(); }
    void cleanup()
    {
        closeWindowOnSim(m_form, m_sim, m_seams);
        // K is indexed from 1. The exchange test shows K[1] following channel 11 and K[4]
        // following channel 16.
        for (int i = 1; i <= 4; ++i)
            K[i] = 1;
    }

    void texts_data();
    void texts();
    void choiceChangesLabelAndPlaceholderAtOnce_data();
    void choiceChangesLabelAndPlaceholderAtOnce();
    void noItemChangesNothing();
    void multipliersFollowOnlyAnExchangeOnThePage();
};

void TestInputRanges::texts_data()
{
    // true selects CurrentRangeTexts, false selects VoltageRangeTexts, with the same item index.
    QTest::addColumn<bool>("current");   // channels 15, 16; else 11, 12
    QTest::addColumn<int>("item");
    // An empty unit means no texts are returned: item -1, item 2 of the voltage list and item 4 of
    // the current list.
    QTest::addColumn<QString>("unit");   // "" : no texts
    QTest::addColumn<QString>("placeholder");
    // The number of decimals is set per item, not per unit: ±1 мA and ±1 мкA both show three.
    QTest::newRow("±10 В") << false << 0 << "В" << "0.00";
    QTest::newRow("±100 мВ") << false << 1 << "мВ" << "0.0";
    QTest::newRow("voltage item 2") << false << 2 << "" << "";
    QTest::newRow("voltage, none") << false << -1 << "" << "";
    QTest::newRow("±1 мA") << true << 0 << "мА" << "0.000";
    QTest::newRow("±100 мкA") << true << 1 << "мкА" << "0.0";
    QTest::newRow("±10 мкA") << true << 2 << "мкА" << "0.00";
    QTest::newRow("±1 мкA") << true << 3 << "мкА" << "0.000";
    QTest::newRow("current item 4") << true << 4 << "" << "";
    QTest::newRow("current, none") << true << -1 << "" << "";
}

void TestInputRanges::texts()
{
    QFETCH(bool, current);
    QFETCH(int, item);
    QFETCH(QString, unit);
    QFETCH(QString, placeholder);
    const std::optional<RangeTexts> t = current ? CurrentRangeTexts(item) : VoltageRangeTexts(item);
    QCOMPARE(t.has_value(), !unit.isEmpty());
    if (t) {
        QCOMPARE(t->unit, unit);
        QCOMPARE(t->placeholder, placeholder);
    }
    // The units are Cyrillic throughout (only the items' own "мA" end in a Latin A).
    for (QChar c : unit)
        QVERIFY(c.script() == QChar::Script_Cyrillic);
}

void TestInputRanges::choiceChangesLabelAndPlaceholderAtOnce_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("indicator");
    QTest::addColumn<QList<int>>("items");          // chosen one after the other
    QTest::addColumn<QStringList>("units");         // after each
    QTest::addColumn<QStringList>("placeholders");  // after each
    // Items are chosen in the listed order, and each one differs from the one before. Channel 16
    // runs 3, 2, 1, 0, the reverse of channel 15.
    QTest::newRow("11") << "RadioGroupChannel11" << "Label11" << "StaticText11" << QList<int>{1, 0}
                        << QStringList{"мВ", "В"} << QStringList{"0.0", "0.00"};
    QTest::newRow("12") << "RadioGroupChannel12" << "Label12" << "StaticText12" << QList<int>{1, 0}
                        << QStringList{"мВ", "В"} << QStringList{"0.0", "0.00"};
    QTest::newRow("15") << "RadioGroupChannel15" << "Label15" << "StaticText15" << QList<int>{1, 2, 3, 0}
                        << QStringList{"мкА", "мкА", "мкА", "мА"}
                        << QStringList{"0.0", "0.00", "0.000", "0.000"};
    QTest::newRow("16") << "RadioGroupChannel16" << "Label16" << "StaticText16" << QList<int>{3, 2, 1, 0}
                        << QStringList{"мкА", "мкА", "мкА", "мА"}
                        << QStringList{"0.000", "0.00", "0.0", "0.000"};
}

void TestInputRanges::choiceChangesLabelAndPlaceholderAtOnce()
{
    QFETCH(QString, group);
    QFETCH(QString, label);
    QFETCH(QString, indicator);
    QFETCH(QList<int>, items);
    QFETCH(QStringList, units);
    QFETCH(QStringList, placeholders);
    // No port exists at this path, so no exchange can run and K must stay at 1.
    m_form = std::make_unique<TFormMain>(QStringLiteral("/nonexistent/zlt"));
    // TabSheetTuning is the page "БАВ" that holds the four range groups.
    form().PageControl1->setCurrentWidget(form().TabSheetTuning);
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    auto *g = form().findChild<TRadioGroup *>(group);
    auto *l = form().findChild<QLabel *>(label);
    auto *t = form().findChild<QLabel *>(indicator);
    QVERIFY(g && l && t);
    for (int i = 0; i < items.size(); ++i) {
        // Writing a value first proves that the choice itself replaced the text with the
        // placeholder.
        t->setText(QStringLiteral("12.345"));   // a value shown before
        operatorChooses(g, items.at(i));
        QCOMPARE(g->ItemIndex(), items.at(i));
        QCOMPARE(l->text(), units.at(i));
        QCOMPARE(t->text(), placeholders.at(i));
    }
    for (int k = 1; k <= 4; ++k)
        QCOMPARE(double(K[k]), 1.0);   // no exchange ran
}

void TestInputRanges::noItemChangesNothing()
{
    m_form = std::make_unique<TFormMain>(QStringLiteral("/nonexistent/zlt"));
    for (TRadioGroup *g : {form().RadioGroupChannel11, form().RadioGroupChannel16})
        g->SetItemIndex(-1);
    form().Label11->setText("x");
    form().StaticText11->setText("1.0");
    // The handlers are called directly here, because no button is checked that a click could
    // reach.
    form().RadioGroupChannel11Click(form().RadioGroupChannel11);
    QCOMPARE(form().Label11->text(), QStringLiteral("x"));
    QCOMPARE(form().StaticText11->text(), QStringLiteral("1.0"));
    // Unlike channel 11, which keeps its texts, channel 16 with no item shows the texts of its
    // item 0: мА and 0.000.
    form().RadioGroupChannel16Click(form().RadioGroupChannel16);
    QCOMPARE(form().Label16->text(), QStringLiteral("мА"));
    QCOMPARE(form().StaticText16->text(), QStringLiteral("0.000"));
}

void TestInputRanges::multipliersFollowOnlyAnExchangeOnThePage()
{
    const QString log = m_dir.filePath(QStringLiteral("packets.log"));
    m_sim = std::make_unique<SimProcess>();
    // The simulator writes each packet it receives to the log as a line of hex bytes, read back at
    // the end.
    QVERIFY2(m_sim->start({"--log", log}), qPrintable(m_sim->errorText()));
    m_form = std::make_unique<TFormMain>(m_sim->path());
    QVERIFY(CommInit);
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    form().ActionOnOffChange->setChecked(true);   // no count box; the timer stays off
    // The locale's separator is used to build the expected indicator texts.
    const QChar sep = LocaleDecimalSeparator();
    // Channel 11's raw code, as its calibration window shows it.
    form().IndClick(form().StaticText11);
    // The window opened by IndClick, the only indicator window at this point.
    TFormTmpIndic *window = form().findChildren<TFormTmpIndic *>().first();
    // The window's hex field is read as unsigned 16 bits and then taken as signed, so FFF0 gives
    // -16.
    const auto rawCode11 = [&] { return std::int16_t(window->StaticTextHEX1->text().toUShort(nullptr, 16)); };

    form().PageControl1->setCurrentWidget(form().TabSheetTuning);
    operatorChooses(form().RadioGroupChannel11, 1);   // ±100 мВ
    operatorChooses(form().RadioGroupChannel16, 2);   // ±10 мкA
    QCOMPARE(form().Label11->text(), QStringLiteral("мВ"));
    QCOMPARE(form().StaticText11->text(), QStringLiteral("0.0"));
    QCOMPARE(form().Label16->text(), QStringLiteral("мкА"));
    QCOMPARE(form().StaticText16->text(), QStringLiteral("0.00"));
    QCOMPARE(double(K[1]), 1.0);
    QCOMPARE(double(K[4]), 1.0);

    // An exchange on another page: the new unit with the old multiplier.
    form().PageControl1->setCurrentWidget(form().TabSheetU);
    // One manual exchange; PackCount counts each one.
    form().ActionSendExecute(form().ActionSend);
    QCOMPARE(form().PackCount, quint16(1));
    QCOMPARE(double(K[1]), 1.0);
    QCOMPARE(double(K[4]), 1.0);
    std::int16_t code = rawCode11();
    // With K[1] still 1, a code of 100 gives 100 × 0.0003125 × 1 / 0.001 = 31.25, shown with three
    // decimals.
    QCOMPARE(form().StaticText11->text(), FormatFixed(code * 0.0003125L * 1.0L / 0.001L, 3, sep));

    // The next exchange on "БАВ" sets them and tells the device.
    form().PageControl1->setCurrentWidget(form().TabSheetTuning);
    form().ActionSendExecute(form().ActionSend);
    QCOMPARE(form().PackCount, quint16(2));
    // Only the channels whose choice changed move: K[1] for ±100 мВ and K[4] for ±10 мкA. K[2] and
    // K[3] stay 1.
    QCOMPARE(double(K[1]), 0.01);
    QCOMPARE(double(K[2]), 1.0);
    QCOMPARE(double(K[3]), 1.0);
    QCOMPARE(double(K[4]), double(0.01L));
    code = rawCode11();
    // The same code now scales by 0.01, so a code of 100 gives 0.3125 before it is formatted with
    // three decimals.
    QCOMPARE(form().StaticText11->text(), FormatFixed(code * 0.0003125L * 0.01L / 0.001L, 3, sep));
    // 2 * 64 + 2 is 130, which is hex 82; the logged packet carries the same byte.
    QCOMPARE(form().Label78->text(), QStringLiteral("82"));   // 2 * 64 + item 2 of channel 16
    // Continuous exchange is switched off again before cleanup.
    form().ActionOnOffChange->setChecked(false);

    // The picture is taken only when ZLT_SHOTS_DIR names a directory; it is created if missing.
    const QString shots = qEnvironmentVariable("ZLT_SHOTS_DIR");
    if (!shots.isEmpty()) {
        window->close();
        QVERIFY(QDir().mkpath(shots));
        QVERIFY(form().grab().save(QDir(shots).filePath(QStringLiteral("page-5-bav-ranges.png"))));
    }
    m_sim->stop();
    QFile f(log);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // SkipEmptyParts drops the empty piece left after the final line feed.
    const QStringList packets = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
    // Two packets, one per ActionSendExecute. The second, sent from "БАВ", is the one that carries
    // the range byte 82.
    QCOMPARE(packets.size(), 2);
    QCOMPARE(packets.at(1), QStringLiteral("40 82 00"));
}

QTEST_MAIN(TestInputRanges)
#include "tst_input_ranges.moc"
