// The exchange trace: the main window against the simulator with the trace
// on, one good exchange and every fault the simulator can play, the port's
// openings and closings, a path that cannot be written, and a disk that
// fills up while the exchange runs.

#include <QtTest>

#include <algorithm>

#include <QAction>
#include <QFile>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include <clocale>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include "SimProcess.h"
#include "TestSupport.h"
#include "controls/TRadioGroup.h"
#include "link/ExchangeTrace.h"
#include "link/SerialPort.h"
#include "mainform/TUFormMain.h"

using Setup = std::function<void(TFormMain &)>;
Q_DECLARE_METATYPE(Setup)

namespace {

struct TraceLine {
    double ms = 0;
    QString event;
};

// The file's lines after the first: time and event, or a failure text.
QString readTrace(const QString &path, QString &head, QList<TraceLine> &lines)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + path;
    const QStringList all = QString::fromUtf8(f.readAll()).split(u'\n');
    if (all.size() < 2 || !all.last().isEmpty())
        return QStringLiteral("not whole lines");
    head = all.first();
    static const QRegularExpression timed(QStringLiteral("^ *(\\d+\\.\\d{3}) (.+)$"));
    for (qsizetype i = 1; i + 1 < all.size(); ++i) {
        const QRegularExpressionMatch m = timed.match(all.at(i));
        if (!m.hasMatch())
            return QStringLiteral("line without a time: ") + all.at(i);
        lines.append({m.captured(1).toDouble(), m.captured(2)});
    }
    return QString();
}

// A pattern of n upper-case hex bytes separated by blanks.
QString hexBytes(int n)
{
    return QStringLiteral("[0-9A-F]{2}( [0-9A-F]{2}){%1}").arg(n - 1);
}

// Bytes waiting for the program: taken in by Qt or still in the driver's queue.
qint64 waitingBytes()
{
    int queued = 0;
    if (!CommHandle || ::ioctl(int(CommHandle->handle()), FIONREAD, &queued) != 0)
        queued = 0;
    return CommHandle ? CommHandle->bytesAvailable() + queued : 0;
}

QStringList eventsOf(const QList<TraceLine> &lines)
{
    QStringList r;
    for (const TraceLine &l : lines)
        r << l.event;
    return r;
}

const QString HeadPattern = QStringLiteral(
    "^# Калибровка ЗЛТ \\(moxlet \\d+\\.\\d+[^)]*\\) exchange trace, started "
    "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d local time; times in ms since then$");

} // namespace

class TestExchangeTrace : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        QVERIFY(!trace::isOn());   // off unless asked for
    }
    void init()
    {
        m_seams = std::make_unique<SeamRecorder>();
        m_seams->fixedTicks = true;
        m_seams->ticks = 1000000;
    }
    void cleanup()
    {
        trace::stop();
        StopSystem();
        m_seams.reset();
    }

    void exchangesAreTraced_data();
    void exchangesAreTraced();
    void portEventsAreTraced();
    void unwritablePathIsRefused_data();
    void unwritablePathIsRefused();
    void writeErrorStopsTheTraceNotTheExchange();
    void timesAreWrittenWithAPoint_data();
    void timesAreWrittenWithAPoint();
    void traceIsTheSameInACommaLocale();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SeamRecorder> m_seams;
    int m_index = 0;
    QString nextFile(const char *stem) { return m_dir.filePath(QStringLiteral("%1-%2.txt").arg(stem).arg(++m_index)); }
};

