// The main window's exchange end to end: the real window against the
// simulator (or a scripted peer) over a pseudo-terminal, message boxes and
// beeps through the recorder.

#include <QtTest>

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <sys/resource.h>

#include "PtyPeer.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "controls/TLampPanel.h"
#include "controls/TRadioGroup.h"
#include "controls/TSpinButton.h"
#include "controls/VclLook.h"
#include "display/FormTmpInd.h"
#include "link/ExchangeTrace.h"
#include "link/SerialPort.h"
#include "base/Arith.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"

using Setup = std::function<void(TFormMain &)>;
Q_DECLARE_METATYPE(Setup)

namespace {

// Times (ms since the simulator started) of the events of one kind in a
// simulator's --events file.
QList<double> eventTimes(const QString &path, const QString &kind)
{
    QList<double> times;
    for (const SimProcess::Event &e : SimProcess::readEvents(path))
        if (e.kind == kind)
            times << e.ms;
    return times;
}

// The process's CPU time (all threads), ms.
double processCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

QStringList logLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

QByteArray replyBytes(const std::array<std::int16_t, 17> &data, std::uint8_t rele)
{
    TRcvPak r;
    r.Data = data;
    r.Rele = rele;
    return bytesOf(r.bytes());
}

QString dec(const char *text)
{
    return QString::fromLatin1(text).replace('.', LocaleDecimalSeparator());
}

// The period of continuous exchange: no cycle starts sooner after the last.
constexpr qint64 PeriodMs = 30;

// Arms the pacing timer of continuous exchange through its seam, to fire
// after fireMs (as the program asks when fireMs < 0), and keeps when each
// cycle began, on the program's own clock.
class PacingProbe {
public:
    explicit PacingProbe(int fireMs)
        : m_fireMs(fireMs),
          m_old(seams::setPacingTimerStarter([this](QTimer *timer, int ms, const QElapsedTimer &cycleStart) {
              starts << cycleStart;
              timer->start(m_fireMs < 0 ? ms : m_fireMs);
          }))
    {
    }
    ~PacingProbe() { seams::setPacingTimerStarter(m_old); }
    PacingProbe(const PacingProbe &) = delete;
    PacingProbe &operator=(const PacingProbe &) = delete;

    QList<QElapsedTimer> starts;
    // From each cycle's start to the next one's, whole ms rounded down: at
    // least PeriodMs exactly when the cycles kept the period.
    QList<qint64> spacings() const
    {
        QList<qint64> r;
        for (qsizetype i = 1; i < starts.size(); ++i)
            r << starts[i - 1].msecsTo(starts[i]);
        return r;
    }

private:
    int m_fireMs;
    seams::PacingTimerStarter m_old;
};

QString spacingText(QList<qint64> spacing)
{
    std::sort(spacing.begin(), spacing.end());
    return spacing.isEmpty() ? QStringLiteral("no cycles")
                             : QStringLiteral("%1 spacings, least %2 ms, median %3 ms, most %4 ms")
                                   .arg(spacing.size())
                                   .arg(spacing.first())
                                   .arg(spacing[spacing.size() / 2])
                                   .arg(spacing.last());
}

} // namespace

class TestExchange : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<TFormMain> m_form;
    QString m_log;

    // A fresh simulator (with extra options) and a fresh main window on it.
    bool startWithSim(const QStringList &options = {})
    {
        m_log = m_dir.filePath(QStringLiteral("packets-%1.log").arg(++m_logIndex));
        m_sim = std::make_unique<SimProcess>();
        if (!m_sim->start(QStringList{"--log", m_log} + options))
            return false;
        m_form = std::make_unique<TFormMain>(m_sim->path());
        return CommInit;
    }
    void startOn(const QString &port) { m_form = std::make_unique<TFormMain>(port); }
    int m_logIndex = 0;

    TFormMain &form() { return *m_form; }
    void send() { form().ActionSend->trigger(); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        m_seams = std::make_unique<SeamRecorder>();
        m_seams->fixedTicks = true;
        m_seams->ticks = 1000000;
    }
    void cleanup()
    {
        closeWindowOnSim(m_form, m_sim, m_seams);
    }

    void eachPageSendsItsPacket_data();
    void eachPageSendsItsPacket();
    void faultsAreCountedAndLeaveTheCycle_data();
    void faultsAreCountedAndLeaveTheCycle();
    void successKeepsTheLastReasonAndResetClearsIt();
    void continuousExchangeRunsThroughFaults();
    void currentOutOfRangeStopsContinuousExchangeBeforeTheBox();
    void arithmeticErrorsReachTheTrap();
    void packetCountWrapsAndNoPortIsTouchedWithoutReception();
    void faultCounterWrapsAfterItsTop();
    void replyIsShownOnIndicatorsLampsAndChannelWindows();
    void channelWindowEditsTheCodes();
    void channelWindowOpensOnTheOffsetCode();
    void receptionSwitchAnimatesTheHeight();
    void portChoiceReopensAndReports();
    void usbAdapterLatencyTimer_data();
    void usbAdapterLatencyTimer();
    void cyclesKeepThePeriodHoweverEarlyTheTimer_data();
    void cyclesKeepThePeriodHoweverEarlyTheTimer();
    void receptionSwitchDuringContinuousExchange();
    void lostPortComesBackByItself();
};

