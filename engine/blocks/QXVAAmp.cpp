#include "engine/blocks/QXVAAmp.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kVAAmpQuarterPi = 0.7853982f;
constexpr float kVAAmpSqrt2 = 1.4142135f;

}  // namespace

QXVAAmp::QXVAAmp(float sampleRate, int* addressCounter)
    : QXDSPEntity(sampleRate, *addressCounter),
      gain_(kMaxFrames, 0.0f),
      volume_(kMaxFrames, 0.0f),
      zeros_(kMaxFrames, 0.0f) {
    using Unit = QXDSPParameterUnit;
    // Registration order fixes the address order.
    initParameter("volume", "Volume", (*addressCounter)++, 0.0f, 100.0f, {}, Unit::Percent, 100.0f, &volume);
    initParameter("volumeR", "VolumeR", (*addressCounter)++, 0.0f, 100.0f, {}, Unit::Percent, 100.0f, &volumeR);
    initParameter("max", "Max Volume", (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 1.0f, &max);
    initParameter("pan", "Pan", (*addressCounter)++, -1.0f, 1.0f, {}, Unit::Generic, 0.0f, &pan);
    initParameter("input", "Input", (*addressCounter)++, -1.0f, 1.0f, {}, Unit::SampleFrames, 0.0f, &input);
    initParameter("input2", "Input", (*addressCounter)++, -1.0f, 1.0f, {}, Unit::SampleFrames, 0.0f, &input2);
}

void QXVAAmp::setModMatrix(QXDSPModMatrix* matrix) {
    modMatrix = matrix;
    if (!matrix) return;
    sourceIndex = matrix->registerSource(this, false, false, "");
}

void QXVAAmp::runAmp(int frames, float tempo) {
    if (!modMatrix || sourceIndex < 0 || sourceIndex >= QXDSPModMatrix::kSlots) return;
    float* const in1 = modulation(input);
    float* const out = modMatrix->sourceBuffers[static_cast<std::size_t>(sourceIndex)];
    if (in1 && out) runAmp(in1, nullptr, out, nullptr, frames, tempo);
}

void QXVAAmp::runAmp(float* outL, float* outR, int frames, float tempo) {
    float* const in1 = modulation(input);
    float* const in2 = modulation(input2);
    if (in1 && in2) runAmp(in1, in2, outL, outR, frames, tempo);
}

void QXVAAmp::runAmp(float* in1, float* in2, float* out1, float* out2, int frames, float /*tempo*/) {
    _amp(in1, in2, out1, out2, frames);
}

// Not the virtual itself: clones of a virtual member do not link with link-time optimisation.
PLAT_WIDE_VECTOR_CLONES void QXVAAmp::_amp(float* in1, float* in2, float* out1, float* out2, int frames) {
    if (!modMatrix || !in1 || !out1) return;
    int n = frames < kMaxFrames ? frames : kMaxFrames;
    if (n > modMatrix->blockSize) n = modMatrix->blockSize;
    if (n <= 0) return;
    // the gain lands in the input buffers and the volume in its own: the matrix must read them again
    for (const QXDSPParameter* p : {&input, &input2, &volume}) modMatrix->destinationWritten(p->address);

    const float* const maxMod = modulation(max);
    float* volumeGain = modulation(volume);
    if (!volumeGain) {
        volumeGain = volume_.data();
        plat::vclr(volumeGain, n);
    }
    float* const g = gain_.data();

    if (maxMod) {
        plat::vsadd(maxMod, max.normalized, g, n);
    } else {
        plat::vfill(max.normalized, g, n);
    }
    plat::vmul(in1, g, in1, n);
    if (in2) plat::vmul(in2, g, in2, n);
    // the matrix's volume buffer keeps the final volume gain after the call
    plat::vsadd(volumeGain, volume.normalized, volumeGain, n);

    if (!out2) {
        plat::vmul(in1, volumeGain, out1, n);
        return;
    }
    plat::vmul(in1, volumeGain, in1, n);
    if (in2) {
        // the right gain is the raw routing to "volumeR", without its parameter value
        const float* const rightGain = separateRightVolume ? modulation(volumeR) : volumeGain;
        plat::vmul(in2, rightGain ? rightGain : zeros_.data(), in2, n);
    }
    if (stereoThrough) {
        const float balance = pan.value;
        if (balance == 0.0f) {
            plat::vadd(out1, in1, out1, n);
            if (in2) plat::vadd(out2, in2, out2, n);
            return;
        }
        // off the centre the pair is balanced at constant power, unity gain at the centre
        const float theta = (std::clamp(balance, -1.0f, 1.0f) + 1.0f) * kVAAmpQuarterPi;
        plat::vsma(in1, kVAAmpSqrt2 * std::cos(theta), out1, out1, n);
        if (in2) plat::vsma(in2, kVAAmpSqrt2 * std::sin(theta), out2, out2, n);
        return;
    }
    // constant-power pan of input 1 alone; the pan modulation is read once per block
    const float* const panMod = modulation(pan);
    const float theta = (pan.value + (panMod ? panMod[0] : 0.0f) + 1.0f) * kVAAmpQuarterPi;
    plat::vsma(in1, std::cos(theta), out1, out1, n);
    plat::vsma(in1, std::sin(theta), out2, out2, n);
}

// The matrix's buffer for a parameter's address, or null when the matrix holds none.
float* QXVAAmp::modulation(const QXDSPParameter& parameter) const {
    if (!modMatrix || parameter.address < 0 || parameter.address >= QXDSPModMatrix::kSlots) return nullptr;
    return modMatrix->destinationBuffers[static_cast<std::size_t>(parameter.address)];
}
