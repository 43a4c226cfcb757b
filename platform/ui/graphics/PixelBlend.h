// Source-over blending and clearing of premultiplied ARGB32 pixels, giving exactly the pixels Cairo's OVER
// operator gives for an untransformed image at full alpha, in wider vector lanes than Cairo uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::pixelblend {

// Whether this processor has the vector lanes blendOver() needs (else it does nothing, and
// callers leave blending to Cairo).
bool wideLanes();
// Lays n pixels of src over dst: per channel dst = src + dst * (255 - src alpha) / 255, rounded
// to nearest, saturating at 255.
void blendOver(std::uint32_t* dst, const std::uint32_t* src, int n);
// Makes n pixels transparent (all bits zero), in vector stores where the processor has them.
void clear(std::uint32_t* dst, std::size_t n);

}  // namespace plat::pixelblend
