/*
 * Writes whole files through QSaveFile and, on failure, explains the cause in the operator's
 * words. It also provides a default suffix and the dialogs' starting folder.
 */
#include "base/FileSaving.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace files {

namespace {

// Why the file could not be written, in the operator's words where the
// cause can be told; else the system's own text.
QString Reason(const QString &fileName, const QSaveFile &out)
{
    // Causes are tested from the folder down to the file, so a missing folder is reported before
    // any permission problem.
    const QFileInfo file(fileName);
    const QFileInfo dir(file.absolutePath());
    const QString dirName = QDir::toNativeSeparators(file.absolutePath());
    if (!dir.exists())
        return QStringLiteral("папки «%1» нет").arg(dirName);
    if (!dir.isDir())
        return QStringLiteral("«%1» не папка").arg(dirName);
    if (file.isDir())
        return QStringLiteral("это имя папки");
    if (file.exists() && !file.isWritable())
        return QStringLiteral("файл защищён от записи");
    if (!dir.isWritable())
        return QStringLiteral("нет права записи в папку «%1»").arg(dirName);
    return out.errorString();
}

} // namespace

bool SaveWhole(const QString &fileName, const QByteArray &bytes, QString *reason)
{
    QSaveFile out(fileName);
    // Short-circuiting stops before commit() when open fails or the write comes up short. An
    // uncommitted QSaveFile discards its temporary file, leaving the target untouched.
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit())
        return true;
    if (reason)
        *reason = Reason(fileName, out);
    return false;
}

QString WithSuffix(const QString &fileName, const QString &suffix)
{
    return QFileInfo(fileName).suffix().isEmpty() ? fileName + u'.' + suffix : fileName;
}

QString DocumentsDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty documents location falls back to the home folder.
    return dir.isEmpty() ? QDir::homePath() : dir;
}

} // namespace files
