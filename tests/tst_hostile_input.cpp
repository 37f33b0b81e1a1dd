// Hostile operator input: every edit of the main window, the graph window,
// a channel window and both calibration assistant windows takes a table of
// bad texts, committed by focus change, by Enter and by stepping; then a
// seeded storm of keys and clicks over every page, with continuous exchange
// against the simulator for part of it. Nothing crashes, no exception
// reaches Qt (a box is the only way a handler's error may show), and the
// state keeps to what the program allows; the sanitizers watch the rest.

#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

#include "SimProcess.h"
#include "TestSupport.h"
#include "calibration/TFormChannelCal.h"
#include "calibration/TFormGeneratorCal.h"
#include "controls/TRadioGroup.h"
#include "controls/TSpinButton.h"
#include "controls/TStaticText.h"
#include "display/FormTmpInd.h"
#include "base/HexCode.h"
#include "display/TUFormGraph.h"
#include "link/PacketFill.h"
#include "link/SerialPort.h"
#include "base/NumberFormat.h"
#include "mainform/TUFormMain.h"
#include "stimulus/GeneratorScales.h"
#include "stimulus/PulseLimits.h"

namespace {

enum class Commit { FocusChange, Enter, Step };

// As typeInto, for any character: QTest::keyClicks knows Latin-1 keys only.
void typeAny(QLineEdit *edit, const QString &text)
{
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
        QApplication::sendEvent(edit, &release);
    }
}

// The states the program allows, each written out; returns what is broken.
QStringList Violations(const TFormMain &f)
{
    QStringList v;
    const auto finite = [&v](const char *name, long double x) {
        if (!std::isfinite(x))
            v << QStringLiteral("%1 is %2").arg(QLatin1String(name)).arg(double(x));
    };
    finite("U1", f.U1);
    finite("U2", f.U2);
    finite("Tok1", f.Tok1);
    finite("ExpCur", f.ExpCur);
    finite("ExpT", f.ExpT);
    finite("Frq", f.Frq);
    finite("FreqAmpl", f.FreqAmpl);
    finite("FreqDbl", f.FreqDbl);
    finite("Interval", f.Interval);
    finite("Max", f.Max);
    finite("Min", f.Min);
    finite("BegT", f.BegT);

    // Unit factors come from the range tables, and are the ones in force.
    static const QList<double> factors{1.0, 1e-3, 1e-6, 1e-9, 1e-12};
    const auto unit = [&v](const char *name, double razm, long double inForce) {
        if (!factors.contains(razm) || razm != double(inForce))
            v << QStringLiteral("%1 = %2, the range gives %3").arg(QLatin1String(name)).arg(razm).arg(double(inForce));
    };
    unit("RazmU12", f.RazmU12, Pair12Scale(f).unitFactor);
    unit("RazmU34", f.RazmU34, Pair34Scale(f).unitFactor);
    unit("RazmCurr", f.RazmCurr, CurrentScale(f).unitFactor);

    // Every generator code is its value coded with its calibration, and the
    // code field shows it (unless the operator is typing into it).
    const auto coded = [&v](const char *name, std::int16_t code, long double value, const coding::Scale &s,
                            std::int16_t m0, std::int16_t k, const QLineEdit *edit) {
        const std::int16_t expected = coding::ForwardCode(value, s, m0, k);
        if (code != expected)
            v << QStringLiteral("%1 = %2, its value codes as %3").arg(QLatin1String(name)).arg(code).arg(expected);
        if (!edit->hasFocus() && edit->text() != HexCode4(code))
            v << QStringLiteral("%1 shown as \"%2\"").arg(QLatin1String(name), edit->text());
    };
    coded("CodU1", f.CodU1, f.U1, Pair12Scale(f), f.UM01, f.UK1, f.EditU1);
    coded("CodU2", f.CodU2, f.U2, Pair34Scale(f), f.UM02, f.UK2, f.EditU2);
    if (!f.CheckBoxExp->isChecked())   // the exponential current moves Tok1 by itself
        coded("CodTok1", f.CodTok1, f.Tok1, CurrentScale(f), f.CurrM0, f.CurrK, f.EditTok);

    // Pulse entries within their packet fields, as they round there.
    if (f.FreqAmpl < 0 || nearbyintl(f.FreqAmpl) > 255)
        v << QStringLiteral("FreqAmpl = %1").arg(double(f.FreqAmpl));
    if (f.FreqDbl < 0 || nearbyintl(f.FreqDbl) > 255)
        v << QStringLiteral("FreqDbl = %1").arg(double(f.FreqDbl));
    if (f.Frq < 0 || nearbyintl(FreqWordExact(f.Frq)) > 4294967295.0L)
        v << QStringLiteral("Frq = %1").arg(double(f.Frq), 0, 'g', 17);
    // ... and kept as they go out: whole bytes, a frequency that is its word's.
    if (f.FreqAmpl != nearbyintl(f.FreqAmpl) || f.FreqDbl != nearbyintl(f.FreqDbl))
        v << QStringLiteral("FreqAmpl = %1, FreqDbl = %2 not whole").arg(double(f.FreqAmpl)).arg(double(f.FreqDbl));
    if (CarriedPulseFrequency(f.Frq) != f.Frq)
        v << QStringLiteral("Frq = %1 is not its word's").arg(double(f.Frq), 0, 'g', 17);

    // Range multipliers of the input channels from their tables.
    const QList<long double> k12{1.0L, 0.01L}, k1516{1.0L, 0.1L, 0.01L, 0.001L};
    for (int i = 1; i <= 4; ++i)
        if (!(i <= 2 ? k12 : k1516).contains(K[i]))
            v << QStringLiteral("K[%1] = %2").arg(i).arg(double(K[i]));

    // The counters as the status panel shows them.
    if (f.TimeOutCount() < 0)
        v << QStringLiteral("fault counter %1").arg(f.TimeOutCount());
    if (f.TimeOutCount() != 0 && f.LabelTimeOutCount->text() != QString::number(f.TimeOutCount()))
        v << QStringLiteral("fault counter %1 shown as \"%2\"").arg(f.TimeOutCount()).arg(f.LabelTimeOutCount->text());
    if (f.PackCount != 0 && f.LabelPackCount->text() != QString::number(f.PackCount))
        v << QStringLiteral("PackCount %1 shown as \"%2\"").arg(f.PackCount).arg(f.LabelPackCount->text());
    return v;
}

