#pragma once
// The receive phase's call into the calibration assistant.

#include "link/WireRecords.h"

class TFormMain;

namespace calib {

// Gives an accepted reply to every open assistant window.
void FeedAssistants(TFormMain &form, const TRcvPak &reply);

} // namespace calib
