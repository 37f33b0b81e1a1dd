// The control layer the forms are made of: tags, radio groups, spin buttons,
// static texts, lamps, the enter/exit/key-press hooks and the action list
// with its window keys.

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "TestSupport.h"
#include "controls/TActionList.h"
#include "controls/TControlEvents.h"
#include "controls/TLampPanel.h"
#include "controls/TRadioButton.h"
#include "controls/TRadioGroup.h"
#include "controls/TSpinButton.h"
#include "controls/TStaticText.h"
#include "controls/Tag.h"
#include "controls/VclLook.h"

namespace {

// A top-level window shown and made active, so that the keyboard focus
// works under the offscreen platform.
std::unique_ptr<QWidget> activeWindow(QSize size = {300, 200})
{
    // The window is only created and sized here; each test adds its controls first and then calls
    // showActive, so the controls exist before the window is shown. The caller owns it, and the
    // unique_ptr deletes it with its children when the test returns, which is what the cleanup
    // check depends on.
    auto w = std::make_unique<QWidget>();
    w->resize(size);
    return w;
}

QPoint upArrow(const TSpinButton *b)
{
    // A point in the middle of the upper half. For the default 15 × 21 button this is (7, 5), well
    // clear of the border between the two arrows at y 10.
    return {b->width() / 2, b->height() / 4};
}

QPoint downArrow(const TSpinButton *b)
{
    // The same point in the lower half: for 15 × 21 it is (7, 21 × 3 ÷ 4) = (7, 15), because the
    // integer division truncates 63 ÷ 4.
    return {b->width() / 2, b->height() * 3 / 4};
}

// A right click as the window system delivers it: the window turns it into
// a context menu event.
void rightClick(QWidget *w, QPoint pos)
{
    // The click goes to the native QWindow of the top-level widget rather than to the widget. Only
    // on that path does Qt build the QContextMenuEvent that a real right click produces.
    QWindow *window = w->window()->windowHandle();
    // QTest takes the position relative to the QWindow, so the point is translated from the
    // control into its top-level window's coordinates.
    const QPoint at = w->mapTo(w->window(), pos);
    QTest::mouseClick(window, Qt::RightButton, {}, at);
}

} // namespace

// QtTest runs each private slot as one test function. A slot ending in _data supplies the rows for
// the slot of the same name without the suffix, which then runs once per row.
class TestControls : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this after every test function, so a leftover visible window fails the test
    // that left it.
    void cleanup();

    void tagIsAnIntegerPropertyZeroWhenAbsent();

    void radioGroupArrangesItemsDownTheColumns_data();
    void radioGroupArrangesItemsDownTheColumns();
    void radioGroupStartsOnItemZeroAndKeepsAnIndexGivenBeforeItems();
    void radioGroupClickOnlyForTheOperatorsChanges();
    void radioGroupArrowKeysSelectAndWrap_data();
    void radioGroupArrowKeysSelectAndWrap();
    void radioGroupIsOneTabStopAndTakesTheFocusOnClick();
    void radioButtonIsATabStopOnlyWhenChecked();

    void spinButtonClicksOnReleaseOverItsArrow_data();
    void spinButtonClicksOnReleaseOverItsArrow();
    void spinButtonRepeatsWhileHeld();
    void spinButtonPausesWhileTheMouseIsOutside();
    void spinButtonMovesTheFocusToItsControl();
    void spinButtonFindsItsControlByName();

    void staticTextClickAndColours();
    void staticTextRightClickOpensItsMenuAfterNotingItself();
    void staticTextWithoutMenuReportsThePosition();
    void lampPaintsItsColour();

    void exitIsAMoveBetweenControlsOfOneWindow();
    void enterIsAMoveBetweenControlsOfOneWindow();
    void firstFocusOfAWindowIsAnEntry();
    void popupDoesNotCountAsExit();
    void keyPressPassesTheTypedCharacter_data();
    void keyPressPassesTheTypedCharacter();
    void keyPressSwallowsOrReplaces();
    void keyPressOnComboBox();

    void actionListCategories();
    void windowKeyFiresOverAnEditAndIsNotTyped();
    void windowKeyOfAnotherWindowIsTyped();
    void arrowKeysReachActionsOverRadioGroupsAndEdits_data();
    void arrowKeysReachActionsOverRadioGroupsAndEdits();
    void executeLeavesTheCheckedStateToTheHandler();
    void linkedButtonFollowsRealChangesOnly();

    void fontsAndColours();
    void bottomAlignedChildFollowsItsParent();
};

void TestControls::cleanup()
{
    // No window may outlive its test: it would steal the activation.
    QVERIFY(QApplication::topLevelWidgets().isEmpty()
            || std::none_of(QApplication::topLevelWidgets().cbegin(),
                            QApplication::topLevelWidgets().cend(),
                            [](QWidget *w) { return w->isVisible(); }));
}

// Tag reads the integer dynamic property "Tag" and falls back to 0 when the object is null or has
// no such property. SetTag and a plain setProperty therefore read back the same value.
void TestControls::tagIsAnIntegerPropertyZeroWhenAbsent()
{
    QObject o;
    QCOMPARE(Tag(&o), 0);
    QCOMPARE(Tag(nullptr), 0);
    SetTag(&o, 777);
    QCOMPARE(Tag(&o), 777);
    QCOMPARE(o.property("Tag").toInt(), 777);
    SetTag(&o, -5);
    QCOMPARE(Tag(&o), -5);
    o.setProperty("Tag", 12);   // as a form's layout sets it
    QCOMPARE(Tag(&o), 12);
}

