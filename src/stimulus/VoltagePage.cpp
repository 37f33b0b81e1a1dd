// Page "БФН": the two voltage pairs, each switched on with "канал выбран",
// with its channel and range choices.

#include "controls/TRadioGroup.h"
#include "controls/TSpinButton.h"
#include "mainform/TUFormMain.h"

void TFormMain::CheckBoxSel1Click(QObject *)
{
    // Only the pair's controls follow the box; values and codes stay, and
    // the box's own state goes into the packet.
    const bool on = CheckBoxSel1->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{EditU1, EditVal1, SpinButtonU1, RadioGroupCh12,
                                                       RadioGroupURange1, RadioGroupURange2})
        w->setEnabled(on);
}

void TFormMain::CheckBoxSel2Click(QObject *)
{
    const bool on = CheckBoxSel2->isChecked();
    for (QWidget *w : std::initializer_list<QWidget *>{EditU2, EditVal2, SpinButtonU2, RadioGroupCh34,
                                                       RadioGroupURange3, RadioGroupURange4})
        w->setEnabled(on);
}

// A channel or range choice recomputes the codes from the stored values at
// once; the value edits keep their text.
void TFormMain::RadioGroupCh12Click(QObject *) { DrawVal(); }
void TFormMain::RadioGroupCh34Click(QObject *) { DrawVal(); }
void TFormMain::RadioGroupURange12Click(QObject *) { DrawVal(); }
void TFormMain::RadioGroupURange34Click(QObject *) { DrawVal(); }
