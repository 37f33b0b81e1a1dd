// The main window's non-visual parts and the binding of every event of its
// layout to its handler. The handlers themselves live in their rooms.

#include "mainform/TUFormMain.h"

#include <QMenu>
#include <QTabBar>
#include <QTimer>

#include "controls/TActionList.h"
#include "controls/TControlEvents.h"
#include "controls/TStaticText.h"
#include "controls/VclLook.h"
#include "base/Seams.h"

namespace {

// A focused control loses the focus while the widgets are torn down, after
// the window has stopped being a TFormMain: no handler may run then.
bool Alive(const QWidget *form)
{
    // inherits() goes through the virtual metaObject(); once ~TFormMain has run and QWidget's
    // destructor deletes the child widgets, the call resolves to QWidget's meta-object, so the
    // check turns false for exactly that phase.
    return form->inherits("TFormMain");
}

} // namespace

// Runs a handler call under the application's error guard, while the window lives.
#define ZLT_HANDLER(...)                                                                           \
    [=, this, self = static_cast<QWidget *>(this)]() {                                           \
        if (Alive(self))                                                                           \
            ZLT_GUARD(__VA_ARGS__);                                                                \
    }

// Creates the action list, the timer and the popup menu with its actions. These exist only from
// here on, and WireEvents connects them, so the constructor must call this before WireEvents.
void TFormMain::CreateNonVisualParts()
{
    vcl::ApplyLook(this);
    vcl::AlignBottom(Panel1);
    // A click on a page's tab takes the focus, so an edit on the page left
    // behind commits before the page changes.
    PageControl1->tabBar()->setFocusPolicy(Qt::StrongFocus);

    // The ten actions are enabled and registered with the list here, while their handlers are
    // bound later through TActionList::OnExecute in WireEvents.
    ActionList1 = new TActionList(this);
    for (QAction *a : {ActionSend, ActionOnOffChange, ActionUp, ActionDown, ActionCUp, ActionCDown,
                       ActionSUp, ActionSDown, ActionAUp, ActionADown}) {
        a->setEnabled(true);
        ActionList1->Add(a);
    }
    // ActionOnOffChange is a toggle that starts off; ButtonOnOffChange is tied to it in
    // WireEvents.
    ActionOnOffChange->setCheckable(true);
    ActionOnOffChange->setChecked(false);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(ContinuousPeriodMs);
    // A precise timer keeps each continuous-exchange period to the millisecond, where a coarse one
    // may drift by up to 5 % of the interval.
    Timer1->setTimerType(Qt::PreciseTimer);
    // Armed anew by each cycle of continuous exchange (ArmNextTick).
    Timer1->setSingleShot(true);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    NGraph = PopupMenu1->addAction(QStringLiteral("График"));
    NGraph->setObjectName(QStringLiteral("NGraph"));
    NGraph->setCheckable(true);   // shows whether the channel is plotted
    NCalibration = PopupMenu1->addAction(QStringLiteral("Калибровка канала…"));
    NCalibration->setObjectName(QStringLiteral("NCalibration"));
    PopupMenu1->addSeparator();
    NSaveRecord = PopupMenu1->addAction(QStringLiteral("Сохранить протокол…"));
    NSaveRecord->setObjectName(QStringLiteral("NSaveRecord"));
    NLoadCodes = PopupMenu1->addAction(QStringLiteral("Загрузить коэффициенты…"));
    NLoadCodes->setObjectName(QStringLiteral("NLoadCodes"));
    NBenchInstruments = PopupMenu1->addAction(QStringLiteral("Приборы стенда…"));
    NBenchInstruments->setObjectName(QStringLiteral("NBenchInstruments"));
    NCalibrateAll = PopupMenu1->addAction(QStringLiteral("Калибровать всё…"));
    NCalibrateAll->setObjectName(QStringLiteral("NCalibrateAll"));
    // The one PopupMenu1 instance is attached to all sixteen indicators. Whatever it shows, such
    // as NGraph's check, is therefore shared by every channel, and PopupMenu1Popup runs on
    // aboutToShow each time the menu opens.
    for (TStaticText *t : {StaticText1, StaticText2, StaticText3, StaticText4, StaticText5,
                           StaticText6, StaticText7, StaticText8, StaticText9, StaticText10,
                           StaticText11, StaticText12, StaticText13, StaticText14, StaticText15,
                           StaticText16})
        t->SetPopupMenu(PopupMenu1);
}

