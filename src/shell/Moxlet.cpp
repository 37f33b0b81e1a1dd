// The program entry: the main window "Калибровка ЗЛТ" and the hidden graph
// window, then the event loop until the main window is closed; or, with
// --procedure, a procedure file carried out without a window.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "display/TUFormGraph.h"
#include "instruments/BenchSetup.h"
#include "link/ExchangeTrace.h"
#include "base/AppSetup.h"
#include "shell/CommandLine.h"
#include "procedure/HeadlessProcedure.h"
#include "mainform/TUFormMain.h"

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

#ifdef Q_OS_WIN
// A window program has no console of its own. Started from one (cmd,
// PowerShell), it writes its answers and messages there; what the caller
// redirected to a file or a pipe stays redirected. UTF-8, so that the
// console shows the Russian texts as they are, and the bytes as written,
// line ends too: the same output as on Linux, which a console shows alike.
void useStartingConsole()
{
    const auto has = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE;
    };
    const bool out = has(STD_OUTPUT_HANDLE);
    const bool err = has(STD_ERROR_HANDLE);
    if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!out)
            std::freopen("CONOUT$", "w", stdout);
        if (!err)
            std::freopen("CONOUT$", "w", stderr);
        SetConsoleOutputCP(CP_UTF8);
    }
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
#endif

bool displayAvailable()
{
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return true;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

// The command line before Qt has read it. On Windows argv holds the ANSI
// code page's bytes, which lose a Cyrillic file name; the wide line does not.
QStringList startArguments(int argc, char *argv[])
{
    QStringList arguments;
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
#endif
    return arguments;
}

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

void printLineFaults(const QStringList &errors)
{
    print(stderr, QStringLiteral("moxlet: ") + errors.join(QStringLiteral("\nmoxlet: "))
                      + QStringLiteral("\nСправка: moxlet --help\n"));
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    useStartingConsole();
#endif
    // --help and --version are answered before anything needs a display.
    // Qt's own options (-platform, -style, ...) are still in argv here, so
    // with a display the faults of the line are told only after Qt has taken
    // those; without one Qt cannot start, and the line's fault is the news.
    {
        const cli::Options early = cli::parse(startArguments(argc, argv));
        if (early.help) {
            print(stdout, cli::helpText());
            return 0;
        }
        if (early.version) {
            print(stdout, cli::versionText());
            return 0;
        }
        if (!displayAvailable() && !early.errors.isEmpty()) {
            printLineFaults(early.errors);
            return 2;
        }
        // A run without a window needs no display: Qt draws the protocol offscreen.
        if (!early.procedure.isEmpty() && !displayAvailable())
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    if (!displayAvailable()) {
        print(stderr, QStringLiteral("moxlet: не найден дисплей (не заданы DISPLAY и WAYLAND_DISPLAY).\n"
                                     "Запустите программу в сеансе рабочего стола или без экрана: "
                                     "xvfb-run -a scripts/run\n"));
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("moxlet"));
    QApplication::setApplicationVersion(app::version());
    QGuiApplication::setDesktopFileName(QStringLiteral(ZLT_APP_ID));
    QApplication::setQuitOnLastWindowClosed(false);
    app::installRussianTranslations(application);

    const cli::Options options = cli::parse(QCoreApplication::arguments());
    if (!options.errors.isEmpty()) {
        printLineFaults(options.errors);
        return 2;
    }
    if (!options.trace.isEmpty()) {
        QString reason;
        if (!trace::start(options.trace, &reason)) {
            print(stderr, QStringLiteral("moxlet: не удалось открыть файл журнала обмена «%1»: %2\n")
                              .arg(options.trace, reason));
            return 2;
        }
    }

    instruments::setBenchOverride(options.meter, options.source);
    if (!options.procedure.isEmpty()) {
        const int status = headless::RunProcedureFile(options.procedure, options.port, options.report);
        trace::stop();
#ifdef Q_OS_WIN
        // Under Wine the process was seen not to end after such a run (its
        // last thread waiting on a pipe) although every file was written and
        // closed: it ends here, with its status, once the output is out.
        std::fflush(stdout);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), UINT(status));
#endif
        return status;
    }
    auto *mainWindow = new TFormMain(options.port);
    FormGraph = new TFormGraph();   // hidden until a channel is plotted

    mainWindow->show();
    const int rc = QApplication::exec();

    delete mainWindow;   // closes the port and saves the position
    delete FormGraph;
    FormGraph = nullptr;
    trace::stop();
    return rc;
}
