/*
 * Plays single-cycle tables, where a slot holds one wave followed by copies with fewer and fewer
 * partials for higher pitches. A block first takes a newly published table set, then writes the
 * phases of its frames into buffers, and last reads the tables at those phases in the way the mode
 * picks. Modes 0 to 2 start from generated sets, shared by oscillators of equal mode, table length
 * and rate. Loading calls copy the latest set, change the copy and publish it whole; pending_ and
 * retired_ carry sets between the loading and the render thread, so replaced sets are freed on the
 * loading side. This relies on a single render thread, while loadMutex_ puts the loaders in turn.
 */
#include "engine/blocks/QXWavetableOscillator.h"

#include "engine/blocks/FIRKernels.h"
#include "engine/blocks/FourierTableRoutines.h"
#include "engine/blocks/OscillatorCommon.h"
#include "engine/core/DSPMath.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/audio/AudioFile.h"
#include "platform/dsp/RealFFT.h"
#include "platform/dsp/VectorOps.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/Bundle.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

namespace {

using SlotData = QXWavetableOscillator::SlotData;
using SlotArray = std::array<std::shared_ptr<const SlotData>, QXWavetableOscillator::kSlots>;

// Slots are generated and loaded at this length; rendering uses the member tableLength instead,
// which mode 4 changes.
constexpr int L0 = QXWavetableOscillator::kTableLength;
constexpr float kMaxFrequency = 20000.0f;
constexpr float kNoiseScale = 0.25f;
// These logarithms must match the 0.9 and 1.44 of bandFloor_ in _init, or the block's choice of
// subtable and the choice frame by frame would disagree on where a band starts.
const float kLog09 = std::log10(0.9f);
const float kLog144 = std::log10(1.44f);

// A generated set: the slots every oscillator of one mode, table length and rate starts from.
struct GeneratedSet {
    SlotArray slots{};
    // How far tableCount rose while the set was built: 5 in mode 0, 4 in mode 1, 2 in mode 2.
    int count = 0;
};

// A function-local static is constructed on first use, so an oscillator built during static
// initialisation finds the mutex ready.
std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}

// [0, length) by floor: bounded time for any step; a non-finite phase restarts at 0.
float wavetableOscillatorWrapPhase(float p, float length) {
    if (p >= 0.0f && p < length) return p;
    if (!std::isfinite(p)) return 0.0f;
    // Works in both directions: with length 8, a phase of 20 becomes 20 - 2 * 8 = 4, and -3
    // becomes -3 + 8 = 5.
    p -= std::floor(p / length) * length;
    return p >= 0.0f && p < length ? p : 0.0f;  // a tiny negative phase rounds up to length
}

// Zero-filled, so subtables that a failed or skipped build leaves alone read as silence.
std::shared_ptr<SlotData> newSlot() {
    return std::make_shared<SlotData>(static_cast<std::size_t>(QXWavetableOscillator::kSlotSize +
                                                               QXWavetableOscillator::kSlotPadding),
                                      0.0f);
}

// The padding continues the last subtable from its start, where a read at the last subtable
// runs past it.
std::shared_ptr<const SlotData> finishSlot(std::shared_ptr<SlotData> slot) {
    // Must run after the last change to the subtables, since the padding is a plain copy. The
    // result is const: from here on the slot may be shared between sets and oscillators without a
    // lock.
    const int last = (QXWavetableOscillator::kSubtables - 1) * L0;
    for (int i = 0; i < QXWavetableOscillator::kSlotPadding; ++i) {
        (*slot)[static_cast<std::size_t>(QXWavetableOscillator::kSlotSize + i)] = (*slot)[static_cast<std::size_t>(last + i)];
    }
    return slot;
}

// As long as a full slot with its padding, so a read at any subtable offset stays inside it. Built
// once and shared by the readers of empty slots.
const float* zeroSlot() {
    static const std::vector<float> zeros(
        static_cast<std::size_t>(QXWavetableOscillator::kSlotSize + QXWavetableOscillator::kSlotPadding), 0.0f);
    return zeros.data();
}

// Zeroes the bins from firstRemovedBin up and transforms back in place. re and im need length / 2
// entries each. Entry 0 and the top bin go whatever the limit, so the result also loses its DC
// offset.
void removePartials(plat::RealFFT& fft, float* buffer, int length, int firstRemovedBin, float* re, float* im) {
    const int half = length / 2;
    fft.pack(buffer, re, im);
    fft.forward(re, im);
    for (int k = std::clamp(firstRemovedBin, 0, half); k < half; ++k) re[k] = im[k] = 0.0f;
    re[0] = im[0] = 0.0f;
    re[half - 1] = im[half - 1] = 0.0f;
    fft.inverse(re, im);
    // Takes back the gain of 2 * length that the forward and inverse passes add together; without
    // it each rebuilt subtable would be far louder than subtable 0.
    const float scale = 1.0f / (2.0f * static_cast<float>(length));
    plat::vsmul(re, scale, re, half);
    plat::vsmul(im, scale, im, half);
    fft.unpack(re, im, buffer);
}