// The error boxes a hostile text may bring: the refusal of the text as a
// number or as a code, and the exponential current's range. Any other error (an exception of a library shown by
// the guard, "Неизвестная ошибка") is a fault.
bool ExpectedBox(const SeamRecorder::Box &box)
{
    if (box.kind == seams::BoxKind::Information)
        return true;   // the program's notices ("the record is empty"); errors never come as one
    const QString &text = box.text;
    static const QRegularExpression expected(QStringLiteral(
        "^(?:'.*' is not a valid floating point value|'\\$.*' is not a valid integer value"
        // The exponential current out of its range ends the exchange with this.
        "|Ток не в диапазоне)$"),
        QRegularExpression::DotMatchesEverythingOption);
    return expected.match(text).hasMatch();
}

} // namespace

Q_DECLARE_METATYPE(Commit)

class TestHostileInput : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SeamRecorder> m_seams;
    std::unique_ptr<TFormMain> m_form;
    std::unique_ptr<TFormGraph> m_graph;
    TFormMain &form() { return *m_form; }

    // Every edit of the windows, with its spin button where it has one.
    struct Edit {
        QLineEdit *edit = nullptr;
        TSpinButton *spin = nullptr;
    };
    QList<Edit> m_edits;

    void openEveryWindow();
    void bringUp(QLineEdit *edit);
    QStringList unexpectedBoxes() const;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }
    void init();
    void cleanup();

    void badTextsInEveryEdit_data();
    void badTextsInEveryEdit();
    void keyAndClickStorm_data();
    void keyAndClickStorm();
};

void TestHostileInput::init()
{
    m_seams = std::make_unique<SeamRecorder>();
    seams::setFileNameHandler([](bool, const QString &) { return QString(); });
    seams::setAnswerHandler([](const QString &) { return false; });
}

void TestHostileInput::cleanup()
{
    m_edits.clear();
    m_form.reset();
    m_graph.reset();
    FormGraph = nullptr;
    seams::setFileNameHandler({});
    seams::setAnswerHandler({});
    m_seams.reset();
    StopSystem();
    for (int i = 1; i <= 4; ++i)
        K[i] = 1.0L;
}

