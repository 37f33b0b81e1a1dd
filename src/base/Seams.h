#pragma once
// The few places where the program meets the desktop and the clock. Tests
// replace them so that nothing waits on a modal box or on the wall clock.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

class QElapsedTimer;
class QMessageBox;
class QTimer;
class QWidget;

// The one error class of the program: raised with the text the operator sees.
class EZltError : public std::runtime_error {
public:
    explicit EZltError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

namespace seams {

enum class BoxKind { Information, Error, Question };

// Message boxes with one OK button, captioned with the application title.
void showInformation(const QString &text);
void showError(const QString &text);
// The box as it is shown (not yet shown): caption, icon, one button "ОК".
std::unique_ptr<QMessageBox> createBox(BoxKind kind, const QString &text, QWidget *parent = nullptr);
using BoxHandler = std::function<void(BoxKind, const QString &)>;
// Replaces the real boxes (tests record instead of showing); an empty
// handler restores them. Returns the previous handler.
BoxHandler setBoxHandler(BoxHandler handler);

// A question with the buttons "Да" and "Нет"; true for "Да". With a box
// handler set, the handler sees it (kind Question) and the answer handler
// answers, "Нет" when there is none.
bool askQuestion(const QString &text);
using AnswerHandler = std::function<bool(const QString &)>;
AnswerHandler setAnswerHandler(AnswerHandler handler);

// A question with the buttons "Сохранить", "Не сохранять" and "Отмена"
// (Escape). With a box handler set, the handler sees it (kind Question) and
// the save choice handler answers, "Отмена" when there is none.
enum class SaveChoice { Save, Discard, Cancel };
SaveChoice askSave(const QString &text);
using SaveChoiceHandler = std::function<SaveChoice(const QString &)>;
SaveChoiceHandler setSaveChoiceHandler(SaveChoiceHandler handler);

// The file dialogs: a file name to write (save) or to read, "" when the
// operator cancels. filter as QFileDialog takes it; selectedFilter, when
// given, is the one offered first and becomes the one chosen. Tests set a
// handler (which leaves selectedFilter alone).
QString askFileName(bool save, const QString &caption, const QString &suggested, const QString &filter,
                    QString *selectedFilter = nullptr);
using FileNameHandler = std::function<QString(bool save, const QString &suggested)>;
FileNameHandler setFileNameHandler(FileNameHandler handler);

// The unsigned 32-bit millisecond tick count of the system.
std::uint32_t tickCount();
// The real system count, whatever source is set.
std::uint32_t systemTickCount();
using TickSource = std::function<std::uint32_t()>;
TickSource setTickSource(TickSource source);

// Milliseconds of the system's monotonic clock, 64 bits wide: unlike the
// tick count it does not wrap (after 49.7 days), so the graph's time uses it.
// The tick count is its low 32 bits.
std::uint64_t monotonicMs();
// The real system clock, whatever source is set.
std::uint64_t systemMonotonicMs();
using MonotonicSource = std::function<std::uint64_t()>;
MonotonicSource setMonotonicSource(MonotonicSource source);

// The system's simple beep.
void beep();
using BeepHandler = std::function<void()>;
BeepHandler setBeepHandler(BeepHandler handler);

// The pacing timer of continuous exchange: armed as each cycle starts
// (cycleStart has just been started) to fire after ms. Tests replace it to
// fire the timer early, as a coarse timer may, and to see when each cycle
// began; the pacing must hold all the same. An empty starter restores the
// real one (timer->start(ms)).
using PacingTimerStarter = std::function<void(QTimer *timer, int ms, const QElapsedTimer &cycleStart)>;
void startPacingTimer(QTimer *timer, int ms, const QElapsedTimer &cycleStart);
PacingTimerStarter setPacingTimerStarter(PacingTimerStarter starter);

// Runs a handler body the way the application's default error handler
// would: an EZltError (or any std::exception) is shown in an error box and
// never reaches Qt.
void guarded(const std::function<void()> &body);

} // namespace seams

// Short form for connecting a handler under the guard.
#define ZLT_GUARD(...) ::seams::guarded([&] { __VA_ARGS__; })
