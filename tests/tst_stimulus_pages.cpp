// The generator, relay and input pages of the main window, driven as the
// operator drives them: typed text, Enter, focus moves, arrow keys with
// their modifiers, spin buttons. Offscreen; boxes through the recorder.

#include <QtTest>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSignalSpy>
#include <functional>
#include <memory>

#include "TestSupport.h"
#include "controls/TActionList.h"
#include "controls/TRadioGroup.h"
#include "controls/TSpinButton.h"
#include "link/PacketFill.h"
#include "base/Arith.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"
#include "stimulus/GeneratorScales.h"
#include "stimulus/ValueCoding.h"

namespace {

// Indices of the main window's pages in PageControl1, in tab order; showPage passes them straight
// to setCurrentIndex, so a change in the page order must be mirrored here.
enum Page { PageU, PageTok, PageFreq, PageRele, PageTuning, PageSettings };

// Points inside a spin button: a quarter of its height down lies in its upper half and three
// quarters down in its lower half; clickSpin and the hold test aim at these.
QPoint upArrow(const TSpinButton *b) { return {b->width() / 2, b->height() / 4}; }
QPoint downArrow(const TSpinButton *b) { return {b->width() / 2, b->height() * 3 / 4}; }

// Reads a text with the locale's decimal separator, as the form reads its edits; text that does
// not parse gives -12345, so an unreadable text still yields a number to compare.
long double number(const QString &text)
{
    return ParseFloat(text, LocaleDecimalSeparator()).value_or(-12345.0L);
}

} // namespace

using Read = std::function<long double(const TFormMain &)>;
// Lets a std::function travel in a test data column: pulseEntries_data stores one reader per row
// and pulseEntries gets it back with QFETCH.
Q_DECLARE_METATYPE(Read)

class TestStimulusPages : public QObject {
    Q_OBJECT

private:
    // Recorder the form reports through; the tests check its boxes and texts() for message boxes,
    // and set ticks to fix the time the form reads.
    std::unique_ptr<SeamRecorder> m_seams;
    // A fresh main window for every test function and data row, created in init and destroyed in
    // cleanup, so no field or text carries over.
    std::unique_ptr<TFormMain> m_form;
    TFormMain &form() { return *m_form; }

    // Switches the page as clicking its tab would; the form reacts to the change, for example by
    // enabling or disabling the Keyboard actions.
    void showPage(int page) { form().PageControl1->setCurrentIndex(page); }

    // Enter commits the focused edit and leaves the focus on it; tab commits it by leaving it,
    // because the focus moves on.
    void enter(QWidget *w) { QTest::keyClick(w, Qt::Key_Return); }
    void tab(QWidget *w) { QTest::keyClick(w, Qt::Key_Tab); }
    void clickSpin(TSpinButton *b, bool up)
    {
        QTest::mouseClick(b, Qt::LeftButton, {}, up ? upArrow(b) : downArrow(b));
    }

private slots:
    // QtTest runs init before and cleanup after every test function and every data row.
    void init();
    void cleanup();

    void pairSelectionEnablesItsControls();
    void pairSelectionLeavesTheCodesAlone_data();
    void pairSelectionLeavesTheCodesAlone();
    void valueEntryCodesThePair();
    void channelChangeRecodesAndKeepsTheText();
    void rangeOfTheOtherChannelChangesNothing();
    void enterCommitsAndTheCaretStays();
    void textThatIsNoNumberIsIgnored();
    void currentRangesSetUnitAndCode();
    void exponentialModeStartsFromTheValueSet();
    void periodIsStoredAsTyped();
    void pulseEntries_data();
    void pulseEntries();
    void pairedPulsesChangeNoField();
    void relayCaptionsFollowTheirBoxes();
    void inputConfigurationLock();
    void steppingKeysChangeTheFocusedValue();
    void steppingAValueEditRefreshesItsCode();
    void steppingLeavesOtherControlsAlone();
    void steppingKeysFollowThePage();
    void steppingTextThatIsNoNumberShowsTheError();
    void valueSpinButtonsCommitTheEditLeftAndStep();
    void valueSpinButtonRepeatsWhileHeld();
    void calibrationCodeFields_data();
    void calibrationCodeFields();
    void calibrationCodeRecommitsTheShownValues();
    void calibrationSpinButtonsWrap();
    void unknownSenderOfACodeExit();
    void codeEditsShowTheValue_data();
    void codeEditsShowTheValue();
    void currentOffKeepsItsCodeAtZero();
    void gainCodeOf8000();
    void commaLocale();
    void eitherSeparatorInEveryLocale_data();
    void eitherSeparatorInEveryLocale();
    void steppingReadsEitherSeparator_data();
    void steppingReadsEitherSeparator();
    void groupSeparatorsStayRefused_data();
    void groupSeparatorsStayRefused();
    void screenshots();
};

// fixedTicks with 500000 keeps the time the form reads constant until a test sets ticks itself, so
// times such as ExpCurT come out as exact numbers.
void TestStimulusPages::init()
{
    m_seams = std::make_unique<SeamRecorder>();
    m_seams->fixedTicks = true;
    m_seams->ticks = 500000;
    m_form = std::make_unique<TFormMain>();
    // The window must be shown and active: the focus checks and key clicks below need a widget
    // that can hold the focus.
    QVERIFY(showActive(m_form.get()));
    m_seams->clear();   // the port of the start may be missing
}

// Destroys the form before the recorder, the reverse of init, and puts back the system locale that
// the locale tests replace, so the next test reads the system's separator again.
void TestStimulusPages::cleanup()
{
    m_form.reset();
    m_seams.reset();
    QLocale::setDefault(QLocale::system());
}

void TestStimulusPages::pairSelectionEnablesItsControls()
{
    TFormMain &f = form();
    // The controls each pair's check box switches; all of them start disabled, since neither box
    // is checked after init.
    const QList<QWidget *> pair1{f.EditU1, f.EditVal1, f.SpinButtonU1, f.RadioGroupCh12, f.RadioGroupURange1,
                                 f.RadioGroupURange2};
    const QList<QWidget *> pair2{f.EditU2, f.EditVal2, f.SpinButtonU2, f.RadioGroupCh34, f.RadioGroupURange3,
                                 f.RadioGroupURange4};
    for (QWidget *w : pair1 + pair2)
        QVERIFY(!w->isEnabled());

    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    for (QWidget *w : pair1)
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    for (QWidget *w : pair2)
        QVERIFY(!w->isEnabled());
    QVERIFY(f.EditU1->isHidden());   // enabled, never shown

    // Off and on again: the contents are kept.
    typeInto(f.EditVal1, QStringLiteral("0.5"));
    // Clicking the range group takes the focus out of EditVal1, which commits the 0.5 typed into
    // it.
    clickItem(f.RadioGroupURange2, 1);
    // The code after picking the second range item; the off/on cycle below must neither reset nor
    // recode it.
    const std::int16_t code = f.CodU1;
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    for (QWidget *w : pair1)
        QVERIFY(!w->isEnabled());
    QCOMPARE(f.CodU1, code);
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    for (QWidget *w : pair1)
        QVERIFY(w->isEnabled());
    QCOMPARE(f.EditVal1->text(), QStringLiteral("0.5"));
    QCOMPARE(f.RadioGroupURange2->ItemIndex(), 1);
    QCOMPARE(f.CodU1, code);
    QCOMPARE(double(f.U1), 0.5);

    QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);
    for (QWidget *w : pair2)
        QVERIFY(w->isEnabled());
    // None of these clicks may raise a message box.
    QVERIFY(m_seams->boxes.isEmpty());
}

// The same test runs once per check box; the value only picks whether CheckBoxSel1 or CheckBoxSel2
// is toggled.
void TestStimulusPages::pairSelectionLeavesTheCodesAlone_data()
{
    QTest::addColumn<int>("pair");
    QTest::newRow("pair 1/2") << 1;
    QTest::newRow("pair 3/4") << 2;
}

