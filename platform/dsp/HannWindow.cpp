/*
 * Fills a buffer with one period of a raised cosine.
 */
#include "platform/dsp/HannWindow.h"

#include <cmath>

namespace plat {

void hannWindow(float* w, int n, HannForm form) {
    if (w == nullptr || n < 1) return;
    const double scale = form == HannForm::Normalized ? std::sqrt(2.0 / 3.0) : 0.5;
    const double step = 2.0 * 3.141592653589793 / n;
    // With n = 4 and scale 0.5: 0, 0.5, 1, 0.5.
    for (int i = 0; i < n; ++i) w[i] = static_cast<float>(scale * (1.0 - std::cos(step * i)));
}

}  // namespace plat
