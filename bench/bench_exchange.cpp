// One full exchange against zlt-sim on a pseudo-terminal, through the
// program's own link layer: purge, ready request 0x0F, answer 0xF0, the
// 8-byte voltage packet, the 33-byte reply. Prints the distribution and how
// far it lies above the time the line itself needs. Asserts nothing.
//
//   bench_exchange [N] [zlt-sim options...]

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "SimProcess.h"
#include "link/SerialPort.h"
#include "link/WireRecords.h"

// Times N exchanges (default 300; an argument that is not a positive number gives 1), and every
// later argument goes to zlt-sim, so "bench_exchange 50 --noise 1" makes 50 exchanges with the
// options "--noise 1".
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    QStringList options;
    for (int i = 2; i < argc; ++i)
        options << QString::fromLocal8Bit(argv[i]);

    SimProcess sim;
    if (!sim.start(options)) {
        std::fprintf(stderr, "bench_exchange: %s\n", qPrintable(sim.errorText()));
        return 1;
    }
    // The line settings are applied before StartSystem opens the simulator's pseudo-terminal.
    SetLineParameters(CommConfig);
    if (!StartSystem(sim.path())) {
        std::fprintf(stderr, "bench_exchange: cannot open %s\n", qPrintable(sim.path()));
        return 1;
    }

    TPacked packet;
    packet.Control = 0xC0;
    packet.UMant1 = 26666;
    // The packet is coded once, outside the loop, so every exchange sends the same bytes.
    const auto bytes = packet.bytes();

    std::vector<double> total, ready;
    int faults = 0;
    QElapsedTimer t;
    for (int i = 0; i < n; ++i) {
        // Restarted for each exchange, so both the ready time and the full time count from the
        // purge.
        t.start();
        CommPurge();
        const std::uint8_t request = wire::ReadyRequest;
        CommWrite(&request, 1);
        std::uint8_t answer = 0;
        const auto got = CommRead(&answer, 1);
        const double readyMs = t.nsecsElapsed() / 1e6;
        // A failed exchange is counted and skipped before anything is pushed, so total and ready
        // always hold the same exchanges, pair by pair.
        if (got != 1 || answer != wire::ReadyAnswer) {
            ++faults;
            continue;
        }
        CommWrite(bytes.data(), std::int64_t(bytes.size()));
        std::uint8_t reply[wire::ReplySize];
        if (CommRead(reply, wire::ReplySize) != std::int64_t(wire::ReplySize)) {
            ++faults;
            continue;
        }
        total.push_back(t.nsecsElapsed() / 1e6);
        ready.push_back(readyMs);
    }
    StopSystem();
    sim.stop();

    if (total.empty()) {
        std::printf("no complete exchange, %d faults\n", faults);
        return 0;
    }
    // Picks the sample nearest the quantile: with 300 samples and q = 0.9, 0.9 × 299 + 0.5 =
    // 269.6, which gives index 269.
    auto pick = [](std::vector<double> v, double q) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
    };
    // 11 bit times per byte at 38400 baud gives about 0.2865 ms a byte.
    constexpr double byteMs = 11 * 1000.0 / 38400;
    // 43 bytes are 1 request + 1 answer + 8 packet + 33 reply, about 12.32 ms on the line, so the
    // floor is about 14.32 ms.
    const double wire = 43 * byteMs;
    const double floorMs = wire + 2 * 1.0;  // the default latency, twice
    const double median = pick(total, 0.5);
    std::printf("exchanges: %zu complete, %d faults\n", total.size(), faults);
    std::printf("full exchange ms: median %.3f  p90 %.3f  max %.3f  min %.3f\n", median, pick(total, 0.9),
                pick(total, 1.0), pick(total, 0.0));
    std::printf("ready answer ms:  median %.3f  p90 %.3f  max %.3f  (floor %.3f)\n", pick(ready, 0.5),
                pick(ready, 0.9), pick(ready, 1.0), 2 * byteMs + 1.0);
    std::printf("wire time of 43 bytes %.3f ms, floor with 2 x 1 ms latency %.3f ms\n", wire, floorMs);
    std::printf("median above the wire time: %.3f ms; above the floor: %.3f ms\n", median - wire, median - floorMs);
    std::printf("simulator: %s\n", qPrintable(sim.countLine()));
    return 0;
}
