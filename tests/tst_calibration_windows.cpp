// The calibration assistant's windows on the real main window, fed with
// replies through the receive phase's refresh and timed by the tick seam:
// the menu items, the settling mark, the button states, every refusal, apply
// and check, and the record's save and load.
//
// With ZLT_SCREENSHOT_DIR set, the screenshots test writes both windows
// mid-procedure there as PNG files.

#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "TestSupport.h"
#include "adjustment/AssistantLook.h"
#include "adjustment/AssistantRecord.h"
#include "adjustment/CalibrationJournal.h"
#include "calibration/TFormChannelCal.h"
#include "calibration/TFormGeneratorCal.h"
#include "controls/TRadioGroup.h"
#include "controls/TStaticText.h"
#include "display/FormTmpInd.h"
#include "instruments/BenchSetup.h"
#include "procedure/ProcedureRunner.h"
#include "procedure/TFormCalibrateAll.h"
#include "base/HexCode.h"
#include "link/SerialPort.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"
#include "stimulus/ValueCoding.h"

using namespace calib;

namespace {

// Puts the locale's decimal separator in place of each period, so expected texts and typed values
// match in any locale.
QString sep(QString s)
{
    return s.replace(u'.', LocaleDecimalSeparator());
}

} // namespace

// Drives the calibration windows on a main window with no device behind it. Replies are built in
// memory and passed in the order the receive phase uses. Time comes from the seam's tick counter,
// which only the tests advance.
class TestCalibrationWindows : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<TFormMain> m_form;
    // Valid between init and cleanup only; m_form is created in init and reset in cleanup.
    TFormMain &form() { return *m_form; }

    // One accepted reply with the given code on one channel, 30 ms later.
    void feed(int channel, int code, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            // The fixed clock moves only here and where a test adds to it, so each reply is 30 ms
            // after the last and the 1000 ms reply timeout can be crossed exactly.
            m_seams->ticks += 30;
            TRcvPak r;
            // Only the named channel's slot is set; the other slots keep the values TRcvPak starts
            // with.
            r.Data[channel] = std::int16_t(code);
            // As the receive phase does: the windows, then the indicators.
            form().RefreshIndicWindows(r);
            form().ShowReply(r);
        }
        // What the windows' 250 ms timers do; the test does not wait for them.
        for (auto *w : form().findChildren<TFormChannelCal *>())
            w->Refresh();
        // The generator windows are refreshed too, because a generator window can use a channel as
        // its meter.
        for (auto *w : form().findChildren<TFormGeneratorCal *>())
            w->Refresh();
    }
    TFormCalibrateAll *openCalibrateAll()
    {
        // The window opens through the menu action; processEvents lets it show before it is looked
        // up, and the lookup returns null if none opened.
        form().NCalibrateAll->trigger();
        QApplication::processEvents();
        return form().findChild<TFormCalibrateAll *>();
    }
    TFormChannelCal *openChannel(int channel)
    {
        // The right-click makes this channel's indicator the popup's component; the calibration
        // action reads that component to know which channel to open.
        QTStaticTextOf(channel);
        form().NCalibration->trigger();
        // Only a visible window for the channel counts; if none is found the result is null, which
        // the tests check against.
        for (auto *w : form().findChildren<TFormChannelCal *>())
            if (w->Channel() == channel && w->isVisible())
                return w;
        return nullptr;
    }
    // The operator right-clicks the channel's indicator.
    void QTStaticTextOf(int channel)
    {
        // The indicator is found by object name, StaticText1 to StaticText16, inside GroupBox3.
        TStaticText *t = form().GroupBox3->findChild<TStaticText *>(QStringLiteral("StaticText%1").arg(channel));
        // A mouse-kind context menu event at (2, 2) inside the indicator, with the matching global
        // position, as a right-click would send.
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(2, 2), t->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(t, &e);
        // The popup opened by the event is hidden at once; the test triggers the actions directly
        // and does not click in it.
        form().PopupMenu1->hide();
    }
    void setText(QLineEdit *edit, const QString &text)
    {
        // setText does not emit editingFinished, so it is emitted by hand; the window reads and
        // checks the field only on that signal.
        edit->setText(sep(text));
        emit edit->editingFinished();
    }
    // Points 1 and 2 of channel 5 taken on a channel reading 2 % high and 40
    // codes low: ideal -20000 and 20000 (+-13.19375 V).
    TFormChannelCal *measuredChannel5()
    {
        TFormChannelCal *w = openChannel(5);
        // The channel reads 1.02 × (−20000) − 40 = −20440 and 1.02 × 20000 − 40 = 20360.
        // Thirty-two replies fill the default window.
        feed(5, -20440, 32);
        QTest::mouseClick(w->ButtonMeasure1, Qt::LeftButton);
        feed(5, 20360, 32);
        QTest::mouseClick(w->ButtonMeasure2, Qt::LeftButton);
        // The references are set with setText alone: these fields are read from their text when
        // needed, not on editingFinished.
        w->EditRef1->setText(sep(QStringLiteral("-13.19375")));
        w->EditRef2->setText(sep(QStringLiteral("13.19375")));
        return w;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        m_seams = std::make_unique<SeamRecorder>();
        // With fixed ticks the clock stays where the test puts it, so timing checks do not depend
        // on how long the test really takes.
        m_seams->fixedTicks = true;
        m_seams->ticks = 5000;
        // The port is a path in the temporary directory that nothing creates, so no device is ever
        // reached.
        m_form = std::make_unique<TFormMain>(m_dir.filePath(QStringLiteral("no-such-port")));
        form().show();
        // Boxes recorded while the form was being built are dropped, so each test sees only its
        // own.
        m_seams->clear();
    }
    void cleanup()
    {
        // The handlers are cleared so the next test starts with the seams' defaults: no file
        // chosen, no to questions.
        seams::setFileNameHandler({});
        seams::setAnswerHandler({});
        seams::setSaveChoiceHandler({});
        // The form goes before the seams, since the recorder can still receive boxes while the
        // form closes.
        m_form.reset();
        // The range multipliers K[1] to K[4] go back to 1; rangeChanges changes K[1] to mimic an
        // exchange, and the next test would read the changed value.
        for (int i = 1; i <= 4; ++i)
            K[i] = 1.0L;
        m_seams.reset();
        StopSystem();
    }

    void menuItems();
    void settlingMarkAndButtons();
    void settleLimits();
    void channelRefusals();
    void rangeChanges();
    void applyAndCheck();
    void saveAndLoadRoundTrip();
    void damagedFilesChangeNothing();
    void unwritableFileKeepsTheRecord();
    void generatorMenuAndWindow();
    void generatorRefusals();
    void generatorApply();
    void generatorMeterChannel();
    void remainingRefusals();
    void fieldsReadEitherSeparator_data();
    void fieldsReadEitherSeparator();
    void journalKeepsEveryCalibration();
    void journalThatCannotBeWritten();
    void closeAsksWhileUnsaved_data();
    void closeAsksWhileUnsaved();
    void closeAsksAgainAfterAChange();
    void assistantsFitA768PxScreen();
    void screenshots();
    void calibrateAllFitsA768PxScreen();
    void calibrateAllReadingsFloor_data();
    void calibrateAllReadingsFloor();
    void calibrateAllHeaderKeptAndPrinted_data();
    void calibrateAllHeaderKeptAndPrinted();
    void calibrateAllCertificateU();
};

void TestCalibrationWindows::menuItems()
{
    QStringList texts;
    // Separators are listed as "-" so the comparison also fixes their place in the menu.
    for (QAction *a : form().PopupMenu1->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(texts, (QStringList{"График", "Калибровка канала…", "-", "Сохранить протокол…",
                                 "Загрузить коэффициенты…", "Приборы стенда…", "Калибровать всё…"}));
    TFormChannelCal *w = openChannel(5);
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("Калибровка канала 5"));
    QVERIFY(!w->isModal());
    // Asked again for the same channel: the same window; another channel: its own.
    QCOMPARE(openChannel(5), w);
    // Another channel gets a window of its own, and the earlier one stays; so two windows exist.
    QVERIFY(openChannel(16) != w);
    QCOMPARE(form().findChildren<TFormChannelCal *>().size(), 2);
    // Asked a second time, channel 16's existing window is returned, so the count does not rise.
    QCOMPARE(openChannel(16)->windowTitle(), QStringLiteral("Калибровка канала 16"));
}

void TestCalibrationWindows::settlingMarkAndButtons()
{
    TFormChannelCal *w = openChannel(5);
    // The three buttons that depend on settling are read together; Apply depends on the points and
    // is checked apart.
    const auto buttons = [&] {
        return QList<bool>{w->ButtonMeasure1->isEnabled(), w->ButtonMeasure2->isEnabled(), w->ButtonCheck->isEnabled()};
    };
    const QList<bool> off{false, false, false}, on{true, true, true};
    const QString noReplies = QStringLiteral("Ответы не приходят: включите непрерывный обмен или нажимайте «Передача».");
    QCOMPARE(w->LabelMark->text(), noReplies);
    QCOMPARE(buttons(), off);
    QVERIFY(!w->ButtonApply->isEnabled());

    // One reply short of the default window of 32: no buttons yet.
    feed(5, 2000, 31);
    QCOMPARE(w->LabelMark->text(), QStringLiteral("Набираем отсчёты: 31 из 32."));
    QCOMPARE(buttons(), off);
    feed(5, 2004);
    QCOMPARE(w->LabelMark->text(), QStringLiteral("Установилось"));
    QCOMPARE(buttons(), on);
    // A code on channel 5 is 0.0006596875 V: 2004 × 0.0006596875 ≈ 1.3220 V, the last reply and
    // not the mean. The next line requires the same text as the main indicator.
    QCOMPARE(w->LabelShown->text(), sep(QStringLiteral("1.3220 В")));   // 2004 codes on channel 5
    QCOMPARE(w->LabelShown->text(), form().StaticText5->text() + QStringLiteral(" В"));
    // Mean (31 × 2000 + 2004) / 32 = 2000.125. The spread uses n − 1: 3.875² + 31 × 0.125² = 15.5,
    // and 15.5 / 31 = 0.5 gives √0.5 ≈ 0.71.
    QCOMPARE(w->LabelStats->text(), sep(QStringLiteral("Средний код 2000.13, СКО 0.71 кода, отсчётов 32 из 32")));

    // A reply exactly 1000 ms ago still counts; one more millisecond does not.
    m_seams->ticks += 1000;
    // The last reply is now exactly 1000 ms old.
    w->Refresh();
    QCOMPARE(w->LabelMark->text(), QStringLiteral("Установилось"));
    // Now 1001 ms old: past the limit, and all three buttons go off.
    m_seams->ticks += 1;
    w->Refresh();
    QCOMPARE(w->LabelMark->text(), noReplies);
    QCOMPARE(buttons(), off);
    // The window's own timer notices it too, without a reply.
    feed(5, 2000);
    // A single reply brings readiness back, because the window still holds its earlier readings.
    QVERIFY(w->ButtonMeasure1->isEnabled());
    // No Refresh is called by hand here; QTRY_COMPARE lets the window's own timer find the 5 s
    // gap.
    m_seams->ticks += 5000;
    QTRY_COMPARE(w->LabelMark->text(), noReplies);

    feed(5, 2000);
    // Reception is switched off; the window gives that as the cause, ahead of any check of the
    // replies.
    QTest::mouseClick(form().CheckBoxReceive, Qt::LeftButton);   // reception off
    w->Refresh();
    QCOMPARE(w->LabelMark->text(), QStringLiteral("Приём выключен: включите «Принимать данные с БАВ»."));
    QCOMPARE(buttons(), off);
    QTest::mouseClick(form().CheckBoxReceive, Qt::LeftButton);
    w->Refresh();
    QCOMPARE(buttons(), on);

    // A jump of the input: the spread, then the drift, keep it waiting.
    feed(5, 2100, 4);
    // Four readings of 2100 against 28 earlier ones near 2000 give a spread of 33.6 codes, above
    // the default limit of 4.
    QCOMPARE(w->LabelMark->text(), sep(QStringLiteral("СКО 33.6 кода больше допустимого 4.0: ждём успокоения.")));
    QCOMPARE(buttons(), off);
}