void TestExchange::eachPageSendsItsPacket_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("packet");   // "" : nothing is sent
    QTest::addColumn<QStringList>("captions");   // name=text pairs checked after

    QTest::newRow("БФН") << Setup([](TFormMain &f) {
        f.PageControl1->setCurrentWidget(f.TabSheetU);
        f.CheckBoxSel1->setChecked(true);
        f.RadioGroupCh12->SetItemIndex(1);
        f.RadioGroupURange1->SetItemIndex(1);
        f.CheckBoxSel2->setChecked(false);
        f.RadioGroupCh34->SetItemIndex(0);
        f.RadioGroupURange4->SetItemIndex(2);
        f.CodU1 = 0x1234;
        f.CodU2 = -1;
    }) << "10 90 34 12 FE FF FF 02" << QStringList{};
    QTest::newRow("БФТ exponential") << Setup([](TFormMain &f) {
        f.PageControl1->setCurrentWidget(f.TabSheetTok);
        f.RadioGroupRangeTok->SetItemIndex(1);
        f.CheckBoxExp->setChecked(true);
        f.ExpCur = 0.0005L;
        f.ExpCurT = 1000000;   // no time passes: the label shows the same current
    }) << "30 80 3E 03" << QStringList{"LabelCurCur=" + dec("0.0005")};
    QTest::newRow("БФТ plain") << Setup([](TFormMain &f) {
        f.PageControl1->setCurrentWidget(f.TabSheetTok);
        f.RadioGroupRangeTok->SetItemIndex(8);
        f.CodTok1 = 0x3E80;
    }) << "30 80 3E 0A" << QStringList{};
    QTest::newRow("БФИ") << Setup([](TFormMain &f) {
        f.PageControl1->setCurrentWidget(f.TabSheetFreq);
        f.CheckBoxDouble->setChecked(true);
        f.FreqDbl = 200;
        f.Frq = 1000;
        f.FreqAmpl = 0;
    }) << "20 C8 00 4E 62 10 00"
       << QStringList{"Label80=20", "Label62=C8", "Label63=00", "Label64=0010624E"};
    QTest::newRow("БДС") << Setup([](TFormMain &f) {
        f.PageControl1->setCurrentWidget(f.TabSheetRele);
        f.CheckBoxDS1->setChecked(true);
        f.CheckBoxDS16->setChecked(true);
        f.RadioButtonDryIn2->setChecked(true);
    }) << "50 02 01 80" << QStringList{"Label59=02", "Label60=8001"};
    QTest::newRow("БАВ") << Setup([](TFormMain &f) {
        f.PageControl1->setCurrentWidget(f.TabSheetTuning);
        f.RadioGroupChannel11->SetItemIndex(1);
        f.RadioGroupChannel12->SetItemIndex(0);
        f.RadioGroupChannel15->SetItemIndex(2);
        f.RadioGroupChannel16->SetItemIndex(0);
    }) << "40 88 00" << QStringList{"Label78=88", "Label79=00"};
}

void TestExchange::eachPageSendsItsPacket()
{
    QFETCH(Setup, setup);
    QFETCH(QString, packet);
    QFETCH(QStringList, captions);
    QVERIFY2(startWithSim(), qPrintable(m_sim->errorText()));
    setup(form());
    m_seams->clear();

    send();

    QCOMPARE(logLines(m_log), QStringList{packet});
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Пришло 33 байта")});
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Information);
    QCOMPARE(form().PackCount, quint16(1));
    QCOMPARE(form().LabelPackCount->text(), QStringLiteral("1"));
    QCOMPARE(form().TimeOutCount(), 0);
    QCOMPARE(m_seams->beeps, 0);
    for (const QString &pair : captions) {
        const QString name = pair.section('=', 0, 0);
        auto *label = form().findChild<QLabel *>(name);
        QVERIFY2(label, qPrintable(name));
        QCOMPARE(label->text(), pair.section('=', 1));
    }
    if (form().PageControl1->currentWidget() == form().TabSheetTuning) {
        QCOMPARE(double(K[1]), 0.01);
        QCOMPARE(double(K[3]), double(0.01L));
        QCOMPARE(double(K[2]), 1.0);
    }
    for (int i = 1; i <= 4; ++i)
        K[i] = 1;
}

void TestExchange::faultsAreCountedAndLeaveTheCycle_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no ready answer") << QStringList{"--fault", "no-ready=1"}
                                     << QStringLiteral("Не дождались ответа");
    QTest::newRow("echo") << QStringList{"--fault", "wrong-ready=1"}
                          << QStringLiteral("Неверный ответ от ЗЛТ 0F");
    QTest::newRow("wrong byte") << QStringList{"--fault", "wrong-ready=1", "--wrong-byte", "0xa5"}
                                << QStringLiteral("Неверный ответ от ЗЛТ A5");
    QTest::newRow("short reply") << QStringList{"--fault", "short=1"}
                                 << QStringLiteral("Не удалось принять данные из порта, пришло: 20 байт");
    // One byte short of the 33 that every other row of the exchange takes.
    QTest::newRow("reply one byte short") << QStringList{"--fault", "short=1", "--short-len", "32"}
                                          << QStringLiteral("Не удалось принять данные из порта, пришло: 32 байт");
    QTest::newRow("pause in reply") << QStringList{"--fault", "pause=1", "--pause-at", "12"}
                                    << QStringLiteral("Не удалось принять данные из порта, пришло: 12 байт");
}

void TestExchange::faultsAreCountedAndLeaveTheCycle()
{
    QFETCH(QStringList, options);
    QFETCH(QString, reason);
    QVERIFY2(startWithSim(options), qPrintable(m_sim->errorText()));
    form().PageControl1->setCurrentWidget(form().TabSheetU);
    m_seams->clear();

    send();

    QCOMPARE(form().StaticTextPrichina->text(), reason);
    QCOMPARE(form().TimeOutCount(), 1);
    QCOMPARE(form().LabelTimeOutCount->text(), QStringLiteral("1"));
    QCOMPARE(m_seams->beeps, 1);
    QCOMPARE(form().PackCount, quint16(0));
    QVERIFY(m_seams->boxes.isEmpty());   // a fault shows no box

    send();
    QCOMPARE(form().TimeOutCount(), 2);
    QCOMPARE(m_seams->beeps, 2);
}

