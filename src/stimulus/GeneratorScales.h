#pragma once
// The range in force of each generator output, read off the page's channel
// and range groups.

#include "stimulus/ValueCoding.h"

class TFormMain;

// Pair 1/2: RadioGroupCh12 with RadioGroupURange2 (volts) or RadioGroupURange1 (millivolts).
coding::Scale Pair12Scale(const TFormMain &f);
// Pair 3/4: RadioGroupCh34 with RadioGroupURange4 (volts) or RadioGroupURange3 (millivolts).
coding::Scale Pair34Scale(const TFormMain &f);
// The current: RadioGroupRangeTok.
coding::Scale CurrentScale(const TFormMain &f);
