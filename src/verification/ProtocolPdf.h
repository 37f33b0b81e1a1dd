#pragma once
// The calibration protocol ("Протокол калибровки") as a PDF document, made
// with Qt's own PDF writer. Needs a QGuiApplication (its fonts); the
// offscreen platform will do.

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>

#include "verification/ProtocolData.h"

namespace calib {

// Writes the protocol to path as a whole: beside itself first, renamed
// into place at the end, so that a failure leaves nothing half-written
// under that name. On failure returns false with the reason in Russian,
// the file named.
bool WriteProtocolPdf(const ProtocolData &data, const QString &path, QString *error);

// The protocol's PDF document; empty when it could not be made.
QByteArray ProtocolPdfBytes(const ProtocolData &data);

// Decimals of an item's numbers: two significant digits of its smallest
// uncertainty or tolerance, so that an error is shown as finely as it can
// be judged and no finer (0,001 → 4, 0,00099 → 5).
int ProtocolDecimals(const ProtocolItem &item);

// A number of the protocol: fixed decimals, the locale's separator, no
// group separators, no "-0,000" for what rounds to nothing, "—" for none.
QString ProtocolNumber(double v, int decimals, QLocale locale = QLocale());

// Where blocks go on pages, each whole: a block that does not fit below
// the one before starts a new page; a block kept with the next (a
// heading) moves with it. A block taller than a page gets a page alone.
struct BlockSize {
    double height = 0;
    bool keepWithNext = false;
};
struct BlockPlace {
    int page = 0;      // from 0
    double top = 0;    // from the page body's top
};
QList<BlockPlace> PlaceBlocks(const QList<BlockSize> &blocks, double pageHeight);

// The family the protocol is set in: one that has Cyrillic letters,
// DejaVu Sans where installed.
QString ProtocolFontFamily();

} // namespace calib
