// zlt-sim: the ZLT device simulator on a pseudo-terminal or a serial device.

#include <cstdio>
#include <string>
#include <vector>

#include "SimOptions.h"
#include "SimRunner.h"

int main(int argc, char **argv)
{
    sim::SimOptions options;
    std::string error;
    if (!sim::parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "zlt-sim: %s\n\n%s", error.c_str(), sim::usageText().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::usageText().c_str(), stdout);
        return 0;
    }
    return sim::runSimulator(options);
}
