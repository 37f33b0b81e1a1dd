#pragma once
// The integer Tag that every control carries (0 unless set). It lives in the
// dynamic property "Tag", so a form sets it in Designer with
// <property name="Tag" stdset="0"><number>777</number></property>.

class QObject;

int Tag(const QObject *control);
void SetTag(QObject *control, int value);
