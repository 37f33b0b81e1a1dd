#include "procedure/BenchReadings.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "base/Seams.h"

namespace calib {

using instruments::ScpiReply;
using instruments::ScpiRequest;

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
}

BenchReadings::~BenchReadings()
{
    delete m_session;  // its sequence with it
}

void BenchReadings::Release()
{
    ++m_generation;
    m_busy = false;
    m_opened = false;
    m_next = nullptr;
    if (m_session) {
        // We may be inside one of its signals.
        m_session->disconnect(this);
        m_sequence->disconnect(this);
        m_session->close();
        m_session->deleteLater();
        m_session = nullptr;
        m_sequence = nullptr;
    }
}

void BenchReadings::Cancel()
{
    Release();
}

void BenchReadings::Start(const BenchInstruments &bench, bool current, double range, int readings)
{
    Release();
    m_bench = bench;
    m_busy = true;
    m_wanted = std::clamp(readings, MinMeterReadings, MaxMeterReadings);
    m_values.clear();
    m_session = new instruments::ScpiSession;
    m_sequence = new instruments::ScpiSequence(*m_session, m_session);
    const quint64 generation = m_generation;
    connect(m_sequence, &instruments::ScpiSequence::finished, this,
            [this, generation](bool ok, const QString &error, const ScpiReply &last) {
                ZLT_GUARD({
                    if (generation != m_generation)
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
    connect(m_session, &instruments::ScpiSession::lost, this, [this, generation](const QString &error) {
        ZLT_GUARD(if (generation == m_generation) Finish(false, error));
    });
    connect(m_session, &instruments::ScpiSession::opened, this,
            [this, generation, current, range](bool ok, const QString &error) {
                ZLT_GUARD({
                    if (generation != m_generation)
                        return;
                    if (!ok) {
                        Finish(false, error);
                        return;
                    }
                    m_opened = true;
                    emit progress();
                    Run(instruments::configureMeterSteps(m_bench.meterProfile, current, range),
                        [this](const ScpiReply &) { ReadNext(); });
                });
            });
    m_session->open(m_bench.meter, m_bench.meterProfile.timeoutMs);
    emit progress();
}

void BenchReadings::Run(const QList<ScpiRequest> &steps, std::function<void(const ScpiReply &)> next)
{
    m_next = std::move(next);
    m_sequence->start(steps);
}

void BenchReadings::ReadNext()
{
    if (m_values.size() < m_wanted) {
        Run(instruments::readMeterSteps(m_bench.meterProfile), [this](const ScpiReply &last) {
            m_values << last.value;
            emit progress();
            ReadNext();
        });
        return;
    }
    // An error the meter raised while reading makes the readings worthless.
    if (m_bench.meterProfile.errorQueue.isEmpty()) {
        Finish(true, {});
        return;
    }
    Run({ScpiRequest::errorQueue(m_bench.meterProfile.errorQueue, m_bench.meterProfile.timeoutMs)},
        [this](const ScpiReply &) { Finish(true, {}); });
}

void BenchReadings::Finish(bool ok, const QString &error)
{
    Result r;
    r.ok = ok;
    r.error = error;
    if (ok)
        r.stats = SampleStats(m_values);
    Release();
    emit finished(r);
}

QString BenchReadings::StepText() const
{
    if (!m_busy)
        return QString();
    if (!m_opened)
        return QStringLiteral("Мультиметр: подключение к %1…").arg(m_bench.meter.where());
    if (m_values.size() >= m_wanted)
        return QStringLiteral("Мультиметр: проверка его ошибок…");
    return QStringLiteral("Мультиметр: показание %1 из %2…").arg(m_values.size() + 1).arg(m_wanted);
}

} // namespace calib
