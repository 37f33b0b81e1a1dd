#pragma once
// A radio group: a captioned box of radio buttons, one per item, arranged in
// columns, with exactly one item selected (item 0 from the start).
//
// The group itself is the control that holds the keyboard focus, as one stop
// of the focus order; the focused group marks its selected item. The arrow
// keys select the previous or next item, wrapping round, and a mouse click
// selects the item clicked.
//
// Click() is emitted each time the operator changes the selection (mouse or
// arrow keys). Selecting an item from code (SetItemIndex) does not emit it,
// nor does a click on the item already selected.

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QRadioButton;

class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ Items WRITE setItems)
    Q_PROPERTY(int columns READ Columns WRITE setColumns)
    Q_PROPERTY(int itemIndex READ ItemIndex WRITE setItemIndex)

public:
    explicit TRadioGroup(QWidget *parent = nullptr);
    explicit TRadioGroup(const QString &caption, QWidget *parent = nullptr);

    QStringList Items() const { return m_items; }
    void SetItems(const QStringList &items);
    int Columns() const { return m_columns; }
    void SetColumns(int columns);
    // The selected item, -1 when there are no items.
    int ItemIndex() const { return m_itemIndex; }
    void SetItemIndex(int index);

    int Count() const { return m_buttons.size(); }
    QRadioButton *Button(int index) const;

    // Designer's setters.
    void setItems(const QStringList &items) { SetItems(items); }
    void setColumns(int columns) { SetColumns(columns); }
    void setItemIndex(int index) { SetItemIndex(index); }

signals:
    void Click();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class TGroupButton;
    void ArrangeButtons();
    void Select(int index, bool byOperator);
    void ButtonToggled(int index, bool checked);
    void RefreshButtons();

    QStringList m_items;
    QList<QRadioButton *> m_buttons;
    int m_columns = 1;
    int m_itemIndex = -1;
    bool m_updating = false;
};
