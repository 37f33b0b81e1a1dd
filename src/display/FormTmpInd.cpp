#include "display/FormTmpInd.h"

#include <QCloseEvent>

#include "controls/TControlEvents.h"
#include "controls/TSpinButton.h"
#include "controls/VclLook.h"
#include "base/HexCode.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

TFormTmpIndic::TFormTmpIndic(QWidget *owner)
    : QWidget(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint
                         | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setupUi(this);
    vcl::ApplyLook(this);
    // The raw code in a fixed-pitch face, like the device's own listings.
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    mono.setBold(true);
    StaticTextHEX1->setFont(mono);
    // A negative code shows eight digits ("FFFFFFF0"): a narrow face keeps
    // them inside the 53-pixel edits.
    QFont narrow = EditM0->font();
    narrow.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow"),
                        QStringLiteral("Nimbus Sans Narrow")});
    EditM0->setFont(narrow);
    EditK->setFont(narrow);
    setFixedSize(size());
    setAttribute(Qt::WA_DeleteOnClose);
    // The raw code is no tab stop: the window opens ready for a typed offset.
    EditM0->setFocus();

    // A focused edit loses the focus while the window is torn down (with the
    // main window, at exit), after it has stopped being a TFormTmpIndic: no
    // handler may run then.
    const auto alive = [this] { return inherits("TFormTmpIndic"); };
    for (QLineEdit *edit : {EditM0, EditK}) {
        TFocusEvents::OnEnter(edit, [this, edit, alive] {
            if (alive())
                ZLT_GUARD(EditEnter(edit));
        });
        TFocusEvents::OnExit(edit, [this, edit, alive] {
            if (alive())
                ZLT_GUARD(EditExit(edit));
        });
        OnKeyPress(edit, [this, edit, alive](QChar &key) {
            if (alive())
                ZLT_GUARD(EditKeyPress(edit, key));
        });
    }
    SpinButton1->SetFocusControl(EditM0);
    SpinButton2->SetFocusControl(EditK);
    for (TSpinButton *spin : {SpinButton1, SpinButton2}) {
        connect(spin, &TSpinButton::UpClick, this, [this, spin] { ZLT_GUARD(SpinButtonUpClick(spin)); });
        connect(spin, &TSpinButton::DownClick, this, [this, spin] { ZLT_GUARD(SpinButtonDownClick(spin)); });
    }
    FormCreate(this);
}

void TFormTmpIndic::FormCreate(QObject *)
{
    FIndicIndex = 0;
}

void TFormTmpIndic::closeEvent(QCloseEvent *event)
{
    ZLT_GUARD(FormClose(this));
    event->accept();
}

void TFormTmpIndic::FormClose(QObject *)
{
    // WA_DeleteOnClose: the window is destroyed and leaves the main window.
}

void TFormTmpIndic::SetIndicIndex(std::int32_t Value)
{
    FIndicIndex = Value;
    EditM0->setText(HexCodeSignExtended(FormMain->ArrM0[Value - 1]));
    EditK->setText(HexCodeSignExtended(FormMain->ArrK[Value - 1]));
    setWindowTitle(QStringLiteral("Канал %1").arg(Value));
}

void TFormTmpIndic::ShowRawCode(std::int16_t code)
{
    StaticTextHEX1->setText(HexCode4(code));
}

void TFormTmpIndic::EditEnter(QObject *Sender)
{
    if (auto *edit = qobject_cast<QLineEdit *>(Sender))
        TmpS = edit->text();
}

void TFormTmpIndic::EditExit(QObject *Sender)
{
    if (Sender != EditM0 && Sender != EditK)
        throw EZltError(QStringLiteral("Неизвестный контрол сказал ехит"));
    auto *edit = static_cast<QLineEdit *>(Sender);
    const std::optional<std::int16_t> code = ParseHexCode(edit->text());
    if (!code) {
        edit->setText(TmpS);   // not a code: the text of entry comes back
        return;
    }
    if (FIndicIndex < 1 || FIndicIndex > 16)
        return;
    if (edit == EditM0)
        FormMain->ArrM0[FIndicIndex - 1] = *code;
    else
        FormMain->ArrK[FIndicIndex - 1] = *code;
}

void TFormTmpIndic::EditKeyPress(QObject *Sender, QChar &Key)
{
    if (Key == QChar(13)) {
        EditExit(Sender);
        Key = QChar();
    }
}

void TFormTmpIndic::SpinButtonUpClick(QObject *Sender) { Step(Sender, +1); }
void TFormTmpIndic::SpinButtonDownClick(QObject *Sender) { Step(Sender, -1); }

void TFormTmpIndic::Step(QObject *Sender, int delta)
{
    auto *spin = qobject_cast<TSpinButton *>(Sender);
    auto *edit = spin ? qobject_cast<QLineEdit *>(spin->FocusControl()) : nullptr;
    if (!edit)
        return;
    const std::optional<std::int16_t> code = ParseHexCode(edit->text());
    if (!code)
        throw EZltError(QStringLiteral("'$%1' is not a valid integer value").arg(edit->text()));
    // The low 16 bits wrap: FFFF up gives 0000, 0000 down gives FFFF.
    const auto next = static_cast<std::int16_t>(static_cast<std::uint16_t>(*code + delta));
    edit->setText(HexCode4(next));
    EditExit(edit);
}
