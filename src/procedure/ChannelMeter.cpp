/*
 * Feeds one analog channel's raw reply codes into a ReadingStats window and combines them with the
 * main window's state into a settle verdict. Call Feed once per accepted reply; State compares the
 * tick of the last Feed with now to tell whether replies still arrive. A change of channel or of
 * the channel's units per code clears the window, so codes from different channels or ranges never
 * mix. The free functions give operator texts: a range still to be sent, the range in force, and a
 * calibrated reading.
 */
#include "procedure/ChannelMeter.h"

#include <cmath>

#include "adjustment/CalibrationMath.h"
#include "controls/TRadioGroup.h"
#include "link/PacketFill.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

namespace calib {

void ChannelMeter::SetChannel(int channel)
{
    if (channel == m_channel)
        return;
    m_channel = channel;
    m_hasReply = false;
    m_stats.clear();
}

void ChannelMeter::SetLimits(const SettleLimits &limits)
{
    // Setting a window size empties the window, so it is only set when the size differs.
    if (limits.window != m_stats.window())
        m_stats.setWindow(limits.window);
    m_limits = limits;
    // Keeps the limits' window equal to the size the stats actually use.
    m_limits.window = m_stats.window();
}

void ChannelMeter::Feed(const TRcvPak &reply, const ChannelRanges &ranges, std::uint32_t now)
{
    // Only channels 1 to 16 are read from reply.Data; any other channel leaves the state
    // untouched.
    if (m_channel < 1 || m_channel > 16)
        return;
    // Units per code stand for the range in force: when they change, the old codes are dropped.
    const long double perCode = ChannelUnitPerCode(m_channel, ranges);
    if (perCode != m_perCode) {
        m_stats.clear();
        m_perCode = perCode;
    }
    m_lastCode = reply.Data[m_channel];
    m_stats.add(m_lastCode);
    m_hasReply = true;
    m_lastTick = now;
}

SettleState ChannelMeter::State(const TFormMain &f, std::uint32_t now) const
{
    SettleInputs in;
    in.receiving = f.CheckBoxReceive->isChecked();
    // Unsigned difference: a wrap of the tick count still gives the interval.
    in.repliesArriving = m_hasReply && std::uint32_t(now - m_lastTick) <= StaleMs;
    in.rangePending = RangePendingText(f, m_channel);
    return Settle(m_stats, m_limits, in, LocaleDecimalSeparator());
}

QString RangePendingText(const TFormMain &f, int channel)
{
    // Builds the tuning fill from the four range groups as they are chosen now, to compare it with
    // what is in force.
    TuningInputs in;
    in.channel11Item = f.RadioGroupChannel11->ItemIndex();
    in.channel12Item = f.RadioGroupChannel12->ItemIndex();
    in.channel15Item = f.RadioGroupChannel15->ItemIndex();
    in.channel16Item = f.RadioGroupChannel16->ItemIndex();
    const TuningFill chosen = FillPackTuning(in);
    int entry = 0;
    // Channels 11, 12, 15 and 16 map to entries 1 to 4. Other channels have no range choice, so
    // nothing can be pending.
    switch (channel) {
    case 11: entry = 1; break;
    case 12: entry = 2; break;
    case 15: entry = 3; break;
    case 16: entry = 4; break;
    default: return QString();
    }
    // The chosen entry differing from the same entry of K means the choice is still waiting for an
    // exchange.
    if (chosen.K[entry] == K[entry])
        return QString();
    return QStringLiteral("Диапазон канала %1, выбранный на странице «БАВ», ещё не передан в ЗЛТ: "
                          "сделайте обмен на странице «БАВ».")
        .arg(channel);
}

QString ChannelRangeText(const TFormMain &f, int channel, const ChannelRanges &ranges)
{
    const TRadioGroup *group = nullptr;
    switch (channel) {
    case 11: group = f.RadioGroupChannel11; break;
    case 12: group = f.RadioGroupChannel12; break;
    case 15: group = f.RadioGroupChannel15; break;
    case 16: group = f.RadioGroupChannel16; break;
    default: break;
    }
    // A group with no selection (index -1) or an index outside its items falls back to the
    // full-scale text.
    if (group && group->ItemIndex() >= 0 && group->ItemIndex() < group->Items().size())
        return group->Items().at(group->ItemIndex());
    return QStringLiteral("±%1 %2")
        .arg(FloatToStr4(double(ChannelFullScale(channel, ranges)), LocaleDecimalSeparator()),
             ChannelUnitOf(channel, ranges).label);
}

QString ShownText(const TFormMain &f, int channel, const ChannelRanges &ranges, long double meanCode)
{
    // ArrM0 and ArrK are indexed from 0 while channels count from 1, hence channel - 1.
    const long double c = CalibratedReadingAt(meanCode, f.ArrM0[channel - 1], f.ArrK[channel - 1]);
    return ChannelText(channel, c, ranges, LocaleDecimalSeparator()) + u' ' + ChannelUnitOf(channel, ranges).label;
}

} // namespace calib