void TestCalibrationWindows::settleLimits()
{
    TFormChannelCal *w = openChannel(5);
    // Emitting editingFinished by hand through setText makes the window accept 8 as the new window
    // size.
    setText(w->EditWindow, QStringLiteral("8"));
    QCOMPARE(w->EditWindow->text(), QStringLiteral("8"));
    // The change of size restarts the count, so 7 of 8 shows.
    feed(5, 100, 7);
    QCOMPARE(w->LabelMark->text(), QStringLiteral("Набираем отсчёты: 7 из 8."));
    feed(5, 100);
    QCOMPARE(w->LabelMark->text(), QStringLiteral("Установилось"));
    // Not a window size: the one in force comes back.
    for (const QString &bad : {QStringLiteral("abc"), QStringLiteral("3"), QStringLiteral("8.5"), QStringLiteral("1001")}) {
        // Refused in turn: text, 3 (below the accepted 4), a fraction, and 1001; each time the
        // field goes back to 8.
        setText(w->EditWindow, bad);
        QCOMPARE(w->EditWindow->text(), QStringLiteral("8"));
    }
    // Four is accepted, so the smallest window size lies between 3 and 4.
    setText(w->EditWindow, QStringLiteral("4"));
    QCOMPARE(w->EditWindow->text(), QStringLiteral("4"));
    // The spread limit: {96, 104} x2 has deviation 4.62.
    feed(5, 96);
    // With a window of 4 these four replies are all of it: mean 100, squares 4 × 16 = 64, 64 / 3 ≈
    // 21.33, √ ≈ 4.62, above the default 4.
    feed(5, 104);
    feed(5, 96);
    feed(5, 104);
    QVERIFY(w->LabelMark->text().startsWith(QStringLiteral("СКО")));
    // Raising the limit to 5 settles the window at once, without another reply.
    setText(w->EditMaxDeviation, QStringLiteral("5"));
    QCOMPARE(w->LabelMark->text(), QStringLiteral("Установилось"));
    // A negative limit is refused and the field goes back to 5.
    setText(w->EditMaxDeviation, QStringLiteral("-1"));
    QCOMPARE(w->EditMaxDeviation->text(), QStringLiteral("5"));
    // The drift limit: halves 100 and 103.
    feed(5, 100, 2);
    // The window is now 100, 100, 103, 103: half means 100 and 103 give a drift of 3.0. The spread
    // √(4 × 1.5² / 3) ≈ 1.73 stays under 5, so only the drift decides.
    feed(5, 103, 2);
    setText(w->EditMaxDrift, QStringLiteral("2.5"));
    QCOMPARE(w->LabelMark->text(), sep(QStringLiteral("Дрейф 3.0 кода за окно больше допустимого 2.5: ждём успокоения.")));
    // A limit equal to the drift is accepted, so the drift limit includes its own value.
    setText(w->EditMaxDrift, QStringLiteral("3"));
    QCOMPARE(w->LabelMark->text(), QStringLiteral("Установилось"));
}

void TestCalibrationWindows::channelRefusals()
{
    TFormChannelCal *w = openChannel(5);
    // With no point taken, the refusal asks for both.
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Измерьте обе точки."));
    // At −20440 codes, far from zero, so the spacing test below has a far point to compare with.
    feed(5, -20440, 32);
    QTest::mouseClick(w->ButtonMeasure1, Qt::LeftButton);
    // All 32 readings are equal, so the recorded deviation is 0.00.
    QCOMPARE(w->LabelCode1->text(), sep(QStringLiteral("-20440.00")));
    QCOMPARE(w->LabelDeviation1->text(), sep(QStringLiteral("0.00")));
    QCOMPARE(w->LabelCount1->text(), QStringLiteral("32"));
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Измерьте точку 2."));

    // A second point 440 codes away.
    feed(5, -20000, 32);
    // Measured again, point 2 replaces its earlier reading.
    QTest::mouseClick(w->ButtonMeasure2, Qt::LeftButton);
    // Point 1's reference is still empty, but the spacing refusal comes first: the codes are
    // judged before the references.
    w->EditRef2->setText(QStringLiteral("1"));
    // 5 % of the 32767-code scale is 1638.35, shown as 1638; 440 codes is well short.
    QCOMPARE(w->LabelRefusal->text(),
             sep(QStringLiteral("Точки слишком близки: коды отличаются на 440.0, нужно не меньше 1638 (5 % шкалы). "
                                "Разнесите точки.")));
    QVERIFY(!w->ButtonApply->isEnabled());

    // Point 2 is taken again at 20360, so from here the refusals are about the references only.
    feed(5, 20360, 32);
    QTest::mouseClick(w->ButtonMeasure2, Qt::LeftButton);
    // Each reference is read when it changes, and the first one that does not parse is named.
    w->EditRef1->setText(QStringLiteral("abc"));
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Эталон точки 1 «abc» не число."));
    w->EditRef1->setText(sep(QStringLiteral("-13.19375")));
    w->EditRef2->clear();
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Эталон точки 2 «» не число."));
    w->EditRef2->setText(sep(QStringLiteral("-13.19375")));
    QCOMPARE(w->LabelRefusal->text(),
             QStringLiteral("Опорные значения точек совпадают: у точек должны быть разные значения."));
    // A 1000 V reference asks for a gain outside −32768 to 32767, so it is refused before any
    // rounding.
    w->EditRef2->setText(QStringLiteral("1000"));
    QVERIFY2(w->LabelRefusal->text().startsWith(QStringLiteral("Код усиления К не помещается в 16 бит: нужен ")),
             qPrintable(w->LabelRefusal->text()));
    // None of them changed anything.
    QCOMPARE(form().ArrM0[4], std::int16_t(0));
    // Index 4 holds channel 5's codes; channels are numbered from 1 and the arrays from 0.
    QCOMPARE(form().ArrK[4], std::int16_t(0));
    QVERIFY(RecordOf(form()).entries.isEmpty());
    QVERIFY(!w->ButtonApply->isEnabled());
    QCOMPARE(w->LabelM0->text(), QStringLiteral("—"));

    // With both references right, the refusal line turns into the ready message and the codes are
    // shown.
    w->EditRef2->setText(sep(QStringLiteral("13.19375")));
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Коэффициенты рассчитаны: «Применить» запишет их в канал."));
    // 0x0028 is 40, and 0xFD7D is −643 as a 16-bit code; both are shown as before → after.
    QCOMPARE(w->LabelM0->text(), QStringLiteral("0000 → 0028"));
    QCOMPARE(w->LabelK->text(), QStringLiteral("0000 → FD7D"));
    QVERIFY(w->LabelError1->text().startsWith(QStringLiteral("Ошибка в точке 1 после округления кодов: ")));
    QVERIFY(w->ButtonApply->isEnabled());
}

void TestCalibrationWindows::rangeChanges()
{
    TFormChannelCal *w = openChannel(11);
    feed(11, 3000, 32);
    QVERIFY(w->ButtonMeasure1->isEnabled());
    // "±100 мВ" chosen on "БАВ" but not yet sent: the multiplier in force is the old one.
    clickItem(form().RadioGroupChannel11, 1);
    w->Refresh();
    QCOMPARE(w->LabelMark->text(),
             QStringLiteral("Диапазон канала 11, выбранный на странице «БАВ», ещё не передан в ЗЛТ: сделайте обмен "
                            "на странице «БАВ»."));
    QVERIFY(!w->ButtonMeasure1->isEnabled());
    clickItem(form().RadioGroupChannel11, 0);
    w->Refresh();
    QTest::mouseClick(w->ButtonMeasure1, Qt::LeftButton);
    QVERIFY(w->MeasuredPoint(0));

    // The exchange on "БАВ" puts the new range in force: the readings start afresh.
    clickItem(form().RadioGroupChannel11, 1);
    K[1] = 0.01L;
    feed(11, -3000);
    QCOMPARE(w->LabelMark->text(), QStringLiteral("Набираем отсчёты: 1 из 32."));
    feed(11, -3000, 31);
    QTest::mouseClick(w->ButtonMeasure2, Qt::LeftButton);
    w->EditRef1->setText(QStringLiteral("1"));
    w->EditRef2->setText(QStringLiteral("-1"));
    QCOMPARE(w->LabelRefusal->text(),
             QStringLiteral("Диапазон канала сменился между точками: измерьте обе точки заново."));
    QTest::mouseClick(w->ButtonMeasure1, Qt::LeftButton);
    w->EditRef1->setText(QStringLiteral("2"));
    QVERIFY(!w->LabelRefusal->text().contains(QStringLiteral("Диапазон")));
    // Back to "±10 В" after both points.
    clickItem(form().RadioGroupChannel11, 0);
    K[1] = 1.0L;
    w->Refresh();
    QCOMPARE(w->LabelRefusal->text(),
             QStringLiteral("Диапазон канала сменился после измерения: измерьте обе точки заново."));
    QVERIFY(!w->ButtonApply->isEnabled());
}

