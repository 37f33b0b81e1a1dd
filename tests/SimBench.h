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

#include <QDir>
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
    QTcpSocket control;

    // Starts zlt-sim with the bench's instruments in folder (for the source's link).
    bool start(const QString &folder, const QStringList &options)
    {
        static int run = 0;
        source = QDir(folder).filePath(QStringLiteral("source-%1").arg(++run));
        const QStringList args = QStringList{"--meter", "tcp:0", "--source", source, "--control", "tcp:0"} + options;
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
    // false when the prompt says nothing it understands.
    bool rewire(const QString &prompt)
    {
        static const QRegularExpression generator(QStringLiteral("вход мультиметра к выходу канала (\\d) генератора"));
        static const QRegularExpression channel(QStringLiteral("выход источника (?:— )?ко входу канала (\\d+)"));
        bool understood = false;
        const auto ok = [this](const QString &command) { return tell(command) == QStringLiteral("ok"); };
        if (const auto m = generator.match(prompt); m.hasMatch())
            understood = ok(QStringLiteral("meter u%1").arg(m.captured(1)));
        else if (prompt.contains(QStringLiteral("вход мультиметра к выходу генератора тока")))
            understood = ok(QStringLiteral("meter i"));
        else if (prompt.contains(QStringLiteral("вход мультиметра к выходу источника")))
            understood = ok(QStringLiteral("meter source"));
        if (const auto m = channel.match(prompt); m.hasMatch())
            understood = ok(QStringLiteral("source ch%1").arg(m.captured(1)));
        return understood;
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
