/*
 * Fills the frame with its colour, then lets QFrame draw the raised bevel on top.
 */
#include "controls/TLampPanel.h"

#include <QPainter>

#include "controls/VclLook.h"

TLampPanel::TLampPanel(QWidget *parent) : QFrame(parent), m_color(vcl::clBtnFace())
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    resize(17, 17);
}

void TLampPanel::SetColor(const QColor &color)
{
    // An unchanged colour skips the repaint.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TLampPanel::paintEvent(QPaintEvent *event)
{
    {
        QPainter p(this);
        p.fillRect(rect(), m_color);
    }
    QFrame::paintEvent(event);   // the bevel over the fill
}
