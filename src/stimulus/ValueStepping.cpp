// Value stepping on the generator pages: the eight arrow keys of the window
// and the spin buttons beside the value edits change the focused value edit
// and commit it at once.

#include <QAction>
#include <QLineEdit>

#include "controls/TActionList.h"
#include "controls/TSpinButton.h"
#include "controls/Tag.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"
#include "stimulus/PulseLimits.h"
#include "stimulus/EditCommit.h"

namespace {

// The mark of the seven edits that stepping may change.
constexpr int ValueEditTag = 777;

const QString KeyboardCategory = QStringLiteral("Keyboard");

} // namespace

void TFormMain::IncSender(long double Value)
{
    auto *edit = qobject_cast<QLineEdit *>(focusWidget());
    if (!edit || Tag(edit) != ValueEditTag)
        return;
    const std::optional<long double> number = ParseEntry(edit->text());
    if (!number)
        throw EZltError(InvalidFloatText(edit->text()));
    // The pulse fields carry whole microseconds and tenths of a millivolt:
    // a finer step would be rounded away and the key would do nothing.
    if (edit == EditDbl)
        Value = StepAtLeast(Value, PairTimeResolution);
    else if (edit == EditAmpl)
        Value = StepAtLeast(Value, AmplitudeResolution);
    // The sum itself, in 15 significant digits: 0.1 + 0.01 shows 0.11.
    ShowEditText(edit, FormatGeneral15(*number + Value, LocaleDecimalSeparator()));
    RunExitHandler(*this, edit);
}

void TFormMain::SpinButtonValUpClick(QObject *Sender)
{
    auto *spin = qobject_cast<TSpinButton *>(Sender);
    if (!spin || !spin->FocusControl())
        return;
    // Another value edit that had the focus commits as it loses it.
    spin->FocusControl()->setFocus(Qt::OtherFocusReason);
    IncSender(0.1L);
}

void TFormMain::SpinButtonValDownClick(QObject *Sender)
{
    auto *spin = qobject_cast<TSpinButton *>(Sender);
    if (!spin || !spin->FocusControl())
        return;
    spin->FocusControl()->setFocus(Qt::OtherFocusReason);
    IncSender(-0.1L);
}

void TFormMain::PageControl1Change(QObject *)
{
    // The arrows step values on the generator pages only; elsewhere they
    // reach the focused control as ordinary keys.
    QWidget *const page = PageControl1->currentWidget();
    const bool generator = page == TabSheetU || page == TabSheetTok || page == TabSheetFreq;
    for (QAction *a : ActionList1->ActionsInCategory(KeyboardCategory))
        a->setEnabled(generator);
}

void TFormMain::ActionUpExecute(QObject *) { IncSender(0.01L); }
void TFormMain::ActionDownExecute(QObject *) { IncSender(-0.01L); }
void TFormMain::ActionCUpExecute(QObject *) { IncSender(0.1L); }
void TFormMain::ActionCDownExecute(QObject *) { IncSender(-0.1L); }
void TFormMain::ActionSUpExecute(QObject *) { IncSender(0.001L); }
void TFormMain::ActionSDownExecute(QObject *) { IncSender(-0.001L); }
void TFormMain::ActionAUpExecute(QObject *) { IncSender(1.0L); }
void TFormMain::ActionADownExecute(QObject *) { IncSender(-1.0L); }
