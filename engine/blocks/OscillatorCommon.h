// What the oscillators share: their reads of the modulation matrix, the coarse tuning with its
// frame-0 modulation and the frequency guard applied before a phase step.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPOscillator.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace oscillator {

// The matrix's accumulated modulation of a parameter, or zeros without a matrix (or for an
// address that has no destination buffer).
inline const float* modulationOrZeros(const QXDSPModMatrix* matrix, const QXDSPParameter& parameter,
                                      const float* zeros) {
    if (!matrix || parameter.address < 0 || parameter.address >= QXDSPModMatrix::kSlots) return zeros;
    const float* buffer = matrix->destinationBuffers[static_cast<std::size_t>(parameter.address)];
    return buffer ? buffer : zeros;
}

// modulationOrZeros of K parameters, looked up again only when the matrix, or where its buffers
// lie (its bufferLayout()), changes. The parameters' addresses and the zeros must stay those of the
// first look-up.
template <std::size_t K>
class KeptModulation {
public:
    using Buffers = std::array<const float*, K>;

    // lookUp(matrix, buffers) fills the buffers when they are looked up again.
    template <class LookUp>
    [[gnu::always_inline]] const Buffers& of(const QXDSPModMatrix* matrix, LookUp&& lookUp) {
        const std::uint32_t layout = matrix ? matrix->bufferLayout() : 0;
        if (matrix != matrix_ || layout != layout_ || !valid_) [[unlikely]] {
            lookUp(matrix, buffers_);
            matrix_ = matrix;
            layout_ = layout;
            valid_ = true;
        }
        return buffers_;
    }
private:
    Buffers buffers_{};
    const QXDSPModMatrix* matrix_ = nullptr;
    std::uint32_t layout_ = 0;
    bool valid_ = false;
};

// Frequency ratios of the octave and semitone settings; their modulation is read at frame 0 and
// counts in whole octaves and semitones only.
struct CoarseTuning {
    float octaveRatio;
    float semitoneRatio;
};

// inlined, so that a wide-vector clone's caller takes the truncations in single instructions
[[gnu::always_inline]] inline CoarseTuning coarseTuning(const QXDSPOscillator& osc, const float* octaveModulation,
                                                        const float* semitoneModulation) {
    // the ratios are kept until one of the four settings they come from changes
    QXDSPOscillator::CoarseTuningCache& cache = osc.coarseTuningCache;
    const float octave = osc.oscOctave.value;
    const float octaveShift = std::trunc(octaveModulation[0]);
    const float semitones = osc.oscSemitones.value;
    const float semitoneShift = std::trunc(semitoneModulation[0]);
    const std::uint32_t key[4] = {std::bit_cast<std::uint32_t>(octave), std::bit_cast<std::uint32_t>(octaveShift),
                                  std::bit_cast<std::uint32_t>(semitones), std::bit_cast<std::uint32_t>(semitoneShift)};
    if (cache.valid && key[0] == cache.key[0] && key[1] == cache.key[1] && key[2] == cache.key[2] &&
        key[3] == cache.key[3])
        return {cache.octaveRatio, cache.semitoneRatio};
    const float octaveRatio = QXDSPEntity::pitchShift(12.0f * octave) * QXDSPEntity::pitchShift(12.0f * octaveShift);
    const float semitoneRatio = QXDSPEntity::pitchShift(semitones) * QXDSPEntity::pitchShift(semitoneShift);
    cache = {{key[0], key[1], key[2], key[3]}, octaveRatio, semitoneRatio, true};
    return {octaveRatio, semitoneRatio};
}

// plat::vallequal, inlined into the caller, so a wide-vector clone of it scans with wide vectors.
[[gnu::always_inline]] inline bool allEqual(const float* a, int n) { return plat::vallequal(a, n); }

