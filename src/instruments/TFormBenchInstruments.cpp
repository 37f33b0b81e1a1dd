/*
 * Window that edits the bench's meter and its optional source through two TInstrumentPanel
 * widgets, one set to each instrument kind. ShowSetup reloads the profiles, fills the panels and
 * records FieldsText as m_saved. HasUnsavedChanges compares the current FieldsText with m_saved,
 * and closeEvent uses it to ask before the window goes. ButtonSaveClick builds the setup with
 * Setup, which throws EZltError on a field that does not read, stores it and only then records the
 * new m_saved.
 */
#include "instruments/TFormBenchInstruments.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>

#include "base/Seams.h"

using namespace instruments;

TFormBenchInstruments::TFormBenchInstruments(QWidget *owner) : QWidget(owner, Qt::Window)
{
    setupUi(this);
    PanelMeter->SetInstrumentKind(InstrumentProfile::Kind::Meter);
    PanelSource->SetInstrumentKind(InstrumentProfile::Kind::Source);
    connect(ButtonSave, &QPushButton::clicked, this, [this] { ZLT_GUARD(ButtonSaveClick()); });
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
    ReloadProfiles();
    adjustSize();
}

void TFormBenchInstruments::ReloadProfiles()
{
    const QString folder = userProfileFolder();
    const LoadedProfiles loaded = loadProfiles(folder);
    PanelMeter->SetProfiles(loaded.profiles);
    PanelSource->SetProfiles(loaded.profiles);
    QString text = QStringLiteral("Свои профили приборов (JSON): %1").arg(QDir::toNativeSeparators(folder));
    if (!loaded.problems.isEmpty())
        text += QStringLiteral("\nНе приняты файлы профилей:\n") + loaded.problems.join(u'\n');
    LabelProfiles->setText(text);
}

void TFormBenchInstruments::ShowSetup(const BenchSetup &setup)
{
    // Profiles are reloaded before the names are set, so a profile file added since the last
    // reload is found instead of being marked missing.
    ReloadProfiles();
    PanelMeter->SetConnection(setup.meter);
    PanelMeter->SetProfileName(setup.meterProfile);
    PanelSource->setChecked(setup.hasSource);
    PanelSource->SetConnection(setup.source);
    PanelSource->SetProfileName(setup.sourceProfile);
    // Taken after the panels are filled, so a window just shown counts as unchanged.
    m_saved = FieldsText();
}

QString TFormBenchInstruments::FieldsText() const
{
    QStringList parts;
    // The source's check state leads the text, so ticking or unticking it alone counts as a
    // change.
    parts << (PanelSource->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    for (const TInstrumentPanel *p : {PanelMeter, PanelSource}) {
        // Combo texts are compared as shown, not parsed, so even a field Connection would refuse
        // is compared as typed.
        for (const QComboBox *c : {p->ComboKind, p->ComboPort, p->ComboBaud, p->ComboParity, p->ComboStopBits,
                                   p->ComboDataBits, p->ComboFlow, p->ComboDevice, p->ComboLineEnd})
            parts << c->currentText();
        parts << p->EditAddress->text().trimmed() << p->ProfileName()
              << (p->CheckDtr->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // The parts are joined into a single string, so m_saved and the current fields compare in one
    // step.
    return parts.join(QChar(0x1F));
}

bool TFormBenchInstruments::HasUnsavedChanges() const
{
    return FieldsText() != m_saved;
}

void TFormBenchInstruments::closeEvent(QCloseEvent *event)
{
    if (!HasUnsavedChanges()) {
        event->accept();
        return;
    }
    switch (seams::askSave(QStringLiteral("Настройки приборов стенда изменены и не сохранены. Сохранить их?"))) {
    case seams::SaveChoice::Save: {
        bool saved = false;
        // saved turns true only when ButtonSaveClick returns without throwing; after a throw the
        // close is ignored below.
        ZLT_GUARD({
            ButtonSaveClick();
            saved = true;
        });
        if (saved)
            event->accept();
        else
            event->ignore();  // the reason was shown; the edits stay
        return;
    }
    case seams::SaveChoice::Discard:
        event->accept();
        return;
    case seams::SaveChoice::Cancel:
        event->ignore();
        return;
    }
}

BenchSetup TFormBenchInstruments::Setup() const
{
    BenchSetup s;
    // The meter is always on the bench, so a meter field that does not read throws here.
    s.hasMeter = true;
    s.meter = PanelMeter->Connection();
    s.meterProfile = PanelMeter->ProfileName();
    s.hasSource = PanelSource->isChecked();
    // A source not on the bench keeps what was typed for it, if it reads.
    if (s.hasSource) {
        s.source = PanelSource->Connection();
    } else {
        // With the source unticked, a field that does not read leaves s.source default-built
        // instead of refusing the whole save.
        try {
            s.source = PanelSource->Connection();
        } catch (const EZltError &) {
        }
    }
    // The source's profile name is kept whether or not the source is on the bench.
    s.sourceProfile = PanelSource->ProfileName();
    return s;
}

void TFormBenchInstruments::ButtonSaveClick()
{
    const BenchSetup s = Setup();
    // Setup throws first, so nothing is saved while a field is wrong.
    if (!saveBenchSetup(s))
        throw EZltError(QStringLiteral("Не удалось сохранить настройки приборов стенда"));
    // m_saved moves only after a successful save, so after a failed one the window still counts as
    // changed.
    m_saved = FieldsText();
}
