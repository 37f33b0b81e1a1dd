#include "controls/TActionList.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QSignalBlocker>
#include <QWidget>
#include <memory>

namespace {

QList<TActionList *> &Lists()
{
    static QList<TActionList *> lists;
    return lists;
}

// Qt lets a focused edit claim a shortcut's key (ShortcutOverride) before
// the window's shortcuts see it, and a window's own filter never gets that
// event. An application filter does: for a key of one of the window's
// enabled actions it refuses the claim, so the action fires and the
// control is left without the key.
class WindowKeyFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType())
            return false;
        auto *ke = static_cast<QKeyEvent *>(event);
        const QWidget *window = static_cast<QWidget *>(watched)->window();
        const int combination = (ke->modifiers() & ~Qt::KeypadModifier).toInt() | ke->key();
        if (!TActionList::IsWindowKey(window, combination) && !IsLetterOfOtherLayout(window, ke))
            return false;
        ke->ignore();
        return true;
    }

private:
    // A letter key typed in a non-Latin layout (the O key types "щ" in the
    // Russian one) is still the window's letter key, as it is by its key
    // code on Windows. Qt's shortcut matching knows the key's Latin letter
    // where the platform tells it; refusing the claim lets it decide, and
    // when no action takes the key the control gets it as usual.
    static bool IsLetterOfOtherLayout(const QWidget *window, const QKeyEvent *ke)
    {
        const QString text = ke->text();
        if (text.size() != 1 || !text.at(0).isLetter() || text.at(0).unicode() < 0x80)
            return false;
        if ((ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0)
            return false;
        return TActionList::HasLetterKey(window);
    }
};

void InstallWindowKeyFilter()
{
    static QPointer<WindowKeyFilter> filter;
    if (!filter && qApp) {
        filter = new WindowKeyFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

} // namespace

TActionList::TActionList(QWidget *window) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("ActionList1"));
    Lists().append(this);
    InstallWindowKeyFilter();
}

TActionList::~TActionList()
{
    Lists().removeAll(this);
}

QWidget *TActionList::Window() const
{
    return m_window;
}

void TActionList::Add(QAction *action)
{
    if (!action || m_actions.contains(action))
        return;
    m_actions.append(action);
    action->setShortcutContext(Qt::WindowShortcut);
    if (m_window && !m_window->actions().contains(action))
        m_window->addAction(action);
}

QList<QAction *> TActionList::Actions() const
{
    QList<QAction *> r;
    for (const auto &a : m_actions)
        if (a)
            r.append(a);
    return r;
}

QList<QAction *> TActionList::ActionsInCategory(const QString &category) const
{
    QList<QAction *> r;
    for (QAction *a : Actions())
        if (Category(a) == category)
            r.append(a);
    return r;
}

QString TActionList::Category(const QAction *action)
{
    return action ? action->property("Category").toString() : QString();
}

void TActionList::SetCategory(QAction *action, const QString &category)
{
    if (action)
        action->setProperty("Category", category);
}

void TActionList::OnExecute(QAction *action, std::function<void()> handler)
{
    QObject::connect(action, &QAction::triggered, action,
                     [action, handler = std::move(handler)](bool checked) {
                         if (action->isCheckable()) {
                             // Undo Qt's own toggle; the handler sets the state.
                             const QSignalBlocker block(action);
                             action->setChecked(!checked);
                         }
                         handler();
                     });
}

bool TActionList::IsWindowKey(const QWidget *window, int keyCombination)
{
    if (!window)
        return false;
    const QKeySequence pressed(keyCombination);
    for (const TActionList *list : std::as_const(Lists())) {
        if (list->Window() != window)
            continue;
        for (QAction *a : list->Actions())
            if (a->isEnabled() && a->shortcuts().contains(pressed))
                return true;
    }
    return false;
}

bool TActionList::HasLetterKey(const QWidget *window)
{
    for (const TActionList *list : std::as_const(Lists())) {
        if (list->Window() != window)
            continue;
        for (QAction *a : list->Actions()) {
            if (!a->isEnabled())
                continue;
            for (const QKeySequence &k : a->shortcuts())
                if (k.count() == 1 && k[0].keyboardModifiers() == Qt::NoModifier
                    && k[0].key() >= Qt::Key_A && k[0].key() <= Qt::Key_Z)
                    return true;
        }
    }
    return false;
}

void LinkButton(QAbstractButton *button, QAction *action, bool followCaption)
{
    if (followCaption)
        button->setText(action->text());
    button->setEnabled(action->isEnabled());
    QObject::connect(button, &QAbstractButton::clicked, action, [action] { action->trigger(); });
    // Follow only real changes of the linked properties: the button's own
    // state may be set apart from the action's (a send button disabled while
    // its action stays enabled).
    struct Seen {
        QString text;
        bool enabled;
    };
    auto seen = std::make_shared<Seen>(Seen{action->text(), action->isEnabled()});
    QObject::connect(action, &QAction::changed, button, [button, action, followCaption, seen] {
        if (followCaption && action->text() != seen->text)
            button->setText(action->text());
        if (action->isEnabled() != seen->enabled)
            button->setEnabled(action->isEnabled());
        seen->text = action->text();
        seen->enabled = action->isEnabled();
    });
}