// A code typed into a code edit is kept although its value would code
// otherwise; switching a pair off and on is no refresh of the codes.
void TestStimulusPages::pairSelectionLeavesTheCodesAlone()
{
    QFETCH(int, pair);
    TFormMain &f = form();
    QCheckBox *const select = pair == 1 ? f.CheckBoxSel1 : f.CheckBoxSel2;
    // Range item 1 with 0.5 gives CodTok1 0x3E80 (16000), the code the refresh at the end is
    // expected to restore.
    showPage(PageTok);
    clickItem(f.RadioGroupRangeTok, 1);
    typeInto(f.EditValCurr, QStringLiteral("0.5"));
    enter(f.EditValCurr);
    showPage(PageU);
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);
    // Both pairs take 1 on their first ranges, which codes to 0x682A; Enter commits each without
    // moving the focus.
    for (QLineEdit *value : {f.EditVal1, f.EditVal2}) {
        typeInto(value, QStringLiteral("1"));
        enter(value);
    }
    // The focus rests on a check box: no value edit is left (and committed,
    // which would refresh the codes) from here on.
    f.CheckBoxSel1->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), f.CheckBoxSel1);
    QCOMPARE(f.CodU1, std::int16_t(0x682A));
    QCOMPARE(f.CodU2, std::int16_t(0x682A));
    QCOMPARE(f.CodTok1, std::int16_t(0x3E80));
    // Codes unlike those the values would give; Enter stores each text as hexadecimal, so "0100"
    // becomes 0x0100.
    const struct {
        QLineEdit *edit;
        const char *code;
    } typedCodes[] = {{f.EditU1, "1234"}, {f.EditU2, "4321"}, {f.EditTok, "0100"}};
    for (const auto &t : typedCodes) {
        t.edit->setText(QString::fromLatin1(t.code));
        enter(t.edit);
    }
    QCOMPARE(f.CodU1, std::int16_t(0x1234));
    QCOMPARE(f.CodU2, std::int16_t(0x4321));
    QCOMPARE(f.CodTok1, std::int16_t(0x0100));
    QCOMPARE(QApplication::focusWidget(), f.CheckBoxSel1);

    // Off and on again with the typed codes in place: codes, code texts and stored values must all
    // stay.
    QTest::mouseClick(select, Qt::LeftButton);
    QVERIFY(!select->isChecked());
    QTest::mouseClick(select, Qt::LeftButton);
    QVERIFY(select->isChecked());
    QCOMPARE(f.CodU1, std::int16_t(0x1234));
    QCOMPARE(f.CodU2, std::int16_t(0x4321));
    QCOMPARE(f.CodTok1, std::int16_t(0x0100));
    for (const auto &t : typedCodes)
        QCOMPARE(t.edit->text(), QString::fromLatin1(t.code));
    QVERIFY(f.U1 == 1.0L && f.U2 == 1.0L);

    // The refresh would have coded the values again: the case is a real one.
    f.DrawVal();
    QCOMPARE(f.CodU1, std::int16_t(0x682A));
    QCOMPARE(f.CodU2, std::int16_t(0x682A));
    QCOMPARE(f.CodTok1, std::int16_t(0x3E80));
}

void TestStimulusPages::valueEntryCodesThePair()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);

    // The worked example: 1 V on channel "1", "±1.2 В".
    typeInto(f.EditVal1, QStringLiteral("1"));
    // Tab from EditVal1 lands on CheckBoxSel1 in this window's focus order; leaving the edit
    // commits it.
    tab(f.EditVal1);
    QCOMPARE(QApplication::focusWidget(), f.CheckBoxSel1);
    QCOMPARE(double(f.U1), 1.0);
    QCOMPARE(f.CodU1, std::int16_t(0x682A));
    QCOMPARE(f.EditU1->text(), QStringLiteral("682A"));
    QCOMPARE(f.LabelRazmU12->text(), QStringLiteral("В"));

    typeInto(f.EditVal1, QStringLiteral("-1"));
    tab(f.EditVal1);
    // 0x97D6 and 0x682A add up to 0x10000, so -1 codes to the exact negative of the code for 1.
    QCOMPARE(f.EditU1->text(), QStringLiteral("97D6"));

    // 12 V on "±12 В" of the other pair.
    clickItem(f.RadioGroupURange4, 1);
    typeInto(f.EditVal2, QStringLiteral("12"));
    tab(f.EditVal2);
    // Committing pair 3/4 refreshes the code edit of pair 1/2 as well, whose text must come out
    // the same.
    QCOMPARE(f.CodU2, std::int16_t(0x7CFF));
    QCOMPARE(f.EditU2->text(), QStringLiteral("7CFF"));
    QCOMPARE(f.EditU1->text(), QStringLiteral("97D6"));   // refreshed, unchanged

    // Beyond full scale: full scale, never the opposite sign.
    typeInto(f.EditVal1, QStringLiteral("2"));
    tab(f.EditVal1);
    // 32767 here and -32768 below are the int16_t limits; even -1e30 is held at the limit without
    // an error box.
    QCOMPARE(f.CodU1, std::int16_t(32767));
    QCOMPARE(f.EditVal1->text(), QStringLiteral("2"));   // the stored value stays
    QCOMPARE(double(f.U1), 2.0);
    typeInto(f.EditVal1, QStringLiteral("-1e30"));
    tab(f.EditVal1);
    QCOMPARE(f.CodU1, std::int16_t(-32768));
    QVERIFY(m_seams->boxes.isEmpty());   // no error, no refresh stuck
    QCOMPARE(f.CodU2, std::int16_t(0x7CFF));
}

void TestStimulusPages::channelChangeRecodesAndKeepsTheText()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    typeInto(f.EditVal1, QStringLiteral("0.001"));
    tab(f.EditVal1);
    QCOMPARE(f.CodU1, std::int16_t(27));

    // Channel 2 switches the unit to мВ and RazmU12 to 0.001; the stored value is recoded on the
    // new range without rereading the text.
    clickItem(f.RadioGroupCh12, 1);   // channel "2", "±1 мВ"
    QCOMPARE(f.LabelRazmU12->text(), QStringLiteral("мВ"));
    QCOMPARE(f.RazmU12, 0.001);
    QCOMPARE(f.CodU1, std::int16_t(31999));   // the stored 0.001 V on ±1 mV
    QCOMPARE(f.EditVal1->text(), QStringLiteral("0.001"));

    // Committed again, the unchanged text reads as 0.001 mV.
    QTest::mouseClick(f.EditVal1, Qt::LeftButton);
    enter(f.EditVal1);
    QCOMPARE(double(f.U1), 0.000001);
    // On ±1 мВ the expectations put 0.0005 at 16000 codes, so 0.000001 gives 32 and 0.001 reaches
    // the top.
    QCOMPARE(f.CodU1, std::int16_t(32));

    typeInto(f.EditVal1, QStringLiteral("0.5"));
    enter(f.EditVal1);
    QCOMPARE(f.CodU1, std::int16_t(0x3E80));   // 0.0005 V on ±1 mV

    // Back on channel 1 the stored 0.0005 is recoded for ±1.2 В; the edit's text is left as typed.
    clickItem(f.RadioGroupCh12, 0);
    QCOMPARE(f.LabelRazmU12->text(), QStringLiteral("В"));
    QCOMPARE(f.RazmU12, 1.0);
    QCOMPARE(f.CodU1, std::int16_t(13));   // 0.0005 V on ±1.2 V: 13.33
}

void TestStimulusPages::rangeOfTheOtherChannelChangesNothing()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);
    typeInto(f.EditVal2, QStringLiteral("1"));
    tab(f.EditVal2);
    QCOMPARE(f.CodU2, std::int16_t(0x682A));
    clickItem(f.RadioGroupURange3, 2);   // millivolt group; channel "3" is chosen
    QCOMPARE(f.CodU2, std::int16_t(0x682A));
    QCOMPARE(f.LabelRazmU34->text(), QStringLiteral("В"));
    clickItem(f.RadioGroupURange4, 2);   // "±120 В"
    // 267 is a hundredth of 26666 (266.66 rounded), the code of 1 V on the range a hundred times
    // narrower.
    QCOMPARE(f.CodU2, std::int16_t(267));
    clickItem(f.RadioGroupCh34, 1);   // channel "4" on "±100 мВ": 1 V is far beyond
    QCOMPARE(f.LabelRazmU34->text(), QStringLiteral("мВ"));
    QCOMPARE(f.CodU2, std::int16_t(32767));
}

void TestStimulusPages::enterCommitsAndTheCaretStays()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);
    typeInto(f.EditVal2, QStringLiteral("0.25"));
    // The caret is put inside the text so that the test can see a commit neither moves it nor
    // rewrites the text.
    f.EditVal2->setCursorPosition(2);
    enter(f.EditVal2);
    QCOMPARE(double(f.U2), 0.25);
    QCOMPARE(f.CodU2, std::int16_t(6666));   // 6666.46
    QCOMPARE(QApplication::focusWidget(), f.EditVal2);
    QCOMPARE(f.EditVal2->text(), QStringLiteral("0.25"));   // no character typed
    QCOMPARE(f.EditVal2->cursorPosition(), 2);
    // Leaving it afterwards commits the same value again.
    tab(f.EditVal2);
    QCOMPARE(f.CodU2, std::int16_t(6666));
}

