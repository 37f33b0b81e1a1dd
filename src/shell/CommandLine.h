#pragma once
// The program's command line. It is read before the window system starts,
// so that --help and --version answer without a display; the texts are
// Russian like the rest of the program.
//
//   moxlet [--port NAME] [--trace FILE] [--meter CONNECTION] [--source CONNECTION]
//   moxlet --procedure FILE [--port NAME] [--report DIR]
//   moxlet --help | --version

#include <QString>
#include <QStringList>
#include <optional>

#include "instruments/InstrumentConnection.h"

namespace cli {

struct Options {
    bool help = false;      // -h, --help, -?
    bool version = false;   // -v, --version
    QString port;           // --port NAME: opened at start instead of COM1
    QString trace;          // --trace FILE: the exchange trace
    // --meter, --source CONNECTION: the bench's instruments for this run
    // (the one-line form of InstrumentConnection).
    std::optional<instruments::InstrumentConnection> meter;
    std::optional<instruments::InstrumentConnection> source;
    QString procedure;      // --procedure FILE: run it without a window
    QString report;         // --report DIR: where its protocol and record go
    QStringList errors;     // one line each; empty when the line is good
};

// Reads arguments (the first is the program itself). Options are written
// with one or two dashes; a value follows as the next argument or after '='.
// Parsing goes on past a fault, so that --help is seen in any company.
Options parse(const QStringList &arguments);

// The usage text of --help and the line of --version, each ending in '\n'.
QString helpText();
QString versionText();

} // namespace cli
