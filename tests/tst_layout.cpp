// The main window as laid out: what the handlers rely on (names, tags,
// channel order, start states, the focus orders, the window's keys, the
// non-visual parts and the bindings), and that no text is clipped.
// With ZLT_SHOTS_DIR set, it also leaves a picture of every page there.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "TestSupport.h"
#include "controls/TActionList.h"
#include "controls/TLampPanel.h"
#include "controls/TRadioGroup.h"
#include "controls/TSpinButton.h"
#include "controls/TStaticText.h"
#include "controls/Tag.h"
#include "controls/VclLook.h"
#include "mainform/TUFormMain.h"

namespace {

// The plus-minus sign (U+00B1) that the range captions in radioGroups_data are built from; for
// example PM + "12 В" gives "±12 В".
const QString PM = QStringLiteral("\u00b1");

// Tab indices in the order frameAndPages checks: PageU is 0 (БФН) and PageSettings is 5
// (Настройка). Data rows store them as int, and showPage takes int.
enum Page { PageU, PageTok, PageFreq, PageRele, PageTuning, PageSettings };

// The controls the layout creates hidden; they must stay so.
const QStringList HiddenControls = {
    "Label65", "EditU1",  "Label67",    "EditM01", "SpinButton1", "Label68",  "EditK1",
    "SpinButton2", "Label69", "EditU2", "Label71", "EditM02",  "SpinButton3", "Label72",
    "EditK2",  "SpinButton4", "Label73", "EditTok", "Label75",  "EditCurrM0", "SpinButton6",
    "Label76", "EditCurrK", "SpinButton5"};

// Decides by object name alone whether a widget is one the layout placed. Qt's own children, such
// as the tab widget's "qt_tabwidget_tabbar", or pages named TabSheet..., fall outside the
// visibility, clipping and overlap checks. The pattern is anchored only at the start, so
// "LabelRazmU12", "PanelCh3" and "PageControl1" all match.
bool isLayoutControl(const QWidget *w)
{
    // Static, so the expression is built once and shared by every call.
    static const QRegularExpression names(
        "^(Label|Edit|SpinButton|CheckBox|RadioGroup|RadioButton|StaticText|Panel|Button|GroupBox|"
        "ComboBox|PageControl)");
    return names.match(w->objectName()).hasMatch();
}

// A right click as the window system delivers it (it becomes a context menu
// event on the way).
void rightClick(QWidget *w, QPoint pos)
{
    // The click goes to the top-level window handle at w's point mapped into window coordinates.
    // Qt then routes it to the widget under that point and turns the right press into a context
    // menu event, as real input would, instead of the test posting a context menu event to w
    // directly.
    QTest::mouseClick(w->window()->windowHandle(), Qt::RightButton, {}, w->mapTo(w->window(), pos));
}

} // namespace

// Each test function gets a fresh window from init and loses it in cleanup. Changes a test makes,
// such as enabled generators, the page shown, action texts or removed connections, never reach the
// next function or data row.
class TestLayout : public QObject {
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at test-only locations, so files the window reads or writes
    // there stay apart from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    // The layout as built: frame, tags, geometry, texts, start states and focus chains.
    void frameAndPages();
    void indicatorsCarryTheirChannel_data();
    void indicatorsCarryTheirChannel();
    void lampsCarryTheirBit_data();
    void lampsCarryTheirBit();
    void relayBoxesCarryTheirBit_data();
    void relayBoxesCarryTheirBit();
    void inputKindButtons();
    void editsAndTheirSpinButtons_data();
    void editsAndTheirSpinButtons();
    void hiddenControlsStayHidden();
    void startStates();
    void radioGroups_data();
    void radioGroups();
    void textsAsLaidOut();
    void focusOrders_data();
    void focusOrders();

    // The non-visual parts: actions, timer, popup menu, key routing and the signal bindings.
    void actions_data();
    void actions();
    void timerAndPopupMenu();
    void rightClickOnAnIndicatorOpensTheMenu_data();
    void rightClickOnAnIndicatorOpensTheMenu();
    void sendKeyWorksEverywhereAndTypesNothing_data();
    void sendKeyWorksEverywhereAndTypesNothing();
    void shiftOTypesTheLetter();
    void steppingKeysGoToTheirActions_data();
    void steppingKeysGoToTheirActions();
    void steppingKeysReachTheControlWhenDisabled();
    void buttonsRunTheirActions();
    void everyEventIsBound_data();
    void everyEventIsBound();

    // Fit and placement of texts and controls, fonts, and the optional pictures.
    void nothingIsClippedOrOutside();
    void siblingsDoNotOverlap();
    void panelFollowsTheBottomEdge();
    void fonts();
    void screenshots();

private:
    // Recursive lookup by object name under the window. It returns nullptr when no child of type T
    // has that name; most callers check the result with QVERIFY before use.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return m_form->findChild<T *>(name);
    }
    void showPage(int page);

    // Created before the window in init and destroyed after it in cleanup, so it outlives the
    // window on both ends.
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<TFormMain> m_form;
};

// The recorder must exist before the window is built. The test fails here if showActive from the
// support header returns false.
void TestLayout::init()
{
    m_seams = std::make_unique<SeamRecorder>();
    m_form = std::make_unique<TFormMain>();
    QVERIFY(showActive(m_form.get()));
}

// Reverse order of init: the window goes first, then the recorder.
void TestLayout::cleanup()
{
    m_form.reset();
    m_seams.reset();
}

// Fails the calling test when the tab widget does not take the index, for example a page number
// outside 0..5.
void TestLayout::showPage(int page)
{
    m_form->PageControl1->setCurrentIndex(page);
    QCOMPARE(m_form->PageControl1->currentIndex(), page);
}

