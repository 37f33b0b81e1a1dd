#pragma once
// Shared fixtures of the tests: recorders for the message boxes and the
// beep, and a settable tick count.

#include <QMap>
#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "base/Seams.h"

class QLineEdit;
class QWidget;
class SimProcess;
class TFormMain;
class TRadioGroup;

// Records every message box and beep while alive; restores the real ones.
class SeamRecorder {
public:
    SeamRecorder();
    ~SeamRecorder();
    SeamRecorder(const SeamRecorder &) = delete;
    SeamRecorder &operator=(const SeamRecorder &) = delete;

    struct Box {
        seams::BoxKind kind;
        QString text;
    };
    QList<Box> boxes;
    int beeps = 0;
    // When set, the tick count returns this value.
    bool fixedTicks = false;
    std::uint32_t ticks = 0;
    // When set, the 64-bit monotonic clock (the graph's time) returns this.
    bool fixedClock = false;
    std::uint64_t clockMs = 0;

    QStringList texts() const;
    void clear();

private:
    seams::BoxHandler m_oldBox;
    seams::BeepHandler m_oldBeep;
    seams::TickSource m_oldTick;
    seams::MonotonicSource m_oldClock;
};

// A byte array of fixed size (a coded record) as QByteArray, to compare and print.
template <std::size_t N>
QByteArray bytesOf(const std::array<std::uint8_t, N> &a)
{
    return QByteArray(reinterpret_cast<const char *>(a.data()), qsizetype(N));
}

// Runs f and returns the EZltError text, or an empty string if it did not throw.
template <class F>
QString errorOf(F f)
{
    try {
        f();
    } catch (const EZltError &e) {
        return e.message();
    }
    return QString();
}

// A number text written with '.' as it reads with a comma separator.
inline QString withComma(QString s)
{
    return s.replace(u'.', u',');
}

// The lines of a packet log written by zlt-sim --log: one packet a line,
// upper-case hexadecimal bytes separated by blanks.
QStringList packetLogLines(const QString &path);

// The operator clicks into the edit, clears it and types the text.
void typeInto(QLineEdit *edit, const QString &text);

// The operator clicks an item of a radio group, on its mark.
void clickItem(TRadioGroup *group, int item);

// Shows a window and makes it the active one, as the operator's click does;
// false when the window system does not report it active in time.
bool showActive(QWidget *w);

// The end of a window test on the simulator, in the order an exit takes:
// the window (and with it the port's use), the simulator, the recorders,
// then the port layer. Any of them may already be gone.
void closeWindowOnSim(std::unique_ptr<TFormMain> &form, std::unique_ptr<SimProcess> &sim,
                      std::unique_ptr<SeamRecorder> &seams);

// The true values zlt-sim wrote (its --truth file) after its last reply,
// by key ("packets", "u1", "ch5", ...); empty when the file cannot be read.
QMap<QString, double> readTruth(const QString &path);

// What a program printed to its standard output; empty when it could not
// run or failed.
QString toolOutput(const QString &program, const QStringList &args);

// The text of each page of a PDF, in order, as poppler's pdftotext reads it.
QStringList pdfPageTexts(const QString &pdf);
