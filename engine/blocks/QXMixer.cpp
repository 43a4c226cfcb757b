#include "engine/blocks/QXMixer.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <bit>
#include <cstring>
#include <string>

namespace {

constexpr float kMixerQuarterPi = 0.7853982f;

enum MixMode { kModeAdd = 0, kModeSubtract = 1, kModeMultiply = 2 };

// An input at one pan angle added into both sums; onto cleared sums (Onto false) each frame adds
// +0 as it would onto a cleared buffer, without the buffers being cleared and read first.
template <bool Onto>
[[gnu::always_inline]] inline void addPanned(const float* in, const float* level, float l0, float c, float s,
                                             float* __restrict L, float* __restrict R, int n) {
    for (int i = 0; i < n; ++i) {
        const float g = level[i] + l0;
        L[i] = in[i] * (c * g) + (Onto ? L[i] : 0.0f);
        R[i] = in[i] * (s * g) + (Onto ? R[i] : 0.0f);
    }
}

// Whether in holds only zeros (kSilent) and, when not, whether pan holds one value throughout
// (kOneAngle), for blocks of any length, out of the usual path.
enum Scan { kSilent = 1, kOneAngle = 2 };
[[gnu::noinline]] PLAT_WIDE_VECTOR_CLONES int scanFrames(const float* in, const float* pan, int n) {
    if (plat::vallzero(in, n)) return kSilent;
    return plat::vallequal(pan, n) ? kOneAngle : 0;
}

// addPanned for blocks of any length, out of the usual path.
[[gnu::noinline]] PLAT_WIDE_VECTOR_CLONES void addPannedFrames(const float* in, const float* level, float l0, float c,
                                                                float s, float* L, float* R, int n, bool onto) {
    if (onto) {
        addPanned<true>(in, level, l0, c, s, L, R, n);
    } else {
        addPanned<false>(in, level, l0, c, s, L, R, n);
    }
}

// Blocks of whole groups of eight frames (the usual lengths) go through lane vectors: no loop
// keeps frames past its last group.
typedef float Group __attribute__((vector_size(32)));

// The group of eight frames from a + i (through a reference: a vector return would change the ABI).
[[gnu::always_inline]] inline void load(Group& v, const float* a, int i) { std::memcpy(&v, a + i, sizeof v); }

// Whether in holds only zeros (either sign) and whether pan holds one value throughout (a NaN
// does not): vallzero and vallequal in one pass, for n a multiple of eight.
[[gnu::always_inline]] inline void scanGroups(const float* in, const float* pan, int n, bool& silent, bool& oneAngle) {
    const Group first = Group{} + pan[0];
    plat::LaneMask nonzero{}, differs{};
    for (int i = 0; i < n; i += 8) {
        Group x, p;
        load(x, in, i);
        load(p, pan, i);
        nonzero |= x != Group{};
        differs |= p != first;
    }
    silent = plat::noLaneSet(nonzero);
    oneAngle = plat::noLaneSet(differs);
}

// addPanned for n a multiple of eight: the same operations in the same order.
template <bool Onto>
[[gnu::always_inline]] inline void addPannedGroups(const float* in, const float* level, float l0, float c, float s,
                                                   float* __restrict L, float* __restrict R, int n) {
    for (int i = 0; i < n; i += 8) {
        Group x, g, l{}, r{};
        load(x, in, i);
        load(g, level, i);
        if constexpr (Onto) {
            load(l, L, i);
            load(r, R, i);
        }
        g = g + l0;
        l = x * (c * g) + l;
        r = x * (s * g) + r;
        std::memcpy(L + i, &l, sizeof l);
        std::memcpy(R + i, &r, sizeof r);
    }
}

// Both sums cleared, for n a multiple of eight.
[[gnu::always_inline]] inline void clearGroups(float* __restrict L, float* __restrict R, int n) {
    const Group zero{};
    for (int i = 0; i < n; i += 8) {
        std::memcpy(L + i, &zero, sizeof zero);
        std::memcpy(R + i, &zero, sizeof zero);
    }
}

}  // namespace

QXMixer::QXMixer(float sampleRate, int /*frames*/, int* addressCounter, int numberOfInputs)
    : QXDSPEntity(sampleRate, *addressCounter),
      angle_(kMaxFrames, 0.0f),
      left_(kMaxFrames, 0.0f),
      right_(kMaxFrames, 0.0f),
      level_(kMaxFrames, 0.0f),
      zeros_(kMaxFrames, 0.0f) {
    const std::size_t count = numberOfInputs > 0 ? static_cast<std::size_t>(numberOfInputs) : 0;
    inputs.resize(count);
    modes.resize(count);
    levels.resize(count);
    pans.resize(count);
    channels_.resize(count);
    using Unit = QXDSPParameterUnit;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string n = std::to_string(k + 1);
        // Addresses run input1, level1, pan1, mode1, input2, ...
        initParameter("input" + n, "Input" + n, (*addressCounter)++, -1.0f, 1.0f, {}, Unit::SampleFrames, 0.0f,
                      &inputs[k]);
        initParameter("level" + n, "Level " + n, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 0.75f, &levels[k]);
        initParameter("pan" + n, "Pan " + n, (*addressCounter)++, -1.0f, 1.0f, {}, Unit::Generic, 0.0f, &pans[k]);
        initParameter("mode" + n, "Mode " + n, (*addressCounter)++, 0.0f, 2.0f, {"AND", "OR", "XOR"}, Unit::Indexed,
                      0.0f, &modes[k]);
    }
}