// Events in the order written; PATH stands for the simulator's line and
// PACKET for the packet the simulator logged, HEXn for n bytes in hex.
void TestExchangeTrace::exchangesAreTraced_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("exchanges");
    QTest::addColumn<int>("leftOver");   // bytes that come after an exchange
    QTest::addColumn<QStringList>("events");

    const Setup none = [](TFormMain &) {};
    const QString open = QStringLiteral("open PATH");
    const QString good[] = {"purge", "> 0F", "< F0", "> PACKET", "< HEX33"};
    const QStringList end = {"close PATH", "end"};
    const QStringList goodExchange(std::begin(good), std::end(good));

    QTest::newRow("good") << QStringList{} << none << 1 << 0
                          << QStringList{open} + goodExchange + end;
    QTest::newRow("no-ready") << QStringList{"--fault", "no-ready=1"} << none << 1 << 0
                              << QStringList{open, "purge", "> 0F", "< (0 of 1)",
                                             "fault Не дождались ответа"} + end;
    QTest::newRow("wrong-ready") << QStringList{"--fault", "wrong-ready=1"} << none << 1 << 0
                                 << QStringList{open, "purge", "> 0F", "< 0F",
                                                "fault Неверный ответ от ЗЛТ 0F"} + end;
    const QStringList shortReply = {open, "purge", "> 0F", "< F0", "> PACKET", "< HEX20 (20 of 33)",
                                    "fault Не удалось принять данные из порта, пришло: 20 байт"};
    QTest::newRow("short") << QStringList{"--fault", "short=1"} << none << 1 << 0 << shortReply + end;
    QTest::newRow("pause") << QStringList{"--fault", "pause=1"} << none << 1 << 0 << shortReply + end;
    // The bytes after the reply wait for the next purge, which shows them.
    QTest::newRow("long") << QStringList{"--fault", "long=1"} << none << 2 << 7
                          << QStringList{open} + goodExchange + QStringList{"purge HEX7", "> 0F", "< F0", "> PACKET", "< HEX33"} + end;
    QTest::newRow("garbage") << QStringList{"--fault", "garbage=1"} << none << 2 << 5
                             << QStringList{open} + goodExchange + QStringList{"purge HEX5", "> 0F", "< F0", "> PACKET", "< HEX33"} + end;
    // The line goes away at the request: the port is found lost, not closed.
    QTest::newRow("drop") << QStringList{"--fault", "drop=1"} << none << 1 << 0
                          << QStringList{open, "purge", "> 0F", "lost PATH: .+", "< (0 of 1)",
                                         "fault Не дождались ответа", "end"};
    QTest::newRow("page without packet")
        << QStringList{} << Setup([](TFormMain &f) { f.PageControl1->setCurrentWidget(f.TabSheetSettings); }) << 1 << 0
        << QStringList{open, "< (0 of 33)", "fault Не удалось принять данные из порта, пришло: 0 байт"} + end;
    QTest::newRow("error")
        << QStringList{} << Setup([](TFormMain &f) {
               f.PageControl1->setCurrentWidget(f.TabSheetTok);
               f.RadioGroupRangeTok->SetItemIndex(1);   // ±1 мА
               f.CheckBoxExp->setChecked(true);
               f.ExpCur = 0.0011L;
           })
        << 1 << 0 << QStringList{open, "error Ток не в диапазоне"} + end;
}

