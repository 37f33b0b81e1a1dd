#pragma once
// Runs the device simulator zlt-sim as a child process for a test: starts it
// with the given options, takes the line's path from the first line it
// prints, and stops it with SIGTERM, keeping the line of counts it prints.
//
//   SimProcess sim;
//   QVERIFY2(sim.start({"--fault", "short=1"}), qPrintable(sim.errorText()));
//   StartSystem(sim.path());
//   ...
//   sim.stop();
//   QCOMPARE(sim.count("replies"), 1);

#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();  // stops a simulator still running
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts ZLT_SIM_PATH with the options and waits for its first line.
    bool start(const QStringList &options = {}, int timeoutMs = 5000);
    // The line to open (the pseudo-terminal's slave path).
    QString path() const { return m_path; }
    // The next line on its standard output, "" after timeoutMs (after a
    // drop with --reopen-after-ms the simulator prints its new path).
    QString nextLine(int timeoutMs);
    // Waits until its standard error contains text; false after timeoutMs.
    bool waitForError(const QString &text, int timeoutMs);

    // SIGTERM, then waits for the exit. Returns the line of counts.
    QString stop(int timeoutMs = 5000);
    // Waits until it exits by itself (a drop without --reopen-after-ms).
    bool waitForExit(int timeoutMs);
    bool isRunning() const { return m_proc.state() != QProcess::NotRunning; }
    int exitCode() const { return m_proc.exitCode(); }
    bool exitedNormally() const { return m_proc.exitStatus() == QProcess::NormalExit; }

    // After the exit: the line of counts, without the "zlt-sim: " prefix,
    // and one count by its key ("ready", "short", ...; -1 if missing).
    QString countLine() const { return m_countLine; }
    qint64 count(const QString &key) const { return m_counts.value(key, -1); }
    // Everything it wrote on standard error, and why start() failed.
    QString errorText() const { return m_error + m_stderr; }

    static QMap<QString, qint64> parseCounts(const QString &line);

    // One line of an --events file: the milliseconds since the simulator
    // started, the kind ("request", "packet", "burst") and the rest of the
    // line (the packet's bytes, the burst's size). A line that does not read
    // has the kind "".
    struct Event {
        double ms = 0;
        QString kind;
        QString rest;
    };
    static QList<Event> readEvents(const QString &path);

private:
    void collectExit();

    QProcess m_proc;
    QByteArray m_out;
    QString m_path;
    QString m_stderr;
    QString m_error;
    QString m_countLine;
    QMap<QString, qint64> m_counts;
};
