/*
 * Keeps one RunRecord per main window, made as its child on first use, and routes every
 * calibration through it. RecordApplied and RecordChecked add or amend entries, raise the change
 * count and append the entry to the journal at once. SaveRecord writes the entries as CSV and JSON
 * and marks that count saved, which MayClose compares before letting the window close. LoadCodes
 * compares a saved JSON's final codes with CodesInForce and applies the differing ones only after
 * the operator agrees.
 */
#include "adjustment/AssistantRecord.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QUuid>

#include "adjustment/AssistantLook.h"
#include "adjustment/CalibrationJournal.h"
#include "display/FormTmpInd.h"
#include "base/HexCode.h"
#include "base/FileSaving.h"
#include "base/NumberFormat.h"
#include "base/Seams.h"
#include "mainform/TUFormMain.h"

namespace calib {

namespace {

// A record is a few kilobytes; anything far larger is not one.
constexpr qint64 MaxRecordBytes = 16 * 1024 * 1024;

// The two calibration code edits of a generator target; both stay null when the target has none.
struct CodeEdits {
    QLineEdit *m0 = nullptr;
    QLineEdit *k = nullptr;
};

CodeEdits EditsOf(TFormMain &f, Target target)
{
    // A channel has no code edits here, so it falls through to the empty pair and
    // ApplyGeneratorCodes writes nothing for it.
    switch (target) {
    case Target::Pair12: return {f.EditM01, f.EditK1};
    case Target::Pair34: return {f.EditM02, f.EditK2};
    case Target::Current: return {f.EditCurrM0, f.EditCurrK};
    case Target::Channel: break;
    }
    return {};
}

// "М0 0000 → FFD9, К 0000 → 0271", only the codes that change.
QString ChangeText(Codes from, Codes to)
{
    QStringList parts;
    if (from.m0 != to.m0)
        parts << QStringLiteral("М0 %1 → %2").arg(HexCode4(from.m0), HexCode4(to.m0));
    if (from.k != to.k)
        parts << QStringLiteral("К %1 → %2").arg(HexCode4(from.k), HexCode4(to.k));
    return parts.join(QStringLiteral(", "));
}

} // namespace

// Each record gets a fresh UUID without braces, so journal lines of different runs can be told
// apart.
RunRecord::RunRecord(QObject *owner)
    : QObject(owner), run(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

namespace {

// The entry as it stands now, to the journal; a failure is told once per
// failure, with what still keeps the calibration.
void Journal(RunRecord &record, int index)
{
    QString reason;
    const QString path = JournalPath();
    // Success clears journalFailed again, so MayClose may again point to the journal; each failing
    // call shows its own box.
    if (AppendJournal(path, JournalLine(record.run, index, record.entries.at(index)), &reason)) {
        record.journalFailed = false;
        return;
    }
    record.journalFailed = true;
    seams::showError(QStringLiteral("Не удалось записать калибровку в журнал «%1»: %2.\nОна есть в протоколе "
                                    "программы: сохраните его («Сохранить протокол…»).")
                         .arg(QDir::toNativeSeparators(path), reason));
}

} // namespace

RunRecord &RecordOf(TFormMain &f)
{
    // Only a direct child counts; the first call makes one parented to the window, so later calls
    // return that same record and Qt deletes it with the window.
    if (auto *record = f.findChild<RunRecord *>(QString(), Qt::FindDirectChildrenOnly))
        return *record;
    return *new RunRecord(&f);
}

Codes CodesInForce(const TFormMain &f, Target target, int channel)
{
    switch (target) {
    case Target::Channel:
        // Channels 1 to 16 map onto slots 0 to 15 (channel 3 reads ArrM0[2]); any other number
        // gives zero codes.
        if (channel >= 1 && channel <= 16)
            return {f.ArrM0[channel - 1], f.ArrK[channel - 1]};
        return {};
    case Target::Pair12: return {f.UM01, f.UK1};
    case Target::Pair34: return {f.UM02, f.UK2};
    case Target::Current: return {f.CurrM0, f.CurrK};
    }
    return {};
}

void ApplyChannelCodes(TFormMain &f, int channel, Codes codes)
{
    if (channel < 1 || channel > 16)
        return;
    f.ArrM0[channel - 1] = codes.m0;
    f.ArrK[channel - 1] = codes.k;
    // Setting the same index again on each open window of that channel makes it reload its edits
    // from the arrays.
    for (QObject *child : f.children()) {
        auto *window = qobject_cast<TFormTmpIndic *>(child);
        if (window && window->IndicIndex() == channel)
            window->SetIndicIndex(channel);   // its edits show the new codes
    }
}

void ApplyGeneratorCodes(TFormMain &f, Target target, Codes codes)
{
    const CodeEdits edits = EditsOf(f, target);
    if (!edits.m0)
        return;
    // As if typed: the field takes the code and every generator code is
    // recomputed from the value edits.
    edits.m0->setText(HexCode4(codes.m0));
    // M0 is committed through EditExit before K is set, so each field gets the same handling on
    // its own.
    f.EditExit(edits.m0);
    edits.k->setText(HexCode4(codes.k));
    f.EditExit(edits.k);
}

bool SaveRecord(TFormMain &f)
{
    RunRecord &record = RecordOf(f);
    // Entries and the change count are copied first; savedChanges takes this snapshot, not the
    // live count, so only what was written is marked saved.
    const QList<RecordEntry> entries = record.entries;
    const int changes = record.changes;
    if (entries.isEmpty()) {
        seams::showInformation(QStringLiteral("Протокол калибровки пуст: ещё ни одна калибровка не применена."));
        return false;
    }
    const QString suggested = QDir(files::DocumentsDir()).filePath(
        QStringLiteral("Протокол калибровки ЗЛТ %1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm"))));
    const QString chosen = seams::askFileName(true, QStringLiteral("Сохранить протокол калибровки"), suggested,
                                              QStringLiteral("Таблица CSV (*.csv)"));
    if (chosen.isEmpty())
        return false;
    const QString csvName = files::WithSuffix(chosen, QStringLiteral("csv"));
    const QFileInfo csvInfo(csvName);
    // The JSON sits beside the CSV with the same base name: "Run 1.csv" gives "Run 1.json".
    const QString jsonName = csvInfo.dir().filePath(csvInfo.completeBaseName() + QStringLiteral(".json"));

