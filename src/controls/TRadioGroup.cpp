/*
 * Holds one TGroupButton per item inside a QGroupBox that itself takes the focus. SetItems
 * rebuilds the buttons and checks the stored index; Select (from code or the arrow keys) and
 * ButtonToggled (from a click) keep m_itemIndex in step with the checked button. While m_updating
 * is set, the checks the group makes itself are ignored by ButtonToggled, so Click comes at most
 * once, from the caller. ArrangeButtons lays the buttons out again after a change of items,
 * columns, size or font.
 */
#include "controls/TRadioGroup.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

// One item of a radio group. It never takes the focus itself: the group
// does, and the item shows the focus mark while it is the selected one.
class TGroupButton : public QRadioButton {
public:
    TGroupButton(const QString &text, TRadioGroup *group) : QRadioButton(text, group), m_group(group)
    {
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        // The mark follows the group's focus, because the button itself never holds it.
        if (isChecked() && m_group->hasFocus())
            opt.state |= QStyle::State_HasFocus;
        p.drawControl(QStyle::CE_RadioButton, opt);
    }

private:
    TRadioGroup *m_group;
};

TRadioGroup::TRadioGroup(QWidget *parent) : TRadioGroup(QString(), parent) {}

TRadioGroup::TRadioGroup(const QString &caption, QWidget *parent) : QGroupBox(caption, parent)
{
    // A stop of the Tab order; a click on an item gives the focus as well.
    setFocusPolicy(Qt::TabFocus);
}

QRadioButton *TRadioGroup::Button(int index) const
{
    return index >= 0 && index < m_buttons.size() ? m_buttons.at(index) : nullptr;
}

void TRadioGroup::SetItems(const QStringList &items)
{
    // The checks made while rebuilding reach ButtonToggled with m_updating set and so emit no
    // Click.
    m_updating = true;
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_items = items;
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new TGroupButton(items.at(i), this);
        // The buttons have NoFocus, so a press hands the focus to the group instead.
        connect(b, &QAbstractButton::pressed, this, [this] {
            if (isEnabled() && !hasFocus())
                setFocus(Qt::MouseFocusReason);
        });
        connect(b, &QAbstractButton::toggled, this, [this, i](bool on) { ButtonToggled(i, on); });
        m_buttons.append(b);
    }
    // A stored -1 (the default) clamps to 0, so a new non-empty list always starts with a
    // selection; a stored 5 with 3 items becomes 2.
    if (items.isEmpty())
        m_itemIndex = -1;
    else
        m_itemIndex = std::clamp(m_itemIndex, 0, int(items.size()) - 1);
    if (m_itemIndex >= 0)
        m_buttons.at(m_itemIndex)->setChecked(true);
    m_updating = false;
    ArrangeButtons();
    for (auto *b : std::as_const(m_buttons))
        b->show();
}

void TRadioGroup::SetColumns(int columns)
{
    m_columns = std::max(1, columns);
    ArrangeButtons();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (m_buttons.isEmpty()) {
        // Items not read yet (a form sets the index first): kept for them.
        m_itemIndex = std::max(-1, index);
        return;
    }
    // An index outside the items clears the selection.
    if (index < -1 || index >= m_buttons.size())
        index = -1;
    Select(index, false);
}

void TRadioGroup::Select(int index, bool byOperator)
{
    if (index == m_itemIndex)
        return;
    m_updating = true;
    if (index >= 0) {
        m_buttons.at(index)->setChecked(true);
    } else if (m_itemIndex >= 0) {
        // An exclusive button cannot be unchecked on its own.
        QAbstractButton *b = m_buttons.at(m_itemIndex);
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
    m_itemIndex = index;
    m_updating = false;
    RefreshButtons();
    if (byOperator)
        emit Click();
}

void TRadioGroup::ButtonToggled(int index, bool checked)
{
    // Skips checks made by the group itself, the unchecking of the old button, and a click on the
    // item already selected.
    if (m_updating || !checked || index == m_itemIndex)
        return;
    m_itemIndex = index;
    RefreshButtons();
    emit Click();
}

void TRadioGroup::RefreshButtons()
{
    for (auto *b : std::as_const(m_buttons))
        b->update();
}

// Items go down the columns first; the box's caption line is kept clear and
// what is left of the height is shared evenly by the rows.
void TRadioGroup::ArrangeButtons()
{
    if (m_buttons.isEmpty())
        return;
    const int textHeight = fontMetrics().height();
    // With 5 buttons in 2 columns, perColumn is 3; a 210 × 100 box with text height 15 gives
    // buttonWidth 100, free 80, buttonHeight 26 and topMargin 15 + 1 + 1 = 17, so items 3 and 4
    // stand at x = 108.
    const int perColumn = (int(m_buttons.size()) + m_columns - 1) / m_columns;
    const int buttonWidth = (width() - 10) / m_columns;
    const int free = height() - textHeight - 5;
    const int buttonHeight = std::max(0, free / perColumn);
    const int topMargin = textHeight + 1 + (free % perColumn) / 2;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons.at(i)->setGeometry((i / perColumn) * buttonWidth + 8,
                                     (i % perColumn) * buttonHeight + topMargin, buttonWidth,
                                     buttonHeight);
}

void TRadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

void TRadioGroup::changeEvent(QEvent *event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        ArrangeButtons();
}

void TRadioGroup::keyPressEvent(QKeyEvent *event)
{
    const int n = int(m_buttons.size());
    if (n > 0 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        int step = 0;
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            step = -1;
            break;
        case Qt::Key_Down:
        case Qt::Key_Right:
            step = 1;
            break;
        default:
            break;
        }
        if (step != 0) {
            // With no selection, Down starts from -1 to reach item 0 and Up from 0 to reach the
            // last: with 4 items, (0 - 1 + 4) % 4 = 3.
            const int from = m_itemIndex < 0 ? (step > 0 ? -1 : 0) : m_itemIndex;
            Select((from + step + n) % n, true);
            event->accept();
            return;
        }
    }
    QGroupBox::keyPressEvent(event);
}

void TRadioGroup::focusInEvent(QFocusEvent *event)
{
    QGroupBox::focusInEvent(event);
    // Repaints so the checked button shows or drops the focus mark.
    RefreshButtons();
}

void TRadioGroup::focusOutEvent(QFocusEvent *event)
{
    QGroupBox::focusOutEvent(event);
    RefreshButtons();
}
