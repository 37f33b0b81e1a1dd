// The graph window's outer size and place under a real window manager. On
// X11 a window manager frames a window only once it is mapped, so at the
// first show its frame is not known yet. The test runs its own X server
// (Xvfb) with openbox on it, away from any display of the machine, and
// reads the frame as the window manager reports it (xwininfo, xprop), not
// as Qt believes it. Without Xvfb, openbox or the X utilities, or when they
// do not start, it skips and says why.

#include <QtTest>

#include <QApplication>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QStandardPaths>
#include <memory>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GraphStage.h"
#include "TestSupport.h"
#include "display/TUFormGraph.h"
#include "mainform/TUFormMain.h"

namespace {

// An X server of the test's own with a window manager on it; both end with
// the test. Started before the application, which then connects to it.
class WmDisplay {
public:
    WmDisplay() { m_why = start(); }
    ~WmDisplay()
    {
        stop(m_wm);
        stop(m_server);
    }
    bool ready() const { return m_why.isEmpty(); }
    QString why() const { return m_why; }
    QString display() const { return m_display; }

private:
    pid_t m_server = -1;
    pid_t m_wm = -1;
    QString m_display;
    QString m_why;

    static pid_t spawn(const QByteArray &program, const QList<QByteArray> &args, int keepFd = -1)
    {
        std::vector<QByteArray> owned{program};
        owned.insert(owned.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (QByteArray &a : owned)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keepFd)
                    close(fd);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    static void stop(pid_t &pid)
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    static bool exited(pid_t pid)
    {
        return waitpid(pid, nullptr, WNOHANG) == pid;
    }

    QString start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
        const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
        for (const auto &[path, name] : {std::pair{xvfb, "Xvfb"}, std::pair{openbox, "openbox"},
                                         std::pair{xprop, "xprop"}, std::pair{xwininfo, "xwininfo"}}) {
            if (path.isEmpty())
                return QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(QLatin1String(name));
        }
        // The server picks a free display itself and writes its number.
        int fds[2];
        if (pipe(fds) != 0)
            return QStringLiteral("no pipe");
        m_server = spawn(xvfb.toLocal8Bit(),
                         {"-displayfd", QByteArray::number(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                         fds[1]);
        close(fds[1]);
        QByteArray number;
        pollfd p{fds[0], POLLIN, 0};
        while (!number.endsWith('\n') && poll(&p, 1, 30000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1)
                break;
            number.append(c);
        }
        close(fds[0]);
        if (!number.endsWith('\n'))
            return QStringLiteral("Xvfb did not start");
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        qputenv("DISPLAY", m_display.toLocal8Bit());
        m_wm = spawn(openbox.toLocal8Bit(), {"--sm-disable"});
        // Ready when it has announced itself on the root window.
        for (int i = 0; i < 300; ++i) {
            if (exited(m_wm)) {
                m_wm = -1;
                return QStringLiteral("openbox did not start on %1").arg(m_display);
            }
            QProcess check;
            check.start(xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            if (check.waitForFinished(10000) && check.readAllStandardOutput().contains("window id"))
                return QString();
            QThread::msleep(50);
        }
        return QStringLiteral("openbox did not take %1 within 15 s").arg(m_display);
    }
};

WmDisplay *theDisplay = nullptr;

// The window's frame as the window manager has it: the client's place and
// size on the root window and the frame's extents around it.
struct WmFrame {
    QRect client;
    QMargins extents;
    QRect outer() const { return client.marginsAdded(extents); }
};

std::optional<WmFrame> wmFrameOf(WId id)
{
    const QString idText = QString::number(qulonglong(id));
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), idText});
    QProcess prop;
    prop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), idText, QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!info.waitForFinished(10000) || !prop.waitForFinished(10000))
        return std::nullopt;
    const QString infoText = QString::fromLatin1(info.readAllStandardOutput());
    const auto field = [&](const char *name) -> std::optional<int> {
        const QRegularExpression re(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name)));
        const QRegularExpressionMatch m = re.match(infoText);
        return m.hasMatch() ? std::optional<int>(m.captured(1).toInt()) : std::nullopt;
    };
    const auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    const auto w = field("Width"), h = field("Height");
    static const QRegularExpression extentsRe(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const QRegularExpressionMatch e = extentsRe.match(QString::fromLatin1(prop.readAllStandardOutput()));
    if (!x || !y || !w || !h || !e.hasMatch())
        return std::nullopt;   // not framed yet
    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    return WmFrame{QRect(*x, *y, *w, *h),
                   QMargins(e.captured(1).toInt(), e.captured(3).toInt(), e.captured(2).toInt(), e.captured(4).toInt())};
}

} // namespace