void TestExchangeTrace::exchangesAreTraced()
{
    QFETCH(QStringList, options);
    QFETCH(Setup, setup);
    QFETCH(int, exchanges);
    QFETCH(int, leftOver);
    QFETCH(QStringList, events);

    // A machine too busy to keep the device's times can cut a reply (the
    // simulator held 15 ms between two bytes: its event log notes the late
    // byte) or miss a ready answer the simulator did give. A run that shows
    // either, and no other difference, is played again, three runs at most;
    // any other difference fails at once.
    for (int attempt = 1;; ++attempt) {
        const QString log = nextFile("packets");
        const QString file = nextFile("trace");
        const QString simEvents = nextFile("events");
        SimProcess sim;
        QVERIFY2(sim.start(QStringList{"--log", log, "--events", simEvents} + options), qPrintable(sim.errorText()));
        QString why;
        QVERIFY2(trace::start(file, &why), qPrintable(why));
        {
            TFormMain form(sim.path());
            QVERIFY(CommInit);
            setup(form);
            for (int i = 0; i < exchanges; ++i) {
                // What comes between exchanges is all in before the next one.
                if (i > 0 && leftOver > 0)
                    QTRY_VERIFY(CommInit && waitingBytes() >= leftOver);
                form.ActionSend->trigger();
            }
        }
        trace::stop();
        QVERIFY(!trace::isOn());
        sim.stop();

        QString head;
        QList<TraceLine> lines;
        const QString bad = readTrace(file, head, lines);
        QVERIFY2(bad.isEmpty(), qPrintable(bad));
        QVERIFY2(QRegularExpression(HeadPattern).match(head).hasMatch(), qPrintable(head));

        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QString packet = QString::fromLatin1(logFile.readLine()).trimmed();
        const QStringList got = eventsOf(lines);
        QString mismatch;
        if (got.size() != events.size())
            mismatch = got.join(QStringLiteral(" | "));
        for (int i = 0; mismatch.isEmpty() && i < events.size(); ++i) {
            QString pattern = QRegularExpression::escape(events.at(i));
            pattern.replace(QStringLiteral("PATH"), QRegularExpression::escape(sim.path()))
                .replace(QStringLiteral("PACKET"), QRegularExpression::escape(packet))
                .replace(QStringLiteral("\\.\\+"), QStringLiteral(".+"));
            static const QRegularExpression hexN(QStringLiteral("HEX(\\d+)"));
            for (QRegularExpressionMatch m = hexN.match(pattern); m.hasMatch(); m = hexN.match(pattern))
                pattern.replace(m.capturedStart(), m.capturedLength(), hexBytes(m.captured(1).toInt()));
            if (!QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")).match(got.at(i)).hasMatch())
                mismatch = QStringLiteral("line %1: \"%2\" does not match \"%3\"").arg(i).arg(got.at(i), events.at(i));
        }
        if (!mismatch.isEmpty() && attempt < 3) {
            double latest = 0;   // the simulator's latest byte, ms
            for (const SimProcess::Event &e : SimProcess::readEvents(simEvents))
                if (e.kind == QLatin1String("late"))
                    latest = std::max(latest, e.rest.toDouble());
            const QString noAnswer = QStringLiteral("fault Не дождались ответа");
            const bool answerMissed = got.contains(noAnswer) && !events.contains(noAnswer);
            if (latest >= 10 || answerMissed) {
                qInfo("run %d: %s (the simulator's latest byte %.1f ms late): played again", attempt,
                      qPrintable(mismatch), latest);
                continue;
            }
        }
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        if (events.contains(QStringLiteral("> PACKET")))
            QVERIFY(!packet.isEmpty());

        // Times in milliseconds, never going back; a silent ready read lasts its 30 ms.
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY2(lines.at(i).ms >= lines.at(i - 1).ms, qPrintable(got.at(i)));
        const qsizetype silent = got.indexOf(QStringLiteral("< (0 of 1)"));
        if (silent > 0 && got.at(silent - 1) == QStringLiteral("> 0F")) {
            const double waited = lines.at(silent).ms - lines.at(silent - 1).ms;
            QVERIFY2(waited >= 25 && waited < 2000, qPrintable(QString::number(waited)));
        }
        break;
    }
}

void TestExchangeTrace::portEventsAreTraced()
{
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    const QString file = nextFile("trace");
    QString why;
    QVERIFY2(trace::start(file, &why), qPrintable(why));
    {
        TFormMain form(sim.path());
        for (const QString &name : {QStringLiteral("/tmp/zlt-no-such-tty"), QStringLiteral("COM9"), sim.path()}) {
            form.ComboBoxPort->setEditText(name);
            form.ComboBoxPortChange(form.ComboBoxPort);
        }
        QVERIFY(CommInit);
    }
    trace::stop();

    QString head;
    QList<TraceLine> lines;
    const QString bad = readTrace(file, head, lines);
    QVERIFY2(bad.isEmpty(), qPrintable(bad));
    const QStringList got = eventsOf(lines);
    const QString path = sim.path();
    QVERIFY2(got.size() == 7, qPrintable(got.join(QStringLiteral(" | "))));
    QCOMPARE(got.at(0), QStringLiteral("open ") + path);
    QCOMPARE(got.at(1), QStringLiteral("close ") + path);
    QVERIFY2(got.at(2).startsWith(QStringLiteral("open failed /tmp/zlt-no-such-tty: ")), qPrintable(got.at(2)));
    QVERIFY(got.at(2).size() > QStringLiteral("open failed /tmp/zlt-no-such-tty: ").size());   // with its reason
    const QString com9 = QStringLiteral("open failed COM9 (%1): ").arg(PortDevicePath(QStringLiteral("COM9")));
    QVERIFY2(got.at(3).startsWith(com9), qPrintable(got.at(3)));
    QCOMPARE(got.at(4), QStringLiteral("open ") + path);
    QCOMPARE(got.at(5), QStringLiteral("close ") + path);
    QCOMPARE(got.at(6), QStringLiteral("end"));
}

void TestExchangeTrace::unwritablePathIsRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing folder") << m_dir.filePath(QStringLiteral("no-such-folder/trace.txt"));
    QTest::newRow("a folder") << m_dir.path();
    QTest::newRow("full disk") << QStringLiteral("/dev/full");
}

void TestExchangeTrace::unwritablePathIsRefused()
{
    QFETCH(QString, path);
    QString why;
    QVERIFY(!trace::start(path, &why));
    QVERIFY(!why.isEmpty());
    QVERIFY(!trace::isOn());
    trace::fault(QStringLiteral("Не дождались ответа"));   // nothing to write to: ignored
    QVERIFY(!trace::isOn());
    QVERIFY(m_seams->boxes.isEmpty());
}

