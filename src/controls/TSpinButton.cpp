/*
 * Draws two bevelled halves and turns left-button presses into UpClick or DownClick. A press
 * records the arrow in m_pressed and starts the single-shot m_repeat for InitRepeatPause; each
 * timeout fires while the mouse is still over that arrow and restarts with RepeatPause as long as
 * the same arrow stays pressed. Release stops the timer and clears the press; it runs on mouse
 * release, disabling, hiding and window deactivation. The focus control is held by pointer or,
 * from Designer, by an object name looked up in the window when first needed.
 */
#include "controls/TSpinButton.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionButton>

TSpinButton::TSpinButton(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    resize(15, 21);
    m_repeat.setTimerType(Qt::PreciseTimer);
    // One shot at a time: a click handler may open a modal box, and no
    // repeat must pile up behind it.
    m_repeat.setSingleShot(true);
    connect(&m_repeat, &QTimer::timeout, this, &TSpinButton::Repeat);
}

QWidget *TSpinButton::FocusControl() const
{
    // Resolves the name on first use and caches the pointer; once the QPointer goes null after the
    // control is deleted, the next call looks the name up again.
    if (!m_focusControl && !m_focusControlName.isEmpty()) {
        auto *self = const_cast<TSpinButton *>(this);
        self->m_focusControl = window()->findChild<QWidget *>(m_focusControlName);
    }
    return m_focusControl;
}

void TSpinButton::SetFocusControl(QWidget *control)
{
    m_focusControl = control;
    // The name is kept for FocusControlName and for a lookup after the pointer is cleared.
    m_focusControlName = control ? control->objectName() : QString();
}

QString TSpinButton::FocusControlName() const
{
    if (m_focusControl)
        return m_focusControl->objectName();
    return m_focusControlName;
}

void TSpinButton::setFocusControl(const QString &objectName)
{
    // Cleared so the next FocusControl() looks the new name up.
    m_focusControl = nullptr;
    m_focusControlName = objectName;
}

QRect TSpinButton::ArrowRect(Arrow arrow) const
{
    // The up half takes the rounded-down half: with height 21 it is 10 high and the down half 11.
    const int upHeight = height() / 2;
    if (arrow == Arrow::Up)
        return {0, 0, width(), upHeight};
    return {0, upHeight, width(), height() - upHeight};
}

TSpinButton::Arrow TSpinButton::ArrowAt(const QPoint &pos) const
{
    if (ArrowRect(Arrow::Up).contains(pos))
        return Arrow::Up;
    if (ArrowRect(Arrow::Down).contains(pos))
        return Arrow::Down;
    return Arrow::None;
}

void TSpinButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    for (Arrow arrow : {Arrow::Up, Arrow::Down}) {
        const QRect r = ArrowRect(arrow);
        // An arrow looks sunken only while it is pressed and the mouse is still over it.
        const bool down = m_pressed == arrow && m_over;

        QStyleOptionButton opt;
        opt.initFrom(this);
        opt.rect = r;
        opt.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
        opt.state &= ~QStyle::State_HasFocus;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &opt, &p, this);

        // A solid triangle, 7 wide and 4 high, in the middle of its half.
        const QPoint c = r.center() + (down ? QPoint(1, 1) : QPoint(0, 0));
        QPolygon tri;
        if (arrow == Arrow::Up)
            tri << QPoint(c.x() - 3, c.y() + 2) << QPoint(c.x() + 3, c.y() + 2) << QPoint(c.x(), c.y() - 1);
        else
            tri << QPoint(c.x() - 3, c.y() - 1) << QPoint(c.x() + 3, c.y() - 1) << QPoint(c.x(), c.y() + 2);
        const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                           QPalette::ButtonText);
        p.setPen(ink);
        p.setBrush(ink);
        p.drawPolygon(tri);
    }
}

void TSpinButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const Arrow arrow = ArrowAt(event->position().toPoint());
    if (arrow == Arrow::None)
        return;
    QWidget *fc = FocusControl();
    // The focus moves only to a control that can take it and does not have it already.
    if (fc && fc->isEnabled() && fc->isVisible() && fc->focusPolicy() != Qt::NoFocus
        && QApplication::focusWidget() != fc)
        fc->setFocus(Qt::MouseFocusReason);
    m_pressed = arrow;
    m_over = true;
    m_repeat.start(InitRepeatPause);
    update();
}

void TSpinButton::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed == Arrow::None)
        return;
    const bool over = ArrowAt(event->position().toPoint()) == m_pressed;
    if (over != m_over) {
        m_over = over;
        update();
    }
}

void TSpinButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_pressed == Arrow::None)
        return;
    const Arrow arrow = m_pressed;
    // Released before firing, so the handler runs with the button idle; a release away from the
    // pressed arrow cancels the click.
    const bool over = ArrowAt(event->position().toPoint()) == arrow;
    Release();
    if (over)
        Fire(arrow);
}

void TSpinButton::Repeat()
{
    if (m_pressed == Arrow::None)
        return;
    const Arrow arrow = m_pressed;
    if (m_over) {
        // The handler may delete this widget; the guard keeps the members from being touched after
        // that.
        QPointer<TSpinButton> guard(this);
        Fire(arrow);
        if (!guard)
            return;
    }
    // Restarts only if the handler left the same arrow pressed; a modal box it opened deactivates
    // the window, and Release has then cleared m_pressed.
    if (m_pressed == arrow)
        m_repeat.start(RepeatPause);
}

void TSpinButton::Fire(Arrow arrow)
{
    if (arrow == Arrow::Up)
        emit UpClick();
    else if (arrow == Arrow::Down)
        emit DownClick();
}

void TSpinButton::Release()
{
    m_repeat.stop();
    m_pressed = Arrow::None;
    m_over = false;
    update();
}

void TSpinButton::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A disabled button drops its press so no repeat keeps firing.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        Release();
}

bool TSpinButton::event(QEvent *event)
{
    // A box opened by a click takes the mouse away: stop repeating.
    if (event->type() == QEvent::WindowDeactivate)
        Release();
    return QWidget::event(event);
}

void TSpinButton::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    Release();
}