// Ors into `differs` the lanes of every buffer named that differ from its frame 0 over [0, n) (n >= 8):
// one pass over the groups of eight, every buffer's group in it.
template <std::size_t K>
[[gnu::always_inline]] inline void orLaneDifferencesEach(const std::array<const float*, K>& buffers, int n,
                                                         plat::LaneMask& differs) {
    typedef float Group __attribute__((vector_size(32)));
    std::array<Group, K> first;
    for (std::size_t k = 0; k < K; ++k) first[k] = Group{} + buffers[k][0];
    const auto look = [&](int i) __attribute__((always_inline)) {
        for (std::size_t k = 0; k < K; ++k) {
            Group v;
            std::memcpy(&v, buffers[k] + i, sizeof v);
            differs |= v != first[k];
        }
    };
    // whole groups, then one that ends at the last frame
    int i = 0;
    for (; i + 8 <= n; i += 8) look(i);
    if (i < n) look(n - 8);
}

// allEqual of every buffer named, their lanes' differences or-ed into one mask and one reduction
// for the lot.
template <std::size_t K>
[[gnu::always_inline]] inline bool allEqualEach(const std::array<const float*, K>& buffers, int n) {
    if (n <= 1) return true;
    if (n < 8) {
        bool equal = true;
        for (const float* a : buffers) equal = equal && plat::vallequal(a, n);
        return equal;
    }
    plat::LaneMask differs{};
    orLaneDifferencesEach(buffers, n, differs);
    return plat::noLaneSet(differs);
}

// Non-finite frequencies become 0, the rest is held to [0, Nyquist]: at most one wrap per frame.
inline float boundedFrequency(float f, float nyquist) {
    if (!std::isfinite(f) || f < 0.0f) return 0.0f;
    return f > nyquist ? nyquist : f;
}

// inc in units of the grid of the binade `biased` (spacing 2^(biased - 150)), rounded to the
// nearest; -1 for a tie or from `limit` units on.
[[gnu::always_inline]] inline std::int64_t unitsOnGrid(float inc, int biased, double limit) {
    const double perGrid = std::bit_cast<double>(static_cast<std::uint64_t>(150 - biased + 1023) << 52);
    const double exact = static_cast<double>(inc) * perGrid;  // exact: a power of two
    if (!(exact < limit)) return -1;
    const auto whole = static_cast<std::int64_t>(exact);
    const double fraction = exact - static_cast<double>(whole);
    if (fraction == 0.5) return -1;
    return whole + (fraction > 0.5 ? 1 : 0);
}

// Frames from x on whose sums x + inc round to one grid (the spacing of x's binade, or for a
// negative power of two the finer one below it, a step clear of the binade's edge), so that each
// adds the same step: inc rounded to that grid. At most most frames; 0 where the rounding of a
// sum depends on x itself (a tie, zero, subnormals). inc is finite and in (0, 1).
[[gnu::always_inline]] inline int framesOnGrid(float x, float inc, int most, double& step) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    int biased = static_cast<int>((bits >> 23) & 0xffu);  // |x| in [2^(biased - 127), twice that)
    if (biased == 0 || biased == 0xff || most <= 0) return 0;
    // a negative power of two moves into the binade below at its first step
    if ((bits & 0x80000000u) != 0 && (bits & 0x7fffffu) == 0) --biased;
    if (biased == 0) return 0;
    const double grid = std::bit_cast<double>(static_cast<std::uint64_t>(biased - 150 + 1023) << 52);
    // a grid so fine that one step of inc crosses the binade: single steps
    const std::int64_t units = unitsOnGrid(inc, biased, 4294967296.0);
    if (units < 0) return 0;
    step = static_cast<double>(units) * grid;
    if (step == 0.0) return most;  // every sum rounds back to x
    // the last sum a step of the grid clear of the binade's edge
    const double low = grid * 8388608.0;  // 2^23 grid steps
    const double edge = x > 0.0f ? 2.0 * low - grid : -low - grid;
    const double room = edge - static_cast<double>(x);
    if (room < step) return 0;
    const double steps = room / step;
    if (!(steps < static_cast<double>(most))) return most;
    auto k = static_cast<std::int64_t>(steps);
    if (static_cast<double>(k) * step > room) --k;
    return static_cast<int>(k);
}

