// One exchange with the device: the active page's packet after the ready
// exchange, then the analog block's reply. Runs on the window thread from
// the send action, its key and the 30 ms timer.

#include <QAction>
#include <QRadioButton>
#include <chrono>
#include <thread>

#include "controls/TRadioGroup.h"
#include "link/ExchangeTexts.h"
#include "link/ExchangeTrace.h"
#include "link/PacketFill.h"
#include "link/SerialPort.h"
#include "link/WireRecords.h"
#include "base/Arith.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "controls/Tag.h"
#include "mainform/TUFormMain.h"

void TFormMain::ActionSendExecute(QObject *Sender)
{
    if (Sender == Timer1)
        WaitOutPeriod();
    ArmNextTick();
    if (ActionOnOffChange->isChecked())
        ReopenLostPort();
    try {
        RunExchange();
    } catch (const EZltError &e) {
        trace::error(e.message());
        // An error (not a fault) ends the cycle: continuous exchange goes
        // off first, so no tick can start a cycle while the box is open.
        if (ActionOnOffChange->isChecked())
            ActionOnOffChange->trigger();
        seams::showError(e.message());
    }
}

void TFormMain::ArmNextTick()
{
    // During continuous exchange the next tick falls due 30 ms after this
    // cycle started, never sooner: with reception off the reply left unread
    // may still be coming in before then, and a purge and ready request
    // meeting its tail would take one of its bytes for the answer. A longer
    // cycle is followed at once by the tick that fell due meanwhile.
    //
    // A timer wakes up a fraction of a millisecond late, and the lateness
    // would add to every period (32.7 instead of 33.3 exchanges a second).
    // So the timer is armed 1 ms early and the tick sleeps off the rest,
    // which also keeps the period whenever a timer fires early.
    m_cycleClock.start();
    if (ActionOnOffChange->isChecked())
        seams::startPacingTimer(Timer1, ContinuousPeriodMs - 1, m_cycleClock);
}

void TFormMain::WaitOutPeriod()
{
    if (!m_cycleClock.isValid())
        return;
    const qint64 left = qint64(ContinuousPeriodMs) * 1000000 - m_cycleClock.nsecsElapsed();
    if (left > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(left));
}

void TFormMain::Fault(const QString &Reason)
{
    trace::fault(Reason);
    // Its low 32 bits, as every integer field keeps them: after 2147483647
    // comes -2147483648 (a plain signed + 1 would be undefined there).
    SetTimeOutCount(LowS32(std::int64_t(FTimeOutCount) + 1));
    StaticTextPrichina->setText(Reason);
    LabelTimeOutCount->setText(QString::number(TimeOutCount()));
}

