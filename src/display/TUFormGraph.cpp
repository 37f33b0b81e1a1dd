#include "display/TUFormGraph.h"

TFormGraph::TFormGraph(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FormGraph"));
    setWindowTitle(QStringLiteral("Графики"));
}