// Buttons of (width − 10) ÷ columns, items down each column first, rows
// sharing what is left below the caption line.
void TestControls::radioGroupArrangesItemsDownTheColumns_data()
{
    // Worked row "9 items, 4 columns: item 8": per column (9 + 3) ÷ 4 = 3, width (497 − 10) ÷ 4 =
    // 121. Item 8 is in column 8 ÷ 3 = 2 and row 8 mod 3 = 2, so its x is 8 + 2 × 121 = 250.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("item");
    QTest::addColumn<QPoint>("column_row");   // expected column and row of the item

    QTest::newRow("2 items, 2 columns: item 1") << QSize(201, 35) << 2 << 2 << 1 << QPoint(1, 0);
    QTest::newRow("3 items, 1 column: item 2") << QSize(101, 83) << 3 << 1 << 2 << QPoint(0, 2);
    // Item 3 starts the second column because three items fill each column: 3 ÷ 3 = 1, and 3 mod 3
    // = 0.
    QTest::newRow("9 items, 4 columns: item 3") << QSize(497, 65) << 9 << 4 << 3 << QPoint(1, 0);
    QTest::newRow("9 items, 4 columns: item 8") << QSize(497, 65) << 9 << 4 << 8 << QPoint(2, 2);
    QTest::newRow("4 items, 1 column: item 3") << QSize(253, 89) << 4 << 1 << 3 << QPoint(0, 3);
}

void TestControls::radioGroupArrangesItemsDownTheColumns()
{
    QFETCH(QSize, size);
    QFETCH(int, count);
    QFETCH(int, columns);
    QFETCH(int, item);
    QFETCH(QPoint, column_row);

    // The caption is Cyrillic text; only its font height matters to the layout checks below.
    TRadioGroup g(QStringLiteral("Диапазон"));
    g.resize(size);
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QString::number(i);
    // The column count is set before the items, so the buttons are created and placed for the
    // final layout.
    g.SetColumns(columns);
    g.SetItems(items);
    QCOMPARE(g.Count(), count);

    // The caption's line height comes from the group's own font. The expected row height is
    // derived from it rather than fixed, so the test holds for whatever font the platform
    // supplies.
    const int th = g.fontMetrics().height();
    // Items per column is count ÷ columns rounded up: 9 items in 4 columns give 3, so the last
    // column holds 9 − 2 × 3 = 3 items… in fact columns 0, 1 and 2 are full and column 3 stays
    // empty.
    const int perColumn = (count + columns - 1) / columns;
    const int buttonWidth = (size.width() - 10) / columns;
    // Rows share the height left after the caption line and a 5-pixel margin, truncated. Any
    // remainder therefore stays unused at the bottom, which the bottom check below relies on.
    const int rowHeight = (size.height() - th - 5) / perColumn;
    const QRect r = g.Button(item)->geometry();
    // Columns start 8 pixels in from the group's left edge and step by the button width.
    QCOMPARE(r.x(), 8 + column_row.x() * buttonWidth);
    QCOMPARE(r.width(), buttonWidth);
    QCOMPARE(r.height(), rowHeight);
    QVERIFY(r.y() > th);   // below the caption
    // Rows are measured from the first item of the same column, item ÷ perColumn × perColumn; for
    // item 8 with 3 per column that is item 6. This avoids depending on the exact top offset under
    // the caption.
    const int columnTop = g.Button(item / perColumn * perColumn)->geometry().y();
    QCOMPARE(r.y() - columnTop, column_row.y() * rowHeight);
    QVERIFY(r.bottom() < size.height());
    QCOMPARE(g.Button(item)->text(), QString::number(item));
}

// An empty group has no selection (−1), and giving it items selects item 0 with its button
// checked.
void TestControls::radioGroupStartsOnItemZeroAndKeepsAnIndexGivenBeforeItems()
{
    TRadioGroup g;
    QCOMPARE(g.ItemIndex(), -1);
    g.SetItems({"a", "b", "c"});
    QCOMPARE(g.ItemIndex(), 0);
    QVERIFY(g.Button(0)->isChecked());

    // A layout may give the index before the items.
    TRadioGroup h;
    // The lower-case setter is the one a loaded layout calls. The index 2 it stores before any
    // items exist must survive until setItems creates the buttons.
    h.setItemIndex(2);
    h.setItems({"a", "b", "c"});
    QCOMPARE(h.ItemIndex(), 2);
    QVERIFY(h.Button(2)->isChecked());

    // New items keep the index where it still exists.
    h.SetItems({"x", "y"});
    // With only two items the stored index 2 no longer exists, and the test expects the last item,
    // 1, to be selected.
    QCOMPARE(h.ItemIndex(), 1);
    QVERIFY(h.Button(1)->isChecked());
}

// Click stands for an operator's choice: it fires for a mouse pick that changes the selection. It
// does not fire for SetItemIndex, for a click on the item already selected, or while the group is
// disabled.
void TestControls::radioGroupClickOnlyForTheOperatorsChanges()
{
    auto w = activeWindow();
    auto *g = new TRadioGroup(QStringLiteral("Канал"), w.get());
    g->setGeometry(10, 10, 201, 83);
    g->SetItems({"1", "2", "3"});
    QVERIFY(showActive(w.get()));
    // The spy is created after the items and the initial index are set, so it counts only what
    // happens from here on.
    QSignalSpy clicks(g, &TRadioGroup::Click);

    // From code: no Click.
    g->SetItemIndex(2);
    QCOMPARE(g->ItemIndex(), 2);
    QVERIFY(g->Button(2)->isChecked());
    QCOMPARE(clicks.count(), 0);

    // The operator picks item 1: one Click, index already changed.
    int indexSeen = -1;
    // The handler reads ItemIndex when Click fires, to prove that the index is already updated by
    // the time listeners run.
    connect(g, &TRadioGroup::Click, g, [&] { indexSeen = g->ItemIndex(); });
    // The click lands 6 pixels from the button's left edge at half its height, where the radio
    // indicator is drawn.
    QTest::mouseClick(g->Button(1), Qt::LeftButton, {}, QPoint(6, g->Button(1)->height() / 2));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(g->ItemIndex(), 1);
    QCOMPARE(indexSeen, 1);

    // A click on the selected item changes nothing.
    QTest::mouseClick(g->Button(1), Qt::LeftButton, {}, QPoint(6, g->Button(1)->height() / 2));
    QCOMPARE(clicks.count(), 1);

    // A disabled group does not react.
    g->setEnabled(false);
    QTest::mouseClick(g->Button(0), Qt::LeftButton, {}, QPoint(6, g->Button(0)->height() / 2));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(g->ItemIndex(), 1);
}

