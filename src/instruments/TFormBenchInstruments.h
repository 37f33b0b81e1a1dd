#pragma once
// "Приборы стенда": the bench's reference meter and its optional source,
// how each is reached and which profile it speaks, with "Опознать" and a
// console for each. "Сохранить" keeps the setup in the user's settings
// store; closing with changes not saved asks whether to save them. Not
// modal; one for the main window, which owns it.

#include <QWidget>

#include "instruments/BenchSetup.h"
#include "ui_TFormBenchInstruments.h"

class TFormBenchInstruments : public QWidget, public Ui::TFormBenchInstruments {
    Q_OBJECT

public:
    explicit TFormBenchInstruments(QWidget *owner);

    // Fills the window from a setup, with the profiles found now.
    void ShowSetup(const instruments::BenchSetup &setup);
    // The setup the window shows; throws EZltError when a field is wrong.
    instruments::BenchSetup Setup() const;

    // Reads the user's profile folder again: the profiles offered and the
    // files refused, each with its fault.
    void ReloadProfiles();

    void ButtonSaveClick();
    // Whether the fields differ from what was shown or saved last (a field
    // that does not read counts as a change).
    bool HasUnsavedChanges() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Everything the fields show, as text: what "changed" is measured by.
    QString FieldsText() const;
    QString m_saved;  // the fields as shown or saved last
};