void TestCalibrationWindows::applyAndCheck()
{
    TFormMain &f = form();
    // IndClick opens the temporary indicator window for channel 5, so the test can see it pick up
    // the new codes.
    f.IndClick(f.StaticText5);   // the channel window of channel 5 is open
    auto *tmp = f.findChild<TFormTmpIndic *>();
    QVERIFY(tmp);
    TFormChannelCal *w = measuredChannel5();
    QVERIFY(w->ButtonApply->isEnabled());
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    // The same numbers as the refusal test showed: M0 40, K −643.
    QCOMPARE(f.ArrM0[4], std::int16_t(40));
    QCOMPARE(f.ArrK[4], std::int16_t(-643));
    QCOMPARE(tmp->EditM0->text(), QStringLiteral("0028"));
    // The gain code −643 is shown there in 32-bit hex.
    QCOMPARE(tmp->EditK->text(), QStringLiteral("FFFFFD7D"));
    QVERIFY(!w->ButtonApply->isEnabled());
    QVERIFY(w->LabelApplied->text().startsWith(QStringLiteral("Применено в ")));
    QCOMPARE(RecordOf(f).entries.size(), 1);
    const RecordEntry &e = RecordOf(f).entries.first();
    QCOMPARE(e.target, Target::Channel);
    QCOMPARE(e.channel, 5);
    // The record stores the port in use, taken from the main window's combo.
    QCOMPARE(e.port, f.ComboBoxPort->currentText());
    QCOMPARE(double(e.points[0].code), -20440.0);
    QCOMPARE(double(e.points[1].reference), 13.19375);
    QCOMPARE(e.points[1].count, 32);
    QCOMPARE(int(e.kBefore), 0);
    QCOMPARE(int(e.kAfter), -643);
    QVERIFY(!e.check);

    // The next reply is shown calibrated: 1.02 * 20000 - 40 reads 19999.7
    // codes (13.19375 V is 20000).
    feed(5, 20360);
    // The numbers agree with (20360 + 40) × (1 − 643/32768) ≈ 19999.7 codes; × 0.0006596875 V that
    // is ≈ 13.1935 V.
    QCOMPARE(f.StaticText5->text(), sep(QStringLiteral("13.1935")));

    // The check: a third reading against a reference and the tolerance.
    QCOMPARE(w->EditTolerance->text(), sep(QStringLiteral("0.021616")));   // 0.1 % of 21.616 V
    // 1.02 × 10000 − 40 = 10160, the raw code for an ideal 10000; the reference below is that
    // ideal.
    feed(5, 10160, 32);   // ideal 10000: 6.596875 V
    w->EditCheckRef->setText(QStringLiteral("x"));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QCOMPARE(w->LabelCheckResult->text(), QStringLiteral("Эталон проверки «x» не число."));
    w->EditCheckRef->setText(sep(QStringLiteral("6.596875")));
    // A tolerance of zero is refused as not positive, the same as the negative one further on.
    w->EditTolerance->setText(QStringLiteral("0"));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QCOMPARE(w->LabelCheckResult->text(), QStringLiteral("Допуск «0» должен быть положительным числом."));
    // The refused checks stored nothing on the entry.
    QVERIFY(!RecordOf(f).entries.first().check);
    w->EditTolerance->setText(sep(QStringLiteral("0.021616")));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QVERIFY2(w->LabelCheckResult->text().startsWith(QStringLiteral("в допуске: показание ")),
             qPrintable(w->LabelCheckResult->text()));
    QVERIFY(RecordOf(f).entries.first().check->passed);
    // 6.7 against a reading near 6.5969 is about 0.1 V off, far beyond 0.021616.
    w->EditCheckRef->setText(sep(QStringLiteral("6.7")));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QVERIFY(w->LabelCheckResult->text().startsWith(QStringLiteral("вне допуска: показание ")));
    QVERIFY(!RecordOf(f).entries.first().check->passed);
    // A failed check is also stored, with the reference that was typed.
    QCOMPARE(double(RecordOf(f).entries.first().check->reference), 6.7);
}

void TestCalibrationWindows::saveAndLoadRoundTrip()
{
    TFormMain &f = form();
    // With nothing applied the save only reports that the record is empty.
    f.NSaveRecord->trigger();
    QCOMPARE(m_seams->texts(), QStringList{"Протокол калибровки пуст: ещё ни одна калибровка не применена."});
    m_seams->clear();

    TFormChannelCal *w = measuredChannel5();
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    const QString base = m_dir.filePath(QStringLiteral("запись"));
    // Saving is given the base name, and loading is given base.json; the message below shows both
    // .csv and .json written beside that base.
    seams::setFileNameHandler([&](bool save, const QString &) { return save ? base : base + QStringLiteral(".json"); });
    f.NSaveRecord->trigger();
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Протокол калибровки сохранён:\n%1.csv\n%1.json")
                                               .arg(QDir::toNativeSeparators(base))});
    QFile csv(base + QStringLiteral(".csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // The CSV starts with the UTF-8 byte order mark.
    QVERIFY(csv.readAll().startsWith("\xEF\xBB\xBF"));

    // Back to the default codes, then the file: first refused, then agreed.
    ApplyChannelCodes(f, 5, Codes{});
    // Channel 5 is back at the default codes, so loading the file has something to change.
    m_seams->clear();
    f.NLoadCodes->trigger();
    // The question names the file and each code that would change, before → after in hex.
    const QString question = QStringLiteral("Загрузить коэффициенты из «%1.json»?\nБудут изменены:\n"
                                            "Канал 5: М0 0000 → 0028, К 0000 → FD7D")
                                 .arg(QDir::toNativeSeparators(base));
    QCOMPARE(m_seams->texts(), QStringList{question});
    // With no answer handler set the question is declined, so the codes stay at zero.
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Question);
    QCOMPARE(f.ArrM0[4], std::int16_t(0));
    QCOMPARE(f.ArrK[4], std::int16_t(0));
    // Now the question is answered yes, and the file's codes are put in force.
    seams::setAnswerHandler([](const QString &) { return true; });
    f.NLoadCodes->trigger();
    QCOMPARE(f.ArrM0[4], std::int16_t(40));
    QCOMPARE(f.ArrK[4], std::int16_t(-643));
    // Once in force there is nothing to change.
    m_seams->clear();
    // The window's own Load button goes through the same path as the menu item.
    w->ButtonLoad->click();
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Коэффициенты из «%1.json» уже действуют: менять нечего.")
                                               .arg(QDir::toNativeSeparators(base))});
    // Only the code that differs is listed.
    f.ArrK[4] = 5;
    // Only K is made to differ from the file, so only K is listed.
    m_seams->clear();
    seams::setAnswerHandler([](const QString &) { return false; });
    f.NLoadCodes->trigger();
    QVERIFY(m_seams->texts().value(0).endsWith(QStringLiteral("Канал 5: К 0005 → FD7D")));
    // Cancelled file choice: nothing at all.
    seams::setFileNameHandler([](bool, const QString &) { return QString(); });
    // An empty name counts as a cancelled choice: neither load nor save shows any box.
    m_seams->clear();
    f.NLoadCodes->trigger();
    f.NSaveRecord->trigger();
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestCalibrationWindows::damagedFilesChangeNothing()
{
    TFormMain &f = form();
    TFormChannelCal *w = measuredChannel5();
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    // The one applied entry twice, so a fault in the second entry can show that the first is not
    // taken either.
    const QByteArray good = RecordJson(RecordOf(f).entries + QList<RecordEntry>{RecordOf(f).entries.first()});
    ApplyChannelCodes(f, 5, Codes{});
    // The answer is yes, so any file that got as far as the question would change the codes.
    seams::setAnswerHandler([](const QString &) { return true; });

    struct Case {
        QByteArray bytes;
        QString reason;
    };
    QByteArray partly = good;
    // The second calibration's gain code beyond 16 bits: the first is not taken either.
    const int at = partly.lastIndexOf("\"k\": -643");
    // lastIndexOf finds the second entry's "k"; 9 is the length of "\"k\": -643", replaced by a
    // value beyond 16 bits.
    QVERIFY(at > 0);
    partly.replace(at, 9, "\"k\": 99999");
    // Half a file, JSON that is not a record, and a record with one bad field; each one gives its
    // own reason.
    const QList<Case> cases = {
        {good.left(good.size() / 2), QStringLiteral("это не JSON")},
        {QByteArray("{\"a\": 1}"), QStringLiteral("это не протокол калибровки ЗЛТ")},
        {partly, QStringLiteral("калибровка 2, «after»: поле «k» должно быть целым от -32768 до 32767")},
    };
    const QString name = m_dir.filePath(QStringLiteral("broken.json"));
    seams::setFileNameHandler([&](bool, const QString &) { return name; });
    for (const Case &c : cases) {
        QFile out(name);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.bytes);
        out.close();
        m_seams->clear();
        f.NLoadCodes->trigger();
        // A damaged file gives one error box and no question.
        QCOMPARE(m_seams->boxes.size(), 1);   // no question asked
        QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
        const QString text = m_seams->boxes.first().text;
        QVERIFY2(text.startsWith(QStringLiteral("Файл «%1» не загружен: %2").arg(QDir::toNativeSeparators(name), c.reason)),
                 qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral(". Ничего не изменено.")));
        // Channel 5 stays at the defaults after each damaged file.
        QCOMPARE(f.ArrM0[4], std::int16_t(0));
        QCOMPARE(f.ArrK[4], std::int16_t(0));
    }
    // A file that is not there.
    QFile::remove(name);
    // A file that is missing is also reported under the file's name.
    m_seams->clear();
    f.NLoadCodes->trigger();
    QVERIFY(m_seams->texts().value(0).startsWith(QStringLiteral("Файл «%1» не загружен: ").arg(QDir::toNativeSeparators(name))));
}

void TestCalibrationWindows::unwritableFileKeepsTheRecord()
{
    TFormMain &f = form();
    TFormChannelCal *w = measuredChannel5();
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    // The directory does not exist, so the save cannot write.
    const QString bad = m_dir.filePath(QStringLiteral("no-such-dir/record.csv"));
    seams::setFileNameHandler([&](bool, const QString &) { return bad; });
    m_seams->clear();
    // The window's Save button takes the same path as the menu item.
    w->ButtonSave->click();
    QCOMPARE(m_seams->boxes.size(), 1);
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
    QVERIFY2(m_seams->texts().first().startsWith(QStringLiteral("Не удалось записать «%1»: ").arg(QDir::toNativeSeparators(bad))),
             qPrintable(m_seams->texts().first()));
    QVERIFY(m_seams->texts().first().endsWith(QStringLiteral("Протокол остаётся в программе: сохраните его в другое место.")));
    // The record still holds the entry after the failed save.
    QCOMPARE(RecordOf(f).entries.size(), 1);
    // Another place then takes it.
    const QString good = m_dir.filePath(QStringLiteral("record.csv"));
    // A writable place takes the next save; the .json is written beside the .csv, under the same
    // base name.
    seams::setFileNameHandler([&](bool, const QString &) { return good; });
    f.NSaveRecord->trigger();
    QVERIFY(QFile::exists(good));
    QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("record.json"))));
}

