#include "controls/TControlEvents.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWidget>

namespace {

// Opening a combo box's list first takes the focus away for the pop-up and
// then gives it to the list inside the pop-up (an "other" reason): neither is
// a move to another control of the window.
bool FocusStaysInWindow(const QWidget *control)
{
    if (QApplication::activePopupWidget())
        return false;
    const QWidget *next = QApplication::focusWidget();
    return !next || next->window() == control->window();
}

class FocusFilter : public QObject {
public:
    FocusFilter(QWidget *control, QEvent::Type type, std::function<void()> handler)
        : QObject(control), m_type(type), m_handler(std::move(handler))
    {
        control->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent() || (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut))
            return false;
        const bool move = TFocusEvents::IsControlMove(static_cast<QFocusEvent *>(event)->reason());
        if (event->type() == QEvent::FocusOut) {
            const bool exit = move && FocusStaysInWindow(static_cast<QWidget *>(watched));
            // The focus went with the window or to a pop-up: getting it back
            // is no entry.
            m_away = !exit;
            if (m_type == QEvent::FocusOut && exit)
                m_handler();
            return false;
        }
        // The first focus of a window that is shown comes with its
        // activation: an entry from nowhere.
        const bool enter = move || !m_away;
        m_away = false;
        if (m_type == QEvent::FocusIn && enter)
            m_handler();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_handler;
    bool m_away = false;
};

class KeyPressFilter : public QObject {
public:
    KeyPressFilter(QWidget *control, std::function<void(QChar &)> handler)
        : QObject(control), m_handler(std::move(handler))
    {
        control->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_delivering || watched != parent() || event->type() != QEvent::KeyPress)
            return false;
        auto *ke = static_cast<QKeyEvent *>(event);
        QChar key;
        switch (ke->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            key = QChar(13);
            break;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return false;   // moves the focus, types nothing
        default:
            if (ke->text().isEmpty())
                return false;
            key = ke->text().at(0);
            break;
        }
        const QChar typed = key;
        m_handler(key);
        if (key.isNull())
            return true;
        if (key == typed)
            return false;
        // The handler put another character in place of the typed one.
        QKeyEvent replaced(QEvent::KeyPress, Qt::Key_unknown, ke->modifiers(), QString(key),
                           ke->isAutoRepeat());
        m_delivering = true;
        QApplication::sendEvent(watched, &replaced);
        m_delivering = false;
        return true;
    }

private:
    std::function<void(QChar &)> m_handler;
    bool m_delivering = false;
};

} // namespace

bool TFocusEvents::IsControlMove(Qt::FocusReason reason)
{
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

void TFocusEvents::OnEnter(QWidget *control, std::function<void()> handler)
{
    new FocusFilter(control, QEvent::FocusIn, std::move(handler));
}

void TFocusEvents::OnExit(QWidget *control, std::function<void()> handler)
{
    new FocusFilter(control, QEvent::FocusOut, std::move(handler));
}

void OnKeyPress(QWidget *control, std::function<void(QChar &Key)> handler)
{
    new KeyPressFilter(control, std::move(handler));
}