void TestStimulusPages::textThatIsNoNumberIsIgnored()
{
    TFormMain &f = form();
    showPage(PageTok);
    clickItem(f.RadioGroupRangeTok, 1);
    typeInto(f.EditValCurr, QStringLiteral("0.5"));
    enter(f.EditValCurr);
    QCOMPARE(f.CodTok1, std::int16_t(16000));
    // Letters, an empty edit, group separators of either style, inf and an exponent without
    // digits: each is refused with the field, the code and the typed text kept and no box raised.
    for (const QString &bad : {QStringLiteral("abc"), QStringLiteral(""), QStringLiteral("1,000.5"),
                               QStringLiteral("1 000,5"), QStringLiteral("inf"), QStringLiteral("1e")}) {
        typeInto(f.EditValCurr, bad);
        tab(f.EditValCurr);
        QCOMPARE(f.EditValCurr->text(), bad);
        QCOMPARE(double(f.Tok1), 0.0005);
        QCOMPARE(f.CodTok1, std::int16_t(16000));
    }
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestStimulusPages::currentRangesSetUnitAndCode()
{
    TFormMain &f = form();
    showPage(PageTok);
    QCOMPARE(f.LabelRazmCurr->text(), QStringLiteral("мА"));
    clickItem(f.RadioGroupRangeTok, 1);   // "±1 мА"
    typeInto(f.EditValCurr, QStringLiteral("0.5"));
    tab(f.EditValCurr);
    QCOMPARE(double(f.Tok1), 0.0005);
    QCOMPARE(f.CodTok1, std::int16_t(0x3E80));
    QCOMPARE(f.EditTok->text(), QStringLiteral("3E80"));

    // Unit and factor RazmCurr for each item; item 0 comes last and switches the current off,
    // where the code is 0 whatever the value.
    const struct {
        int item;
        const char *unit;
        double factor;
    } ranges[] = {{2, "мкА", 1e-6}, {3, "мкА", 1e-6}, {4, "мкА", 1e-6}, {5, "нА", 1e-9},
                  {6, "нА", 1e-9},  {7, "нА", 1e-9},   {8, "пА", 1e-12}, {0, "мА", 0.001}};
    for (const auto &r : ranges) {
        clickItem(f.RadioGroupRangeTok, r.item);
        QCOMPARE(f.LabelRazmCurr->text(), QString::fromUtf8(r.unit));
        QCOMPARE(f.RazmCurr, r.factor);
        QCOMPARE(f.EditValCurr->text(), QStringLiteral("0.5"));
        // 0.5 mA is beyond every smaller range: full scale; none when off.
        QCOMPARE(f.CodTok1, std::int16_t(r.item == 0 ? 0 : 32767));
    }

    // On ±100 пА, 50 is read as 50 × 1e-12 = 5e-11, half the range, so it codes to 16000 like 0.5
    // on ±1 мА.
    clickItem(f.RadioGroupRangeTok, 8);   // "±100 пА"
    typeInto(f.EditValCurr, QStringLiteral("50"));
    tab(f.EditValCurr);
    QCOMPARE(double(f.Tok1), 5e-11);
    QCOMPARE(f.CodTok1, std::int16_t(16000));
}

void TestStimulusPages::exponentialModeStartsFromTheValueSet()
{
    TFormMain &f = form();
    showPage(PageTok);
    clickItem(f.RadioGroupRangeTok, 1);
    typeInto(f.EditValCurr, QStringLiteral("0.5"));
    // A new time set before the click, so ExpCurT can be told apart from the 500000 of init.
    m_seams->ticks = 600000;
    // The click moves the focus first: the edit commits, then the box acts.
    QTest::mouseClick(f.CheckBoxExp, Qt::LeftButton);
    QVERIFY(f.CheckBoxExp->isChecked());
    QCOMPARE(double(f.ExpCur), 0.0005);
    QCOMPARE(f.ExpCurT, 600000u);

    typeInto(f.EditValCurr, QStringLiteral("0.7"));
    tab(f.EditValCurr);
    QCOMPARE(double(f.Tok1), 0.0007);
    QCOMPARE(double(f.ExpCur), 0.0005);   // the running current is left alone

    // Clearing the box restarts it from the value set, too.
    f.ExpCur = 0.0009L;
    m_seams->ticks = 700000;
    QTest::mouseClick(f.CheckBoxExp, Qt::LeftButton);
    QVERIFY(!f.CheckBoxExp->isChecked());
    QCOMPARE(double(f.ExpCur), 0.0007);
    QCOMPARE(f.ExpCurT, 700000u);
}

void TestStimulusPages::periodIsStoredAsTyped()
{
    TFormMain &f = form();
    showPage(PageTok);
    // 120 is the period the form starts with.
    QCOMPARE(double(f.ExpT), 120.0);
    clickItem(f.RadioGroupRangeTok, 1);
    typeInto(f.EditValCurr, QStringLiteral("0.5"));
    enter(f.EditValCurr);
    const QString code = f.EditTok->text();

    // The period takes zero and negative numbers without any clamp; text that is no number keeps
    // the last value, -30.
    const struct {
        const char *typed;
        double kept;
    } entries[] = {{"60", 60.0}, {"0", 0.0}, {"-30", -30.0}, {"abc", -30.0}};
    for (const auto &e : entries) {
        typeInto(f.EditT, QString::fromLatin1(e.typed));
        tab(f.EditT);
        QCOMPARE(double(f.ExpT), e.kept);
        QCOMPARE(f.EditT->text(), QString::fromLatin1(e.typed));
    }
    // Committing the period recodes nothing: the current's code text and unit stay as they were.
    QCOMPARE(f.EditTok->text(), code);
    QCOMPARE(f.LabelRazmCurr->text(), QStringLiteral("мА"));
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestStimulusPages::pulseEntries_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<Read>("field");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");

    // Readers of the field each row checks after the commit.
    const Read frq = [](const TFormMain &f) { return f.Frq; };
    const Read ampl = [](const TFormMain &f) { return f.FreqAmpl; };
    const Read dbl = [](const TFormMain &f) { return f.FreqDbl; };
    QTest::newRow("frequency, Enter") << "EditFreq" << "1000" << true << frq << 1000.0 << "1000";
    QTest::newRow("frequency, leaving") << "EditFreq" << "2500.5" << false << frq << 2500.5 << "2500.5";
    // The amplitude is kept in tenths of a millivolt: 12.5 is stored as 125 and shown again as
    // 12.5.
    QTest::newRow("amplitude 12.5 mV") << "EditAmpl" << "12.5" << false << ampl << 125.0 << "12.5";
    QTest::newRow("amplitude 25.5 mV") << "EditAmpl" << "25.5" << true << ampl << 255.0 << "25.5";
    QTest::newRow("pair time") << "EditDbl" << "200" << true << dbl << 200.0 << "200";
    // Kept as the packet field carries it; the edit shows what is kept.
    QTest::newRow("pair time 1,11") << "EditDbl" << "1,11" << true << dbl << 1.0 << "1";
    // Halfway values go to the even neighbour, in whole microseconds and in tenths alike: 2.5 to
    // 2, 3.5 to 4, 0.25 to 2 tenths, 0.75 to 8 tenths.
    QTest::newRow("pair time tie 2.5 to 2") << "EditDbl" << "2.5" << false << dbl << 2.0 << "2";
    QTest::newRow("pair time tie 3.5 to 4") << "EditDbl" << "3.5" << true << dbl << 4.0 << "4";
    QTest::newRow("amplitude 0,11 mV") << "EditAmpl" << "0,11" << false << ampl << 1.0 << "0.1";
    QTest::newRow("amplitude tie 0.25 mV to 0.2") << "EditAmpl" << "0.25" << true << ampl << 2.0 << "0.2";
    QTest::newRow("amplitude tie 0.75 mV to 0.8") << "EditAmpl" << "0.75" << false << ampl << 8.0 << "0.8";
    QTest::newRow("amplitude 25.54 mV") << "EditAmpl" << "25.54" << true << ampl << 255.0 << "25.5";
    QTest::newRow("frequency 1000.00001, its word") << "EditFreq" << "1000.00001" << true << frq << 1000.0
                                                    << "1000";
    // The two ties around the word of 1000 Hz both give it.
    QTest::newRow("frequency tie below 1000 Hz") << "EditFreq" << "999.9996982514858245849609375" << false
                                                 << frq << 1000.0 << "1000";
    QTest::newRow("frequency tie above 1000 Hz") << "EditFreq" << "1000.0006295740604400634765625" << true
                                                 << frq << 1000.0 << "1000";
    // Values outside a field's range are held at its ends and the held value is shown: 5 MHz
    // becomes 3999999.999, negatives 0, amplitudes above 25.5 mV 255 tenths, pair times above 255
    // become 255.
    QTest::newRow("frequency 5 MHz") << "EditFreq" << "5000000" << false << frq << 3999999.999
                                     << "3999999.999";
    QTest::newRow("frequency -10") << "EditFreq" << "-10" << true << frq << 0.0 << "0";
    QTest::newRow("amplitude 300 mV") << "EditAmpl" << "300" << false << ampl << 255.0 << "25.5";
    QTest::newRow("amplitude 25.56 mV") << "EditAmpl" << "25.56" << true << ampl << 255.0 << "25.5";
    QTest::newRow("amplitude -1 mV") << "EditAmpl" << "-1" << false << ampl << 0.0 << "0";
    QTest::newRow("pair time 256") << "EditDbl" << "256" << false << dbl << 255.0 << "255";
    QTest::newRow("pair time 1e30") << "EditDbl" << "1e30" << true << dbl << 255.0 << "255";
    QTest::newRow("pair time -0.5") << "EditDbl" << "-0.5" << false << dbl << 0.0 << "0";
}

void TestStimulusPages::pulseEntries()
{
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(bool, byEnter);
    QFETCH(Read, field);
    QFETCH(double, value);
    QFETCH(QString, shown);
    TFormMain &f = form();
    showPage(PageFreq);
    auto *e = f.findChild<QLineEdit *>(edit);
    typeInto(e, typed);
    // Enter must keep the focus on the edit and Tab must move it away; both paths commit.
    if (byEnter) {
        enter(e);
        QCOMPARE(QApplication::focusWidget(), e);
    } else {
        tab(e);
        QVERIFY(QApplication::focusWidget() != e);
    }
    QCOMPARE(double(field(f)), value);
    QCOMPARE(e->text(), shown);
    if (shown != typed)   // rewritten: the leading digits show
        QCOMPARE(e->cursorPosition(), 0);

    // Text that is no number leaves the value and the text as they are.
    typeInto(e, QStringLiteral("x"));
    tab(e);
    QCOMPARE(double(field(f)), value);
    QCOMPARE(e->text(), QStringLiteral("x"));
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestStimulusPages::pairedPulsesChangeNoField()
{
    TFormMain &f = form();
    showPage(PageFreq);
    typeInto(f.EditDbl, QStringLiteral("20"));
    // Clicking the box only takes the focus from EditDbl; Frq and FreqAmpl keep their starting 0.
    QTest::mouseClick(f.CheckBoxDouble, Qt::LeftButton);
    QVERIFY(f.CheckBoxDouble->isChecked());
    QCOMPARE(double(f.FreqDbl), 20.0);   // committed by the focus move only
    QCOMPARE(double(f.Frq), 0.0);
    QCOMPARE(double(f.FreqAmpl), 0.0);
}

void TestStimulusPages::relayCaptionsFollowTheirBoxes()
{
    TFormMain &f = form();
    showPage(PageRele);
    // CheckBoxDS1 to CheckBoxDS16 are found by object name; each starts with the off caption and
    // takes the on caption when clicked.
    for (int k = 1; k <= 16; ++k) {
        auto *box = f.findChild<QCheckBox *>(QStringLiteral("CheckBoxDS%1").arg(k));
        QCOMPARE(box->text(), QStringLiteral("Реле %1 (Откл)").arg(k));
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QCOMPARE(box->text(), QStringLiteral("Реле %1 (Вкл)").arg(k));
    }
    // Clearing box 10 changes its own caption only; box 9 stays on.
    QTest::mouseClick(f.CheckBoxDS10, Qt::LeftButton);
    QCOMPARE(f.CheckBoxDS10->text(), QStringLiteral("Реле 10 (Откл)"));
    QCOMPARE(f.CheckBoxDS9->text(), QStringLiteral("Реле 9 (Вкл)"));
    // The space bar toggles a box as the mouse does.
    QTest::keyClick(f.CheckBoxDS10, Qt::Key_Space);
    QCOMPARE(f.CheckBoxDS10->text(), QStringLiteral("Реле 10 (Вкл)"));
}

void TestStimulusPages::inputConfigurationLock()
{
    TFormMain &f = form();
    showPage(PageRele);
    QTest::mouseClick(f.RadioButtonDryIn3, Qt::LeftButton);
    QVERIFY(f.RadioButtonDryIn3->isChecked());
    QVERIFY(!f.RadioButtonDigIn3->isChecked());
    QVERIFY(f.RadioButtonDigIn4->isChecked());   // inputs are independent

    // The bytes the exchange writes into the panel, as after a reply.
    f.Label59->setText(QStringLiteral("10"));
    f.Label60->setText(QStringLiteral("8004"));
    f.Label61->setText(QStringLiteral("A5"));
    // Each label's image before the lock is the reference its image after the lock is compared
    // against.
    const QList<QLabel *> labels = f.Panel10->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 2 + 8 + 3);   // rows, inputs, bytes
    QList<QImage> looks;
    for (QLabel *l : labels)
        looks << l->grab().toImage();
    // A greyed label does look different here, so the comparison below can fail.
    labels.first()->setEnabled(false);
    QVERIFY(labels.first()->grab().toImage() != looks.first());
    labels.first()->setEnabled(true);

    const QList<QRadioButton *> kinds = f.Panel10->findChildren<QRadioButton *>();
    QCOMPARE(kinds.size(), 16);
    // Clearing CheckBox2 locks the input kinds: every radio button in Panel10 is disabled while
    // its checked state stays.
    QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
    QVERIFY(!f.CheckBox2->isChecked());
    for (QRadioButton *b : kinds)
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(f.RadioButtonDryIn3->isChecked());   // states kept
    QTest::mouseClick(f.RadioButtonDigIn3, Qt::LeftButton);
    QVERIFY(f.RadioButtonDryIn3->isChecked());   // locked
    // Only the buttons: every label keeps its look, the live bytes too.
    for (qsizetype i = 0; i < labels.size(); ++i) {
        QVERIFY2(labels.at(i)->isEnabled(), qPrintable(labels.at(i)->objectName() + labels.at(i)->text()));
        QVERIFY2(labels.at(i)->grab().toImage() == looks.at(i), qPrintable(labels.at(i)->text()));
    }
    f.Label61->setText(QStringLiteral("5A"));   // a reply while locked
    QVERIFY(f.Label61->isEnabled());

    // Checking CheckBox2 again enables every button, and the kinds can be changed once more.
    QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
    for (QRadioButton *b : kinds)
        QVERIFY(b->isEnabled());
    QTest::mouseClick(f.RadioButtonDigIn3, Qt::LeftButton);
    QVERIFY(f.RadioButtonDigIn3->isChecked());
}

void TestStimulusPages::steppingKeysChangeTheFocusedValue()
{
    TFormMain &f = form();
    showPage(PageFreq);
    typeInto(f.EditFreq, QStringLiteral("100"));
    // Steps traced from 100: a plain arrow moves 0.01, Ctrl 0.1, Shift 0.001, Alt 1; Up adds, Down
    // subtracts, and each step is stored at once with the caret put at the start.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char *text;
    } steps[] = {
        {Qt::Key_Up, Qt::NoModifier, "100.01"},      {Qt::Key_Up, Qt::ControlModifier, "100.11"},
        {Qt::Key_Down, Qt::AltModifier, "99.11"},    {Qt::Key_Up, Qt::ShiftModifier, "99.111"},
        {Qt::Key_Down, Qt::ShiftModifier, "99.11"},  {Qt::Key_Down, Qt::ControlModifier, "99.01"},
        {Qt::Key_Down, Qt::NoModifier, "99"},        {Qt::Key_Up, Qt::AltModifier, "100"},
    };
    for (const auto &s : steps) {
        QTest::keyClick(f.EditFreq, Qt::Key(s.key), s.modifiers);
        QCOMPARE(f.EditFreq->text(), QString::fromLatin1(s.text));
        QVERIFY(f.Frq == number(f.EditFreq->text()));   // stored at once
        QCOMPARE(QApplication::focusWidget(), f.EditFreq);
        QCOMPARE(f.EditFreq->cursorPosition(), 0);
    }
    // The sum in fifteen digits: 0.1 + 0.01 is 0.11.
    showPage(PageTok);
    typeInto(f.EditT, QStringLiteral("0.1"));
    QTest::keyClick(f.EditT, Qt::Key_Up);
    QCOMPARE(f.EditT->text(), QStringLiteral("0.11"));
    QVERIFY(f.ExpT == number(QStringLiteral("0.11")));
    // The amplitude carries tenths of a millivolt and the pair time whole
    // microseconds: a finer step moves them by one of those, never by
    // nothing, and a coarser one as it is.
    showPage(PageFreq);
    typeInto(f.EditAmpl, QStringLiteral("0.1"));
    QTest::keyClick(f.EditAmpl, Qt::Key_Up);
    QCOMPARE(f.EditAmpl->text(), QStringLiteral("0.2"));
    QCOMPARE(double(f.FreqAmpl), 2.0);
    QTest::keyClick(f.EditAmpl, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(f.EditAmpl->text(), QStringLiteral("0.1"));
    QCOMPARE(double(f.FreqAmpl), 1.0);
    // Alt adds 1 mV, ten tenths: 0.1 becomes 1.1, stored as 11.
    QTest::keyClick(f.EditAmpl, Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(f.EditAmpl->text(), QStringLiteral("1.1"));
    QCOMPARE(double(f.FreqAmpl), 11.0);
    QTest::mouseClick(f.CheckBoxDouble, Qt::LeftButton);
    typeInto(f.EditDbl, QStringLiteral("5"));
    // Every modifier moves 5 up by exactly one microsecond: the plain, Ctrl and Shift steps are
    // finer than one and Alt is one.
    for (const auto &[modifiers, text] : {std::pair{Qt::KeyboardModifiers(Qt::NoModifier), "6"},
                                          std::pair{Qt::KeyboardModifiers(Qt::ControlModifier), "7"},
                                          std::pair{Qt::KeyboardModifiers(Qt::ShiftModifier), "8"},
                                          std::pair{Qt::KeyboardModifiers(Qt::AltModifier), "9"}}) {
        QTest::keyClick(f.EditDbl, Qt::Key_Up, modifiers);
        QCOMPARE(f.EditDbl->text(), QString::fromLatin1(text));
        QCOMPARE(double(f.FreqDbl), f.EditDbl->text().toDouble());
    }
    // Down steps back by one microsecond, 9 to 8.
    QTest::keyClick(f.EditDbl, Qt::Key_Down);
    QCOMPARE(f.EditDbl->text(), QStringLiteral("8"));
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestStimulusPages::steppingAValueEditRefreshesItsCode()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    // The edit gets the focus without typing and holds the initial 0, so a plain Down gives -0.01.
    f.EditVal1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.EditVal1, Qt::Key_Down);
    QCOMPARE(f.EditVal1->text(), QStringLiteral("-0.01"));
    QCOMPARE(double(f.U1), -0.01);
    // FEF5 is -267 in sixteen bits: the coded value is rounded to the nearest integer.
    QCOMPARE(f.EditU1->text(), QStringLiteral("FEF5"));   // -266.66 -> -267

    // On the current page the step is in the unit shown.
    showPage(PageTok);
    clickItem(f.RadioGroupRangeTok, 2);   // "±100 мкА"
    typeInto(f.EditValCurr, QStringLiteral("50"));
    // Alt adds 1 in the shown unit, мкА: 50 becomes 51, stored as 51e-6.
    QTest::keyClick(f.EditValCurr, Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(f.EditValCurr->text(), QStringLiteral("51"));
    QCOMPARE(double(f.Tok1), 51e-6);
    QCOMPARE(f.CodTok1, std::int16_t(16320));   // 16319.7
}

void TestStimulusPages::steppingLeavesOtherControlsAlone()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    typeInto(f.EditVal1, QStringLiteral("1"));
    clickItem(f.RadioGroupURange2, 1);
    // clickItem leaves the focus on the radio group, so the arrow keys below go to it.
    QCOMPARE(QApplication::focusWidget(), f.RadioGroupURange2);
    const std::int16_t code = f.CodU1;
    // Up then Down with each modifier: neither the group's item nor the pair's value or code may
    // move.
    for (const auto modifiers : {Qt::NoModifier, Qt::ControlModifier, Qt::ShiftModifier, Qt::AltModifier}) {
        QTest::keyClick(f.RadioGroupURange2, Qt::Key_Up, modifiers);
        QTest::keyClick(f.RadioGroupURange2, Qt::Key_Down, modifiers);
    }
    QCOMPARE(f.RadioGroupURange2->ItemIndex(), 1);
    QCOMPARE(f.EditVal1->text(), QStringLiteral("1"));
    QCOMPARE(f.CodU1, code);
    // A check box neither.
    f.CheckBoxSel1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.CheckBoxSel1, Qt::Key_Up);
    QCOMPARE(f.EditVal1->text(), QStringLiteral("1"));
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestStimulusPages::steppingKeysFollowThePage()
{
    TFormMain &f = form();
    // The eight Keyboard actions are enabled only on the pages with value edits (U, current,
    // frequency), while ActionSend and ActionOnOffChange stay enabled on every page.
    const auto keyboard = f.ActionList1->ActionsInCategory(QStringLiteral("Keyboard"));
    QCOMPARE(keyboard.size(), 8);
    const struct {
        int page;
        bool enabled;
    } pages[] = {{PageRele, false}, {PageTok, true},      {PageTuning, false},
                 {PageFreq, true},  {PageSettings, false}, {PageU, true}};
    for (const auto &p : pages) {
        showPage(p.page);
        for (QAction *a : keyboard)
            QCOMPARE(a->isEnabled(), p.enabled);
        QVERIFY(f.ActionSend->isEnabled());
        QVERIFY(f.ActionOnOffChange->isEnabled());
    }

    // On "БДС" the arrows reach the focused control: a relay box is not
    // stepped, and a value edit on another page keeps its text.
    showPage(PageFreq);
    typeInto(f.EditFreq, QStringLiteral("5"));
    showPage(PageRele);
    // Counts any trigger of ActionDown; with the Keyboard actions disabled the Down key must go to
    // the focused box instead.
    QSignalSpy down(f.ActionDown, &QAction::triggered);
    f.CheckBoxDS1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.CheckBoxDS1, Qt::Key_Down);
    QCOMPARE(down.count(), 0);
    QCOMPARE(f.EditFreq->text(), QStringLiteral("5"));
}