    const struct {
        QString name;
        QByteArray bytes;
    } outputs[] = {{csvName, RecordCsv(entries, LocaleDecimalSeparator())}, {jsonName, RecordJson(entries)}};
    // A failed write leaves an earlier file of that name whole.
    for (const auto &file : outputs) {
        QString reason;
        // The CSV is written first; if the JSON then fails, the new CSV stays on disk but the call
        // returns false and nothing is marked saved.
        if (!files::SaveWhole(file.name, file.bytes, &reason)) {
            seams::showError(QStringLiteral("Не удалось записать «%1»: %2.\nПротокол остаётся в программе: "
                                            "сохраните его в другое место.")
                                 .arg(QDir::toNativeSeparators(file.name), reason));
            return false;
        }
    }
    record.savedChanges = changes;
    seams::showInformation(QStringLiteral("Протокол калибровки сохранён:\n%1\n%2")
                               .arg(QDir::toNativeSeparators(csvName), QDir::toNativeSeparators(jsonName)));
    return true;
}

bool MayClose(TFormMain &f)
{
    RunRecord &record = RecordOf(f);
    // A pending PDF counts only when a writer is set as well as a name.
    const bool pdf = !record.protocolPending.isEmpty() && record.writeProtocol;
    if (!record.unsaved() && !pdf)
        return true;
    QStringList unsaved;
    if (record.unsaved())
        unsaved << QStringLiteral("протокол калибровки (CSV и JSON; калибровок в нём: %1)").arg(record.entries.size());
    if (pdf)
        unsaved << QStringLiteral("%1 (PDF)").arg(record.protocolPending);
    QString text = QStringLiteral("Не сохранено: %1.\nСохранить перед выходом?").arg(unsaved.join(QStringLiteral("; ")));
    // The journal note is added only while the last journal write succeeded.
    if (record.unsaved() && !record.journalFailed)
        text += QStringLiteral("\nВсе калибровки записаны и в журнал:\n%1").arg(QDir::toNativeSeparators(JournalPath()));
    switch (seams::askSave(text)) {
    case seams::SaveChoice::Save:
        // A failed or cancelled save keeps the window open; after it, a pending PDF must also be
        // written for the window to close.
        if (record.unsaved() && !SaveRecord(f))
            return false;
        return !pdf || record.writeProtocol();
    case seams::SaveChoice::Discard: return true;
    case seams::SaveChoice::Cancel: break;
    }
    return false;
}

