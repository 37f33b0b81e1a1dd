#pragma once
// Shared fixtures of the tests: recorders for the message boxes and the
// beep, and a settable tick count.

#include <QList>
#include <QString>
#include <cstdint>

#include "shell/Seams.h"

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

    QStringList texts() const;
    void clear();

private:
    seams::BoxHandler m_oldBox;
    seams::BeepHandler m_oldBeep;
    seams::TickSource m_oldTick;
};
