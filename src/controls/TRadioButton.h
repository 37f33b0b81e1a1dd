#pragma once
// A radio button of a group of buttons sharing one parent. As in a Windows
// dialog, only the checked button of the group is a stop of the Tab order;
// the others are reached with the arrow keys or the mouse.

#include <QRadioButton>

class TRadioButton : public QRadioButton {
    Q_OBJECT

public:
    explicit TRadioButton(QWidget *parent = nullptr);
    explicit TRadioButton(const QString &text, QWidget *parent = nullptr);

private:
    void FollowChecked(bool checked);
};
