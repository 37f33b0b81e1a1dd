#pragma once
// The port field of page "Настройка": a 77-pixel editable combo box, while
// the names it holds are often longer (Linux device paths). Its drop-down
// list grows to its longest entry and its tooltip shows the whole name; the
// field itself keeps its size.

class QComboBox;
class QString;

namespace portfield {

// From now on the drop-down list is as wide as its longest entry and the
// field's tooltip is its whole text.
void FitToNames(QComboBox *box);

// Adds name at the end of the list unless an entry already stands for the
// same device ("COM1" and "/dev/ttyS0" are one port on Linux). True when added.
bool Offer(QComboBox *box, const QString &name);

// Makes the list's current entry the one that stands for the field's text
// (the same name, else the same device), so that the list opens on it; the
// text stays as it is. Without such an entry nothing changes.
void SelectEntryOfText(QComboBox *box);

} // namespace portfield
