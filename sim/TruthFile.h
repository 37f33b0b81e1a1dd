#pragma once
// The side channel through which a test reads what a reference instrument
// would: the device's true outputs and inputs after every reply.

#include <string>

#include "DeviceModel.h"

namespace sim {

// Replaces path (when not empty) with truthText of the model's last
// measurement; written beside and renamed, so a reader never sees half.
void writeTruth(const std::string &path, const DeviceModel &model);

} // namespace sim
