/*
 * Sends a commit made from code to the exit handler of the edit concerned, and reads and writes
 * numbers in the window's edits. RunExitHandler finds the edit in a table of the window's sixteen
 * edits, so Enter or a value step runs the same handler that leaving the edit runs. TypedNumber
 * parses the sender's text and, only when it is a number, has ShowLocaleSeparator rewrite its
 * separator to the user's.
 */
#include "stimulus/EditCommit.h"

#include <QLineEdit>

#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

void RunExitHandler(TFormMain &f, QObject *edit)
{
    if (!edit)
        return;
    // The table is built on each call from the window's current edit pointers. Each of the sixteen
    // edits appears in it exactly once, so the first match is the only match.
    const struct {
        QObject *edit;
        void (TFormMain::*exit)(QObject *);
    } handlers[] = {
        {f.EditVal1, &TFormMain::EditVal1Exit},       {f.EditVal2, &TFormMain::EditVal2Exit},
        {f.EditValCurr, &TFormMain::EditValCurrExit}, {f.EditU1, &TFormMain::EditU1Exit},
        {f.EditU2, &TFormMain::EditU2Exit},           {f.EditTok, &TFormMain::EditTokExit},
        {f.EditT, &TFormMain::EditTExit},             {f.EditFreq, &TFormMain::EditFreqExit},
        {f.EditAmpl, &TFormMain::EditAmplExit},       {f.EditDbl, &TFormMain::EditDblExit},
        {f.EditM01, &TFormMain::EditExit},            {f.EditK1, &TFormMain::EditExit},
        {f.EditM02, &TFormMain::EditExit},            {f.EditK2, &TFormMain::EditExit},
        {f.EditCurrM0, &TFormMain::EditExit},         {f.EditCurrK, &TFormMain::EditExit},
    };
    for (const auto &h : handlers) {
        if (h.edit == edit) {
            (f.*h.exit)(edit);
            return;
        }
    }
}

std::optional<long double> ParseEntry(const QString &text)
{
    return ParseFloatEitherSeparator(text, LocaleDecimalSeparator());
}

std::optional<long double> TypedNumber(QObject *sender)
{
    auto *edit = qobject_cast<QLineEdit *>(sender);
    if (!edit)
        return std::nullopt;
    const std::optional<long double> v = ParseEntry(edit->text());
    // Only text that parsed is rewritten, so an invalid entry stays exactly as typed.
    if (v)
        ShowLocaleSeparator(edit);
    return v;
}

void ShowLocaleSeparator(QLineEdit *edit)
{
    // A number typed with the other separator is shown as it was read: in
    // a locale where the comma groups thousands, "1,000" turns into "1.000".
    const QChar ours = LocaleDecimalSeparator();
    QString text = edit->text();
    for (QChar other : {QChar(u'.'), QChar(u',')}) {
        if (other != ours)
            text.replace(other, ours);
    }
    if (text == edit->text())
        return;
    // setText moves the caret to the end. The rewritten text is the same length, since each
    // separator is replaced by exactly one character, so the saved caret position is still valid.
    const int caret = edit->cursorPosition();
    edit->setText(text);
    edit->setCursorPosition(caret);
}

void ShowEditText(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    edit->setCursorPosition(0);
}