// Equal minimum and maximum sizes mean the window is fixed at 513×539; panelFollowsTheBottomEdge
// changes that height on purpose.
void TestLayout::frameAndPages()
{
    TFormMain *f = m_form.get();
    QCOMPARE(f->windowTitle(), QStringLiteral("Калибровка ЗЛТ"));
    QCOMPARE(f->size(), QSize(513, 539));
    QCOMPARE(f->minimumSize(), f->maximumSize());

    // The tab widget covers the full width and the top 233 rows; the reception switch follows at y
    // 236.
    QCOMPARE(f->PageControl1->geometry(), QRect(0, 0, 513, 233));
    const QStringList names = {"TabSheetU",    "TabSheetTok",    "TabSheetFreq",
                               "TabSheetRele", "TabSheetTuning", "TabSheetSettings"};
    const QStringList titles = {"БФН", "БФТ", "БФИ", "БДС", "БАВ", "Настройка"};
    QCOMPARE(f->PageControl1->count(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(f->PageControl1->widget(i)->objectName(), names.at(i));
        QCOMPARE(f->PageControl1->tabText(i), titles.at(i));
    }
    QCOMPARE(f->PageControl1->currentWidget(), f->TabSheetU);

    QCOMPARE(f->CheckBoxReceive->geometry(), QRect(8, 236, 169, 17));
    QCOMPARE(f->GroupBox3->geometry(), QRect(8, 256, 497, 169));
    QCOMPARE(f->GroupBox3->title(), QStringLiteral("Аналоговые входы"));
    QCOMPARE(f->GroupBoxDCh->geometry(), QRect(8, 428, 497, 53));
    QCOMPARE(f->GroupBoxDCh->title(), QStringLiteral("Состояние дискретных входов"));
    // Panel1 fills the bottom 51 rows: 488 + 51 = 539, the window height.
    QCOMPARE(f->Panel1->geometry(), QRect(0, 488, 513, 51));
    // The gap that the reception switch takes away and gives back.
    QCOMPARE(f->Panel1->y() - f->CheckBoxReceive->y() - f->CheckBoxReceive->height(), 235);

    // The port field is editable with NoInsert, so typed text changes the current text without
    // becoming a list item; shiftOTypesTheLetter relies on typing there.
    QCOMPARE(f->ComboBoxPort->parentWidget(), f->TabSheetSettings);
    QCOMPARE(f->ComboBoxPort->geometry(), QRect(4, 3, 77, 21));
    QVERIFY(f->ComboBoxPort->isEditable());
    QCOMPARE(f->ComboBoxPort->insertPolicy(), QComboBox::NoInsert);
    // Only the first two items are fixed; further ports may follow them.
    QVERIFY(f->ComboBoxPort->count() >= 2);
    QCOMPARE(f->ComboBoxPort->itemText(0), QStringLiteral("COM1"));
    QCOMPARE(f->ComboBoxPort->itemText(1), QStringLiteral("COM2"));
    QCOMPARE(f->ComboBoxPort->currentText(), QStringLiteral("COM1"));
}

// One row per channel 1..16. The indicators form a 4×4 grid with columns at x 9, 130, 249 and 370
// and rows at y 28, 64, 103 and 141. Channels 1–2 start with one decimal, 15–16 with three and the
// rest with two. Channels 1–12 are in В and 13–16 in мА.
void TestLayout::indicatorsCarryTheirChannel_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("nameLabel");
    QTest::addColumn<QString>("unitLabel");
    QTest::addColumn<QString>("unit");

    // The table index is the channel minus one, so rows[i] becomes the data row "channel i+1".
    const struct {
        int x, y;
        const char *text, *nameLabel, *unitLabel, *unit;
    } rows[16] = {
        {9, 28, "0.0", "Label4", "Label1", "В"},       {130, 28, "0.0", "Label8", "Label2", "В"},
        {249, 28, "0.00", "Label48", "Label3", "В"},    {370, 28, "0.00", "Label49", "Label24", "В"},
        {9, 64, "0.00", "Label45", "Label5", "В"},     {130, 64, "0.00", "Label50", "Label6", "В"},
        {249, 64, "0.00", "Label51", "Label7", "В"},   {370, 64, "0.00", "Label52", "Label25", "В"},
        {9, 103, "0.00", "Label46", "Label9", "В"},    {130, 103, "0.00", "Label53", "Label10", "В"},
        {249, 103, "0.00", "Label54", "Label11", "В"}, {370, 103, "0.00", "Label55", "Label12", "В"},
        {9, 141, "0.00", "Label47", "Label13", "мА"},  {130, 141, "0.00", "Label56", "Label14", "мА"},
        {249, 141, "0.000", "Label57", "Label15", "мА"}, {370, 141, "0.000", "Label58", "Label16", "мА"},
    };
    // Texts and units are converted with fromUtf8 because they hold Cyrillic letters.
    for (int i = 0; i < 16; ++i)
        QTest::addRow("channel %d", i + 1)
            << i + 1 << QPoint(rows[i].x, rows[i].y) << QString::fromUtf8(rows[i].text)
            << rows[i].nameLabel << rows[i].unitLabel << QString::fromUtf8(rows[i].unit);
}

void TestLayout::indicatorsCarryTheirChannel()
{
    QFETCH(int, channel);
    QFETCH(QPoint, place);
    QFETCH(QString, text);
    QFETCH(QString, nameLabel);
    QFETCH(QString, unitLabel);
    QFETCH(QString, unit);

    auto *t = find<TStaticText>(QStringLiteral("StaticText%1").arg(channel));
    QVERIFY(t);
    // The tag is the channel number itself, 1..16, unlike the lamps and relay boxes, whose tags
    // start at 0.
    QCOMPARE(Tag(t), channel);
    QCOMPARE(t->parentWidget(), m_form->GroupBox3);
    // Every indicator is 92×21; channel 6 at (130,64), for example, covers x 130..221.
    QCOMPARE(t->geometry(), QRect(place, QSize(92, 21)));
    QCOMPARE(t->text(), text);
    QCOMPARE(t->toolTip(), QStringLiteral("Канал %1").arg(channel));
    QVERIFY(t->alignment() & Qt::AlignRight);
    QCOMPARE(t->frameShadow(), QFrame::Sunken);
    QCOMPARE(t->Color(), vcl::clActiveCaption);
    QCOMPARE(t->FontColor(), vcl::clInfoBk);
    QCOMPARE(t->PopupMenu(), m_form->PopupMenu1);

    auto *name = find<QLabel>(nameLabel);
    QVERIFY(name);
    QCOMPARE(name->text(), QStringLiteral("Канал %1").arg(channel));
    // QRect::bottom() is y+height−1, so the name label must end at least one row above the
    // indicator's top edge.
    QVERIFY(name->geometry().bottom() < t->y());   // above its indicator
    auto *u = find<QLabel>(unitLabel);
    QVERIFY(u);
    QCOMPARE(u->text(), unit);
    // QRect::right() is x+width−1; for channel 1 at x 9 this gives 9+91+7 = 107 for the unit
    // label's x.
    QCOMPARE(u->x(), t->geometry().right() + 7);   // right of its indicator
}

// One row per discrete input, 1..8.
void TestLayout::lampsCarryTheirBit_data()
{
    QTest::addColumn<int>("input");
    for (int k = 1; k <= 8; ++k)
        QTest::addRow("input %d", k) << k;
}

void TestLayout::lampsCarryTheirBit()
{
    QFETCH(int, input);
    auto *lamp = find<TLampPanel>(QStringLiteral("PanelCh%1").arg(input));
    QVERIFY(lamp);
    // The tag is the input minus one, a bit index 0..7.
    QCOMPARE(Tag(lamp), input - 1);
    QCOMPARE(lamp->parentWidget(), m_form->GroupBoxDCh);
    // The lamps are 17×17 on a 60-pixel pitch from x 28: input 1 sits at 28, input 8 at 28+7·60 =
    // 448.
    QCOMPARE(lamp->geometry(), QRect(28 + 60 * (input - 1), 29, 17, 17));
    QCOMPARE(lamp->Color(), vcl::clMaroon);
    QCOMPARE(lamp->frameShadow(), QFrame::Raised);
    // The name labels run Label37..Label44; input 3 uses Label39.
    auto *label = find<QLabel>(QStringLiteral("Label%1").arg(36 + input));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Канал %1").arg(input));

    // The lamps are the only panels of their group.
    const auto panels = m_form->GroupBoxDCh->findChildren<QFrame *>(Qt::FindDirectChildrenOnly);
    // QLabel derives from QFrame, so labels are skipped. Each other direct frame adds 1 if it is a
    // lamp and 1000 if not. The sum is 8 only with exactly eight lamps and no other panel; one
    // extra plain panel would give 1008.
    int lamps = 0;
    for (QFrame *p : panels)
        if (!qobject_cast<QLabel *>(p))
            lamps += qobject_cast<TLampPanel *>(p) ? 1 : 1000;
    QCOMPARE(lamps, 8);
}

// One row per relay output, 1..16.
void TestLayout::relayBoxesCarryTheirBit_data()
{
    QTest::addColumn<int>("relay");
    for (int k = 1; k <= 16; ++k)
        QTest::addRow("relay %d", k) << k;
}

void TestLayout::relayBoxesCarryTheirBit()
{
    QFETCH(int, relay);
    auto *box = find<QCheckBox>(QStringLiteral("CheckBoxDS%1").arg(relay));
    QVERIFY(box);
    // Tags are bit indices 0..15, and every box starts unchecked with the "(Откл)" caption.
    QCOMPARE(Tag(box), relay - 1);
    QCOMPARE(box->text(), QStringLiteral("Реле %1 (Откл)").arg(relay));
    QVERIFY(!box->isChecked());
    QCOMPARE(box->parentWidget(), m_form->GroupBoxDSOut);
    const int lefts[] = {22, 154, 262, 378};
    // Four columns of four: relay 6 gives column (6−1)/4 = 1, so x 154, and row (6−1)%4 = 1, so y
    // 15+16 = 31.
    QCOMPARE(box->geometry(), QRect(lefts[(relay - 1) / 4], 15 + 16 * ((relay - 1) % 4), 103, 17));
}

