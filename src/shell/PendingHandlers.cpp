// Handlers whose behaviour comes with later work. Each binding already
// exists (see TUFormMainWiring.cpp); moving a body into its room replaces the
// empty one here.
#include "shell/TUFormMain.h"


void TFormMain::DrawVal() {}
// Key comes by reference, so a body here can swallow a key by setting it to an empty QChar, as
// ComboBoxPortKeyPress does with Enter.
void TFormMain::EditKeyPress(QObject *, QChar &) {}
void TFormMain::EditVal1Exit(QObject *) {}
void TFormMain::EditVal2Exit(QObject *) {}
void TFormMain::EditValCurrExit(QObject *) {}
void TFormMain::EditU1Exit(QObject *) {}
void TFormMain::EditU2Exit(QObject *) {}
void TFormMain::EditTokExit(QObject *) {}
void TFormMain::CheckBoxSel1Click(QObject *) {}
void TFormMain::CheckBoxSel2Click(QObject *) {}
void TFormMain::RadioGroupCh12Click(QObject *) {}
void TFormMain::RadioGroupCh34Click(QObject *) {}
void TFormMain::RadioGroupURange12Click(QObject *) {}
void TFormMain::RadioGroupURange34Click(QObject *) {}
void TFormMain::RadioGroupRangeTokClick(QObject *) {}
void TFormMain::CheckBoxExpClick(QObject *) {}
void TFormMain::EditTExit(QObject *) {}
void TFormMain::EditFreqExit(QObject *) {}
void TFormMain::EditAmplExit(QObject *) {}
void TFormMain::EditDblExit(QObject *) {}
void TFormMain::CheckBoxDS1Click(QObject *) {}
void TFormMain::CheckBox2Click(QObject *) {}
void TFormMain::EditEnter(QObject *) {}
void TFormMain::EditExit(QObject *) {}
void TFormMain::SpinButtonUpClick(QObject *) {}
void TFormMain::SpinButtonDownClick(QObject *) {}
void TFormMain::IncSender(long double) {}
void TFormMain::SpinButtonValUpClick(QObject *) {}
void TFormMain::SpinButtonValDownClick(QObject *) {}
// RunExchange reads the current page on every cycle, so switching pages already changes the packet
// sent, with this body empty.
void TFormMain::PageControl1Change(QObject *) {}
void TFormMain::ActionUpExecute(QObject *) {}
void TFormMain::ActionDownExecute(QObject *) {}
void TFormMain::ActionCUpExecute(QObject *) {}
void TFormMain::ActionCDownExecute(QObject *) {}
void TFormMain::ActionSUpExecute(QObject *) {}
void TFormMain::ActionSDownExecute(QObject *) {}
void TFormMain::ActionAUpExecute(QObject *) {}
void TFormMain::ActionADownExecute(QObject *) {}
