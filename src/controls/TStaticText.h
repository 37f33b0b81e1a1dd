#pragma once
// A static text: a label of fixed size with an optional border, a
// background colour and a text colour. A left click emits Click(); a right
// click (or the menu key) opens the pop-up menu given to it, after noting
// the text as the menu's popup component, or, without a menu, emits
// ContextPopup with the global position.

#include <QColor>
#include <QLabel>
#include <QPointer>

#include <QMenu>

class TStaticText : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QColor color READ Color WRITE setColor)
    Q_PROPERTY(QColor fontColor READ FontColor WRITE setFontColor)

public:
    explicit TStaticText(QWidget *parent = nullptr);

    // Background; an invalid colour shows the parent's background.
    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);
    // Text colour; an invalid colour uses the palette's window text.
    QColor FontColor() const { return m_fontColor; }
    void SetFontColor(const QColor &color);

    QMenu *PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu *menu) { m_popupMenu = menu; }

    void setColor(const QColor &color) { SetColor(color); }
    void setFontColor(const QColor &color) { SetFontColor(color); }

signals:
    void Click();
    void ContextPopup(const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void ApplyColors();

    QColor m_color;
    QColor m_fontColor;
    QPointer<QMenu> m_popupMenu;
    bool m_leftDown = false;
};

// The control that last opened a pop-up menu (VCL's PopupComponent), or
// nullptr. Stays set after the menu has closed, until the next opening.
QWidget *PopupComponent(const QMenu *menu);
void SetPopupComponent(QMenu *menu, QWidget *component);