void QXMixer::setModMatrix(QXDSPModMatrix* matrix) {
    modMatrix = matrix;
    if (!matrix) return;
    leftSourceIndex = matrix->registerSource(this, false, false, "");
    rightSourceIndex = matrix->registerSource(this, false, false, "");
    sourceIndex = leftSourceIndex;
}

void QXMixer::runMixer(int frames) { _mix(frames); }

void QXMixer::lookUpBuffers() {
    buffersMatrix_ = modMatrix;
    buffersLayout_ = modMatrix->bufferLayout();
    leftSum_ = sourceBuffer(leftSourceIndex);
    rightSum_ = sourceBuffer(rightSourceIndex);
    for (std::size_t k = 0; k < channels_.size(); ++k) {
        Channel& c = channels_[k];
        c.input = modulation(inputs[k]);
        c.level = modulation(levels[k]);
        c.pan = modulation(pans[k]);
    }
}

// Not the virtual itself: clones of a virtual member do not link with link-time optimisation.
// The usual call (the buffers and settings as kept, whole groups of eight frames, each input added
// at a pan angle whose gains are kept) in a function that calls nothing: one that calls others
// realigns the stack for its lane vectors on every entry. At the first input it cannot take, it
// hands the rest of the call on to mixInputs.
PLAT_WIDE_VECTOR_CLONES void QXMixer::_mix(int frames) {
    const QXDSPModMatrix* const matrix = modMatrix;
    if (!matrix || buffersMatrix_ != matrix || buffersLayout_ != matrix->bufferLayout() || !settingsKept_ ||
        QXDSPWriteCount::current() != settingsWrites_) [[unlikely]]
        return mixAfresh(frames);
    float* const L = leftSum_;
    float* const R = rightSum_;
    if (!L || !R) return;
    int n = frames < kMaxFrames ? frames : kMaxFrames;
    if (n > matrix->blockSize) n = matrix->blockSize;
    if (n <= 0) return;
    if (n % 8 != 0) [[unlikely]]
        return mixInputs(0, n, false, nullptr);
    bool cleared = false;
    const float* silentInput = nullptr;
    const Channel* const first = channels_.data();
    for (const Channel* c = first, *const end = first + channels_.size(); c != end; ++c) {
        const float* const in = c->input;
        if (c->mode != kModeAdd) [[unlikely]]
            return mixInputs(static_cast<int>(c - first), n, cleared, silentInput);
        if (in == silentInput) continue;
        const float* const pan = c->pan;
        bool silent, oneAngle;
        scanGroups(in, pan, n, silent, oneAngle);
        if (silent) {
            silentInput = in;
            continue;
        }
        const float angle = (pan[0] + c->p0) * kMixerQuarterPi;
        const PanGains& gains = c->gains;
        if (!oneAngle || std::bit_cast<std::uint32_t>(angle) != gains.angleBits || !gains.valid) [[unlikely]]
            return mixInputs(static_cast<int>(c - first), n, cleared, silentInput);
        if (cleared) {
            addPannedGroups<true>(in, c->level, c->l0, gains.cosine, gains.sine, L, R, n);
        } else {
            addPannedGroups<false>(in, c->level, c->l0, gains.cosine, gains.sine, L, R, n);
        }
        cleared = true;
    }
    if (!cleared) clearGroups(L, R, n);
}

PLAT_WIDE_VECTOR_CLONES void QXMixer::mixAfresh(int frames) {
    if (!modMatrix) return;
    if (buffersMatrix_ != modMatrix || buffersLayout_ != modMatrix->bufferLayout()) lookUpBuffers();
    if (!leftSum_ || !rightSum_) return;
    int n = frames < kMaxFrames ? frames : kMaxFrames;
    if (n > modMatrix->blockSize) n = modMatrix->blockSize;
    if (n <= 0) return;
    const std::uint64_t writes = QXDSPWriteCount::current();
    if (!settingsKept_ || writes != settingsWrites_) readSettings(writes);
    mixInputs(0, n, false, nullptr);
}

