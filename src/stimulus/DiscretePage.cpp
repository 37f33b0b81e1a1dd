// Page "БДС": the relay captions and the lock of the input configuration.

#include <QRadioButton>

#include "controls/Tag.h"
#include "mainform/TUFormMain.h"

void TFormMain::CheckBoxDS1Click(QObject *Sender)
{
    auto *box = qobject_cast<QCheckBox *>(Sender);
    if (!box)
        return;
    const int relay = Tag(box) + 1;
    box->setText(box->isChecked() ? QStringLiteral("Реле %1 (Вкл)").arg(relay)
                                  : QStringLiteral("Реле %1 (Откл)").arg(relay));
}

void TFormMain::CheckBox2Click(QObject *)
{
    // A lock against accidental change only: the configuration is sent
    // with every packet of the page either way. Only the input-kind buttons
    // are locked; the labels beside them, and the packet and reply bytes
    // shown in the same panel, keep their colour.
    const bool on = CheckBox2->isChecked();
    for (QRadioButton *b : Panel10->findChildren<QRadioButton *>())
        b->setEnabled(on);
}