void TestExchange::successKeepsTheLastReasonAndResetClearsIt()
{
    QVERIFY2(startWithSim(), qPrintable(m_sim->errorText()));
    // "Настройка" sends nothing; the simulator answers only packets, so the
    // reply read comes back empty.
    form().PageControl1->setCurrentWidget(form().TabSheetSettings);
    send();
    const QString reason = QStringLiteral("Не удалось принять данные из порта, пришло: 0 байт");
    QCOMPARE(form().StaticTextPrichina->text(), reason);
    QVERIFY(logLines(m_log).isEmpty());

    form().PageControl1->setCurrentWidget(form().TabSheetU);
    send();
    QCOMPARE(form().PackCount, quint16(1));
    QCOMPARE(form().StaticTextPrichina->text(), reason);

    m_seams->clear();
    form().Button1->click();
    QCOMPARE(form().StaticTextPrichina->text(), QString());
    QCOMPARE(form().LabelTimeOutCount->text(), QStringLiteral("0"));
    QCOMPARE(form().LabelPackCount->text(), QStringLiteral("0"));
    QCOMPARE(m_seams->beeps, 1);
}

void TestExchange::continuousExchangeRunsThroughFaults()
{
    QVERIFY2(startWithSim({"--fault", "short=0.3", "--seed", "7"}), qPrintable(m_sim->errorText()));
    form().PageControl1->setCurrentWidget(form().TabSheetU);
    form().show();
    // Faults and replies before: the switch resets both counters and labels.
    for (int i = 0; i < 20 && (form().TimeOutCount() == 0 || form().PackCount == 0); ++i)
        send();
    QVERIFY(form().LabelTimeOutCount->text() != QLatin1String("0"));
    QVERIFY(form().LabelPackCount->text() != QLatin1String("0"));
    m_seams->clear();

    form().ButtonOnOffChange->click();
    QVERIFY(form().ActionOnOffChange->isChecked());
    QCOMPARE(form().ButtonOnOffChange->text(), QStringLiteral("Выключить непрерывный обмен"));
    QVERIFY(form().Timer1->isActive());
    QVERIFY(!form().ButtonSend->isEnabled());
    QVERIFY(form().ActionSend->isEnabled());
    QCOMPARE(form().TimeOutCount(), 0);
    QCOMPARE(form().LabelTimeOutCount->text(), QStringLiteral("0"));
    QCOMPARE(form().PackCount, quint16(0));
    QCOMPARE(form().LabelPackCount->text(), QStringLiteral("0"));
    QCOMPARE(m_seams->beeps, 1);

    QTRY_VERIFY_WITH_TIMEOUT(form().PackCount >= 10 && form().TimeOutCount() >= 2, 10000);
    QVERIFY(form().ActionOnOffChange->isChecked());
    QVERIFY(m_seams->boxes.isEmpty());   // no count box while continuous
    QCOMPARE(m_seams->beeps, 1 + form().TimeOutCount());

    // The key O runs one exchange at once, also while the timer runs.
    const int before = form().PackCount + form().TimeOutCount();
    form().ActionSend->trigger();
    QCOMPARE(form().PackCount + form().TimeOutCount(), before + 1);

    form().ButtonOnOffChange->click();
    QVERIFY(!form().ActionOnOffChange->isChecked());
    QCOMPARE(form().ButtonOnOffChange->text(), QStringLiteral("Включить непрерывный обмен"));
    QVERIFY(!form().Timer1->isActive());
    QVERIFY(form().ButtonSend->isEnabled());
    const quint16 packs = form().PackCount;
    QTest::qWait(100);
    QCOMPARE(form().PackCount, packs);   // counters kept, nothing more runs
}

void TestExchange::currentOutOfRangeStopsContinuousExchangeBeforeTheBox()
{
    QVERIFY2(startWithSim(), qPrintable(m_sim->errorText()));
    form().PageControl1->setCurrentWidget(form().TabSheetTok);
    form().RadioGroupRangeTok->SetItemIndex(1);   // ±1 мА
    form().CheckBoxExp->setChecked(true);
    form().ExpCur = 0.0011L;
    form().ExpCurT = 1000000;

    bool onAtBox = true;
    bool timerAtBox = true;
    seams::setBoxHandler([&](seams::BoxKind kind, const QString &text) {
        m_seams->boxes.append({kind, text});
        onAtBox = form().ActionOnOffChange->isChecked();
        timerAtBox = form().Timer1->isActive();
    });
    form().ButtonOnOffChange->click();
    m_seams->clear();
    QTRY_COMPARE_WITH_TIMEOUT(m_seams->boxes.size(), 1, 5000);
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
    QCOMPARE(m_seams->boxes.first().text, QStringLiteral("Ток не в диапазоне"));
    QVERIFY(!onAtBox);
    QVERIFY(!timerAtBox);
    QCOMPARE(form().TimeOutCount(), 0);
    QCOMPARE(m_seams->beeps, 0);
    QCOMPARE(form().PackCount, quint16(0));
    QVERIFY(logLines(m_log).isEmpty());   // nothing went out
    QCOMPARE(double(form().ExpCur), double(0.0011L));
    QTest::qWait(100);
    QCOMPARE(m_seams->boxes.size(), 1);

    // A negative current out of range fails the same way.
    form().ExpCur = -0.0011L;
    m_seams->clear();
    send();
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Ток не в диапазоне")});
}

void TestExchange::arithmeticErrorsReachTheTrap()
{
    QVERIFY2(startWithSim(), qPrintable(m_sim->errorText()));
    form().PageControl1->setCurrentWidget(form().TabSheetTok);
    form().CheckBoxExp->setChecked(true);
    form().ExpCur = 0.0001L;
    form().ExpT = 0;   // no time constant: the step divides by zero
    form().ButtonOnOffChange->click();
    m_seams->clear();
    QTRY_COMPARE_WITH_TIMEOUT(m_seams->boxes.size(), 1, 5000);
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
    QCOMPARE(m_seams->boxes.first().text, QString::fromUtf8(arith::TextZeroDivide));
    QVERIFY(!form().ActionOnOffChange->isChecked());
    QCOMPARE(form().TimeOutCount(), 0);

    // A pulse frequency whose code does not fit 64 bits.
    form().PageControl1->setCurrentWidget(form().TabSheetFreq);
    form().Frq = 1e30L;
    m_seams->clear();
    send();
    QCOMPARE(m_seams->boxes.size(), 1);
    QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
    QCOMPARE(m_seams->boxes.first().text, QString::fromUtf8(arith::TextRoundOverflow));
    QCOMPARE(form().PackCount, quint16(0));
}

