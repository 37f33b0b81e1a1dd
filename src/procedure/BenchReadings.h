#pragma once
// The bench's meter read for an assistant window: takes the meter's shared
// session (a lease named after the window), sets DC voltage or current on a
// range, takes N readings one after another, reads the error queue and
// reports once. Every step is a queued signal of the session's thread, so
// the window keeps its exchange and indicators going while the meter works
// (a reading takes 20 ms to seconds). The meter is let go after each report,
// however it ends, and when cancelled: a run or "Опознать" may hold the same
// meter meanwhile (its line is shared), and its port is free after.

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "instruments/BenchSetup.h"
#include "instruments/InstrumentSteps.h"
#include "instruments/ScpiSession.h"
#include "instruments/SharedSessions.h"

namespace calib {

using instruments::BenchInstruments;

inline constexpr int DefaultMeterReadings = 5;
inline constexpr int MinMeterReadings = 1;
inline constexpr int MaxMeterReadings = 100;

struct MeterStats {
    double mean = 0;
    double deviation = 0;  // sample (n - 1); 0 for fewer than two
    int count = 0;
};
MeterStats SampleStats(const QList<double> &values);

class BenchReadings : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool ok = false;
        QString error;      // Russian, when !ok
        MeterStats stats;   // base units (V, A)
    };

    explicit BenchReadings(QObject *parent = nullptr);
    ~BenchReadings() override;

    // The window that holds the meter while it reads, as messages name it
    // ("Калибровка канала 1").
    void SetHolder(const QString &holder) { m_holder = holder; }
    // Begins (abandoning a reading under way); range <= 0: automatic.
    void Start(const BenchInstruments &bench, bool current, double range, int readings);
    // Abandons what is under way; nothing is reported.
    void Cancel();
    bool Busy() const { return m_busy; }
    int Done() const { return int(m_values.size()); }
    int Wanted() const { return m_wanted; }
    // "Мультиметр: показание 3 из 5", "Мультиметр: подключение…"
    QString StepText() const;

signals:
    void progress();
    void finished(const calib::BenchReadings::Result &result);

private:
    void Run(const QList<instruments::ScpiRequest> &steps, std::function<void(const instruments::ScpiReply &)> next);
    void ReadNext();
    void Finish(bool ok, const QString &error);
    void Release();

    BenchInstruments m_bench;
    QString m_holder = QStringLiteral("Калибровка");
    // The meter's shared session, held while reading; let go after each report.
    instruments::InstrumentLease m_lease;
    instruments::ScpiSequence m_sequence;
    bool m_current = false;
    double m_range = 0;
    // What follows the steps under way, when they succeed.
    std::function<void(const instruments::ScpiReply &)> m_next;
    quint64 m_generation = 0;
    bool m_busy = false;
    bool m_opened = false;
    int m_wanted = 0;
    QList<double> m_values;
};

} // namespace calib

Q_DECLARE_METATYPE(calib::BenchReadings::Result)
