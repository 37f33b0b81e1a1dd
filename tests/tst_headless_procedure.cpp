// moxlet --procedure against the simulated bench: the built program runs a
// procedure file with no window, the test plays the operator on its
// terminal (rewires the simulator as each prompt asks, then presses Enter)
// and checks the lines, the files and the exit status.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>

#include "SimBench.h"
#include "adjustment/CalibrationRecord.h"
#include "procedure/HeadlessProcedure.h"
#include "TestSupport.h"
#include "procedure/Procedure.h"
#include "procedure/ProcedureFile.h"
#include "procedure/ProcedureRunner.h"
#include "link/SerialPort.h"
#include "mainform/TUFormMain.h"
#include "display/ReplyDisplay.h"
#include "adjustment/CalibrationMath.h"
#include <QElapsedTimer>
#include <cmath>

namespace {

// A few items on a busy machine (the whole device when asked); every wait is on a condition.
const int RunMs = qEnvironmentVariableIntValue("ZLT_SAME_WHOLE_DEVICE") > 0 ? 1200000 : 240000;

QString procedureJson(const QString &items, const QString &instruments, bool wiringFixed)
{
    return QStringLiteral(R"({"format": "zlt-procedure", "version": 1,
 "items": [%1], "points": [-50, 0, 50], "readings": 3, "deviceReadings": 16, "outputSettleMs": 150,
 "wiringFixed": %2, "instruments": {%3},
 "protocol": {"device": "ЗЛТ", "serialNumber": "0007", "operator": "Тестов Т. Т."}})")
        .arg(items, wiringFixed ? QStringLiteral("true") : QStringLiteral("false"), instruments);
}

// A run of the program: what it wrote, how it ended, the prompts it made.
struct Run {
    QProcess process;
    QByteArray out, err;
    qsizetype errParsed = 0;  // stderr up to here is looked at (whole lines)
    QStringList prompts;
    int unanswered = 0;  // prompts the bench did not understand
};

QStringList lines(const QByteArray &bytes)
{
    QStringList l = QString::fromUtf8(bytes).split(u'\n');
    if (!l.isEmpty() && l.last().isEmpty())
        l.removeLast();
    return l;
}

} // namespace

