#pragma once
// The small always-on-top window "Канал N" of one analog channel: its raw
// received code in hexadecimal and its offset and gain codes to edit. The
// main window owns every open one; closing it destroys it.

#include <QString>
#include <QWidget>
#include <cstdint>

#include "ui_FormTmpInd.h"

class TFormTmpIndic : public QWidget, public Ui::TFormTmpIndic {
    Q_OBJECT

public:
    explicit TFormTmpIndic(QWidget *owner);

    std::int32_t FIndicIndex = 0;   // channel 1..16; 0 until assigned
    QString TmpS;                    // text of an edit when it took the focus

    std::int32_t IndicIndex() const { return FIndicIndex; }
    void SetIndicIndex(std::int32_t Value);

    // Shows the raw received code of this window's channel.
    void ShowRawCode(std::int16_t code);

    void FormCreate(QObject *Sender);
    void FormClose(QObject *Sender);
    void EditEnter(QObject *Sender);
    void EditExit(QObject *Sender);
    void EditKeyPress(QObject *Sender, QChar &Key);
    void SpinButtonUpClick(QObject *Sender);
    void SpinButtonDownClick(QObject *Sender);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Step(QObject *Sender, int delta);
};
