#pragma once
// "Калибровать всё": the procedure over the items the operator ticks, with
// the bench's meter and source. The window asks for each change of wiring
// ("Продолжить"), shows the item, the point and the time left, lets the
// operator pause or cancel, and lists each item's result and the summary.
// Not modal; one for the main window, which owns it.

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>

#include "procedure/Procedure.h"

class TFormMain;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QGroupBox;
class QTabWidget;

namespace calib {
class ProcedureRunner;
}

class TFormCalibrateAll : public QWidget {
    Q_OBJECT

public:
    explicit TFormCalibrateAll(TFormMain *owner);
    ~TFormCalibrateAll() override;

    // The items ticked, each with the range chosen beside it.
    QList<calib::ProcedureItem> ChosenItems() const;
    void TickAll(bool on);

    void ButtonStartClick();
    void ButtonContinueClick();
    void ButtonPauseClick();
    void ButtonCancelClick();
    // "Протокол PDF…": the protocol of the last run, with the header as typed
    // (kept for the next device).
    void ButtonProtocolClick();

    calib::ProcedureRunner *Runner() const { return m_runner; }

    // The controls, named for the tests.
    QCheckBox *CheckPair12 = nullptr;
    QCheckBox *CheckPair34 = nullptr;
    QCheckBox *CheckCurrent = nullptr;
    std::array<QCheckBox *, 16> CheckChannel{};
    QComboBox *ComboPair12 = nullptr;
    QComboBox *ComboPair34 = nullptr;
    QComboBox *ComboCurrent = nullptr;
    std::array<QComboBox *, 4> ComboChannel{};  // channels 11, 12, 15, 16
    QSpinBox *SpinReadings = nullptr;
    QCheckBox *CheckVerify = nullptr;       // verification before and after
    QLineEdit *EditVerifyPoints = nullptr;  // "-90; -50; 0; 50; 90"
    QComboBox *ComboRule = nullptr;         // simple or guarded acceptance
    QLabel *LabelBench = nullptr;
    QPushButton *ButtonStart = nullptr;
    QPushButton *ButtonPause = nullptr;
    QPushButton *ButtonCancel = nullptr;
    QPushButton *ButtonClose = nullptr;
    QGroupBox *GroupPrompt = nullptr;
    QLabel *LabelPrompt = nullptr;
    QPushButton *ButtonContinue = nullptr;
    QProgressBar *ProgressBar = nullptr;
    QLabel *LabelStep = nullptr;
    QLabel *LabelRemaining = nullptr;
    QPlainTextEdit *TextResults = nullptr;
    // "Процедура" (what to calibrate and how) and "Протокол" (its header).
    QTabWidget *TabsSetup = nullptr;
    // The protocol's header.
    QLineEdit *EditDevice = nullptr;
    QLineEdit *EditSerial = nullptr;
    QLineEdit *EditOperator = nullptr;
    QLineEdit *EditTemperature = nullptr;
    QLineEdit *EditHumidity = nullptr;
    QLineEdit *EditMeterDue = nullptr;
    QLineEdit *EditSourceDue = nullptr;
    QLineEdit *EditLaboratory = nullptr;
    QLineEdit *EditLaboratoryAddress = nullptr;
    QLineEdit *EditCustomer = nullptr;
    QLineEdit *EditMethod = nullptr;
    QLineEdit *EditItemCondition = nullptr;
    QLineEdit *EditAuthorisedBy = nullptr;
    QLineEdit *EditAuthorisedFunction = nullptr;
    // The references' certificates as printed: number, issuer, date.
    QLineEdit *EditMeterCertificate = nullptr;
    QLineEdit *EditSourceCertificate = nullptr;
    // The meter's certificate uncertainty: a term of every point's budget.
    QLineEdit *EditMeterCertificateU = nullptr;   // % of the reading
    QLineEdit *EditMeterCertificateK = nullptr;   // its k (blank: 2)
    QPushButton *ButtonProtocol = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Refresh();
    void ShowBench();
    void RunnerFinished();
    // Writes the last run's protocol where the operator chooses; true once written.
    bool WriteProtocol();
    // A line for each item finished since the last look.
    void AddResultLines();
    // Each header field with its key in the settings store.
    QList<QPair<QLineEdit *, QString>> HeaderFields() const;
    // The meter's certificate as the protocol prints it: the typed text and the U the run took.
    QString MeterCertificateText() const;
    void LoadHeader();
    void SaveHeader() const;

    TFormMain *m_form;
    QPointer<calib::ProcedureRunner> m_runner;
    QDateTime m_runStarted, m_runEnded;  // the protocol's dates are the run's
    int m_linesShown = 0;
    QString m_lastPrompt;
    QTimer m_refresh;
};