void TestControls::radioGroupArrowKeysSelectAndWrap_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to");

    QTest::newRow("down") << 0 << int(Qt::Key_Down) << 1;
    QTest::newRow("right") << 1 << int(Qt::Key_Right) << 2;
    QTest::newRow("down wraps") << 2 << int(Qt::Key_Down) << 0;
    QTest::newRow("up") << 2 << int(Qt::Key_Up) << 1;
    QTest::newRow("left") << 1 << int(Qt::Key_Left) << 0;
    QTest::newRow("up wraps") << 0 << int(Qt::Key_Up) << 2;
}

// With three items in one column, Down and Right step forward and Up and Left step back, wrapping
// at both ends: Down from 2 goes to 0 and Up from 0 goes to 2. Each step emits one Click, and the
// focus stays on the group rather than moving to a button.
void TestControls::radioGroupArrowKeysSelectAndWrap()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);

    auto w = activeWindow();
    auto *g = new TRadioGroup(QStringLiteral("Диапазон"), w.get());
    g->setGeometry(10, 10, 101, 83);
    g->SetItems({"a", "b", "c"});
    g->SetItemIndex(from);
    QVERIFY(showActive(w.get()));
    g->setFocus();
    QVERIFY(g->hasFocus());
    QSignalSpy clicks(g, &TRadioGroup::Click);

    QTest::keyClick(g, Qt::Key(key));
    QCOMPARE(g->ItemIndex(), to);
    QVERIFY(g->Button(to)->isChecked());
    QCOMPARE(clicks.count(), 1);
    QVERIFY(g->hasFocus());
}

// The group counts as a single tab stop between the two edits in both directions. A mouse click on
// one of its buttons moves the focus to the group itself, not to the button.
void TestControls::radioGroupIsOneTabStopAndTakesTheFocusOnClick()
{
    auto w = activeWindow();
    auto *before = new QLineEdit(w.get());
    auto *g = new TRadioGroup(QStringLiteral("Канал"), w.get());
    g->setGeometry(10, 40, 201, 83);
    g->SetItems({"1", "2", "3"});
    auto *after = new QLineEdit(w.get());
    after->move(10, 150);
    QWidget::setTabOrder(before, g);
    QWidget::setTabOrder(g, after);
    QVERIFY(showActive(w.get()));

    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), g);
    QTest::keyClick(g, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), after);   // its items are not stops
    QTest::keyClick(after, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), g);

    before->setFocus();
    QTest::mouseClick(g->Button(2), Qt::LeftButton, {}, QPoint(6, g->Button(2)->height() / 2));
    QCOMPARE(QApplication::focusWidget(), g);
    QCOMPARE(g->ItemIndex(), 2);
}

// Each TRadioButton takes Tab focus only while it is checked, and buttons sharing a parent form
// one exclusive set. Tabbing from the first edit therefore visits a1 (checked in panel A), b2
// (checked in panel B), then the last edit.
void TestControls::radioButtonIsATabStopOnlyWhenChecked()
{
    auto w = activeWindow();
    auto *first = new QLineEdit(w.get());
    auto *panelA = new QWidget(w.get());
    panelA->setGeometry(0, 30, 40, 60);
    auto *a1 = new TRadioButton(panelA);
    auto *a2 = new TRadioButton(panelA);
    a2->move(0, 20);
    auto *panelB = new QWidget(w.get());
    panelB->setGeometry(50, 30, 40, 60);
    auto *b1 = new TRadioButton(panelB);
    auto *b2 = new TRadioButton(panelB);
    b2->move(0, 20);
    auto *last = new QLineEdit(w.get());
    last->move(0, 100);
    a1->setChecked(true);
    b2->setChecked(true);
    QVERIFY(showActive(w.get()));

    first->setFocus();
    QList<QWidget *> seen;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget();
    }
    QCOMPARE(seen, (QList<QWidget *>{a1, b2, last}));

    // The arrow key moves the check and the focus inside one panel only.
    b2->setFocus();
    // Up from b2 checks b1 in the same panel and leaves a1 in the other panel checked. The focus
    // policies then swap: b1 becomes the tab stop and b2 accepts only click focus.
    QTest::keyClick(b2, Qt::Key_Up);
    QVERIFY(b1->isChecked());
    QVERIFY(a1->isChecked());
    QCOMPARE(b1->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(b2->focusPolicy(), Qt::ClickFocus);
}

void TestControls::spinButtonClicksOnReleaseOverItsArrow_data()
{
    QTest::addColumn<bool>("up");
    QTest::newRow("up arrow") << true;
    QTest::newRow("down arrow") << false;
}

// A spin button is 15 × 21 by default. It emits UpClick or DownClick on the release, and only when
// the release lands on the same arrow as the press; the release at (60, 60) falls outside the
// button.
void TestControls::spinButtonClicksOnReleaseOverItsArrow()
{
    QFETCH(bool, up);
    auto w = activeWindow();
    auto *b = new TSpinButton(w.get());
    QCOMPARE(b->size(), QSize(15, 21));
    QVERIFY(showActive(w.get()));
    QSignalSpy ups(b, &TSpinButton::UpClick);
    QSignalSpy downs(b, &TSpinButton::DownClick);
    const QPoint at = up ? upArrow(b) : downArrow(b);

    QTest::mousePress(b, Qt::LeftButton, {}, at);
    QCOMPARE(ups.count() + downs.count(), 0);   // nothing on the press itself
    QTest::mouseRelease(b, Qt::LeftButton, {}, at);
    QCOMPARE(ups.count(), up ? 1 : 0);
    QCOMPARE(downs.count(), up ? 0 : 1);

    // Released away from the arrow: no click.
    QTest::mousePress(b, Qt::LeftButton, {}, at);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(60, 60));
    QCOMPARE(ups.count() + downs.count(), 1);
}

