#include "mainform/TUFormMain.h"
#include "procedure/ProcedureRunner.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <limits>

#include "adjustment/AssistantRecord.h"
#include "display/TUFormGraph.h"
#include "link/SerialPort.h"
#include "base/AppSetup.h"
#include "shell/PortField.h"
#include "base/Seams.h"

TFormMain *FormMain = nullptr;
TFormGraph *FormGraph = nullptr;

const long double L[17] = {0.0L,
                           21.04L, 21.04L, 5.167L, 5.167L, 2.0L, 2.0L, 2.0L, 2.0L,
                           2.0L, 2.0L, 1.0L, 1.0L, 0.002L, 0.002L, 0.0001L, 0.0001L};
long double K[5] = {0.0L, 1.0L, 1.0L, 1.0L, 1.0L};

namespace {

// Where the window stands when the stored position cannot be used.
constexpr int DesignLeft = 374;
constexpr int DesignTop = 143;

using app::SettingsApplication;
using app::SettingsOrganisation;
const char *const SettingsGroup = "1.0";

} // namespace

TFormMain::TFormMain(const QString &initialPort, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                          | Qt::WindowCloseButtonHint),
      m_initialPort(initialPort)
{
    FormMain = this;
    setupUi(this);
    setFixedSize(width(), height());
    portfield::FitToNames(ComboBoxPort);
    // Enumerating the system's ports takes some 20 ms: done once the event
    // loop runs, so that the window comes up at once.
    QTimer::singleShot(0, this, &TFormMain::AddSystemPorts);
    CreateNonVisualParts();
    WireEvents();
    ZLT_GUARD(FormCreate(this));
}

TFormMain::~TFormMain()
{
    ZLT_GUARD(FormDestroy(this));
    if (FormMain == this)
        FormMain = nullptr;
}

void TFormMain::closeEvent(QCloseEvent *event)
{
    // A run with the bench's instruments ends first, so that its source goes
    // off and its outputs to 0 before the program goes; then the close is
    // taken up again.
    bool waiting = false;
    for (calib::ProcedureRunner *r : findChildren<calib::ProcedureRunner *>()) {
        if (!r->Running())
            continue;
        waiting = true;
        if (!r->property("closeWhenDone").toBool()) {
            r->setProperty("closeWhenDone", true);
            connect(r, &calib::ProcedureRunner::finished, this, &QWidget::close, Qt::QueuedConnection);
        }
        r->Cancel();
    }
    if (waiting) {
        event->ignore();
        return;
    }
    // Calibrations not yet saved: the operator decides first.
    bool mayClose = false;
    ZLT_GUARD(mayClose = calib::MayClose(*this));
    if (!mayClose) {
        event->ignore();
        return;
    }
    // Closing the main window ends the program, even with other windows open.
    event->accept();
    QCoreApplication::quit();
}

void TFormMain::AddSystemPorts()
{
    // An adapter's own name is offered once, and not again when a COM name
    // of the list already stands for the same device.
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        portfield::Offer(ComboBoxPort, info.portName());
}

void TFormMain::SetTimeOutCount(std::int32_t Value)
{
    FTimeOutCount = Value;
    seams::beep();   // every write beeps, also of 0 or of the same value
}

void TFormMain::FormCreate(QObject *)
{
    LoadFromRegistry();

    if (m_initialPort.isEmpty())
        ComboBoxPort->setCurrentIndex(0);
    else
        ComboBoxPort->setEditText(m_initialPort);
    portfield::Offer(ComboBoxPort, m_initialPort);   // to choose it again without typing
    portfield::SelectEntryOfText(ComboBoxPort);

    Diff = Panel1->y() - CheckBoxReceive->y() - CheckBoxReceive->height();

    CodU1 = 0;
    CodU2 = 0;
    CodTok1 = 0;

    SetLineParameters(CommConfig);

    StopSystem();
    if (!StartSystem())
        seams::showInformation(QStringLiteral("Ошибка инициализации"));

    for (auto &s : Series)
        s = nullptr;
    Interval = 60;
    Max = 10;
    Min = -10;
    BegT = GraphClockSeconds();
    for (int i = 0; i < 16; ++i) {
        ArrM0[i] = 0;
        ArrK[i] = 0;
    }
    RazmU12 = 1.0;
    RazmU34 = 1.0;
    RazmCurr = 0.001;
    ExpT = 120;
}

void TFormMain::FormDestroy(QObject *)
{
    StopSystem();
    SaveToRegistry();
}

void TFormMain::LoadFromRegistry()
{
    int left = DesignLeft;
    int top = DesignTop;
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, SettingsOrganisation,
                        SettingsApplication);
        // The current user's own store only: a machine-wide or organisation-
        // wide value must neither place the window nor stand in for a missing one.
        store.setFallbacksEnabled(false);
        store.beginGroup(SettingsGroup);
        QStringList names = store.childKeys();
        names.sort();
        // A value that is missing is created as 0 before it is read; one that
        // is not a 32-bit integer leaves the design position in place.
        const auto readOrCreate = [&](const QString &name, int &target) {
            if (!names.contains(name))
                store.setValue(name, 0);
            bool ok = false;
            const qlonglong v = store.value(name).toLongLong(&ok);
            if (ok && v >= std::numeric_limits<std::int32_t>::min()
                && v <= std::numeric_limits<std::int32_t>::max())
                target = static_cast<int>(v);
        };
        if (store.status() == QSettings::NoError) {
            readOrCreate(QStringLiteral("FormTop"), top);
            readOrCreate(QStringLiteral("FormLeft"), left);
        }
        store.endGroup();
    } // the store is released here, also when a step failed
    move(left, top);
}

void TFormMain::SaveToRegistry()
{
    // A failed save must never keep the program from ending: QSettings
    // reports write failures through status() only, and nothing here throws.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, SettingsOrganisation,
                    SettingsApplication);
    store.setFallbacksEnabled(false);
    store.beginGroup(SettingsGroup);
    store.setValue(QStringLiteral("FormTop"), pos().y());
    store.setValue(QStringLiteral("FormLeft"), pos().x());
    store.endGroup();
    store.sync();
}

bool TFormMain::StartSystem()
{
    const QString name = ComboBoxPort->currentText();
    const bool wasOpen = CommInit;
    const bool opened = ::StartSystem(name);
    // A name that worked is offered in the list for the rest of the run:
    // names with a lower-case "o" cannot be typed (the key O runs an exchange).
    if (opened && !wasOpen) {
        portfield::Offer(ComboBoxPort, name);
        portfield::SelectEntryOfText(ComboBoxPort);
    }
    return opened;
}

void TFormMain::StopSystem()
{
    ::StopSystem();
}