void TestStimulusPages::steppingTextThatIsNoNumberShowsTheError()
{
    TFormMain &f = form();
    showPage(PageFreq);
    // 7 is committed first so the refused step can be seen to leave Frq at 7.
    typeInto(f.EditFreq, QStringLiteral("7"));
    tab(f.EditFreq);
    typeInto(f.EditFreq, QStringLiteral("7x"));
    // Where a commit ignores bad text silently, a step raises an error box naming the text and
    // leaves the text as typed.
    QTest::keyClick(f.EditFreq, Qt::Key_Up);
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("'7x' is not a valid floating point value")});
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
    QCOMPARE(f.EditFreq->text(), QStringLiteral("7x"));
    QCOMPARE(double(f.Frq), 7.0);
}

void TestStimulusPages::valueSpinButtonsCommitTheEditLeftAndStep()
{
    TFormMain &f = form();
    showPage(PageTok);
    // Typed but not committed; the spin button of "Период:" takes the focus.
    typeInto(f.EditValCurr, QStringLiteral("0.3"));
    // SpinButton8 steps EditT: the click takes the focus to EditT, committing EditValCurr on the
    // way, then adds 0.1 to 120.
    clickSpin(f.SpinButton8, true);
    QCOMPARE(QApplication::focusWidget(), f.EditT);
    QCOMPARE(double(f.Tok1), 0.0003);
    QCOMPARE(f.EditT->text(), QStringLiteral("120.1"));
    QCOMPARE(double(f.ExpT), double(number(QStringLiteral("120.1"))));
    // Two steps down from 120.1 give 119.9.
    clickSpin(f.SpinButton8, false);
    clickSpin(f.SpinButton8, false);
    QCOMPARE(f.EditT->text(), QStringLiteral("119.9"));

    showPage(PageFreq);
    typeInto(f.EditFreq, QStringLiteral("50"));
    // SpinButton11 steps EditDbl: the click commits the 50 left in EditFreq before stepping the
    // pair time down from 0.
    clickSpin(f.SpinButton11, false);
    QCOMPARE(double(f.Frq), 50.0);
    QCOMPARE(double(f.FreqDbl), 0.0);   // one microsecond down from 0 is no pair time: 0 is kept ...
    QCOMPARE(f.EditDbl->text(), QStringLiteral("0"));   // ... and shown
    clickSpin(f.SpinButton11, true);
    QCOMPARE(f.EditDbl->text(), QStringLiteral("1"));   // whole microseconds: the 0.1 step moves one
    QCOMPARE(double(f.FreqDbl), 1.0);
    // The spin button of the edit that has the focus just steps it.
    clickSpin(f.SpinButton10, true);
    QCOMPARE(QApplication::focusWidget(), f.EditAmpl);
    QCOMPARE(f.EditAmpl->text(), QStringLiteral("0.1"));
    clickSpin(f.SpinButton10, true);
    QCOMPARE(f.EditAmpl->text(), QStringLiteral("0.2"));
    QCOMPARE(double(f.FreqAmpl), 2.0);
}