void TestExchange::packetCountWrapsAndNoPortIsTouchedWithoutReception()
{
    PtyPeer peer;
    QVERIFY(peer.isValid());
    startOn(peer.slavePath());
    QVERIFY(CommInit);
    form().PageControl1->setCurrentWidget(form().TabSheetSettings);
    form().CheckBoxReceive->setChecked(false);
    form().PackCount = 65535;
    m_seams->clear();

    send();
    QCOMPARE(form().PackCount, quint16(0));
    QCOMPARE(form().LabelPackCount->text(), QStringLiteral("0"));
    send();
    QCOMPARE(form().PackCount, quint16(1));
    QVERIFY(m_seams->boxes.isEmpty());
    QCOMPARE(m_seams->beeps, 0);
    QTest::qWait(20);
    QCOMPARE(peer.received(), QByteArray());
}

// The fault counter keeps its low 32 bits: 2147483647 faults and one more
// show -2147483648, with the beep of every write.
void TestExchange::faultCounterWrapsAfterItsTop()
{
    startOn(QStringLiteral("/nonexistent/zlt"));   // no port: every exchange is a fault at once
    form().PageControl1->setCurrentWidget(form().TabSheetU);
    form().FTimeOutCount = 2147483646;
    m_seams->clear();

    send();
    QCOMPARE(form().TimeOutCount(), 2147483647);
    send();
    QCOMPARE(form().TimeOutCount(), -2147483647 - 1);
    QCOMPARE(form().LabelTimeOutCount->text(), QStringLiteral("-2147483648"));
    send();
    QCOMPARE(form().LabelTimeOutCount->text(), QStringLiteral("-2147483647"));
    QCOMPARE(m_seams->beeps, 3);
    QCOMPARE(form().StaticTextPrichina->text(), QStringLiteral("Не дождались ответа"));
}

void TestExchange::replyIsShownOnIndicatorsLampsAndChannelWindows()
{
    std::array<std::int16_t, 17> data{};
    data[1] = 1000;
    data[5] = -32768;
    data[6] = 2000;
    data[13] = 1600;
    data[11] = 3200;
    PtyPeer peer;
    QVERIFY(peer.isValid());
    startOn(peer.slavePath());
    QVERIFY(CommInit);
    form().PageControl1->setCurrentWidget(form().TabSheetSettings);

    // Channel 5's window open before the reply; channel 1 calibrated.
    form().IndClick(form().StaticText5);
    auto windows = form().findChildren<TFormTmpIndic *>();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows.first()->StaticTextHEX1->text(), QStringLiteral("FFFF"));
    form().ArrK[0] = -16384;

    peer.play({PtyPeer::Step::send(replyBytes(data, 0x05))});
    QVERIFY(peer.waitSlaveQueued(33, std::chrono::milliseconds(2000)));
    m_seams->clear();
    send();

    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Пришло 33 байта")});
    QCOMPARE(windows.first()->StaticTextHEX1->text(), QStringLiteral("8000"));
    QCOMPARE(form().StaticText1->text(), dec("3.281"));
    QCOMPARE(form().StaticText6->text(), dec("1.3194"));
    QCOMPARE(form().StaticText13->text(), dec("-0.5000"));
    QCOMPARE(form().StaticText11->text(), dec("1.0000"));
    QCOMPARE(form().StaticText2->text(), dec("0.000"));
    QCOMPARE(form().Label61->text(), QStringLiteral("05"));
    const QList<TLampPanel *> lamps = {form().PanelCh1, form().PanelCh2, form().PanelCh3, form().PanelCh4,
                                       form().PanelCh5, form().PanelCh6, form().PanelCh7, form().PanelCh8};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(lamps[i]->Color(), (i == 0 || i == 2) ? vcl::clRed : vcl::clMaroon);
    QCOMPARE(form().PackCount, quint16(1));

    // A short reply leaves everything as it was.
    peer.play({PtyPeer::Step::send(replyBytes({}, 0).left(20))});
    QVERIFY(peer.waitSlaveQueued(20, std::chrono::milliseconds(2000)));
    send();
    QCOMPARE(form().StaticText6->text(), dec("1.3194"));
    QCOMPARE(windows.first()->StaticTextHEX1->text(), QStringLiteral("8000"));
    QCOMPARE(form().PackCount, quint16(1));
    QCOMPARE(form().TimeOutCount(), 1);
}

