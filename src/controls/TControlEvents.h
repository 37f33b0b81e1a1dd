#pragma once
// OnEnter, OnExit and OnKeyPress of a control, with the meaning they have on
// a form: entering and leaving are moves of the keyboard focus between the
// controls of one window. The window losing activation, or a pop-up (a
// menu, a combo box's list) taking the focus for a while, is neither.

#include <QChar>
#include <functional>

class QWidget;

class TFocusEvents {
public:
    // Runs handler each time the control receives the focus from another
    // control of its window (or from nowhere, as the first focus of a window
    // that opens), not when its window is activated again or a pop-up gives
    // the focus back.
    static void OnEnter(QWidget *control, std::function<void()> handler);
    // Runs handler each time the control loses the focus to another control
    // of its window (or the focus is cleared), not when its window is
    // deactivated, a pop-up opens or the focus goes to another window.
    static void OnExit(QWidget *control, std::function<void()> handler);
    // Whether a focus change of this reason is a move between controls.
    static bool IsControlMove(Qt::FocusReason reason);
};

// Runs handler for every character typed into the control, before the
// control sees it: Enter and Return come as QChar(13), other keys as the
// character they type; keys that type nothing (arrows, Tab) are not passed.
// The handler may change Key: the null character swallows the key, another
// character is typed instead of the original one.
void OnKeyPress(QWidget *control, std::function<void(QChar &Key)> handler);