void TestStimulusPages::valueSpinButtonRepeatsWhileHeld()
{
    TFormMain &f = form();
    showPage(PageFreq);
    // Counts UpClick emissions; while the press is held the button is to emit it again and again,
    // and the wait allows five seconds for three of them.
    QSignalSpy ups(f.SpinButton10, &TSpinButton::UpClick);
    QTest::mousePress(f.SpinButton10, Qt::LeftButton, {}, upArrow(f.SpinButton10));
    QCOMPARE(QApplication::focusWidget(), f.EditAmpl);
    QTRY_VERIFY_WITH_TIMEOUT(ups.count() >= 3, 5000);
    QTest::mouseRelease(f.SpinButton10, Qt::LeftButton, {}, upArrow(f.SpinButton10));
    const int steps = int(ups.count());
    QVERIFY(steps >= 4);   // three repeats and the release
    // Every repeat was one full step with its commit: a tenth each.
    QCOMPARE(f.EditAmpl->text(), FormatGeneral15(steps / 10.0L, LocaleDecimalSeparator()));
    QCOMPARE(double(f.FreqAmpl), double(steps));
}

void TestStimulusPages::calibrationCodeFields_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");   // the field afterwards
    QTest::addColumn<QString>("shown");

    // Codes go into int16_t as four hexadecimal digits: a fifth leading digit is dropped (12345
    // keeps 2345) and 8000 to FFFF become negative, while the edit keeps the typed text.
    QTest::newRow("0100 into К of pair 1/2") << "EditK1" << "0100" << 256 << "0100";
    QTest::newRow("12345 keeps 2345") << "EditM01" << "12345" << 0x2345 << "12345";
    QTest::newRow("ffff is -1") << "EditM02" << "ffff" << -1 << "ffff";
    QTest::newRow("8000") << "EditK2" << "8000" << -32768 << "8000";
    QTest::newRow("current М0") << "EditCurrM0" << "0010" << 16 << "0010";
    QTest::newRow("current К") << "EditCurrK" << "7fff" << 32767 << "7fff";
    // Text that is not a code leaves the field at 0 and puts back the text the edit held on entry,
    // 0000; a leading blank or nine digits count as such text.
    QTest::newRow("zz puts the text of entry back") << "EditK1" << "zz" << 0 << "0000";
    QTest::newRow("a blank too") << "EditCurrK" << " 1" << 0 << "0000";
    QTest::newRow("nine digits too") << "EditM01" << "000000001" << 0 << "0000";
}