void TestExchange::channelWindowEditsTheCodes()
{
    startOn(QStringLiteral("/nonexistent/zlt"));
    form().move(100, 80);
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));

    form().IndClick(form().StaticText16);
    auto windows = form().findChildren<TFormTmpIndic *>();
    QCOMPARE(windows.size(), 1);
    TFormTmpIndic *w = windows.first();
    QCOMPARE(w->windowTitle(), QStringLiteral("Канал 16"));
    QCOMPARE(w->EditM0->text(), QStringLiteral("0000"));
    QCOMPARE(w->EditK->text(), QStringLiteral("0000"));
    QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect frame = form().frameGeometry();
    const QPoint at = form().StaticText16->mapTo(form().GroupBox3, QPoint(0, 0));
    QCOMPARE(w->pos(), QPoint(at.x() + form().StaticText16->width() + frame.x() + form().GroupBox3->x()
                                  + frame.width() - form().width(),
                              at.y() + frame.y() + form().GroupBox3->y() + frame.height() - form().height()));

    // Typed codes keep their low 16 bits; the edit keeps the text.
    w->EditEnter(w->EditM0);
    w->EditM0->setText("12345");
    w->EditExit(w->EditM0);
    QCOMPARE(form().ArrM0[15], qint16(0x2345));
    QCOMPARE(w->EditM0->text(), QStringLiteral("12345"));

    // Not a code: the text of entry comes back, the code stays.
    w->EditEnter(w->EditM0);
    w->EditM0->setText("");
    w->EditExit(w->EditM0);
    QCOMPARE(w->EditM0->text(), QStringLiteral("12345"));
    QCOMPARE(form().ArrM0[15], qint16(0x2345));

    // Spin buttons wrap in 16 bits and store at once.
    w->EditK->setText("FFFF");
    w->SpinButtonUpClick(w->SpinButton2);
    QCOMPARE(w->EditK->text(), QStringLiteral("0000"));
    QCOMPARE(form().ArrK[15], qint16(0));
    w->SpinButtonDownClick(w->SpinButton2);
    QCOMPARE(w->EditK->text(), QStringLiteral("FFFF"));
    QCOMPARE(form().ArrK[15], qint16(-1));
    w->EditK->setText("FFF0");
    w->EditExit(w->EditK);

    // A spin on a text that is no code: an error box, nothing changes.
    m_seams->clear();
    w->EditM0->setText("xyz");
    ZLT_GUARD(w->SpinButtonUpClick(w->SpinButton1));
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("'$xyz' is not a valid integer value")});
    QCOMPARE(w->EditM0->text(), QStringLiteral("xyz"));
    QCOMPARE(form().ArrM0[15], qint16(0x2345));

    // Enter commits and is swallowed.
    w->EditM0->setText("7");
    QChar key(13);
    w->EditKeyPress(w->EditM0, key);
    QCOMPARE(key, QChar());
    QCOMPARE(form().ArrM0[15], qint16(7));

    // Another control as sender is refused with the window's own message.
    m_seams->clear();
    ZLT_GUARD(w->EditExit(w->SpinButton1));
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Неизвестный контрол сказал ехит")});

    // A second click brings the same window; after closing, a new one shows
    // the stored codes in the sign-extended form.
    form().IndClick(form().StaticText16);
    QCOMPARE(form().findChildren<TFormTmpIndic *>().size(), 1);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(form().findChildren<TFormTmpIndic *>().size(), 0);
    form().IndClick(form().StaticText16);
    windows = form().findChildren<TFormTmpIndic *>();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows.first()->EditK->text(), QStringLiteral("FFFFFFF0"));
    QCOMPARE(windows.first()->EditM0->text(), QStringLiteral("0007"));
    // Eight digits fit the edit (its frame and margins take 4 pixels a side).
    QVERIFY(windows.first()->EditK->fontMetrics().horizontalAdvance(windows.first()->EditK->text())
            <= windows.first()->EditK->width() - 8);
    windows.first()->EditExit(windows.first()->EditK);
    QCOMPARE(form().ArrK[15], qint16(-16));

    // Windows of two channels: each shows its own channel.
    form().IndClick(form().StaticText3);
    windows = form().findChildren<TFormTmpIndic *>();
    QCOMPARE(windows.size(), 2);
    std::array<std::int16_t, 17> data{};
    data[3] = 0x1234;
    data[16] = -2;
    TRcvPak reply;
    reply.Data = data;
    form().RefreshIndicWindows(reply);
    for (TFormTmpIndic *win : windows)
        QCOMPARE(win->StaticTextHEX1->text(), win->IndicIndex() == 3 ? QStringLiteral("1234") : QStringLiteral("FFFE"));
}

void TestExchange::channelWindowOpensOnTheOffsetCode()
{
    startOn(QStringLiteral("/nonexistent/zlt"));
    QVERIFY(showActive(&form()));
    form().ArrM0[6] = 0x12;

    form().IndClick(form().StaticText7);
    TFormTmpIndic *w = form().findChildren<TFormTmpIndic *>().first();
    QApplication::setActiveWindow(w);   // the window system's part, offscreen
    QVERIFY(QTest::qWaitForWindowActive(w));
    // The raw code is no stop: the offset code has the focus, entered.
    QCOMPARE(w->StaticTextHEX1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(QApplication::focusWidget(), w->EditM0);
    QCOMPARE(w->TmpS, QStringLiteral("0012"));

    // A code typed at once goes into it.
    QTest::keyClicks(w->EditM0, "5");
    QTest::keyClick(w->EditM0, Qt::Key_Return);
    QCOMPARE(w->EditM0->text(), QStringLiteral("00125"));
    QCOMPARE(form().ArrM0[6], qint16(0x125));
    // Emptied and left: the text of entry comes back, the code stays.
    w->EditM0->selectAll();
    QTest::keyClick(w->EditM0, Qt::Key_Backspace);
    QTest::keyClick(w->EditM0, Qt::Key_Tab);
    QCOMPARE(w->EditM0->text(), QStringLiteral("0012"));
    QCOMPARE(form().ArrM0[6], qint16(0x125));

    // Tab cycles the two codes; the spin buttons take no focus.
    QStringList seen{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, (QStringList{"EditK", "EditM0", "EditK", "EditM0"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), w->EditK);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), w->EditM0);
    QCOMPARE(w->SpinButton1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(w->SpinButton2->focusPolicy(), Qt::NoFocus);
}

void TestExchange::receptionSwitchAnimatesTheHeight()
{
    startOn(QStringLiteral("/nonexistent/zlt"));
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    QList<int> heights;
    struct Recorder : QObject {
        QList<int> *heights;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Resize)
                heights->append(static_cast<QResizeEvent *>(e)->size().height());
            return false;
        }
    } recorder;
    recorder.heights = &heights;
    form().installEventFilter(&recorder);
    const int full = form().height();

    form().CheckBoxReceive->click();   // off
    QVERIFY(!form().CheckBoxReceive->isChecked());
    QCOMPARE(heights, (QList<int>{full - 50, full - 100, full - 150, full - 200, full - 235}));
    QVERIFY(form().CheckBoxReceive->isEnabled());
    // The bottom panel follows the bottom edge and covers what is hidden.
    QCOMPARE(form().Panel1->geometry().bottom(), form().height() - 1);

    heights.clear();
    form().CheckBoxReceive->click();   // on again
    QCOMPARE(heights, (QList<int>{full - 185, full - 135, full - 85, full - 35, full}));
    QCOMPARE(form().height(), full);
    QCOMPARE(form().Panel1->y(), 488);
    form().removeEventFilter(&recorder);
}

