// Hann window of N points in the platform's two forms: denormalized, 0.5 · (1 − cos(2πn/N)), and
// normalized, √(2/3) · (1 − cos(2πn/N)), whose mean square is 1 so a windowed signal keeps its
// power. Both are periodic (n = 0 … N − 1 over one full cosine period), as spectra want them.
#pragma once

namespace plat {

enum class HannForm { Denormalized = 0, Normalized = 2 };

// Writes n points into w; nothing for n < 1.
void hannWindow(float* w, int n, HannForm form);

}  // namespace plat