void TestStimulusPages::calibrationCodeFields()
{
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(int, stored);
    QFETCH(QString, shown);
    TFormMain &f = form();
    auto *e = f.findChild<QLineEdit *>(edit);
    // Parallel arrays pairing each calibration edit with the field it sets; the loop picks the
    // field for this row's edit.
    std::int16_t *const fields[] = {&f.UM01, &f.UK1, &f.UM02, &f.UK2, &f.CurrM0, &f.CurrK};
    const QLineEdit *const edits[] = {f.EditM01, f.EditK1, f.EditM02, f.EditK2, f.EditCurrM0, f.EditCurrK};
    std::int16_t *field = nullptr;
    for (int i = 0; i < 6; ++i)
        if (edits[i] == e)
            field = fields[i];
    QVERIFY(field);

    // Hidden: the operator cannot reach them, so the handlers run as their
    // focus events would run them; the keys go to the edit itself.
    f.EditEnter(e);
    // Selecting everything makes the typed keys replace the text held on entry.
    e->selectAll();
    QTest::keyClicks(e, typed);
    enter(e);
    QCOMPARE(int(*field), stored);
    QCOMPARE(e->text(), shown);
    QVERIFY(e->isHidden());
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestStimulusPages::calibrationCodeRecommitsTheShownValues()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    typeInto(f.EditVal1, QStringLiteral("1"));
    tab(f.EditVal1);
    QCOMPARE(f.CodU1, std::int16_t(0x682A));

    // The worked example: К 0100 and М0 0010 give 690A.
    f.EditEnter(f.EditK1);
    f.EditK1->setText(QStringLiteral("0100"));
    f.EditExit(f.EditK1);
    QCOMPARE(f.CodU1, std::int16_t(26874));   // 1.0078125 × 26666
    f.EditEnter(f.EditM01);
    f.EditM01->setText(QStringLiteral("0010"));
    f.EditExit(f.EditM01);
    // М0 adds its code to the gained one: 0x68FA (26874) + 0x10 = 0x690A.
    QCOMPARE(f.EditU1->text(), QStringLiteral("690A"));

    // Values shown but never committed are taken too, enabled or not.
    f.EditVal2->setText(QStringLiteral("0.5"));
    showPage(PageTok);
    clickItem(f.RadioGroupRangeTok, 1);
    f.EditValCurr->setText(QStringLiteral("0.25"));
    f.EditEnter(f.EditCurrM0);
    f.EditCurrM0->setText(QStringLiteral("0"));
    f.EditExit(f.EditCurrM0);
    // The exit recodes both pairs and the current from the texts of their value edits: 0.5 on pair
    // 3/4 gives 13333 and 0.25 on ±1 мА gives 8000.
    QCOMPARE(double(f.U2), 0.5);
    QCOMPARE(f.CodU2, std::int16_t(13333));
    QCOMPARE(double(f.Tok1), 0.00025);
    QCOMPARE(f.CodTok1, std::int16_t(8000));
    QCOMPARE(f.EditCurrM0->text(), QStringLiteral("0"));   // kept as typed
}

void TestStimulusPages::calibrationSpinButtonsWrap()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);
    typeInto(f.EditVal2, QStringLiteral("1"));
    tab(f.EditVal2);
    // The hidden spin buttons act through their click signals.
    emit f.SpinButton3->DownClick();
    QCOMPARE(f.EditM02->text(), QStringLiteral("FFFF"));
    QCOMPARE(f.UM02, std::int16_t(-1));
    QCOMPARE(f.CodU2, std::int16_t(0x682A - 1));
    emit f.SpinButton3->UpClick();
    QCOMPARE(f.EditM02->text(), QStringLiteral("0000"));
    QCOMPARE(f.UM02, std::int16_t(0));
    f.EditK2->setText(QStringLiteral("7fff"));
    // SpinButton4 steps EditK2 from 7fff across to 8000, -32768, after which 1 V codes to 0.
    emit f.SpinButton4->UpClick();
    QCOMPARE(f.EditK2->text(), QStringLiteral("8000"));
    QCOMPARE(f.UK2, std::int16_t(-32768));
    QCOMPARE(f.CodU2, std::int16_t(0));   // G = 0
    // SpinButton5 steps EditCurrK up from its starting 0000.
    emit f.SpinButton5->UpClick();
    QCOMPARE(f.EditCurrK->text(), QStringLiteral("0001"));
    QCOMPARE(f.CurrK, std::int16_t(1));
    QVERIFY(m_seams->boxes.isEmpty());

    // Text that is no code: the platform's message, nothing changes.
    f.EditM01->setText(QStringLiteral("zz"));
    emit f.SpinButton1->UpClick();
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("'$zz' is not a valid integer value")});
    QCOMPARE(f.EditM01->text(), QStringLiteral("zz"));
    QCOMPARE(f.UM01, std::int16_t(0));
}

void TestStimulusPages::unknownSenderOfACodeExit()
{
    TFormMain &f = form();
    // EditExit raises this error for a sender it does not handle, such as a value edit or a check
    // box, and stores no code.
    QCOMPARE(errorOf([&] { f.EditExit(f.EditVal1); }), QStringLiteral("Неизвестный контрол сказал ехит"));
    QCOMPARE(errorOf([&] { f.EditExit(f.CheckBoxSel1); }), QStringLiteral("Неизвестный контрол сказал ехит"));
    QCOMPARE(f.CodU1, std::int16_t(0));
}

