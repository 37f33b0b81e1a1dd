#pragma once
// The main window "Калибровка ЗЛТ": its controls (from TUFormMain.ui), the
// working state that the handlers of every page share, and the handlers
// themselves. The handlers are spread over one .cpp per page or concern in
// the subsystem folders; this header declares them all.

#include <QChar>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui_TUFormMain.h"
#include "link/WireRecords.h"

class QTimer;
class QMenu;
class QAction;
class QCPGraph;
class TFormGraph;
class TActionList;

// Graph factors by channel number (entry 0 unused); never changed.
extern const long double L[17];
// Range multipliers of channels 11, 12, 15, 16 (entries 1..4; entry 0 unused).
extern long double K[5];

class TFormMain : public QWidget, public Ui::TFormMain {
    Q_OBJECT

public:
    // initialPort: the port to open at start instead of "COM1" (from the
    // command line); empty for the usual start.
    explicit TFormMain(const QString &initialPort = QString(), QWidget *parent = nullptr);
    ~TFormMain() override;

    // ---- state --------------------------------------------------------
    // Faults since the last reset; write through SetTimeOutCount (beeps).
    std::int32_t FTimeOutCount = 0;
    std::int32_t TimeOutCount() const { return FTimeOutCount; }
    void SetTimeOutCount(std::int32_t Value);

    std::uint16_t PackCount = 0;   // completed exchanges, modulo 65536
    QString TmpS;                  // text of a code field on entry
    std::int32_t Diff = 0;         // height of the measurement area, pixels

    // Voltage generators.
    long double U1 = 0, U2 = 0;              // volts
    double RazmU12 = 0, RazmU34 = 0;         // volts per displayed unit
    std::int16_t CodU1 = 0, CodU2 = 0;
    std::int16_t UM01 = 0, UM02 = 0;
    std::int16_t UK1 = 0, UK2 = 0;

    // Current generator.
    long double Tok1 = 0;                    // amperes
    double RazmCurr = 0;                     // amperes per displayed unit
    std::int16_t CodTok1 = 0;
    std::int16_t CurrM0 = 0, CurrK = 0;
    long double ExpCur = 0;                  // amperes
    std::uint32_t ExpCurT = 0;               // tick count, ms
    long double ExpT = 0;                    // seconds

    // Pulse generator.
    long double Frq = 0;                     // hertz
    long double FreqAmpl = 0;                // tenths of a millivolt
    long double FreqDbl = 0;                 // microseconds

    // Analog inputs and trend graph.
    std::int16_t ArrM0[16] = {};             // entry i-1: channel i
    std::int16_t ArrK[16] = {};
    QCPGraph *Series[17] = {};               // by channel number; not owned
    long double Interval = 0;                // seconds
    long double Max = 0, Min = 0;
    long double BegT = 0;                    // seconds of the graph's clock

    // ---- non-visual parts -----------------------------------------------
    TActionList *ActionList1 = nullptr;
    QTimer *Timer1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *NGraph = nullptr;
    QAction *NCalibration = nullptr;     // "Калибровка канала…"
    QAction *NSaveRecord = nullptr;      // "Сохранить протокол…"
    QAction *NLoadCodes = nullptr;       // "Загрузить коэффициенты…"
    QAction *NBenchInstruments = nullptr; // "Приборы стенда…"
    QAction *NCalibrateAll = nullptr;     // "Калибровать всё…"

