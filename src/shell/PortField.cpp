#include "shell/PortField.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>
#include <QStyle>

#include "link/SerialPort.h"

namespace portfield {

namespace {

// The width the list needs to show every entry whole: the widest row, the
// list's frame and, when not every entry fits in height, its scroll bar.
int ListWidth(const QComboBox *box)
{
    QAbstractItemView *view = box->view();
    int width = view->sizeHintForColumn(0) + 2 * view->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, view);
    if (box->count() > box->maxVisibleItems())
        width += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view->verticalScrollBar());
    return width;
}

} // namespace

void FitToNames(QComboBox *box)
{
    const auto fit = [box] { box->view()->setMinimumWidth(ListWidth(box)); };
    QAbstractItemModel *model = box->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, box, fit);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, box, fit);
    QObject::connect(model, &QAbstractItemModel::dataChanged, box, fit);
    QObject::connect(box, &QComboBox::currentTextChanged, box, &QWidget::setToolTip);
    fit();
    box->setToolTip(box->currentText());
}

bool Offer(QComboBox *box, const QString &name)
{
    if (name.isEmpty())
        return false;
    const QString device = PortDevicePath(name);
    for (int i = 0; i < box->count(); ++i) {
        if (PortDevicePath(box->itemText(i)) == device)
            return false;
    }
    box->addItem(name);
    return true;
}

void SelectEntryOfText(QComboBox *box)
{
    // Setting the text of an editable field leaves the current entry where it was.
    const QString text = box->currentText();
    int row = box->findText(text);
    if (row < 0) {
        const QString device = PortDevicePath(text);
        for (int i = 0; i < box->count() && row < 0; ++i) {
            if (PortDevicePath(box->itemText(i)) == device)
                row = i;
        }
    }
    if (row < 0)
        return;
    box->setCurrentIndex(row);   // puts the entry's text into the field
    if (box->currentText() != text)
        box->setEditText(text);
}

} // namespace portfield