void TestCalibrationWindows::generatorMenuAndWindow()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    // Emitting the edit's context-menu signal opens the menu the way a right-click would; the test
    // then finds it as the active popup.
    emit f.EditVal1->customContextMenuRequested(QPoint(4, 4));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    // The menu holds more than five actions before the assistant's item, which is last.
    QVERIFY(actions.size() > 5);   // the edit's usual items come first
    QCOMPARE(actions.last()->text(), QStringLiteral("Калибровка генератора…"));
    actions.last()->trigger();
    // The menu is closed by hand once its action has run, so no popup is left open for later
    // steps.
    menu->close();
    auto *w = f.findChild<TFormGeneratorCal *>();
    QVERIFY(w);
    QCOMPARE(w->Output(), Target::Pair12);
    QCOMPARE(w->windowTitle(), QStringLiteral("Калибровка генератора: пара 1/2"));
    // Defaults: -80 %, +80 % and +50 % of "±1.2 В", 0.1 % of it as tolerance.
    QCOMPARE(w->EditSet1->text(), sep(QStringLiteral("-0.98304")));
    // The defaults are ±0.8 of the 1.2288 V scale: ±0.98304.
    QCOMPARE(w->EditSet2->text(), sep(QStringLiteral("0.98304")));
    QCOMPARE(w->EditCheckSet->text(), sep(QStringLiteral("0.6144")));
    QCOMPARE(w->EditTolerance->text(), sep(QStringLiteral("0.0012288")));
    QCOMPARE(w->LabelOutput->text(), sep(QStringLiteral("Пара 1/2, канал 1, диапазон ±1.2 В (шкала ±1.2288 В)")));
    // The range follows, and so do the defaults not typed over.
    w->EditSet2->setText(QStringLiteral("1"));
    // Point 2 was typed over and keeps "1"; point 1 still has its default, so it follows the new
    // range to −0.8 × 12.288 = −9.8304.
    clickItem(f.RadioGroupURange2, 1);
    w->Refresh();
    QCOMPARE(w->EditSet1->text(), sep(QStringLiteral("-9.8304")));
    QCOMPARE(w->EditSet2->text(), QStringLiteral("1"));
    QCOMPARE(w->LabelSetHeader->text(), QStringLiteral("Задано, В"));
    // On channel 2 the window works in millivolts, so its header and defaults are in mV.
    clickItem(f.RadioGroupCh12, 1);   // channel "2": millivolts
    w->Refresh();
    QCOMPARE(w->LabelSetHeader->text(), QStringLiteral("Задано, мВ"));
    QCOMPARE(w->EditSet1->text(), sep(QStringLiteral("-0.8192")));

    // The current's window from its value edit; the code edits lead there too.
    f.NGeneratorCalibrationClick(f.EditValCurr);
    // With pair 1/2 already open, the three calls add only two windows; windows are found by
    // output, not by the edit that opened them.
    f.NGeneratorCalibrationClick(f.EditTok);
    f.NGeneratorCalibrationClick(f.EditU2);
    QCOMPARE(f.findChildren<TFormGeneratorCal *>().size(), 3);
}

void TestCalibrationWindows::generatorRefusals()
{
    TFormMain &f = form();
    f.NGeneratorCalibrationClick(f.EditVal1);
    auto *w = f.findChild<TFormGeneratorCal *>();
    // Pair 1/2 is off, so nothing is set and the value edit stays at 0.
    QTest::mouseClick(w->ButtonSet1, Qt::LeftButton);
    QCOMPARE(w->LabelHint->text(), QStringLiteral("Пара 1/2 выключена: отметьте её на странице «БФН»."));
    QCOMPARE(f.EditVal1->text(), QStringLiteral("0"));
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    // Each refusal names the field and leaves the output as it was.
    w->EditSet1->setText(QStringLiteral("x"));
    QTest::mouseClick(w->ButtonSet1, Qt::LeftButton);
    QCOMPARE(w->LabelHint->text(), QStringLiteral("Задание точки 1 «x» не число."));
    w->EditSet1->setText(sep(QStringLiteral("1.3")));
    QTest::mouseClick(w->ButtonSet1, Qt::LeftButton);
    // 1.3 V is beyond the 1.2288 V scale, so it is refused before any code is made.
    QCOMPARE(w->LabelHint->text(), sep(QStringLiteral("Задание точки 1 за шкалой диапазона ±1.2288 В.")));
    QCOMPARE(f.EditVal1->text(), QStringLiteral("0"));
    // The refusals sent no code.
    QCOMPARE(f.CodU1, std::int16_t(0));
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Установите и измерьте обе точки."));

    // −0.98304 sits inside the scale and is set.
    w->EditSet1->setText(sep(QStringLiteral("-0.98304")));
    QTest::mouseClick(w->ButtonSet1, Qt::LeftButton);
    QCOMPARE(f.EditVal1->text(), sep(QStringLiteral("-0.98304")));
    // The expected code comes from the same coding function, with range 0 and zero codes, since no
    // calibration has been applied.
    const std::int16_t code = coding::ForwardCode(-0.98304L, coding::VoltageScale(0, 0, 0), 0, 0);
    QCOMPARE(f.CodU1, code);
    QCOMPARE(w->LabelSent1->text(), HexCode4(code));
    QCOMPARE(w->LabelHint->text(), QStringLiteral("Значение точки 1 установлено: код %1 уходит в ЗЛТ при каждом "
                                                  "обмене на странице «БФН».").arg(HexCode4(code)));
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Установите точку 2."));
    // From another page: the page is asked for, and the exchange only while it is off.
    f.PageControl1->setCurrentWidget(f.TabSheetTuning);
    // Setting from another page still works; the hint adds what the operator has to do for the
    // code to be sent.
    QTest::mouseClick(w->ButtonSet1, Qt::LeftButton);
    QVERIFY2(w->LabelHint->text().endsWith(QStringLiteral("Откройте страницу «БФН» и включите непрерывный обмен.")),
             qPrintable(w->LabelHint->text()));
    f.ActionOnOffChange->setChecked(true);  // as if on: the hint reads the state only
    // With exchange marked as on, only the page is asked for.
    QTest::mouseClick(w->ButtonSet1, Qt::LeftButton);
    QVERIFY2(w->LabelHint->text().endsWith(QStringLiteral("при каждом обмене на странице «БФН». Откройте страницу «БФН».")),
             qPrintable(w->LabelHint->text()));
    f.ActionOnOffChange->setChecked(false);
    f.PageControl1->setCurrentWidget(f.TabSheetU);
    // The meter is the operator's instrument: no "Измерить".
    QVERIFY(!w->ButtonMeasure1->isEnabled());
    // Point 2 is set, but point 1 has no measured value, so that is refused first.
    QTest::mouseClick(w->ButtonSet2, Qt::LeftButton);
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Введите или измерьте выход в точке 1."));
    // The measured value is checked when its text changes, so no click is needed.
    w->EditMeasured1->setText(QStringLiteral("abc"));
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Измерено в точке 1 «abc» не число."));
    w->EditMeasured1->setText(sep(QStringLiteral("-0.99")));
    w->EditMeasured2->setText(sep(QStringLiteral("-0.99")));
    // Equal measured values at both points cannot give a gain.
    QVERIFY(w->LabelRefusal->text().startsWith(QStringLiteral("Измеренные значения точек совпадают")));
    // A range change between the points.
    clickItem(f.RadioGroupURange2, 1);
    // Point 2 is set under the new range while point 1 holds the old one.
    QTest::mouseClick(w->ButtonSet2, Qt::LeftButton);
    w->EditMeasured2->setText(sep(QStringLiteral("0.99")));
    QCOMPARE(w->LabelRefusal->text(),
             QStringLiteral("Диапазон или канал генератора сменился между точками: установите обе точки заново."));
    QVERIFY(!w->ButtonApply->isEnabled());
    // Pair 1/2's offset and gain codes are still zero after all of these.
    QCOMPARE(f.UM01, std::int16_t(0));
    QCOMPARE(f.UK1, std::int16_t(0));

    // The current: switched off, then in the exponential mode.
    f.NGeneratorCalibrationClick(f.EditValCurr);
    // The window for the current is found by its output, since several windows are open now.
    TFormGeneratorCal *c = nullptr;
    for (auto *g : f.findChildren<TFormGeneratorCal *>())
        if (g->Output() == Target::Current)
            c = g;
    QVERIFY(c);
    // With the current off, the same message shows as the hint and in the output label.
    QTest::mouseClick(c->ButtonSet1, Qt::LeftButton);
    const QString off = QStringLiteral("Ток выключен («Отключить все»): выберите диапазон на странице «БФТ».");
    QCOMPARE(c->LabelHint->text(), off);
    QCOMPARE(c->LabelOutput->text(), off);
    f.PageControl1->setCurrentWidget(f.TabSheetTok);
    clickItem(f.RadioGroupRangeTok, 1);
    // With exponential mode on, the current changes by itself, and setting a point is refused.
    QTest::mouseClick(f.CheckBoxExp, Qt::LeftButton);
    QTest::mouseClick(c->ButtonSet1, Qt::LeftButton);
    QCOMPARE(c->LabelHint->text(),
             QStringLiteral("Включена «Экспонента»: ток меняется сам. Выключите её на время калибровки."));
}