// Each input's digital and dry-contact buttons share one panel, Panel11..Panel18, and the digital
// one starts checked. Their name labels are Label29..Label36.
void TestLayout::inputKindButtons()
{
    QCOMPARE(m_form->GroupBox2->title(), QStringLiteral("Кофигурация дискретных входов"));
    for (int k = 1; k <= 8; ++k) {
        auto *dig = find<QRadioButton>(QStringLiteral("RadioButtonDigIn%1").arg(k));
        auto *dry = find<QRadioButton>(QStringLiteral("RadioButtonDryIn%1").arg(k));
        QVERIFY(dig && dry);
        QVERIFY(dig->isChecked());
        QVERIFY(!dry->isChecked());
        QCOMPARE(dig->parentWidget(), dry->parentWidget());
        QCOMPARE(dig->parentWidget()->objectName(), QStringLiteral("Panel%1").arg(10 + k));
        QCOMPARE(find<QLabel>(QStringLiteral("Label%1").arg(28 + k))->text(),
                 QStringLiteral("Вход %1").arg(k));
    }
    // The panels are independent: checking one dry contact leaves the others.
    showPage(PageRele);
    m_form->RadioButtonDryIn3->click();
    QVERIFY(m_form->RadioButtonDryIn3->isChecked());
    QVERIFY(!m_form->RadioButtonDigIn3->isChecked());
    QVERIFY(m_form->RadioButtonDigIn2->isChecked());
    QVERIFY(m_form->RadioButtonDigIn4->isChecked());
}

// Pairs each edit with the spin button whose FocusControl it is. Tag 777 marks the seven value
// edits that stepping may change, and tag 0 the six calibration code fields, all of which are in
// HiddenControls. EditT starts at "120", the code fields at "0000".
void TestLayout::editsAndTheirSpinButtons_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("spin");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("text");

    // The seven value edits that stepping may change.
    QTest::newRow("EditVal1") << "EditVal1" << "SpinButtonU1" << 777 << "0";
    QTest::newRow("EditVal2") << "EditVal2" << "SpinButtonU2" << 777 << "0";
    QTest::newRow("EditValCurr") << "EditValCurr" << "SpinButton7" << 777 << "0";
    QTest::newRow("EditT") << "EditT" << "SpinButton8" << 777 << "120";
    QTest::newRow("EditFreq") << "EditFreq" << "SpinButton9" << 777 << "0";
    QTest::newRow("EditAmpl") << "EditAmpl" << "SpinButton10" << 777 << "0";
    QTest::newRow("EditDbl") << "EditDbl" << "SpinButton11" << 777 << "0";
    // The calibration code fields.
    QTest::newRow("EditM01") << "EditM01" << "SpinButton1" << 0 << "0000";
    QTest::newRow("EditK1") << "EditK1" << "SpinButton2" << 0 << "0000";
    QTest::newRow("EditM02") << "EditM02" << "SpinButton3" << 0 << "0000";
    QTest::newRow("EditK2") << "EditK2" << "SpinButton4" << 0 << "0000";
    QTest::newRow("EditCurrM0") << "EditCurrM0" << "SpinButton6" << 0 << "0000";
    QTest::newRow("EditCurrK") << "EditCurrK" << "SpinButton5" << 0 << "0000";
}

// The spin button is 15×21 and starts two pixels past the edit's right(); an edit at x 100 and 60
// wide has right() 159, so the spin button sits at 161.
void TestLayout::editsAndTheirSpinButtons()
{
    QFETCH(QString, edit);
    QFETCH(QString, spin);
    QFETCH(int, tag);
    QFETCH(QString, text);

    auto *e = find<QLineEdit>(edit);
    auto *s = find<TSpinButton>(spin);
    QVERIFY(e && s);
    QCOMPARE(Tag(e), tag);
    QCOMPARE(e->text(), text);
    QCOMPARE(s->FocusControl(), e);
    QCOMPARE(s->size(), QSize(15, 21));
    // Right beside its edit, on the same page.
    QCOMPARE(s->parentWidget(), e->parentWidget());
    QCOMPARE(s->x(), e->geometry().right() + 2);
    QCOMPARE(s->y(), e->y());

    // Exactly seven edits of the window carry the stepping mark.
    int marked = 0;
    const auto edits = m_form->findChildren<QLineEdit *>();
    for (QLineEdit *x : edits)
        marked += Tag(x) == 777;
    QCOMPARE(marked, 7);
    QCOMPARE(edits.size(), 16 + 1);   // the sixteen edits and the port field's own
}

// isHidden reads the widget's own hidden flag, while isVisible also needs every ancestor shown.
// The page loop checks that showing any page never reveals these controls. The TabSheet pages,
// which the tab widget hides when not current, do not match isLayoutControl and so are left out of
// the last loop.
void TestLayout::hiddenControlsStayHidden()
{
    for (const QString &name : HiddenControls) {
        QWidget *w = find(name);
        QVERIFY2(w, qPrintable(name));
        QVERIFY2(w->isHidden(), qPrintable(name));
    }
    for (int page = 0; page < 6; ++page) {
        showPage(page);
        for (const QString &name : HiddenControls)
            QVERIFY2(!find(name)->isVisible(), qPrintable(name));
    }
    // Nothing else is hidden.
    const auto all = m_form->findChildren<QWidget *>();
    for (QWidget *w : all) {
        if (isLayoutControl(w) && !HiddenControls.contains(w->objectName()))
            QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
    }
}

// Both generators' edits, spin buttons and radio groups start disabled. Among the check boxes only
// CheckBoxReceive and CheckBox2 start checked.
void TestLayout::startStates()
{
    TFormMain *f = m_form.get();
    // Both voltage generators off.
    for (QWidget *w : std::initializer_list<QWidget *>{
             f->EditU1, f->EditVal1, f->SpinButtonU1, f->RadioGroupCh12, f->RadioGroupURange1,
             f->RadioGroupURange2, f->EditU2, f->EditVal2, f->SpinButtonU2, f->RadioGroupCh34,
             f->RadioGroupURange3, f->RadioGroupURange4})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    for (QWidget *w : std::initializer_list<QWidget *>{
             f->CheckBoxSel1, f->CheckBoxSel2, f->EditM01, f->EditK1, f->EditValCurr, f->SpinButton7,
             f->EditT, f->RadioGroupRangeTok, f->EditFreq, f->ComboBoxPort, f->ButtonSend,
             f->ButtonOnOffChange, f->Button1})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));

    const QList<QPair<QCheckBox *, bool>> checks = {
        {f->CheckBoxReceive, true}, {f->CheckBox2, true},       {f->CheckBoxSel1, false},
        {f->CheckBoxSel2, false},   {f->CheckBoxExp, false},    {f->CheckBoxDouble, false},
        {f->CheckBoxTuning, false}};
    for (const auto &[box, checked] : checks)
        QVERIFY2(box->isChecked() == checked, qPrintable(box->objectName()));

    // Every radio group shows item 0.
    const auto groups = f->findChildren<TRadioGroup *>();
    // Eleven radio groups, one for each row of radioGroups_data.
    QCOMPARE(groups.size(), 11);
    for (TRadioGroup *g : groups) {
        QVERIFY2(g->ItemIndex() == 0, qPrintable(g->objectName()));
        // Button 0 must be checked as well, so ItemIndex and the shown buttons agree.
        QVERIFY(g->Button(0)->isChecked());
    }

    QCOMPARE(f->LabelTimeOutCount->text(), QStringLiteral("0"));
    QCOMPARE(f->LabelPackCount->text(), QStringLiteral("0"));
    QCOMPARE(f->StaticTextPrichina->text(), QString());
    QCOMPARE(f->LabelCurCur->text(), QString());
    QCOMPARE(f->LabelRazmU12->text(), QStringLiteral("В"));
    QCOMPARE(f->LabelRazmU34->text(), QStringLiteral("В"));
    QCOMPARE(f->LabelRazmCurr->text(), QStringLiteral("мА"));
    // The register labels hold a single space, not an empty string, before any packet fills them.
    for (QLabel *hex : {f->Label80, f->Label62, f->Label63, f->Label64, f->Label59, f->Label60,
                        f->Label61, f->Label78, f->Label79})
        QCOMPARE(hex->text(), QStringLiteral(" "));
    QVERIFY(!f->ActionOnOffChange->isChecked());
    QCOMPARE(f->ButtonOnOffChange->text(), QStringLiteral("Включить непрерывный обмен"));
    QCOMPARE(f->ButtonSend->text(), QStringLiteral("Передача"));
    QCOMPARE(f->ButtonSend->toolTip(), QStringLiteral("Передача"));
    QCOMPARE(f->Button1->text(), QStringLiteral("Сброс"));
}

