// The calibration assistant's entries on the main window: "Калибровка
// канала…", "Сохранить протокол…" and "Загрузить коэффициенты…" in the
// indicators' pop-up menu, "Калибровка генератора…" in the context menu of
// the generators' value and code edits, and "Калибровать всё…".

#include <QLineEdit>
#include <QMenu>

#include "adjustment/AssistantRecord.h"
#include "procedure/TFormCalibrateAll.h"
#include "calibration/TFormChannelCal.h"
#include "calibration/TFormGeneratorCal.h"
#include "controls/TStaticText.h"
#include "controls/Tag.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

namespace {

// Only the owner's direct children are searched, and the first visible window of type Window that
// satisfies matches is returned.
template <class Window, class Pred>
Window *OpenWindow(const QObject *owner, Pred matches)
{
    for (QObject *child : owner->children()) {
        auto *window = qobject_cast<Window *>(child);
        // A closed window is only waiting to be deleted.
        if (window && window->isVisible() && matches(window))
            return window;
    }
    return nullptr;
}

void Present(QWidget *window)
{
    // Raising and activating bring an already open window to the front as well as a new one.
    window->show();
    window->raise();
    window->activateWindow();
}

std::optional<calib::Target> OutputOfEdit(const TFormMain &f, const QObject *edit)
{
    // A generator's value edit and its code edit map to the same output; any other sender gives
    // nullopt.
    if (edit == f.EditVal1 || edit == f.EditU1)
        return calib::Target::Pair12;
    if (edit == f.EditVal2 || edit == f.EditU2)
        return calib::Target::Pair34;
    if (edit == f.EditValCurr || edit == f.EditTok)
        return calib::Target::Current;
    return std::nullopt;
}

} // namespace

void TFormMain::NCalibrationClick(QObject *)
{
    QWidget *indicator = PopupComponent(PopupMenu1);
    const int channel = indicator ? Tag(indicator) : 0;
    // Without an indicator the channel is 0, which fails the range check just like a Tag outside
    // 1..16.
    if (channel < 1 || channel > 16)
        return;
    // An open window for the same channel is reused; otherwise a new one is created as a child of
    // the main form.
    auto *window = OpenWindow<TFormChannelCal>(this, [channel](TFormChannelCal *w) { return w->Channel() == channel; });
    if (!window)
        window = new TFormChannelCal(this, channel);
    Present(window);
}

void TFormMain::NSaveRecordClick(QObject *)
{
    calib::SaveRecord(*this);
}

void TFormMain::NLoadCodesClick(QObject *)
{
    calib::LoadCodes(*this);
}

void TFormMain::NCalibrateAllClick(QObject *)
{
    // Any direct child of this type is reused, visible or not, so there is at most one such
    // window.
    auto *window = findChild<TFormCalibrateAll *>(QString(), Qt::FindDirectChildrenOnly);
    if (!window)
        window = new TFormCalibrateAll(this);
    Present(window);
}

void TFormMain::EditGeneratorPopup(QObject *Sender, const QPoint &Pos)
{
    auto *edit = qobject_cast<QLineEdit *>(Sender);
    if (!edit || !OutputOfEdit(*this, edit))
        return;
    // The edit's usual menu, and the assistant under it.
    QMenu *menu = edit->createStandardContextMenu();
    // popup returns at once, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    QAction *item = menu->addAction(QStringLiteral("Калибровка генератора…"));
    item->setObjectName(QStringLiteral("NGeneratorCalibration"));
    // The edit is captured so that the handler knows which generator was chosen.
    connect(item, &QAction::triggered, this, [this, edit] { ZLT_GUARD(NGeneratorCalibrationClick(edit)); });
    menu->popup(edit->mapToGlobal(Pos));
}

void TFormMain::NGeneratorCalibrationClick(QObject *Sender)
{
    const std::optional<calib::Target> output = OutputOfEdit(*this, Sender);
    if (!output)
        return;
    // As with channels, an open window for the same output is reused.
    auto *window = OpenWindow<TFormGeneratorCal>(this, [&](TFormGeneratorCal *w) { return w->Output() == *output; });
    if (!window)
        window = new TFormGeneratorCal(this, *output);
    Present(window);
}
