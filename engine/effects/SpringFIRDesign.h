// The digital reverb spring's low-pass designed for the rate it plays at: the 49-tap kernel's
// response in hertz at 44.1 kHz, so the spring's loop loses as much on each pass, and sounds the
// same, at any rate. Designed when the reverb's records are built, never while it renders.
#pragma once

#include "engine/effects/FIRKernel49.h"

#include <vector>

namespace springfir {

// The rate the 49-tap kernel is made for: there the design is the kernel itself.
inline constexpr float kKernelRate = 44100.0f;
// The longest design: it spans what the kernel spans at rates up to about 450 kHz; above, the
// design is cut to this length and its stop band shallows.
inline constexpr int kMaxLength = 511;

// The number of taps design(kernel, rate) gives: odd, at most kMaxLength.
int length(float rate);

// The symmetric low-pass for rate whose response follows the kernel's at kKernelRate up to its
// stop band (0.15 of kKernelRate) and passes nothing above, with the droop of the spring's pair
// hold at kKernelRate put back. The kernel itself at kKernelRate and at rates that are not
// positive and finite.
std::vector<float> design(const float (&kernel)[fir::kLength49], float rate);

}  // namespace springfir