void TestStimulusPages::codeEditsShowTheValue_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("k");   // gain code of the output
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("valueEdit");
    QTest::addColumn<QString>("shown");

    // Each row sets the gain code k into all three gain fields, types a code and checks what the
    // value edit then shows.
    QTest::newRow("682A, pair 1/2") << "EditU1" << "682A" << 0 << 0x682A << "EditVal1" << "1";
    QTest::newRow("8001, pair 3/4") << "EditU2" << "8001" << 0 << -32767 << "EditVal2" << "-1.2288";
    // x = 4 / 1.5: pair 1/2 keeps 2.667, pair 3/4 rounds to 3.
    QTest::newRow("0004, G 1.5, pair 1/2") << "EditU1" << "0004" << 0x4000 << 4 << "EditVal1" << "0.0001";
    QTest::newRow("0004, G 1.5, pair 3/4") << "EditU2" << "0004" << 0x4000 << 4 << "EditVal2" << "0.0001125";
    QTest::newRow("12345 keeps 2345") << "EditU1" << "12345" << 0 << 0x2345 << "EditVal1" << "0.3386";
    // Hexadecimal digits may be lower case: 3e80 reads as 16000, which shows as 0.5 on ±1 мА.
    QTest::newRow("current 3E80 on ±1 мА") << "EditTok" << "3e80" << 0 << 16000 << "EditValCurr" << "0.5";
}

void TestStimulusPages::codeEditsShowTheValue()
{
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(int, k);
    QFETCH(int, code);
    QFETCH(QString, valueEdit);
    QFETCH(QString, shown);
    TFormMain &f = form();
    // The gain is written straight into UK1, UK2 and CurrK and DrawVal recodes with it; range item
    // 1 puts the current on ±1 мА.
    f.UK1 = f.UK2 = f.CurrK = std::int16_t(k);
    f.RadioGroupRangeTok->SetItemIndex(1);
    f.DrawVal();
    auto *e = f.findChild<QLineEdit *>(edit);
    auto *v = f.findChild<QLineEdit *>(valueEdit);
    const long double u1 = f.U1, u2 = f.U2, tok = f.Tok1;

    e->setText(typed);
    enter(e);
    // The code field is chosen by the edit's name: EditU1, EditU2, otherwise EditTok.
    const std::int16_t stored = edit == "EditU1" ? f.CodU1 : edit == "EditU2" ? f.CodU2 : f.CodTok1;
    QCOMPARE(int(stored), code);
    QCOMPARE(v->text(), shown);
    QCOMPARE(e->text(), typed);
    // The stored values follow only when the value edit is committed.
    QVERIFY(f.U1 == u1 && f.U2 == u2 && f.Tok1 == tok);

    // Text that is no code changes nothing.
    e->setText(QStringLiteral("xyz"));
    enter(e);
    QCOMPARE(int(edit == "EditU1" ? f.CodU1 : edit == "EditU2" ? f.CodU2 : f.CodTok1), code);
    QCOMPARE(v->text(), shown);
    QCOMPARE(e->text(), QStringLiteral("xyz"));
}

void TestStimulusPages::currentOffKeepsItsCodeAtZero()
{
    TFormMain &f = form();
    // The current range is left on item 0, as after init: the current is off and its code is 0
    // whatever value is committed.
    showPage(PageTok);
    typeInto(f.EditValCurr, QStringLiteral("0.5"));
    enter(f.EditValCurr);
    QCOMPARE(f.CodTok1, std::int16_t(0));   // "Отключить все"
    // A typed code is refused while the current is off: the field stays 0, the code edit is
    // rewritten to 0000 and the value text is kept.
    f.EditTok->setText(QStringLiteral("1234"));
    enter(f.EditTok);
    QCOMPARE(f.CodTok1, std::int16_t(0));
    QCOMPARE(f.EditTok->text(), QStringLiteral("0000"));
    QCOMPARE(f.EditValCurr->text(), QStringLiteral("0.5"));
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestStimulusPages::gainCodeOf8000()
{
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    typeInto(f.EditVal1, QStringLiteral("1"));
    tab(f.EditVal1);
    f.EditEnter(f.EditK1);
    f.EditK1->setText(QStringLiteral("8000"));
    f.EditExit(f.EditK1);
    QCOMPARE(f.CodU1, std::int16_t(0));   // G = 0: code 0 for every value
    QVERIFY(m_seams->boxes.isEmpty());

    // The reverse conversion divides by G: an error box after the code is stored.
    f.EditU1->setText(QStringLiteral("1000"));
    enter(f.EditU1);
    QCOMPARE(f.CodU1, std::int16_t(0x1000));
    QCOMPARE(m_seams->texts(), QStringList{QString::fromUtf8(arith::TextZeroDivide)});
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
    // EditVal1 is not rewritten, because the division failed.
    QCOMPARE(f.EditVal1->text(), QStringLiteral("1"));
}

// A user whose decimal separator is a comma types and reads commas.
void TestStimulusPages::commaLocale()
{
    // The default locale set here is what LocaleDecimalSeparator reports; cleanup puts the system
    // one back.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QCOMPARE(LocaleDecimalSeparator(), QChar(u','));
    TFormMain &f = form();
    showPage(PageTok);
    clickItem(f.RadioGroupRangeTok, 1);
    typeInto(f.EditValCurr, QStringLiteral("0,5"));
    enter(f.EditValCurr);
    QCOMPARE(f.CodTok1, std::int16_t(16000));
    typeInto(f.EditValCurr, QStringLiteral("0.25"));   // a period reads too, shown as read
    tab(f.EditValCurr);
    QCOMPARE(f.CodTok1, std::int16_t(8000));
    QCOMPARE(f.EditValCurr->text(), QStringLiteral("0,25"));
    // 1F40 is 8000; read back it shows as 0,25001, not the 0,25 that coded it, and in the user's
    // separator.
    f.EditTok->setText(QStringLiteral("1F40"));
    enter(f.EditTok);
    QCOMPARE(f.EditValCurr->text(), QStringLiteral("0,25001"));

    showPage(PageFreq);
    typeInto(f.EditFreq, QStringLiteral("100,5"));
    // Up adds 0.01 to the comma text: 100,5 becomes 100,51.
    QTest::keyClick(f.EditFreq, Qt::Key_Up);
    QCOMPARE(f.EditFreq->text(), QStringLiteral("100,51"));
    QVERIFY(f.Frq == 100.51L);
    // 30 mV is held at 25.5 and shown with a comma.
    typeInto(f.EditAmpl, QStringLiteral("30"));
    tab(f.EditAmpl);
    QCOMPARE(f.EditAmpl->text(), QStringLiteral("25,5"));
    // 12,75 goes to whole microseconds, 13, shown without a separator.
    typeInto(f.EditDbl, QStringLiteral("12,75"));
    enter(f.EditDbl);
    QVERIFY(f.FreqDbl == 13.0L);
    QCOMPARE(f.EditDbl->text(), QStringLiteral("13"));
    QVERIFY(m_seams->boxes.isEmpty());
}

// Adds one row for each locale and text: the C and US English locales use a period as decimal
// separator, the Russian one a comma; each row's name joins both.
static void addLocaleRows(const QStringList &texts)
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    const QList<QPair<const char *, QLocale>> locales{{"C", QLocale::c()},
                                                     {"en_US", QLocale(QLocale::English, QLocale::UnitedStates)},
                                                     {"ru_RU", QLocale(QLocale::Russian, QLocale::Russia)}};
    for (const auto &[name, locale] : locales)
        for (const QString &text : texts)
            QTest::addRow("%s, %s", name, qPrintable(text)) << locale << text;
}

void TestStimulusPages::eitherSeparatorInEveryLocale_data()
{
    addLocaleRows({QStringLiteral("2.5"), QStringLiteral("2,5")});
}

