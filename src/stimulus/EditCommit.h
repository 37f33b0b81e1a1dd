#pragma once
// Committing the edits of the main window from code: Enter in an edit and
// a value step both run the edit's own exit handler, as leaving it does.

#include <QString>
#include <optional>

class QLineEdit;
class QObject;
class TFormMain;

// Runs the exit handler bound to this edit of the window, with the edit as
// the sender. An object that is none of the window's edits is left alone.
void RunExitHandler(TFormMain &form, QObject *edit);

// The number an edit holds: the decimal separator may be the user's, a
// period or a comma (ParseFloatEitherSeparator).
std::optional<long double> ParseEntry(const QString &text);

// The number in the edit that raised an event; nullopt when the sender is
// not an edit or its text is not a number. A number typed with the other
// separator is then shown with the user's (ShowLocaleSeparator).
std::optional<long double> TypedNumber(QObject *sender);

// Rewrites the decimal separator of a number in the edit to the user's,
// keeping the digits and the caret; a text already in that form is left
// alone.
void ShowLocaleSeparator(QLineEdit *edit);

// Writes a computed text into an edit with the caret at its start, so that
// the leading digits show when the number is wider than the edit.
void ShowEditText(QLineEdit *edit, const QString &text);
