/*
 * Implements the shared test helpers. SeamRecorder replaces the box, beep, tick and
 * monotonic-clock handlers, keeps the previous ones and puts them back on destruction. The other
 * functions act as the operator, read files written by the simulator and run external tools. A
 * namespace-scope initializer sets the device folder during static initialization, so no test has
 * to call it.
 */
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QStringList>
#include <QTest>

#include "SimProcess.h"
#include "controls/TRadioGroup.h"
#include "link/SerialPort.h"
#include "mainform/TUFormMain.h"

namespace {

// "COM1" and bare port names of every test resolve in a folder of the
// test's own home, where no device lives unless the test puts one there: a
// test never opens a serial port of the machine it runs on.
const bool testPortFolderSet = [] {
    SetDeviceFolder(QDir::homePath() + QStringLiteral("/test-ports/"));
    return true;
}();

} // namespace

SeamRecorder::SeamRecorder()
{
    // Each setter returns the handler it replaces; the destructor reinstalls these, so nested
    // recorders must be destroyed in reverse order.
    m_oldBox = seams::setBoxHandler([this](seams::BoxKind k, const QString &t) { boxes.append({k, t}); });
    m_oldBeep = seams::setBeepHandler([this] { ++beeps; });
    m_oldTick = seams::setTickSource([this]() -> std::uint32_t {
        // fixedTicks is read on every call, so a test can switch between fixed and system ticks at
        // any time.
        return fixedTicks ? ticks : seams::systemTickCount();
    });
    m_oldClock = seams::setMonotonicSource([this]() -> std::uint64_t {
        return fixedClock ? clockMs : seams::systemMonotonicMs();
    });
}

SeamRecorder::~SeamRecorder()
{
    seams::setBoxHandler(m_oldBox);
    seams::setBeepHandler(m_oldBeep);
    seams::setTickSource(m_oldTick);
    seams::setMonotonicSource(m_oldClock);
}

QStringList SeamRecorder::texts() const
{
    QStringList r;
    for (const auto &b : boxes)
        r << b.text;
    return r;
}

void SeamRecorder::clear()
{
    // The fixed tick and clock settings are left as they are.
    boxes.clear();
    beeps = 0;
}

QStringList packetLogLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

void typeInto(QLineEdit *edit, const QString &text)
{
    // The click gives the edit focus, so the key events reach it.
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

void clickItem(TRadioGroup *group, int item)
{
    // A radio button takes clicks on its mark and caption only.
    QRadioButton *b = group->Button(item);
    // The point is 6 px from the left edge at half height, where the mark is.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
}

bool showActive(QWidget *w)
{
    w->show();
    QApplication::setActiveWindow(w);
    return QTest::qWaitForWindowActive(w);
}

void closeWindowOnSim(std::unique_ptr<TFormMain> &form, std::unique_ptr<SimProcess> &sim,
                      std::unique_ptr<SeamRecorder> &seams)
{
    // Each reset does nothing on an empty pointer, so this also works after a partial setup.
    form.reset();
    if (sim)
        sim->stop();
    sim.reset();
    seams.reset();
    StopSystem();
}

QMap<QString, double> readTruth(const QString &path)
{
    QMap<QString, double> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // Only lines with exactly two blank-separated fields count: "u1 1.5" gives u1 = 1.5. A
        // repeated key keeps its last value.
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            values.insert(QString::fromLatin1(parts[0]), parts[1].toDouble());
    }
    return values;
}

QString toolOutput(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // A timeout or a nonzero exit gives the same empty string as empty output.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList pdfPageTexts(const QString &pdf)
{
    QStringList pages = toolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf,
                                                                 QStringLiteral("-")})
                            .split(u'\f');
    // pdftotext ends each page with a form feed, so the last piece is empty. When the tool fails,
    // the single empty piece is removed and the list is empty.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}
