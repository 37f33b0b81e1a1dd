/*
 * Runs a procedure file without a window. It loads the file and bench, identifies the instruments,
 * builds a hidden main form over the device port plus a ProcedureRunner, and spins a local event
 * loop until the runner finishes. As points arrive, tab-separated result lines go to standard
 * output and messages go to standard error. Wiring prompts wait for Enter on standard input
 * through EnterReader, or are answered automatically when the file does not ask for prompts.
 * Afterwards the PDF protocol and the CSV and JSON records are written. The status is AllPassed or
 * NotAllPassed only when nothing stopped the run and every file was written; otherwise it is
 * Error.
 */
#include "procedure/HeadlessProcedure.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "adjustment/AssistantRecord.h"
#include "procedure/ProcedureFile.h"
#include "procedure/ProcedureRunner.h"
#include "procedure/ProtocolFill.h"
#include "verification/ProtocolPdf.h"
#include "display/TUFormGraph.h"
#include "instruments/ScpiSession.h"
#include "link/SerialPort.h"
#include "base/AppSetup.h"
#include "base/FileSaving.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

#include <algorithm>
#if defined(Q_OS_UNIX)
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <thread>
#include <windows.h>
#endif

namespace headless {

namespace {

using namespace calib;

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    // Writing UTF-8 bytes and flushing each time keeps standard output and standard error in order
    // on a terminal and pushes text through a pipe at once.
    std::fflush(stream);
}

void tell(const QString &text)
{
    print(stderr, QStringLiteral("moxlet: ") + text + u'\n');
}

// Numbers for machines: a period, ten significant digits.
QString number(long double v)
{
    // The 'g' format always uses a period, whatever the locale; for example, 1.23456789012 prints
    // as "1.23456789".
    return QString::number(double(v), 'g', 10);
}

QString line(const QStringList &fields)
{
    QStringList clean;
    for (QString f : fields)
        clean << f.replace(u'\t', u' ').replace(u'\n', u' ');
    return clean.join(u'\t') + u'\n';
}

QString itemVerdictWord(const ItemResult &r)
{
    switch (r.status) {
    case ItemResult::Status::Passed: return ItemVerdictText(Verdict::Pass);
    case ItemResult::Status::Failed: return ItemVerdictText(Verdict::Fail);
    case ItemResult::Status::Undetermined: return ItemVerdictText(Verdict::Undetermined);
    // Any status other than the three verdicts falls back to its status text.
    default: return StatusText(r.status);
    }
}

// A point is there once the meter has read it.
bool read(const MeasureResult &m, bool last)
{
    // On the last look a point prints even with no meter readings.
    return last || m.meterCount > 0;
}

// A value known only to within a budget's own rounding noise is shown as
// what it is meant to be: 0 rather than -5.854691731e-16.
QString number(long double v, long double scale)
{
    return number(CleanZero(v, scale));
}

QString maybe(long double v)
{
    // NaN becomes an empty field rather than "nan".
    return std::isnan(v) ? QString() : number(v);
}

QString verification(const QString &title, const QString &unit, const QString &phase, const VerificationPoint &v,
                     long double fullScale)
{
    // The thirteen fields follow OutputHeader's column order. Tolerance, coverage and ratio are
    // not cleaned against the full scale.
    return line({title, unit, phase, number(v.nominal, fullScale), number(v.reference, fullScale),
                 number(v.reading, fullScale), number(v.error, fullScale), maybe(v.budget.expanded),
                 number(v.tolerance), PointVerdictText(v.verdict), v.note, maybe(v.budget.coverage),
                 maybe(v.ratio)});
}

// Prints what each item has gained since the last look.
class PointPrinter {
public:
    // There is one PrintedSoFar per plan item, indexed in parallel with the procedure's results.
    explicit PointPrinter(int items) : m_seen(std::size_t(items)) {}