// Holding the arrow repeats the click: the first repeat comes at 400 ms and later ones every 100
// ms. In 1000 ms that gives at most 7 repeats (400 to 1000), and the lower bound of 4 allows for
// timer delays.
void TestControls::spinButtonRepeatsWhileHeld()
{
    auto w = activeWindow();
    auto *b = new TSpinButton(w.get());
    QVERIFY(showActive(w.get()));
    QSignalSpy ups(b, &TSpinButton::UpClick);

    QTest::mousePress(b, Qt::LeftButton, {}, upArrow(b));
    QTest::qWait(300);
    QCOMPARE(ups.count(), 0);   // the first repeat comes after 400 ms
    QTest::qWait(700);
    // Held 1000 ms: repeats at 400, 500, ..., 1000 ms; allow for a busy machine.
    const int held = int(ups.count());
    QVERIFY2(held >= 4 && held <= 7, qPrintable(QString::number(held)));
    QTest::mouseRelease(b, Qt::LeftButton, {}, upArrow(b));
    QCOMPARE(ups.count(), held + 1);   // the release clicks once more
    QTest::qWait(250);
    QCOMPARE(ups.count(), held + 1);   // and the repeating has stopped
}

// While the held mouse is away from the arrow, the repeats stop; the 800 ms outside produce none.
// Back over the arrow for 450 ms, the test accepts 2 to 5 clicks, leaving room for the repeat
// timing and a busy machine.
void TestControls::spinButtonPausesWhileTheMouseIsOutside()
{
    auto w = activeWindow();
    auto *b = new TSpinButton(w.get());
    QVERIFY(showActive(w.get()));
    QSignalSpy downs(b, &TSpinButton::DownClick);

    QTest::mousePress(b, Qt::LeftButton, {}, downArrow(b));
    QTest::mouseMove(b, QPoint(100, 100));
    QTest::qWait(800);
    QCOMPARE(downs.count(), 0);
    QTest::mouseMove(b, downArrow(b));
    QTest::qWait(450);
    QVERIFY2(downs.count() >= 2 && downs.count() <= 5, qPrintable(QString::number(downs.count())));
    QTest::mouseRelease(b, Qt::LeftButton, {}, downArrow(b));
}

// The spin button itself never takes focus (NoFocus). Instead it moves the focus to its focus
// control before it emits the click, so a handler already sees the edit focused. A disabled
// control cannot take the focus, so the focus stays on the other edit.
void TestControls::spinButtonMovesTheFocusToItsControl()
{
    auto w = activeWindow();
    auto *other = new QLineEdit(w.get());
    auto *edit = new QLineEdit(w.get());
    edit->move(0, 30);
    auto *b = new TSpinButton(w.get());
    b->move(200, 30);
    b->SetFocusControl(edit);
    QVERIFY(showActive(w.get()));
    other->setFocus();

    QWidget *focusAtClick = nullptr;
    connect(b, &TSpinButton::UpClick, b, [&] { focusAtClick = QApplication::focusWidget(); });
    QTest::mouseClick(b, Qt::LeftButton, {}, upArrow(b));
    QCOMPARE(focusAtClick, edit);
    QCOMPARE(b->FocusControl(), edit);
    QCOMPARE(b->focusPolicy(), Qt::NoFocus);

    // A focus control that cannot take the focus leaves it where it is.
    other->setFocus();
    edit->setEnabled(false);
    QTest::mouseClick(b, Qt::LeftButton, {}, upArrow(b));
    QCOMPARE(focusAtClick, other);
}

// The name is set before any widget carries it, yet FocusControl later returns the edit. The name
// is therefore looked up among the widgets present when FocusControl is read, not only when it is
// set. SetFocusControl(nullptr) clears the link again.
void TestControls::spinButtonFindsItsControlByName()
{
    QWidget w;
    auto *b = new TSpinButton(&w);
    b->setFocusControl(QStringLiteral("EditFreq"));   // as a layout sets it
    auto *edit = new QLineEdit(&w);
    edit->setObjectName(QStringLiteral("EditFreq"));
    QCOMPARE(b->FocusControl(), edit);
    QCOMPARE(b->FocusControlName(), QStringLiteral("EditFreq"));
    b->SetFocusControl(nullptr);
    QCOMPARE(b->FocusControl(), nullptr);
}

// A left click emits Click, while a right click does not. Setting a colour turns on background
// filling with that colour as the palette's Window role, and the font colour becomes WindowText.
void TestControls::staticTextClickAndColours()
{
    auto w = activeWindow();
    auto *t = new TStaticText(w.get());
    t->setGeometry(10, 10, 92, 21);
    t->SetColor(vcl::clActiveCaption);
    t->SetFontColor(vcl::clInfoBk);
    t->setText(QStringLiteral("0.00"));
    QVERIFY(showActive(w.get()));
    QSignalSpy clicks(t, &TStaticText::Click);

    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(40, 10));
    QCOMPARE(clicks.count(), 1);
    rightClick(t, QPoint(40, 10));
    QCOMPARE(clicks.count(), 1);

    QCOMPARE(t->Color(), vcl::clActiveCaption);
    QVERIFY(t->autoFillBackground());
    QCOMPARE(t->palette().color(QPalette::Window), vcl::clActiveCaption);
    QCOMPARE(t->palette().color(QPalette::WindowText), vcl::clInfoBk);
    const QImage img = t->grab().toImage();
    // The pixel 4 pixels in, at mid height, lies left of the right-aligned or short text, so it
    // shows the filled background.
    QCOMPARE(QColor(img.pixel(4, img.height() / 2)), vcl::clActiveCaption);

    // Back to no colour: the parent's background shows.
    t->SetColor(QColor());
    QVERIFY(!t->autoFillBackground());
}