// Subtable 0 of one wave (every subtable for the noise wave); false for an unknown wave.
bool fillWave(QXOscillatorWave wave, float* slot, int harmonics, int length, plat::CRandom& random) {
    // Entry k - 1 holds the amplitude of harmonic k, and skipped even harmonics stay 0. The odd
    // squared series runs 1, 0, 1/9, 0, 1/25. A count of 0 or less still allocates one entry, so
    // the data pointer is usable.
    const int H = std::max(harmonics, 0);
    std::vector<float> amplitudes(static_cast<std::size_t>(std::max(H, 1)), 0.0f);
    auto series = [&](bool odd, bool squared) {
        for (int k = 1; k <= H; ++k) {
            if (odd && k % 2 == 0) continue;
            const float kf = static_cast<float>(k);
            amplitudes[static_cast<std::size_t>(k - 1)] = squared ? 1.0f / (kf * kf) : 1.0f / kf;
        }
    };
    switch (wave) {
        case 0:
        case 6: fourierTableFloat(1, nullptr, length, slot, 1, 0.0f); break;
        case 1:
        case 7:
            series(false, false);
            fourierTableFloat(H, amplitudes.data(), length, slot, 1, -0.25f);
            break;
        case 2:
            series(true, false);
            fourierTableFloat(H, amplitudes.data(), length, slot, 1, -0.25f);
            break;
        case 3:
        case 8:
            series(true, true);
            fourierTableFloat(H, amplitudes.data(), length, slot, 1, 0.0f);
            break;
        case 4:
            // Noise has no partials to thin out, so all subtables get their own samples here and
            // callers skip the subtable build for wave 4.
            for (int i = 0; i < QXWavetableOscillator::kSubtables * length; ++i) {
                slot[i] = dspmath::gaussian(random, kNoiseScale);
            }
            return true;
        case 5: fourierTableFloat(1, nullptr, length, slot, 1, -0.25f); break;
        default: return false;
    }
    // Waves 6, 7 and 8 share the cases of 0, 1 and 3 and differ from them in sign alone.
    if (wave >= 6) plat::vneg(slot, slot, length);
    return true;
}

// How many harmonics of the table's own rate, sampleRate / L0, fit below partialsPerTable, which
// is thus a frequency in Hz. If L0 were 1024, 10000 at 44100 Hz would give 10240000 / 44100 = 232.
int harmonicsFor(float sampleRate, float partialsPerTable) {
    return dspmath::truncSaturatedEarly(static_cast<float>(L0) * partialsPerTable / sampleRate);
}


}  // namespace

QXWavetableOscillator::QXWavetableOscillator(float sampleRate, int frames, QXOscillatorMode mode,
                                             int* addressCounter)
    : QXDSPOscillator(sampleRate, addressCounter), mode(mode), maxFrames(frames) {
    // unregistered: no matrix buffer is read for them until an owner gives them an address
    morphPosition.address = -1;
    pmDepth.address = -1;
    _init();
}

// The three pointers own their sets, and a set sits in one of them at a time. latest_ is not
// freed, because it merely points at the pending or the active set.
QXWavetableOscillator::~QXWavetableOscillator() {
    std::unique_ptr<Tables> pending(pending_.exchange(nullptr));
    std::unique_ptr<Tables> retired(retired_.exchange(nullptr));
    std::unique_ptr<Tables> active(active_);
    releaseWTOsc(&resynthesisRecord);
}