    // last: the procedure is over, whatever is there is complete.
    void look(const Procedure &p, bool last = false)
    {
        for (int i = 0; i < p.plan().size(); ++i)
            print(stdout, NewPointLines(p.plan()[i], p.results()[i], m_seen[std::size_t(i)], last));
    }

private:
    std::vector<PrintedSoFar> m_seen;
};

// Enter on standard input, without blocking the exchange: a notifier on
// the descriptor, each line end one Enter. Windows has no notifier for a
// console or a pipe: a thread of its own waits there and hands each piece
// to the event loop; it is left blocked in its read when the run ends.
class EnterReader : public QObject {
public:
    std::function<void()> onEnter;
    std::function<void()> onClosed;
    bool closed = false;

    EnterReader()
    {
#if defined(Q_OS_UNIX)
        // On Unix, reading is driven by a notifier on descriptor 0.
        m_notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readSome(); });
#elif defined(Q_OS_WIN)
        m_link = std::make_shared<Link>();
        m_link->reader = this;
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (in == nullptr || in == INVALID_HANDLE_VALUE) {
            closed = true;
            return;
        }
        // The thread holds its own shared_ptr to Link, so Link outlives the reader. The Windows
        // destructor clears link->reader, so pieces queued after the reader is gone are dropped.
        std::thread([link = m_link, in] {
            char buffer[256];
            for (;;) {
                DWORD n = 0;
                const bool ok = ReadFile(in, buffer, sizeof buffer, &n, nullptr);
                const int enters = int(std::count(buffer, buffer + (ok ? n : 0), '\n'));
                // A failed read or a read of zero bytes ends the input; a failed read counts no
                // Enters.
                const bool end = !ok || n == 0;
                // The lambda runs on the window thread, where the reader lives and dies.
                QMetaObject::invokeMethod(qApp, [link, enters, end] {
                    if (link->reader)
                        link->reader->take(enters, end);
                }, Qt::QueuedConnection);
                if (end)
                    return;
            }
        }).detach();
#else
        closed = true;  // no terminal to wait on here: the file must say wiringFixed
#endif
    }
#if defined(Q_OS_WIN)
    ~EnterReader() override { m_link->reader = nullptr; }
#endif

private:
    void take(int enters, bool end)
    {
        // Enters stop being delivered once the input is closed, and onClosed fires at most once.
        for (int i = 0; i < enters && !closed; ++i)
            if (onEnter)
                onEnter();
        if (end && !closed) {
            closed = true;
            if (m_notifier)
                m_notifier->setEnabled(false);
            if (onClosed)
                onClosed();
        }
    }
#if defined(Q_OS_UNIX)
    void readSome()
    {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // n == 0 (end of file) and n < 0 (error) are both treated as the end of input.
        take(n > 0 ? int(std::count(buffer, buffer + n, '\n')) : 0, n <= 0);
    }
#endif
    std::unique_ptr<QSocketNotifier> m_notifier;
#if defined(Q_OS_WIN)
    struct Link {
        EnterReader *reader = nullptr;  // touched on the window thread only
    };
    std::shared_ptr<Link> m_link;
#endif
};

// The instrument's answer to its identification query, for the protocol;
// an instrument that does not answer is found here, before the device is
// touched. nullopt with the reason.
std::optional<QString> identify(const instruments::InstrumentConnection &connection,
                                const instruments::InstrumentProfile &profile, QString *error)
{
    // A private session and a local event loop make this call blocking. It returns on a failed
    // open, on the finished reply, or when the guard timer fires. A successful open does nothing
    // by itself; the loop waits for the reply.
    instruments::ScpiSession session;
    QEventLoop loop;
    std::optional<QString> answer;
    QObject::connect(&session, &instruments::ScpiSession::opened, &loop, [&](bool ok, const QString &why) {
        if (!ok) {
            *error = why;
            loop.quit();
        }
    });
    QObject::connect(&session, &instruments::ScpiSession::finished, &loop, [&](const instruments::ScpiReply &r) {
        if (r.ok)
            answer = r.answer;
        else
            *error = r.error;
        loop.quit();
    });
    session.open(connection, profile.timeoutMs);
    session.send(instruments::ScpiRequest::query(profile.identify));
    // The session answers within its time-out; this only guards against a hang.
    QTimer::singleShot(2 * profile.timeoutMs + 5000, &loop, [&] {
        *error = QStringLiteral("нет ответа за %1 мс").arg(2 * profile.timeoutMs + 5000);
        loop.quit();
    });
    loop.exec();
    return answer;
}

