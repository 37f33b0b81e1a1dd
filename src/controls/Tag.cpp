/*
 * Stores and reads an integer in a dynamic property of any object, treating a null object or an
 * absent or non-numeric property as 0.
 */
#include "controls/Tag.h"

#include <QObject>
#include <QVariant>

namespace {
constexpr const char *TagProperty = "Tag";
}

int Tag(const QObject *control)
{
    if (!control)
        return 0;
    const QVariant v = control->property(TagProperty);
    return v.isValid() ? v.toInt() : 0;
}

void SetTag(QObject *control, int value)
{
    if (control)
        control->setProperty(TagProperty, value);
}
