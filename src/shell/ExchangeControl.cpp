// The bottom panel: continuous exchange on and off, the counters and their
// reset, the reception switch with its height animation, and the port choice.

#include <QAction>
#include <QCoreApplication>
#include <QTimer>

#include "display/TUFormGraph.h"
#include "link/SerialPort.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

namespace {
constexpr int AnimationStep = 50;   // pixels per step of the reception switch
constexpr int ReopenPauseMs = 1000;  // between quiet tries of a lost port
}

void TFormMain::ActionOnOffChangeExecute(QObject *)
{
    const bool on = !ActionOnOffChange->isChecked();
    ActionOnOffChange->setChecked(on);
    if (on) {
        ActionOnOffChange->setText(QStringLiteral("Выключить непрерывный обмен"));
        BegT = GraphClockSeconds();   // the graph's time starts again from 0
        SetTimeOutCount(0);
        LabelTimeOutCount->setText(QString::number(TimeOutCount()));
        PackCount = 0;
        LabelPackCount->setText(QString::number(PackCount));
    } else {
        ActionOnOffChange->setText(QStringLiteral("Включить непрерывный обмен"));
    }
    if (on)
        Timer1->start(ContinuousPeriodMs);
    else
        Timer1->stop();
    // Only the button: the key O keeps working while the timer runs.
    ButtonSend->setEnabled(!on);
}

void TFormMain::Button1Click(QObject *)
{
    SetTimeOutCount(0);
    LabelTimeOutCount->setText(QString::number(TimeOutCount()));
    PackCount = 0;
    LabelPackCount->setText(QString::number(PackCount));
    StaticTextPrichina->setText(QString());
}

void TFormMain::CheckBoxReceiveClick(QObject *)
{
    CheckBoxReceive->setEnabled(false);
    const int h = height();
    const int steps = Diff / AnimationStep;
    const int sign = CheckBoxReceive->isChecked() ? 1 : -1;
    for (int i = 0; i < steps; ++i) {
        setFixedHeight(height() + sign * AnimationStep);
        // Let the window repaint and the exchange timer tick between steps.
        QCoreApplication::processEvents();
    }
    setFixedHeight(h + sign * Diff);
    CheckBoxReceive->setEnabled(true);
    CheckBoxReceive->setFocus();
}

void TFormMain::ReopenLostPort()
{
    const QString name = LostPortName();
    if (CommInit || name.isEmpty())
        return;
    // An adapter plugged in again, a device switched on again: exchanges
    // resume by themselves. No box: until it opens, each cycle's own fault
    // says the device does not answer.
    // At most once a second: the second counts from the end of the last
    // try, so a slow open (a device that takes its time to answer the
    // settings) does not shorten the pause before the next one.
    if (m_reopenClock.isValid() && m_reopenClock.elapsed() < ReopenPauseMs)
        return;
    ::StartSystem(name);
    m_reopenClock.start();
}

void TFormMain::ComboBoxPortChange(QObject *)
{
    StopSystem();
    if (!StartSystem())
        seams::showInformation(QStringLiteral("Ошибка инициализации"));
}

void TFormMain::ComboBoxPortKeyPress(QObject *Sender, QChar &Key)
{
    if (Key == QChar(13)) {
        Key = QChar();
        ComboBoxPortChange(Sender);
    }
}
