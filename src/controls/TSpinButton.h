#pragma once
// A spin button: an up arrow over a down arrow, 15 × 21, bound to the
// control whose value it steps (its focus control).
//
// Pressing an arrow first moves the keyboard focus to the focus control.
// The arrow clicks when the mouse is released over it; while it is held,
// it also clicks 400 ms after the press and every 100 ms after that, as long
// as the mouse stays over it.

#include <QPointer>
#include <QTimer>
#include <QWidget>

class TSpinButton : public QWidget {
    Q_OBJECT
    // The focus control by object name, for Designer; resolved in the window.
    Q_PROPERTY(QString focusControl READ FocusControlName WRITE setFocusControl)

public:
    static constexpr int InitRepeatPause = 400;   // ms until the first repeat
    static constexpr int RepeatPause = 100;       // ms between repeats

    explicit TSpinButton(QWidget *parent = nullptr);

    QWidget *FocusControl() const;
    void SetFocusControl(QWidget *control);
    QString FocusControlName() const;
    void setFocusControl(const QString &objectName);

    QSize sizeHint() const override { return {15, 21}; }

signals:
    void UpClick();
    void DownClick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    enum class Arrow { None, Up, Down };
    Arrow ArrowAt(const QPoint &pos) const;
    QRect ArrowRect(Arrow arrow) const;
    void Fire(Arrow arrow);
    void Repeat();
    void Release();

    QPointer<QWidget> m_focusControl;
    QString m_focusControlName;
    Arrow m_pressed = Arrow::None;
    bool m_over = false;
    QTimer m_repeat;
};
