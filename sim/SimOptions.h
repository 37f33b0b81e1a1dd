#pragma once
// The command line of zlt-sim.

#include <string>
#include <vector>

#include "BenchServer.h"
#include "Responder.h"

namespace sim {

struct SimOptions {
    std::string link;         // symbolic link to the line, "" for none
    std::string device;       // existing serial device, "" for a pseudo-terminal
    std::string log;          // packet log file, "" for none
    std::string events;       // timed event log file, "" for none
    double burstMs = 0;       // latency timer of a USB adapter; 0: off
    std::string truth;        // true values file, rewritten after every reply; "" for none
    double reopenAfterMs = -1; // drop: bring the line back after this long; < 0: exit
    ResponderOptions responder;
    BenchOptions bench;       // the bench's meter, source and control line
    bool help = false;
};

// Parses argv[1..]. On a bad argument returns false with a one-line reason.
bool parseOptions(const std::vector<std::string> &args, SimOptions &options, std::string &error);

// The --help text.
std::string usageText();

} // namespace sim