void TestCalibrationWindows::generatorApply()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    clickItem(f.RadioGroupURange2, 1);   // "±12 В"
    f.NGeneratorCalibrationClick(f.EditVal1);
    auto *w = f.findChild<TFormGeneratorCal *>();
    // An output 1 % high and 25 codes up, as an instrument reads it.
    const long double lsb = 12.288L / 32767;
    // lsb is one code of the ±12 V scale. The instrument's reading is modelled as 1.01 × code + 25
    // codes, times lsb.
    QPushButton *const set[2] = {w->ButtonSet1, w->ButtonSet2};
    QLineEdit *const measured[2] = {w->EditMeasured1, w->EditMeasured2};
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(set[i], Qt::LeftButton);
        // Each point's measured value is the modelled output at the code the Set button just sent.
        measured[i]->setText(ValueText((1.01L * f.CodU1 + 25) * lsb));
    }
    QVERIFY2(w->ButtonApply->isEnabled(), qPrintable(w->LabelRefusal->text()));
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    QVERIFY(w->LabelApplied->text().startsWith(QStringLiteral("Применено в ")));
    // The gain code should be about 32768 × (1/1.01 − 1) ≈ −324.4 and the offset about −25 codes;
    // rounding allows 1 and 2 codes of slack.
    QVERIFY(std::abs(f.UK1 + 324) <= 1);
    QVERIFY(std::abs(f.UM01 + 25) <= 2);
    // As if typed into the code fields: the field shows it, the code follows at once.
    QCOMPARE(f.EditM01->text(), HexCode4(f.UM01));
    QCOMPARE(f.EditK1->text(), HexCode4(f.UK1));
    // The output code is coded again at once with the new codes, range index 1.
    QCOMPARE(f.CodU1, coding::ForwardCode(f.U1, coding::VoltageScale(0, 1, 0), f.UM01, f.UK1));
    const RecordEntry &e = RecordOf(f).entries.first();
    QCOMPARE(e.target, Target::Pair12);
    QCOMPARE(e.channel, 1);
    QCOMPARE(e.range, QStringLiteral("±12 В"));
    QCOMPARE(double(*e.points[0].setValue), -9.8304);
    // Typed by hand, not read on a channel: no deviation and no count of readings.
    QVERIFY(!e.points[0].deviation);
    QCOMPARE(e.points[0].count, 0);

    // The check point must be set after the codes changed.
    QVERIFY(!w->ButtonCheck->isEnabled());
    // Called directly, because the disabled button would ignore a click; the method still refuses
    // with a message.
    w->ButtonCheckClick();
    QCOMPARE(w->LabelCheckResult->text(), QStringLiteral("Сначала установите проверочное значение."));
    // Setting the check point after the apply enables the check.
    QTest::mouseClick(w->ButtonCheckSet, Qt::LeftButton);
    QVERIFY(w->ButtonCheck->isEnabled());
    // The check's reading uses the same model at the check point's code.
    w->EditCheckMeasured->setText(ValueText((1.01L * f.CodU1 + 25) * lsb));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QVERIFY2(w->LabelCheckResult->text().startsWith(QStringLiteral("в допуске: задано 6")),
             qPrintable(w->LabelCheckResult->text()));
    QVERIFY(RecordOf(f).entries.first().check->passed);
    // A later code change makes the check point stale.
    f.EditK1->setText(QStringLiteral("0000"));
    // EditExit commits the typed code as leaving the field would, which changes the output after
    // the check point was set.
    f.EditExit(f.EditK1);
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QVERIFY(w->LabelCheckResult->text().startsWith(QStringLiteral("Выход изменился после установки проверочного")));
}

void TestCalibrationWindows::generatorMeterChannel()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    clickItem(f.RadioGroupURange2, 1);
    f.NGeneratorCalibrationClick(f.EditVal1);
    auto *w = f.findChild<TFormGeneratorCal *>();
    // Index 1 of the meter combo picks channel 1, whose codes are still the defaults.
    w->ComboBoxMeter->setCurrentIndex(1);   // channel 1
    QVERIFY(w->LabelMeterCodes->text().contains(QStringLiteral("не калиброван")));
    QTest::mouseClick(w->ButtonSet1, Qt::LeftButton);
    // The point has to be set before its readings settle and are measured.
    feed(1, -1500, 32);
    QCOMPARE(w->LabelMark->text(), QStringLiteral("Установилось"));
    QVERIFY(w->ButtonMeasure1->isEnabled());
    // Only the page of the output sends its code.
    f.PageControl1->setCurrentWidget(f.TabSheetFreq);
    // On another page the code is not sent, so measuring is refused until the "БФН" page is open.
    QTest::mouseClick(w->ButtonMeasure1, Qt::LeftButton);
    QCOMPARE(w->LabelHint->text(), QStringLiteral("Код уходит в ЗЛТ только при обмене на странице «БФН»: откройте её."));
    f.PageControl1->setCurrentWidget(f.TabSheetU);
    QTest::mouseClick(w->ButtonMeasure1, Qt::LeftButton);
    // -1500 codes on channel 1: -1500 * 0.0003125 * 21 V.
    QCOMPARE(w->EditMeasured1->text(), sep(QStringLiteral("-9.84375")));
    // All 32 readings are equal: deviation 0.00, count 32.
    QCOMPARE(w->LabelDeviation1->text(), sep(QStringLiteral("0.00")));
    QCOMPARE(w->LabelCount1->text(), QStringLiteral("32"));
    // A current channel cannot measure a voltage.
    w->ComboBoxMeter->setCurrentIndex(13);
    // Channel 13 settles, but it measures current, so it cannot be the meter for a voltage output.
    feed(13, 100, 32);
    QTest::mouseClick(w->ButtonMeasure1, Qt::LeftButton);
    QCOMPARE(w->LabelHint->text(), QStringLiteral("Канал 13 измеряет ток, а выход — напряжение: выберите другой канал."));
    // One point read on a channel, the other typed: refused.
    w->ComboBoxMeter->setCurrentIndex(1);
    // Point 2 is typed while point 1 was measured on channel 1, and mixing the two is refused.
    QTest::mouseClick(w->ButtonSet2, Qt::LeftButton);
    w->EditMeasured2->setText(sep(QStringLiteral("9.9")));
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Одна точка измерена каналом, другая введена вручную: измерьте обе "
                                                     "точки одним измерителем."));
    // The output changed after the point was set.
    typeInto(f.EditVal1, QStringLiteral("3"));
    // The output is changed through the main window after point 2 was set, so measuring point 2 is
    // refused.
    QTest::keyClick(f.EditVal1, Qt::Key_Return);
    feed(1, 400, 32);
    QTest::mouseClick(w->ButtonMeasure2, Qt::LeftButton);
    QCOMPARE(w->LabelHint->text(), QStringLiteral("Выход изменился после установки: установите точку 2 заново."));
}

void TestCalibrationWindows::remainingRefusals()
{
    TFormMain &f = form();
    // A channel point asked for while nothing has settled.
    TFormChannelCal *c = openChannel(7);
    // Called directly on a channel window that has no replies; the refusal repeats the settling
    // mark.
    c->ButtonMeasureClick(0);
    QCOMPARE(c->LabelRefusal->text(), QStringLiteral("Точка 1 не измерена: Ответы не приходят: включите непрерывный "
                                                     "обмен или нажимайте «Передача»."));
    QVERIFY(!c->MeasuredPoint(0));

    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    clickItem(f.RadioGroupURange2, 1);
    f.NGeneratorCalibrationClick(f.EditVal1);
    auto *w = f.findChild<TFormGeneratorCal *>();
    w->ComboBoxMeter->setCurrentIndex(1);
    feed(1, -1500, 32);
    // Measuring before setting point 1 is refused.
    w->ButtonMeasureClick(0);
    QCOMPARE(w->LabelHint->text(), QStringLiteral("Сначала установите точку 1."));
    QTest::mouseClick(w->ButtonSet1, Qt::LeftButton);
    w->ButtonMeasureClick(0);
    // Setting the point restarts the meter's readings, so it shows 0 of 32 even though replies
    // came before.
    QCOMPARE(w->LabelHint->text(), QStringLiteral("Измеритель не готов: Набираем отсчёты: 0 из 32."));
    feed(1, -1500, 32);
    QTest::mouseClick(w->ButtonMeasure1, Qt::LeftButton);
    QTest::mouseClick(w->ButtonSet2, Qt::LeftButton);
    feed(1, 1500, 32);
    // The channel's own codes change between the points.
    f.ArrM0[0] = 3;
    // Channel 1's offset code changed between the points, so the pair is refused.
    QTest::mouseClick(w->ButtonMeasure2, Qt::LeftButton);
    QCOMPARE(w->LabelRefusal->text(),
             QStringLiteral("Канал измерения или его коды сменились между точками: измерьте обе точки заново."));
    // Put back, point 2 is measured again and the pair becomes valid.
    f.ArrM0[0] = 0;
    QTest::mouseClick(w->ButtonMeasure2, Qt::LeftButton);
    QVERIFY2(w->ButtonApply->isEnabled(), qPrintable(w->LabelRefusal->text()));
    // The range changes after both points.
    clickItem(f.RadioGroupURange2, 2);
    // The range changes after both points, and Refresh finds it.
    w->Refresh();
    QCOMPARE(w->LabelRefusal->text(), QStringLiteral("Диапазон или канал генератора сменился после установки точек: "
                                                     "установите обе точки заново."));
    QVERIFY(!w->ButtonApply->isEnabled());

    // The check's own entries.
    QTest::mouseClick(w->ButtonCheckSet, Qt::LeftButton);
    // The check's measured value is parsed first, then the tolerance.
    w->EditCheckMeasured->setText(QStringLiteral("x"));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QCOMPARE(w->LabelCheckResult->text(), QStringLiteral("Измерено при проверке «x» не число."));
    w->EditCheckMeasured->setText(QStringLiteral("1"));
    w->EditTolerance->setText(QStringLiteral("-1"));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QCOMPARE(w->LabelCheckResult->text(), QStringLiteral("Допуск «-1» должен быть положительным числом."));
    // Nothing was applied or recorded along the way.
    QCOMPARE(f.UM01, std::int16_t(0));
    QCOMPARE(f.UK1, std::int16_t(0));
    QVERIFY(RecordOf(f).entries.isEmpty());
}

void TestCalibrationWindows::fieldsReadEitherSeparator_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QChar>("typed");
    // Four rows: the C locale and Russian, each typed with a period and with a comma.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia)})
        for (const QChar typed : {QChar(u'.'), QChar(u',')})
            QTest::addRow("%s, typed %c", qPrintable(locale.name()), char(typed.unicode())) << locale << typed;
}

// References, limits and the tolerance read a period and a comma alike, in
// a locale of either kind; thousands stay refused.
void TestCalibrationWindows::fieldsReadEitherSeparator()
{
    QFETCH(QLocale, locale);
    QFETCH(QChar, typed);
    // The default locale is set for this row; the scope guard puts back the system's at the end,
    // even when a check fails.
    QLocale::setDefault(locale);
    const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
    // The test's texts are written with periods, and the row's separator is put in their place.
    const auto in = [typed](QString text) { return text.replace(u'.', typed); };
    TFormMain &f = form();
    TFormChannelCal *w = measuredChannel5();
    w->EditRef1->setText(in(QStringLiteral("-13.19375")));
    w->EditRef2->setText(in(QStringLiteral("13.19375")));
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    QCOMPARE(f.ArrM0[4], std::int16_t(40));
    QCOMPARE(f.ArrK[4], std::int16_t(-643));
    QCOMPARE(double(RecordOf(f).entries.first().points[1].reference), 13.19375);

    w->EditMaxDeviation->setText(in(QStringLiteral("4.5")));
    emit w->EditMaxDeviation->editingFinished();
    QCOMPARE(w->EditMaxDeviation->text(), sep(QStringLiteral("4.5")));
    // A thousands separator is refused, and the field goes back to 4.5.
    w->EditMaxDeviation->setText(QStringLiteral("1,000.5"));
    emit w->EditMaxDeviation->editingFinished();
    QCOMPARE(w->EditMaxDeviation->text(), sep(QStringLiteral("4.5")));   // refused, kept

    feed(5, 10160, 32);   // ideal 10000: 6.596875 V
    w->EditCheckRef->setText(in(QStringLiteral("6.596875")));
    w->EditTolerance->setText(in(QStringLiteral("0.021616")));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QVERIFY2(w->LabelCheckResult->text().startsWith(QStringLiteral("в допуске: показание ")),
             qPrintable(w->LabelCheckResult->text()));
    QCOMPARE(double(RecordOf(f).entries.first().check->reference), 6.596875);
    // A space used as a thousands separator is refused too.
    w->EditCheckRef->setText(QStringLiteral("6 596,875"));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QCOMPARE(w->LabelCheckResult->text(), QStringLiteral("Эталон проверки «6 596,875» не число."));
}

