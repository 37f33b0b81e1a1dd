#pragma once
// One analog channel watched by an assistant window: the settled reading of
// its raw codes, fed with every accepted reply, and what the main window
// says about it (its range in force, its calibration codes, reception).

#include <QString>
#include <cstdint>

#include "adjustment/ReadingStats.h"
#include "display/ReplyConversion.h"
#include "link/WireRecords.h"

class TFormMain;

namespace calib {

class ChannelMeter {
public:
    explicit ChannelMeter(int channel = 1) : m_channel(channel) {}

    int Channel() const { return m_channel; }
    // Another channel: its readings start afresh.
    void SetChannel(int channel);

    const SettleLimits &Limits() const { return m_limits; }
    // A new window size empties the window.
    void SetLimits(const SettleLimits &limits);
    void Clear() { m_stats.clear(); }

    // One accepted reply at tick `now`. A change of the channel's range
    // empties the window first: codes of two ranges do not average.
    void Feed(const TRcvPak &reply, const ChannelRanges &ranges, std::uint32_t now);

    const ReadingStats &Stats() const { return m_stats; }
    bool HasReply() const { return m_hasReply; }
    std::int16_t LastCode() const { return m_lastCode; }

    // Whether a point may be taken now, or what it waits for.
    SettleState State(const TFormMain &form, std::uint32_t now) const;

private:
    int m_channel;
    SettleLimits m_limits;
    ReadingStats m_stats{SettleLimits{}.window};
    bool m_hasReply = false;
    std::int16_t m_lastCode = 0;
    std::uint32_t m_lastTick = 0;
    long double m_perCode = 0;   // the range the codes were read on
};

// Why the range chosen for channel 11, 12, 15 or 16 on page "БАВ" is not yet
// the one in force (no exchange on "БАВ" since), or empty.
QString RangePendingText(const TFormMain &form, int channel);

// The channel's range as the operator knows it: the item of its range group
// for 11, 12, 15, 16, else its full scale ("±215.04 В").
QString ChannelRangeText(const TFormMain &form, int channel, const ChannelRanges &ranges);

// The value shown for a code in the channel window's style, with its unit:
// the indicator's text of the reading with the channel's codes in force.
QString ShownText(const TFormMain &form, int channel, const ChannelRanges &ranges, long double meanCode);

} // namespace calib
