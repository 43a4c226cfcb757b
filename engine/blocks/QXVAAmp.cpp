#include "engine/blocks/QXVAAmp.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

[[gnu::always_inline]] inline const QXVAAmp::Buffers& QXVAAmp::buffers() {
    if (buffers_.matrix != modMatrix || buffers_.layout != modMatrix->bufferLayout() || !buffers_.valid)
        [[unlikely]] lookUpBuffers();
    return buffers_;
}

[[gnu::always_inline]] inline const QXVAAmp::Apart& QXVAAmp::apart(const float* in1, const float* in2,
                                                                    const float* out1, const float* out2) {
    const Apart& a = apart_;
    if (!a.valid || a.in1 != in1 || a.in2 != in2 || a.out1 != out1 || a.out2 != out2 ||
        a.separateRight != separateRightVolume) [[unlikely]]
        lookUpApart(in1, in2, out1, out2);
    return apart_;
}

void QXVAAmp::runAmp(int frames, float tempo) {
    if (!modMatrix || sourceIndex < 0 || sourceIndex >= QXDSPModMatrix::kSlots) return;
    float* const in1 = buffers().input;
    float* const out = modMatrix->sourceBuffers[static_cast<std::size_t>(sourceIndex)];
    if (in1 && out) runAmp(in1, nullptr, out, nullptr, frames, tempo);
}

void QXVAAmp::runAmp(float* outL, float* outR, int frames, float /*tempo*/) { _ampRouted(outL, outR, frames); }

void QXVAAmp::runAmp(float* in1, float* in2, float* out1, float* out2, int frames, float /*tempo*/) {
    _amp(in1, in2, out1, out2, frames, false);
}

namespace {

// How the scaled inputs leave the stage.
enum class Out { Mono, Add, Balance, Pan };

// The steps of QXVAAmp::_amp (below) in one pass over frames, for buffers apart: each frame
// takes the same operations in the same order, so the same bits. rightGain null: the volume gain.
template <Out mode>
[[gnu::always_inline]] inline void ampFrames(float* __restrict in1, float* __restrict in2, float* __restrict volume,
                                             const float* maxMod, float maxValue, float volumeValue,
                                             const float* rightGain, float* __restrict out1, float* __restrict out2,
                                             float k1, float k2, int n) {
    for (int i = 0; i < n; ++i) {
        const float g = maxMod[i] + maxValue;
        float a = in1[i] * g;
        const float v = volume[i] + volumeValue;
        volume[i] = v;
        if constexpr (mode == Out::Mono) {
            in1[i] = a;
            out1[i] = a * v;
        } else {
            float b = in2[i] * g;
            a = a * v;
            b = b * (rightGain ? rightGain[i] : v);
            in1[i] = a;
            in2[i] = b;
            if constexpr (mode == Out::Add) {
                out1[i] = out1[i] + a;
                out2[i] = out2[i] + b;
            } else if constexpr (mode == Out::Balance) {
                out1[i] = a * k1 + out1[i];
                out2[i] = b * k2 + out2[i];
            } else {
                out1[i] = a * k1 + out1[i];
                out2[i] = a * k2 + out2[i];
            }
        }
    }
}

// Blocks of whole groups of eight frames (the usual lengths) through lane vectors: no loop keeps
// frames past its last group.
typedef float Lanes __attribute__((vector_size(32)));

// Through references: a vector passed or returned by value would change the ABI.
[[gnu::always_inline]] inline void loadLanes(Lanes& v, const float* a, int i) { std::memcpy(&v, a + i, sizeof v); }
[[gnu::always_inline]] inline void storeLanes(float* a, int i, const Lanes& v) { std::memcpy(a + i, &v, sizeof v); }

// ampFrames for n a multiple of eight: the same operations in the same order.
template <Out mode>
[[gnu::always_inline]] inline void ampGroups(float* __restrict in1, float* __restrict in2, float* __restrict volume,
                                             const float* maxMod, float maxValue, float volumeValue,
                                             const float* rightGain, float* __restrict out1, float* __restrict out2,
                                             float k1, float k2, int n) {
    for (int i = 0; i < n; i += 8) {
        Lanes m, x, v;
        loadLanes(m, maxMod, i);
        loadLanes(x, in1, i);
        loadLanes(v, volume, i);
        const Lanes g = m + maxValue;
        Lanes a = x * g;
        v = v + volumeValue;
        storeLanes(volume, i, v);
        if constexpr (mode == Out::Mono) {
            storeLanes(in1, i, a);
            storeLanes(out1, i, a * v);
        } else {
            Lanes y, right = v, o1, o2;
            loadLanes(y, in2, i);
            if (rightGain) loadLanes(right, rightGain, i);
            loadLanes(o1, out1, i);
            loadLanes(o2, out2, i);
            Lanes b = y * g;
            a = a * v;
            b = b * right;
            storeLanes(in1, i, a);
            storeLanes(in2, i, b);
            if constexpr (mode == Out::Add) {
                o1 = o1 + a;
                o2 = o2 + b;
            } else if constexpr (mode == Out::Balance) {
                o1 = a * k1 + o1;
                o2 = b * k2 + o2;
            } else {
                o1 = a * k1 + o1;
                o2 = a * k2 + o2;
            }
            storeLanes(out1, i, o1);
            storeLanes(out2, i, o2);
        }
    }
}

// ampFrames, through lane vectors when n is a multiple of eight.
template <Out mode>
[[gnu::always_inline]] inline void ampPass(float* in1, float* in2, float* volume, const float* maxMod, float maxValue,
                                           float volumeValue, const float* rightGain, float* out1, float* out2,
                                           float k1, float k2, int n) {
    if (n % 8 == 0) {
        ampGroups<mode>(in1, in2, volume, maxMod, maxValue, volumeValue, rightGain, out1, out2, k1, k2, n);
    } else {
        ampFrames<mode>(in1, in2, volume, maxMod, maxValue, volumeValue, rightGain, out1, out2, k1, k2, n);
    }
}

}  // namespace

