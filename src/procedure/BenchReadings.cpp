/*
 * Reads the bench meter as a chain of asynchronous SCPI sequences. Start takes the meter lease and
 * runs the configure steps. ReadNext then repeats the read steps until the wanted count is
 * gathered, runs the error-queue steps, and Finish reports the statistics once. When a sequence
 * finishes, its last reply goes to the continuation stored in m_next, so only one continuation
 * waits at a time. Every Release bumps a generation counter, so late timer and session callbacks
 * from an abandoned run find a different generation and do nothing.
 */
#include "procedure/BenchReadings.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "base/Seams.h"

#include <QTimer>

namespace calib {

using instruments::ScpiReply;
using instruments::ScpiRequest;

// Works on offsets from the first value. For {100.000001, 100.000003} the offsets are 0 and 2e-6,
// so meanOffset is 1e-6 and the mean is 100.000002. The squares sum to 2e-12, and dividing by n -
// 1 = 1 gives a deviation of about 1.414e-6. An empty list gives count 0 with mean and deviation
// 0; a single value gives its own mean and deviation 0.
MeterStats SampleStats(const QList<double> &values)
{
    MeterStats s;
    s.count = int(values.size());
    if (values.isEmpty())
        return s;
    // Deviations from the first value: readings of 6½ digits near 100 V
    // keep their last digits in the sums.
    const double base = values.first();
    double sum = 0;
    for (double v : values)
        sum += v - base;
    const double meanOffset = sum / s.count;
    s.mean = base + meanOffset;
    if (s.count < 2)
        return s;
    double squares = 0;
    for (double v : values)
        squares += (v - base - meanOffset) * (v - base - meanOffset);
    s.deviation = std::sqrt(squares / (s.count - 1));
    return s;
}

BenchReadings::BenchReadings(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<calib::BenchReadings::Result>();
    // This one handler serves every sequence. A failure ends the run with the sequence's error. A
    // success takes m_next out before calling it, because the continuation usually calls Run,
    // which stores a new m_next that the exchange must not overwrite.
    connect(&m_sequence, &instruments::ScpiSequence::finished, this,
            [this](bool ok, const QString &error, const ScpiReply &last) {
                ZLT_GUARD({
                    if (!m_busy)
                        return;
                    if (!ok) {
                        Finish(false, error);
                        return;
                    }
                    const auto next = std::exchange(m_next, nullptr);
                    if (next)
                        next(last);
                });
            });
}

BenchReadings::~BenchReadings() = default;

void BenchReadings::Release()
{
    // Bumping the generation silences the lost, opened and deferred-failure lambdas that Start
    // connected for the previous run.
    ++m_generation;
    m_busy = false;
    m_opened = false;
    m_next = nullptr;
    m_sequence.setSession(nullptr);
    // Cuts every connection from the session to this object, so a later holder's session signals
    // no longer reach it.
    if (m_lease.session())
        m_lease.session()->disconnect(this);
    m_lease.release();  // the line closes with its last holder
}

void BenchReadings::Cancel()
{
    Release();
}

void BenchReadings::Start(const BenchInstruments &bench, bool current, double range, int readings)
{
    Release();
    m_bench = bench;
    m_current = current;
    m_range = range;
    // For example, 0 readings becomes 1 and 250 becomes 100.
    m_wanted = std::clamp(readings, MinMeterReadings, MaxMeterReadings);
    m_values.clear();
    QString why;
    if (!m_lease.take(instruments::InstrumentLease::Role::Meter, m_bench.meter, m_bench.meterProfile, m_holder, false,
                      &why)) {
        // Said after the caller's own look at the start.
        const quint64 generation = m_generation;
        m_busy = true;
        QTimer::singleShot(0, this, [this, generation, why] {
            ZLT_GUARD(if (generation == m_generation) Finish(false, why));
        });
        return;
    }
    m_busy = true;
    instruments::ScpiSession *session = m_lease.session();
    const quint64 generation = m_generation;
    connect(session, &instruments::ScpiSession::lost, this, [this, generation](const QString &error) {
        ZLT_GUARD(if (generation == m_generation) Finish(false, error));
    });
    // m_opened only drives StepText's "connecting" text until the line is open.
    m_opened = session->isOpen();
    if (!m_opened)
        connect(session, &instruments::ScpiSession::opened, this, [this, generation](bool ok, const QString &) {
            ZLT_GUARD(if (generation == m_generation && ok) {
                m_opened = true;
                emit progress();
            });
        });
    m_sequence.setSession(session);
    // Sent again before a reading when a run's or another window's request
    // went to the meter in between.
    const auto configure = instruments::configureMeterSteps(m_bench.meterProfile, current, range);
    // The setup is cleared before the configure run starts and set only after it, so the configure
    // steps are not given to that first run as both setup and steps.
    m_sequence.setSetup({});
    Run(configure, [this](const ScpiReply &) {
        m_opened = true;
        ReadNext();
    });
    m_sequence.setSetup(configure);
    emit progress();
}

void BenchReadings::Run(const QList<ScpiRequest> &steps, std::function<void(const ScpiReply &)> next)
{
    // m_next must be stored before the sequence starts because the finished handler reads it. A
    // failed sequence never calls it.
    m_next = std::move(next);
    m_sequence.start(steps);
}

void BenchReadings::ReadNext()
{
    if (m_values.size() < m_wanted) {
        Run(instruments::readMeterSteps(m_bench.meterProfile, m_current, m_range), [this](const ScpiReply &last) {
            // Each completed read appends the last reply's value and asks for the next one, until
            // m_values reaches m_wanted.
            m_values << last.value;
            emit progress();
            ReadNext();
        });
        return;
    }
    // An error the meter raised while reading makes the readings worthless.
    const auto errors = instruments::errorQueueSteps(m_bench.meterProfile);
    // A profile with no error-queue steps finishes at once.
    if (errors.isEmpty()) {
        Finish(true, {});
        return;
    }
    // Only a failed sequence, handled in the constructor, turns this into a failure; a successful
    // error-queue run reports the readings.
    Run(errors, [this](const ScpiReply &) { Finish(true, {}); });
}

void BenchReadings::Finish(bool ok, const QString &error)
{
    Result r;
    r.ok = ok;
    r.error = error;
    // Release does not clear m_values, so Done() still gives the count after the report.
    if (ok)
        r.stats = SampleStats(m_values);
    // The run is released before finished is emitted, so a slot may call Start again and other
    // holders find the meter free.
    Release();
    emit finished(r);
}

QString BenchReadings::StepText() const
{
    if (!m_busy)
        return QString();
    if (!m_opened)
        return QStringLiteral("Мультиметр: подключение к %1…").arg(m_bench.meter.where());
    // Once every reading is in, only the error-queue check remains. Otherwise, with 2 of 5 done,
    // the text reads "показание 3 из 5".
    if (m_values.size() >= m_wanted)
        return QStringLiteral("Мультиметр: проверка его ошибок…");
    return QStringLiteral("Мультиметр: показание %1 из %2…").arg(m_values.size() + 1).arg(m_wanted);
}

} // namespace calib