// Both texts share one menu. Before the menu opens, the text that was right-clicked is recorded as
// its popup component, so a handler connected to aboutToShow can already tell which text was
// clicked. The record remains after the menu closes and changes only when another text opens it.
void TestControls::staticTextRightClickOpensItsMenuAfterNotingItself()
{
    auto w = activeWindow();
    auto *a = new TStaticText(w.get());
    a->setGeometry(10, 10, 92, 21);
    auto *b = new TStaticText(w.get());
    b->setGeometry(10, 40, 92, 21);
    auto *menu = new QMenu(w.get());
    menu->addAction(QStringLiteral("График"));
    a->SetPopupMenu(menu);
    b->SetPopupMenu(menu);
    QVERIFY(showActive(w.get()));
    QCOMPARE(PopupComponent(menu), nullptr);

    QWidget *componentWhenOpening = nullptr;
    connect(menu, &QMenu::aboutToShow, menu, [&] { componentWhenOpening = PopupComponent(menu); });
    rightClick(b, QPoint(20, 10));
    // The menu opens through the event loop after the context menu event, so the test polls for it
    // with QTRY_VERIFY instead of checking at once.
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(componentWhenOpening, b);
    menu->close();
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(PopupComponent(menu), b);   // still known after the menu closed

    rightClick(a, QPoint(20, 10));
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(componentWhenOpening, a);
    menu->close();
}

// Without a menu, a right click emits ContextPopup carrying the click position in global screen
// coordinates.
void TestControls::staticTextWithoutMenuReportsThePosition()
{
    auto w = activeWindow();
    auto *t = new TStaticText(w.get());
    t->setGeometry(10, 10, 92, 21);
    QVERIFY(showActive(w.get()));
    QSignalSpy popups(t, &TStaticText::ContextPopup);
    rightClick(t, QPoint(20, 10));
    QCOMPARE(popups.count(), 1);
    QCOMPARE(popups.at(0).at(0).toPoint(), t->mapToGlobal(QPoint(20, 10)));
}

// A lamp is a 17 × 17 raised panel filled with its colour. The test samples the centre pixel,
// which shows the colour, and the corner pixel, which belongs to the bevel and so differs from it.
void TestControls::lampPaintsItsColour()
{
    TLampPanel lamp;
    QCOMPARE(lamp.size(), QSize(17, 17));
    QCOMPARE(lamp.frameShape(), QFrame::Panel);
    QCOMPARE(lamp.frameShadow(), QFrame::Raised);
    for (const QColor &c : {vcl::clMaroon, vcl::clRed}) {
        lamp.SetColor(c);
        QCOMPARE(lamp.Color(), c);
        const QImage img = lamp.grab().toImage();
        QCOMPARE(QColor(img.pixel(img.width() / 2, img.height() / 2)), c);
        QVERIFY(QColor(img.pixel(0, 0)) != c);   // the bevel
    }
    QCOMPARE(vcl::clMaroon, QColor(128, 0, 0));
    QCOMPARE(vcl::clRed, QColor(255, 0, 0));
}

// The exit hook runs only when the focus moves from this control to another control of the same
// window. When another window takes the activation and returns it, the focus stays on the control
// and no exit is counted.
void TestControls::exitIsAMoveBetweenControlsOfOneWindow()
{
    auto w = activeWindow();
    auto *a = new QLineEdit(w.get());
    auto *b = new QLineEdit(w.get());
    b->move(0, 30);
    int exits = 0;
    QWidget *focusDuringExit = nullptr;
    TFocusEvents::OnExit(a, [&] {
        ++exits;
        focusDuringExit = QApplication::focusWidget();
    });
    QVERIFY(showActive(w.get()));
    a->setFocus();

    // Another window takes the activation and gives it back: no exit.
    auto other = activeWindow();
    other->move(400, 0);
    QVERIFY(showActive(other.get()));
    QCOMPARE(exits, 0);
    other->hide();
    QVERIFY(showActive(w.get()));
    QCOMPARE(QApplication::focusWidget(), a);
    QCOMPARE(exits, 0);

    // Moving to another control is the exit.
    QTest::keyClick(a, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), b);
    QCOMPARE(exits, 1);
    Q_UNUSED(focusDuringExit);

    // Also by a click or from code.
    a->setFocus(Qt::MouseFocusReason);
    b->setFocus(Qt::OtherFocusReason);
    QCOMPARE(exits, 2);
}

// The enter hook on b fires when the focus tabs in from a. When the window loses the activation
// and gets it back, b regains the focus without a second entry.
void TestControls::enterIsAMoveBetweenControlsOfOneWindow()
{
    auto w = activeWindow();
    auto *a = new QLineEdit(w.get());
    auto *b = new QLineEdit(w.get());
    b->move(0, 30);
    int enters = 0;
    TFocusEvents::OnEnter(b, [&] { ++enters; });
    QVERIFY(showActive(w.get()));
    a->setFocus();
    QCOMPARE(enters, 0);
    QTest::keyClick(a, Qt::Key_Tab);
    QCOMPARE(enters, 1);

    auto other = activeWindow();
    other->move(400, 0);
    QVERIFY(showActive(other.get()));
    other->hide();
    QVERIFY(showActive(w.get()));
    QCOMPARE(QApplication::focusWidget(), b);
    QCOMPARE(enters, 1);   // coming back to the window is no entry
}

