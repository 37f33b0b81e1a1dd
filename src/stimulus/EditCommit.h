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

// The number an edit holds, read with the user's decimal separator.
std::optional<long double> ParseEntry(const QString &text);

// The number in the edit that raised an event; nullopt when the sender is
// not an edit or its text is not a number.
std::optional<long double> TypedNumber(QObject *sender);

// Writes a computed text into an edit with the caret at its start, so that
// the leading digits show when the number is wider than the edit.
void ShowEditText(QLineEdit *edit, const QString &text);
