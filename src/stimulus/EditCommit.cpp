#include "stimulus/EditCommit.h"

#include <QLineEdit>

#include "shell/NumberFormat.h"
#include "shell/TUFormMain.h"

void RunExitHandler(TFormMain &f, QObject *edit)
{
    if (!edit)
        return;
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
    return ParseFloat(text, LocaleDecimalSeparator());
}

std::optional<long double> TypedNumber(QObject *sender)
{
    auto *edit = qobject_cast<QLineEdit *>(sender);
    return edit ? ParseEntry(edit->text()) : std::nullopt;
}

void ShowEditText(QLineEdit *edit, const QString &text)
{
    edit->setText(text);
    edit->setCursorPosition(0);
}
