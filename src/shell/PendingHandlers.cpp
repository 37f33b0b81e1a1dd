// Handlers whose behaviour comes with later work. Each binding already
// exists (see TUFormMainWiring.cpp); moving a body into its room replaces the
// empty one here.
#include "shell/TUFormMain.h"



void TFormMain::RadioGroupChannel11Click(QObject *) {}
void TFormMain::RadioGroupChannel12Click(QObject *) {}
void TFormMain::RadioGroupChannel15Click(QObject *) {}
void TFormMain::RadioGroupChannel16Click(QObject *) {}
void TFormMain::PopupMenu1Popup(QObject *) {}
void TFormMain::NGraphClick(QObject *) {}
void TFormMain::FeedGraph(const TRcvPak *) {}
