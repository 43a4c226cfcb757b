#include "engine/core/QXDSPMIDIQuantizer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr int kHighestNote = 127;

// The note at index k of a scale that repeats its n intervals every octave.
std::int64_t scaleNote(const std::int32_t* intervals, int n, std::int64_t k) {
    return intervals[k % n] + 12 * (k / n);
}

std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

QXDSPMIDIQuantizer::QXDSPMIDIQuantizer() {
    _makeBaseScale();
    _updateScale();
}

void QXDSPMIDIQuantizer::setScale(int scaleNumber) {
    _installPublishedUserScale();
    if (scaleNumber == scale) return;
    scale = scaleNumber;
    _updateScale();
}

void QXDSPMIDIQuantizer::setRootNote(int note) {
    _installPublishedUserScale();
    if (note == rootNote) return;
    rootNote = note;
    _updateScale();
}

int QXDSPMIDIQuantizer::quantize(int note) {
    _installPublishedUserScale();
    if (note >= 0 && note <= kHighestNote) {
        if (nearestStale_) _makeNearest();
        return nearest_[note];
    }
    // Upward search over note..127: the smallest scale note in that range wins.
    int best = std::numeric_limits<int>::max();
    for (const std::int32_t v : currentScale)
        if (v >= note && v <= kHighestNote && v < best) best = v;
    return best == std::numeric_limits<int>::max() ? note : best;
}

int QXDSPMIDIQuantizer::quantizeByIndex(int index) {
    _installPublishedUserScale();
    // an index outside the table reads the nearest end
    return currentScale[std::clamp(index, 0, kTableSize - 1)];
}

int QXDSPMIDIQuantizer::getIndexOfNote(int note) {
    _installPublishedUserScale();
    if (note > kHighestNote) return note;
    for (int i = 0; i < kTableSize; ++i)
        if (currentScale[i] == note) return i;
    return note;
}

// Kept as it stands: answers false for every note; nothing calls it.
bool QXDSPMIDIQuantizer::isNoteInScale(int) { return false; }

const std::int32_t* QXDSPMIDIQuantizer::getCurrentScale() {
    _installPublishedUserScale();
    return currentScale;
}

void QXDSPMIDIQuantizer::setUserScale(const std::int32_t* entries) {
    if (!entries) return;
    std::copy(entries, entries + kUserScaleSize, userScale);
    const std::uint32_t generation = userScaleGeneration_.load(std::memory_order_relaxed);
    auto& inactive = publishedUserScales_[(generation + 1) & 1];
    // Each store releases: a reader that sees any of them also sees the previous publish, so it
    // can tell that the copy it was reading was refilled.
    for (int i = 0; i < kUserScaleSize; ++i) inactive[i].store(userScale[i], std::memory_order_release);
    userScaleGeneration_.store(generation + 1, std::memory_order_release);
}

QXDSPMIDIQuantizer::ScaleTable QXDSPMIDIQuantizer::_tableForScale(int scaleNumber) {
    switch (scaleNumber) {
        case HarmonicMinor: return {refScaleHarmonic, 7};
        case MelodicMinor: return {refScaleMelodic, 7};
        case MajorBlues: return {refScaleMajBlues, 6};
        case MinorBlues: return {refScaleMinBlues, 6};
        case MajorThirds: return {refScaleMajThird, 3};
        case MinorThirds: return {refScaleMinThird, 4};
        case Fifths: return {refScaleFifth, 2};
        case WholeTone: return {refScaleWholeTone, 6};
        case Octatonic: return {refScaleOctatonic, 8};
        case MajorPentatonic: return {refScaleMajPentatonic, 5};
        case MinorPentatonic: return {refScaleMinPentatonic, 5};
        case Arabic: return {refScaleArabic, 7};
        case Spanish: return {refScaleSpanish, 7};
        case Gypsy: return {refScaleGypsy, 7};
        case Ryukyu: return {refScaleRyukyu, 5};
        default: return {refScaleDiatonic, 7};  // the modes, numbers above 22, and negative numbers
    }
}

int QXDSPMIDIQuantizer::_modeRotation(int scaleNumber) {
    return scaleNumber >= Ionian && scaleNumber <= Locrian ? scaleNumber - Ionian : 0;
}

void QXDSPMIDIQuantizer::_makeBaseScale() {
    const ScaleTable t = _tableForScale(scale);
    for (int k = 0; k < kTableSize; ++k) baseScale[k] = saturate(scaleNote(t.intervals, t.notesPerOctave, k));
}

void QXDSPMIDIQuantizer::_updateScale() {
    nearestStale_ = true;
    if (scale == Chromatic) {
        for (int i = 0; i < kTableSize; ++i) currentScale[i] = i;
        return;
    }
    _makeBaseScale();
    _makeScaleWithRootNote(rootNote, scale);
}

void QXDSPMIDIQuantizer::_makeScaleWithRootNote(int root, int scaleNumber) {
    const ScaleTable t = _tableForScale(scaleNumber);
    const int m = _modeRotation(scaleNumber);
    const std::int64_t modeStart = scaleNote(t.intervals, t.notesPerOctave, m);
    // past entry 139 the base scale continues by the same rule
    for (int i = 0; i < kTableSize; ++i)
        currentScale[i] = saturate(scaleNote(t.intervals, t.notesPerOctave, i + m) + root - modeStart);
}

void QXDSPMIDIQuantizer::_installPublishedUserScale() {
    const std::uint32_t generation = userScaleGeneration_.load(std::memory_order_acquire);
    if (generation == installedGeneration_) return;
    std::int32_t entries[kUserScaleSize];
    const auto& published = publishedUserScales_[generation & 1];
    // Acquire loads: the generation read after them is at least that of any publish they saw.
    for (int i = 0; i < kUserScaleSize; ++i) entries[i] = published[i].load(std::memory_order_acquire);
    // The writer published again while we copied and may have refilled this copy: take the
    // newer scale on the next call instead.
    if (userScaleGeneration_.load(std::memory_order_relaxed) != generation) return;
    installedGeneration_ = generation;
    nearestStale_ = true;

    // Only pitch classes 0-11 count; the ones given are used in their order.
    std::int32_t pitchClasses[kUserScaleSize];
    int k = 0;
    for (const std::int32_t e : entries)
        if (e >= 0 && e <= 11) pitchClasses[k++] = e;
    if (k == 0) return;
    for (int i = 0; i < kTableSize; ++i) {
        const std::int32_t note = pitchClasses[i % k] + 12 * (i / k);
        baseScale[i] = note;
        currentScale[i] = note;
    }
}

// The entries need not ascend (a user scale keeps its given order): mark the notes present, then
// carry the nearest one down from 127.
void QXDSPMIDIQuantizer::_makeNearest() {
    bool present[kHighestNote + 1] = {};
    for (const std::int32_t v : currentScale)
        if (v >= 0 && v <= kHighestNote) present[v] = true;
    int next = -1;
    for (int n = kHighestNote; n >= 0; --n) {
        if (present[n]) next = n;
        nearest_[n] = static_cast<std::uint8_t>(next < 0 ? n : next);
    }
    nearestStale_ = false;
}