// The item order must match index order, since ItemIndex picks by position. RangeTok has nine
// items in four columns, and the voltage channel groups have two items side by side.
void TestLayout::radioGroups_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("columns");

    const QStringList volts = {PM + "1.2 В", PM + "12 В", PM + "120 В"};
    const QStringList millivolts = {PM + "1 мВ", PM + "10 мВ", PM + "100 мВ"};
    // Latin capital A at the end of these four.
    const QStringList latinMilliamps = {PM + "1 м" + QChar(0x41), PM + "100 мк" + QChar(0x41),
                                        PM + "10 мк" + QChar(0x41), PM + "1 мк" + QChar(0x41)};
    const QStringList currents = {"Отключить все", PM + "1 мА",   PM + "100 мкА",
                                  PM + "10 мкА",   PM + "1 мкА",  PM + "100 нА",
                                  PM + "10 нА",    PM + "1нА",    PM + "100 пА"};
    const QStringList channelRanges = {PM + "10 В", PM + "100 мВ"};

    QTest::newRow("Ch12") << "RadioGroupCh12" << QRect(12, 82, 201, 35) << "Канал" << QStringList{"1", "2"} << 2;
    QTest::newRow("URange2") << "RadioGroupURange2" << QRect(12, 118, 101, 83) << "Диапазон" << volts << 1;
    QTest::newRow("URange1") << "RadioGroupURange1" << QRect(116, 118, 97, 83) << "Диапазон" << millivolts << 1;
    QTest::newRow("Ch34") << "RadioGroupCh34" << QRect(256, 82, 201, 35) << "Канал" << QStringList{"3", "4"} << 2;
    QTest::newRow("URange4") << "RadioGroupURange4" << QRect(256, 118, 101, 83) << "Диапазон" << volts << 1;
    QTest::newRow("URange3") << "RadioGroupURange3" << QRect(360, 118, 97, 83) << "Диапазон" << millivolts << 1;
    QTest::newRow("RangeTok") << "RadioGroupRangeTok" << QRect(4, 72, 497, 65) << "Диапазон" << currents << 4;
    QTest::newRow("Channel11") << "RadioGroupChannel11" << QRect(0, 0, 253, 61) << "Канал 11" << channelRanges << 1;
    QTest::newRow("Channel12") << "RadioGroupChannel12" << QRect(256, 0, 249, 61) << "Канал 12" << channelRanges << 1;
    QTest::newRow("Channel15") << "RadioGroupChannel15" << QRect(0, 72, 253, 89) << "Канал 15" << latinMilliamps << 1;
    QTest::newRow("Channel16") << "RadioGroupChannel16" << QRect(256, 72, 249, 89) << "Канал 16" << latinMilliamps << 1;
}

// Items, Count and every button's caption must agree with the list; for RangeTok that is nine
// buttons.
void TestLayout::radioGroups()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, title);
    QFETCH(QStringList, items);
    QFETCH(int, columns);

    auto *g = find<TRadioGroup>(name);
    QVERIFY(g);
    QCOMPARE(g->geometry(), geometry);
    QCOMPARE(g->title(), title);
    QCOMPARE(g->Items(), items);
    QCOMPARE(g->Columns(), columns);
    QCOMPARE(g->Count(), items.size());
    for (int i = 0; i < items.size(); ++i)
        QCOMPARE(g->Button(i)->text(), items.at(i));
}

// Several Latin and Cyrillic letters print the same, so these checks compare code points: U+0063
// is Latin c, U+0410 is Cyrillic А and U+0041 is Latin A.
void TestLayout::textsAsLaidOut()
{
    TFormMain *f = m_form.get();
    // Seconds: the Latin letter c.
    QCOMPARE(f->Label26->text(), QString(QChar(0x63)));
    // The current ranges use the Cyrillic А; the input ranges of "БАВ" the Latin A.
    QCOMPARE(f->RadioGroupRangeTok->Items().at(1).back(), QChar(0x0410));
    QCOMPARE(f->RadioGroupChannel15->Items().at(0).back(), QChar(0x41));
    QCOMPARE(f->LabelRazmCurr->text().back(), QChar(0x0410));

    const QList<QPair<QString, QString>> texts = {
        {"Label66", "Величина:"},   {"Label70", "Величина:"},  {"Label74", "Величина:"},
        {"Label81", "Период:"},     {"Label20", "Частота:"},   {"Label23", "Гц"},
        {"Label21", "Амплитуда:"},  {"Label77", "мВ"},         {"Label22", "Время:"},
        {"Label18", "мкс"},         {"Label27", "Цифровой вход"}, {"Label28", "Сухой контакт"},
        {"Label17", "Счетчик сбоев:"}, {"Label19", "Отпр. пакеты:"},
        {"Label65", "Код:"},        {"Label67", "М0:"},        {"Label68", "К:"},
        {"CheckBoxSel1", "канал выбран"}, {"CheckBoxExp", "Экспонента"},
        {"CheckBoxDouble", "Формировать парные импульсы"}, {"CheckBox2", "Изменить конфигурацию"},
        {"CheckBoxTuning", "Калибровка АЦП"}, {"CheckBoxReceive", "Принимать данные с БАВ"}};
    for (const auto &[name, text] : texts) {
        QWidget *w = find(name);
        QVERIFY2(w, qPrintable(name));
        // Every name listed is either a QLabel or a button; check boxes derive from
        // QAbstractButton.
        const QString shown = qobject_cast<QLabel *>(w) ? qobject_cast<QLabel *>(w)->text()
                                                        : qobject_cast<QAbstractButton *>(w)->text();
        QCOMPARE(shown, text);
    }
    QCOMPARE(f->GroupBoxDSOut->title(), QStringLiteral("Управление дискретными выходами"));
}

