/*
 * Each frame is driven through tanh. On the first frame of a hold both channels are quantised and
 * kept, and the frames after it repeat that pair. runEffect works out the level count, hold step
 * and drive gain once per block, while heldLeft, heldRight and holdPosition carry an unfinished
 * hold into the next block.
 */
#include "engine/effects/QXBitcrusher.h"

#include "engine/effects/EffectSupport.h"

#include <algorithm>
#include <cmath>

namespace {

// NaN reads as 0; everything else is held to 0 … 1, so the level count and the hold step stay
// at least 1.
float bitcrusherUnit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

}  // namespace

QXBitcrusher::QXBitcrusher(float rate) : QXDSPEffect(rate) {
    key = "bitcrusher";
    name = "Bitcrusher";
    using Unit = QXDSPParameterUnit;
    initParameter("bitcrusherBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &bypass);
    initParameter("bitReduction", "Bits", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &bitReduction);
    initParameter("rateReduction", "Rate", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &rateReduction);
    initParameter("drive", "Drive", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.2f, &drive);
}

QXBitcrusher::~QXBitcrusher() = default;

void QXBitcrusher::prepare(float, int) {}

// Truncating the exponent makes the control move in steps: b = 0.5 gives e = 5 and 31 levels.
int QXBitcrusher::levelsFor(float b) {
    const int e = static_cast<int>(-bitcrusherUnit(b) * 8.0f + 8.0f + 1.0f);
    return (1 << e) - 1;
}

int QXBitcrusher::holdFor(float r) { return static_cast<int>(bitcrusherUnit(r) * 128.0f + 1.0f); }

float QXBitcrusher::quantise(float x, int levels) {
    const float L = static_cast<float>(levels);
    // For x in -1 to 1, v runs from 0 to 2L, so a single level still leaves three outputs, -1, 0
    // and 1: x = 0.3 gives v = 1.3, q = 1 and an output of 0.
    const float v = (x + 1.0f) * L;
    const float q = v > 0.0f ? std::floor(v + 0.5f) : std::ceil(v - 0.5f);
    return q / L - 1.0f;
}

void QXBitcrusher::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                             float) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    // Returning here leaves the outputs unwritten and the hold where it stood.
    if (bypass.intValue() != 0) return;
    const int levels = levelsFor(bitReduction.normalized);
    const int hold = holdFor(rateReduction.normalized);
    // A drive of 0.2 is a gain of 1, and 0 silences the input.
    const float g = drive.normalized * 5.0f;
    // the hold runs on across blocks; a step shortened below the position starts afresh
    int position = holdPosition < hold ? holdPosition : 0;
    for (int i = 0; i < frames; ++i) {
        const float xL = std::tanh(g * inLeft[i]);
        const float xR = std::tanh(g * inRight[i]);
        if (position == 0) {
            heldLeft = quantise(xL, levels);
            heldRight = quantise(xR, levels);
        }
        if (++position >= hold) position = 0;
        outLeft[i] = heldLeft;
        outRight[i] = heldRight;
    }
    holdPosition = position;
}
