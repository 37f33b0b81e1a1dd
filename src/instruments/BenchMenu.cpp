// "Приборы стенда…" in the indicators' pop-up menu: the one window of the
// bench's instruments, filled from the settings each time it opens anew.

#include "instruments/TFormBenchInstruments.h"
#include "mainform/TUFormMain.h"

void TFormMain::NBenchInstrumentsClick(QObject *)
{
    auto *window = findChild<TFormBenchInstruments *>(QString(), Qt::FindDirectChildrenOnly);
    if (!window)
        window = new TFormBenchInstruments(this);
    // What was changed and not saved is not kept over a close.
    if (!window->isVisible())
        window->ShowSetup(instruments::loadBenchSetup());
    window->show();
    window->raise();
    window->activateWindow();
}