// The list gives the focus chain between the tab bar and the fixed bottom chain. With the
// generators off, only the two selection boxes of БФН take focus, because startStates shows the
// rest disabled. On БДС the chain holds the 16 relay boxes, then the eight digital-input buttons,
// then CheckBox2.
void TestLayout::focusOrders_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("generatorsOn");
    QTest::addColumn<QStringList>("order");   // after the page tabs, before the bottom

    QTest::newRow("БФН, generators off") << int(PageU) << false << QStringList{"CheckBoxSel1", "CheckBoxSel2"};
    QTest::newRow("БФН, generators on")
        << int(PageU) << true
        << QStringList{"EditVal1",         "CheckBoxSel1",      "RadioGroupCh12",
                       "RadioGroupURange2", "RadioGroupURange1", "EditVal2",
                       "CheckBoxSel2",     "RadioGroupCh34",    "RadioGroupURange4",
                       "RadioGroupURange3"};
    QTest::newRow("БФТ") << int(PageTok) << false
                         << QStringList{"EditValCurr", "RadioGroupRangeTok", "CheckBoxExp", "EditT"};
    QTest::newRow("БФИ") << int(PageFreq) << false
                         << QStringList{"EditFreq", "EditAmpl", "CheckBoxDouble", "EditDbl"};
    QStringList rele;
    for (int k = 1; k <= 16; ++k)
        rele << QStringLiteral("CheckBoxDS%1").arg(k);
    for (int k = 1; k <= 8; ++k)
        rele << QStringLiteral("RadioButtonDigIn%1").arg(k);
    rele << "CheckBox2";
    QTest::newRow("БДС") << int(PageRele) << false << rele;
    QTest::newRow("БАВ") << int(PageTuning) << false
                         << QStringList{"RadioGroupChannel11", "RadioGroupChannel12",
                                        "RadioGroupChannel15", "RadioGroupChannel16", "CheckBoxTuning"};
    QTest::newRow("Настройка") << int(PageSettings) << false << QStringList{"ComboBoxPort"};
}

// The expected list opens and closes with the tab bar, so one full cycle is checked. Tab is
// pressed size−1 times; for Настройка that is 7 names and 6 presses. The walk back with Backtab,
// reversed, must give the same list.
void TestLayout::focusOrders()
{
    QFETCH(int, page);
    QFETCH(bool, generatorsOn);
    QFETCH(QStringList, order);

    TFormMain *f = m_form.get();
    // Enabling these eight by hand puts them into the chain; the spin buttons stay disabled and do
    // not appear in the order.
    if (generatorsOn) {
        for (QWidget *w : std::initializer_list<QWidget *>{
                 f->EditVal1, f->RadioGroupCh12, f->RadioGroupURange1, f->RadioGroupURange2,
                 f->EditVal2, f->RadioGroupCh34, f->RadioGroupURange3, f->RadioGroupURange4})
            w->setEnabled(true);
    }
    showPage(page);
    QTabBar *tabs = f->PageControl1->tabBar();
    const QStringList expected = QStringList{tabs->objectName()} + order
                                 + QStringList{"CheckBoxReceive", "ButtonOnOffChange", "ButtonSend",
                                               "Button1", tabs->objectName()};
    // Focus starts on the tab bar, the first and last name of the expected list.
    tabs->setFocus(Qt::TabFocusReason);
    QStringList seen{QApplication::focusWidget()->objectName()};
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, expected);

    QStringList back{QApplication::focusWidget()->objectName()};
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        back << QApplication::focusWidget()->objectName();
    }
    std::reverse(back.begin(), back.end());
    QCOMPARE(back, expected);
}

// ActionSend's shortcut is the plain O key, which is why the send-key tests check that edits take
// no letter. The eight stepping actions are in category "Keyboard" and use their object name as
// caption; the two exchange actions have no category.
void TestLayout::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<QString>("category");

    QTest::newRow("ActionSend") << "ActionSend" << "Обмен" << QKeySequence(Qt::Key_O) << "";
    QTest::newRow("ActionOnOffChange") << "ActionOnOffChange" << "Включить непрерывный обмен"
                                       << QKeySequence() << "";
    QTest::newRow("ActionUp") << "ActionUp" << "ActionUp" << QKeySequence(Qt::Key_Up) << "Keyboard";
    QTest::newRow("ActionDown") << "ActionDown" << "ActionDown" << QKeySequence(Qt::Key_Down) << "Keyboard";
    QTest::newRow("ActionCUp") << "ActionCUp" << "ActionCUp" << QKeySequence(Qt::CTRL | Qt::Key_Up) << "Keyboard";
    QTest::newRow("ActionCDown") << "ActionCDown" << "ActionCDown" << QKeySequence(Qt::CTRL | Qt::Key_Down)
                                 << "Keyboard";
    QTest::newRow("ActionSUp") << "ActionSUp" << "ActionSUp" << QKeySequence(Qt::SHIFT | Qt::Key_Up) << "Keyboard";
    QTest::newRow("ActionSDown") << "ActionSDown" << "ActionSDown" << QKeySequence(Qt::SHIFT | Qt::Key_Down)
                                 << "Keyboard";
    QTest::newRow("ActionAUp") << "ActionAUp" << "ActionAUp" << QKeySequence(Qt::ALT | Qt::Key_Up) << "Keyboard";
    QTest::newRow("ActionADown") << "ActionADown" << "ActionADown" << QKeySequence(Qt::ALT | Qt::Key_Down)
                                 << "Keyboard";
}

// An action's shortcut is only live once the action is added to a widget, so each one must be in
// the window's own action list as well as ActionList1.
void TestLayout::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QKeySequence, shortcut);
    QFETCH(QString, category);

    auto *a = find<QAction>(name);
    QVERIFY(a);
    QCOMPARE(a->text(), caption);
    QCOMPARE(a->shortcut(), shortcut);
    QCOMPARE(TActionList::Category(a), category);
    QVERIFY(a->isEnabled());
    QVERIFY(m_form->actions().contains(a));
    QVERIFY(m_form->ActionList1->Actions().contains(a));

    TFormMain *f = m_form.get();
    // 2 exchange actions plus 8 stepping actions. The category list is compared in order: Up,
    // Down, then the Ctrl, Shift and Alt pairs.
    QCOMPARE(f->ActionList1->Actions().size(), 10);
    QCOMPARE(f->ActionList1->ActionsInCategory(QStringLiteral("Keyboard")),
             (QList<QAction *>{f->ActionUp, f->ActionDown, f->ActionCUp, f->ActionCDown, f->ActionSUp,
                               f->ActionSDown, f->ActionAUp, f->ActionADown}));
    QVERIFY(f->ActionOnOffChange->isCheckable());
    QVERIFY(!f->ActionOnOffChange->isChecked());
}

// The 30 ms precise timer exists but is not started by the layout. The sixteen indicators share
// PopupMenu1, with "График" as its first item; StaticTextPrichina has no menu.
void TestLayout::timerAndPopupMenu()
{
    TFormMain *f = m_form.get();
    QVERIFY(f->Timer1);
    QCOMPARE(f->Timer1->interval(), 30);
    QVERIFY(!f->Timer1->isActive());
    QCOMPARE(f->Timer1->timerType(), Qt::PreciseTimer);

    QVERIFY(f->PopupMenu1 && f->NGraph);
    // "График" first; the calibration assistant's items follow it.
    QCOMPARE(f->PopupMenu1->actions().first(), f->NGraph);
    QCOMPARE(f->NGraph->text(), QStringLiteral("График"));
    QCOMPARE(f->NGraph->objectName(), QStringLiteral("NGraph"));
    QVERIFY(f->NGraph->isCheckable());
    for (int ch = 1; ch <= 16; ++ch)
        QCOMPARE(find<TStaticText>(QStringLiteral("StaticText%1").arg(ch))->PopupMenu(), f->PopupMenu1);
    QCOMPARE(f->StaticTextPrichina->PopupMenu(), nullptr);
}

void TestLayout::rightClickOnAnIndicatorOpensTheMenu_data()
{
    QTest::addColumn<int>("channel");
    QTest::newRow("1") << 1;
    QTest::newRow("11") << 11;
    QTest::newRow("16") << 16;
}