// When the window is first shown, the focus goes to a, the first control. Coming from no control
// at all, this counts as an entry.
void TestControls::firstFocusOfAWindowIsAnEntry()
{
    auto w = activeWindow();
    auto *a = new QLineEdit(w.get());
    auto *b = new QLineEdit(w.get());
    b->move(0, 30);
    int enters = 0;
    TFocusEvents::OnEnter(a, [&] { ++enters; });
    QVERIFY(showActive(w.get()));
    QCOMPARE(QApplication::focusWidget(), a);
    QCOMPARE(enters, 1);   // from nowhere, as the window opened

    // Away with the window and back: no second entry.
    auto other = activeWindow();
    other->move(400, 0);
    QVERIFY(showActive(other.get()));
    QCOMPARE(enters, 1);
    other->hide();
    QVERIFY(showActive(w.get()));
    QCOMPARE(QApplication::focusWidget(), a);
    QCOMPARE(enters, 1);

    // Given the focus while its window is inactive: an entry when it comes back.
    b->setFocus();
    QVERIFY(showActive(other.get()));
    a->setFocus();
    QCOMPARE(enters, 1);
    other->hide();
    QVERIFY(showActive(w.get()));
    QCOMPARE(QApplication::focusWidget(), a);
    QCOMPARE(enters, 2);
}

// Opening the editable combo's list moves the focus into the popup, and closing it brings the
// focus back. Neither step counts as an exit. Only the move to the edit counts as one.
void TestControls::popupDoesNotCountAsExit()
{
    auto w = activeWindow();
    auto *combo = new QComboBox(w.get());
    combo->setEditable(true);
    combo->addItems({"COM1", "COM2"});
    auto *edit = new QLineEdit(w.get());
    edit->move(0, 40);
    int exits = 0;
    TFocusEvents::OnExit(combo, [&] { ++exits; });
    QVERIFY(showActive(w.get()));
    combo->setFocus();

    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    combo->hidePopup();
    QTRY_VERIFY(!combo->view()->isVisible());
    QCOMPARE(exits, 0);
    edit->setFocus(Qt::TabFocusReason);
    QCOMPARE(exits, 1);
}

// The hook receives the typed character taken from the event's text: Return and keypad Enter both
// give 13, and a letter with Key_unknown still passes by its text. Keys without text, such as the
// arrows, are not passed, and neither is Tab, although its text is a tab character.
void TestControls::keyPressPassesTheTypedCharacter_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");   // -1: not passed

    QTest::newRow("return") << int(Qt::Key_Return) << QString("\r") << 13;
    QTest::newRow("enter on the keypad") << int(Qt::Key_Enter) << QString("\r") << 13;
    QTest::newRow("digit") << int(Qt::Key_5) << QString("5") << int('5');
    QTest::newRow("comma") << int(Qt::Key_Comma) << QString(",") << int(',');
    QTest::newRow("cyrillic") << int(Qt::Key_unknown) << QString("ж") << int(QChar(u'ж').unicode());
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << QString("\b") << 8;
    QTest::newRow("left arrow") << int(Qt::Key_Left) << QString() << -1;
    QTest::newRow("tab") << int(Qt::Key_Tab) << QString("\t") << -1;
}

void TestControls::keyPressPassesTheTypedCharacter()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, expected);

    QLineEdit edit;
    QList<int> passed;
    // The handler receives the character by reference, so it can change or clear it before the
    // control sees the key.
    OnKeyPress(&edit, [&](QChar &Key) { passed << Key.unicode(); });
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&edit, &press);
    if (expected < 0)
        QVERIFY(passed.isEmpty());
    else
        QCOMPARE(passed, QList<int>{expected});
}

// Setting the character to a null QChar drops the key, and a different character replaces the one
// typed. Typing "1x2,5" therefore leaves "12.5". The swallowed Return emits no returnPressed, and
// the focus stays on the edit.
void TestControls::keyPressSwallowsOrReplaces()
{
    auto w = activeWindow();
    auto *edit = new QLineEdit(w.get());
    OnKeyPress(edit, [](QChar &Key) {
        if (Key == QChar(13) || Key == QLatin1Char('x'))
            Key = QChar();   // swallowed
        else if (Key == QLatin1Char(','))
            Key = QLatin1Char('.');
    });
    QSignalSpy returns(edit, &QLineEdit::returnPressed);
    QVERIFY(showActive(w.get()));
    edit->setFocus();

    QTest::keyClicks(edit, QStringLiteral("1x2,5"));
    QCOMPARE(edit->text(), QStringLiteral("12.5"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(returns.count(), 0);
    QCOMPARE(edit->text(), QStringLiteral("12.5"));
    QCOMPARE(QApplication::focusWidget(), edit);
}

// On an editable combo the hook sees the keys typed into its line edit. The swallowed Return is
// counted once, and the typed text stays as the current text while the list keeps its two items.
void TestControls::keyPressOnComboBox()
{
    auto w = activeWindow();
    auto *combo = new QComboBox(w.get());
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems({"COM1", "COM2"});
    int enters = 0;
    OnKeyPress(combo, [&](QChar &Key) {
        if (Key == QChar(13)) {
            ++enters;
            Key = QChar();
        }
    });
    QVERIFY(showActive(w.get()));
    combo->setFocus();
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo, QStringLiteral("COM3"));
    QTest::keyClick(combo, Qt::Key_Return);
    QCOMPARE(enters, 1);
    QCOMPARE(combo->currentText(), QStringLiteral("COM3"));
    QCOMPARE(combo->count(), 2);   // nothing added to the list
}

// Add keeps the order of first addition and ignores a second Add of the same action. The category
// is the "Category" dynamic property, so SetCategory and a layout's setProperty agree, and the
// lookup is case-sensitive. An action without a category reports an empty string.
void TestControls::actionListCategories()
{
    QWidget w;
    TActionList list(&w);
    auto *send = new QAction(QStringLiteral("Обмен"), &w);
    auto *up = new QAction(QStringLiteral("ActionUp"), &w);
    auto *down = new QAction(QStringLiteral("ActionDown"), &w);
    TActionList::SetCategory(up, QStringLiteral("Keyboard"));
    down->setProperty("Category", QStringLiteral("Keyboard"));   // as a layout sets it
    list.Add(send);
    list.Add(up);
    list.Add(down);
    list.Add(up);   // once only
    QCOMPARE(list.Actions(), (QList<QAction *>{send, up, down}));
    QCOMPARE(list.ActionsInCategory(QStringLiteral("Keyboard")), (QList<QAction *>{up, down}));
    QCOMPARE(list.ActionsInCategory(QStringLiteral("keyboard")), QList<QAction *>{});
    QCOMPARE(TActionList::Category(send), QString());
    // The listed actions become actions of the list's parent widget.
    QVERIFY(w.actions().contains(send));
    // Deleting an action removes it from the list without an explicit call.
    delete down;
    QCOMPARE(list.Actions(), (QList<QAction *>{send, up}));
}

// An action's plain-key shortcut fires even while an edit has the focus, and the key is not typed.
// Shift+O does not match, so it is typed as "O". When the action is disabled, the key reaches the
// edit as an ordinary lower-case "o".
void TestControls::windowKeyFiresOverAnEditAndIsNotTyped()
{
    auto w = activeWindow();
    auto *edit = new QLineEdit(w.get());
    auto *button = new QPushButton(QStringLiteral("b"), w.get());
    button->move(0, 40);
    auto *list = new TActionList(w.get());
    auto *send = new QAction(QStringLiteral("Обмен"), w.get());
    send->setShortcut(QKeySequence(Qt::Key_O));
    list->Add(send);
    QSignalSpy sends(send, &QAction::triggered);
    QVERIFY(showActive(w.get()));
    edit->setFocus();

    QTest::keyClick(edit, Qt::Key_O);
    QCOMPARE(sends.count(), 1);
    QCOMPARE(edit->text(), QString());

    QTest::keyClick(edit, 'O', Qt::ShiftModifier);
    QCOMPARE(sends.count(), 1);
    QCOMPARE(edit->text(), QStringLiteral("O"));

    button->setFocus();
    QTest::keyClick(button, Qt::Key_O);
    QCOMPARE(sends.count(), 2);

    // A letter of another layout that no action takes is typed as usual
    // (this platform knows no Latin letter for it).
    edit->setFocus();
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key(0x0429), QStringLiteral("щ"), Qt::NoModifier);
    QCOMPARE(sends.count(), 2);
    QCOMPARE(edit->text(), QStringLiteral("Oщ"));

    // Disabled, the key goes to the edit.
    send->setEnabled(false);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_O);
    QCOMPARE(sends.count(), 2);
    QCOMPARE(edit->text(), QStringLiteral("Oщo"));
}

