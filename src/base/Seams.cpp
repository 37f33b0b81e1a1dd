/*
 * Connects the program to message boxes, file dialogs, the beep, the clocks and the pacing timer,
 * each through a replaceable handler. Each handler lives in a function-local static std::function
 * that starts empty. The public call runs the handler when one is set and otherwise does the real
 * Qt or system action. Each set function swaps in a new handler with std::exchange and returns the
 * old one, so a caller can put it back; an empty handler brings back the real behaviour. The
 * questions split the work: the box handler only sees the question, and a separate answer or
 * save-choice handler gives the result.
 */
#include "base/Seams.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "base/AppSetup.h"

#include <ctime>

namespace seams {
namespace {

// Each holder is a function-local static, built on its first call from whichever translation unit
// calls first; it starts empty, which selects the real action.
BoxHandler &boxHandler()
{
    static BoxHandler handler;
    return handler;
}

TickSource &tickSource()
{
    static TickSource source;
    return source;
}

MonotonicSource &monotonicSource()
{
    static MonotonicSource source;
    return source;
}

BeepHandler &beepHandler()
{
    static BeepHandler handler;
    return handler;
}

AnswerHandler &answerHandler()
{
    static AnswerHandler handler;
    return handler;
}

SaveChoiceHandler &saveChoiceHandler()
{
    static SaveChoiceHandler handler;
    return handler;
}

FileNameHandler &fileNameHandler()
{
    static FileNameHandler handler;
    return handler;
}

PacingTimerStarter &pacingTimerStarter()
{
    static PacingTimerStarter starter;
    return starter;
}

void showBox(BoxKind kind, const QString &text)
{
    // A set box handler replaces the box completely, so nothing modal runs.
    if (boxHandler()) {
        boxHandler()(kind, text);
        return;
    }
    // The box is parented to the active window, which is null when none is active. The unique_ptr
    // destroys the box at the end of this statement, after exec has returned.
    createBox(kind, text, QApplication::activeWindow())->exec();
}

} // namespace

std::unique_ptr<QMessageBox> createBox(BoxKind kind, const QString &text, QWidget *parent)
{
    auto box = std::make_unique<QMessageBox>(
        kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::Information, app::title(), text,
        QMessageBox::Ok, parent);
    // Qt's own Russian catalogue keeps the Latin "OK"; the operator reads
    // Russian everywhere, so the button says it in Cyrillic.
    box->button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    return box;
}

bool askQuestion(const QString &text)
{
    if (boxHandler()) {
        boxHandler()(BoxKind::Question, text);
        // The box handler only records the question; the answer comes from the answer handler, and
        // with none set the result is false, as with the "Нет" button.
        return answerHandler() ? answerHandler()(text) : false;
    }
    QMessageBox box(QMessageBox::Question, app::title(), text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    // With No as the default, pressing Enter without a deliberate choice does not confirm.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

AnswerHandler setAnswerHandler(AnswerHandler handler)
{
    return std::exchange(answerHandler(), std::move(handler));
}

SaveChoice askSave(const QString &text)
{
    if (boxHandler()) {
        boxHandler()(BoxKind::Question, text);
        // With no save-choice handler the answer is Cancel, so nothing is saved or discarded.
        return saveChoiceHandler() ? saveChoiceHandler()(text) : SaveChoice::Cancel;
    }
    QMessageBox box(QMessageBox::Question, app::title(), text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QApplication::activeWindow());
    box.button(QMessageBox::Save)->setText(QStringLiteral("Сохранить"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("Не сохранять"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
    box.setDefaultButton(QMessageBox::Save);
    // Escape maps to Cancel; the default case also turns any other exec result into Cancel.
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save: return SaveChoice::Save;
    case QMessageBox::Discard: return SaveChoice::Discard;
    default: return SaveChoice::Cancel;
    }
}

SaveChoiceHandler setSaveChoiceHandler(SaveChoiceHandler handler)
{
    return std::exchange(saveChoiceHandler(), std::move(handler));
}

QString askFileName(bool save, const QString &caption, const QString &suggested, const QString &filter,
                    QString *selectedFilter)
{
    // The handler gets only the save flag and the suggested name; caption and filter are not
    // passed, and selectedFilter stays unchanged.
    if (fileNameHandler())
        return fileNameHandler()(save, suggested);
    QWidget *parent = QApplication::activeWindow();
    return save ? QFileDialog::getSaveFileName(parent, caption, suggested, filter, selectedFilter)
                : QFileDialog::getOpenFileName(parent, caption, suggested, filter, selectedFilter);
}

FileNameHandler setFileNameHandler(FileNameHandler handler)
{
    return std::exchange(fileNameHandler(), std::move(handler));
}

void showInformation(const QString &text) { showBox(BoxKind::Information, text); }
void showError(const QString &text) { showBox(BoxKind::Error, text); }

BoxHandler setBoxHandler(BoxHandler handler)
{
    return std::exchange(boxHandler(), std::move(handler));
}

std::uint32_t tickCount()
{
    if (tickSource())
        return tickSource()();
    return systemTickCount();
}

std::uint32_t systemTickCount()
{
    // Wrapping at 2^32 like GetTickCount.
    return static_cast<std::uint32_t>(systemMonotonicMs());
}

std::uint64_t monotonicMs()
{
    if (monotonicSource())
        return monotonicSource()();
    return systemMonotonicMs();
}

std::uint64_t systemMonotonicMs()
{
#if defined(Q_OS_WIN)
    // QDeadlineTimer::current().deadline() is Qt's monotonic clock in milliseconds.
    return static_cast<std::uint64_t>(QDeadlineTimer::current().deadline());
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds times 1000 plus nanoseconds over 1000000: tv_sec 5 and tv_nsec 250000000 give 5250.
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
#endif
}

MonotonicSource setMonotonicSource(MonotonicSource source)
{
    return std::exchange(monotonicSource(), std::move(source));
}

TickSource setTickSource(TickSource source)
{
    return std::exchange(tickSource(), std::move(source));
}

void beep()
{
    if (beepHandler()) {
        beepHandler()();
        return;
    }
    QApplication::beep();
}

BeepHandler setBeepHandler(BeepHandler handler)
{
    return std::exchange(beepHandler(), std::move(handler));
}

void guarded(const std::function<void()> &body)
{
    // EZltError derives from std::runtime_error, so it must be caught before std::exception for
    // its QString message to be shown.
    try {
        body();
    } catch (const EZltError &e) {
        showError(e.message());
    } catch (const std::exception &e) {
        // what() is a narrow string, decoded with the local 8-bit encoding.
        showError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showError(QStringLiteral("Неизвестная ошибка"));
    }
}

void startPacingTimer(QTimer *timer, int ms, const QElapsedTimer &cycleStart)
{
    if (pacingTimerStarter()) {
        pacingTimerStarter()(timer, ms, cycleStart);
        return;
    }
    // The real starter ignores cycleStart; only a replacement starter uses it.
    timer->start(ms);
}

PacingTimerStarter setPacingTimerStarter(PacingTimerStarter starter)
{
    return std::exchange(pacingTimerStarter(), std::move(starter));
}

} // namespace seams