// Channels 1, 11 and 16 cover the first, a middle and the last indicator. PopupComponent is read
// inside aboutToShow to show that the clicked indicator is already known when the menu's handler
// runs, not only afterwards.
void TestLayout::rightClickOnAnIndicatorOpensTheMenu()
{
    QFETCH(int, channel);
    auto *t = find<TStaticText>(QStringLiteral("StaticText%1").arg(channel));
    QMenu *menu = m_form->PopupMenu1;
    QSignalSpy opening(menu, &QMenu::aboutToShow);
    QWidget *componentWhenOpening = nullptr;
    connect(menu, &QMenu::aboutToShow, this, [&] { componentWhenOpening = PopupComponent(menu); });

    rightClick(t, QPoint(40, 10));
    // QTRY_VERIFY keeps processing events, up to its default timeout, until the menu shows;
    // closing is awaited the same way.
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(opening.count(), 1);
    QCOMPARE(componentWhenOpening, t);
    QCOMPARE(Tag(PopupComponent(menu)), channel);
    menu->close();
    QTRY_VERIFY(!menu->isVisible());
}

// One focus per kind of control. The tab bar is found by the name Qt gives it,
// "qt_tabwidget_tabbar".
void TestLayout::sendKeyWorksEverywhereAndTypesNothing_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("focus");

    QTest::newRow("БФН, check box") << int(PageU) << "CheckBoxSel1";
    QTest::newRow("БФТ, value edit") << int(PageTok) << "EditValCurr";
    QTest::newRow("БФТ, radio group") << int(PageTok) << "RadioGroupRangeTok";
    QTest::newRow("БФИ, value edit") << int(PageFreq) << "EditFreq";
    QTest::newRow("БДС, relay box") << int(PageRele) << "CheckBoxDS5";
    QTest::newRow("БАВ, radio group") << int(PageTuning) << "RadioGroupChannel15";
    QTest::newRow("Настройка, port field") << int(PageSettings) << "ComboBoxPort";
    QTest::newRow("bottom button") << int(PageU) << "ButtonSend";
    QTest::newRow("page tabs") << int(PageFreq) << "qt_tabwidget_tabbar";
}

// Plain O must trigger ActionSend exactly once wherever focus sits. An edit or the port field must
// keep its text. For other controls `before` stays empty and nothing is compared.
void TestLayout::sendKeyWorksEverywhereAndTypesNothing()
{
    QFETCH(int, page);
    QFETCH(QString, focus);

    showPage(page);
    QWidget *w = find(focus);
    QVERIFY(w);
    w->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), w);
    auto *edit = qobject_cast<QLineEdit *>(w);
    auto *combo = qobject_cast<QComboBox *>(w);
    const QString before = edit ? edit->text() : combo ? combo->currentText() : QString();
    QSignalSpy sends(m_form->ActionSend, &QAction::triggered);

    QTest::keyClick(w, Qt::Key_O);
    QCOMPARE(sends.count(), 1);
    if (edit)
        QCOMPARE(edit->text(), before);
    if (combo)
        QCOMPARE(combo->currentText(), before);
}

// Shift+O is not the shortcut, which is plain O, so the letter is typed and nothing is sent.
// selectAll makes the typing replace "COM1" with "COM3". EditFreq starts as "0"; end(false) puts
// the cursor after it without selecting, so the letter is appended to give "0O".
void TestLayout::shiftOTypesTheLetter()
{
    showPage(PageSettings);
    QComboBox *port = m_form->ComboBoxPort;
    port->setFocus(Qt::OtherFocusReason);
    port->lineEdit()->selectAll();
    QSignalSpy sends(m_form->ActionSend, &QAction::triggered);
    QTest::keyClick(port, 'C', Qt::ShiftModifier);
    QTest::keyClick(port, 'O', Qt::ShiftModifier);
    QTest::keyClick(port, 'M', Qt::ShiftModifier);
    QTest::keyClick(port, '3');
    QCOMPARE(port->currentText(), QStringLiteral("COM3"));
    QCOMPARE(sends.count(), 0);

    showPage(PageFreq);
    m_form->EditFreq->setFocus(Qt::OtherFocusReason);
    m_form->EditFreq->end(false);
    QTest::keyClick(m_form->EditFreq, 'O', Qt::ShiftModifier);
    QCOMPARE(m_form->EditFreq->text(), QStringLiteral("0O"));
    QCOMPARE(sends.count(), 0);
}

// Key and modifiers are stored as int and turned back into Qt::Key and Qt::KeyboardModifiers when
// pressed.
void TestLayout::steppingKeysGoToTheirActions_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("action");

    QTest::newRow("Up") << int(Qt::Key_Up) << int(Qt::NoModifier) << "ActionUp";
    QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << "ActionDown";
    QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << int(Qt::ControlModifier) << "ActionCUp";
    QTest::newRow("Ctrl+Down") << int(Qt::Key_Down) << int(Qt::ControlModifier) << "ActionCDown";
    QTest::newRow("Shift+Up") << int(Qt::Key_Up) << int(Qt::ShiftModifier) << "ActionSUp";
    QTest::newRow("Shift+Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << "ActionSDown";
    QTest::newRow("Alt+Up") << int(Qt::Key_Up) << int(Qt::AltModifier) << "ActionAUp";
    QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier) << "ActionADown";
}

// On a generator page the arrows belong to the stepping actions, also over
// a radio group, which then keeps its selection.
void TestLayout::steppingKeysGoToTheirActions()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, action);

    TFormMain *f = m_form.get();
    QList<QSignalSpy *> spies;
    QSignalSpy *expected = nullptr;
    for (QAction *a : f->ActionList1->Actions()) {
        spies << new QSignalSpy(a, &QAction::triggered);
        if (a->objectName() == action)
            expected = spies.back();
    }
    QVERIFY(expected);

    for (TRadioGroup *g : {f->RadioGroupURange2, f->RadioGroupRangeTok}) {
        showPage(g == f->RadioGroupRangeTok ? PageTok : PageU);
        g->setEnabled(true);
        g->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), g);
        QTest::keyClick(g, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(g->ItemIndex(), 0);
    }
    int total = 0;
    for (QSignalSpy *s : spies)
        total += int(s->count());
    QCOMPARE(expected->count(), 2);
    QCOMPARE(total, 2);
    qDeleteAll(spies);
}

// With the stepping actions disabled (as on "БДС", "БАВ" and "Настройка")
// the arrows reach the focused control.
void TestLayout::steppingKeysReachTheControlWhenDisabled()
{
    TFormMain *f = m_form.get();
    showPage(PageTuning);
    for (QAction *a : f->ActionList1->ActionsInCategory(QStringLiteral("Keyboard")))
        a->setEnabled(false);
    QSignalSpy up(f->ActionUp, &QAction::triggered);
    QSignalSpy down(f->ActionDown, &QAction::triggered);
    QSignalSpy clicks(f->RadioGroupChannel15, &TRadioGroup::Click);

    f->RadioGroupChannel15->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f->RadioGroupChannel15, Qt::Key_Down);
    QCOMPARE(f->RadioGroupChannel15->ItemIndex(), 1);
    QTest::keyClick(f->RadioGroupChannel15, Qt::Key_Up);
    QTest::keyClick(f->RadioGroupChannel15, Qt::Key_Up);
    QCOMPARE(f->RadioGroupChannel15->ItemIndex(), 3);   // wrapped round
    QCOMPARE(clicks.count(), 3);
    QCOMPARE(up.count() + down.count(), 0);

    // The send action is not one of them: O still runs it.
    QSignalSpy sends(f->ActionSend, &QAction::triggered);
    QTest::keyClick(f->RadioGroupChannel15, Qt::Key_O);
    QCOMPARE(sends.count(), 1);
}