class TestGraphFrame : public QObject, private GraphStage {
    Q_OBJECT

private:
    // The window's outer rectangle once the window manager has framed it
    // with a frame of some size; an empty one when it does not in time.
    QRect framedOuter()
    {
        std::optional<WmFrame> frame;
        const auto framed = [&] {
            frame = wmFrameOf(graph().winId());
            return frame && !frame->extents.isNull();
        };
        if (!QTest::qWaitFor(framed, 20000))
            return QRect();
        return frame->outer();
    }
    // The outer rectangle once it has stopped changing: what the operator sees.
    QRect settledOuter()
    {
        QRect last = framedOuter();
        for (int same = 0, tries = 0; same < 3 && tries < 200; ++tries) {
            QTest::qWait(50);
            const std::optional<WmFrame> now = wmFrameOf(graph().winId());
            const QRect outer = now ? now->outer() : QRect();
            same = outer == last ? same + 1 : 0;
            last = outer;
        }
        return last;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (!theDisplay || !theDisplay->ready())
            QSKIP(qPrintable(QStringLiteral("no X server with a window manager: ")
                             + (theDisplay ? theDisplay->why() : QStringLiteral("not started"))));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }
    void init() { holdClock(); }
    void cleanup() { tearDown(); }

    void firstShowHasTheDesignOuterSize();
    void operatorsSizeStaysAcrossHiding();
};

void TestGraphFrame::firstShowHasTheDesignOuterSize()
{
    start();
    toggle(1);   // shows the window, as the operator's "График" does
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    const QRect outer = settledOuter();
    QCOMPARE(outer, QRect(TFormGraph::DesignLeft, TFormGraph::DesignTop, TFormGraph::DesignWidth,
                          TFormGraph::DesignHeight));
    // Qt agrees, and the panel and chart fill what is inside the frame.
    QTRY_COMPARE(graph().frameGeometry(), outer);
    const std::optional<WmFrame> frame = wmFrameOf(graph().winId());
    QVERIFY(frame);
    QCOMPARE(graph().size(), frame->client.size());
    QCOMPARE(graph().Panel1->geometry(), QRect(0, graph().height() - 79, graph().width(), 79));
    QCOMPARE(graph().Chart1->geometry(), QRect(0, 0, graph().width(), graph().height() - 79));
}

void TestGraphFrame::operatorsSizeStaysAcrossHiding()
{
    start();
    toggle(1);
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    QCOMPARE(settledOuter().size(), QSize(TFormGraph::DesignWidth, TFormGraph::DesignHeight));

    // Closed and shown again: the same outer size, the frame not taken off twice.
    graph().close();
    QTRY_VERIFY(!graph().isVisible());
    toggle(2);
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    QCOMPARE(settledOuter().size(), QSize(TFormGraph::DesignWidth, TFormGraph::DesignHeight));

    // Sized by the operator: that size stays, also across closing.
    const QSize chosen(640, 480);
    graph().resize(chosen);
    QTRY_COMPARE(graph().size(), chosen);
    const QRect sized = settledOuter();
    graph().close();
    QTRY_VERIFY(!graph().isVisible());
    toggle(3);
    QVERIFY(QTest::qWaitForWindowExposed(&graph()));
    QCOMPARE(settledOuter().size(), sized.size());
    QCOMPARE(graph().size(), chosen);
}

int main(int argc, char **argv)
{
    WmDisplay display;
    theDisplay = &display;
    // Away from the machine's own display; offscreen when there is none,
    // only to report the skip.
    qputenv("QT_QPA_PLATFORM", display.ready() ? "xcb" : "offscreen");
    int status = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestGraphFrame test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    theDisplay = nullptr;
    return status;
}

#include "tst_graph_frame.moc"