// Most connections go through ZLT_HANDLER, whose lambda takes no arguments. Where the handler
// needs a value from the signal (a typed key, a menu position), the same Alive check and ZLT_GUARD
// are written out by hand.
void TFormMain::WireEvents()
{
    // ---- frame and exchange control ----------------------------------------
    connect(PageControl1, &QTabWidget::currentChanged, this,
            ZLT_HANDLER(PageControl1Change(PageControl1)));
    connect(CheckBoxReceive, &QCheckBox::clicked, this,
            ZLT_HANDLER(CheckBoxReceiveClick(CheckBoxReceive)));
    connect(Button1, &QPushButton::clicked, this, ZLT_HANDLER(Button1Click(Button1)));
    // Linked with true, unlike ButtonSend below, whose false keeps its own caption.
    LinkButton(ButtonOnOffChange, ActionOnOffChange, true);
    LinkButton(ButtonSend, ActionSend, false);   // keeps its own caption
    // The timer runs the same handler as the Send action, with Timer1 rather than ActionSend as
    // the sender. The timer is single-shot, so nothing repeats unless the cycle arms it again.
    connect(Timer1, &QTimer::timeout, this, ZLT_HANDLER(ActionSendExecute(Timer1)));

    // Each action's handler receives the action itself as the sender.
    TActionList::OnExecute(ActionSend, ZLT_HANDLER(ActionSendExecute(ActionSend)));
    TActionList::OnExecute(ActionOnOffChange, ZLT_HANDLER(ActionOnOffChangeExecute(ActionOnOffChange)));
    TActionList::OnExecute(ActionUp, ZLT_HANDLER(ActionUpExecute(ActionUp)));
    TActionList::OnExecute(ActionDown, ZLT_HANDLER(ActionDownExecute(ActionDown)));
    TActionList::OnExecute(ActionCUp, ZLT_HANDLER(ActionCUpExecute(ActionCUp)));
    TActionList::OnExecute(ActionCDown, ZLT_HANDLER(ActionCDownExecute(ActionCDown)));
    TActionList::OnExecute(ActionSUp, ZLT_HANDLER(ActionSUpExecute(ActionSUp)));
    TActionList::OnExecute(ActionSDown, ZLT_HANDLER(ActionSDownExecute(ActionSDown)));
    TActionList::OnExecute(ActionAUp, ZLT_HANDLER(ActionAUpExecute(ActionAUp)));
    TActionList::OnExecute(ActionADown, ZLT_HANDLER(ActionADownExecute(ActionADown)));

    // A port picked from the list and a port typed in and then left both reach ComboBoxPortChange.
    // Picking from the list and then moving the focus away may therefore run it twice.
    connect(ComboBoxPort, &QComboBox::activated, this,
            ZLT_HANDLER(ComboBoxPortChange(ComboBoxPort)));
    TFocusEvents::OnExit(ComboBoxPort, ZLT_HANDLER(ComboBoxPortChange(ComboBoxPort)));
    // Key is passed by reference, so ComboBoxPortKeyPress can change the typed character before
    // the field takes it.
    OnKeyPress(ComboBoxPort, [this, self = static_cast<QWidget *>(this)](QChar &Key) {
        if (Alive(self))
            ZLT_GUARD(ComboBoxPortKeyPress(ComboBoxPort, Key));
    });

    // ---- edits ------------------------------------------------------------
    // Enter commits in every edit of the window.
    for (QLineEdit *e : {EditU1, EditM01, EditVal1, EditK1, EditU2, EditM02, EditVal2, EditK2,
                         EditTok, EditCurrM0, EditValCurr, EditCurrK, EditT, EditFreq, EditAmpl,
                         EditDbl}) {
        // Each lambda captures its own edit, so EditKeyPress receives the edit the key came from
        // as its sender and can commit that edit through RunExitHandler.
        OnKeyPress(e, [this, self = static_cast<QWidget *>(this), e](QChar &Key) {
            if (Alive(self))
                ZLT_GUARD(EditKeyPress(e, Key));
        });
    }
    // The six calibration code edits are not bound here; their exit goes to the shared EditExit
    // below.
    TFocusEvents::OnExit(EditU1, ZLT_HANDLER(EditU1Exit(EditU1)));
    TFocusEvents::OnExit(EditU2, ZLT_HANDLER(EditU2Exit(EditU2)));
    TFocusEvents::OnExit(EditVal1, ZLT_HANDLER(EditVal1Exit(EditVal1)));
    TFocusEvents::OnExit(EditVal2, ZLT_HANDLER(EditVal2Exit(EditVal2)));
    TFocusEvents::OnExit(EditTok, ZLT_HANDLER(EditTokExit(EditTok)));
    TFocusEvents::OnExit(EditValCurr, ZLT_HANDLER(EditValCurrExit(EditValCurr)));
    TFocusEvents::OnExit(EditT, ZLT_HANDLER(EditTExit(EditT)));
    TFocusEvents::OnExit(EditFreq, ZLT_HANDLER(EditFreqExit(EditFreq)));
    TFocusEvents::OnExit(EditAmpl, ZLT_HANDLER(EditAmplExit(EditAmpl)));
    TFocusEvents::OnExit(EditDbl, ZLT_HANDLER(EditDblExit(EditDbl)));
    // The generators' calibration code fields.
    for (QLineEdit *e : {EditM01, EditK1, EditM02, EditK2, EditCurrM0, EditCurrK}) {
        // OnEnter must stay bound together with OnExit. EditExit puts back TmpS, the text
        // EditEnter saved on entry, whenever the new text is not a code. TmpS is one field shared
        // by all six edits, so without the entry hook a bad code would restore another edit's
        // text.
        TFocusEvents::OnEnter(e, ZLT_HANDLER(EditEnter(e)));
        TFocusEvents::OnExit(e, ZLT_HANDLER(EditExit(e)));
    }

    // ---- spin buttons -----------------------------------------------------
    const struct {
        TSpinButton *button;
        QLineEdit *edit;
    } valueSpins[] = {{SpinButtonU1, EditVal1}, {SpinButtonU2, EditVal2}, {SpinButton7, EditValCurr},
                      {SpinButton8, EditT},     {SpinButton9, EditFreq},  {SpinButton10, EditAmpl},
                      {SpinButton11, EditDbl}},
      codeSpins[] = {{SpinButton1, EditM01}, {SpinButton2, EditK1},     {SpinButton3, EditM02},
                     {SpinButton4, EditK2},  {SpinButton6, EditCurrM0}, {SpinButton5, EditCurrK}};
    // SetFocusControl pairs each button with its edit. The handlers find the edit again through
    // FocusControl, as StepCode does for the code spins, and not through the button's name.
    for (const auto &s : valueSpins) {
        TSpinButton *b = s.button;
        b->SetFocusControl(s.edit);
        // The macro's [=] copies b, so each lambda keeps its own button after the loop has moved
        // on.
        connect(b, &TSpinButton::UpClick, this, ZLT_HANDLER(SpinButtonValUpClick(b)));
        connect(b, &TSpinButton::DownClick, this, ZLT_HANDLER(SpinButtonValDownClick(b)));
    }
    // SpinButton6 belongs to EditCurrM0 and SpinButton5 to EditCurrK, which is not their numeric
    // order. Each click steps the hex code by one and commits it through EditExit.
    for (const auto &s : codeSpins) {
        TSpinButton *b = s.button;
        b->SetFocusControl(s.edit);
        connect(b, &TSpinButton::UpClick, this, ZLT_HANDLER(SpinButtonUpClick(b)));
        connect(b, &TSpinButton::DownClick, this, ZLT_HANDLER(SpinButtonDownClick(b)));
    }

    // ---- check boxes (clicked: the operator's toggles only) ----------------
    connect(CheckBoxSel1, &QCheckBox::clicked, this, ZLT_HANDLER(CheckBoxSel1Click(CheckBoxSel1)));
    connect(CheckBoxSel2, &QCheckBox::clicked, this, ZLT_HANDLER(CheckBoxSel2Click(CheckBoxSel2)));
    connect(CheckBoxExp, &QCheckBox::clicked, this, ZLT_HANDLER(CheckBoxExpClick(CheckBoxExp)));
    connect(CheckBox2, &QCheckBox::clicked, this, ZLT_HANDLER(CheckBox2Click(CheckBox2)));
    // All sixteen relay boxes share CheckBoxDS1Click with the box as the sender; the handler takes
    // the relay number from the box's Tag plus one.
    for (QCheckBox *c : {CheckBoxDS1, CheckBoxDS2, CheckBoxDS3, CheckBoxDS4, CheckBoxDS5,
                         CheckBoxDS6, CheckBoxDS7, CheckBoxDS8, CheckBoxDS9, CheckBoxDS10,
                         CheckBoxDS11, CheckBoxDS12, CheckBoxDS13, CheckBoxDS14, CheckBoxDS15,
                         CheckBoxDS16})
        connect(c, &QCheckBox::clicked, this, ZLT_HANDLER(CheckBoxDS1Click(c)));

    // ---- radio groups ------------------------------------------------------
    connect(RadioGroupCh12, &TRadioGroup::Click, this,
            ZLT_HANDLER(RadioGroupCh12Click(RadioGroupCh12)));
    connect(RadioGroupCh34, &TRadioGroup::Click, this,
            ZLT_HANDLER(RadioGroupCh34Click(RadioGroupCh34)));
    // The two range groups of pair 1/2 share one handler, with the clicked group as the sender;
    // the pair 3/4 groups below do the same.
    for (TRadioGroup *g : {RadioGroupURange1, RadioGroupURange2})
        connect(g, &TRadioGroup::Click, this, ZLT_HANDLER(RadioGroupURange12Click(g)));
    for (TRadioGroup *g : {RadioGroupURange3, RadioGroupURange4})
        connect(g, &TRadioGroup::Click, this, ZLT_HANDLER(RadioGroupURange34Click(g)));
    // The handler only redraws the values.
    connect(RadioGroupRangeTok, &TRadioGroup::Click, this,
            ZLT_HANDLER(RadioGroupRangeTokClick(RadioGroupRangeTok)));
    connect(RadioGroupChannel11, &TRadioGroup::Click, this,
            ZLT_HANDLER(RadioGroupChannel11Click(RadioGroupChannel11)));
    connect(RadioGroupChannel12, &TRadioGroup::Click, this,
            ZLT_HANDLER(RadioGroupChannel12Click(RadioGroupChannel12)));
    connect(RadioGroupChannel15, &TRadioGroup::Click, this,
            ZLT_HANDLER(RadioGroupChannel15Click(RadioGroupChannel15)));
    connect(RadioGroupChannel16, &TRadioGroup::Click, this,
            ZLT_HANDLER(RadioGroupChannel16Click(RadioGroupChannel16)));

    // ---- indicators and their menu -----------------------------------------
    for (TStaticText *t : {StaticText1, StaticText2, StaticText3, StaticText4, StaticText5,
                           StaticText6, StaticText7, StaticText8, StaticText9, StaticText10,
                           StaticText11, StaticText12, StaticText13, StaticText14, StaticText15,
                           StaticText16})
        connect(t, &TStaticText::Click, this, ZLT_HANDLER(IndClick(t)));
    // aboutToShow fires before the menu appears, so PopupMenu1Popup can set the items' state for
    // the moment it opens.
    connect(PopupMenu1, &QMenu::aboutToShow, this, ZLT_HANDLER(PopupMenu1Popup(PopupMenu1)));
    connect(NGraph, &QAction::triggered, this, ZLT_HANDLER(NGraphClick(NGraph)));

    // ---- calibration assistant ---------------------------------------------
    connect(NCalibration, &QAction::triggered, this, ZLT_HANDLER(NCalibrationClick(NCalibration)));
    connect(NSaveRecord, &QAction::triggered, this, ZLT_HANDLER(NSaveRecordClick(NSaveRecord)));
    connect(NLoadCodes, &QAction::triggered, this, ZLT_HANDLER(NLoadCodesClick(NLoadCodes)));
    connect(NBenchInstruments, &QAction::triggered, this, ZLT_HANDLER(NBenchInstrumentsClick(NBenchInstruments)));
    connect(NCalibrateAll, &QAction::triggered, this, ZLT_HANDLER(NCalibrateAllClick(NCalibrateAll)));
    for (QLineEdit *e : {EditVal1, EditU1, EditVal2, EditU2, EditValCurr, EditTok}) {
        // Without CustomContextMenu, customContextMenuRequested is never emitted and the edit
        // shows its standard menu instead.
        e->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(e, &QWidget::customContextMenuRequested, this,
                [this, self = static_cast<QWidget *>(this), e](const QPoint &pos) {
                    if (Alive(self))
                        ZLT_GUARD(EditGeneratorPopup(e, pos));
                });
    }
}