void LoadCodes(TFormMain &f)
{
    const QString name = seams::askFileName(false, QStringLiteral("Загрузить коэффициенты из протокола"),
                                            files::DocumentsDir(), QStringLiteral("Протокол калибровки (*.json)"));
    if (name.isEmpty())
        return;
    const QString shown = QDir::toNativeSeparators(name);
    const auto refuse = [&](const QString &reason) {
        seams::showError(QStringLiteral("Файл «%1» не загружен: %2. Ничего не изменено.").arg(shown, reason));
    };
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(file.errorString());
        return;
    }
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (file.size() > MaxRecordBytes) {
        refuse(QStringLiteral("он слишком велик для протокола"));
        return;
    }
    QList<RecordEntry> entries;
    QString reason;
    if (!ParseRecordJson(file.readAll(), entries, reason)) {
        refuse(reason);
        return;
    }

    struct Change {
        TargetCodes to;
        Codes from;
    };
    QList<Change> changes;
    QStringList lines;
    // Pairs already in force are skipped; the rest keep their current codes so the question lists
    // exactly what the loop below applies.
    for (const TargetCodes &c : FinalCodes(entries)) {
        const Codes from = CodesInForce(f, c.target, c.channel);
        const Codes to{c.m0, c.k};
        if (from == to)
            continue;
        changes << Change{c, from};
        lines << TargetTitle(c.target, c.channel) + QStringLiteral(": ") + ChangeText(from, to);
    }
    if (changes.isEmpty()) {
        seams::showInformation(QStringLiteral("Коэффициенты из «%1» уже действуют: менять нечего.").arg(shown));
        return;
    }
    const QString question = QStringLiteral("Загрузить коэффициенты из «%1»?\nБудут изменены:\n%2")
                                 .arg(shown, lines.join(u'\n'));
    if (!seams::askQuestion(question))
        return;
    for (const Change &c : changes) {
        const Codes to{c.to.m0, c.to.k};
        if (c.to.target == Target::Channel)
            ApplyChannelCodes(f, c.to.channel, to);
        else
            ApplyGeneratorCodes(f, c.to.target, to);
    }
}

void ShowFit(QLabel *m0Label, QLabel *kLabel, QLabel *const errorLabels[2], Codes now, Codes fit,
             const std::array<long double, 2> &error, const std::array<long double, 2> &errorCodes,
             const QString &unit)
{
    m0Label->setText(QStringLiteral("%1 → %2").arg(HexCode4(now.m0), HexCode4(fit.m0)));
    kLabel->setText(QStringLiteral("%1 → %2").arg(HexCode4(now.k), HexCode4(fit.k)));
    // errorLabels[0] and [1] describe points 1 and 2; each gives the error in the unit and, in
    // brackets, in codes.
    for (int i = 0; i < 2; ++i)
        errorLabels[i]->setText(QStringLiteral("Ошибка в точке %1 после округления кодов: %2 %3 (%4 кода)")
                                    .arg(i + 1)
                                    .arg(ShortText(error[std::size_t(i)]), unit,
                                         CodesText(errorCodes[std::size_t(i)])));
}

int RecordApplied(TFormMain &form, RecordEntry entry, Codes before, Codes after, QLabel *appliedLabel)
{
    // The entry is taken by value and stamped here, so the caller's copy keeps its own time, port
    // and codes.
    entry.time = QDateTime::currentDateTime();
    entry.port = form.ComboBoxPort->currentText();
    entry.m0Before = before.m0;
    entry.kBefore = before.k;
    entry.m0After = after.m0;
    entry.kAfter = after.k;
    if (appliedLabel) {
        appliedLabel->setText(QStringLiteral("Применено в %1: М0 %2, К %3. Проверьте третью точку.")
                                  .arg(entry.time.toString(QStringLiteral("HH:mm:ss")), HexCode4(after.m0),
                                       HexCode4(after.k)));
        MarkGood(appliedLabel, true);
    }
    RunRecord &record = RecordOf(form);
    record.entries << entry;
    ++record.changes;
    // The new entry is the last one: the third applied calibration gets index 2, the number
    // RecordChecked later takes.
    const int index = int(record.entries.size()) - 1;
    Journal(record, index);
    return index;
}

void RecordChecked(TFormMain &form, int index, const RecordCheck &check)
{
    RunRecord &record = RecordOf(form);
    // An index outside the record, such as -1, is ignored and nothing is counted.
    if (index < 0 || index >= record.entries.size())
        return;
    record.entries[index].check = check;
    ++record.changes;
    // The whole entry is journaled again under the same run and index, so its newer line carries
    // the check.
    Journal(record, index);
}

} // namespace calib
