#pragma once
// What the reply display reads off the main window, for others that show a
// channel's value the way its indicator does.

#include "display/ReplyConversion.h"

class TFormMain;

// The range settings in force for channels 11, 12, 15 and 16: their unit
// captions, the items of their range groups and the multipliers K.
ChannelRanges ChannelRangesOf(const TFormMain &form);
