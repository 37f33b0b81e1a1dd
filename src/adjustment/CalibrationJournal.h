#pragma once
// The calibration journal: every calibration applied (and every check of
// it) is appended at once to a file in the user's data folder, so that a
// crash or a window closed without "Сохранить протокол…" loses nothing.
// The program never reads it back by itself. QtCore only.
//
// Format: UTF-8 text, one JSON object per line ("JSON lines"), appended and
// flushed to the disk line by line:
//   {"format":"zlt-calibration-journal","version":1,"run":"<id>","index":N,
//    "entry":{...}}
// "entry" is the calibration as the record's JSON file holds it; "run"
// names one run of the program and "index" the calibration's place in that
// run's record. A check writes the entry again with the same run and index:
// the later line holds. Every line stands alone, so a line cut short by a
// crash spoils only itself.

#include <QByteArray>
#include <QList>
#include <QString>

#include "adjustment/CalibrationRecord.h"

namespace calib {

// <user's application data folder>/calibration-journal.jsonl
QString JournalPath();

// One line of the journal, ended by '\n'.
QByteArray JournalLine(const QString &run, int index, const RecordEntry &entry);

// Appends a line to the file (made, with its folder, when missing) and
// pushes it to the disk before returning. A last line left unfinished by a
// crash is ended first, so that it cannot spoil the new one. On a fault
// returns false with the reason.
bool AppendJournal(const QString &path, const QByteArray &line, QString *reason);

struct JournalItem {
    QString run;
    int index = 0;
    RecordEntry entry;
};
// The readable lines in file order; damaged, when given, counts the lines
// that are not (a cut or foreign line costs only itself).
QList<JournalItem> ReadJournal(const QByteArray &text, int *damaged = nullptr);

} // namespace calib