// The inputs from the k-th on; cleared: the sums are cleared when the first input that writes
// them does not write them whole.
PLAT_WIDE_VECTOR_CLONES void QXMixer::mixInputs(int k, int n, bool cleared, const float* silentInput) {
    float* const L = leftSum_;
    float* const R = rightSum_;
    const bool groups = n % 8 == 0;
    // inputs no routing feeds may share one buffer of zeros: it is looked at once
    for (Channel* c = channels_.data() + k, *const end = channels_.data() + channels_.size(); c != end; ++c) {
        const float* const in = c->input;
        if (c->mode != kModeAdd) [[unlikely]] {
            combineLeft(in, c->mode, L, R, n, cleared);
            continue;
        }
        if (in == silentInput) continue;
        const float* const pan = c->pan;
        bool silent, oneAngle;
        if (groups) {
            scanGroups(in, pan, n, silent, oneAngle);
        } else {
            const int scan = scanFrames(in, pan, n);
            silent = (scan & kSilent) != 0;
            oneAngle = (scan & kOneAngle) != 0;
        }
        // a silent input adds nothing; skipping it also keeps non-finite gains out of the sums
        if (silent) {
            silentInput = in;
            continue;
        }
        const float* const level = c->level;
        const float p0 = c->p0;
        const float l0 = c->l0;
        if (!oneAngle) [[unlikely]] {
            addSweptPan(in, pan, level, p0, l0, L, R, n, cleared);
            cleared = true;
            continue;
        }
        // one pan angle for the block: one cosine and one sine
        const float angle = (pan[0] + p0) * kMixerQuarterPi;
        // the angle seldom moves between calls: its gains are kept with it
        PanGains& gains = c->gains;
        if (std::bit_cast<std::uint32_t>(angle) != gains.angleBits || !gains.valid) {
            gains = {std::bit_cast<std::uint32_t>(angle), plat::cosOne(angle), plat::sinOne(angle), true};
        }
        if (groups && cleared) {
            addPannedGroups<true>(in, level, l0, gains.cosine, gains.sine, L, R, n);
        } else if (groups) {
            addPannedGroups<false>(in, level, l0, gains.cosine, gains.sine, L, R, n);
        } else {
            addPannedFrames(in, level, l0, gains.cosine, gains.sine, L, R, n, cleared);
        }
        cleared = true;
    }
    if (!cleared) {
        plat::vclr(L, n);
        plat::vclr(R, n);
    }
}

void QXMixer::readSettings(std::uint64_t writes) {
    for (std::size_t k = 0; k < channels_.size(); ++k) {
        Channel& c = channels_[k];
        c.mode = modes[k].intValue();
        c.l0 = levels[k].value;
        c.p0 = pans[k].value + 1.0f;
    }
    settingsWrites_ = writes;
    settingsKept_ = true;
}

// Subtraction and multiplication act on the left sum alone, without level or pan (the sums are
// cleared first when nothing wrote them yet).
PLAT_WIDE_VECTOR_CLONES void QXMixer::combineLeft(const float* in, int mode, float* L, float* R, int n,
                                                  bool& cleared) {
    if (mode != kModeSubtract && mode != kModeMultiply) return;
    if (!cleared) {
        plat::vclr(L, n);
        plat::vclr(R, n);
        cleared = true;
    }
    if (mode == kModeSubtract) {
        plat::vsub(L, in, L, n);
    } else {
        plat::vmul(L, in, L, n);
    }
}

// An input whose pan angle moves over the block, added frame by frame at constant power.
PLAT_WIDE_VECTOR_CLONES void QXMixer::addSweptPan(const float* in, const float* pan, const float* level, float p0,
                                                  float l0, float* L, float* R, int n, bool cleared) {
    if (!cleared) {
        plat::vclr(L, n);
        plat::vclr(R, n);
    }
    float* const a = angle_.data();
    float* const cL = left_.data();
    float* const cR = right_.data();
    float* const l = level_.data();
    plat::vsadd(pan, p0, a, n);
    plat::vsmul(a, kMixerQuarterPi, a, n);
    plat::vcos(a, cL, n);
    plat::vsin(a, cR, n);
    plat::vsadd(level, l0, l, n);
    plat::vmul(cL, l, cL, n);
    plat::vmul(cR, l, cR, n);
    plat::vma(in, cL, L, L, n);
    plat::vma(in, cR, R, R, n);
}

void QXMixer::runMixer(const float* /*in1*/, const float* /*in2*/, float* /*out1*/, float* /*out2*/, int /*frames*/) {}

// The matrix's buffer for a parameter's address; zeros when the matrix holds none.
const float* QXMixer::modulation(const QXDSPParameter& parameter) const {
    if (parameter.address < 0 || parameter.address >= QXDSPModMatrix::kSlots) return zeros_.data();
    const float* const buffer = modMatrix->destinationBuffers[static_cast<std::size_t>(parameter.address)];
    return buffer ? buffer : zeros_.data();
}

float* QXMixer::sourceBuffer(std::int32_t index) const {
    if (index < 0 || index >= QXDSPModMatrix::kSlots) return nullptr;
    return modMatrix->sourceBuffers[static_cast<std::size_t>(index)];
}