// Allocates the buffers and builds or finds the starting tables, all before the first render call,
// so that runGenerator can work without resizing anything.
void QXWavetableOscillator::_init() {
    initWTOsc(&resynthesisRecord, kWaveFileSamples, 1, 1, static_cast<int>(sizeof(float)));
    // phase buffers hold the largest render call, whatever the constructor's frame count
    const auto capacity = static_cast<std::size_t>(std::max(maxFrames, kMaxBlockFrames));
    primaryBuffer_.assign(capacity, 0.0f);
    secondaryBuffer_.assign(capacity, 0.0f);
    subBuffer_.assign(capacity, 0.0f);
    scratch_.assign(capacity, 0.0f);
    zeros_.assign(capacity, 0.0f);
    workBuffer_.assign(capacity + static_cast<std::size_t>(fir::kLength4x), 0.0f);
    morphBuffer_.assign(static_cast<std::size_t>(kSlotSize), 0.0f);
    logReferenceRate_ = std::log10(sampleRate / static_cast<float>(tableLength));
    // subtable s from 0.9 * 1.44^s times the table's own rate, as the block's reference picks it
    for (int s = 1; s < kSubtables; ++s)
        bandFloor_[static_cast<std::size_t>(s)] = static_cast<float>(
            0.9 * static_cast<double>(sampleRate) / tableLength * std::pow(1.44, static_cast<double>(s)));

    auto tables = std::make_unique<Tables>();
    if (!tablesBuilt && (mode == 0 || mode == 1 || mode == 2)) {
        // one generated set per mode, table length and rate, shared while any oscillator uses it
        static std::map<std::tuple<int, int, float>, std::weak_ptr<const GeneratedSet>> cache;
        // Held while a set is built as well, so a second oscillator with the same key waits and
        // then shares the result instead of generating it again.
        std::lock_guard<std::mutex> lock(cacheMutex());
        const auto key = std::make_tuple(static_cast<int>(mode), static_cast<int>(tableLength), sampleRate);
        // The cache holds weak pointers: a set goes when its last oscillator does, and the expired
        // entry is filled again on the next request.
        std::shared_ptr<const GeneratedSet> set = cache[key].lock();
        if (!set) {
            auto built = std::make_shared<GeneratedSet>();
            // A generator of its own for the shared noise slot, so building a set does not advance
            // this oscillator's random sequence, and a cache hit and a miss leave it in the same
            // state.
            plat::CRandom noise;
            const int before = tableCount;
            auto generate = [&](QXOscillatorWave wave, int slot) {
                auto data = newSlot();
                if (fillWave(wave, data->data(), harmonicsFor(sampleRate, 10000.0f), L0, noise) && wave != 4) {
                    _buildSubtablesForTable(data->data(), kSubtables, L0, sampleRate);
                }
                ++tableCount;
                built->slots[static_cast<std::size_t>(slot)] = finishSlot(std::move(data));
            };
            if (mode == 0) {
                for (int w = 0; w < 5; ++w) generate(w, w);
            } else if (mode == 1) {
                _generateWavetables(built->slots);
            } else {
                generate(5, 0);
                generate(0, 1);
            }
            built->count = tableCount - before;
            // tableCount served as the counter during the build. It is put back so that the
            // builder and a later oscillator that finds the set cached both take the count from
            // the set below.
            tableCount = before;
            set = built;
            cache[key] = set;
        }
        tables->slots = set->slots;
        tableCount = set->count;
        // Keeps the set itself alive, not just its slots. The cache can find it for other
        // oscillators even after loaded tables have replaced the slots here.
        generated_ = set;
    }
    tables->tableCount = tableCount;
    tablesBuilt = true;
    // Nothing is published yet, so the active set is also the one the first loading call copies.
    active_ = tables.release();
    latest_ = active_;
}