// The angle of the output gains: off the centre stereoThrough's pair is balanced at constant
// power, unity gain at the centre; else input 1 alone is panned, its modulation read once per block.
[[gnu::always_inline]] inline float QXVAAmp::panAngle(float pan, const float* panMod, bool through) {
    if (through) return (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * kVAAmpQuarterPi;
    return (pan + (panMod ? panMod[0] : 0.0f) + 1.0f) * kVAAmpQuarterPi;
}

PLAT_WIDE_VECTOR_CLONES void QXVAAmp::_ampRouted(float* out1, float* out2, int frames) {
    QXDSPModMatrix* const matrix = modMatrix;
    const Buffers& b = buffers_;
    const RoutedPass& r = routed_;
    // the buffers as kept, the call as the kept one
    if (!matrix || b.matrix != matrix || b.layout != matrix->bufferLayout() || !out1 || r.out1 != out1 ||
        r.out2 != out2 || r.separateRight != separateRightVolume) [[unlikely]]
        return ampRoutedStepwise(out1, out2, frames);
    int n = frames < kMaxFrames ? frames : kMaxFrames;
    if (n > matrix->blockSize) n = matrix->blockSize;
    if (n <= 0) return;
    // whole groups of eight frames: the loops of other lengths want more registers than it has
    if (n % 8 != 0) [[unlikely]]
        return ampRoutedStepwise(out1, out2, frames);
    // output gains other than the sum's as the last pass that formed them kept them
    Out mode = Out::Add;
    float k1 = 0.0f, k2 = 0.0f;
    if (!stereoThrough || !(pan.value == 0.0f)) {
        const float theta = panAngle(pan.value, b.pan, stereoThrough);
        if (!gains_.valid || gains_.thetaBits != std::bit_cast<std::uint32_t>(theta) ||
            gains_.through != stereoThrough) [[unlikely]]
            return ampRoutedStepwise(out1, out2, frames);
        mode = stereoThrough ? Out::Balance : Out::Pan;
        k1 = gains_.k1;
        k2 = gains_.k2;
    }
    matrix->destinationWritten(input.address);
    matrix->destinationWritten(input2.address);
    matrix->destinationWritten(volume.address);
    const float m = max.normalized, v = volume.normalized;
    float* const in1 = b.input;
    float* const in2 = b.input2;
    if (mode == Out::Add) {
        ampGroups<Out::Add>(in1, in2, b.volume, b.max, m, v, r.right, out1, out2, k1, k2, n);
    } else if (mode == Out::Balance) {
        ampGroups<Out::Balance>(in1, in2, b.volume, b.max, m, v, r.right, out1, out2, k1, k2, n);
    } else {
        ampGroups<Out::Pan>(in1, in2, b.volume, b.max, m, v, r.right, out1, out2, k1, k2, n);
    }
}

void QXVAAmp::ampRoutedStepwise(float* out1, float* out2, int frames) {
    _amp(nullptr, nullptr, out1, out2, frames, true);
}

// Not the virtual itself: clones of a virtual member do not link with link-time optimisation.
PLAT_WIDE_VECTOR_CLONES void QXVAAmp::_amp(float* in1, float* in2, float* out1, float* out2, int frames,
                                           bool routedInputs) {
    if (!modMatrix) return;
    const Buffers& b = buffers();
    if (routedInputs) {
        in1 = b.input;
        in2 = b.input2;
        if (!in2) return;
    }
    if (!in1 || !out1) return;
    int n = frames < kMaxFrames ? frames : kMaxFrames;
    if (n > modMatrix->blockSize) n = modMatrix->blockSize;
    if (n <= 0) return;
    // the gain lands in the input buffers and the volume in its own: the matrix must read them again
    modMatrix->destinationWritten(input.address);
    modMatrix->destinationWritten(input2.address);
    modMatrix->destinationWritten(volume.address);

    const float* const maxMod = b.max;
    float* volumeGain = b.volume;
    if (!volumeGain) {
        volumeGain = volume_.data();
        plat::vclr(volumeGain, n);
    }

    // The usual buffers, each its own (unfed destinations may share one): every frame in one pass.
    const Apart& a = apart(in1, in2, out1, out2);
    if (a.apart) {
        const float* const right = a.right;
        const float m = max.normalized, v = volume.normalized;
        if (!out2) {
            ampPass<Out::Mono>(in1, nullptr, volumeGain, maxMod, m, v, nullptr, out1, nullptr, 0.0f, 0.0f, n);
            return;
        }
        if (routedInputs && b.volume) routed_ = {out1, out2, separateRightVolume, right};
        if (stereoThrough && pan.value == 0.0f) {
            ampPass<Out::Add>(in1, in2, volumeGain, maxMod, m, v, right, out1, out2, 0.0f, 0.0f, n);
            return;
        }
        const float theta = panAngle(pan.value, b.pan, stereoThrough);
        const float k = stereoThrough ? kVAAmpSqrt2 : 1.0f;
        gains_ = {std::bit_cast<std::uint32_t>(theta), stereoThrough, true, k * std::cos(theta), k * std::sin(theta)};
        if (stereoThrough) {
            ampPass<Out::Balance>(in1, in2, volumeGain, maxMod, m, v, right, out1, out2, gains_.k1, gains_.k2, n);
        } else {
            ampPass<Out::Pan>(in1, in2, volumeGain, maxMod, m, v, right, out1, out2, gains_.k1, gains_.k2, n);
        }
        return;
    }

    ampStepwise(in1, in2, out1, out2, maxMod, volumeGain, n);
}

// _amp for buffers that may be shared, one step over all frames after another.
PLAT_WIDE_VECTOR_CLONES void QXVAAmp::ampStepwise(float* in1, float* in2, float* out1, float* out2,
                                                  const float* maxMod, float* volumeGain, int n) {
    const Buffers& b = buffers_;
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
        const float* const rightGain = separateRightVolume ? b.volumeR : volumeGain;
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
    const float* const panMod = b.pan;
    const float theta = (pan.value + (panMod ? panMod[0] : 0.0f) + 1.0f) * kVAAmpQuarterPi;
    plat::vsma(in1, std::cos(theta), out1, out1, n);
    plat::vsma(in1, std::sin(theta), out2, out2, n);
}

void QXVAAmp::lookUpBuffers() {
    buffers_ = {modMatrix,           modMatrix->bufferLayout(), true,
                modulation(input),   modulation(input2),        modulation(max),
                modulation(volume),  modulation(volumeR),       modulation(pan)};
    apart_.valid = false;
    routed_ = {};
}

void QXVAAmp::lookUpApart(const float* in1, const float* in2, const float* out1, const float* out2) {
    const float* const maxMod = buffers_.max;
    const float* const volumeGain = buffers_.volume ? buffers_.volume : volume_.data();
    const float* const rightGain = out2 && separateRightVolume ? buffers_.volumeR : nullptr;
    const float* const right = out2 && separateRightVolume ? (rightGain ? rightGain : zeros_.data()) : nullptr;
    const bool apart = maxMod && (out2 ? in2 != nullptr : in2 == nullptr) && in1 != volumeGain && in1 != out1 &&
                       volumeGain != out1 && maxMod != in1 && maxMod != volumeGain && maxMod != out1 &&
                       (!out2 || (in2 != in1 && in2 != volumeGain && in2 != out1 && in2 != out2 && out2 != in1 &&
                                  out2 != volumeGain && out2 != out1 && maxMod != in2 && maxMod != out2 &&
                                  (!right || (right != in1 && right != in2 && right != volumeGain &&
                                              right != out1 && right != out2))));
    apart_ = {true, in1, in2, out1, out2, separateRightVolume, apart, right};
}

// The matrix's buffer for a parameter's address, or null when the matrix holds none.
float* QXVAAmp::modulation(const QXDSPParameter& parameter) const {
    if (!modMatrix || parameter.address < 0 || parameter.address >= QXDSPModMatrix::kSlots) return nullptr;
    return modMatrix->destinationBuffers[static_cast<std::size_t>(parameter.address)];
}
