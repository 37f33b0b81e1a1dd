/*
 * Builds, appends and reads back the journal's JSON lines. JournalLine wraps an entry with format,
 * version, run and index; AppendJournal writes it to disk, first ending a cut last line;
 * ReadJournal parses a file's text and keeps only lines whose header and entry pass, counting the
 * rest.
 */
#include "adjustment/CalibrationJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#endif

namespace calib {

namespace {

const QString JournalFormat = QStringLiteral("zlt-calibration-journal");
constexpr int JournalVersion = 1;

} // namespace

QString JournalPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("calibration-journal.jsonl"));
}

QByteArray JournalLine(const QString &run, int index, const RecordEntry &entry)
{
    const QJsonObject o{{QStringLiteral("format"), JournalFormat},
                        {QStringLiteral("version"), JournalVersion},
                        {QStringLiteral("run"), run},
                        {QStringLiteral("index"), index},
                        {QStringLiteral("entry"), RecordEntryJson(entry)}};
    // Compact JSON has no line breaks: one entry, one line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

bool AppendJournal(const QString &path, const QByteArray &line, QString *reason)
{
    const auto fail = [&](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    // mkpath also succeeds when the folder already exists, so this fails only when it cannot be
    // made.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("не удалось создать папку «%1»")
                        .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
    QFile file(path);
    // ReadWrite with Append lets the last byte be read back while writes still land at the end;
    // Unbuffered sends them straight to the system.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return fail(file.errorString());
    QByteArray bytes = line;
    if (file.size() > 0) {
        // A line cut short by a crash has no end: end it before writing.
        if (!file.seek(file.size() - 1))
            return fail(file.errorString());
        char last = 0;
        if (file.read(&last, 1) != 1)
            return fail(file.errorString());
        // If the file ends mid-line, say in '}' from a cut write, a '\n' goes before the new line
        // so the two stay separate.
        if (last != '\n')
            bytes.prepend('\n');
    }
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail(file.errorString());
    // Flushed to the system is safe from a crash of the program; synced,
    // also from one of the machine.
#if defined(Q_OS_UNIX)
    if (::fsync(file.handle()) != 0)
        return fail(QStringLiteral("не удалось записать на диск"));
#elif defined(Q_OS_WIN)
    if (::_commit(file.handle()) != 0)
        return fail(QStringLiteral("не удалось записать на диск"));
#endif
    return true;
}

QList<JournalItem> ReadJournal(const QByteArray &text, int *damaged)
{
    QList<JournalItem> items;
    int bad = 0;
    for (const QByteArray &raw : text.split('\n')) {
        // Trimming drops a '\r' or spaces; blank lines, including the one after the final '\n',
        // are skipped without counting as damaged.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        const QJsonObject o = doc.object();
        JournalItem item;
        QString reason;
        const QJsonValue index = o.value(QStringLiteral("index"));
        // A line counts only if it parses as an object with this format and version, a string run,
        // a whole non-negative index (2.5 or -1 fails) and an entry ParseRecordEntry accepts,
        // given index+1.
        const bool good = error.error == QJsonParseError::NoError && doc.isObject()
            && o.value(QStringLiteral("format")).toString() == JournalFormat
            && o.value(QStringLiteral("version")).toDouble() == JournalVersion
            && o.value(QStringLiteral("run")).isString() && index.isDouble() && index.toDouble() >= 0
            && index.toDouble() == double(index.toInt())
            && ParseRecordEntry(o.value(QStringLiteral("entry")), index.toInt() + 1, item.entry, reason);
        if (!good) {
            ++bad;
            continue;
        }
        item.run = o.value(QStringLiteral("run")).toString();
        item.index = index.toInt();
        items << item;
    }
    if (damaged)
        *damaged = bad;
    return items;
}

} // namespace calib