// x += inc frame by frame for at most n frames, stopping after the frame whose sum reaches 1;
// the frames taken. The same floats as the plain adds, runs on one grid taken at once.
[[gnu::always_inline]] inline int addUntilOne(float& x, float inc, int n) {
    int done = 0;
    if (!(inc > 0.0f && inc < 1.0f)) {
        while (done < n) {
            x += inc;
            ++done;
            if (x >= 1.0f) break;
        }
        return done;
    }
    while (done < n) {
        double step = 0.0;
        const int k = framesOnGrid(x, inc, n - done, step);
        if (k > 0) {
            // exact: the sum lies on the grid, within the binade
            x = static_cast<float>(static_cast<double>(x) + static_cast<double>(k) * step);
            done += k;
            if (done == n) break;
        }
        x += inc;
        ++done;
        if (x >= 1.0f) break;
    }
    return done;
}

// The steps of addUntilOne's runs for one increment, by the binade of x in [0, 1), kept across
// calls while the increment holds: a step in units of the binade's grid, kSingle where each frame
// adds alone (a tie, or a step as wide as the binade).
struct HeldRunSteps {
    static constexpr std::int32_t kUnknown = -2;
    static constexpr std::int32_t kSingle = -1;
    std::uint32_t incrementBits = 0;
    bool valid = false;
    std::array<std::int32_t, 127> units{};
    // The run a block last ended on: from the bits runFrom on, runLeft frames each add runStep to
    // them at the increment runIncrement. What the bits and the increment alone fix, so it serves
    // however the phase came back to them.
    std::uint32_t runFrom = 0;
    std::uint32_t runIncrement = 0;
    std::uint32_t runStep = 0;
    std::uint32_t runLeft = 0;

    // inlined, so that a caller's walk through the binades pays no call a run
    [[gnu::always_inline]] std::int32_t at(float inc, int biased) {
        std::int32_t& u = units[static_cast<std::size_t>(biased)];
        if (u != kUnknown) return u;
        // as framesOnGrid rounds inc to the grid of x's binade
        const std::int64_t whole = unitsOnGrid(inc, biased, 16777216.0);
        return u = whole < 0 ? kSingle : static_cast<std::int32_t>(whole);
    }
};

// addUntilOne for an x in [+0, 1), its runs' steps taken from steps: the same floats.
[[gnu::always_inline]] inline int addUntilOneHeld(float& x, float inc, int n, HeldRunSteps& steps) {
    // an x of -0, whose bits read as no binade, adds as addUntilOne does
    if (!(inc > 0.0f && inc < 1.0f) || std::bit_cast<std::uint32_t>(x) >= std::bit_cast<std::uint32_t>(1.0f))
        return addUntilOne(x, inc, n);
    const std::uint32_t incBits = std::bit_cast<std::uint32_t>(inc);
    if (!steps.valid || steps.incrementBits != incBits) {
        steps.units.fill(HeldRunSteps::kUnknown);
        steps.incrementBits = incBits;
        steps.valid = true;
    }
    int done = 0;
    while (done < n) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        const int biased = static_cast<int>(bits >> 23);  // below 127: x < 1
        if (biased != 0) {
            const std::int32_t w = steps.at(inc, biased);
            if (w >= 0) {
                const auto left = static_cast<std::uint32_t>(n - done);
                // grid units to the last value a step clear of the binade's edge
                const std::uint32_t room = 0xffffffu - ((bits & 0x7fffffu) | 0x800000u);
                const std::uint32_t k = w == 0 ? left : std::min(room / static_cast<std::uint32_t>(w), left);
                if (k > 0) {
                    x = std::bit_cast<float>(bits + k * static_cast<std::uint32_t>(w));
                    done += static_cast<int>(k);
                    if (done == n) break;
                }
            }
        }
        x += inc;
        ++done;
        if (x >= 1.0f) break;
    }
    return done;
}

}  // namespace oscillator
