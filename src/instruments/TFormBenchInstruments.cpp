#include "instruments/TFormBenchInstruments.h"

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
    ReloadProfiles();
    PanelMeter->SetConnection(setup.meter);
    PanelMeter->SetProfileName(setup.meterProfile);
    PanelSource->setChecked(setup.hasSource);
    PanelSource->SetConnection(setup.source);
    PanelSource->SetProfileName(setup.sourceProfile);
}

BenchSetup TFormBenchInstruments::Setup() const
{
    BenchSetup s;
    s.hasMeter = true;
    s.meter = PanelMeter->Connection();
    s.meterProfile = PanelMeter->ProfileName();
    s.hasSource = PanelSource->isChecked();
    // A source not on the bench keeps what was typed for it, if it reads.
    if (s.hasSource) {
        s.source = PanelSource->Connection();
    } else {
        try {
            s.source = PanelSource->Connection();
        } catch (const EZltError &) {
        }
    }
    s.sourceProfile = PanelSource->ProfileName();
    return s;
}

void TFormBenchInstruments::ButtonSaveClick()
{
    const BenchSetup s = Setup();
    if (!saveBenchSetup(s))
        throw EZltError(QStringLiteral("Не удалось сохранить настройки приборов стенда"));
}