// Renders in two passes: the loop turns pitch, width and phase modulation into three phase
// buffers, and the switch then reads tables at them. Subtable, wave index, morph and coarse tuning
// hold for the block, apart from mode 0 with bandPerFrame, where frames pick their subtables. A
// null out or an empty block returns with the phases unmoved.
void QXWavetableOscillator::runGenerator(float* out, float* /*aux*/, int frames, float /*tempo*/) {
    if (!out) return;
    takePendingTables();
    const int n = blockFrames(frames);
    if (n <= 0) return;

    const bool attached = modMatrix != nullptr;
    const float* mFreq = modulation(oscFreq);
    const float* mCents = modulation(oscCents);
    const float* mPw = modulation(oscPulsewidth);
    const float* mWave = modulation(oscWave);
    const float* mPm = modulation(oscPhaseModulation);
    const float* mPmDepth = modulation(pmDepth);
    const auto [octaveRatio, semitoneRatio] =
        oscillator::coarseTuning(*this, modulation(oscOctave), modulation(oscSemitones));

    const int L = tableLength;
    const float Lf = static_cast<float>(L);
    const float sr = sampleRate;
    const float f0 = oscFreq.value;
    const float cents = oscCents.value;
    const float pw0 = oscPulsewidth.value;
    const float pmDepth0 = pmDepth.value;
    const float rateScale = mode == 2 ? oscWave.normalized + 1.0f : 1.0f;
    const float r3 = pitchShift(subSemitones);
    // A subDivider of 1 halves the pitch of the sub phase and 2 quarters it; 0 leaves it
    // undivided.
    const float subDivisor = subDivider != 0 ? 2.0f * static_cast<float>(subDivider) : 1.0f;
    const float centsRatio0 = pitchShift(cents / 100.0f);

    // the subtable of the whole block; a reference of 0, negative or NaN chooses subtable 0
    float s = std::floor((std::log10(referenceFrequency) - kLog09 - logReferenceRate_) / kLog144);
    // Example: with sampleRate / L = 43.07 Hz, band 0 ends near 38.8 * 1.44 Hz, and a reference of
    // 440 Hz gives log(440 / 38.76) / log(1.44) = 6.66, so subtable 6 before the upper limit
    // applies. That band runs from about 346 to 498 Hz.
    s = s > 0.0f ? std::min(s, static_cast<float>(kSubtables - 1)) : 0.0f;
    // The read starts one entry into the subtable and spans L + 1 entries, so interpolation past
    // the last entry finds a neighbour at the start of the next subtable, or in the padding after
    // the last one.
    const int o = static_cast<int>(s * Lf + 1.0f);
    subtableFraction = s / 12.0f;

    float* primary = primaryBuffer_.data();
    float* secondary = secondaryBuffer_.data();
    float* sub = subBuffer_.data();
    // where frames pick their own subtables: the first frame and the subtable of each run of
    // frames on one subtable; the frequencies of the last run's subtable lie from bandLow up to bandHigh
    const bool framesPickBands = bandPerFrame && mode == 0 && !morphEnabled;
    // Both buffers are borrowed for the run list, which grows by one entry a frame at the most.
    // Mode 1 uses them as scratch too, but frames pick bands in mode 0 alone, so the uses don't
    // meet.
    float* runStart = scratch_.data();
    float* runBand = workBuffer_.data();
    int runs = 0;
    // An upper bound of -1 makes the first frame fail the range test and open a run.
    float bandLow = 0.0f, bandHigh = -1.0f;
    // Declared outside the loop because mode 1 sets its gains for the whole block from the last
    // frame's width.
    float w = 0.5f;
    for (int i = 0; i < n; ++i) {
        float f;
        if (attached) {
            float centsRatio = centsRatio0 * pitchShift(mCents[i] / 100.0f);
            if (std::isnan(centsRatio)) centsRatio = 1.0f;
            float mf = f0 + mFreq[i];
            // Written as a negated test so that NaN, like zero and negative sums, ends up at 1 Hz.
            if (!(mf > 0.0f)) mf = 1.0f;
            modulatedFrequency = mf;
            f = mf * octaveRatio * semitoneRatio * centsRatio;
            if (f < 0.0f) {
                plat::diagDeferred("f");
                f = 1.0f;
            }
        } else {
            f = f0 * octaveRatio * semitoneRatio * centsRatio0;
        }
        if (f > kMaxFrequency) f = kMaxFrequency;
        frequency = f;
        if (framesPickBands && !(f >= bandLow && f < bandHigh)) {
            // The search runs again only when the frequency leaves the current band, so a steady
            // pitch costs one search a block. The top band has no upper limit.
            int b = 0;
            while (b + 1 < kSubtables && f >= bandFloor_[static_cast<std::size_t>(b + 1)]) ++b;
            bandLow = bandFloor_[static_cast<std::size_t>(b)];
            bandHigh = b + 1 < kSubtables ? bandFloor_[static_cast<std::size_t>(b + 1)] : HUGE_VALF;
            runStart[runs] = static_cast<float>(i);
            runBand[runs] = static_cast<float>(b);
            ++runs;
        }

        // Steps are counted in table entries: at L = 1024 and 44100 Hz, 440 Hz moves 440 * 1024 /
        // 44100 = 10.2 entries a frame. The sub phase below doesn't take mode 2's rateScale.
        const float inc = f * Lf / sr * rateScale;
        const float inc3 = f / subDivisor * r3 * Lf / sr;
        // 1% to 99% of a cycle, centred: a width of 0.5 is a square
        w = 0.01f + 0.98f * std::clamp(pw0 + mPw[i], 0.0f, 1.0f);
        if (std::isnan(w)) w = 0.5f;
        // An offset in table entries that is added to the running phase and stays there, so it
        // builds up from frame to frame. A non-finite value is dropped before it can reach the
        // phase.
        float pm = attached ? (pmDepth0 + mPmDepth[i]) * mPm[i] : 0.0f;
        if (!std::isfinite(pm)) pm = 0.0f;

        // The phases are stored before they advance, so a block's first frame sounds the phase
        // left by the previous block or by resetPhase.
        primary[i] = primaryPhase;
        secondary[i] = secondaryPhase;
        sub[i] = subPhase;
        primaryPhase = wavetableOscillatorWrapPhase(primaryPhase + inc + pm, Lf);
        // the pulse's second saw stands w of a cycle after the first: the same width at every rate
        secondaryPhase = wavetableOscillatorWrapPhase(w * Lf + primaryPhase, Lf);
        subPhase = wavetableOscillatorWrapPhase(subPhase + inc3, Lf);
    }

    // One set serves the whole block: active_ changes in takePendingTables, which has already run.
    const Tables& t = *active_;
    const int filled = std::clamp(t.tableCount, 0, kSlots);
    // an index held to the filled range; null when that slot holds nothing
    auto slotAt = [&](int k) -> const float* {
        k = std::clamp(k, 0, std::max(filled - 1, 0));
        return t.slots[static_cast<std::size_t>(k)] ? t.slots[static_cast<std::size_t>(k)]->data() : nullptr;
    };
    // Picks a slot by number without holding it to the filled count. Mode 1 needs this: it fills
    // slots 0, 1, 3 and 4 but counts four, so slotAt would turn 4 into 3.
    auto tableOrZeros = [&](int k) -> const float* {
        const auto& data = t.slots[static_cast<std::size_t>(k)];
        return data ? data->data() : zeroSlot();
    };
    auto morphValue = [&]() {
        float m = morphPosition.value + modulation(morphPosition)[0];
        return std::isnan(m) ? 0.0f : std::clamp(m, -1.0f, 1.0f);
    };
    float* morph = morphBuffer_.data();

    switch (mode) {
        case 0: {
            if (oscWave.intValue() == noiseSlot) {
                // With noiseHold set, out keeps what the caller put there. The first L0 entries of
                // the noise slot go to the morph buffer either way.
                if (!noiseHold) {
                    for (int i = 0; i < n; ++i) out[i] = dspmath::gaussian(random, kNoiseScale);
                }
                const float* noise = t.slots[static_cast<std::size_t>(std::clamp(noiseSlot, 0, kSlots - 1))]
                                         ? t.slots[static_cast<std::size_t>(std::clamp(noiseSlot, 0, kSlots - 1))]->data()
                                         : zeroSlot();
                plat::vcopy(noise, morph, L0);
                break;
            }
            // Wave modulation is read at frame 0 alone, so the wave changes at block borders.
            const int k = std::clamp(dspmath::truncSaturatedEarly(oscWave.value + mWave[0]), 0,
                                     std::max(filled - 1, 0));
            const float* a = slotAt(k);
            if (!a) {
                plat::vclr(out, n);
                break;
            }
            if (framesPickBands) {
                // A run lasts up to the next run's first frame, and the last one to the end of the
                // block. Runs cover the block without gaps because frame 0 opens the first.
                for (int r = 0; r < runs; ++r) {
                    const int from = static_cast<int>(runStart[r]);
                    const int to = r + 1 < runs ? static_cast<int>(runStart[r + 1]) : n;
                    const int offset = static_cast<int>(runBand[r]) * L + 1;
                    plat::vtabi(primary + from, 1.0f, 0.0f, a + offset, L + 1, out + from, to - from);
                }
            } else if (!morphEnabled) {
                plat::vtabi(primary, 1.0f, 0.0f, a + o, L + 1, out, n);
            } else {
                const float m = morphValue();
                // The sign of the morph picks the neighbour and its size the mix, with the ends
                // joined. With 5 slots, wave 4 at +0.3 mixes 30% of slot 0, and wave 0 at -0.3
                // mixes 30% of slot 4.
                int nb = m >= 0.0f ? (k + 1 >= filled ? 0 : k + 1) : (k - 1 < 0 ? filled - 1 : k - 1);
                const float* b = slotAt(nb);
                if (!b) b = a;
                plat::vintb(a + o, b + o, std::fabs(m), morph, L);
                plat::vtabi(primary, 1.0f, 0.0f, morph, L, out, n);
            }
            plat::vsmul(out, level.value, out, n);
            break;
        }
        case 1: {
            const float W = oscWave.value;
            float* v = scratch_.data();
            float* tmp = workBuffer_.data();
            plat::vtabi(primary, 1.0f, 0.0f, tableOrZeros(1) + o, L + 1, out, n);
            plat::vsmul(out, 0.5f, out, n);
            plat::vtabi(secondary, 1.0f, 0.0f, tableOrZeros(3) + o, L + 1, v, n);
            plat::vsmul(v, 0.5f, v, n);
            // At W = 0 and a width of 0.5 this factor is 0 and the first saw sounds alone. At W =
            // 1 it is 0 at any width, and the second saw enters through the next line instead, at
            // full weight.
            plat::vsma(v, 2.0f * (0.5f - w) * (1.0f - W), out, out, n);
            for (int i = 0; i < n; ++i) v[i] *= W + mWave[i];
            // The reciprocal of the longer part of the cycle: 2 at a width of 0.5, which cancels
            // the two halvings above, and 1.25 at both 0.2 and 0.8.
            const float g = w > 0.5f ? 1.0f / w : 1.0f / (1.0f - w);
            plat::vasm(out, v, g, out, n);
            plat::vsmul(out, level.value, out, n);
            plat::vtabi(sub, 1.0f, 0.0f, tableOrZeros(subSquare != 0 ? 4 : 0) + o, L + 1, tmp, n);
            // Added after the level has been applied, so the sub wave and the noise below follow
            // their own amounts and not level.
            plat::vsma(tmp, subLevel, out, out, n);
            if (noiseAmount > 0.0f) {
                const float amount = noiseAmount;
                for (int i = 0; i < n; ++i) out[i] += (random.uniform() - 0.5f) * amount;
            }
            break;
        }
        case 2:
            plat::vtabi(primary, 1.0f, 0.0f, tableOrZeros(0) + o, L + 1, out, n);
            plat::vsmul(out, 0.95f, out, n);
            break;
        case 3: {
            if (!morphEnabled) break;
            // Unlike mode 0, the partner is the slot morphTarget names rather than a neighbour,
            // and the wave index takes no modulation.
            const float* a = filled > 0 ? slotAt(dspmath::truncSaturatedEarly(oscWave.value)) : nullptr;
            const float* b = filled > 0 ? slotAt(morphTarget) : nullptr;
            if (!a || !b) {
                plat::vclr(out, n);  // no tables: silence
                break;
            }
            plat::vintb(a + o, b + o, std::fabs(morphValue()), morph, L);
            plat::vtabi(primary, 1.0f, 0.0f, morph, L, out, n);
            plat::vsmul(out, level.value, out, n);
            break;
        }
        case 4: {
            const int count = t.bank ? t.bankCount : 0;
            if (count < 1) {
                plat::vclr(out, n);  // no bank: silence
                break;
            }
            const float span = static_cast<float>(count - 1);
            // Spreads positions 0 to 1 over the bank: with 5 tables, 0.6 gives 2.4, thus 60% of
            // table 2 and 40% of table 3. Position 1 lands on table 4 with a fraction of 0.
            float x = morphPosition.value * span;
            if (attached) x += modulation(morphPosition)[0] * span;
            int j = 0;
            float frac = 0.0f;
            if (std::isfinite(x)) {
                j = dspmath::truncSaturatedEarly(x);
                frac = x - static_cast<float>(j);
            }
            if (j >= count) {
                j = 0;
                frac = 0.0f;
            }
            j %= count;
            if (j < 0) j += count;
            // kept: mode 4 switches the table length, from the next block's phases on
            tableLength = kBankTableLength;
            const float* bank = t.bank->data();
            const int next = j + 1 < count ? j + 1 : 0;
            plat::vintb(bank + static_cast<std::size_t>(j) * kBankTableLength,
                        bank + static_cast<std::size_t>(next) * kBankTableLength, frac, morph, kBankTableLength);
            plat::vtabi(primary, 1.0f, 0.0f, morph, kBankTableLength, out, n);
            break;
        }
        default: break;
    }
}

