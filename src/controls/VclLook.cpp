/*
 * Gives a window its font and group-box look. ApplyFonts sets the body font on the window and
 * turns explicit point sizes on its descendants into pixel sizes at a fixed 96 dpi;
 * ApplyGroupBoxFrames gives every group box one shared proxy style that redraws its frame and
 * caption; ApplyLook runs both. AlignBottom attaches a small object to a child that moves it
 * whenever its parent is resized.
 */
#include "controls/VclLook.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QPainter>
#include <qdrawutil.h>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QWidget>
#include <cmath>

namespace vcl {

QColor clBtnFace()
{
    return QGuiApplication::palette().color(QPalette::Button);
}

int PointsToPixels(qreal points)
{
    // Fixed 96 dpi regardless of the screen: 8 pt gives 8 × 96 / 72 = 10.67, rounded to 11 px; 12
    // pt gives 16 px.
    return static_cast<int>(std::lround(points * 96.0 / 72.0));
}

QFont BodyFont()
{
    QFont f;
    // "Microsoft Sans Serif" is the outline version of "MS Sans Serif" on
    // Windows; Liberation Sans has the metrics of Arial, which fit the same
    // layouts on Linux.
    f.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(PointsToPixels(8));
    return f;
}

void ApplyFonts(QWidget *window)
{
    window->setFont(BodyFont());
    const auto children = window->findChildren<QWidget *>();
    for (QWidget *w : children) {
        // Only controls given their own font are converted; the others inherit the window's
        // pixel-sized body font.
        if (!w->testAttribute(Qt::WA_SetFont))
            continue;
        QFont f = w->font();
        // A font already sized in pixels reports a point size of -1 and is left as it is.
        if (f.pointSizeF() > 0) {
            f.setPixelSize(PointsToPixels(f.pointSizeF()));
            w->setFont(f);
        }
    }
}

namespace {

// The application's style, but group boxes framed the Windows way.
class GroupBoxStyle : public QProxyStyle {
public:
    explicit GroupBoxStyle(QStyle *base) : QProxyStyle(base) {}

    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex *opt, SubControl sc,
                         const QWidget *widget) const override
    {
        QRect r = QProxyStyle::subControlRect(cc, opt, sc, widget);
        if (cc != CC_GroupBox)
            return r;
        const auto *gb = qstyleoption_cast<const QStyleOptionGroupBox *>(opt);
        if (!gb || (gb->features & QStyleOptionFrame::Flat))
            return r;
        const int textHeight = opt->fontMetrics.height();
        if (sc == SC_GroupBoxFrame) {
            r = opt->rect;
            // With a caption, the frame's top moves down half a text height, so its top line
            // passes through the caption's middle.
            if (!gb->text.isEmpty())
                r.setTop(textHeight / 2);
        } else if (sc == SC_GroupBoxLabel && !(gb->subControls & SC_GroupBoxCheckBox)) {
            // The caption sits a fixed 8 px in from the left edge and one pixel wider than its
            // text; checkable boxes keep the base style's layout.
            const int w = opt->fontMetrics.horizontalAdvance(gb->text) + 1;
            r = QRect(opt->rect.left() + CaptionLeft, opt->rect.top(), w, textHeight);
        }
        return r;
    }

    void drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p,
                       const QWidget *widget) const override
    {
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(opt);
        if (pe != PE_FrameGroupBox || !frame || (frame->features & QStyleOptionFrame::Flat)) {
            QProxyStyle::drawPrimitive(pe, opt, p, widget);
            return;
        }
        // An etched line, exactly on the frame's rectangle.
        qDrawShadeRect(p, frame->rect, frame->palette, true, 1, 0);
    }

    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex *opt, QPainter *p,
                            const QWidget *widget) const override
    {
        const auto *gb = qstyleoption_cast<const QStyleOptionGroupBox *>(opt);
        if (cc != CC_GroupBox || !gb || gb->text.isEmpty()) {
            QProxyStyle::drawComplexControl(cc, opt, p, widget);
            return;
        }
        // The frame, broken where the caption stands, then the caption.
        const QRect label = proxy()->subControlRect(cc, opt, SC_GroupBoxLabel, widget);
        QStyleOptionGroupBox part = *gb;
        part.subControls = gb->subControls & SC_GroupBoxFrame;
        p->save();
        // Clipping out the caption plus 2 px on each side leaves the gap in the frame; save and
        // restore keep this clip off the caption drawn next.
        p->setClipRegion(QRegion(gb->rect) - QRegion(label.adjusted(-2, 0, 2, 0)));
        QProxyStyle::drawComplexControl(cc, &part, p, widget);
        p->restore();
        // The second pass draws everything except the frame, so the frame is not drawn twice.
        part.subControls = gb->subControls & ~SC_GroupBoxFrame;
        // A radio group marks its selected item when focused, not its caption.
        if (!(gb->subControls & SC_GroupBoxCheckBox))
            part.state &= ~State_HasFocus;
        QProxyStyle::drawComplexControl(cc, &part, p, widget);
    }

private:
    static constexpr int CaptionLeft = 8;
};

QStyle *GroupBoxFrameStyle()
{
    static QPointer<QStyle> style;
    // Made once and shared by every group box; the QPointer lets it be made again if the style is
    // ever deleted.
    if (!style) {
        // A separate instance of the application's current style serves as the base, because the
        // proxy takes ownership of it.
        QStyle *base = QStyleFactory::create(QApplication::style()->name());
        style = new GroupBoxStyle(base);   // owns base
        style->setParent(qApp);
    }
    return style;
}

class BottomAligner : public QObject {
public:
    // Parented to the child, so the aligner is deleted with it; it filters the parent, whose
    // resizes are what move the child.
    BottomAligner(QWidget *child) : QObject(child), m_child(child)
    {
        child->parentWidget()->installEventFilter(this);
        place();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_child && watched == m_child->parentWidget() && event->type() == QEvent::Resize)
            place();
        // Returning false lets the parent handle its resize as usual.
        return false;
    }

private:
    void place()
    {
        QWidget *parent = m_child->parentWidget();
        const int h = m_child->height();
        // Keeps the child's own height across the parent's full width: a 30 px panel in a 400 ×
        // 300 parent goes to (0, 270, 400, 30).
        m_child->setGeometry(0, parent->height() - h, parent->width(), h);
    }

    QPointer<QWidget> m_child;
};

} // namespace

void ApplyGroupBoxFrames(QWidget *window)
{
    const auto boxes = window->findChildren<QGroupBox *>();
    for (QGroupBox *box : boxes)
        box->setStyle(GroupBoxFrameStyle());
}

void ApplyLook(QWidget *window)
{
    ApplyFonts(window);
    ApplyGroupBoxFrames(window);
}

void AlignBottom(QWidget *child)
{
    // A null or parentless child is ignored, as there is no edge to align to.
    if (child && child->parentWidget())
        new BottomAligner(child);
}

} // namespace vcl