void TestExchange::portChoiceReopensAndReports()
{
    QVERIFY2(startWithSim(), qPrintable(m_sim->errorText()));
    QVERIFY(CommInit);
    m_seams->clear();

    // A name that names no device, entered with Enter: one box, port closed,
    // and the same again when the field is left.
    form().ComboBoxPort->setEditText(QStringLiteral("COM3"));
    QChar key(13);
    form().ComboBoxPortKeyPress(form().ComboBoxPort, key);
    QCOMPARE(key, QChar());
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Ошибка инициализации")});
    QVERIFY(!CommInit);
    form().PageControl1->setCurrentWidget(form().TabSheetU);
    send();
    QCOMPARE(form().StaticTextPrichina->text(), QStringLiteral("Не дождались ответа"));
    form().ComboBoxPortChange(form().ComboBoxPort);
    QCOMPARE(m_seams->texts().size(), 2);

    // Back to the simulator: it opens without a box and exchanges work.
    m_seams->clear();
    form().ComboBoxPort->setEditText(m_sim->path());
    form().ComboBoxPortChange(form().ComboBoxPort);
    QVERIFY(m_seams->boxes.isEmpty());
    QVERIFY(CommInit);
    send();
    QCOMPARE(form().PackCount, quint16(1));
    // Leaving it unchanged reopens the same port.
    form().ComboBoxPortChange(form().ComboBoxPort);
    QVERIFY(CommInit);
    QVERIFY(m_seams->texts() == QStringList{QStringLiteral("Пришло 33 байта")});
}

void TestExchange::usbAdapterLatencyTimer_data()
{
    QTest::addColumn<QString>("burstMs");
    QTest::addColumn<bool>("cuts");
    // 16 ms, an FTDI adapter's default, is more than the 15 ms allowed
    // between two bytes: a reply that straddles a tick comes in two bursts.
    // The ready answer goes at a tick, so where the next tick falls in the
    // reply depends on how quickly host and device answer; a device taking
    // 5 ms puts it inside every reply, whatever the speed of this machine.
    QTest::newRow("latency timer 16 ms") << "16" << true;
    QTest::newRow("low-latency mode, 1 ms") << "1" << false;
}

void TestExchange::usbAdapterLatencyTimer()
{
    QFETCH(QString, burstMs);
    QFETCH(bool, cuts);
    const QRegularExpression shortReply(QStringLiteral("^Не удалось принять данные из порта, пришло: (\\d+) байт$"));
    constexpr int Exchanges = 40;

    // With the 1 ms timer a fault can only come from a machine starved of
    // CPU for 15 ms or more: such a run is played again (three runs at most).
    for (int attempt = 1;; ++attempt) {
        const QString events = m_dir.filePath(QStringLiteral("adapter-%1-%2.events").arg(burstMs).arg(attempt));
        QVERIFY2(startWithSim({"--burst-ms", burstMs, "--latency-ms", "5", "--events", events}),
                 qPrintable(m_sim->errorText()));
        form().PageControl1->setCurrentWidget(form().TabSheetU);

        QList<int> firstBursts;
        QStringList seen;
        int lateAnswers = 0;
        for (int i = 0; i < Exchanges; ++i) {
            const int faults = form().TimeOutCount();
            send();
            if (form().TimeOutCount() == faults)
                continue;
            QCOMPARE(form().TimeOutCount(), faults + 1);
            const QString reason = form().StaticTextPrichina->text();
            if (!cuts)
                break;
            std::array<std::uint8_t, 33> rest{};
            if (reason == QStringLiteral("Не дождались ответа")) {
                // The ready answer waits for a tick as well: up to 16 ms of
                // the 30 that a busy machine may use up. Taken when it comes.
                CommRead(rest.data(), 1);
                ++lateAnswers;
                continue;
            }
            const QRegularExpressionMatch m = shortReply.match(reason);
            QVERIFY2(m.hasMatch(), qPrintable(reason));
            const int first = m.captured(1).toInt();
            // The rest of the reply comes with the next tick (with a later
            // one too, when a busy machine stretched the reply); taken here
            // so that it cannot meet the next exchange.
            int taken = first;
            while (taken < 33) {
                const int more = int(CommRead(rest.data(), 33 - taken));
                if (more == 0)
                    break;
                taken += more;
            }
            QCOMPARE(taken, 33);
            firstBursts << first;
            seen << QString::number(first);
        }
        m_sim->stop();
        qInfo("%lld of %d replies cut, first bursts: %s; %d late ready answers; %d faults",
              qlonglong(firstBursts.size()), Exchanges, qPrintable(seen.join(' ')), lateAnswers,
              form().TimeOutCount());
        if (!cuts) {
            if (form().TimeOutCount() != 0 && attempt < 3) {
                cleanup();
                init();
                continue;
            }
            QCOMPARE(form().TimeOutCount(), 0);
            QCOMPARE(form().PackCount, quint16(Exchanges));
            return;
        }
        QCOMPARE(form().PackCount + form().TimeOutCount(), Exchanges);
        QCOMPARE(m_sim->count("replies"), form().PackCount + firstBursts.size());
        QVERIFY(!firstBursts.isEmpty());
        // Each count the operator saw is what the timer handed over first of
        // a reply: its first burst, or its first bursts back to back when a
        // busy machine woke the simulator late.
        QList<QList<int>> replies;   // the bursts after each packet
        for (const SimProcess::Event &e : SimProcess::readEvents(events)) {
            if (e.kind == QLatin1String("packet"))
                replies.append(QList<int>());
            else if (e.kind == QLatin1String("burst") && !replies.isEmpty())
                replies.last() << e.rest.toInt();
        }
        QSet<int> firstParts;
        for (const QList<int> &bursts : replies) {
            int sum = 0;
            for (int b : bursts)
                firstParts.insert(sum += b);
        }
        for (int n : firstBursts)
            QVERIFY2(firstParts.contains(n), qPrintable(QString::number(n)));
        return;
    }
}