void QXWavetableOscillator::resetPhase() {
    primaryPhase = 0.0f;
    // Half a cycle after the primary phase, where a pulse width of 0.5 would put it.
    secondaryPhase = static_cast<float>(tableLength / 2);
    subPhase = 0.0f;
}

void QXWavetableOscillator::generateWaveInTable(QXOscillatorWave wave, float* slot) {
    generateWaveInTable(wave, slot, harmonicsFor(sampleRate, 10000.0f));
}

// Fills the caller's slot, which needs kSubtables * L0 entries; the padding behind them is not
// written. Noise draws on this oscillator's own generator.
void QXWavetableOscillator::generateWaveInTable(QXOscillatorWave wave, float* slot, int harmonics) {
    ++tableCount;
    if (!slot) return;
    if (fillWave(wave, slot, harmonics, L0, random) && wave != 4) {
        _buildSubtablesForTable(slot, kSubtables, L0, sampleRate);
    }
}

// Builds mode 1's slots into a shared set, all from partials up to 20000 Hz in subtable 0. The
// amplitude buffer is reused by the successive builds.
void QXWavetableOscillator::_generateWavetables(SlotArray& slots) {
    const int H2 = harmonicsFor(sampleRate, 20000.0f);
    std::vector<float> amplitudes(static_cast<std::size_t>(std::max(H2, 1)), 0.0f);
    auto build = [&](int slot, float phase, auto&& amplitude, bool reverse) {
        auto data = newSlot();
        float* table = data->data();
        for (int k = 1; k <= H2; ++k) amplitudes[static_cast<std::size_t>(k - 1)] = amplitude(k);
        fourierTableFloat(H2, amplitudes.data(), L0, table, 1, phase);
        if (reverse) {
            // the same wave run backwards in time from the same start
            std::vector<float> copy(table, table + L0);
            // Entry 0 stays in place and entry 1 takes the last one; the modulo keeps i = 0 from
            // reading past the copy.
            for (int i = 0; i < L0; ++i) table[i] = copy[static_cast<std::size_t>((L0 - i) % L0)];
        }
        _buildSubtablesForTable(table, kSubtables, L0, sampleRate);
        slots[static_cast<std::size_t>(slot)] = finishSlot(std::move(data));
    };
    const auto saw = [](int k) { return 1.0f / static_cast<float>(k); };
    const auto triangle = [](int k) { return k % 2 ? 1.0f / static_cast<float>(k * k) : 0.0f; };
    const auto square = [H2](int k) { return k % 2 && k < H2 ? 1.0f / static_cast<float>(k) : 0.0f; };
    build(1, 0.25f, saw, false);
    build(3, 0.25f, saw, true);
    build(0, 0.0f, triangle, false);
    build(4, 0.25f, square, false);
    // slot 2 is silent: it holds no storage and reads as zeros
    tableCount += 4;
}

