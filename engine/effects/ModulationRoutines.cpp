/*
 * Bounds a value in place, then scales it by half the range around the midpoint.
 */
#include "engine/effects/ModulationRoutines.h"

#include <cmath>

extern "C" {

void boundValue(double* value, double low, double high) {
    double v = *value;
    if (std::isnan(v) || v > high) v = high;
    if (v < low) v = low;
    *value = v;
}

double doBipolarModulation(double modulation, double minimum, double maximum) {
    boundValue(&modulation, -1.0, 1.0);
    const double h = (maximum - minimum) / 2.0;
    // For 2 to 10, h is 4 and 0.5 gives 2 + 6 = 8.
    return modulation * h + (h + minimum);
}

}  // extern "C"
