#pragma once
// Files the program writes on the operator's request. QtCore only: the
// writing may run on any thread.

#include <QByteArray>
#include <QString>

namespace files {

// Writes the file as a whole: beside itself first, renamed into place at
// the end, so that a failed write leaves an earlier file of that name whole
// and no half-written one. On failure returns false with the reason.
bool SaveWhole(const QString &fileName, const QByteArray &bytes, QString *reason);

// The name with ".suffix" added when it has no suffix of its own.
QString WithSuffix(const QString &fileName, const QString &suffix);

// Where the save and open dialogs start: the user's documents folder, or
// the home folder where there is none.
QString DocumentsDir();

} // namespace files