// Leaves subtable 0 as it is and derives the others from it, with the cut lowered by a factor of
// 1.3 / 0.9 at each step. For a length of 1024 at 44100 Hz, P is 232, so subtable 1 loses bins
// from 160 up and subtable 2 from 111.
void QXWavetableOscillator::_buildSubtablesForTable(float* slot, int subtables, int length, float sampleRate) {
    if (!slot || length < 4) return;
    plat::RealFFT fft(length);
    if (!fft.valid()) return;
    std::vector<float> re(static_cast<std::size_t>(length / 2)), im(static_cast<std::size_t>(length / 2));
    const int P = dspmath::truncSaturatedEarly(static_cast<float>(length / 2) * 20000.0f / sampleRate);
    const float ratio = 1.3f / 0.9f;
    for (int k = 1; k < subtables; ++k) {
        // every subtable keeps the fundamental, which the top ones lost at rates above about 62 kHz
        const int cut = std::max(
            dspmath::truncSaturatedEarly(static_cast<float>(P) / std::pow(ratio, static_cast<float>(k))), 2);
        float* table = slot + static_cast<std::ptrdiff_t>(k) * length;
        // Copies from subtable 0 and not from the previous one, so each result has been through a
        // single transform and rounding does not pile up.
        plat::vcopy(slot, table, length);
        removePartials(fft, table, length, cut, re.data(), im.data());
    }
}

