#pragma once
// The look of the forms: the colours they name and the font they are drawn
// in. The forms were laid out in "MS Sans Serif" 8 pt at 96 dpi (11 pixels);
// where that font is missing the closest sans font with the same pixel sizes
// keeps every caption inside its control.

#include <QColor>
#include <QFont>

class QWidget;

namespace vcl {

inline const QColor clMaroon{128, 0, 0};
inline const QColor clRed{255, 0, 0};
// System colours that have no counterpart everywhere: fixed values close to
// the usual Windows ones.
inline const QColor clActiveCaption{0, 84, 227};
inline const QColor clInfoBk{255, 255, 225};
// Button face: the palette's own window and button colour.
QColor clBtnFace();

// Font sizes of the layouts are given in points at 96 dpi.
int PointsToPixels(qreal points);
// The body font: "MS Sans Serif" 8 pt, or the closest sans font at 11 px.
QFont BodyFont();

// Gives a window the body font and turns the point sizes that its layout
// sets on single controls (the indicators' 12 pt bold) into pixel sizes, so
// that the whole layout scales with the screen as one.
void ApplyFonts(QWidget *window);

// Draws the window's group boxes as the layouts expect them: the frame's
// top line runs through the middle of the caption, so controls placed a
// caption's height below the top lie inside the frame.
void ApplyGroupBoxFrames(QWidget *window);

// Both of the above.
void ApplyLook(QWidget *window);

// Keeps a child at the bottom edge of its parent, across its full width, as
// the parent is resized (a panel aligned to the bottom).
void AlignBottom(QWidget *child);

} // namespace vcl
