// The program entry: the main window "Калибровка ЗЛТ" and the hidden graph
// window, then the event loop until the main window is closed.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>

#include "display/TUFormGraph.h"
#include "shell/AppSetup.h"
#include "shell/TUFormMain.h"

namespace {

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

} // namespace

int main(int argc, char *argv[])
{
    if (!displayAvailable()) {
        std::fprintf(stderr,
                     "moxlet: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                     "Start it from a desktop session, or headless with: xvfb-run -a scripts/run\n");
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("moxlet"));
    QApplication::setQuitOnLastWindowClosed(false);
    app::installRussianTranslations(application);

    QCommandLineParser parser;
    parser.setApplicationDescription(app::title());
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Open serial port NAME at start instead of COM1."), QStringLiteral("NAME"));
    parser.addOption(portOption);
    parser.process(application);

    auto *mainWindow = new TFormMain(parser.value(portOption));
    FormGraph = new TFormGraph();   // hidden until a channel is plotted

    mainWindow->show();
    const int rc = QApplication::exec();

    delete mainWindow;   // closes the port and saves the position
    delete FormGraph;
    FormGraph = nullptr;
    return rc;
}
