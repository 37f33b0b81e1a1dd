/*
 * Turns each byte read from the line into timed answer bytes for the I/O loop: receive advances
 * its own arrival clock, feeds the byte to the DeviceModel, and acts on the model's answer. A
 * ready request draws the exchange's fault plan. The plan then shapes the ready answer, or it is
 * held until the packet completes and shapes the reply. It is cleared when the exchange ends. The
 * counts kept here are merged with the model's packet and dropped-byte counts in counts(), and
 * dueMs tells the loop when each queued byte may be handed on.
 */
#include "Responder.h"

#include <algorithm>

namespace sim {

namespace {

// Kept in the order of the Fault enum, so int(f) indexes it directly and faultFromName returns
// Fault(i) for a match at index i.
constexpr const char *FaultNames[FaultKinds] = {
    "no-ready", "wrong-ready", "short", "long", "pause", "garbage", "drop",
};

} // namespace

const char *faultName(Fault f)
{
    return FaultNames[int(f)];
}

std::optional<Fault> faultFromName(std::string_view name)
{
    // Matching is exact and case-sensitive; any other spelling gives nullopt.
    for (int i = 0; i < FaultKinds; ++i)
        if (name == FaultNames[i])
            return Fault(i);
    return std::nullopt;
}

std::string Counts::line() const
{
    std::string s = "requests=" + std::to_string(requests) + " ready=" + std::to_string(ready)
        + " packets=" + std::to_string(packets) + " replies=" + std::to_string(replies)
        + " dropped=" + std::to_string(dropped);
    // One "name=count" for each kind, in enum order.
    for (int i = 0; i < FaultKinds; ++i)
        s += std::string(" ") + FaultNames[i] + "=" + std::to_string(faults[i]);
    return s;
}

// The seed is XORed with two different constants, so the same seed gives three streams: the
// model's own, the fault draws and the random bytes.
Responder::Responder(const ResponderOptions &options)
    : m_opt(options),
      m_model(options.seed, options.errors),
      // Separate streams: the fault draws do not shift with the number of
      // random bytes sent, nor with the model's noise.
      m_faultDraws(options.seed ^ 0xFA17'0000'0000'0002ull),
      m_randomBytes(options.seed ^ 0xB17E'0000'0000'0003ull)
{
}

double Responder::dueMs(const OutByte &b, double lastWriteMs)
{
    // With ByteMs = 11000 / 38400 ≈ 0.2865 ms, a byte with notBeforeMs 10 and gap 0, after a write
    // at 9, is due at max(10.2865, 9.2865) = 10.2865. The next byte of the same burst is then due
    // at max(10.2865, 10.573) = 10.573, so queued bytes go out one byte time apart.
    return std::max(b.notBeforeMs + ByteMs, lastWriteMs + ByteMs + b.gapMs);
}

void Responder::planExchange()
{
    // One uniform draw walks the rates, subtracting each kind it passes. With no-ready 0.2 and
    // short 0.3 and the rest 0, u = 0.35 fails no-ready, leaves 0.15, skips the zero rates and
    // picks short. A u at or above the sum picks nothing.
    if (m_opt.exclusive) {
        m_plan = {};
        double u = m_faultDraws.uniform();
        for (int i = 0; i < FaultKinds; ++i) {
            if (u < m_opt.rate[i]) {
                m_plan[i] = true;
                break;
            }
            u -= m_opt.rate[i];
        }
        return;
    }
    // Every kind is drawn on every exchange, so one kind's sequence does not
    // depend on the rates of the others.
    for (int i = 0; i < FaultKinds; ++i)
        m_plan[i] = m_faultDraws.uniform() < m_opt.rate[i];
}

void Responder::sendGarbage(double afterMs, double gapMs, std::deque<OutByte> &out)
{
    // Only the first random byte carries the gap; the others follow it back to back.
    for (int i = 0; i < m_opt.garbageLen; ++i)
        out.push_back({m_randomBytes.byte(), afterMs, i == 0 ? gapMs : 0.0});
    count(Fault::Garbage);
}

Responder::Event Responder::receive(std::uint8_t byte, double readMs, std::deque<OutByte> &out)
{
    Event ev;
    // The byte has been on the wire for one byte time when it is complete;
    // bytes written together arrive one byte time apart.
    m_arrivalMs = std::max(readMs, m_arrivalMs) + ByteMs;
    // Three bytes read together at readMs 100 arrive at 100.2865, 100.573 and 100.859. A byte read
    // after the last arrival time starts again from its own readMs.
    const double arrival = m_arrivalMs;
    const double answerAt = arrival + m_opt.latencyMs;

    // The model sees the arrival time, not the read time, for its gap rule on partial packets.
    switch (m_model.feed(byte, arrival)) {
    case Answer::None:
        break;

    case Answer::Ready:
        ev.request = true;
        ++m_counts.requests;
        // The plan is drawn only here and is used again when this exchange's packet completes.
        planExchange();
        // Drop takes precedence over every other planned kind: the plan is cleared and nothing is
        // sent, and the caller learns from dropLine that the line must go.
        if (planned(Fault::Drop)) {
            count(Fault::Drop);
            m_model.cancel();
            m_plan = {};
            ev.dropLine = true;
            break;
        }
        if (planned(Fault::NoReady) || planned(Fault::WrongReady)) {
            // The host sends no packet after a missing or wrong answer.
            m_model.cancel();
            // After no-ready, the garbage is due garbageGapMs after the request's arrival. After
            // wrong-ready, it is due garbageGapMs after the wrong byte goes out.
            if (planned(Fault::NoReady)) {
                count(Fault::NoReady);
                // Nothing went out: the silence counts from the request.
                if (planned(Fault::Garbage))
                    sendGarbage(arrival + m_opt.garbageGapMs, 0.0, out);
            } else {
                count(Fault::WrongReady);
                out.push_back({m_opt.wrongByte, answerAt, 0.0});
                if (planned(Fault::Garbage))
                    sendGarbage(answerAt, m_opt.garbageGapMs, out);
            }
            m_plan = {};
            break;
        }
        // The normal path: 0xF0 answers the request after the latency, and the plan stays for the
        // reply.
        out.push_back({wire::ReadyAnswer, answerAt, 0.0});
        ++m_counts.ready;
        break;

    case Answer::Reply: {
        ev.packet = true;
        const auto full = m_model.lastReply().bytes();
        std::vector<std::uint8_t> reply(full.begin(), full.end());
        // Short keeps the first shortLen bytes, clamped to 1..32, so 20 sends bytes 0..19. Long
        // appends random bytes until the reply is longLen bytes long.
        if (planned(Fault::Short)) {
            reply.resize(std::size_t(std::clamp(m_opt.shortLen, 1, int(wire::ReplySize) - 1)));
            count(Fault::Short);
        } else if (planned(Fault::Long)) {
            while (int(reply.size()) < m_opt.longLen)
                reply.push_back(m_randomBytes.byte());
            count(Fault::Long);
        }
        // The pause is used and counted only when pauseAt falls inside the reply as sent. For
        // example, a 10-byte short reply with pauseAt 20 gets no pause.
        const bool pause = planned(Fault::Pause) && m_opt.pauseAt >= 1 && std::size_t(m_opt.pauseAt) < reply.size();
        if (pause)
            count(Fault::Pause);
        // The extra gap sits on byte pauseAt, so with pauseAt 20 bytes 0..19 go out, then byte 20
        // waits pauseMs more.
        for (std::size_t i = 0; i < reply.size(); ++i)
            out.push_back({reply[i], answerAt, pause && i == std::size_t(m_opt.pauseAt) ? m_opt.pauseMs : 0.0});
        ++m_counts.replies;
        // The garbage's gap counts from the reply's last byte, because it trails the reply in the
        // queue.
        if (planned(Fault::Garbage))
            sendGarbage(answerAt, m_opt.garbageGapMs, out);
        m_plan = {};
        break;
    }
    }
    return ev;
}

void Responder::lineLost()
{
    m_model.cancel();
    m_plan = {};
    // Resetting the arrival clock lets the first byte on the new line start from its own read
    // time.
    m_arrivalMs = -1e300;
}

Counts Responder::counts() const
{
    // The packet and dropped-byte counts come from the model, the rest from here.
    Counts c = m_counts;
    c.packets = m_model.packets();
    c.dropped = m_model.droppedBytes();
    return c;
}

} // namespace sim