void TestExchange::cyclesKeepThePeriodHoweverEarlyTheTimer_data()
{
    QTest::addColumn<int>("fireMs");   // when the pacing timer fires; -1: as armed
    QTest::addColumn<bool>("receive");
    // A coarse timer may fire early. Fired at once, only the program's own
    // wait-out of the period keeps the cycles apart, whatever the machine.
    QTest::newRow("timer fires at once") << 0 << true;
    QTest::newRow("timer fires at once, reception off") << 0 << false;
    QTest::newRow("timer fires half a period early") << 15 << true;
    QTest::newRow("timer fires as armed") << -1 << true;
}

// Every cycle of continuous exchange starts at least 30 ms after the one
// before, counted on the program's clock from start to start. (Faults do not
// matter here: on a busy machine a reply left unread may still be coming in.)
void TestExchange::cyclesKeepThePeriodHoweverEarlyTheTimer()
{
    QFETCH(int, fireMs);
    QFETCH(bool, receive);
    QVERIFY2(startWithSim(), qPrintable(m_sim->errorText()));
    form().PageControl1->setCurrentWidget(form().TabSheetU);
    form().CheckBoxReceive->setChecked(receive);
    constexpr int Cycles = 40;

    PacingProbe probe(fireMs);
    form().ButtonOnOffChange->click();
    QTRY_VERIFY_WITH_TIMEOUT(probe.starts.size() >= Cycles, 20000);
    form().ButtonOnOffChange->click();
    QVERIFY(!form().Timer1->isActive());

    const QList<qint64> spacing = probe.spacings();
    qInfo("%s; %d completed, %d faults", qPrintable(spacingText(spacing)), int(form().PackCount),
          form().TimeOutCount());
    for (qsizetype i = 0; i < spacing.size(); ++i)
        QVERIFY2(spacing[i] >= PeriodMs, qPrintable(QStringLiteral("cycle %1 started %2 ms after the one before")
                                                       .arg(i + 1)
                                                       .arg(spacing[i])));
    // The period is waited out once, not twice: the typical cycle follows the
    // one before after about 30 ms (a generous bound for a busy machine).
    QList<qint64> sorted = spacing;
    std::sort(sorted.begin(), sorted.end());
    QVERIFY2(sorted[sorted.size() / 2] < 2 * PeriodMs, qPrintable(spacingText(spacing)));
    QCOMPARE(form().PackCount + form().TimeOutCount(), int(probe.starts.size()));
}

// Continuous exchange while the operator switches reception off and on: no
// cycle starts less than 30 ms after the one before, so the reply a cycle
// with reception off leaves unread has come in whole before the next purge,
// and no byte of it is taken for a ready answer.
void TestExchange::receptionSwitchDuringContinuousExchange()
{
    // Each step of the height animation takes a while to paint, as on a slow
    // screen: ticks fall due meanwhile.
    struct SlowPaint : QObject {
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Resize)
                QThread::msleep(25);
            return false;
        }
    };
    // The moment each cycle starts its work on the line: its purge, in the
    // exchange trace (the milliseconds that open each line).
    const auto purgeTimes = [](const QString &path) {
        QList<double> times;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (line.simplified().split(' ').value(1) == "purge")
                    times << line.simplified().split(' ').value(0).toDouble();
        return times;
    };
    const auto closest = [](const QList<double> &times) {
        double c = 1e9;
        for (int i = 1; i < times.size(); ++i)
            c = std::min(c, times[i] - times[i - 1]);
        return c;
    };

    // A machine starved of CPU can delay a reply past the next cycle on its
    // own, which no pacing helps: a run with a fault, or one the simulator
    // could not time, is played again (five runs at most). The spacing of
    // the cycles is checked in every run.
    for (int attempt = 1;; ++attempt) {
        const QString events = m_dir.filePath(QStringLiteral("switch-%1.events").arg(attempt));
        QVERIFY2(startWithSim({"--events", events}), qPrintable(m_sim->errorText()));
        form().PageControl1->setCurrentWidget(form().TabSheetU);
        form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&form()));
        SlowPaint slow;
        form().installEventFilter(&slow);
        const QString traceFile = m_dir.filePath(QStringLiteral("switch-%1.trace").arg(attempt));
        QString why;
        QVERIFY2(trace::start(traceFile, &why), qPrintable(why));
        // The real timer, and each cycle's start as the program took it.
        PacingProbe probe(-1);

        form().ButtonOnOffChange->click();
        for (int i = 0; i < 10; ++i) {
            const int before = form().PackCount + form().TimeOutCount();
            QTRY_VERIFY_WITH_TIMEOUT(form().PackCount + form().TimeOutCount() >= before + 2, 5000);
            form().CheckBoxReceive->click();
        }
        const int before = form().PackCount + form().TimeOutCount();
        QTRY_VERIFY_WITH_TIMEOUT(form().PackCount + form().TimeOutCount() >= before + 2, 5000);
        form().ButtonOnOffChange->click();
        form().removeEventFilter(&slow);
        trace::stop();
        QVERIFY(form().CheckBoxReceive->isChecked());   // an even number of switches
        m_sim->stop();

        const QList<double> requests = eventTimes(events, QStringLiteral("request"));
        const QList<double> starts = purgeTimes(traceFile);
        const double closestStarts = closest(starts);
        const double closestRequests = closest(requests);
        const QList<qint64> spacing = probe.spacings();
        qInfo("%lld cycles, closest purges %.2f ms apart, closest ready requests on the line %.2f ms apart; "
              "cycle starts: %s; %d faults, last reason \"%s\"",
              qlonglong(starts.size()), closestStarts, closestRequests, qPrintable(spacingText(spacing)),
              form().TimeOutCount(), qPrintable(form().StaticTextPrichina->text()));
        // Each start as the program took it, exactly (a purge comes a little
        // after its cycle's start, by more or less).
        QCOMPARE(probe.starts.size(), starts.size());
        for (qint64 ms : spacing)
            QVERIFY2(ms >= PeriodMs, qPrintable(spacingText(spacing)));
        // The simulator notes a request when it wakes to read it; on a busy
        // machine that moves by a few milliseconds (an idle one: 29.9 ms).
        const bool starved = form().TimeOutCount() != 0 || closestRequests < 20.0
            || requests.size() != starts.size();
        if (starved && attempt < 5) {
            cleanup();
            init();
            continue;
        }
        QCOMPARE(form().TimeOutCount(), 0);
        QCOMPARE(form().StaticTextPrichina->text(), QString());
        QCOMPARE(requests.size(), int(starts.size()));
        QVERIFY2(closestRequests >= 20.0, qPrintable(QString::number(closestRequests)));
        break;
    }
}