namespace {

QList<JournalItem> journal(int *damaged = nullptr)
{
    // The journal file that JournalPath names; if it cannot be opened the list is empty, and
    // damaged is left as it was.
    QFile file(JournalPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ReadJournal(file.readAll(), damaged);
}

} // namespace

void TestCalibrationWindows::journalKeepsEveryCalibration()
{
    QFile::remove(JournalPath());
    TFormMain &f = form();
    TFormChannelCal *w = measuredChannel5();
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    // On the disk the moment it is applied.
    int damaged = -1;
    // damaged starts at −1, so 0 shows that ReadJournal set it.
    QList<JournalItem> items = journal(&damaged);
    QCOMPARE(damaged, 0);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].run, RecordOf(f).run);
    QCOMPARE(items[0].index, 0);
    QCOMPARE(items[0].entry.channel, 5);
    QCOMPARE(int(items[0].entry.kAfter), -643);
    QCOMPARE(int(items[0].entry.m0After), 40);
    QCOMPARE(double(items[0].entry.points[1].reference), 13.19375);
    QVERIFY(!items[0].entry.check);
    // The check: the entry once more, with it.
    feed(5, 10160, 32);
    // The check writes the entry to the journal again, with its check, under the same index.
    w->EditCheckRef->setText(sep(QStringLiteral("6.596875")));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    items = journal();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[1].index, 0);
    QCOMPARE(double(items[1].entry.check->reference), 6.596875);
    // A channel check stores the shown reading and no set value.
    QVERIFY(items[1].entry.check->shown);
    QVERIFY(!items[1].entry.check->setValue);
    // Writing the journal showed no box.
    QVERIFY(m_seams->boxes.isEmpty());

    // A generator: its set value and what the instrument read apart, in
    // the points and in the check.
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    // The generator's entry is the record's second, so its items carry index 1.
    clickItem(f.RadioGroupURange2, 1);   // "±12 В"
    f.NGeneratorCalibrationClick(f.EditVal1);
    auto *g = f.findChild<TFormGeneratorCal *>();
    const long double lsb = 12.288L / 32767;
    QTest::mouseClick(g->ButtonSet1, Qt::LeftButton);
    g->EditMeasured1->setText(ValueText((1.01L * f.CodU1 + 25) * lsb));
    QTest::mouseClick(g->ButtonSet2, Qt::LeftButton);
    g->EditMeasured2->setText(ValueText((1.01L * f.CodU1 + 25) * lsb));
    QTest::mouseClick(g->ButtonApply, Qt::LeftButton);
    QTest::mouseClick(g->ButtonCheckSet, Qt::LeftButton);
    // The check's reading is the same modelled output at the check code.
    const long double output = (1.01L * f.CodU1 + 25) * lsb;
    g->EditCheckMeasured->setText(ValueText(output));
    QTest::mouseClick(g->ButtonCheck, Qt::LeftButton);
    items = journal();
    // Two items per calibration: one when it is applied and one when it is checked.
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[2].index, 1);
    QCOMPARE(items[3].index, 1);
    const RecordEntry &e = items[3].entry;
    QCOMPARE(e.target, Target::Pair12);
    QCOMPARE(double(*e.points[1].setValue), 9.8304);
    // The stored reference is the measured value, 1 % high and 25 codes up, about 0.107 V from the
    // set 9.8304.
    QVERIFY(std::fabs(double(e.points[1].reference - 9.8304L)) > 0.05);   // what was read, not what was set
    QCOMPARE(double(*e.check->setValue), 6.144);
    long double read = 0;
    QVERIFY(ReadNumber(g->EditCheckMeasured, read));
    QCOMPARE(double(e.check->reference), double(read));
    QVERIFY(!e.check->shown);
    // The value set less the output (its indication less the reference; as
    // written to the journal: doubles).
    QVERIFY(std::fabs(double(e.check->error - (*e.check->setValue - e.check->reference))) < 1e-12);
    // The journal's verdict is the same as the one in the record.
    QCOMPARE(e.check->passed, RecordOf(f).entries[1].check->passed);

    // The next run starts with every code at its default: the journal is not read.
    m_form.reset();
    // A new form stands in for the program's next run.
    m_form = std::make_unique<TFormMain>(m_dir.filePath(QStringLiteral("no-such-port")));
    QCOMPARE(form().ArrM0[4], std::int16_t(0));
    QCOMPARE(form().ArrK[4], std::int16_t(0));
    QCOMPARE(form().UK1, std::int16_t(0));
    QCOMPARE(form().UM01, std::int16_t(0));
    QVERIFY(RecordOf(form()).entries.isEmpty());
    QVERIFY(RecordOf(form()).run != items[0].run);
    // The journal still holds the four items from before.
    QCOMPARE(journal().size(), 4);
}

void TestCalibrationWindows::journalThatCannotBeWritten()
{
    // A folder where the file should be: no line can go there.
    QFile::remove(JournalPath());
    // A folder at the journal's path keeps the file from being opened.
    QVERIFY(QDir().mkpath(JournalPath()));
    TFormMain &f = form();
    TFormChannelCal *w = measuredChannel5();
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    // The folder is removed so later tests can write the journal.
    QVERIFY(QDir().rmdir(JournalPath()));
    // Applied and in the record all the same; the operator is told.
    QCOMPARE(f.ArrK[4], std::int16_t(-643));
    // The failed journal write does not undo the apply or the entry in the record.
    QCOMPARE(RecordOf(f).entries.size(), 1);
    QCOMPARE(m_seams->boxes.size(), 1);
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
    const QString text = m_seams->boxes.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("Не удалось записать калибровку в журнал «%1»: ")
                                 .arg(QDir::toNativeSeparators(JournalPath()))),
             qPrintable(text));
    QVERIFY(text.endsWith(QStringLiteral(".\nОна есть в протоколе программы: сохраните его («Сохранить протокол…»).")));
    // The question on closing does not promise the journal then.
    m_seams->clear();
    // With no save choice handler set, the close is refused.
    QVERIFY(!f.close());
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Не сохранено: протокол калибровки (CSV и JSON; калибровок "
                                                          "в нём: 1).\nСохранить перед выходом?")});
}

void TestCalibrationWindows::closeAsksWhileUnsaved_data()
{
    QTest::addColumn<int>("choice");      // seams::SaveChoice
    QTest::addColumn<QString>("file");    // the name chosen when saving; empty: the dialog cancelled
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QStringList>("after");   // boxes after the question

    // The choices are carried as ints and cast back when the handler answers.
    const auto save = int(seams::SaveChoice::Save), discard = int(seams::SaveChoice::Discard),
               cancel = int(seams::SaveChoice::Cancel);
    QTest::newRow("cancel") << cancel << QString() << false << QStringList();
    QTest::newRow("don't save") << discard << QString() << true << QStringList();
    QTest::newRow("save, dialog cancelled") << save << QString() << false << QStringList();
    // A directory that does not exist makes the save fail.
    QTest::newRow("save, not written") << save << QStringLiteral("no-such-dir/протокол") << false
                                       << QStringList{QStringLiteral("Не удалось записать")};
    QTest::newRow("save") << save << QStringLiteral("протокол") << true
                          << QStringList{QStringLiteral("Протокол калибровки сохранён:")};
}

void TestCalibrationWindows::closeAsksWhileUnsaved()
{
    QFETCH(int, choice);
    QFETCH(QString, file);
    QFETCH(bool, closes);
    QFETCH(QStringList, after);
    TFormMain &f = form();
    // Nothing applied: it closes without a word.
    QVERIFY(f.close());
    // Nothing applied: no question.
    QVERIFY(m_seams->boxes.isEmpty());
    // Shown again, since the close just hid it.
    f.show();

    TFormChannelCal *w = measuredChannel5();
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    const QString base = file.isEmpty() ? QString() : m_dir.filePath(file);
    // An empty base name stands for a cancelled file dialog.
    seams::setFileNameHandler([&](bool, const QString &) { return base; });
    int asked = 0;
    seams::setSaveChoiceHandler([&](const QString &) {
        ++asked;
        return seams::SaveChoice(choice);
    });
    m_seams->clear();
    QCOMPARE(f.close(), closes);
    // A refused close leaves the window visible.
    QCOMPARE(f.isVisible(), !closes);
    QCOMPARE(asked, 1);
    // The question, then one box for each expected message after it.
    QCOMPARE(m_seams->boxes.size(), 1 + after.size());
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Question);
    // The journal was written, so the question names its path.
    QCOMPARE(m_seams->boxes.first().text,
             QStringLiteral("Не сохранено: протокол калибровки (CSV и JSON; калибровок в нём: 1).\n"
                            "Сохранить перед выходом?\nВсе калибровки записаны и в журнал:\n%1")
                 .arg(QDir::toNativeSeparators(JournalPath())));
    for (int i = 0; i < after.size(); ++i)
        QVERIFY2(m_seams->boxes[i + 1].text.startsWith(after[i]), qPrintable(m_seams->boxes[i + 1].text));
    // The CSV exists only after a save that let the window close.
    QCOMPARE(QFile::exists(base + QStringLiteral(".csv")), closes && choice == int(seams::SaveChoice::Save));
    // The record keeps the entry whatever the choice.
    QCOMPARE(RecordOf(f).entries.size(), 1);
}