std::optional<QList<ProtocolInstrument>> identifyAll(const BenchInstruments &bench, const ProcedureFile &file,
                                                     const QDate &today, QString *error)
{
    QList<ProtocolInstrument> list;
    QString why;
    // The meter is required; the source is identified only when the bench has one. The first
    // instrument that fails stops the list, and its role and location go into the error.
    const auto meter = identify(bench.meter, bench.meterProfile, &why);
    if (!meter) {
        *error = QStringLiteral("мультиметр (%1) не отвечает: %2").arg(bench.meter.where(), why);
        return std::nullopt;
    }
    const QString meterRole = QStringLiteral("Мультиметр");
    list << ProtocolInstrument{meterRole,
                               InstrumentIdentity(*meter),
                               bench.meterProfile.name,
                               file.meterCalibrationDue,
                               bench.meter.where(),
                               file.meterCertificate,
                               DueWarning(meterRole, file.meterCalibrationDue, today)};
    if (bench.source) {
        const auto source = identify(*bench.source, bench.sourceProfile, &why);
        if (!source) {
            *error = QStringLiteral("источник (%1) не отвечает: %2").arg(bench.source->where(), why);
            return std::nullopt;
        }
        const QString sourceRole = QStringLiteral("Источник");
        list << ProtocolInstrument{sourceRole,
                                   InstrumentIdentity(*source),
                                   bench.sourceProfile.name,
                                   file.sourceCalibrationDue,
                                   bench.source->where(),
                                   file.sourceCertificate,
                                   DueWarning(sourceRole, file.sourceCalibrationDue, today)};
    }
    return list;
}

} // namespace

// Prints only what is new since s. Each counter in s moves past every line printed, so repeated
// calls never print a line twice.
QString NewPointLines(const ProcedureItem &item, const ItemResult &r, PrintedSoFar &s, bool last)
{
    const QString title = ItemTitle(item);
    const bool output = item.target != Target::Channel;
    const QString &unit = r.context.unit;
    // A zero unitBase counts as 1. For example, a setValue of 0.0025 with unitBase 0.001 prints as
    // 2.5.
    const long double base = r.context.unitBase != 0 ? r.context.unitBase : 1;
    const long double fs = r.context.fullScale;
    QString text;
    // An item verified only has no "before": its points are the verification.
    const QString foundPhase = item.adjust ? QStringLiteral("до") : QStringLiteral("поверка");
    // As-found points print in order and stop at the first one not yet read, unless this is the
    // last look.
    for (; s.asFound < r.asFound.size() && read(r.asFound[s.asFound].measured, last); ++s.asFound)
        text += verification(title, unit, foundPhase, r.asFound[s.asFound], fs);
    // A calibration point is complete only once read, whatever the end.
    for (; s.points < int(r.points.size()) && r.points[std::size_t(s.points)]
           && read(r.points[std::size_t(s.points)]->measured, false);
         ++s.points) {
        const PointResult &pt = *r.points[std::size_t(s.points)];
        const long double set = pt.setValue / base, meter = pt.measured.meterMean / base;
        // The meter is the reference; an output's indication is the value
        // it is set to, a channel's here a raw code (it is in the record).
        if (output)
            text += line({title, unit, QStringLiteral("точка"), number(set, fs), number(meter, fs), number(set, fs),
                          number(set - meter, fs), QString(), QString(), QString(), QString(), QString(), QString()});
        else
            text += line({title, unit, QStringLiteral("точка"), number(set, fs), number(meter, fs), QString(), QString(),
                          QString(), QString(), QString(), QString(), QString(), QString()});
    }
    // The check line is printed once, when the check result first appears.
    if (!s.check && r.check) {
        s.check = true;
        text += verification(title, unit, QStringLiteral("проверка"), *r.check, fs);
    }
    for (; s.asLeft < r.asLeft.size() && read(r.asLeft[s.asLeft].measured, last); ++s.asLeft)
        text += verification(title, unit, QStringLiteral("после"), r.asLeft[s.asLeft], fs);
    // The verdict line is printed once, as soon as the status leaves Pending.
    if (r.status != ItemResult::Status::Pending && !s.verdict) {
        s.verdict = true;
        text += line({title, unit, QStringLiteral("итог"), QString(), QString(), QString(), QString(), QString(),
                      QString(), itemVerdictWord(r), r.reason, QString(), QString()});
    }
    return text;
}

