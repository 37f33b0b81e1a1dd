#pragma once
// The calibration protocol ("Протокол калибровки") as a PDF document, made
// with Qt's own PDF writer. Needs a QGuiApplication (its fonts); the
// offscreen platform will do.

#include <QByteArray>
#include <QString>

#include "calibration/ProtocolData.h"

namespace calib {

// Writes the protocol to path as a whole: beside itself first, renamed
// into place at the end, so that a failure leaves nothing half-written
// under that name. On failure returns false with the reason in Russian,
// the file named.
bool WriteProtocolPdf(const ProtocolData &data, const QString &path, QString *error);

// The protocol's PDF document; empty when it could not be made.
QByteArray ProtocolPdfBytes(const ProtocolData &data);

// The family the protocol is set in: one that has Cyrillic letters,
// DejaVu Sans where installed.
QString ProtocolFontFamily();

} // namespace calib
