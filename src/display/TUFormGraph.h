#pragma once
// The trend graph window "Графики". Created hidden at start-up.

#include <QWidget>

class TFormGraph : public QWidget {
    Q_OBJECT
public:
    explicit TFormGraph(QWidget *parent = nullptr);
};