// The device goes away during continuous exchange and comes back: the
// program tries the same port again at most once a second, quietly, and the
// exchanges resume with no action of the operator. Meanwhile each cycle is a
// counted fault and the program stays idle between them.
void TestExchange::lostPortComesBackByItself()
{
    const QString link = m_dir.filePath(QStringLiteral("comes-back-tty"));
    m_sim = std::make_unique<SimProcess>();
    QVERIFY2(m_sim->start({"--link", link, "--fault", "drop=0.05", "--seed", "2", "--reopen-after-ms", "2500"}),
             qPrintable(m_sim->errorText()));
    QElapsedTimer clock;
    clock.start();
    QList<double> tries;   // ms, when each try ended
    QList<bool> opened;
    const PortOpenObserver oldObserver = SetPortOpenObserver([&](const PortOpenReport &r) {
        // Every other try takes 100 ms longer, as the open of a slow device
        // does: a second counted from the start of such a try would leave
        // 900 ms before the next.
        if (tries.size() % 2 == 0)
            QThread::msleep(100);
        tries << clock.nsecsElapsed() / 1e6;
        opened << r.opened;
    });
    const auto restore = qScopeGuard([&] { SetPortOpenObserver(oldObserver); });
    startOn(link);
    QVERIFY(CommInit);
    form().PageControl1->setCurrentWidget(form().TabSheetU);
    form().show();
    tries.clear();
    opened.clear();
    m_seams->clear();

    form().ButtonOnOffChange->click();
    QTRY_VERIFY_WITH_TIMEOUT(!CommInit, 10000);
    const int packsBefore = form().PackCount;
    QVERIFY(packsBefore > 0);
    const qint64 lostAt = clock.elapsed();
    const double cpuAtLoss = processCpuMs();

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(link), 10000);   // the device is back
    const double goneMs = double(clock.elapsed() - lostAt);
    const double cpuMs = processCpuMs() - cpuAtLoss;
    const int faultsWhileGone = form().TimeOutCount();
    QTRY_VERIFY_WITH_TIMEOUT(form().PackCount > packsBefore + 5, 5000);
    form().ButtonOnOffChange->click();

    qInfo("gone %.0f ms: %d faults, %lld open tries, CPU %.0f ms (%.1f %%)", goneMs, faultsWhileGone,
          qlonglong(tries.size()), cpuMs, 100.0 * cpuMs / goneMs);
    QVERIFY(m_seams->boxes.isEmpty());
    QCOMPARE(form().ComboBoxPort->currentText(), link);
    QVERIFY(faultsWhileGone >= 10);
    QCOMPARE(form().StaticTextPrichina->text(), QStringLiteral("Не дождались ответа"));
    // Tries that failed while the port was gone, then the one that opened
    // it (the simulator may drop the line again later).
    const qsizetype reopened = opened.indexOf(true);
    QVERIFY(reopened >= 1);
    QVERIFY2(reopened <= goneMs / 1000 + 1, qPrintable(QString::number(reopened)));
    // Heard of when each open has ended. The second counts from the end of
    // the try before, on the same monotonic clock, so the bound is exact
    // however long an open takes (counted from the start, a slow open
    // followed by a quick failure once left 923-949 ms).
    for (int i = 1; i < tries.size(); ++i)
        QVERIFY2(tries[i] - tries[i - 1] >= 1000.0, qPrintable(QString::number(tries[i] - tries[i - 1], 'f', 3)));
    // Idle between the cycles, also in this build with its sanitizers: a
    // generous bound, the figure is printed above.
    QVERIFY2(cpuMs < 0.25 * goneMs, qPrintable(QString::number(cpuMs)));

    // The operator's choice of a port is no loss: no quiet tries follow it.
    tries.clear();
    form().ComboBoxPort->setEditText(QStringLiteral("/nonexistent/zlt"));
    form().ComboBoxPortChange(form().ComboBoxPort);
    QCOMPARE(m_seams->texts(), QStringList{QStringLiteral("Ошибка инициализации")});
    form().ButtonOnOffChange->click();
    const int faults = form().TimeOutCount();
    QTRY_VERIFY_WITH_TIMEOUT(form().TimeOutCount() >= faults + 40, 5000);   // more than a second of cycles
    form().ButtonOnOffChange->click();
    QCOMPARE(tries.size(), 1);   // the operator's own open only
    QCOMPARE(m_seams->boxes.size(), 1);
}

QTEST_MAIN(TestExchange)
#include "tst_exchange.moc"
