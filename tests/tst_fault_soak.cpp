// Continuous exchange against the simulator with every fault kind injected
// at a known rate from a fixed seed: the program counts each injected fault
// exactly once, under the reason it belongs to, counts every completed
// exchange once (PackCount) and loses none. The long run is bench_soak.

#include <QtTest>

#include <QStandardPaths>
#include <QTemporaryDir>

#include "FaultSoak.h"

Q_DECLARE_METATYPE(soak::Phase)

class TestFaultSoak : public QObject {
    Q_OBJECT

private:
    // In memory where the system has it: a disk busy with others' builds can
    // hold the simulator's writes of its event log.
    QTemporaryDir m_dir{QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                            ? QStringLiteral("/dev/shm/tst_fault_soak-XXXXXX")
                            : QDir::tempPath() + QStringLiteral("/tst_fault_soak-XXXXXX")};

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }

    void everyFaultIsCountedOnce_data();
    void everyFaultIsCountedOnce();
};

void TestFaultSoak::everyFaultIsCountedOnce_data()
{
    QTest::addColumn<soak::Phase>("phase");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<int>("seed");
    QTest::addColumn<QStringList>("kinds");   // each injected at least once with this seed
    QTest::addColumn<bool>("busy");           // the window thread sleeps the periods out

    QTest::newRow("no-ready, wrong-ready, short, long, garbage, drop")
        << soak::Phase::Exact << 900 << 11
        << QStringList{"no-ready", "wrong-ready", "short", "long", "garbage", "drop"} << false;
    // What a long reply or garbage leaves is still in the driver's queue at
    // every purge: the purge counts it all the same.
    QTest::newRow("the same, window thread busy between cycles")
        << soak::Phase::Exact << 600 << 13 << QStringList{"no-ready", "wrong-ready", "short", "long", "garbage"}
        << true;
    QTest::newRow("pause") << soak::Phase::Pause << 240 << 12 << QStringList{"pause"} << false;
}

void TestFaultSoak::everyFaultIsCountedOnce()
{
    QFETCH(soak::Phase, phase);
    QFETCH(int, cycles);
    QFETCH(int, seed);
    QFETCH(QStringList, kinds);
    QFETCH(bool, busy);

    // A run the machine starved past the phase's margins (the simulator's
    // late bytes or the program's late cycles say so) is played again; a
    // wrong account in a run it did not starve fails at once. When the
    // machine starves three runs in a row, only the checks no timing can
    // change are made, and the test says so.
    for (int attempt = 1;; ++attempt) {
        soak::Settings s;
        s.phase = phase;
        s.cycles = cycles;
        s.seed = std::uint64_t(seed);
        s.busyWindowThread = busy;
        s.dir = m_dir.path();
        s.name = QStringLiteral("%1-%2-%3")
                     .arg(phase == soak::Phase::Exact ? "exact" : "pause")
                     .arg(busy ? "busy" : "idle")
                     .arg(attempt);
        const soak::Result r = soak::Run(s);
        QVERIFY2(r.startError.isEmpty(), qPrintable(r.startError));
        qInfo("attempt %d\n%s", attempt, qPrintable(r.report));
        if (!r.exact() && r.starved() && attempt < 3)
            continue;
        if (!r.exact() && r.starved()) {
            QVERIFY2(r.timingFreeMismatches.isEmpty(), qPrintable(r.timingFreeMismatches.join(u'\n')));
            QSKIP(qPrintable(QStringLiteral("the machine starved three runs (the simulator %1 ms late, a cycle "
                                            "%2 ms late): only the program's own bookkeeping was checked")
                                 .arg(r.simTiming.latestMs, 0, 'f', 1)
                                 .arg(r.trace.latestStartMs, 0, 'f', 1)));
        }
        QVERIFY2(r.exact(), qPrintable(QStringLiteral("%1%2\n%3")
                                           .arg(r.mismatches.join(u'\n'))
                                           .arg(r.starved() ? QStringLiteral("\n(the machine starved this run too)")
                                                            : QString())
                                           .arg(r.report)));
        for (const QString &kind : kinds)
            QVERIFY2(r.sim.value(kind) >= 1, qPrintable(kind + QStringLiteral(" was never injected")));
        QVERIFY(r.trace.cycles >= cycles);
        break;
    }
}

QTEST_MAIN(TestFaultSoak)
#include "tst_fault_soak.moc"
