/*
 * Runs the simulator as a child process and reads what it prints. start() takes the first
 * standard-output line as the path, and nextLine() keeps a partial line in m_out across calls.
 * waitForError() gathers standard error into m_stderr until a text appears. stop() and
 * waitForExit() both end in collectExit(), which keeps the last "zlt-sim: requests=..." line and
 * splits it into counts. parseCounts() and readEvents() are static and only read text.
 */
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

SimProcess::~SimProcess()
{
    if (isRunning())
        stop();
}

bool SimProcess::start(const QStringList &options, int timeoutMs)
{
    m_proc.setProgram(QStringLiteral(ZLT_SIM_PATH));
    m_proc.setArguments(options);
    m_proc.start();
    if (!m_proc.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("zlt-sim did not start: ") + m_proc.errorString() + '\n';
        return false;
    }
    // The first line printed is the path; nextLine() gives "" on timeout or an early exit.
    m_path = nextLine(timeoutMs);
    if (m_path.isEmpty()) {
        m_error = QStringLiteral("zlt-sim printed no path\n");
        // A process still running is stopped, which collects its exit; one already gone is
        // collected directly, so errorText() carries its standard error either way.
        if (isRunning())
            stop();
        else
            collectExit();
        return false;
    }
    return true;
}

QString SimProcess::nextLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        m_out += m_proc.readAllStandardOutput();
        // Output arrives in chunks, so a line may span reads: "ab" and then "c\nd" returns "abc"
        // and keeps "d" for the next call.
        const int nl = m_out.indexOf('\n');
        if (nl >= 0) {
            const QString line = QString::fromLocal8Bit(m_out.left(nl));
            m_out.remove(0, nl + 1);
            return line;
        }
        // This is checked only after the buffer is searched, so a line already buffered is still
        // returned after the deadline or the exit.
        if (deadline.hasExpired() || !isRunning())
            return {};
        // The wait is never 0 or below, where -1 would mean waiting without limit.
        m_proc.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

bool SimProcess::waitForError(const QString &text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // waitForReadyRead() wakes for the current read channel only.
    m_proc.setReadChannel(QProcess::StandardError);
    bool found = false;
    for (;;) {
        m_stderr += QString::fromLocal8Bit(m_proc.readAllStandardError());
        // This searches all of m_stderr, so text written before this call, or split across reads,
        // is still found.
        found = m_stderr.contains(text);
        if (found || deadline.hasExpired() || !isRunning())
            break;
        m_proc.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // This restores the channel so that nextLine()'s waits wake for standard output again.
    m_proc.setReadChannel(QProcess::StandardOutput);
    return found;
}

QString SimProcess::stop(int timeoutMs)
{
    if (isRunning()) {
        // SIGTERM gives the simulator the chance to print its count line; after kill() there may
        // be none, and the last line kept is returned.
        m_proc.terminate();  // SIGTERM
        if (!m_proc.waitForFinished(timeoutMs)) {
            m_proc.kill();
            m_proc.waitForFinished(timeoutMs);
        }
    }
    collectExit();
    return m_countLine;
}

bool SimProcess::waitForExit(int timeoutMs)
{
    const bool done = !isRunning() || m_proc.waitForFinished(timeoutMs);
    if (done)
        collectExit();
    return done;
}

void SimProcess::collectExit()
{
    m_stderr += QString::fromLocal8Bit(m_proc.readAllStandardError());
    static const QRegularExpression countLine(QStringLiteral("^zlt-sim: (requests=.*)$"),
                                              QRegularExpression::MultilineOption);
    // Only the last matching line is kept; with none, m_countLine stays as it was.
    QRegularExpressionMatchIterator it = countLine.globalMatch(m_stderr);
    while (it.hasNext())
        m_countLine = it.next().captured(1);
    m_counts = parseCounts(m_countLine);
}

QMap<QString, qint64> SimProcess::parseCounts(const QString &line)
{
    QMap<QString, qint64> counts;
    // "requests=12 replies=11 x" gives requests 12 and replies 11. A field without '=' or starting
    // with it is skipped, and a value that is not a number reads as 0.
    for (const QString &field : line.split(' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = field.indexOf('=');
        if (eq > 0)
            counts.insert(field.left(eq), field.mid(eq + 1).toLongLong());
    }
    return counts;
}

QList<SimProcess::Event> SimProcess::readEvents(const QString &path)
{
    QList<Event> events;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return events;
    for (const QString &line : QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
        Event e;
        bool ok = false;
        // A line whose first field is not a number is still appended, with ms 0 and kind "".
        e.ms = line.section(' ', 0, 0).toDouble(&ok);
        if (ok) {
            e.kind = line.section(' ', 1, 1);
            e.rest = line.section(' ', 2);
        }
        events << e;
    }
    return events;
}
