#pragma once
// A procedure file carried out without a window (moxlet --procedure): the
// main window exists hidden, it carries the exchange; the same procedure
// engine and runner as "Калибровать всё". Standard output gets one
// tab-separated line per point (a header line first), standard error the
// rewiring prompts and the messages; standard input's Enter continues after
// a rewiring. At the end the protocol (PDF) and the record (CSV, JSON) are
// written to the report folder.
//
// Lines: пункт, единица, этап, номинал, эталон, показание, погрешность, U,
// допуск, вердикт, примечание. Numbers with a period, empty where a field
// does not apply. Этап: "до" (as found), "точка" (a calibration point),
// "проверка" (the check after applying), "после" (as left), "итог" (the
// item's verdict: годен, не годен, не определено, пропущен, не выполнен).

#include <QString>
#include <QStringList>

#include "procedure/Procedure.h"

namespace headless {

// Exit statuses.
constexpr int AllPassed = 0;
constexpr int NotAllPassed = 1;  // an item failed, was undetermined, skipped or not done
constexpr int Error = 2;         // the file, the port, an instrument, the report folder

// The header line of standard output (without the line end).
QString OutputHeader();

// What of an item is on standard output already.
struct PrintedSoFar {
    int asFound = 0, points = 0, asLeft = 0;
    bool check = false, verdict = false;
};

// The lines (each ending in '\n') the item has gained since `printed`,
// which moves on: verification points once the meter has read them (or
// all, when last: the procedure is over), calibration points once read,
// the check once recorded, the verdict once decided.
QString NewPointLines(const calib::ProcedureItem &item, const calib::ItemResult &result, PrintedSoFar &printed,
                      bool last);

// The names of the files written for a run that started at stamp
// ("2026-12-15_16-52-18"): protocol-STAMP.pdf, record-STAMP.csv, record-STAMP.json.
QStringList ReportFileNames(const QString &stamp);

// Runs the procedure file against the device on port (empty: as the window
// would open it) and writes the report into reportDir (empty: the current
// folder). Needs a QApplication; shows no window. Returns the exit status.
int RunProcedureFile(const QString &file, const QString &port, const QString &reportDir);

} // namespace headless