void QXWavetableOscillator::_removePartialsFromWaveform(float* buffer, int length, int firstRemovedBin) {
    if (!buffer) return;
    plat::RealFFT fft(length);
    if (!fft.valid() || length < 4) return;
    std::vector<float> re(static_cast<std::size_t>(length / 2)), im(static_cast<std::size_t>(length / 2));
    removePartials(fft, buffer, length, firstRemovedBin, re.data(), im.data());
}

// Returns a finished slot, or null with the tables untouched, so callers can decode first and
// change a set only on success.
std::shared_ptr<const SlotData> QXWavetableOscillator::loadWaveFile(const char* path) {
    if (!path) return nullptr;
    std::string error;
    auto file = plat::AudioFile::open(path, &error);
    if (!file) {
        plat::diag("[WAVETABLE] cannot load %s: %s\n", path, error.c_str());
        return nullptr;
    }
    const auto& info = file->info();
    // our own reading of the canonical layout: 600 mono 16-bit samples at least
    if (info.bitsPerSample != 16 || info.channels != 1 || info.frames < kWaveFileSamples) {
        plat::diag("[WAVETABLE] not a 600-sample 16-bit mono wave: %s\n", path);
        return nullptr;
    }
    std::array<short, kWaveFileSamples> samples{};
    if (file->readShorts(samples.data(), kWaveFileSamples) != kWaveFileSamples) {
        plat::diag("[WAVETABLE] short read: %s\n", path);
        return nullptr;
    }
    std::array<float, kWaveFileSamples> values{};
    std::array<float, kWaveFileSamples> positions{};
    for (int k = 0; k < kWaveFileSamples; ++k) {
        // kept: the loaded wave's scale (the whole slot is normalised below)
        values[static_cast<std::size_t>(k)] = static_cast<float>(samples[static_cast<std::size_t>(k)]) / 65535.0f;
        // Stretches the 600 samples over L0 entries: sample 300 falls on entry L0 / 2, and vgenp
        // interpolates between the points.
        positions[static_cast<std::size_t>(k)] = static_cast<float>(k) * L0 / kWaveFileSamples;
    }
    auto data = newSlot();
    plat::vgenp(values.data(), positions.data(), kWaveFileSamples, data->data(), L0);
    _buildSubtablesForTable(data->data(), kSubtables, L0, sampleRate);
    // One scale for all subtables keeps their levels in proportion, so a change of subtable brings
    // no jump in gain. It has to come before finishSlot copies the padding.
    normalise_table(data->data(), kSlotSize, 1.0f);
    return finishSlot(std::move(data));
}

int QXWavetableOscillator::_loadWavetables() {
    std::vector<std::string> paths = plat::Bundle::main().pathsForResources("wav", "wavetables");
    // The sorted order decides which slot a file gets, so it must not depend on how the bundle
    // lists its files.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return test(a.c_str(), b.c_str(), nullptr) < 0;
    });
    std::lock_guard<std::mutex> lock(loadMutex_);
    auto tables = std::make_unique<Tables>(*latest_);
    int loaded = 0;
    // files past the last slot are ignored
    const int count = std::min(static_cast<int>(paths.size()), kSlots);
    for (int i = 0; i < count; ++i) {
        if (auto data = loadWaveFile(paths[static_cast<std::size_t>(i)].c_str())) {
            tables->slots[static_cast<std::size_t>(i)] = std::move(data);
            ++loaded;
        }
    }
    tableCount = loaded;
    tables->tableCount = tableCount;
    publish(std::move(tables));
    return loaded;
}

bool QXWavetableOscillator::_loadWavetableFromDisk(const char* path, int slot) {
    if (slot < 0 || slot >= kSlots) return false;
    // Reading and filtering happen before the lock is taken, so other loaders wait just for the
    // copy and the publishing.
    auto data = loadWaveFile(path);
    if (!data) return false;
    std::lock_guard<std::mutex> lock(loadMutex_);
    auto tables = std::make_unique<Tables>(*latest_);
    tables->slots[static_cast<std::size_t>(slot)] = std::move(data);
    ++tableCount;
    tables->tableCount = tableCount;
    publish(std::move(tables));
    return true;
}

bool QXWavetableOscillator::_loadWavetableFromDisk(const char* path) {
    // Appends at the current count; once that reaches kSlots the call above refuses the slot.
    return _loadWavetableFromDisk(path, tableCount);
}