// The file may not grow beyond a limit, as on a disk that fills up: the
// trace stops with one message and the exchange goes on.
void TestExchangeTrace::writeErrorStopsTheTraceNotTheExchange()
{
    // No fault is injected: a run with a fault is one the machine starved
    // (a reply or ready answer late past its time-out); it is played again,
    // three runs at most.
    for (int attempt = 1;; ++attempt) {
        SimProcess sim;
        QVERIFY2(sim.start(), qPrintable(sim.errorText()));
        TFormMain form(sim.path());
        QVERIFY(CommInit);
        const QString file = nextFile("trace");
        QString why;
        QVERIFY2(trace::start(file, &why), qPrintable(why));

        constexpr rlim_t limit = 2048;   // some ten exchanges
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);   // a failed write instead of the signal
        rlimit small = old;
        small.rlim_cur = limit;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

        form.ActionOnOffChange->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(form.PackCount >= 40, 20000);
        const bool stillOn = form.ActionOnOffChange->isChecked();
        form.ActionOnOffChange->trigger();
        const bool wasOn = trace::isOn();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);

        QVERIFY(!wasOn);
        QVERIFY(stillOn);   // the exchange went on
        if (form.TimeOutCount() != 0 && attempt < 3) {
            qInfo("run %d: %d faults (\"%s\"), played again", attempt, form.TimeOutCount(),
                  qPrintable(form.StaticTextPrichina->text()));
            trace::stop();
            StopSystem();
            m_seams->clear();
            continue;
        }
        QCOMPARE(form.TimeOutCount(), 0);
        QCOMPARE(m_seams->boxes.size(), 1);
        QCOMPARE(m_seams->boxes.first().kind, seams::BoxKind::Error);
        const QString text = m_seams->boxes.first().text;
        QVERIFY2(text.startsWith(trace::writeFailedText(file, QString())), qPrintable(text));
        QVERIFY(text.size() > trace::writeFailedText(file, QString()).size());   // with the system's reason
        // What was written before stays, whole lines up to the limit.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray written = f.readAll();
        QVERIFY(written.size() <= qsizetype(limit));
        QVERIFY(written.count('\n') > 10);
        QVERIFY(written.contains("> 0F\n"));
        break;
    }
}


void TestExchangeTrace::timesAreWrittenWithAPoint_data()
{
    QTest::addColumn<qint64>("nsecs");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("start") << qint64(0) << "     0.000";
    QTest::newRow("README's example") << qint64(31189000) << "    31.189";
    // Rounded to the microsecond, half up: just under and at the half.
    QTest::newRow("499 ns") << qint64(499) << "     0.000";
    QTest::newRow("500 ns") << qint64(500) << "     0.001";
    QTest::newRow("1499 ns") << qint64(1499) << "     0.001";
    QTest::newRow("carry into the ms") << qint64(999999500) << "  1000.000";
    QTest::newRow("wider than the field") << qint64(123456789012345000) << "123456789012.345";
}

void TestExchangeTrace::timesAreWrittenWithAPoint()
{
    QFETCH(qint64, nsecs);
    QFETCH(QString, stamp);
    QCOMPARE(QString::fromLatin1(trace::timeStamp(nsecs)), stamp);
}

// A Russian desktop gives the application a comma as its C decimal
// separator (QApplication takes the user's locale at start); the trace
// must not follow it.
void TestExchangeTrace::traceIsTheSameInACommaLocale()
{
    const QByteArray old = std::setlocale(LC_NUMERIC, nullptr);
    const char *comma = nullptr;
    for (const char *name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    }
    if (!comma)
        QSKIP("no locale with a decimal comma on this machine (ru_RU.UTF-8 not generated)");
    const auto restore = qScopeGuard([&old] { std::setlocale(LC_NUMERIC, old.constData()); });
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    QCOMPARE(QByteArray(probe), QByteArray("1,5"));   // the locale really writes a comma

    const QString file = nextFile("comma");
    QString why;
    QVERIFY2(trace::start(file, &why), qPrintable(why));
    trace::fault(QStringLiteral("Не дождались ответа"));
    trace::stop();
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.size(), 4);   // head, fault, end and the empty rest
    const QRegularExpression time(QStringLiteral("^ *\\d+\\.\\d{3} "));
    for (int i = 1; i < 3; ++i)
        QVERIFY2(time.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
}

QTEST_MAIN(TestExchangeTrace)
#include "tst_exchange_trace.moc"