class TestHeadlessProcedure : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SimBench> m_bench;

    bool startBench()
    {
        m_bench = std::make_unique<SimBench>();
        return m_bench->start(m_dir.path(), {"--source-settle-ms", "100", "--meter-reading-ms", "5", "--output-error",
                                             "1=1.008,15", "--channel-error", "3=1.012,-37", "--noise", "1"});
    }

    QString meterJson() const
    {
        return QStringLiteral(R"("meter": {"connection": "%1"})").arg(m_bench->meter);
    }
    QString sourceJson() const
    {
        return QStringLiteral(R"("source": {"connection": "serial:%1,9600,8N1,lf"})").arg(m_bench->source);
    }

    QString writeFile(const QString &name, const QString &json)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        f.write(json.toUtf8());
        return path;
    }

    // Starts moxlet; with answer, each prompt on its standard error is
    // carried out on the simulated bench and answered with Enter.
    void start(Run &run, const QStringList &args, bool answer)
    {
        start(run, args, answer ? std::function<bool(const QString &)>([this](const QString &prompt) {
                                      return m_bench->rewire(prompt);
                                  })
                                : std::function<bool(const QString &)>());
    }
    // onPrompt does what the prompt asks (false: it could not) and Enter follows.
    void start(Run &run, const QStringList &args, std::function<bool(const QString &)> onPrompt)
    {
        connect(&run.process, &QProcess::readyReadStandardOutput, this,
                [&run] { run.out += run.process.readAllStandardOutput(); });
        connect(&run.process, &QProcess::readyReadStandardError, this, [&run, onPrompt] {
            run.err += run.process.readAllStandardError();
            const qsizetype end = run.err.lastIndexOf('\n') + 1;
            if (end <= run.errParsed)
                return;
            const QStringList fresh = QString::fromUtf8(run.err.mid(run.errParsed, end - run.errParsed)).split(u'\n');
            run.errParsed = end;
            for (const QString &l : fresh) {
                if (!l.contains(QStringLiteral("нажмите «Продолжить»")) || l.startsWith(QStringLiteral("moxlet:")))
                    continue;
                run.prompts << l;
                if (!onPrompt)
                    continue;
                if (!onPrompt(l))
                    ++run.unanswered;
                run.process.write("\n");
            }
        });
        run.process.start(QStringLiteral(ZLT_MOXLET_PATH), args);
    }

    static bool finished(Run &run)
    {
        QElapsedTimer t;
        t.start();
        while (run.process.state() != QProcess::NotRunning && t.elapsed() < RunMs)
            QTest::qWait(20);
        run.out += run.process.readAllStandardOutput();
        run.err += run.process.readAllStandardError();
        return run.process.state() == QProcess::NotRunning;
    }

    // The lines of standard output of one phase ("точка", "итог", ...).
    static QList<QStringList> phase(const Run &run, const QString &name)
    {
        QList<QStringList> found;
        for (const QString &l : lines(run.out)) {
            const QStringList f = l.split(u'\t');
            if (f.size() > 2 && f[2] == name)
                found << f;
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFile::exists(QStringLiteral(ZLT_MOXLET_PATH)));
    }
    void cleanup()
    {
        // However the run ended (through, input closed, an instrument
        // silent, refused), the program had left the source off and the
        // generators at 0: at every prompt and now.
        QStringList unsafe;
        if (m_bench) {
            if (m_bench->tell(QStringLiteral("mark end")) == u"ok")
                unsafe = m_bench->unsafeMarks();
            m_bench->control.abort();
            m_bench->sim.stop();
        }
        m_bench.reset();
        QVERIFY2(unsafe.isEmpty(), qPrintable(unsafe.join(u'\n')));
    }

    // The operator at the terminal: two items, each with its prompt; all
    // passes, and the report folder holds the protocol and the record.
    void promptsAnswered()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        const QString file = writeFile(QStringLiteral("two.json"),
                                       procedureJson(QStringLiteral(R"({"target": "channel", "channel": 3},
                                                                       {"target": "pair12", "range": 1})"),
                                                     meterJson() + u',' + sourceJson(), false));
        const QString report = m_dir.filePath(QStringLiteral("report-1"));
        QVERIFY(QDir().mkpath(report));
        Run run;
        start(run, {"--procedure", file, "--port", m_bench->sim.path(), "--report", report}, true);
        QVERIFY2(finished(run), "the procedure did not end in time");
        QVERIFY2(run.process.exitStatus() == QProcess::NormalExit, run.err.constData());
        QVERIFY2(run.process.exitCode() == headless::AllPassed, run.err.constData());
        QCOMPARE(run.unanswered, 0);
        QCOMPARE(run.prompts.size(), 2);   // the meter on pair 1/2, then source and meter on channel 3

        const QStringList out = lines(run.out);
        QVERIFY(!out.isEmpty());
        QCOMPARE(out.first(), headless::OutputHeader());
        for (const QString &l : out)
            QCOMPARE(l.split(u'\t').size(), headless::OutputHeader().split(u'\t').size());
        // The plan's order: the output before the channel.
        const QList<QStringList> verdicts = phase(run, QStringLiteral("итог"));
        QCOMPARE(verdicts.size(), 2);
        QCOMPARE(verdicts[0][0], QStringLiteral("Генератор, пара 1/2"));
        QCOMPARE(verdicts[1][0], QStringLiteral("Канал 3"));
        for (const QStringList &v : verdicts)
            QCOMPARE(v[9], QStringLiteral("годен"));
        const QList<QStringList> points = phase(run, QStringLiteral("точка"));
        QCOMPARE(points.size(), 4);
        for (const QStringList &p : points) {
            bool ok = false;
            const double nominal = p[3].toDouble(&ok);
            QVERIFY(ok);
            const double reference = p[4].toDouble(&ok);
            QVERIFY(ok);
            // The meter read what was set, within the errors the simulator gives.
            QVERIFY2(std::fabs(reference - nominal) < 0.02 * std::fabs(nominal) + 0.1, qPrintable(p.join(u' ')));
        }
        const QList<QStringList> checks = phase(run, QStringLiteral("проверка"));
        QCOMPARE(checks.size(), 2);
        for (const QStringList &c : checks) {
            QCOMPARE(c[9], QStringLiteral("в допуске"));
            bool ok = false;
            QVERIFY(std::fabs(c[6].toDouble(&ok)) <= c[8].toDouble());
            QVERIFY(ok);
        }

        const QDir dir(report);
        const QStringList pdf = dir.entryList({"protocol-*.pdf"}, QDir::Files);
        const QStringList csv = dir.entryList({"record-*.csv"}, QDir::Files);
        const QStringList json = dir.entryList({"record-*.json"}, QDir::Files);
        QCOMPARE(pdf.size(), 1);
        QCOMPARE(csv.size(), 1);
        QCOMPARE(json.size(), 1);
        QFile p(dir.filePath(pdf.first()));
        QVERIFY(p.open(QIODevice::ReadOnly));
        QVERIFY(p.read(5) == "%PDF-");
        QVERIFY(p.size() > 1000);
        QFile j(dir.filePath(json.first()));
        QVERIFY(j.open(QIODevice::ReadOnly));
        QList<calib::RecordEntry> entries;
        QString reason;
        QVERIFY2(calib::ParseRecordJson(j.readAll(), entries, reason), qPrintable(reason));
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries[0].check && entries[0].check->passed);
        QVERIFY(entries[1].check && entries[1].check->passed);
        QFile c(dir.filePath(csv.first()));
        QVERIFY(c.open(QIODevice::ReadOnly));
        // The header and two entries; then an empty line, the points'
        // header and every verification point with its budget.
        int judged = 0;
        for (const calib::RecordEntry &e : entries) {
            QCOMPARE(e.outcome, QStringLiteral("годен"));
            for (const calib::RecordVerificationPoint &v : e.verification) {
                ++judged;
                QVERIFY(std::isfinite(v.expanded) && v.expanded > 0);
                QVERIFY(v.coverage >= 2);
                QVERIFY(!v.terms.isEmpty());
                QVERIFY(fabsl(v.error - (v.reading - v.reference)) <= 1e-9L * (1 + fabsl(v.reading)));
            }
        }
        QVERIFY(judged > 2);
        QCOMPARE(lines(c.readAll()).size(), 3 + 2 + judged);
    }

    // The same procedure in the window's runner and without a window gives
    // the same verdicts and the same errors within their uncertainty; the
    // bowed channel fails in both, and it alone.
    void sameAsTheWindow()
    {
        m_bench = std::make_unique<SimBench>();
        QVERIFY2(m_bench->start(m_dir.path(), {"--source-settle-ms", "100", "--meter-reading-ms", "5", "--output-error",
                                               "1=1.008,15", "--noise", "1", "--channel-bow", "6=0.01,0.4537"}),
                 qPrintable(m_bench->sim.errorText()));
        // Three items here; ZLT_SAME_WHOLE_DEVICE=1 compares all nineteen
        // (minutes longer, so not in the suite).
        QString items = QStringLiteral(R"({"target": "pair12", "range": 1}, {"target": "channel", "channel": 5},
                                         {"target": "channel", "channel": 6})");
        if (qEnvironmentVariableIntValue("ZLT_SAME_WHOLE_DEVICE") > 0) {
            items = QStringLiteral(R"({"target": "pair12", "range": 1}, {"target": "pair34", "range": 1},
                                      {"target": "current", "range": 1})");
            for (int ch = 1; ch <= 16; ++ch)
                items += QStringLiteral(R"(, {"target": "channel", "channel": %1})").arg(ch);
        }
        const int count = int(items.count(QStringLiteral("target")));
        const QString file = writeFile(QStringLiteral("same.json"),
                                       procedureJson(items, meterJson() + u',' + sourceJson(), false));
        const QString report = m_dir.filePath(QStringLiteral("report-same"));
        QVERIFY(QDir().mkpath(report));
        Run run;
        start(run, {"--procedure", file, "--port", m_bench->sim.path(), "--report", report}, true);
        QVERIFY2(finished(run), "the procedure did not end in time");
        QVERIFY2(run.process.exitCode() == headless::NotAllPassed, run.err.constData());

        // The window's way, on the same bench, the program's codes fresh.
        SeamRecorder seams;
        TFormMain form(m_bench->sim.path());
        QVERIFY(CommInit);
        QString why;
        const std::optional<calib::ProcedureFile> parsed = calib::LoadProcedureFile(file, &why);
        QVERIFY2(parsed, qPrintable(why));
        QCOMPARE(parsed->items.size(), count);
        auto *runner = new calib::ProcedureRunner(form, parsed->items, parsed->options, m_bench->instruments());
        runner->Start();
        QElapsedTimer t;
        t.start();
        while (runner->Running() && t.elapsed() < RunMs) {
            if (!runner->Prompt().isEmpty()) {
                QVERIFY(m_bench->rewire(runner->Prompt()));
                runner->Continue();
            }
            QTest::qWait(5);
        }
        QVERIFY(!runner->Running());
        const calib::Procedure &p = runner->procedure();
        const QList<QStringList> verdicts = phase(run, QStringLiteral("итог"));
        const QList<QStringList> before = phase(run, QStringLiteral("до"));
        const QList<QStringList> after = phase(run, QStringLiteral("после"));
        QCOMPARE(verdicts.size(), count);
        QCOMPARE(before.size(), count * 3);
        QCOMPARE(after.size(), count * 3);
        const ChannelRanges ranges = ChannelRangesOf(form);
        for (int i = 0; i < count; ++i) {
            const calib::ItemResult &r = p.results()[i];
            const calib::ProcedureItem &item = p.plan()[i];
            QCOMPARE(verdicts[i][0], calib::ItemTitle(item));
            QCOMPARE(verdicts[i][9], calib::StatusText(r.status));
            QCOMPARE(r.asFound.size(), 3);
            QCOMPARE(r.asLeft.size(), 3);
            // One code of the item: each run rounds its own codes, so after
            // adjustment the two may stand a code apart besides the noise.
            const double step = item.target == calib::Target::Channel
                                    ? double(fabsl(calib::ChannelUnitPerCode(item.channel, ranges)))
                                    : double(r.context.fullScale / 32767);
            for (int k = 0; k < 3; ++k) {
                for (const bool adjusted : {false, true}) {
                    const QStringList &line = (adjusted ? after : before)[i * 3 + k];
                    const calib::VerificationPoint &v = (adjusted ? r.asLeft : r.asFound)[k];
                    const double error = line[6].toDouble(), u = line[7].toDouble();
                    // Two results agree when their difference is within the
                    // uncertainty of the difference (the labs' E_n <= 1).
                    const double bound = std::hypot(u, double(v.budget.expanded)) + (adjusted ? step : 0.0);
                    QVERIFY2(std::fabs(error - double(v.error)) <= bound,
                             qPrintable(line.join(u' ') + QStringLiteral(" / окно: %1 ± %2")
                                                              .arg(double(v.error)).arg(double(v.budget.expanded))));
                    if (!adjusted || std::fabs(std::fabs(double(v.error)) - double(v.tolerance)) > bound)
                        QCOMPARE(line[9], calib::PointVerdictText(v.verdict));
                }
            }
        }
        // The bowed channel fails, and it alone.
        for (int i = 0; i < count; ++i) {
            const bool bowed = p.plan()[i].target == calib::Target::Channel && p.plan()[i].channel == 6;
            QCOMPARE(p.results()[i].status, bowed ? calib::ItemResult::Status::Failed : calib::ItemResult::Status::Passed);
        }
    }

    // The wiring is fixed: no prompt, nothing read from the terminal. Without
    // a source the channel is skipped, so not everything passed: status 1.
    void wiringFixedChannelSkipped()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        QCOMPARE(m_bench->tell(QStringLiteral("meter u1")), QStringLiteral("ok"));
        const QString file = writeFile(QStringLiteral("fixed.json"),
                                       procedureJson(QStringLiteral(R"({"target": "pair12", "range": 1},
                                                                       {"target": "channel", "channel": 3})"),
                                                     meterJson(), true));
        Run run;
        run.process.setWorkingDirectory(m_dir.filePath(QStringLiteral("here")));
        QVERIFY(QDir().mkpath(run.process.workingDirectory()));
        start(run, {"--procedure", file, "--port", m_bench->sim.path()}, false);
        run.process.closeWriteChannel();
        QVERIFY2(finished(run), "the procedure did not end in time");
        QVERIFY2(run.process.exitCode() == headless::NotAllPassed, run.err.constData());
        QVERIFY2(run.prompts.isEmpty(), qPrintable(run.prompts.join(u'\n')));
        const QList<QStringList> verdicts = phase(run, QStringLiteral("итог"));
        QCOMPARE(verdicts.size(), 2);
        // The skipped channel is known at once, before the output is done.
        QCOMPARE(verdicts[0][0], QStringLiteral("Канал 3"));
        QCOMPARE(verdicts[0][9], QStringLiteral("пропущен"));
        QVERIFY(verdicts[0][10].startsWith(QStringLiteral("нет источника")));
        QCOMPARE(verdicts[1][0], QStringLiteral("Генератор, пара 1/2"));
        QCOMPARE(verdicts[1][9], QStringLiteral("годен"));
        // The report went into the working folder.
        QCOMPARE(QDir(run.process.workingDirectory()).entryList({"protocol-*.pdf", "record-*.csv", "record-*.json"},
                                                                QDir::Files)
                     .size(),
                 3);
    }

    // A prompt with nobody at the terminal: standard input is closed, the
    // run stops with the reason and status 2.
    void promptWithInputClosed()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        const QString file = writeFile(QStringLiteral("closed.json"),
                                       procedureJson(QStringLiteral(R"({"target": "pair12", "range": 1})"), meterJson(),
                                                     false));
        Run run;
        start(run, {"--procedure", file, "--port", m_bench->sim.path(), "--report", m_dir.path()}, false);
        run.process.closeWriteChannel();
        QVERIFY2(finished(run), "the program did not end in time");
        QVERIFY2(run.process.exitCode() == headless::Error, run.err.constData());
        QCOMPARE(run.prompts.size(), 1);
        QVERIFY2(QString::fromUtf8(run.err).contains(QStringLiteral("moxlet: стандартный ввод закрыт, а процедура ждёт переключения")),
                 run.err.constData());
    }

    // The meter stops answering during the run: it stops with the reason,
    // status 2; what was done is still reported.
    void meterStopsAnswering()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        const QString file = writeFile(QStringLiteral("silent.json"),
                                       procedureJson(QStringLiteral(R"({"target": "pair12", "range": 1})"), meterJson(),
                                                     false));
        const QString report = m_dir.filePath(QStringLiteral("report-silent"));
        QVERIFY(QDir().mkpath(report));
        Run run;
        start(run, {"--procedure", file, "--port", m_bench->sim.path(), "--report", report},
              std::function<bool(const QString &)>([this](const QString &prompt) {
                  return m_bench->rewire(prompt)
                         && m_bench->tell(QStringLiteral("meter-answer silent")) == QStringLiteral("ok");
              }));
        QVERIFY2(finished(run), "the program did not end in time");
        QCOMPARE(run.unanswered, 0);
        QVERIFY2(run.process.exitCode() == headless::Error, run.err.constData());
        QVERIFY2(QString::fromUtf8(run.err).contains(QStringLiteral("moxlet: процедура остановлена: ")), run.err.constData());
        const QList<QStringList> verdicts = phase(run, QStringLiteral("итог"));
        QCOMPARE(verdicts.size(), 1);
        QCOMPARE(verdicts[0][9], QStringLiteral("не выполнен"));
        QCOMPARE(QDir(report).entryList({"protocol-*.pdf"}, QDir::Files).size(), 1);
    }

    // A port that cannot be opened: status 2 with the port named.
    void portNotOpened()
    {
        QVERIFY2(startBench(), qPrintable(m_bench->sim.errorText()));
        const QString file = writeFile(QStringLiteral("port.json"),
                                       procedureJson(QStringLiteral(R"({"target": "pair12"})"), meterJson(), true));
        const QString port = m_dir.filePath(QStringLiteral("no-such-port"));
        Run run;
        start(run, {"--procedure", file, "--port", port, "--report", m_dir.path()}, false);
        QVERIFY2(finished(run), "the program did not end in time");
        QVERIFY2(run.process.exitCode() == headless::Error, run.err.constData());
        QVERIFY2(QString::fromUtf8(run.err).contains(QStringLiteral("moxlet: не удалось открыть порт ЗЛТ «%1»").arg(port)),
                 run.err.constData());
        QVERIFY(lines(run.out).isEmpty());
    }

    // Faults found before the device is touched: each is told and ends with 2.
    void refusedBeforeTheRun_data()
    {
        QTest::addColumn<QString>("json");       // empty: no file at all
        QTest::addColumn<QStringList>("extra");  // more arguments
        QTest::addColumn<QString>("message");
        QTest::newRow("no file") << QString() << QStringList() << "moxlet: не удалось открыть файл процедуры «";
        QTest::newRow("bad rule") << procedureJson(QStringLiteral(R"({"target": "pair12"})"), QString(), true)
                                         .replace(QStringLiteral("\"readings\""), QStringLiteral("\"rule\": \"strict\", \"readings\""))
                                  << QStringList() << "не принят: поле «rule» должно быть «simple» или «guarded»";
        QTest::newRow("unknown profile")
            << procedureJson(QStringLiteral(R"({"target": "pair12"})"),
                             QStringLiteral(R"("meter": {"connection": "tcp:127.0.0.1:1", "profile": "Нет такого"})"), true)
            << QStringList() << "moxlet: Профиль мультиметра: ";
        QTest::newRow("no report folder") << procedureJson(QStringLiteral(R"({"target": "pair12"})"),
                                                           QStringLiteral(R"("meter": {"connection": "tcp:127.0.0.1:1"})"), true)
                                          << QStringList{"--report", "/nonexistent-folder/x"}
                                          << "moxlet: папка отчёта «/nonexistent-folder/x» не существует";
        QTest::newRow("meter silent") << procedureJson(QStringLiteral(R"({"target": "pair12"})"),
                                                       QStringLiteral(R"("meter": {"connection": "tcp:127.0.0.1:%PORT%"})"), true)
                                      << QStringList() << "moxlet: мультиметр (127.0.0.1:%PORT%) не отвечает: ";
        QTest::newRow("report without procedure") << QStringLiteral("-") << QStringList{"--report", "."}
                                                  << "moxlet: параметр --report действует только вместе с --procedure";
    }
    void refusedBeforeTheRun()
    {
        QFETCH(QString, json);
        QFETCH(QStringList, extra);
        QFETCH(QString, message);
        // A port nobody listens on: taken and let go.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString port = QString::number(server.serverPort());
        server.close();
        json.replace(QStringLiteral("%PORT%"), port);
        message.replace(QStringLiteral("%PORT%"), port);
        QStringList args;
        if (json.isEmpty())
            args << "--procedure" << m_dir.filePath(QStringLiteral("absent.json"));
        else if (json != QStringLiteral("-"))
            args << "--procedure" << writeFile(QStringLiteral("refused.json"), json);
        Run run;
        start(run, args + extra, false);
        QVERIFY2(finished(run), "the program did not end in time");
        QCOMPARE(run.process.exitCode(), headless::Error);
        QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
        QVERIFY(lines(run.out).isEmpty());
    }

    // The lines of an item as its result fills: each thing once, when it is
    // complete; the fields in the header's order.
    void pointLines()
    {
        using namespace calib;
        const ProcedureItem item{Target::Pair12, 0, 1};
        ItemResult r;
        r.context.unit = QStringLiteral("В");
        r.context.unitBase = 1;
        VerificationPoint v;
        v.nominal = -6.144L;
        v.reference = -6.144L;
        v.reading = -6.1452L;
        v.error = -0.0012L;
        v.tolerance = 0.012288L;
        v.budget.expanded = 0.00034L;
        v.verdict = Verdict::Pass;
        v.measured.meterCount = 3;
        r.asFound << v;
        v.measured.meterCount = 0;  // set, not yet read
        r.asFound << v;
        PointResult p;
        p.setValue = -9.8304L;
        r.points[0] = p;            // set, not yet read
        headless::PrintedSoFar printed;
        const QString t = QStringLiteral("Генератор, пара 1/2\tВ\t");
        QCOMPARE(headless::NewPointLines(item, r, printed, false),
                 t + QStringLiteral("до\t-6.144\t-6.144\t-6.1452\t-0.0012\t0.00034\t0.012288\tв допуске\t\t2\t\n"));
        QCOMPARE(headless::NewPointLines(item, r, printed, false), QString());

        r.asFound[1].measured.meterCount = 3;
        r.asFound[1].verdict = Verdict::Fail;
        r.points[0]->measured.meterCount = 3;
        r.points[0]->measured.meterMean = -9.83L;
        PointResult check;
        check.setValue = 6.144L;
        r.checkPoint = check;
        r.entry.check = RecordCheck{6.144L, 6.1443L, std::nullopt, -0.0003L, 0.012288L, true};
        // An output: the meter is the reference, the set value the reading.
        VerificationPoint c = v;
        c.nominal = 6.144L;
        c.reference = 6.1443L;
        c.reading = 6.144L;
        c.error = -0.0003L;
        c.budget.expanded = 0.0004L;
        c.budget.coverage = 2.43L;
        c.ratio = 0.0004L / 0.012288L;
        c.verdict = Verdict::Pass;
        r.check = c;
        v.verdict = Verdict::Undetermined;
        r.asLeft << v;              // not read: shown only at the end
        r.status = ItemResult::Status::Failed;
        r.reason = QStringLiteral("вне допуска");
        QCOMPARE(headless::NewPointLines(item, r, printed, false),
                 t + QStringLiteral("до\t-6.144\t-6.144\t-6.1452\t-0.0012\t0.00034\t0.012288\tвне допуска\t\t2\t\n") + t
                     + QStringLiteral("точка\t-9.8304\t-9.83\t-9.8304\t-0.0004\t\t\t\t\t\t\n") + t
                     + QStringLiteral("проверка\t6.144\t6.1443\t6.144\t-0.0003\t0.0004\t0.012288\tв допуске\t\t2.43\t0.03255208333\n") + t
                     + QStringLiteral("итог\t\t\t\t\t\t\tне годен\tвне допуска\t\t\n"));
        QCOMPARE(headless::NewPointLines(item, r, printed, true),
                 t + QStringLiteral("после\t-6.144\t-6.144\t-6.1452\t-0.0012\t0.00034\t0.012288\tне определено\t\t2\t\n"));
        QCOMPARE(headless::NewPointLines(item, r, printed, true), QString());
        QCOMPARE(headless::OutputHeader().split(u'\t').size(), 13);

        // An item verified only: its points are the verification, not "до".
        ProcedureItem only = item;
        only.output = 1;
        only.adjust = false;
        ItemResult o;
        o.context = r.context;
        o.asFound << r.asFound[0];
        headless::PrintedSoFar fresh;
        QCOMPARE(headless::NewPointLines(only, o, fresh, false),
                 QStringLiteral("Генератор, пара 1/2, выход 2 (только поверка)\tВ\tповерка\t-6.144\t-6.144\t-6.1452\t-0.0012\t"
                                "0.00034\t0.012288\tв допуске\t\t2\t\n"));
    }

    // No display at all: the run goes on offscreen (here it gets as far as
    // the missing file) instead of asking for one.
    void needsNoDisplay()
    {
        Run run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        run.process.setProcessEnvironment(env);
        start(run, {"--procedure", m_dir.filePath(QStringLiteral("absent.json"))}, false);
        QVERIFY2(finished(run), "the program did not end in time");
        QVERIFY2(run.process.exitCode() == headless::Error, run.err.constData());
        QVERIFY2(QString::fromUtf8(run.err).contains(QStringLiteral("moxlet: не удалось открыть файл процедуры «")),
                 run.err.constData());
    }

    void helpListsIt()
    {
        Run run;
        start(run, {"--help"}, false);
        QVERIFY(finished(run));
        QCOMPARE(run.process.exitCode(), 0);
        const QString help = QString::fromUtf8(run.out);
        QVERIFY2(help.contains(QStringLiteral("--procedure ФАЙЛ")), qPrintable(help));
        QVERIFY2(help.contains(QStringLiteral("--report ПАПКА")), qPrintable(help));
    }
};

QTEST_MAIN(TestHeadlessProcedure)
#include "tst_headless_procedure.moc"
