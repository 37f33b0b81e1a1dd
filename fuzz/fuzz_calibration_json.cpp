// The calibration record's JSON reader: any bytes are read or refused as a
// whole, with a reason, and what it reads is written back to a JSON that
// reads to the same record.

#include "FuzzSupport.h"
#include "adjustment/CalibrationRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<calib::RecordEntry> entries;
    QString reason;
    if (!calib::ParseRecordJson(json, entries, reason)) {
        FUZZ_CHECK(entries.isEmpty() && !reason.isEmpty(), "refused with %lld entries, reason \"%s\"",
                   static_cast<long long>(entries.size()), qPrintable(reason));
        return 0;
    }
    FUZZ_CHECK(!entries.isEmpty(), "an empty record read");
    const QByteArray written = calib::RecordJson(entries);
    QList<calib::RecordEntry> again;
    FUZZ_CHECK(calib::ParseRecordJson(written, again, reason), "written back, refused: %s", qPrintable(reason));
    FUZZ_CHECK(calib::RecordJson(again) == written, "read back differently");
    (void)calib::RecordCsv(entries, QChar(u','));
    for (const calib::TargetCodes &c : calib::FinalCodes(entries))
        FUZZ_CHECK(c.target != calib::Target::Channel || (c.channel >= 1 && c.channel <= 16), "channel %d",
                   c.channel);
    return 0;
}
