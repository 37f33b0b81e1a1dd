#pragma once
// The action list of a window: its actions with caption, shortcut, category
// (the dynamic property "Category"), enabled and checked state.
//
// The shortcuts are the window's keys: while the window is active, an
// enabled action's key runs the action whichever control has the focus, and
// the control does not see the key (an edit does not type the letter of the
// send key); a disabled action lets its key through to the control. A letter
// key counts by its key, not by the letter the keyboard layout makes of it.

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractButton;
class QAction;
class QWidget;

class TActionList : public QObject {
    Q_OBJECT

public:
    explicit TActionList(QWidget *window);
    ~TActionList() override;

    QWidget *Window() const;
    // Takes the action into the list and its key into the window's keys.
    void Add(QAction *action);
    QList<QAction *> Actions() const;
    QList<QAction *> ActionsInCategory(const QString &category) const;

    static QString Category(const QAction *action);
    static void SetCategory(QAction *action, const QString &category);

    // Runs handler each time the action is executed (its key, a linked
    // button, trigger() from code). As with a VCL action, executing does not
    // toggle the checked state: the handler decides it. (Qt's own toggle is
    // undone before the handler runs, so toggled() may fire for it: watch
    // the handler, not toggled().)
    static void OnExecute(QAction *action, std::function<void()> handler);

    // Whether an enabled action of a list of this window has this key.
    static bool IsWindowKey(const QWidget *window, int keyCombination);
    // Whether an enabled action of a list of this window has a plain letter
    // key (such as O).
    static bool HasLetterKey(const QWidget *window);

private:
    QPointer<QWidget> m_window;
    QList<QPointer<QAction>> m_actions;
};

// A push button linked to an action: a press executes the action and the
// button follows the action's enabled state and, when followCaption is set,
// its caption.
void LinkButton(QAbstractButton *button, QAction *action, bool followCaption);