void TestCalibrationWindows::closeAsksAgainAfterAChange()
{
    TFormMain &f = form();
    TFormChannelCal *w = measuredChannel5();
    QTest::mouseClick(w->ButtonApply, Qt::LeftButton);
    const QString base = m_dir.filePath(QStringLiteral("после проверки"));
    seams::setFileNameHandler([&](bool, const QString &) { return base; });
    int asked = 0;
    seams::setSaveChoiceHandler([&](const QString &) {
        ++asked;
        return seams::SaveChoice::Cancel;
    });
    // Saved: closing asks nothing.
    f.NSaveRecord->trigger();
    // Just saved: the close asks nothing.
    QVERIFY(f.close());
    QCOMPARE(asked, 0);
    f.show();
    // A check after the save is not in the files: asked again.
    feed(5, 10160, 32);
    // A check changes the entry after the save.
    w->EditCheckRef->setText(sep(QStringLiteral("6.596875")));
    QTest::mouseClick(w->ButtonCheck, Qt::LeftButton);
    QVERIFY(!f.close());
    QCOMPARE(asked, 1);
    // A save that fails leaves it unsaved; one that succeeds does not.
    seams::setFileNameHandler([&](bool, const QString &) { return m_dir.filePath(QStringLiteral("no-such-dir/x")); });
    // A failed save keeps it marked unsaved, and the next close asks again.
    f.NSaveRecord->trigger();
    QVERIFY(!f.close());
    QCOMPARE(asked, 2);
    seams::setFileNameHandler([&](bool, const QString &) { return base; });
    // A successful save through the window's button clears the mark.
    w->ButtonSave->click();
    QVERIFY(f.close());
    QCOMPARE(asked, 2);
}

// A laptop's 768 px screen less its title bar and task bar: the assistant
// windows fit it as they open and after their messages have come.
void TestCalibrationWindows::assistantsFitA768PxScreen()
{
    // 768 − 60 = 708 px usable.
    constexpr int Usable = 768 - 60;
    // Logs both heights, so the margin can be read in passing runs too.
    const auto report = [](const char *what, QWidget *w) { qInfo("%s: %d px (least %d px)", what, w->height(), w->minimumSizeHint().height()); };
    TFormChannelCal *c = measuredChannel5();
    QTest::mouseClick(c->ButtonApply, Qt::LeftButton);
    // After the apply the window reaches its tallest texts.
    feed(5, 20360, 32);
    // The check runs with an empty reference, so the result label carries a refusal message.
    QTest::mouseClick(c->ButtonCheck, Qt::LeftButton);
    QApplication::processEvents();
    report("channel", c);
    // Both the height as opened and the least height must fit.
    QVERIFY2(c->height() <= Usable && c->minimumSizeHint().height() <= Usable,
             qPrintable(QStringLiteral("канал: %1 px, наименьшая %2 px").arg(c->height()).arg(c->minimumSizeHint().height())));
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    // Opened the way the operator opens it, through the edit's context menu.
    emit f.EditVal1->customContextMenuRequested(QPoint(4, 4));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    menu->actions().last()->trigger();
    menu->close();
    auto *g = f.findChild<TFormGeneratorCal *>();
    QVERIFY(g);
    QApplication::processEvents();
    report("generator", g);
    QVERIFY2(g->height() <= Usable && g->minimumSizeHint().height() <= Usable,
             qPrintable(QStringLiteral("генератор: %1 px, наименьшая %2 px").arg(g->height()).arg(g->minimumSizeHint().height())));
}

void TestCalibrationWindows::screenshots()
{
    const QString dir = qEnvironmentVariable("ZLT_SCREENSHOT_DIR");
    TFormMain &f = form();
    // The channel window with both points taken, before "Применить".
    TFormChannelCal *c = openChannel(5);
    feed(5, -20440, 32);
    QTest::mouseClick(c->ButtonMeasure1, Qt::LeftButton);
    c->EditRef1->setText(sep(QStringLiteral("-13.19375")));
    // Two halves of 16 readings each, 2 codes apart: a mean of 20360 with some spread, for the
    // picture.
    feed(5, 20359, 16);
    feed(5, 20361, 16);
    QTest::mouseClick(c->ButtonMeasure2, Qt::LeftButton);
    c->EditRef2->setText(sep(QStringLiteral("13.19375")));
    // Five more readings after the measurement keep the live figures moving.
    feed(5, 20360, 5);
    // The channel window is shown; it was already opened through openChannel.
    c->show();
    // The generator window with point 1 set and measured, point 2 set.
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    clickItem(f.RadioGroupURange2, 1);
    f.NGeneratorCalibrationClick(f.EditVal1);
    auto *g = f.findChild<TFormGeneratorCal *>();
    QTest::mouseClick(g->ButtonSet1, Qt::LeftButton);
    g->EditMeasured1->setText(sep(QStringLiteral("-9.9016")));
    QTest::mouseClick(g->ButtonSet2, Qt::LeftButton);
    // Processed so the label sizes follow the new texts before they are measured.
    QApplication::processEvents();   // the layouts take the new texts
    for (QWidget *w : {static_cast<QWidget *>(c), static_cast<QWidget *>(g)}) {
        // Nothing clipped: every label gets at least the width its text needs.
        for (QLabel *l : w->findChildren<QLabel *>()) {
            // Only labels that do not wrap and are visible: a wrapping label may be narrower than
            // its one-line size hint.
            if (!l->wordWrap() && l->isVisible())
                QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->objectName() + ": " + l->text()));
        }
        // Each button must be at least as wide as its size hint.
        for (QPushButton *b : w->findChildren<QPushButton *>())
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->objectName()));
        // The PNG is named after the window's class.
        if (!dir.isEmpty())
            QVERIFY(w->grab().save(QDir(dir).filePath(w->metaObject()->className() + QStringLiteral(".png"))));
    }
}

// "Калибровать всё" on the same screen: as it opens, on either page, and
// no caption or button cut.
void TestCalibrationWindows::calibrateAllFitsA768PxScreen()
{
    // 768 − 68 px for the title bar and a task bar.
    constexpr int Usable = 700;  // 768 px less the title bar and a task bar
    const QString dir = qEnvironmentVariable("ZLT_SCREENSHOT_DIR");
    TFormCalibrateAll *w = openCalibrateAll();
    QVERIFY(w && w->isVisible());
    const auto sizes = [w] {
        return QStringLiteral("%1 px high (hint %2 px, least %3 px), %4 px wide")
            .arg(w->height())
            .arg(w->sizeHint().height())
            .arg(w->minimumSizeHint().height())
            .arg(w->width());
    };
    // The height as shown, as hinted and at the least must each fit.
    const auto fits = [w] {
        return w->height() <= Usable && w->sizeHint().height() <= Usable && w->minimumSizeHint().height() <= Usable;
    };
    qInfo("calibrate all: %s", qPrintable(sizes()));
    // Exactly two pages, named below.
    QCOMPARE(w->TabsSetup->count(), 2);
    for (int page = 0; page < w->TabsSetup->count(); ++page) {
        w->TabsSetup->setCurrentIndex(page);
        QApplication::processEvents();
        const QString name = page == 0 ? QStringLiteral("Процедура") : QStringLiteral("Протокол");
        QCOMPARE(w->TabsSetup->tabText(page), name);
        if (!dir.isEmpty())
            QVERIFY(w->grab().save(QDir(dir).filePath(QStringLiteral("TFormCalibrateAll-%1.png").arg(page + 1))));
        // At least one visible label per page, so the check cannot pass over an empty page.
        int shown = 0;
        for (QLabel *l : w->findChildren<QLabel *>()) {
            if (l->wordWrap() || !l->isVisible())
                continue;
            ++shown;
            // The text's width in the label's font must fit the label's contents rect, and the
            // height its size hint.
            QVERIFY2(l->fontMetrics().horizontalAdvance(l->text()) <= l->contentsRect().width()
                         && l->height() >= l->sizeHint().height(),
                     qPrintable(name + ": " + l->text()));
        }
        QVERIFY(shown > 0);
        // Each visible button at least as wide as its size hint.
        for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
            if (b->isVisible())
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(name + ": " + b->text()));
        // Line edits that belong to spin boxes are skipped; their spin box sets their size.
        for (QLineEdit *e : w->findChildren<QLineEdit *>())
            if (e->isVisible() && !qobject_cast<QAbstractSpinBox *>(e->parentWidget()))
                QVERIFY2(e->width() >= e->sizeHint().width(), qPrintable(name + ": " + e->objectName()));
    }
    // Fits as opened, on whichever page was shown last.
    QVERIFY2(fits(), qPrintable(sizes()));
    // With a run's texts in it (a prompt over three lines, the longest
    // remaining time) it still fits.
    w->LabelPrompt->setText(QStringLiteral("Источник выключен, выходы ЗЛТ — 0.\nПодключите вход мультиметра к выходу "
                                           "источника, а выход источника — ко входу канала 5 и нажмите «Продолжить»"));
    // The longest step and remaining-time texts that a run writes.
    w->LabelStep->setText(QStringLiteral("Канал 15: точка 2 из 2 — чтение мультиметра 3 из 5"));
    w->LabelRemaining->setText(QStringLiteral("Осталось около 59 мин 59 с (без времени на подключение)."));
    QApplication::processEvents();
    qInfo("with a run's texts: %s", qPrintable(sizes()));
    QVERIFY2(fits(), qPrintable(sizes()));
    // The remaining time must not be cut.
    QVERIFY2(w->LabelRemaining->width() >= w->LabelRemaining->sizeHint().width(), qPrintable(w->LabelRemaining->text()));
    // Every header field is on the page "Протокол".
    QWidget *header = w->TabsSetup->widget(1);
    // Each field is on the "Протокол" page, which the data-driven header test clears and fills.
    for (QLineEdit *e : {w->EditDevice, w->EditSerial, w->EditOperator, w->EditTemperature, w->EditHumidity,
                         w->EditMeterDue, w->EditSourceDue, w->EditLaboratory, w->EditLaboratoryAddress,
                         w->EditCustomer, w->EditMethod, w->EditItemCondition, w->EditAuthorisedBy,
                         w->EditAuthorisedFunction, w->EditMeterCertificate, w->EditSourceCertificate})
        QVERIFY2(header->isAncestorOf(e), qPrintable(e->objectName()));
    // The window is closed so the next test opens a fresh one.
    w->close();
}

// The meter's readings at a point: no fewer than the procedure takes
// before a point may stop early.
void TestCalibrationWindows::calibrateAllReadingsFloor_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("kept");
    // Taken from the default options, so the rows follow any change to the floor.
    const int fewest = ProcedureOptions{}.fewestReadings;
    // Values below the floor are raised to it; values at or above it are kept.
    QTest::newRow("one short of the fewest") << fewest - 1 << fewest;
    QTest::newRow("one") << 1 << fewest;
    QTest::newRow("the fewest") << fewest << fewest;
    QTest::newRow("one more") << fewest + 1 << fewest + 1;
}

