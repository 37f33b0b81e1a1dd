// The channel calibration windows seen from the main window: opening one
// from its indicator, and refreshing every open one with each reply.

#include "controls/Tag.h"
#include "display/FormTmpInd.h"
#include "mainform/TUFormMain.h"

namespace {

// The open window of a channel, if any, in the order the main window owns
// them. A window that was closed is only waiting to be deleted.
TFormTmpIndic *findIndicWindow(const QObject *owner, int channel)
{
    for (QObject *child : owner->children()) {
        auto *window = qobject_cast<TFormTmpIndic *>(child);
        if (window && window->isVisible() && window->IndicIndex() == channel)
            return window;
    }
    return nullptr;
}

} // namespace

void TFormMain::IndClick(QObject *Sender)
{
    auto *indicator = qobject_cast<QWidget *>(Sender);
    if (!indicator)
        return;
    const int channel = Tag(indicator);
    if (channel < 1 || channel > 16)
        return;

    TFormTmpIndic *window = findIndicWindow(this, channel);
    if (!window) {
        window = new TFormTmpIndic(this);
        // Just right of the indicator, about level with it: frame sizes are
        // the outer size less the client size.
        const QRect frame = frameGeometry();
        const QPoint inGroup = indicator->mapTo(GroupBox3, QPoint(0, 0));
        const int left = inGroup.x() + indicator->width() + frame.x() + GroupBox3->x()
            + (frame.width() - width());
        const int top = inGroup.y() + frame.y() + GroupBox3->y() + (frame.height() - height());
        window->move(left, top);
        window->SetIndicIndex(channel);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void TFormMain::RefreshIndicWindows(const TRcvPak &Reply)
{
    for (QObject *child : children()) {
        auto *window = qobject_cast<TFormTmpIndic *>(child);
        if (window && window->IndicIndex() >= 1 && window->IndicIndex() <= 16)
            window->ShowRawCode(Reply.Data[window->IndicIndex()]);
    }
    // By index: a listener may add another while it is called, and one
    // whose owner has gone is dropped.
    for (std::size_t i = 0; i < m_replyListeners.size(); ++i) {
        if (m_replyListeners[i].owner)
            m_replyListeners[i].call(Reply);
    }
    std::erase_if(m_replyListeners, [](const ReplyListener &l) { return !l.owner; });
}

void TFormMain::AddReplyListener(QObject *Owner, std::function<void(const TRcvPak &)> Listener)
{
    m_replyListeners.push_back({Owner, std::move(Listener)});
}