// Each button triggers only its own action. ButtonOnOffChange follows its action's text, while
// ButtonSend keeps "Передача" although ActionSend is captioned "Обмен".
void TestLayout::buttonsRunTheirActions()
{
    TFormMain *f = m_form.get();
    QSignalSpy sends(f->ActionSend, &QAction::triggered);
    QSignalSpy onOff(f->ActionOnOffChange, &QAction::triggered);
    QTest::mouseClick(f->ButtonSend, Qt::LeftButton);
    QCOMPARE(sends.count(), 1);
    QCOMPARE(onOff.count(), 0);
    QTest::mouseClick(f->ButtonOnOffChange, Qt::LeftButton);
    QCOMPARE(onOff.count(), 1);
    QCOMPARE(sends.count(), 1);

    // The switch button shows what its action says; the send button keeps
    // its own caption.
    const QString caption = f->ActionOnOffChange->text();
    f->ActionOnOffChange->setText(QStringLiteral("Выключить непрерывный обмен"));
    QCOMPARE(f->ButtonOnOffChange->text(), QStringLiteral("Выключить непрерывный обмен"));
    f->ActionOnOffChange->setText(caption);
    QCOMPARE(f->ButtonOnOffChange->text(), caption);
    f->ActionSend->setText(QStringLiteral("Обмен!"));
    QCOMPARE(f->ButtonSend->text(), QStringLiteral("Передача"));
}

// An empty receiver means the connection's context is the window itself. An action is its own
// context, and a bottom button's clicked has its action as context. CheckBoxDouble and
// CheckBoxTuning are expected to have no connection to the window at all.
void TestLayout::everyEventIsBound_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QMetaMethod>("signal");
    QTest::addColumn<QString>("receiver");   // the connection's context; empty: the window
    QTest::addColumn<bool>("bound");

    const auto clicked = QMetaMethod::fromSignal(&QAbstractButton::clicked);
    const auto triggered = QMetaMethod::fromSignal(&QAction::triggered);
    const auto groupClick = QMetaMethod::fromSignal(&TRadioGroup::Click);
    QTest::newRow("PageControl1") << "PageControl1" << QMetaMethod::fromSignal(&QTabWidget::currentChanged)
                                  << "" << true;
    QTest::newRow("Timer1") << "Timer1" << QMetaMethod::fromSignal(&QTimer::timeout) << "" << true;
    QTest::newRow("ComboBoxPort") << "ComboBoxPort" << QMetaMethod::fromSignal(&QComboBox::activated) << ""
                                  << true;
    QTest::newRow("PopupMenu1") << "PopupMenu1" << QMetaMethod::fromSignal(&QMenu::aboutToShow) << "" << true;
    QTest::newRow("NGraph") << "NGraph" << triggered << "" << true;
    // An action runs its handler through its own execute connection.
    for (const char *a : {"ActionSend", "ActionOnOffChange", "ActionUp", "ActionDown", "ActionCUp",
                          "ActionCDown", "ActionSUp", "ActionSDown", "ActionAUp", "ActionADown"})
        QTest::newRow(a) << a << triggered << a << true;
    QTest::newRow("ButtonSend") << "ButtonSend" << clicked << "ActionSend" << true;
    QTest::newRow("ButtonOnOffChange") << "ButtonOnOffChange" << clicked << "ActionOnOffChange" << true;
    QStringList boxes = {"CheckBoxReceive", "Button1", "CheckBoxSel1", "CheckBoxSel2", "CheckBoxExp",
                         "CheckBox2"};
    for (int k = 1; k <= 16; ++k)
        boxes << QStringLiteral("CheckBoxDS%1").arg(k);
    for (const QString &b : boxes)
        QTest::newRow(qPrintable(b)) << b << clicked << "" << true;
    // Read when a packet is built; no handler of their own.
    QTest::newRow("CheckBoxDouble") << "CheckBoxDouble" << clicked << "" << false;
    QTest::newRow("CheckBoxTuning") << "CheckBoxTuning" << clicked << "" << false;
    for (const char *g : {"RadioGroupCh12", "RadioGroupCh34", "RadioGroupURange1", "RadioGroupURange2",
                          "RadioGroupURange3", "RadioGroupURange4", "RadioGroupRangeTok",
                          "RadioGroupChannel11", "RadioGroupChannel12", "RadioGroupChannel15",
                          "RadioGroupChannel16"})
        QTest::newRow(g) << g << groupClick << "" << true;
    QStringList spins = {"SpinButtonU1", "SpinButtonU2"};
    // SpinButtonU1, SpinButtonU2 and SpinButton1..11 make 13 spin buttons, each with an up row and
    // a down row.
    for (int k = 1; k <= 11; ++k)
        spins << QStringLiteral("SpinButton%1").arg(k);
    for (const QString &s : spins) {
        QTest::newRow(qPrintable(s + " up")) << s << QMetaMethod::fromSignal(&TSpinButton::UpClick) << "" << true;
        QTest::newRow(qPrintable(s + " down")) << s << QMetaMethod::fromSignal(&TSpinButton::DownClick) << ""
                                               << true;
    }
    for (int ch = 1; ch <= 16; ++ch)
        QTest::newRow(qPrintable(QStringLiteral("StaticText%1").arg(ch)))
            << QStringLiteral("StaticText%1").arg(ch) << QMetaMethod::fromSignal(&TStaticText::Click) << ""
            << true;
}

// A binding shows as a connection from the signal to the window (or to the
// action it executes); taking it away tells whether it was there.
void TestLayout::everyEventIsBound()
{
    QFETCH(QString, sender);
    QFETCH(QMetaMethod, signal);
    QFETCH(QString, receiver);
    QFETCH(bool, bound);

    QObject *o = m_form->findChild<QObject *>(sender);
    QVERIFY2(o, qPrintable(sender));
    QObject *context = receiver.isEmpty() ? m_form.get() : m_form->findChild<QObject *>(receiver);
    QVERIFY(context);
    QCOMPARE(bool(QObject::disconnect(o, signal, context, QMetaMethod())), bound);
}

// The frequency word: eight hexadecimal digits, each digit eight times
// (whatever the font, the widest digit is among them).
static QStringList EightOfEveryHexDigit()
{
    QStringList texts;
    for (const QChar digit : QStringLiteral("0123456789ABCDEF"))
        texts << QString(8, digit);
    return texts;
}

