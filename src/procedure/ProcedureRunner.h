#pragma once
// Carries out the procedure's actions on the main window and the bench's
// instruments: sets a generator through its page as the operator would,
// sets the source and reads the meter over their sessions (threads of
// their own), takes the channel's settled reading from the replies the
// exchange brings, applies and records. Nothing here waits: each action
// ends in a signal, a reply or a timer, and the window stays live.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

#include "procedure/ChannelMeter.h"
#include "procedure/Procedure.h"
#include "instruments/BenchSetup.h"
#include "instruments/InstrumentProfile.h"
#include "instruments/InstrumentSteps.h"
#include "instruments/ScpiSession.h"
#include "instruments/SharedSessions.h"

class TFormMain;
struct TRcvPak;

namespace calib {

using instruments::BenchInstruments;
using instruments::ConfiguredBench;

class ProcedureRunner : public QObject {
    Q_OBJECT
public:
    // The longest wait for a channel's readings to settle at a point, and
    // for a range chosen on "БАВ" to reach the device.
    static constexpr int SettleTimeoutMs = 20000;

    ProcedureRunner(TFormMain &form, const QList<ProcedureItem> &items, ProcedureOptions options,
                    const BenchInstruments &bench, QObject *parent = nullptr);
    ~ProcedureRunner() override;

    // Why the procedure cannot start now (the exchange's state), or empty.
    static QString StartRefusal(const TFormMain &form);

    // Takes the instruments (their shared sessions, for the run's whole
    // length), checks who they are, resets them, and begins (turns
    // continuous exchange on). The instruments are let go when the run ends,
    // however it ends.
    void Start();
    // The operator has done what the prompt asked.
    void Continue();
    void SetPaused(bool paused);
    void Cancel();
    // One accepted reply of the exchange.
    void OnReply(const TRcvPak &reply);

    const Procedure &procedure() const { return m_proc; }
    const BenchInstruments &Bench() const { return m_bench; }
    // The instruments' answers to their identification, once started.
    const QString &MeterIdentity() const { return m_meterIdentity; }
    const QString &SourceIdentity() const { return m_sourceIdentity; }
    // Under way: running, or ended and still making the bench safe (its
    // instruments held until then).
    bool Running() const { return m_running || m_finishing; }
    bool Paused() const { return m_paused; }
    // The prompt waiting for "Продолжить", or empty. Shown only once the
    // bench is safe to touch (see MakeSafe), and then saying so.
    const QString &Prompt() const { return m_prompt; }
    // Set when the source's output off or the generators at 0 could not be
    // confirmed (the run stops on it): what the operator must know before
    // touching a lead. Empty while all is well.
    const QString &SafetyWarning() const { return m_safetyWarning; }
    // The longest wait for the exchange to show the generators at 0.
    static constexpr int ZeroConfirmMs = 3000;
    // What is being done now, for the window: "Канал 5: точка 1 из 2 — чтение мультиметра 3 из 5".
    QString StepText() const;

signals:
    void changed();
    void finished();

private:
    qint64 Now() const;
    void Execute(const Action &action);
    // The engine's next action, once the current one is over; held while paused.
    void Next(const Action &action);
    void Fail(const QString &reason);
    void Identify();
    // The instruments answered their identification: they are the profiles'
    // ones (else the run stops naming both answers), and are reset.
    void Identified();
    // The window the run's instruments are held by, as a busy instrument's
    // message names it.
    QString HolderName() const;
    // The instruments let go (their lines closed unless another holds them).
    void ReleaseInstruments();

    void Prepare(int item);
    void PollPrepared();
    void SetGenerator(const Action &action);
    void StartMeasure(const Action &action);
    // The rest of a point's settling (Action::stableMs): the meter read until
    // two successive readings, both taken with the point's value in force,
    // agree within Action::stableWithin; an overload is a value still on
    // its way. Then, or at the most, the readings proper.
    void ReadSettling();
    // The readings proper; keepReplies: the channel's replies since the
    // last settling reading began count (that reading agreed).
    void BeginReadings(bool keepReplies);
    // Whether the point has read its meter enough (its adaptive count).
    bool MeterReadEnough() const;
    void ReadMeterOnce();
    void CheckMeasureDone();
    void Record(int item);
    void FinishRun();
    // The bench made safe to touch: the source's output switched off and
    // read back off, then every generator the run set put to 0 through its
    // page and two replies of the exchange seen after it (the packet with
    // the 0 went out). then(fault) once: fault empty when all is confirmed.
    // A second call replaces one under way.
    void MakeSafe(std::function<void(const QString &fault)> then);
    void ZeroGenerators();
    void SafeDone(const QString &fault);
    void Warn(const QString &fault);

    // Runs steps on a session; the result comes to done, unless the action
    // was abandoned (cancel) meanwhile.
    void RunSteps(instruments::ScpiSequence &seq, const QList<instruments::ScpiRequest> &steps,
                  std::function<void(const instruments::ScpiReply &)> done, bool overloadIsReply = false);

    TFormMain &m_form;
    Procedure m_proc;
    BenchInstruments m_bench;
    // The instruments' shared sessions, held from Start() to the run's end.
    instruments::InstrumentLease m_meterLease;
    instruments::InstrumentLease m_sourceLease;
    instruments::ScpiSequence m_meterSeq;
    std::unique_ptr<instruments::ScpiSequence> m_sourceSeq;  // when the bench has a source
    bool m_meterCurrent = false;  // as the meter was configured, for its readings
    double m_meterRange = 0;
    int m_opening = 0;        // sessions still opening
    bool m_running = false;
    bool m_paused = false;
    std::optional<Action> m_held;   // the next action, held by a pause
    Action m_current;               // under way
    quint64 m_generation = 0;       // bumped when an action is abandoned
    QString m_prompt;
    QString m_safetyWarning;
    // Making safe: the generators the run has set (their targets), what
    // follows, the replies still to see, and its time limit.
    QList<Target> m_touched;
    std::function<void(const QString &)> m_safeThen;
    quint64 m_safeGeneration = 0;
    int m_zeroRepliesLeft = 0;
    QTimer m_zeroTimer;
    bool m_finishing = false;  // the run has ended, the bench is being made safe
    QString m_meterIdentity, m_sourceIdentity;
    QTimer m_wait;
    // Prepare and measure.
    ChannelMeter m_channel;
    bool m_preparing = false;
    qint64 m_prepareStart = 0;
    bool m_measuring = false;
    qint64 m_measureStart = 0;
    QList<double> m_readings;
    int m_readingsWanted = 0;
    bool m_readingUnderWay = false;
    // Settling by the meter's readings.
    bool m_settling = false;
    qint64 m_settleEnd = 0;              // at the most
    std::optional<double> m_settleLast;  // the previous reading, in force
    // Replies of the exchange since a generator's code was committed: from
    // the second on, the packet that carried it has been answered.
    int m_repliesSinceSet = 2;
};


} // namespace calib
