#pragma once
// A lamp: a small panel with a raised bevel and no caption, filled with its
// colour.

#include <QColor>
#include <QFrame>

class TLampPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QColor color READ Color WRITE setColor)

public:
    explicit TLampPanel(QWidget *parent = nullptr);

    QColor Color() const { return m_color; }
    void SetColor(const QColor &color);
    void setColor(const QColor &color) { SetColor(color); }

    QSize sizeHint() const override { return {17, 17}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};