// 2.5 and 2,5 are the same number in every value edit and every locale,
// and the edit then shows it with the user's separator.
void TestStimulusPages::eitherSeparatorInEveryLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QLocale::setDefault(locale);
    // The text every value edit must show after a commit, built with the row locale's separator.
    const QString shown = QStringLiteral("2") + LocaleDecimalSeparator() + QStringLiteral("5");
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);
    clickItem(f.RadioGroupURange2, 1);   // "±12 В"
    clickItem(f.RadioGroupURange4, 1);
    typeInto(f.EditVal1, text);
    enter(f.EditVal1);
    typeInto(f.EditVal2, text);
    tab(f.EditVal2);
    QVERIFY(f.U1 == 2.5L && f.U2 == 2.5L);
    QCOMPARE(f.CodU1, std::int16_t(6666));   // 6666.46
    QCOMPARE(f.CodU2, std::int16_t(6666));
    QCOMPARE(f.EditVal1->text(), shown);
    QCOMPARE(f.EditVal2->text(), shown);

    showPage(PageTok);
    clickItem(f.RadioGroupRangeTok, 3);   // "±10 мкА"
    typeInto(f.EditValCurr, text);
    enter(f.EditValCurr);
    QVERIFY(f.Tok1 == 2.5L * static_cast<long double>(1e-6));
    QCOMPARE(f.CodTok1, std::int16_t(8000));   // 7999.76
    typeInto(f.EditT, text);
    tab(f.EditT);
    QVERIFY(f.ExpT == 2.5L);
    QCOMPARE(f.EditValCurr->text(), shown);
    QCOMPARE(f.EditT->text(), shown);

    showPage(PageFreq);
    for (QLineEdit *e : {f.EditFreq, f.EditAmpl, f.EditDbl}) {
        typeInto(e, text);
        enter(e);
    }
    QVERIFY(f.Frq == 2.5L);
    QCOMPARE(double(f.FreqAmpl), 25.0);
    QCOMPARE(double(f.FreqDbl), 2.0);   // a tie: to even
    QCOMPARE(f.EditFreq->text(), shown);
    QCOMPARE(f.EditAmpl->text(), shown);
    QCOMPARE(f.EditDbl->text(), QStringLiteral("2"));

    // One separator is a decimal one, and the edit says how it was read.
    showPage(PageTok);
    // In every locale 1,000 gives ExpT 1, not a thousand, and the text is rewritten with the
    // locale's separator and its zeros kept.
    typeInto(f.EditT, QStringLiteral("1,000"));
    tab(f.EditT);
    QVERIFY(f.ExpT == 1.0L);
    QCOMPARE(f.EditT->text(), QStringLiteral("1") + LocaleDecimalSeparator() + QStringLiteral("000"));
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestStimulusPages::steppingReadsEitherSeparator_data()
{
    addLocaleRows({QStringLiteral("2.5"), QStringLiteral("2,5")});
}

void TestStimulusPages::steppingReadsEitherSeparator()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QLocale::setDefault(locale);
    const QChar sep = LocaleDecimalSeparator();
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    typeInto(f.EditVal1, text);
    // Ctrl+Down subtracts 0.1, so 2.5 with either separator becomes 2.4, and the code must match
    // what ForwardCode gives for 2.4 on pair 1/2's scale.
    QTest::keyClick(f.EditVal1, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(f.EditVal1->text(), QStringLiteral("2") + sep + QStringLiteral("4"));
    QVERIFY(f.U1 == 2.4L);
    QCOMPARE(f.CodU1, coding::ForwardCode(2.4L, Pair12Scale(f), 0, 0));

    showPage(PageFreq);
    typeInto(f.EditFreq, text);
    QTest::keyClick(f.EditFreq, Qt::Key_Up);
    QCOMPARE(f.EditFreq->text(), QStringLiteral("2") + sep + QStringLiteral("51"));
    QVERIFY(f.Frq == 2.51L);
    typeInto(f.EditAmpl, text);
    // The spin button reads the uncommitted text with either separator and adds a tenth: 2.5 mV to
    // 2.6, stored as 26 tenths.
    clickSpin(f.SpinButton10, true);
    QCOMPARE(f.EditAmpl->text(), QStringLiteral("2") + sep + QStringLiteral("6"));
    QCOMPARE(double(f.FreqAmpl), 26.0);
    QVERIFY(m_seams->boxes.isEmpty());
}

void TestStimulusPages::groupSeparatorsStayRefused_data()
{
    // Texts with a group separator: a space, a no-break space, a comma before a period and a
    // period before a comma.
    addLocaleRows({QStringLiteral("1 000,5"), QStringLiteral("1\u00A0000,5"), QStringLiteral("1,000.5"),
                   QStringLiteral("1.000,5")});
}

// Thousands stay refused as before: committing keeps the value and the
// text, a step names the text in the error box.
void TestStimulusPages::groupSeparatorsStayRefused()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QLocale::setDefault(locale);
    TFormMain &f = form();
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    // 1 is committed first so the refused texts can be seen to keep U1 and its code 0x682A.
    typeInto(f.EditVal1, QStringLiteral("1"));
    enter(f.EditVal1);
    typeInto(f.EditVal1, text);
    enter(f.EditVal1);
    QCOMPARE(f.EditVal1->text(), text);
    QVERIFY(f.U1 == 1.0L);
    QCOMPARE(f.CodU1, std::int16_t(0x682A));

    showPage(PageFreq);
    typeInto(f.EditFreq, QStringLiteral("7"));
    tab(f.EditFreq);
    typeInto(f.EditFreq, text);
    tab(f.EditFreq);
    QCOMPARE(f.EditFreq->text(), text);
    QVERIFY(f.Frq == 7.0L);
    QVERIFY(m_seams->boxes.isEmpty());
    // Tab moved the focus away, so it is given back before the key; the step then reads the text
    // and shows the message InvalidFloatText builds for it.
    f.EditFreq->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.EditFreq, Qt::Key_Up);
    QCOMPARE(m_seams->texts(), QStringList{InvalidFloatText(text)});
    QVERIFY(f.Frq == 7.0L);
}

void TestStimulusPages::screenshots()
{
    // Runs only when ZLT_SHOTS_DIR is set; the directory is created if absent and one image of the
    // window is saved for each of four pages.
    const QString dir = qEnvironmentVariable("ZLT_SHOTS_DIR");
    if (dir.isEmpty())
        QSKIP("ZLT_SHOTS_DIR not set");
    QVERIFY(QDir().mkpath(dir));
    TFormMain &f = form();
    // Saves an image of the whole window under the given file name; a failed save fails the test.
    const auto save = [&](const char *name) {
        QVERIFY(f.grab().save(QDir(dir).filePath(QString::fromLatin1(name))));
    };

    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);
    clickItem(f.RadioGroupCh12, 1);
    clickItem(f.RadioGroupURange1, 2);
    typeInto(f.EditVal1, QStringLiteral("-99.99"));
    tab(f.EditVal1);
    clickItem(f.RadioGroupURange4, 2);
    typeInto(f.EditVal2, QStringLiteral("120.5"));
    QTest::keyClick(f.EditVal2, Qt::Key_Up, Qt::ShiftModifier);
    save("stimulus-1-bfn.png");

    showPage(PageTok);
    clickItem(f.RadioGroupRangeTok, 7);
    typeInto(f.EditValCurr, QStringLiteral("-0.12345"));
    tab(f.EditValCurr);
    typeInto(f.EditT, QStringLiteral("1234.5"));
    tab(f.EditT);
    // LabelCurCur gets a sample reading by hand, formatted by FloatToStr4 with the locale's
    // separator.
    f.LabelCurCur->setText(FloatToStr4(-1.23456e-10, LocaleDecimalSeparator()));
    save("stimulus-2-bft.png");

    showPage(PageFreq);
    typeInto(f.EditFreq, QStringLiteral("5000000"));
    typeInto(f.EditAmpl, QStringLiteral("12.25"));
    QTest::mouseClick(f.CheckBoxDouble, Qt::LeftButton);
    typeInto(f.EditDbl, QStringLiteral("200"));
    QTest::keyClick(f.EditDbl, Qt::Key_Down, Qt::ControlModifier);
    // The packet's bytes as the exchange shows them, the word in eight digits.
    const TPackedFreq p = FillPackFreq(f.CheckBoxDouble->isChecked(), f.FreqDbl, f.Frq, f.FreqAmpl);
    f.Label80->setText(HexUpper(p.ID, 2));
    f.Label62->setText(HexUpper(p.ByteTuning, 2));
    f.Label63->setText(HexUpper(p.Ampl, 2));
    f.Label64->setText(HexUpper(p.Freq, 8));
    QCOMPARE(f.Label64->text(), QStringLiteral("FFFFFFFF"));
    save("stimulus-3-bfi.png");

    showPage(PageRele);
    // Four relays on, two inputs set dry and CheckBox2 cleared, so the picture shows the input
    // kinds locked.
    for (QCheckBox *b : {f.CheckBoxDS1, f.CheckBoxDS6, f.CheckBoxDS11, f.CheckBoxDS16})
        QTest::mouseClick(b, Qt::LeftButton);
    QTest::mouseClick(f.RadioButtonDryIn3, Qt::LeftButton);
    QTest::mouseClick(f.RadioButtonDryIn8, Qt::LeftButton);
    QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
    save("stimulus-4-bds.png");
}

// QTEST_MAIN supplies main: it creates the application and runs each private slot as a test.
QTEST_MAIN(TestStimulusPages)
#include "tst_stimulus_pages.moc"
