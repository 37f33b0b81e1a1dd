// The simulator byte by byte: any bytes at any times, with any faults. The
// model accounts for every byte it was fed (a request, a packet byte or a
// dropped one), answers only complete packets with a 33-byte reply, and the
// responder's counts agree with the events it reported.

#include <cmath>
#include <deque>

#include "DeviceModel.h"
#include "FuzzSupport.h"
#include "Responder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    sim::ResponderOptions o;
    o.seed = in.ConsumeIntegral<std::uint64_t>();
    o.exclusive = in.ConsumeBool();
    for (double &rate : o.rate) {
        rate = in.ConsumeProbability<double>() * (o.exclusive ? 1.0 / sim::FaultKinds : 1.0);
    }
    o.wrongByte = in.ConsumeIntegral<std::uint8_t>();
    o.shortLen = in.ConsumeIntegralInRange(1, 32);
    o.longLen = in.ConsumeIntegralInRange(34, 300);
    o.pauseAt = in.ConsumeIntegralInRange(1, 32);
    o.garbageLen = in.ConsumeIntegralInRange(1, 300);
    o.errors.noise = in.ConsumeFloatingPointInRange(0.0, 1000.0);
    sim::Responder responder(o);
    sim::DeviceModel model(o.seed);

    std::deque<sim::OutByte> out;
    double now = 0;
    std::uint64_t fed = 0, ready = 0, packetBytes = 0, replies = 0;
    std::uint64_t requests = 0, packets = 0;
    while (in.remaining_bytes() > 0) {
        const std::uint8_t byte = in.ConsumeIntegral<std::uint8_t>();
        now += in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeFloatingPointInRange(0.0, 200.0) : 0.3;
        ++fed;
        switch (model.feed(byte, now)) {
        case sim::Answer::Ready:
            ++ready;
            FUZZ_CHECK(byte == 0x0F, "ready answer to %02X", byte);
            break;
        case sim::Answer::Reply:
            ++replies;
            packetBytes += model.lastPacket().size();
            FUZZ_CHECK(model.lastPacket().size() == wire::packetLength(model.lastPacket()[0]),
                       "a packet of %zu bytes", model.lastPacket().size());
            FUZZ_CHECK(model.state() == sim::DeviceModel::State::Idle, "not idle after a packet");
            break;
        case sim::Answer::None:
            break;
        }
        const std::size_t queued = out.size();
        const auto ev = responder.receive(byte, now, out);
        // An answer never goes out before the byte it answers, nor with a
        // gap that is not a time.
        for (std::size_t i = queued; i < out.size(); ++i)
            FUZZ_CHECK(out[i].notBeforeMs >= now && std::isfinite(out[i].notBeforeMs) && out[i].gapMs >= 0
                           && std::isfinite(out[i].gapMs),
                       "byte %zu queued at %g for %g, gap %g", i, now, out[i].notBeforeMs, out[i].gapMs);
        requests += ev.request;
        packets += ev.packet;
        if (ev.dropLine) {
            responder.lineLost();
            out.clear();
        }
        // The line takes the bytes as they fall due.
        while (!out.empty() && out.front().notBeforeMs <= now)
            out.pop_front();
    }
    model.cancel();
    FUZZ_CHECK(fed == ready + packetBytes + model.droppedBytes(),
               "fed %llu = ready %llu + packet bytes %llu + dropped %llu", (unsigned long long)fed,
               (unsigned long long)ready, (unsigned long long)packetBytes,
               (unsigned long long)model.droppedBytes());
    FUZZ_CHECK(model.packets() == replies, "packets %llu, replies %llu", (unsigned long long)model.packets(),
               (unsigned long long)replies);

    const sim::Counts c = responder.counts();
    FUZZ_CHECK(c.requests == requests && c.packets == packets, "counts %s", c.line().c_str());
    FUZZ_CHECK(c.ready <= c.requests && c.replies <= c.packets, "counts %s", c.line().c_str());
    std::uint64_t injected = 0;
    for (const std::uint64_t f : c.faults)
        injected += f;
    if (o.exclusive) {
        // One kind at most per exchange; a ready request is an exchange.
        FUZZ_CHECK(injected <= c.requests, "exclusive: %s", c.line().c_str());
    }
    const auto reply = model.lastReply().bytes();
    FUZZ_CHECK(TRcvPak::fromBytes(reply.data()).bytes() == reply, "reply bytes");
    (void)sim::truthText(model.truth(), model.packets());
    return 0;
}