bool QXWavetableOscillator::loadWavetableBankFromDisk(const char* path, int count, long byteOffset) {
    if (count <= 0 || count > kMaxBankTables || byteOffset < 0) {
        plat::diag("[WAVETABLE] bank of %d tables at %ld refused\n", count, byteOffset);
        return false;
    }
    // Starts as zeros, so a file shorter than the requested bank leaves silent tables at its end.
    // The file is read as raw floats in the machine's own byte order.
    auto bank = std::make_shared<std::vector<float>>(static_cast<std::size_t>(count) * kBankTableLength, 0.0f);
    bool read = false;
    if (path) {
        if (std::FILE* f = std::fopen(path, "rb")) {
            if (std::fseek(f, byteOffset, SEEK_SET) == 0) {
                const std::size_t got = std::fread(bank->data(), sizeof(float), bank->size(), f);
                for (std::size_t i = 0; i < got; ++i) {
                    // One NaN or infinity would spread through interpolation into the output, so
                    // such entries become 0.
                    if (!std::isfinite((*bank)[i])) (*bank)[i] = 0.0f;
                }
            }
            std::fclose(f);
            read = true;
        }
    }
    std::lock_guard<std::mutex> lock(loadMutex_);
    auto tables = std::make_unique<Tables>(*latest_);
    tables->bank = std::move(bank);
    tables->bankCount = count;
    if (read) ++tableCount;
    tables->tableCount = tableCount;
    publish(std::move(tables));
    return read;
}

void QXWavetableOscillator::_resynthesizeTable(const short* samples, int count, float* out, int outLength) {
    if (!samples || !out || outLength < 1 || !resynthesisRecord.sampleBuffer) return;
    count = std::clamp(count, 0, kWaveFileSamples);  // the record holds 600 entries
    for (int i = 0; i < count; ++i) resynthesisRecord.sampleBuffer[i] = static_cast<float>(samples[i]) / 32767.0f;
    resynthesisRecord.phase = 0.0;
    resynthesisRecord.tableIndex = 0.0f;
    // At this frequency outLength frames make exactly one cycle: 48000 Hz and 600 frames give 80
    // Hz. Phase and index are zeroed first so the cycle starts at the record's beginning.
    const float f = sampleRate / static_cast<float>(outLength);
    for (int i = 0; i < outLength; ++i) out[i] = runWTOsc(&resynthesisRecord, f, 0.0f, 0.0f, 0.0f, sampleRate);
}

int QXWavetableOscillator::test(const void* a, const void* b, void* /*context*/) {
    return plat::compareFileNamesFromEnd(a ? static_cast<const char*>(a) : "", b ? static_cast<const char*>(b) : "");
}

// Reads the active set, so a published set shows up here once a render call has taken it. The
// pointer lasts no longer than the slot's owners do.
const float* QXWavetableOscillator::slotTable(int slot) const {
    if (slot < 0 || slot >= kSlots || !active_) return nullptr;
    const auto& data = active_->slots[static_cast<std::size_t>(slot)];
    return data ? data->data() : nullptr;
}

int QXWavetableOscillator::bankTables() const { return active_ && active_->bank ? active_->bankCount : 0; }

// Loading side, under loadMutex_: a set never taken is freed at once; a set the render thread
// put out of use is freed before and after, so the render thread can always take the new one.
void QXWavetableOscillator::publish(std::unique_ptr<Tables> tables) {
    collectRetired();
    // Set before the exchange, which may return the set latest_ pointed at until now; that one is
    // freed when this function ends.
    latest_ = tables.get();
    std::unique_ptr<Tables> untaken(pending_.exchange(tables.release(), std::memory_order_acq_rel));
    // The render thread may have taken the earlier set between the first collection and the
    // exchange, which fills retired_ again. Without this second pass the new set would wait for
    // another publish.
    collectRetired();
}

void QXWavetableOscillator::collectRetired() {
    std::unique_ptr<Tables> old(retired_.exchange(nullptr, std::memory_order_acq_rel));
}

// Render side: takes a published set once the previous replaced one has been collected.
void QXWavetableOscillator::takePendingTables() {
    // While retired_ is occupied the current set plays on, since storing over it would lose the
    // sole owner of the set waiting there.
    if (!pending_.load(std::memory_order_acquire) || retired_.load(std::memory_order_acquire)) return;
    // Exchanged rather than reusing the loaded pointer, because a loader may have replaced and
    // freed that set in between.
    Tables* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (!next) return;
    retired_.store(active_, std::memory_order_release);
    active_ = next;
}

const float* QXWavetableOscillator::modulation(const QXDSPParameter& parameter) const {
    // The fallback zeros are as long as the phase buffers, so callers can index the result by
    // frame with or without a matrix.
    return oscillator::modulationOrZeros(modMatrix, parameter, zeros_.data());
}

// Cuts a long request to the phase buffers and to the matrix's block, beyond which its modulation
// buffers must not be read. A negative count passes through and ends the render call early.
int QXWavetableOscillator::blockFrames(int frames) const {
    int n = std::min(frames, static_cast<int>(primaryBuffer_.size()));
    if (modMatrix) n = std::min(n, modMatrix->blockSize);
    return n;
}