void TestCalibrationWindows::calibrateAllReadingsFloor()
{
    QFETCH(int, asked);
    QFETCH(int, kept);
    TFormCalibrateAll *w = openCalibrateAll();
    QVERIFY(w);
    // The spin box's minimum is the floor, and it starts at the default readings.
    QCOMPARE(w->SpinReadings->minimum(), ProcedureOptions{}.fewestReadings);
    QCOMPARE(w->SpinReadings->value(), ProcedureOptions{}.readings);
    // setValue clamps to the minimum, as QSpinBox does.
    w->SpinReadings->setValue(asked);
    QCOMPARE(w->SpinReadings->value(), kept);
    // Typed and left, as the operator does.
    w->SpinReadings->setValue(ProcedureOptions{}.readings);
    // Typed text below the minimum is refused on Return, and the value stays at the default
    // readings.
    w->SpinReadings->selectAll();
    QTest::keyClicks(w->SpinReadings, QString::number(asked));
    QTest::keyClick(w->SpinReadings, Qt::Key_Return);
    // asked equals kept only where it is at or above the floor.
    QCOMPARE(w->SpinReadings->value(), asked == kept ? kept : ProcedureOptions{}.readings);
    w->close();
}

// Each field of the protocol's header as typed: printed on the protocol of
// a run, kept for the next device. The run here ends at once (its meter
// does not answer the connection); its protocol is written all the same.
void TestCalibrationWindows::calibrateAllHeaderKeptAndPrinted_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("printedAfter");  // what the protocol prints just before it
    // The instruments did not answer: the table's row is the role, that, the certificate, the date.
    const QString meter = QStringLiteral("Мультиметр не ответил на запрос идентификации");
    // The instruments do not answer, so each row prints its no-answer text, then the certificate
    // and the due date.
    const QString source = QStringLiteral("Источник не ответил на запрос идентификации");
    const QString blank = QStringLiteral(" не указано");
    QTest::newRow("laboratory") << "EditLaboratory" << "Лаборатория электрических измерений №7" << "Лаборатория";
    QTest::newRow("laboratory address") << "EditLaboratoryAddress" << "г. Тверь, ул. Лесная, д. 5" << "Адрес лаборатории";
    QTest::newRow("customer") << "EditCustomer" << "АО «Приборный завод»" << "Заказчик";
    QTest::newRow("method") << "EditMethod" << "МК 01-2026 «Калибровка ЗЛТ»" << "Методика калибровки";
    QTest::newRow("item condition") << "EditItemCondition" << "исправен, пломбы целы" << "Состояние при получении";
    QTest::newRow("authorised by") << "EditAuthorisedBy" << "Петров П. П." << "Утвердил";
    QTest::newRow("authorised function") << "EditAuthorisedFunction" << "начальник лаборатории" << "Утвердил";
    QTest::newRow("meter certificate") << "EditMeterCertificate" << "№ 123/2026, ЦСМ, от 31.03.2026" << meter;
    QTest::newRow("source certificate") << "EditSourceCertificate" << "№ 77-А, ЦСМ, от 01.02.2026" << source;
    QTest::newRow("device") << "EditDevice" << "ЗЛТ-М" << "Прибор";
    QTest::newRow("serial number") << "EditSerial" << "ЗЛТ-0042" << "Заводской номер";
    QTest::newRow("operator") << "EditOperator" << "Иванов И. И." << "Калибровку выполнил";
    QTest::newRow("temperature") << "EditTemperature" << "20,5 °C" << "Температура воздуха";
    QTest::newRow("humidity") << "EditHumidity" << "45 %" << "Относительная влажность";
    // The certificate's U, printed with its k, and taken into every point's budget.
    QTest::newRow("meter certificate U") << "EditMeterCertificateU" << "0,002" << meter + QStringLiteral("U = ");
    QTest::newRow("meter due") << "EditMeterDue" << "31.03.2099" << meter + blank;
    QTest::newRow("source due") << "EditSourceDue" << "01.02.2099" << source + blank;
}

void TestCalibrationWindows::calibrateAllHeaderKeptAndPrinted()
{
    QFETCH(QString, edit);
    QFETCH(QString, value);
    QFETCH(QString, printedAfter);
    // A meter and a source on ports nobody listens on.
    quint16 ports[2] = {};
    {
        // Two servers take free ports on localhost and close at the end of the block, so nothing
        // listens on those ports afterwards.
        QTcpServer meter, source;
        QVERIFY(meter.listen(QHostAddress::LocalHost) && source.listen(QHostAddress::LocalHost));
        ports[0] = meter.serverPort();
        ports[1] = source.serverPort();
    }
    // The connection text is parsed; the result is dereferenced, since the text is well formed.
    const auto at = [](quint16 port) {
        return *instruments::InstrumentConnection::fromText(QStringLiteral("tcp:127.0.0.1:%1").arg(port));
    };
    instruments::BenchSetup setup;
    setup.hasMeter = true;
    setup.meter = at(ports[0]);
    setup.hasSource = true;
    setup.source = at(ports[1]);
    // The bench setup is saved, and the window reads it when it opens.
    QVERIFY(instruments::saveBenchSetup(setup));

    TFormCalibrateAll *w = openCalibrateAll();
    QVERIFY(w);
    // The field is found by its object name, the row's edit.
    auto *field = w->findChild<QLineEdit *>(edit);
    QVERIFY(field);
    // The other fields blank, so that none of them prints this one's text.
    for (QLineEdit *e : w->TabsSetup->widget(1)->findChildren<QLineEdit *>())
        e->clear();
    // Only this field has text, so no other field can print the value.
    field->setText(value);
    // Reception is switched on if it is off, as with the other runs.
    if (!form().CheckBoxReceive->isChecked())
        QTest::mouseClick(form().CheckBoxReceive, Qt::LeftButton);
    // Only channel 5 (index 4) is ticked, so the run is short.
    w->TickAll(false);
    w->CheckChannel[4]->setChecked(true);
    QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
    QVERIFY(w->Runner());
    // The run ends once the meter cannot be reached; the timeout covers the connection attempt.
    QTRY_VERIFY_WITH_TIMEOUT(!w->Runner()->Running(), 20000);
    // The stop reason is not empty: the run stopped, not finished.
    QVERIFY(!w->Runner()->procedure().stopReason().isEmpty());

    // One PDF per row, with spaces in the data tag turned into dashes.
    const QString pdf = m_dir.filePath(QStringLiteral("protocol-%1.pdf").arg(QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-')));
    seams::setFileNameHandler([&](bool, const QString &) { return pdf; });
    m_seams->clear();
    // Exactly one "Протокол записан" box.
    QTest::mouseClick(w->ButtonProtocol, Qt::LeftButton);
    QVERIFY2(m_seams->texts().filter(QStringLiteral("Протокол записан: ")).size() == 1,
             qPrintable(m_seams->texts().join(u'|')));
    // pdfPageTexts returns each page's text; joined for one search.
    const QString text = pdfPageTexts(pdf).join(u'\n');
    QVERIFY2(!text.isEmpty(), "pdftotext read nothing");
    // Long texts wrap over lines in the tables: compared without blanks.
    const auto flat = [](QString t) { return t.remove(QRegularExpression(QStringLiteral("\\s+"))); };
    // The value follows its caption, with line breaks ignored.
    QVERIFY2(flat(text).contains(flat(printedAfter + value)), qPrintable(text));
    w->close();

    // The next window has it, and only it: the others stay as they were left.
    TFormCalibrateAll again(&form());
    // A new window built on the stack reads the saved header: only the edited field has text; the
    // device field shows "ЗЛТ" when blank.
    for (QLineEdit *e : again.TabsSetup->widget(1)->findChildren<QLineEdit *>())
        QCOMPARE(e->text(), e->objectName() == edit ? value
                            : e == again.EditDevice ? QStringLiteral("ЗЛТ")   // a blank device is the device
                                                    : QString());
}

// The meter's certificate U and k as typed go into the run's budgets; a
// typing error refuses the start and leaves the last run as it was.
void TestCalibrationWindows::calibrateAllCertificateU()
{
    instruments::BenchSetup setup;
    setup.hasMeter = true;
    // Ports 1 and 2 on localhost: the run cannot connect and ends soon.
    setup.meter = *instruments::InstrumentConnection::fromText(QStringLiteral("tcp:127.0.0.1:1"));
    setup.hasSource = true;
    setup.source = *instruments::InstrumentConnection::fromText(QStringLiteral("tcp:127.0.0.1:2"));
    QVERIFY(instruments::saveBenchSetup(setup));
    TFormCalibrateAll *w = openCalibrateAll();
    QVERIFY(w);
    if (!form().CheckBoxReceive->isChecked())
        QTest::mouseClick(form().CheckBoxReceive, Qt::LeftButton);
    w->TickAll(false);
    w->CheckChannel[4]->setChecked(true);
    // U in percent of reading, with k.
    w->EditMeterCertificateU->setText(sep(QStringLiteral("0.002")));
    w->EditMeterCertificateK->setText(sep(QStringLiteral("2.5")));
    // A valid U and k start a run.
    QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
    QVERIFY(w->Runner());
    // The run's options hold the certificate exactly as typed.
    const auto &u = w->Runner()->procedure().options().meterCertificate;
    QVERIFY(u);
    QCOMPARE(double(u->percentOfReading), 0.002);
    QCOMPARE(double(u->coverage), 2.5);
    QTRY_VERIFY_WITH_TIMEOUT(!w->Runner()->Running(), 20000);
    // Kept so the refused starts can be shown to leave this runner in place.
    const calib::ProcedureRunner *last = w->Runner();

    m_seams->clear();
    // A unit after the number is refused, and the message asks for percent.
    w->EditMeterCertificateU->setText(QStringLiteral("0,002 мВ"));
    QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Свидетельство мультиметра: «0,002 мВ» — не число: U вводится в процентах показания.")});
    // The runner is unchanged, so the start was refused.
    QCOMPARE(w->Runner(), last);
    w->EditMeterCertificateU->setText(sep(QStringLiteral("0.002")));
    // k of 10.5 is beyond the range 1 to 10.
    w->EditMeterCertificateK->setText(sep(QStringLiteral("10.5")));
    QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
    QCOMPARE(m_seams->texts().last(), QStringLiteral("Свидетельство мультиметра: k должен быть от 1 до 10."));
    QCOMPARE(w->Runner(), last);
    // Blank: no certificate term.
    w->EditMeterCertificateU->clear();
    // Cleared, the certificate is left out and a start goes ahead.
    m_seams->clear();
    QTest::mouseClick(w->ButtonStart, Qt::LeftButton);
    // A new runner, different from the last.
    QVERIFY(w->Runner() && w->Runner() != last);
    // No certificate term in the options.
    QVERIFY(!w->Runner()->procedure().options().meterCertificate);
    QTRY_VERIFY_WITH_TIMEOUT(!w->Runner()->Running(), 20000);
    w->close();
}

QTEST_MAIN(TestCalibrationWindows)
#include "tst_calibration_windows.moc"
