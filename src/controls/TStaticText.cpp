/*
 * A label whose background and text colours either override its palette or, when invalid, follow
 * the parent's, and which turns mouse input into signals. A left press and release inside it emits
 * Click; a context-menu request pops up the assigned menu or emits ContextPopup. The opening
 * control is recorded on the menu as a named child object, so the record lives as long as the
 * menu.
 */
#include "controls/TStaticText.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

TStaticText::TStaticText(QWidget *parent) : QLabel(parent) {}

void TStaticText::SetColor(const QColor &color)
{
    m_color = color;
    ApplyColors();
}

void TStaticText::SetFontColor(const QColor &color)
{
    m_fontColor = color;
    ApplyColors();
}

void TStaticText::ApplyColors()
{
    // Roles that are not set come from the parent, so an unset colour
    // follows the form's palette.
    QPalette pal;
    // A fresh palette with no resolved roles, so only the roles set below override what the label
    // inherits from its parent.
    pal.setResolveMask(0);
    if (m_color.isValid())
        pal.setColor(QPalette::Window, m_color);
    if (m_fontColor.isValid()) {
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::WindowText, m_fontColor);
    }
    setPalette(pal);
    // The background is filled only when a colour is set; otherwise the parent's background shows
    // through.
    setAutoFillBackground(m_color.isValid());
    update();
}

void TStaticText::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_leftDown = true;
    QLabel::mousePressEvent(event);
}

void TStaticText::mouseReleaseEvent(QMouseEvent *event)
{
    // Decided before the flag is cleared: a click needs a left press on this label and a left
    // release still inside it, so pressing and dragging out cancels it.
    const bool click = event->button() == Qt::LeftButton && m_leftDown
                       && rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        m_leftDown = false;
    QLabel::mouseReleaseEvent(event);
    // Emitted last, after the label has handled the release itself.
    if (click)
        emit Click();
}

void TStaticText::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_popupMenu) {
        SetPopupComponent(m_popupMenu, this);
        m_popupMenu->popup(event->globalPos());
    } else {
        emit ContextPopup(event->globalPos());
    }
    // Accepted in both branches, so the request does not travel on to the parent.
    event->accept();
}

namespace {

// Held by the menu, so the note goes with it.
const QString NoteName = QStringLiteral("PopupComponentNote");

class PopupComponentNote : public QObject {
public:
    explicit PopupComponentNote(QMenu *menu) : QObject(menu) { setObjectName(NoteName); }
    QPointer<QWidget> component;
};

PopupComponentNote *Note(const QMenu *menu)
{
    if (!menu)
        return nullptr;
    // The child with this name is made only by SetPopupComponent below, which is why it is cast to
    // that type.
    return static_cast<PopupComponentNote *>(
        menu->findChild<QObject *>(NoteName, Qt::FindDirectChildrenOnly));
}

} // namespace

QWidget *PopupComponent(const QMenu *menu)
{
    const PopupComponentNote *note = Note(menu);
    // Null when the menu has no note or the noted control has been destroyed, since the QPointer
    // clears itself.
    return note ? note->component.data() : nullptr;
}

void SetPopupComponent(QMenu *menu, QWidget *component)
{
    if (!menu)
        return;
    PopupComponentNote *note = Note(menu);
    // Reused when present, so repeated openings keep a single note per menu.
    if (!note)
        note = new PopupComponentNote(menu);
    note->component = component;
}