// The main window with both pairs and the current switched on, the graph
// window, the window of channel 5, the assistant of channel 5 and the
// assistant of pair 1/2: every edit enabled.
void TestHostileInput::openEveryWindow()
{
    TFormMain &f = form();
    m_graph = std::make_unique<TFormGraph>();
    FormGraph = m_graph.get();
    f.show();
    QApplication::setActiveWindow(&f);
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QTest::mouseClick(f.CheckBoxSel1, Qt::LeftButton);
    QTest::mouseClick(f.CheckBoxSel2, Qt::LeftButton);
    f.PageControl1->setCurrentWidget(f.TabSheetTok);
    clickItem(f.RadioGroupRangeTok, 1);
    m_graph->show();

    f.IndClick(f.StaticText5);
    SetPopupComponent(f.PopupMenu1, f.StaticText5);
    f.NCalibration->trigger();
    f.NGeneratorCalibrationClick(f.EditVal1);

    QList<QWidget *> windows{&f, m_graph.get()};
    for (auto *w : f.findChildren<TFormTmpIndic *>())
        windows << w;
    for (auto *w : f.findChildren<TFormChannelCal *>())
        windows << w;
    for (auto *w : f.findChildren<TFormGeneratorCal *>())
        windows << w;
    QCOMPARE(windows.size(), 5);
    for (QWidget *w : windows) {
        for (QLineEdit *e : w->findChildren<QLineEdit *>()) {
            if (qobject_cast<QComboBox *>(e->parent()))
                continue;   // the port's field: its own tests
            Edit edit{e, nullptr};
            for (TSpinButton *s : w->findChildren<TSpinButton *>())
                if (s->FocusControl() == e)
                    edit.spin = s;
            m_edits << edit;
        }
    }
    // Every spin button of the windows steps one of these edits.
    const qsizetype spins = std::count_if(m_edits.begin(), m_edits.end(), [](const Edit &e) { return e.spin; });
    qsizetype allSpins = 0;
    for (QWidget *w : windows)
        allSpins += w->findChildren<TSpinButton *>().size();
    QCOMPARE(spins, allSpins);
}

// Shows the edit's page and window and makes that window the active one.
void TestHostileInput::bringUp(QLineEdit *edit)
{
    TFormMain &f = form();
    for (int i = 0; i < f.PageControl1->count(); ++i)
        if (f.PageControl1->widget(i)->isAncestorOf(edit))
            f.PageControl1->setCurrentIndex(i);
    QWidget *w = edit->window();
    w->show();
    QApplication::setActiveWindow(w);
}

QStringList TestHostileInput::unexpectedBoxes() const
{
    QStringList odd;
    for (const SeamRecorder::Box &b : m_seams->boxes)
        if (!ExpectedBox(b))
            odd << b.text;
    return odd;
}

void TestHostileInput::badTextsInEveryEdit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Commit>("commit");
    const QList<QPair<const char *, QString>> texts{
        {"empty", QString()},
        {"blanks", QStringLiteral("   ")},
        {"minus alone", QStringLiteral("-")},
        {"plus alone", QStringLiteral("+")},
        {"both separators", QStringLiteral("1.5,2")},
        {"comma and point", QStringLiteral("1,2.5")},
        {"exponent", QStringLiteral("1e3")},
        {"exponent without digits", QStringLiteral("2E")},
        {"1e400", QStringLiteral("1e400")},
        {"-1e400", QStringLiteral("-1e400")},
        {"1e-400", QStringLiteral("1e-400")},
        {"1e5000 beyond every range", QStringLiteral("1e5000")},
        {"nan", QStringLiteral("nan")},
        {"inf", QStringLiteral("inf")},
        {"-inf", QStringLiteral("-inf")},
        {"300 characters", QString(300, u'9')},
        {"Arabic-Indic digit", QStringLiteral("٣")},
        {"lone dollar", QStringLiteral("$")},
        {"nine hexadecimal digits", QStringLiteral("FFFFFFFFF")},
        {"dollar code", QStringLiteral("$FFFF")},
    };
    const QList<QPair<const char *, Commit>> ways{
        {"focus change", Commit::FocusChange}, {"Enter", Commit::Enter}, {"step", Commit::Step}};
    for (const auto &[name, text] : texts)
        for (const auto &[way, commit] : ways)
            QTest::addRow("%s, %s", name, way) << text << commit;
}