QString OutputHeader()
{
    // Thirteen tab-separated columns, in the order that line() and verification() fill them.
    return QStringLiteral("пункт\tединица\tэтап\tноминал\tэталон\tпоказание\tпогрешность\tU\tдопуск\tвердикт\tпримечание"
                          "\tk\tU/T");
}

QStringList ReportFileNames(const QString &stamp)
{
    // The names are used by position below: 0 is the PDF, 1 the CSV, 2 the JSON.
    return {QStringLiteral("protocol-%1.pdf").arg(stamp), QStringLiteral("record-%1.csv").arg(stamp),
            QStringLiteral("record-%1.json").arg(stamp)};
}

int RunProcedureFile(const QString &path, const QString &port, const QString &reportDir)
{
    QString error;
    const auto file = LoadProcedureFile(path, &error);
    if (!file) {
        tell(error);
        return Error;
    }
    const auto bench = BenchOfFile(*file, &error);
    if (!bench) {
        tell(error);
        return Error;
    }
    // An empty reportDir means the current directory.
    const QDir dir(reportDir.isEmpty() ? QDir::currentPath() : reportDir);
    if (!dir.exists()) {
        tell(QStringLiteral("папка отчёта «%1» не существует").arg(QDir::toNativeSeparators(dir.path())));
        return Error;
    }
    const QDateTime started = QDateTime::currentDateTime();
    // Instruments are identified before the form opens the device port, so an unresponsive
    // instrument ends the run with Error there.
    const auto instruments = identifyAll(*bench, *file, started.date(), &error);
    if (!instruments) {
        tell(error);
        return Error;
    }
    // A reference past its calibration is told at the start and stands on the protocol.
    for (const ProtocolInstrument &i : *instruments)
        if (!i.warning.isEmpty())
            tell(QStringLiteral("внимание: %1").arg(i.warning));

    // Boxes have no one to read them here: their texts go to standard error.
    const seams::BoxHandler previous = seams::setBoxHandler([](seams::BoxKind, const QString &text) { tell(text); });

    int status = Error;
    {
        // FormGraph is created before the form and deleted after the form is reset.
        FormGraph = new TFormGraph();
        auto form = std::make_unique<TFormMain>(port);
        // If the port did not open, no run takes place and the status stays Error.
        if (!CommInit) {
            tell(QStringLiteral("не удалось открыть порт ЗЛТ «%1»").arg(form->ComboBoxPort->currentText()));
        } else {
            if (!form->CheckBoxReceive->isChecked())
                form->CheckBoxReceive->click();  // the channels' readings come in the replies
            ProcedureOptions options = file->options;
            // The meter profile's voltage and current range specs replace the file's.
            options.meterVoltageSpecs = bench->meterProfile.voltageRanges;
            options.meterCurrentSpecs = bench->meterProfile.currentRanges;
            auto *runner = new ProcedureRunner(*form, file->items, options, *bench);
            PointPrinter printer(int(runner->procedure().plan().size()));
            EnterReader enter;
            QEventLoop loop;
            QString announced;   // the prompt shown on the terminal
            QString inputFault;
            // With prompts off, each new prompt is answered by a zero-delay call to onEnter once
            // announced is set.
            const bool fixed = !file->options.promptWiring;
            enter.onEnter = [&] {
                // An Enter counts only while the announced prompt is still the runner's current
                // prompt, so two Enters for one prompt continue only once.
                if (!announced.isEmpty() && runner->Prompt() == announced) {
                    announced.clear();
                    runner->Continue();
                }
            };
            enter.onClosed = [&] {
                // If input closes while a prompt waits, the run is cancelled and the reason is
                // kept for the report.
                if (!announced.isEmpty() && runner->Running()) {
                    inputFault = QStringLiteral("стандартный ввод закрыт, а процедура ждёт переключения: %1")
                                     .arg(QString(announced).replace(u'\n', u' '));
                    runner->Cancel();
                }
            };
            QObject::connect(runner, &ProcedureRunner::changed, &loop, [&] {
                printer.look(runner->procedure());
                const QString prompt = runner->Prompt();
                // A changed signal that repeats the same prompt does not announce it again.
                if (prompt.isEmpty() || prompt == announced)
                    return;
                announced = prompt;
                if (fixed) {
                    QTimer::singleShot(0, runner, [&] { enter.onEnter(); });
                    return;
                }
                print(stderr, prompt + QStringLiteral("\nНажмите Enter, чтобы продолжить.\n"));
                // If standard input is already closed, the new prompt can never be answered, so
                // the run fails right away.
                if (enter.closed)
                    enter.onClosed();
            });
            // If the runner ends inside Start, Running() is false and the loop is never entered.
            // Otherwise the queued quit ends the loop.
            QObject::connect(runner, &ProcedureRunner::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
            print(stdout, OutputHeader() + u'\n');
            runner->Start();
            if (runner->Running())
                loop.exec();
            // The final look with last set prints the as-found and as-left points that were never
            // read.
            printer.look(runner->procedure(), true);

            const Procedure &proc = runner->procedure();
            // The stamp uses no colons, which Windows file names cannot hold.
            const QString stamp = started.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
            const QStringList names = ReportFileNames(stamp);
            const QDateTime ended = QDateTime::currentDateTime();
            ProtocolHeader header = file->header;
            header.date = started.toString(QStringLiteral("dd.MM.yyyy"));
            header.issueDate = ended.toString(QStringLiteral("dd.MM.yyyy"));
            header.startTime = started.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
            header.endTime = ended.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
            header.number = RunProtocolNumber(header.serialNumber, started);
            header.programVersion = QStringLiteral("«%1», версия %2").arg(app::title(), app::version());
            const ProtocolData protocol = ProtocolOf(proc, header, *instruments);
            const QList<RecordEntry> entries = RecordOf(*form).entries;
            bool written = true;
            QString why;
            // Each failed write is reported and clears written, but the remaining files are still
            // attempted.
            if (!WriteProtocolPdf(protocol, dir.filePath(names[0]), &why)) {
                tell(why);
                written = false;
            }
            const struct {
                QString name;
                QByteArray bytes;
            } records[] = {{dir.filePath(names[1]), RecordCsv(entries, LocaleDecimalSeparator())},
                           {dir.filePath(names[2]), RecordJson(entries)}};
            for (const auto &r : records) {
                if (!files::SaveWhole(r.name, r.bytes, &why)) {
                    tell(QStringLiteral("не удалось записать «%1»: %2").arg(QDir::toNativeSeparators(r.name), why));
                    written = false;
                }
            }
            if (written) {
                // The record counts as saved only when all three files were written.
                RecordOf(*form).savedChanges = RecordOf(*form).changes;
                for (const QString &n : names)
                    print(stderr, QStringLiteral("Записано: %1\n").arg(QDir::toNativeSeparators(dir.filePath(n))));
            }

            // An empty plan never counts as all passed.
            bool allPassed = !proc.plan().isEmpty();
            for (const ItemResult &r : proc.results())
                allPassed = allPassed && r.status == ItemResult::Status::Passed;
            // A safety warning is always beeped and told, whatever the outcome.
            if (!runner->SafetyWarning().isEmpty()) {
                seams::beep();
                tell(runner->SafetyWarning());
            }
            // An input fault or a stop reason leaves the status at Error even when the files were
            // written.
            if (!inputFault.isEmpty()) {
                tell(inputFault);
            } else if (!proc.stopReason().isEmpty()) {
                tell(QStringLiteral("процедура остановлена: %1").arg(proc.stopReason()));
            } else if (written) {
                print(stderr, proc.summary() + u'\n');
                status = allPassed ? AllPassed : NotAllPassed;
            }
        }
        // Runs even when the port failed to open. A checked on/off action is triggered once, which
        // switches it back off before the form closes.
        if (form->ActionOnOffChange->isChecked())
            form->ActionOnOffChange->trigger();
        form.reset();   // closes the port
        delete FormGraph;
        FormGraph = nullptr;
    }
    seams::setBoxHandler(previous);
    return status;
}

} // namespace headless
