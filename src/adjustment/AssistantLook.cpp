/*
 * Formats numbers for the assistant windows with the locale's decimal separator, reads typed
 * numbers with either separator, and colours labels green or dark red. Each helper stands alone
 * and shares no state.
 */
#include "adjustment/AssistantLook.h"

#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <cstdio>

#include "display/ReplyConversion.h"
#include "base/NumberFormat.h"

namespace calib {

QString ValueText(long double v)
{
    if (!std::isfinite(v))
        return NonFiniteText(v);
    // Nine significant digits first, then the general format drops the
    // trailing zeros and writes the user's separator.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9Le", v);
    return FormatGeneral15(std::strtold(buf, nullptr), LocaleDecimalSeparator());
}

QString ShortText(long double v)
{
    return FloatToStr4(double(v), LocaleDecimalSeparator());
}

QString CodesText(long double v)
{
    return FormatFixed(v, 2, LocaleDecimalSeparator());
}

bool ReadNumber(const QLineEdit *edit, long double &value)
{
    // When no number is parsed, value keeps what the caller passed in and the result is false.
    const std::optional<long double> v = ParseFloatEitherSeparator(edit->text(), LocaleDecimalSeparator());
    if (!v)
        return false;
    value = *v;
    return true;
}

void MarkGood(QLabel *label, bool good)
{
    const QColor color = good ? QColor(0, 110, 0) : QColor(150, 0, 0);
    // An unchanged colour returns early, so the palette is not set again on each redraw every
    // RefreshMs.
    if (label->palette().color(QPalette::WindowText) == color)
        return;
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace calib
