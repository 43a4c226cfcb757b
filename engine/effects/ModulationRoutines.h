// Plain routines of the modulation effects: a clamp that maps NaN to the upper bound, and the
// mapping of a bipolar modulation onto a range.
#pragma once

extern "C" {

// value ← min(value, high), then max(value, low); NaN becomes high.
void boundValue(double* value, double low, double high);
// The modulation clamped to −1 … 1, mapped so that −1 gives minimum, 0 the middle and 1 maximum.
double doBipolarModulation(double modulation, double minimum, double maximum);

}  // extern "C"
