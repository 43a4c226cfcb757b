// The largest render call of the system. Per-frame buffers are sized for it; a host call longer
// than a unit's allocated maximum is refused, and engine blocks longer than it render in slices.
#pragma once

namespace plat {

inline constexpr int kMaxRenderFrames = 4096;

}  // namespace plat