void TestHostileInput::badTextsInEveryEdit()
{
    QFETCH(QString, text);
    QFETCH(Commit, commit);
    m_form = std::make_unique<TFormMain>(m_dir.filePath(QStringLiteral("no-such-port")));
    openEveryWindow();
    m_seams->clear();
    int typed = 0;
    for (const Edit &e : std::as_const(m_edits)) {
        if (!e.edit->isEnabled() || e.edit->isHidden())
            continue;   // a code the program keeps or shows; nobody types there
        ++typed;
        bringUp(e.edit);
        QVERIFY2(e.edit->isVisible(), qPrintable(e.edit->objectName()));
        typeAny(e.edit, text);
        QCOMPARE(e.edit->text(), text.left(e.edit->maxLength()));
        switch (commit) {
        case Commit::FocusChange:
            QTest::keyClick(e.edit, Qt::Key_Tab);
            break;
        case Commit::Enter:
            QTest::keyClick(e.edit, Qt::Key_Return);
            break;
        case Commit::Step:
            QTest::keyClick(e.edit, Qt::Key_Up);
            QTest::keyClick(e.edit, Qt::Key_Down, Qt::ShiftModifier);
            if (e.spin) {
                QTest::mouseClick(e.spin, Qt::LeftButton, {}, {e.spin->width() / 2, e.spin->height() / 4});
                QTest::mouseClick(e.spin, Qt::LeftButton, {}, {e.spin->width() / 2, e.spin->height() * 3 / 4});
            }
            break;
        }
        const QString where = e.edit->window()->objectName() + u'.' + e.edit->objectName();
        const QStringList broken = Violations(form());
        QVERIFY2(broken.isEmpty(), qPrintable(where + QStringLiteral(": ") + broken.join(QStringLiteral("; "))));
        const QStringList odd = unexpectedBoxes();
        QVERIFY2(odd.isEmpty(), qPrintable(where + QStringLiteral(": ") + odd.join(QStringLiteral(" | "))));
        // No exchange ran: nothing was counted.
        QCOMPARE(form().TimeOutCount(), 0);
        QCOMPARE(int(form().PackCount), 0);
    }
    // Every edit an operator can type into, in all five windows.
    QCOMPARE(typed, 42);
}

// A few thousand seeded keys and clicks over every page of the main window
// and its windows; for the middle third continuous exchange runs against the
// simulator. The invariants are checked every 50 events.
void TestHostileInput::keyAndClickStorm_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::newRow("seed 20261215") << 20261215u;
    // A manual exchange just before continuous exchange starts, the
    // exponential current leaving its range.
    QTest::newRow("seed 3") << 3u;
    // Ends with the focus in a channel window's code edit: its handlers
    // once ran on the half-destroyed window as the main window went.
    QTest::newRow("seed 14") << 14u;
}