    // ---- start-up and shut-down ---------------------------------------
    void FormCreate(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void LoadFromRegistry();
    void SaveToRegistry();
    bool StartSystem();   // opens the port named by ComboBoxPort
    void StopSystem();

    // ---- exchange control and status panel ----------------------------
    void ActionSendExecute(QObject *Sender);
    void ActionOnOffChangeExecute(QObject *Sender);
    void Button1Click(QObject *Sender);
    void CheckBoxReceiveClick(QObject *Sender);
    void ComboBoxPortChange(QObject *Sender);
    void ComboBoxPortKeyPress(QObject *Sender, QChar &Key);

    // ---- stimulus pages -----------------------------------------------
    void DrawVal();
    void EditKeyPress(QObject *Sender, QChar &Key);
    void EditVal1Exit(QObject *Sender);
    void EditVal2Exit(QObject *Sender);
    void EditValCurrExit(QObject *Sender);
    void EditU1Exit(QObject *Sender);
    void EditU2Exit(QObject *Sender);
    void EditTokExit(QObject *Sender);
    void CheckBoxSel1Click(QObject *Sender);
    void CheckBoxSel2Click(QObject *Sender);
    void RadioGroupCh12Click(QObject *Sender);
    void RadioGroupCh34Click(QObject *Sender);
    void RadioGroupURange12Click(QObject *Sender);
    void RadioGroupURange34Click(QObject *Sender);
    void RadioGroupRangeTokClick(QObject *Sender);
    void CheckBoxExpClick(QObject *Sender);
    void EditTExit(QObject *Sender);
    void EditFreqExit(QObject *Sender);
    void EditAmplExit(QObject *Sender);
    void EditDblExit(QObject *Sender);
    void CheckBoxDS1Click(QObject *Sender);
    void CheckBox2Click(QObject *Sender);
    // Calibration code fields of the generators.
    void EditEnter(QObject *Sender);
    void EditExit(QObject *Sender);
    void SpinButtonUpClick(QObject *Sender);
    void SpinButtonDownClick(QObject *Sender);
    // Value stepping.
    void IncSender(long double Value);
    void SpinButtonValUpClick(QObject *Sender);
    void SpinButtonValDownClick(QObject *Sender);
    void PageControl1Change(QObject *Sender);
    void ActionUpExecute(QObject *Sender);
    void ActionDownExecute(QObject *Sender);
    void ActionCUpExecute(QObject *Sender);
    void ActionCDownExecute(QObject *Sender);
    void ActionSUpExecute(QObject *Sender);
    void ActionSDownExecute(QObject *Sender);
    void ActionAUpExecute(QObject *Sender);
    void ActionADownExecute(QObject *Sender);

    // ---- measurement display ------------------------------------------
    void RadioGroupChannel11Click(QObject *Sender);
    void RadioGroupChannel12Click(QObject *Sender);
    void RadioGroupChannel15Click(QObject *Sender);
    void RadioGroupChannel16Click(QObject *Sender);
    void IndClick(QObject *Sender);
    void PopupMenu1Popup(QObject *Sender);
    void NGraphClick(QObject *Sender);
    // Writes an accepted reply into the indicators, the lamps and Label61.
    void ShowReply(const TRcvPak &Reply);
    // Shows each open channel window's raw code from the reply.
    void RefreshIndicWindows(const TRcvPak &Reply);
    // Feeds the trend graph: the reply's points, or none with reception off.
    void FeedGraph(const TRcvPak *Reply);
    // Whatever follows the replies beyond the main window's own indicators
    // (an assistant window, a procedure) listens while its owner lives:
    // every accepted reply goes to each listener in the order they came.
    void AddReplyListener(QObject *Owner, std::function<void(const TRcvPak &)> Listener);

    // ---- calibration assistant ------------------------------------------
    void NCalibrationClick(QObject *Sender);
    void NSaveRecordClick(QObject *Sender);
    void NLoadCodesClick(QObject *Sender);
    void NBenchInstrumentsClick(QObject *Sender);
    void NCalibrateAllClick(QObject *Sender);
    // The context menu of a generator's value or code edit, with the assistant.
    void EditGeneratorPopup(QObject *Sender, const QPoint &Pos);
    void NGeneratorCalibrationClick(QObject *Sender);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Builds the action list, the timer and the pop-up menu.
    void CreateNonVisualParts();
    // Offers the serial ports the system reports after "COM1" and "COM2".
    void AddSystemPorts();
    // Connects every event of the layout to its handler (one place).
    void WireEvents();

    // One exchange without its error trap (ActionSendExecute adds the trap).
    void RunExchange();
    void ReceivePhase();
    // Counts a failed exchange and shows its reason.
    void Fault(const QString &Reason);
    // Continuous exchange runs at most once per this period, counted from
    // one cycle's start to the next.
    static constexpr int ContinuousPeriodMs = 30;
    // Continuous exchange: arms the next tick of single-shot Timer1 for this
    // cycle's start plus the period.
    void ArmNextTick();
    // A tick: sleeps off what is left of the period since the last cycle
    // started (the timer is armed a little early, see ArmNextTick).
    void WaitOutPeriod();
    QElapsedTimer m_cycleClock;   // since the last cycle started
    // During continuous exchange: tries, quietly and at most once a second,
    // to open again the port that went away.
    void ReopenLostPort();
    QElapsedTimer m_reopenClock;   // since the last try

    QString m_initialPort;

    struct ReplyListener {
        QPointer<QObject> owner;
        std::function<void(const TRcvPak &)> call;
    };
    std::vector<ReplyListener> m_replyListeners;
};

extern TFormMain *FormMain;
extern TFormGraph *FormGraph;
