#pragma once
// The I/O loop of zlt-sim: one poll()-driven thread that reads the host's
// bytes, hands them to the responder and writes the answers at their time.

#include "SimOptions.h"

namespace sim {

// Runs until SIGINT or SIGTERM (or a drop without --reopen-after-ms).
// Returns the exit status: 0, or 1 when the line cannot be opened.
int runSimulator(const SimOptions &options);

} // namespace sim
