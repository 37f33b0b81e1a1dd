/*
 * Only a checked button gets StrongFocus; an unchecked one takes the focus by a click only.
 */
#include "controls/TRadioButton.h"

TRadioButton::TRadioButton(QWidget *parent) : TRadioButton(QString(), parent) {}

TRadioButton::TRadioButton(const QString &text, QWidget *parent) : QRadioButton(text, parent)
{
    // toggled only reports later changes.
    FollowChecked(isChecked());
    connect(this, &QAbstractButton::toggled, this, &TRadioButton::FollowChecked);
}

void TRadioButton::FollowChecked(bool checked)
{
    setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
}