void TFormMain::RunExchange()
{
    QWidget *const page = PageControl1->currentWidget();
    std::array<std::uint8_t, 8> packet{};
    std::size_t length = 0;
    const auto take = [&](const auto &bytes) {
        std::copy(bytes.begin(), bytes.end(), packet.begin());
        length = bytes.size();
    };
    TPackedDigit packDigit;

    if (page == TabSheetU) {
        VoltageInputs in;
        in.sel1 = CheckBoxSel1->isChecked();
        in.ch12Item = RadioGroupCh12->ItemIndex();
        in.uRange1Item = RadioGroupURange1->ItemIndex();
        in.uRange2Item = RadioGroupURange2->ItemIndex();
        in.sel2 = CheckBoxSel2->isChecked();
        in.ch34Item = RadioGroupCh34->ItemIndex();
        in.uRange3Item = RadioGroupURange3->ItemIndex();
        in.uRange4Item = RadioGroupURange4->ItemIndex();
        in.codU1 = CodU1;
        in.codU2 = CodU2;
        take(FillPack(in).bytes());
    } else if (page == TabSheetTok) {
        const bool expMode = CheckBoxExp->isChecked();
        take(FillPackTok(RadioGroupRangeTok->ItemIndex(), expMode, CodTok1, ExpCur).bytes());
        if (expMode) {
            const std::uint32_t now = seams::tickCount();
            ExpCur = AdvanceExpCur(ExpCur, now, ExpCurT, ExpT);
            ExpCurT = now;
            LabelCurCur->setText(FloatToStr4(double(ExpCur), LocaleDecimalSeparator()));
        }
    } else if (page == TabSheetTuning) {
        TuningInputs in;
        in.channel11Item = RadioGroupChannel11->ItemIndex();
        in.channel12Item = RadioGroupChannel12->ItemIndex();
        in.channel15Item = RadioGroupChannel15->ItemIndex();
        in.channel16Item = RadioGroupChannel16->ItemIndex();
        in.adcCalibration = CheckBoxTuning->isChecked();
        const TuningFill fill = FillPackTuning(in);
        for (int i = 1; i <= 4; ++i)
            K[i] = fill.K[i];
        Label78->setText(HexUpper(fill.pack.Byte1, 2));
        Label79->setText(HexUpper(fill.pack.Byte2, 2));
        take(fill.pack.bytes());
    } else if (page == TabSheetFreq) {
        const TPackedFreq pack = FillPackFreq(CheckBoxDouble->isChecked(), FreqDbl, Frq, FreqAmpl);
        Label80->setText(HexUpper(pack.ID, 2));
        Label62->setText(HexUpper(pack.ByteTuning, 2));
        Label63->setText(HexUpper(pack.Ampl, 2));
        Label64->setText(HexUpper(pack.Freq, 8));
        take(pack.bytes());
    } else if (page == TabSheetRele) {
        const QRadioButton *const dry[8] = {RadioButtonDryIn1, RadioButtonDryIn2, RadioButtonDryIn3,
                                            RadioButtonDryIn4, RadioButtonDryIn5, RadioButtonDryIn6,
                                            RadioButtonDryIn7, RadioButtonDryIn8};
        std::array<bool, 8> dryContact{};
        for (int i = 0; i < 8; ++i)
            dryContact[i] = dry[i]->isChecked();
        std::array<bool, 16> relayOn{};
        for (const QCheckBox *box : GroupBoxDSOut->findChildren<QCheckBox *>()) {
            const int bit = Tag(box);
            if (box->isChecked() && bit >= 0 && bit < 16)
                relayOn[bit] = true;
        }
        packDigit = FillPackDigit(dryContact, relayOn);
        take(packDigit.bytes());
    }

    if (length > 0) {
        CommPurge();
        std::uint8_t tmpByte = wire::ReadyRequest;
        CommWrite(&tmpByte, 1);
        const std::int64_t count = CommRead(&tmpByte, 1);
        if (count == 0) {
            Fault(NoAnswerReason());
            return;
        }
        if (tmpByte != wire::ReadyAnswer) {
            Fault(WrongAnswerReason(tmpByte));
            return;
        }
        if (page == TabSheetRele) {
            Label59->setText(HexUpper(packDigit.Config, 2));
            Label60->setText(HexUpper(packDigit.Ctrl, 4));
        }
        CommWrite(packet.data(), std::int64_t(length));
    }
    ReceivePhase();
}

void TFormMain::ReceivePhase()
{
    TRcvPak reply;
    bool received = false;
    if (CheckBoxReceive->isChecked()) {
        std::array<std::uint8_t, TRcvPak::Size> raw{};
        const std::int64_t count = CommRead(raw.data(), std::int64_t(raw.size()));
        if (count < std::int64_t(raw.size())) {
            Fault(ShortReplyReason(std::uint32_t(count)));
            return;
        }
        reply = TRcvPak::fromBytes(raw.data());
        received = true;
        if (!ActionOnOffChange->isChecked())
            seams::showInformation(OutCountByteText(std::uint32_t(count)));
        RefreshIndicWindows(reply);
        ShowReply(reply);
    }
    FeedGraph(received ? &reply : nullptr);
    ++PackCount;   // modulo 65536
    LabelPackCount->setText(QString::number(PackCount));
}
