#pragma once
// The simulated bench for tests and benchmarks: zlt-sim with the device, a
// meter on a 127.0.0.1 socket, a source on a pseudo-terminal and the control
// line; and the operator's hands, who do what a wiring prompt asks through
// that control line.
//
//   SimBench bench;
//   QVERIFY2(bench.start(dir, {"--noise", "1"}), qPrintable(bench.sim.errorText()));
//   TFormMain form(bench.sim.path());
//   ... runner.Prompt() -> bench.rewire(prompt) ...

#include <cmath>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpSocket>

#include "SimProcess.h"
#include "procedure/ProcedureRunner.h"
#include "instruments/InstrumentConnection.h"
#include "instruments/InstrumentProfile.h"

struct SimBench {
    SimProcess sim;
    QString meter;   // tcp:127.0.0.1:PORT
    QString source;  // the source's pseudo-terminal link
    QString sourceLog;  // the simulator's log of the source's state and the marks
    QTcpSocket control;

    // Starts zlt-sim with the bench's instruments in folder (for the source's link).
    bool start(const QString &folder, const QStringList &options)
    {
        static int run = 0;
        source = QDir(folder).filePath(QStringLiteral("source-%1").arg(++run));
        sourceLog = QDir(folder).filePath(QStringLiteral("source-log-%1").arg(run));
        const QStringList args =
            QStringList{"--meter", "tcp:0", "--source", source, "--control", "tcp:0", "--source-log", sourceLog}
            + options;
        if (!sim.start(args))
            return false;
        QString controlName;
        for (int i = 0; i < 3; ++i) {
            const QString line = sim.nextLine(5000);
            if (line.startsWith(QStringLiteral("meter ")))
                meter = line.mid(6);
            else if (line.startsWith(QStringLiteral("control ")))
                controlName = line.mid(8);
        }
        const auto c = instruments::InstrumentConnection::fromText(controlName);
        if (meter.isEmpty() || !c)
            return false;
        control.connectToHost(c->host, quint16(c->tcpPort));
        return control.waitForConnected(5000);
    }

    // One control command; its answer ("ok" or "error: ...").
    QString tell(const QString &command)
    {
        control.write((command + QLatin1Char('\n')).toLatin1());
        QByteArray answer;
        while (!answer.endsWith('\n') && control.waitForReadyRead(5000))
            answer += control.readAll();
        return QString::fromLatin1(answer).trimmed();
    }

    // Does with the simulator's wires what the prompt asks of the operator;
    // false when the prompt says nothing it understands. Before touching a
    // wire the operator's hands mark the moment in the source log, with the
    // state of the source and the generators then (see unsafeMarks).
    bool rewire(const QString &prompt)
    {
        static const QRegularExpression generator(QStringLiteral("вход мультиметра к выходу канала (\\d) генератора"));
        static const QRegularExpression channel(
            QStringLiteral("выход источника(?: через мультиметр)? (?:— )?ко входу канала (\\d+)"));
        bool understood = false;
        const auto ok = [this](const QString &command) { return tell(command) == QStringLiteral("ok"); };
        ok(QStringLiteral("mark prompt"));
        if (const auto m = generator.match(prompt); m.hasMatch())
            understood = ok(QStringLiteral("meter u%1").arg(m.captured(1)));
        else if (prompt.contains(QStringLiteral("вход мультиметра к выходу генератора тока")))
            understood = ok(QStringLiteral("meter i"));
        else if (prompt.contains(QStringLiteral("вход мультиметра к выходу источника"))
                 || prompt.contains(QStringLiteral("вход мультиметра (вход тока) последовательно")))
            understood = ok(QStringLiteral("meter source"));
        if (const auto m = channel.match(prompt); m.hasMatch())
            understood = ok(QStringLiteral("source ch%1").arg(m.captured(1)));
        if (prompt.contains(QStringLiteral("Поменяйте местами провода источника")))
            understood = ok(QStringLiteral("reversed 1"));
        else if (prompt.contains(QStringLiteral("Верните провода источника")))
            understood = ok(QStringLiteral("reversed 0"));
        return understood;
    }

    // The marks of the source log (one per prompt, and any the test made)
    // that found the source on or a generator not at 0: "prompt | source on
    // volt 98 u1 0 ...". Empty when every one found the bench safe.
    QStringList unsafeMarks(int *marks = nullptr) const
    {
        QFile f(sourceLog);
        QStringList bad;
        int n = 0;
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("no source log")};
        for (const QByteArray &raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            const int at = line.indexOf(QStringLiteral(" mark "));
            if (at < 0)
                continue;
            ++n;
            const QStringList state = line.section(u'|', 1).simplified().split(u' ');
            // source off volt|curr V u1 V u2 V u3 V u4 V i A. A generator at
            // 0 on its page gives the device's own offset, a few millivolts
            // before calibration; a point of a run is volts (0.5 % of the
            // ±12 V range and of the ±1 mA one is the line drawn).
            bool safe = state.size() == 14 && state[0] == u"source" && state[1] == u"off";
            for (int i = 4; safe && i + 1 < state.size(); i += 2)
                safe = std::fabs(state[i + 1].toDouble()) <= (state[i] == u"i" ? 5e-6 : 0.06);
            if (!safe)
                bad << line.mid(at + 6);
        }
        if (marks)
            *marks = n;
        return bad;
    }

    calib::BenchInstruments instruments() const
    {
        calib::BenchInstruments b;
        b.meter = *instruments::InstrumentConnection::fromText(meter);
        b.meterProfile = instruments::genericMeter();
        b.source = *instruments::InstrumentConnection::fromText(QStringLiteral("serial:%1,9600,8N1,lf").arg(source));
        b.sourceProfile = instruments::genericSource();
        return b;
    }
};