// An action's shortcut applies only within the window that owns its list. In another window the
// same key is typed as usual and the action does not fire.
void TestControls::windowKeyOfAnotherWindowIsTyped()
{
    auto w = activeWindow();
    auto *list = new TActionList(w.get());
    auto *send = new QAction(w.get());
    send->setShortcut(QKeySequence(Qt::Key_O));
    list->Add(send);
    QSignalSpy sends(send, &QAction::triggered);

    auto other = activeWindow();
    auto *edit = new QLineEdit(other.get());
    QVERIFY(showActive(other.get()));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_O);
    QCOMPARE(sends.count(), 0);
    QCOMPARE(edit->text(), QStringLiteral("o"));
}

// Four targets times six key combinations give 24 rows. Plain, Ctrl, Shift and Alt arrows are all
// covered, since each of these controls uses some of them for itself.
void TestControls::arrowKeysReachActionsOverRadioGroupsAndEdits_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("key");

    for (const char *target : {"edit", "group", "combo", "check"}) {
        QTest::addRow("%s up", target) << target << int(Qt::NoModifier) << int(Qt::Key_Up);
        QTest::addRow("%s down", target) << target << int(Qt::NoModifier) << int(Qt::Key_Down);
        QTest::addRow("%s ctrl+up", target) << target << int(Qt::ControlModifier) << int(Qt::Key_Up);
        QTest::addRow("%s shift+down", target) << target << int(Qt::ShiftModifier) << int(Qt::Key_Down);
        QTest::addRow("%s alt+up", target) << target << int(Qt::AltModifier) << int(Qt::Key_Up);
        QTest::addRow("%s alt+down", target) << target << int(Qt::AltModifier) << int(Qt::Key_Down);
    }
}