void TestHostileInput::keyAndClickStorm()
{
    QFETCH(quint32, seed);
    SimProcess sim;
    QVERIFY2(sim.start(), qPrintable(sim.errorText()));
    m_form = std::make_unique<TFormMain>(sim.path());
    QVERIFY(CommInit);
    openEveryWindow();
    m_seams->clear();
    TFormMain &f = form();

    constexpr int Events = 3000;
    QRandomGenerator random(seed);
    static const QList<int> keys{Qt::Key_0, Qt::Key_1,      Qt::Key_5,     Qt::Key_9,    Qt::Key_A,
                                 Qt::Key_F, Qt::Key_E,      Qt::Key_Minus, Qt::Key_Plus, Qt::Key_Comma,
                                 Qt::Key_Period, Qt::Key_Dollar, Qt::Key_Space, Qt::Key_Backspace, Qt::Key_Delete,
                                 Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return, Qt::Key_Up,   Qt::Key_Down,
                                 Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End, Qt::Key_Escape};
    static const QList<Qt::KeyboardModifiers> modifiers{Qt::NoModifier, Qt::NoModifier, Qt::ShiftModifier,
                                                        Qt::ControlModifier, Qt::AltModifier};
    // An assistant window the storm closes is gone (it deletes itself).
    QList<QPointer<QWidget>> windows{&f, m_graph.get()};
    for (QWidget *w : f.findChildren<QWidget *>())
        // Not the pop-ups (menus, the lists of combo boxes): they are no
        // windows the operator brings up; shown by the storm, a list would
        // take every key, also those that pick another port.
        if (w->isWindow() && w != &f && w->windowType() != Qt::Popup)
            windows << w;

    bool exchanging = false;
    qint64 exchangeEvents = 0;
    for (int n = 0; n < Events; ++n) {
        exchanging = n >= Events / 3 && n < 2 * Events / 3;
        // The storm may switch continuous exchange too; the test holds it
        // to the third it belongs to.
        if (f.ActionOnOffChange->isChecked() != exchanging)
            f.ButtonOnOffChange->click();
        windows.removeAll(nullptr);
        QWidget *window = windows.at(int(random.bounded(qsizetype(windows.size()))));
        const unsigned what = random.bounded(10u);
        if (window == &f && what == 0) {
            f.PageControl1->setCurrentIndex(int(random.bounded(f.PageControl1->count())));
        } else if (what < 5) {
            // A click on a control the operator can reach on the shown page.
            QList<QWidget *> targets;
            for (QWidget *w : window->findChildren<QWidget *>())
                if (w->isVisible() && w->isEnabled() && !qobject_cast<QComboBox *>(w)
                    && !qobject_cast<QComboBox *>(w->parent())
                    && (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                        || qobject_cast<TSpinButton *>(w) || qobject_cast<TStaticText *>(w)))
                    targets << w;
            if (!targets.isEmpty()) {
                QWidget *t = targets.at(int(random.bounded(qsizetype(targets.size()))));
                QApplication::setActiveWindow(window);
                QTest::mouseClick(t, Qt::LeftButton, {},
                                  QPoint(int(random.bounded(std::max(1, t->width()))),
                                         int(random.bounded(std::max(1, t->height())))));
            }
        } else {
            QApplication::setActiveWindow(window);
            QWidget *focus = QApplication::focusWidget();
            if (!focus || focus->window() != window)
                focus = window;
            // The port's field has its own tests; keys typed there would
            // move the exchange off the simulator this test counts on.
            if (focus == f.ComboBoxPort || f.ComboBoxPort->isAncestorOf(focus))
                focus = window;
            QTest::keyClick(focus, Qt::Key(keys.at(int(random.bounded(qsizetype(keys.size()))))),
                            modifiers.at(int(random.bounded(qsizetype(modifiers.size())))));
        }
        // With reception on, a cycle on "Настройка" sends nothing and waits
        // out the reply that cannot come (a fault each time, as it should):
        // while exchanging, the storm goes on on a page with a packet.
        if (exchanging && f.PageControl1->currentWidget() == f.TabSheetSettings)
            f.PageControl1->setCurrentIndex(int(random.bounded(f.PageControl1->count() - 1)));
        // The windows the storm closed come back for the next events.
        for (QWidget *w : windows)
            if (w && !w->isVisible())
                w->show();
        if (exchanging) {
            ++exchangeEvents;
            if (n % 10 == 0)
                QTest::qWait(35);   // room for a cycle of continuous exchange
        }
        QCoreApplication::processEvents();
        if (n % 50 == 49 || n == Events - 1) {
            const QStringList broken = Violations(f);
            QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("after event %1: ").arg(n) + broken.join(u';')));
        }
    }
    if (f.ActionOnOffChange->isChecked())
        f.ButtonOnOffChange->click();
    QVERIFY(exchangeEvents > 0);
    // Continuous exchange ran: the simulator answered, the program counted.
    sim.stop();
    QVERIFY2(sim.count(QStringLiteral("requests")) > 0, qPrintable(sim.countLine()));
    const QStringList odd = unexpectedBoxes();
    QVERIFY2(odd.isEmpty(), qPrintable(odd.join(QStringLiteral(" | "))));
}

QTEST_MAIN(TestHostileInput)
#include "tst_hostile_input.moc"
