#pragma once
// Small pieces the two assistant windows share: number texts in the user's
// locale and the colours of the settling mark and of refusals.

#include <QString>

class QLabel;
class QLineEdit;

namespace calib {

// The assistant windows redraw four times a second: often enough to watch,
// and the "no replies" mark needs no reply to appear.
inline constexpr int RefreshMs = 250;

// A measured value for an edit: nine significant digits, the user's
// separator ("-9.83040123" or "-9,83040123").
QString ValueText(long double v);
// A short value (4-5 significant digits) for errors and defaults.
QString ShortText(long double v);
// A mean or a deviation in codes with two decimals.
QString CodesText(long double v);
// The number typed into an edit; a period and a comma both separate decimals.
bool ReadNumber(const QLineEdit *edit, long double &value);

// Green for "Установилось" and results in tolerance, dark red for what is
// still missing and for refusals.
void MarkGood(QLabel *label, bool good);

} // namespace calib