void TestControls::arrowKeysReachActionsOverRadioGroupsAndEdits()
{
    QFETCH(QString, target);
    QFETCH(int, modifiers);
    QFETCH(int, key);

    auto w = activeWindow();
    auto *edit = new QLineEdit(QStringLiteral("12"), w.get());
    auto *group = new TRadioGroup(QStringLiteral("g"), w.get());
    group->setGeometry(0, 30, 100, 83);
    group->SetItems({"a", "b", "c"});
    group->SetItemIndex(1);
    auto *combo = new QComboBox(w.get());
    combo->setEditable(true);
    combo->addItems({"COM1", "COM2"});
    combo->move(120, 0);
    auto *check = new QCheckBox(QStringLiteral("c"), w.get());
    check->move(120, 40);
    auto *list = new TActionList(w.get());
    auto *action = new QAction(w.get());
    // The modifiers and key are joined into one QKeyCombination, so the shortcut is exactly the
    // pressed combination.
    action->setShortcut(QKeySequence(QKeyCombination(Qt::KeyboardModifiers(modifiers), Qt::Key(key))));
    TActionList::SetCategory(action, QStringLiteral("Keyboard"));
    list->Add(action);
    QSignalSpy fired(action, &QAction::triggered);
    QVERIFY(showActive(w.get()));

    QWidget *focus = target == "edit" ? static_cast<QWidget *>(edit)
                     : target == "group" ? static_cast<QWidget *>(group)
                     : target == "combo" ? static_cast<QWidget *>(combo)
                                         : static_cast<QWidget *>(check);
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // An enabled action takes the key first: it fires once, while the group's index, the combo's
    // row, the edit's text and the focus all stay as they were.
    QCOMPARE(fired.count(), 1);
    QCOMPARE(group->ItemIndex(), 1);
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(edit->text(), QStringLiteral("12"));
    QCOMPARE(QApplication::focusWidget(), focus);

    // Disabled, the plain arrows reach the control.
    for (QAction *a : list->ActionsInCategory(QStringLiteral("Keyboard")))
        a->setEnabled(false);
    // With a plain arrow the group moves from item 1 to 0 on Up and to 2 on Down. The editable
    // combo moves from row 0 to row 1 on Down. Other combinations are only sent, to confirm that
    // the disabled action does not fire again.
    if (target == "group" && modifiers == Qt::NoModifier) {
        QTest::keyClick(focus, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(group->ItemIndex(), key == Qt::Key_Up ? 0 : 2);
    } else if (target == "combo" && modifiers == Qt::NoModifier && key == Qt::Key_Down) {
        QTest::keyClick(focus, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(combo->currentIndex(), 1);
    } else {
        QTest::keyClick(focus, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }
    QCOMPARE(fired.count(), 1);
}

// The handler runs with the checked state unchanged; only the handler inverts it. It therefore
// sees false on the first trigger and true on the second.
void TestControls::executeLeavesTheCheckedStateToTheHandler()
{
    QWidget w;
    auto *action = new QAction(&w);
    action->setCheckable(true);
    QList<bool> seen;
    TActionList::OnExecute(action, [&] {
        seen << action->isChecked();
        action->setChecked(!action->isChecked());   // the handler's own inversion
    });
    action->trigger();
    QCOMPARE(seen, QList<bool>{false});
    QVERIFY(action->isChecked());
    action->trigger();
    QCOMPARE(seen, (QList<bool>{false, true}));
    QVERIFY(!action->isChecked());

    // Without a handler that changes it, executing leaves it alone.
    auto *plain = new QAction(&w);
    plain->setCheckable(true);
    int runs = 0;
    TActionList::OnExecute(plain, [&] { ++runs; });
    plain->trigger();
    QCOMPARE(runs, 1);
    QVERIFY(!plain->isChecked());
}

// With the third argument true, the button copies the action's text and keeps following it. With
// false, the button keeps its own caption.
void TestControls::linkedButtonFollowsRealChangesOnly()
{
    QWidget w;
    auto *onOff = new QAction(QStringLiteral("Включить непрерывный обмен"), &w);
    auto *send = new QAction(QStringLiteral("Обмен"), &w);
    auto *onOffButton = new QPushButton(&w);
    auto *sendButton = new QPushButton(QStringLiteral("Передача"), &w);
    LinkButton(onOffButton, onOff, true);
    LinkButton(sendButton, send, false);
    QCOMPARE(onOffButton->text(), QStringLiteral("Включить непрерывный обмен"));
    QCOMPARE(sendButton->text(), QStringLiteral("Передача"));

    onOff->setText(QStringLiteral("Выключить непрерывный обмен"));
    QCOMPARE(onOffButton->text(), QStringLiteral("Выключить непрерывный обмен"));
    send->setText(QStringLiteral("Другое"));
    QCOMPARE(sendButton->text(), QStringLiteral("Передача"));

    // The button disabled on its own stays so while the action changes
    // in other ways.
    sendButton->setEnabled(false);
    send->setToolTip(QStringLiteral("x"));
    send->setText(QStringLiteral("Обмен"));
    QVERIFY(!sendButton->isEnabled());
    send->setEnabled(false);
    send->setEnabled(true);
    QVERIFY(sendButton->isEnabled());

    QSignalSpy sends(send, &QAction::triggered);
    // Clicking the linked button triggers its action.
    sendButton->click();
    QCOMPARE(sends.count(), 1);
}

void TestControls::fontsAndColours()
{
    // Both values equal points × 96 ÷ 72, rounded: 8 → 10.67 → 11, and 12 → 16.
    QCOMPARE(vcl::PointsToPixels(8), 11);
    QCOMPARE(vcl::PointsToPixels(12), 16);
    const QFont body = vcl::BodyFont();
    QCOMPARE(body.pixelSize(), 11);
    // A sans font that is really there, not a fallback by accident.
    const QFontInfo info(body);
    QVERIFY2(QStringList({"Microsoft Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans"})
                 .contains(info.family()),
             qPrintable(info.family()));

    QWidget w;
    auto *plain = new QLabel(&w);
    auto *big = new TStaticText(&w);
    QFont f;
    f.setPointSize(12);
    f.setBold(true);
    big->setFont(f);   // as a layout sets it
    // ApplyFonts walks the widget's children. A control with no font of its own gets the 11-pixel
    // body font, while one set to 12 points gets 16 pixels and stays bold, in the body font's
    // family.
    vcl::ApplyFonts(&w);
    QCOMPARE(plain->font().pixelSize(), 11);
    QCOMPARE(big->font().pixelSize(), 16);
    QVERIFY(big->font().bold());
    QCOMPARE(QFontInfo(big->font()).family(), info.family());

    QCOMPARE(vcl::clInfoBk, QColor(255, 255, 225));
    QVERIFY(vcl::clActiveCaption.isValid());
    // clBtnFace is read from the application palette at the time of the call, so it follows the
    // platform's button colour.
    QCOMPARE(vcl::clBtnFace(), QGuiApplication::palette().color(QPalette::Button));
}

// AlignBottom keeps the panel's height and its distance from the parent's bottom edge. Its top is
// 539 − 51 = 488 at full height and 304 − 51 = 253 after the shrink.
void TestControls::bottomAlignedChildFollowsItsParent()
{
    QWidget w;
    w.resize(513, 539);
    auto *panel = new QWidget(&w);
    panel->setGeometry(0, 488, 513, 51);
    vcl::AlignBottom(panel);
    w.show();   // a hidden widget gets its resize events only when shown
    w.resize(513, 304);
    QCOMPARE(panel->geometry(), QRect(0, 253, 513, 51));
    w.resize(513, 539);
    QCOMPARE(panel->geometry(), QRect(0, 488, 513, 51));
}

// QTEST_MAIN creates the QApplication and runs every private slot of TestControls. The moc include
// is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestControls)
#include "tst_controls.moc"
