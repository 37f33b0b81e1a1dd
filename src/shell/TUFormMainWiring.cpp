#include "shell/TUFormMain.h"

#include <QTimer>

void TFormMain::CreateNonVisualParts()
{
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(30);
    Timer1->setTimerType(Qt::PreciseTimer);
}

void TFormMain::WireEvents()
{
}