// Every control lies inside its parent, and its text fits it, also the
// longer texts that the handlers write at run time.
void TestLayout::nothingIsClippedOrOutside()
{
    TFormMain *f = m_form.get();
    const auto all = f->findChildren<QWidget *>();
    for (QWidget *w : all) {
        if (!isLayoutControl(w) || w->isHidden() || w->isWindow())
            continue;
        QVERIFY2(w->parentWidget()->rect().contains(w->geometry()),
                 qPrintable(w->objectName() + " lies outside its parent"));
    }

    // The longer texts by label; LabelRazmCurr, for example, is also measured with мкА, нА and пА.
    const QList<QPair<QString, QStringList>> runTimeTexts = {
        {"LabelRazmU12", {"мВ"}}, {"LabelRazmU34", {"мВ"}}, {"LabelRazmCurr", {"мкА", "нА", "пА"}},
        {"Label11", {"мВ"}},      {"Label12", {"мВ"}},      {"Label15", {"мкА"}},
        {"Label16", {"мкА"}},     {"Label80", {"FF"}},      {"Label62", {"FF"}},
        {"Label63", {"FFFF"}},    {"Label64", EightOfEveryHexDigit()},    {"Label59", {"FF"}},
        {"Label60", {"FFFF"}},    {"Label61", {"FF"}},      {"Label78", {"FF"}},
        {"Label79", {"FF"}},      {"LabelTimeOutCount", {"99999"}}, {"LabelPackCount", {"65535"}},
        {"LabelCurCur", {"-1.2346E-7"}}};
    for (QLabel *l : f->findChildren<QLabel *>()) {
        // Indicators are skipped here and measured below against their contents rectangle.
        if (!isLayoutControl(l) || l->objectName().startsWith("StaticText"))
            continue;
        QStringList texts{l->text()};
        for (const auto &[name, more] : runTimeTexts)
            if (name == l->objectName())
                texts << more;
        for (const QString &t : texts) {
            QVERIFY2(l->fontMetrics().horizontalAdvance(t) <= l->width(),
                     qPrintable(l->objectName() + ": " + t));
            QVERIFY2(l->fontMetrics().height() <= l->height(), qPrintable(l->objectName()));
        }
    }
    // Indicators: the widest values the display writes.
    for (int ch = 1; ch <= 16; ++ch) {
        auto *t = find<TStaticText>(QStringLiteral("StaticText%1").arg(ch));
        // contentsRect leaves out the sunken frame, so the room for text is narrower than the
        // 92-pixel widget.
        const int room = t->contentsRect().width();
        QVERIFY2(t->fontMetrics().horizontalAdvance(QStringLiteral("-10000.000")) <= room,
                 qPrintable(t->objectName()));
        QVERIFY2(t->fontMetrics().height() <= t->contentsRect().height(), qPrintable(t->objectName()));
    }
    for (QAbstractButton *b : f->findChildren<QAbstractButton *>()) {
        // Buttons that belong to a tab bar are skipped, as are hidden or captionless buttons.
        if (b->isHidden() || b->text().isEmpty() || qobject_cast<QTabBar *>(b->parentWidget()))
            continue;
        QString longest = b->text();
        if (b == f->ButtonOnOffChange)
            longest = QStringLiteral("Выключить непрерывный обмен");
        // A push button needs its text advance plus 8 pixels. A check or radio button keeps its
        // indicator and spacing from sizeHint with the text swapped: a hint of 120 with a text of
        // 80 and a longest of 100 needs 140. ButtonOnOffChange is measured with the other caption
        // it can show.
        const int need = qobject_cast<QPushButton *>(b)
                             ? b->fontMetrics().horizontalAdvance(longest) + 8
                             : b->sizeHint().width() - b->fontMetrics().horizontalAdvance(b->text())
                                   + b->fontMetrics().horizontalAdvance(longest);
        QVERIFY2(need <= b->width(), qPrintable(b->objectName() + " / " + b->text()));
        QVERIFY2(b->fontMetrics().height() <= b->height(), qPrintable(b->text()));
    }
    // A group title needs 12 pixels beyond its text.
    for (QGroupBox *g : f->findChildren<QGroupBox *>())
        QVERIFY2(g->fontMetrics().horizontalAdvance(g->title()) + 12 <= g->width(),
                 qPrintable(g->objectName()));
}

// Visible controls of one parent do not lie over each other (the one
// exception: the input panel of "БДС" reaches under the box below it, whose
// place the layout gives that way; the panel is empty there).
void TestLayout::siblingsDoNotOverlap()
{
    TFormMain *f = m_form.get();
    QStringList overlaps;
    const auto parents = f->findChildren<QWidget *>();
    for (QWidget *p : parents) {
        QList<QWidget *> kids;
        for (QWidget *k : p->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (isLayoutControl(k) && !k->isHidden() && !k->isWindow())
                kids << k;
        for (int i = 0; i < kids.size(); ++i)
            for (int j = i + 1; j < kids.size(); ++j) {
                // The relay boxes are laid out 17 high on a 16 pixel pitch: a
                // shared edge line is no overlap.
                const QRect both = kids[i]->geometry().intersected(kids[j]->geometry());
                if (both.width() > 1 && both.height() > 1)
                    overlaps << kids[i]->objectName() + "/" + kids[j]->objectName();
            }
    }
    QCOMPARE(overlaps.join(" "), QStringLiteral("Panel10/CheckBox2"));
    // That box is above the panel, so it takes its clicks.
    QVERIFY(f->GroupBox2->children().indexOf(f->CheckBox2) > f->GroupBox2->children().indexOf(f->Panel10));
    const QPoint inBoth = f->CheckBox2->geometry().intersected(f->Panel10->geometry()).center();
    QCOMPARE(f->GroupBox2->childAt(inBoth), f->CheckBox2);
}

// The height 539−235 = 304 puts the panel at 253, which is 236+17, right below the reception
// switch. Restoring 539 must bring it back to 488.
void TestLayout::panelFollowsTheBottomEdge()
{
    TFormMain *f = m_form.get();
    f->setFixedHeight(539 - 235);
    QCOMPARE(f->Panel1->geometry(), QRect(0, 304 - 51, 513, 51));
    f->setFixedHeight(539);
    QCOMPARE(f->Panel1->geometry(), QRect(0, 488, 513, 51));
    QVERIFY(f->Panel1->autoFillBackground());   // it covers the groups it slides over
}

// The window's 11-pixel font reaches the labels and radio group buttons, and the indicators use 16
// pixels in bold.
void TestLayout::fonts()
{
    TFormMain *f = m_form.get();
    QCOMPARE(f->font().pixelSize(), 11);
    QCOMPARE(f->Label66->font().pixelSize(), 11);
    QCOMPARE(f->RadioGroupRangeTok->Button(0)->font().pixelSize(), 11);
    // QFontInfo gives the family actually matched on this system, so indicators and window must
    // resolve to the same one.
    const QString family = QFontInfo(f->font()).family();
    for (int ch = 1; ch <= 16; ++ch) {
        auto *t = find<TStaticText>(QStringLiteral("StaticText%1").arg(ch));
        QCOMPARE(t->font().pixelSize(), 16);
        QVERIFY(t->font().bold());
        QCOMPARE(QFontInfo(t->font()).family(), family);
    }
}

// This test is skipped unless ZLT_SHOTS_DIR is set. mkpath also creates missing parents and
// succeeds if the directory exists. The pages are written as page-1-bfn.png through
// page-6-settings.png.
void TestLayout::screenshots()
{
    const QString dir = qEnvironmentVariable("ZLT_SHOTS_DIR");
    if (dir.isEmpty())
        QSKIP("ZLT_SHOTS_DIR not set");
    QVERIFY(QDir().mkpath(dir));
    TFormMain *f = m_form.get();
    const QStringList names = {"1-bfn", "2-bft", "3-bfi", "4-bds", "5-bav", "6-settings"};
    for (int page = 0; page < 6; ++page) {
        showPage(page);
        QVERIFY(f->grab().save(QDir(dir).filePath(QStringLiteral("page-%1.png").arg(names.at(page)))));
    }
    // "БФН" with both generators on and a radio group focused.
    showPage(PageU);
    for (QWidget *w : std::initializer_list<QWidget *>{
             f->EditVal1, f->SpinButtonU1, f->RadioGroupCh12, f->RadioGroupURange1, f->RadioGroupURange2,
             f->EditVal2, f->SpinButtonU2, f->RadioGroupCh34, f->RadioGroupURange3, f->RadioGroupURange4})
        w->setEnabled(true);
    f->CheckBoxSel1->setChecked(true);
    f->CheckBoxSel2->setChecked(true);
    f->EditVal2->setFocus(Qt::TabFocusReason);
    // Two Tabs from EditVal2 move focus on to a radio group; in the order focusOrders expects with
    // the generators on, that is RadioGroupCh34.
    QTest::keyClick(f->EditVal2, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(f->grab().save(QDir(dir).filePath(QStringLiteral("page-1-bfn-on.png"))));
}

// QTEST_MAIN creates the application and runs every private slot. The moc include is needed
// because the Q_OBJECT class is defined in this file.
QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
